// The output framework: frame formats, capability words, the format table,
// format lists and their registry keys, the writer's open/close protocol, the
// common error messages and the bit-rate texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "output/bitrate.h"
#include "output/formattable.h"
#include "output/moviesavechooser.h"
#include "output/movieformats.h"
#include "output/platformlibrary.h"
#include "app/base/regkey.h"
#include "stringtable.h"
#include "output/unavailableformat.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// Depth is what the caller asks for, while biBitCount is what is stored: 15 and 16 both become
// 16-bit pixels with BI_BITFIELDS and differ in their masks alone. The 24 and 32 bit formats are
// BI_RGB with zero masks.
TEST(FrameFormat, InitialisesFromSizeAndDepth) {
  struct Case {
    int w, h;
    unsigned depth;
    unsigned bits, compression, red, green, blue, imageSize, headerSize;
  };
  // Rows are padded to a multiple of four bytes before being multiplied by the height: 401 pixels
  // at 24 bits take 1203 bytes, so 1204 a row, and 3 pixels at 16 bits take 6, so 8. The header is
  // 40 bytes, plus three 4-byte masks, so 52, when the format is BI_BITFIELDS.
  const Case cases[] = {
      {400, 300, 16, 16, BI_BITFIELDS, 0xF800, 0x07E0, 0x001F, 300 * 800, 52},
      {400, 300, 15, 16, BI_BITFIELDS, 0x7C00, 0x03E0, 0x001F, 300 * 800, 52},
      {401, 300, 24, 24, BI_RGB, 0, 0, 0, 300 * 1204, 40},
      {401, 300, 32, 32, BI_RGB, 0, 0, 0, 300 * 1604, 40},
      {3, 2, 16, 16, BI_BITFIELDS, 0xF800, 0x07E0, 0x001F, 2 * 8, 52},
      {1, 1, 24, 24, BI_RGB, 0, 0, 0, 4, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.depth);
    const FrameFormat f(c.w, c.h, c.depth);
    EXPECT_EQ(f.biSize, 40u);
    EXPECT_EQ(f.biWidth, c.w);
    EXPECT_EQ(f.biHeight, c.h);
    EXPECT_EQ(f.biPlanes, 1);
    EXPECT_EQ(f.biBitCount, c.bits);
    EXPECT_EQ(f.biCompression, c.compression);
    // The stored field stays zero, which the bitmap header permits for BI_RGB. Code that needs the
    // byte count must call ImageSize(), which works it out.
    EXPECT_EQ(f.biSizeImage, 0u);
    EXPECT_EQ(f.masks[0], c.red);
    EXPECT_EQ(f.masks[1], c.green);
    EXPECT_EQ(f.masks[2], c.blue);
    EXPECT_EQ(f.reserved, 0u);
    EXPECT_EQ(f.ImageSize(), c.imageSize);
    EXPECT_EQ(f.HeaderSize(), c.headerSize);
  }
  // The record as bytes is the bitmap header the platform expects.
  const FrameFormat f(640, 480, 16);
  // Offset 16 is biCompression in the 40-byte header, and offset 40 is the first mask right behind
  // it. A member added or reordered before the masks would shift these bytes. memcpy reads the
  // words without relying on the alignment of the pointer.
  const auto* bytes = static_cast<const std::uint8_t*>(f.Data());
  std::uint32_t word;
  std::memcpy(&word, bytes + 16, 4);
  EXPECT_EQ(word, BI_BITFIELDS);
  std::memcpy(&word, bytes + 40, 4);
  EXPECT_EQ(word, 0xF800u);
}

// The 16 and 15 bit formats share size, bit count and compression, so their inequality rests on
// the masks alone. Leaving the masks out of the comparison would make 5-6-5 and 5-5-5 pixels look
// interchangeable.
TEST(FrameFormat, ComparesSizeDepthCompressionAndSixteenBitMasks) {
  EXPECT_EQ(FrameFormat(64, 48, 24), FrameFormat(64, 48, 24));
  EXPECT_NE(FrameFormat(64, 48, 24), FrameFormat(64, 48, 32));
  EXPECT_NE(FrameFormat(64, 48, 16), FrameFormat(64, 48, 15));
  EXPECT_NE(FrameFormat(64, 48, 24), FrameFormat(65, 48, 24));
  EXPECT_NE(FrameFormat(64, 48, 24), FrameFormat(64, 47, 24));
  // Masks of non-16-bit formats do not count.
  FrameFormat a(64, 48, 24), b(64, 48, 24);
  b.masks[0] = 1;
  EXPECT_EQ(a, b);
  // A copy compares equal to its source, 5-5-5 masks included (a capture at
  // 15 bits must keep matching the writer's copy of its format).
  const FrameFormat source(64, 48, 15);
  FrameFormat copy;
  copy = source;
  EXPECT_EQ(copy, source);
}

TEST(Capabilities, ChooseFrameDepth) {
  struct Case {
    std::uint32_t word;
    unsigned preferred, depth;
  };
  // Bits 0x1, 0x2 and 0x4 stand for 16, 24 and 32 bits. A preferred depth wins if its bit is set;
  // otherwise the order is 24, 32, 16, and a word with no depth bit gives 24. So 0x005 without a
  // preference gives 32, 0x005 with 16 gives 16, and 0x006 with 16 falls back to 24. The higher
  // bits in 0x106, 0x306 and 0x101 do not affect the choice.
  const Case cases[] = {
      {0x106, 0, 24}, {0x005, 0, 32}, {0x001, 0, 16}, {0x002, 0, 24}, {0x004, 0, 32},
      {0x000, 0, 24}, {0x306, 0, 24}, {0x007, 0, 24}, {0x007, 16, 16}, {0x007, 32, 32},
      {0x005, 16, 16}, {0x006, 16, 24}, {0x003, 32, 24}, {0x101, 0, 16}, {0x104, 24, 32},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseFrameDepth(c.word, c.preferred), c.depth) << std::hex << c.word << " " << c.preferred;
}

// A format's index doubles as its position in the table, so a new entry has to go in at the place
// its index names. The identity check on the pointers also shows that FindFormat hands out the
// table's own entry.
TEST(FormatTable, EntriesStandAtTheirIndexWithTheirTexts) {
  ASSERT_EQ(FormatTable().size(), FORMAT_COUNT);
  for (FormatIndex i = 0; i < FORMAT_COUNT; ++i) {
    const FormatEntry* entry = FindFormat(i);
    ASSERT_TRUE(entry) << i;
    EXPECT_EQ(entry, FormatTable()[i]);
    EXPECT_EQ(entry->index, i);
    EXPECT_FALSE(LoadResString(entry->nameId).empty()) << i;
    // A zero filterId means that the format has no file filter text, so there is nothing to load
    // for it.
    if (entry->filterId) {
      EXPECT_FALSE(LoadResString(entry->filterId).empty()) << i;
    }
    ASSERT_TRUE(entry->create) << i;
    // The default extension leads back to its own entry.
    const std::string ext = DefaultExtension(*entry);
    // An entry may have no default extension, and an empty one finds no format. For the others the
    // lookup must return the same entry, so two formats cannot both claim one default extension.
    if (!ext.empty()) {
      EXPECT_EQ(FindFormatByExtension(ext), entry) << ext;
    }
  }
  // FORMAT_COUNT is one past the last valid index, the nearest value that has to be refused.
  EXPECT_EQ(FindFormat(FORMAT_COUNT), nullptr);
}

TEST(FormatTable, ExtensionsAndNamesSelectFormats) {
  struct Case {
    const char* text;
    const FormatEntry* byExtension;
    const FormatEntry* byName;
  };
  const FormatEntry* avi = FindFormat(FORMAT_AVI);
  const FormatEntry* rm = FindFormat(FORMAT_REALMEDIA);
  const FormatEntry* qt = FindFormat(FORMAT_QUICKTIME);
  // Extension lookup ignores case and accepts the text with or without its dot, while name lookup
  // refuses the dot. The whole extension must match: "av" finds nothing, and neither does a filter
  // list such as ".avi;.mov". One format may have several extensions, as RealMedia does with "rm"
  // and "rmvb".
  const Case cases[] = {
      {".avi", avi, nullptr},  {"AVI", avi, avi},        {".RmVb", rm, nullptr},
      {"rm", rm, rm},          {".mov", qt, nullptr},    {"mov", qt, qt},
      {"quicktime", nullptr, qt}, {"images", nullptr, FindFormat(FORMAT_IMAGE_SEQUENCE)},
      {"", nullptr, nullptr},  {".", nullptr, nullptr},  {".txt", nullptr, nullptr},
      {".avi;.mov", nullptr, nullptr}, {"av", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFormatByExtension(c.text), c.byExtension) << c.text;
    EXPECT_EQ(FindFormatByName(c.text), c.byName) << c.text;
  }
  struct PathCase {
    const char* path;
    const char* extension;
  };
  // The extension runs from the last dot of the file name, keeps its dot and its case, and is
  // empty if there is none. Dots in folder names do not count, so "/a.b/movie" has no extension,
  // and neither does a name whose sole dot comes first, such as ".hidden".
  const PathCase paths[] = {{"movie.avi", ".avi"}, {"/a.b/movie", ""}, {"/a/.hidden", ""},
                            {"x.tar.RM", ".RM"},   {"noext", ""},       {"dir.d/", ""}};
  for (const PathCase& p : paths) EXPECT_EQ(PathExtension(p.path), p.extension) << p.path;
}

TEST(FormatTable, NamesAvailabilityAndFactory) {
  const char* names[] = {"AVI Movie", "QuickTime Movie", "Windows Media", "RealMedia", "Image Sequence",
                         "MPEG-4 Movie", "WebM", "Matroska", "Animated Image"};
  // The names are listed in index order, since the loop below compares by position. The assertion
  // stops the build when a format is added without its name here.
  static_assert(std::size(names) == FORMAT_COUNT);
  for (FormatIndex i = 0; i < FORMAT_COUNT; ++i) EXPECT_EQ(GetFormatName(i), names[i]);
  // An index past the end gives an empty name, and the factory below gives null for it, so callers
  // can pass an unchecked index to either.
  EXPECT_EQ(GetFormatName(FORMAT_COUNT), "");
  EXPECT_EQ(GetFormatName(FORMAT_COUNT + 2), "");
  EXPECT_EQ(CreateMovieFormat(FORMAT_COUNT), nullptr);
  EXPECT_EQ(CreateMovieFormat(100), nullptr);

  EXPECT_TRUE(IsFormatAvailable(0));
  EXPECT_TRUE(IsFormatAvailable(4));
  EXPECT_FALSE(IsFormatAvailable(FORMAT_COUNT));
  // The formats of platform libraries are there exactly when their libraries load
  // from the program's folder with their exports.
  EXPECT_EQ(IsFormatAvailable(FORMAT_QUICKTIME), PlatformLibraryLoads("libQuickTime.so"));
  // Two libraries have to be present here: the runtime, which need only load, and the factory
  // library, which must also export all three functions. Either one failing makes the format
  // unavailable.
  EXPECT_EQ(IsFormatAvailable(FORMAT_WINDOWS_MEDIA),
            PlatformLibraryLoads("libwmvcore.so") &&
                PlatformLibraryLoads("libsorrelkit.so",
                                     {"DllCreateProfileManager", "DllCreateWriter", "DllCreateIndexer"}));
  EXPECT_EQ(IsFormatAvailable(FORMAT_REALMEDIA),
            PlatformLibraryLoads("helix/libpncrt.so") &&
                PlatformLibraryLoads("helix/tools/librmse3290.so", {"SetDLLAccessPath", "RMACreateRMJobFactory"}));
  // Creation is checked without asking for availability first: the factory returns an object that
  // knows its name for these formats, so a caller tests the result for options rather than for
  // null.
  for (FormatIndex i : {FORMAT_QUICKTIME, FORMAT_WINDOWS_MEDIA, FORMAT_REALMEDIA}) {
    MovieFormatPtr format = CreateMovieFormat(i);
    ASSERT_TRUE(format) << i;
    EXPECT_EQ(format->GetName(), names[i]);
  }
  // A format whose library is absent lists nothing and makes no writer.
  UnavailableFormat absent(names[FORMAT_QUICKTIME]);
  absent.Initialize();
  EXPECT_FALSE(absent.HasOptions());
  EXPECT_EQ(absent.GetCurrent(), nullptr);
  EXPECT_EQ(absent.CreateWriter(WriterParams{}), nullptr);
  // The movie toolbox, the Windows Media runtime with its factory library and the
  // RealMedia SDK are built beside the tests.
  EXPECT_TRUE(IsFormatAvailable(FORMAT_WINDOWS_MEDIA));
  // The equalities above also hold when both sides are false, so these checks are what makes a
  // library that was not built or not found fail the test.
  EXPECT_TRUE(IsFormatAvailable(FORMAT_QUICKTIME));
  EXPECT_TRUE(IsFormatAvailable(FORMAT_REALMEDIA));
  for (FormatIndex i : {FORMAT_AVI, FORMAT_QUICKTIME, FORMAT_IMAGE_SEQUENCE, FORMAT_REALMEDIA,
                         FORMAT_WINDOWS_MEDIA}) {
    MovieFormatPtr format = CreateMovieFormat(i);
    ASSERT_TRUE(format);
    EXPECT_TRUE(format->HasOptions());
    // Initialize is not called here, so the factory must return a format whose list is already
    // filled and whose first entry is selected. CreateWriter depends on that selection.
    EXPECT_EQ(format->GetCurrent(), format->GetAt(0));
    EXPECT_TRUE(format->CreateWriter(WriterParams{}));
  }
}

TEST(FormatTable, PresenceTestLoadsTheLibraryAndChecksItsExports) {
  // A library every machine with this build has, reached from the program's folder.
  const std::filesystem::path zlib = "/lib/x86_64-linux-gnu/libz.so.1";
  if (!std::filesystem::exists(zlib)) GTEST_SKIP() << "no " << zlib;
  // PlatformLibraryLoads takes paths relative to the program's folder, so the absolute path is
  // converted first.
  const std::string relative = std::filesystem::relative(zlib, ProgramFolder()).string();
  EXPECT_TRUE(PlatformLibraryLoads(relative));
  EXPECT_TRUE(PlatformLibraryLoads(relative, {"deflate", "inflate"}));
  // One absent export is enough for a refusal, even though the library loads and "deflate" is
  // found.
  EXPECT_FALSE(PlatformLibraryLoads(relative, {"deflate", "DllCreateWriter"}));
  EXPECT_FALSE(PlatformLibraryLoads("no-such-library.so"));
}

// An options entry that records what the format asks of it.
class ProbeOptions : public FormatOptions {
public:
  // The log is borrowed, so it must outlive the entry. Without one, loads and saves go unrecorded.
  explicit ProbeOptions(std::string name, std::vector<std::string>* log = nullptr)
      : FormatOptions(std::move(name)), log_(log) {}
  std::uint32_t GetCapabilities() override { return 0x106; }
  void Load(RegKey&) override { Note("load"); }
  void Save(RegKey&) override { Note("save"); }
  bool SupportsQuality() override { return false; }
  std::uint32_t GetDefaultQuality() override { return 10000; }
  bool HasConfigureDialog() override { return false; }
  bool Configure(std::uint32_t, QWidget*) override { return false; }
  // The entry's own address serves as the handle: it is not null, and a test can compare it with
  // what the writer holds.
  EncoderHandle AcquireEncoder() override {
    ++acquired;
    return this;
  }
  // Null handles are not counted, so equal counts mean that each encoder acquired was also
  // released.
  void ReleaseEncoder(EncoderHandle h) override {
    if (h) ++released;
  }
  int acquired = 0, released = 0;

private:
  void Note(const char* what) {
    if (log_) log_->push_back(std::string(what) + " " + GetName());
  }
  std::vector<std::string>* log_;
};

// Stands in for a real writer so that the base class's Open and Close can be watched: beginResult
// decides whether Begin succeeds, and End reports through a flag kept outside the object.
class ProbeWriter : public MovieWriter {
public:
  ProbeWriter(const WriterParams& p, FormatOptions* o, bool* ended) : MovieWriter(p, o), ended_(ended) {}
  bool WriteFrame(const void*, std::uint32_t size) override { return size >= frameFormat_.ImageSize(); }
  bool ChooseOutputFile(std::string&, MovieInfo*, bool*) override { return true; }
  bool Begin(const FrameFormat&, const std::string&, MovieInfo*) override {
    frameCounter_ = 0;
    return beginResult;
  }
  void End() override {
    if (ended_) *ended_ = true;
  }
  bool beginResult = true;
  EncoderHandle Held() const { return encoder_; }

private:
  // Points outside the writer so that the flag can still be read after the writer has been
  // destroyed. Null means that nobody is watching.
  bool* ended_;
};

// Initialize adds nothing, so the list holds exactly what a test inserts. As long as it is empty,
// CreateWriter returns null.
class ProbeFormat : public MovieFormat {
public:
  explicit ProbeFormat(std::string name) : MovieFormat(std::move(name)) {}
  MovieWriterPtr CreateWriter(const WriterParams& p) override {
    return HasOptions() ? MovieWriterPtr(new ProbeWriter(p, GetCurrent(), nullptr)) : nullptr;
  }
  void Initialize() override {}
  void Shutdown() override {}
};

TEST(MovieFormatList, InsertFindAndSelect) {
  ProbeFormat format("Probe");
  // InsertAt returns the position the entry really got. The list grows as b; b c; a b c; a b B c;
  // and index 99 is cut back to the count, 4, which puts "z" at the end. Names that differ in case
  // alone may stand side by side.
  EXPECT_EQ(format.InsertAt(std::make_unique<ProbeOptions>("b")), 0);
  EXPECT_EQ(format.InsertAt(std::make_unique<ProbeOptions>("c"), 1), 1);  // = count: appends
  EXPECT_EQ(format.InsertAt(std::make_unique<ProbeOptions>("a"), 0), 0);
  EXPECT_EQ(format.InsertAt(std::make_unique<ProbeOptions>("B"), 2), 2);
  EXPECT_EQ(format.InsertAt(std::make_unique<ProbeOptions>("z"), 99), 4);
  std::vector<std::string> order;
  for (std::size_t i = 0; i < format.GetCount(); ++i) order.push_back(format.GetAt(static_cast<std::ptrdiff_t>(i))->GetName());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "B", "c", "z"}));
  EXPECT_EQ(format.GetAt(-1), nullptr);
  EXPECT_EQ(format.GetAt(5), nullptr);
  // Case-insensitive, from the last entry back: "b" finds "B".
  EXPECT_EQ(format.FindByName("b"), format.GetAt(2));
  EXPECT_EQ(format.FindByName("Z"), format.GetAt(4));
  EXPECT_EQ(format.FindByName("y"), nullptr);
}

// The order of the members matters: they are destroyed in reverse, so format_ and its entries go
// before log_, which the entries point to, and registry_ goes last.
class MovieFormatRegistry : public ::testing::Test {
protected:
  ScratchRegistry registry_;
  std::vector<std::string> log_;
  ProbeFormat format_{"Probe Movie"};
  void Fill() {
    // "Two" and "two" differ in case alone, so a stored selection can show whether loading
    // compares names exactly.
    for (const char* name : {"One", "Two", "two"}) format_.InsertAt(std::make_unique<ProbeOptions>(name, &log_));
    format_.SetCurrent(format_.GetAt(0));
  }
  RegKey App(bool create) { return RegKey(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright", create); }
};

TEST_F(MovieFormatRegistry, SaveWritesEntriesAndCompressionLoadSelectsExactName) {
  Fill();
  format_.SetCurrent(format_.GetAt(2));
  {
    // The block closes the key before the values are read back through a newly opened one.
    RegKey app = App(true);
    format_.Save(app);
  }
  EXPECT_EQ(log_, (std::vector<std::string>{"save One", "save Two", "save two"}));
  std::string compression;
  {
    // The format keeps its settings in a subkey named after itself, so changing a format's name
    // would cut it off from what was saved before.
    RegKey key(App(false), "Probe Movie", false);
    ASSERT_FALSE(key.IsNull());
    ASSERT_TRUE(key.GetString("Compression", compression));
  }
  EXPECT_EQ(compression, "two");

  ProbeFormat loaded("Probe Movie");
  std::vector<std::string> loadLog;
  for (const char* name : {"One", "Two", "two"}) loaded.InsertAt(std::make_unique<ProbeOptions>(name, &loadLog));
  // Starts from the first entry, so that a selection of the third one can have come from Load
  // alone.
  loaded.SetCurrent(loaded.GetAt(0));
  RegKey app = App(false);
  loaded.Load(app);
  EXPECT_EQ(loadLog, (std::vector<std::string>{"load One", "load Two", "load two"}));
  EXPECT_EQ(loaded.GetCurrent(), loaded.GetAt(2));  // exact case, not "Two"
}

TEST_F(MovieFormatRegistry, UnknownCompressionKeepsSelectionAndMissingKeyLoadsNothing) {
  Fill();
  RegKey app = App(true);
  format_.Load(app);  // no "Probe Movie" key yet
  EXPECT_TRUE(log_.empty());
  {
    RegKey key(app, "Probe Movie", true);
    key.SetString("Compression", "Three");
  }
  // The subkey now exists, but "Three" matches no entry, so the selection made by Fill stays
  // instead of being cleared.
  format_.Load(app);
  EXPECT_EQ(format_.GetCurrent(), format_.GetAt(0));
}

// The old value must be deleted, not just left unwritten, or a later Load would bring back a
// choice that no longer applies.
TEST_F(MovieFormatRegistry, SavingWithoutSelectionRemovesCompression) {
  RegKey app = App(true);
  {
    RegKey key(app, "Probe Movie", true);
    key.SetString("Compression", "Old");
  }
  format_.Save(app);  // empty list, nothing selected
  RegKey key(app, "Probe Movie", false);
  std::string compression;
  EXPECT_FALSE(key.GetString("Compression", compression));
}

TEST(MovieWriterProtocol, OpenAcquiresOnceAndCloseReleases) {
  ProbeOptions options("Entry");
  bool ended = false;
  // The owner takes the writer, and the raw pointer stays for beginResult and Held, which belong
  // to the probe class. It dangles once the owner is reset. The options and the flag are declared
  // earlier, so they outlive the writer.
  auto* raw = new ProbeWriter(WriterParams{}, &options, &ended);
  MovieWriterPtr writer(raw);
  EXPECT_EQ(writer->GetCapabilities(), 0x106u);

  // A failed Begin leaves the file name empty but keeps the encoder. The second Open reuses it,
  // which is why acquired is still 1 afterwards, and Close remains necessary after a failed Open.
  raw->beginResult = false;
  EXPECT_FALSE(writer->Open(FrameFormat(32, 32, 24), "/tmp/x", nullptr));
  EXPECT_EQ(writer->GetFileName(), "");
  EXPECT_EQ(raw->Held(), &options);  // kept until Close
  raw->beginResult = true;
  EXPECT_TRUE(writer->Open(FrameFormat(32, 32, 24), "/tmp/y", nullptr));
  EXPECT_EQ(options.acquired, 1);
  EXPECT_EQ(writer->GetFileName(), "/tmp/y");
  EXPECT_EQ(writer->GetFrameFormat(), FrameFormat(32, 32, 24));
  writer->Close();
  EXPECT_TRUE(ended);
  EXPECT_EQ(options.released, 1);
  EXPECT_EQ(raw->Held(), nullptr);
  EXPECT_EQ(writer->GetFileName(), "/tmp/y");  // kept for "open when finished"

  // Destroying through the owner closes first.
  ended = false;
  // Close gave the encoder back, so this Open acquires a second one. Destruction has to release
  // it, bringing both counts to 2.
  EXPECT_TRUE(writer->Open(FrameFormat(32, 32, 24), "/tmp/z", nullptr));
  writer.reset();
  EXPECT_TRUE(ended);
  EXPECT_EQ(options.acquired, options.released);

  // A writer may have no options entry. It then reports the three depth bits, 0x007, and opens and
  // closes without holding an encoder.
  ProbeWriter bare(WriterParams{}, nullptr, nullptr);
  EXPECT_EQ(bare.GetCapabilities(), 0x007u);
  EXPECT_TRUE(bare.Open(FrameFormat(8, 8, 16), "/tmp/q", nullptr));
  EXPECT_EQ(bare.Held(), nullptr);
  bare.Close();
}

TEST(ErrorMessages, EveryReportStartsWithTheCommonLine) {
  RecordingUI ui;
  const std::string first = "An error occured while making the movie.\n";
  ReportMovieError("Cannot create AVI file \"/x.avi\"");
  ReportErrorCode(0x80070070u);
  ReportCodecError(0);
  ReportCodecError(169);
  ReportSystemError("Detail", 0);
  ReportSystemError(nullptr, ENOSPC);
  // The error code is printed as hex digits without a prefix. In a system report the detail
  // follows one line break and the system's words follow another, so a null detail leaves two
  // breaks in a row and error 0 adds no words. The expected words come from strerror, so the test
  // does not depend on how the platform phrases them.
  const std::vector<std::string> expected = {
      first + "Cannot create AVI file \"/x.avi\"",
      first + "Error code 80070070. " + std::strerror(ENOSPC) + ".",
      first + "Codec compression error.",
      first + "Codec compression error.\n\nThis codec may be unable to support the requested "
              "frame size, or there may be a hardware or memory problem.",
      first + "\nDetail",
      first + "\n\n" + std::strerror(ENOSPC),
  };
  EXPECT_EQ(ui.messages, expected);
  for (auto icon : ui.icons) EXPECT_EQ(icon, UserInterface::Icon::Exclamation);
}

// A result code carries its words when it names a system error; others stay a code.
TEST(ErrorMessages, ErrorCodesCarryTheirWords) {
  // Codes starting with 0x8007 carry a Win32 error in their low 16 bits, which is mapped to an
  // errno value: 0x80070070 holds 112, disk full, and becomes ENOSPC, as does 0x27. The last two
  // codes have a different upper half, so their low bits are not read as a system error.
  const struct {
    std::uint32_t code;
    int error;  // 0: the code alone
  } cases[] = {
      {0x80070070u, ENOSPC}, {0x80070027u, ENOSPC}, {0x800700DFu, EFBIG}, {0x80070005u, EACCES},
      {0x80070002u, ENOENT}, {0x8007000Eu, ENOMEM}, {0x80044067u, 0},     {0x80004005u, 0},
  };
  for (const auto& c : cases) {
    // A new recorder for each code keeps the count at one and the message at index 0.
    RecordingUI ui;
    ReportErrorCode(c.code);
    ASSERT_EQ(ui.messages.size(), 1u);
    char code[16];
    std::snprintf(code, sizeof code, "%08x", c.code);
    std::string expected = "An error occured while making the movie.\nError code " + std::string(code) + ".";
    if (c.error) expected += std::string(" ") + std::strerror(c.error) + ".";
    EXPECT_EQ(ui.messages[0], expected);
  }
}

TEST(BitRate, FormatsInKbpsOrMbps) {
  // The unit is chosen from the value before rounding, so 999999 stays in Kbps and prints as
  // 1000.00. Less than a hundredth of the unit is dropped together with the decimals: 1005000 is
  // 1.005 and prints as "1 Mbps". But 999 is 0.999, keeps two decimals and rounds to "1.00 Kbps".
  const std::pair<std::uint32_t, const char*> cases[] = {
      {56000, "56 Kbps"},     {28800, "28.80 Kbps"},  {1500000, "1.50 Mbps"}, {1005000, "1 Mbps"},
      {0, "0 Kbps"},          {999, "1.00 Kbps"},     {9, "0 Kbps"},          {999999, "1000.00 Kbps"},
      {1000000, "1 Mbps"},    {10000000, "10 Mbps"},  {225000, "225 Kbps"},   {4294967295u, "4294.97 Mbps"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatBitRate(value), text) << value;
}

TEST(BitRate, ParsesNumbersWithUnits) {
  // The units k and kbps multiply by a thousand, m and mbps by a million, in either case and with
  // blanks around them. Other text after the number leaves it unscaled, so "12 bits" is 12 and "3
  // kb" is 3. Digits may be missing on one side of the point: ".5k" is 500.
  const std::pair<const char*, double> cases[] = {
      {"56", 56},          {" 56 kbps ", 56000}, {"56K", 56000},   {"56 k", 56000},   {"1.5 m", 1500000},
      {"1.5M", 1500000},   {"2 MBPS", 2000000},  {"225 KbPs", 225000}, {"12 bits", 12}, {"7.", 7},
      {".5k", 500},        {"3 kb", 3},          {"10  k", 10000},
  };
  for (const auto& [text, value] : cases) {
    double v = -1;
    ASSERT_TRUE(ParseBitRate(text, v)) << text;
    EXPECT_DOUBLE_EQ(v, value) << text;
  }
  for (const char* bad : {"", "   ", "k", "Mbps", "-5"}) {
    // The starting value shows that a refused text leaves the output as it was, so a caller can
    // keep its previous rate. A unit without a number is refused, and so is a negative number.
    double v = 42;
    EXPECT_FALSE(ParseBitRate(bad, v)) << bad;
    EXPECT_EQ(v, 42) << bad;
  }
}

// The number passed selects the filter: 61449 supplies ".avi" and 176 ".wmv". The extension is
// added just when the file name has none, so ".mine" survives although the filter does not list
// it, and the dot in "/movies.d" is not mistaken for one.
TEST(MovieSaveChooser, WithoutDialogTheProposedPathGetsTheFilterExtension) {
  bool open = true;
  std::string path = "/movies/Scene";
  EXPECT_TRUE(AppMovieSaveChooser().ChooseMovieFile(path, 61449, nullptr, open));
  EXPECT_EQ(path, "/movies/Scene.avi");
  EXPECT_TRUE(open);
  path = "/movies.d/Scene.mine";
  EXPECT_TRUE(AppMovieSaveChooser().ChooseMovieFile(path, 61449, nullptr, open));
  EXPECT_EQ(path, "/movies.d/Scene.mine");
  path = "/movies.d/Scene";
  EXPECT_TRUE(AppMovieSaveChooser().ChooseMovieFile(path, 176, nullptr, open));
  EXPECT_EQ(path, "/movies.d/Scene.wmv");
}

}  // namespace
