// The image-sequence format: its entries and their settings, and the writer's
// folders, file names, frames and failures.
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

#include "app/base/regkey.h"
#include "app/base/userinterface.h"
#include "output/imageseq/imagesequenceformat.h"
#include "testimages.h"

namespace fs = std::filesystem;

namespace {

// Records image sequences into a temporary folder, with settings kept under that folder and
// message boxes caught by RecordingUI, which answers at once and keeps the texts. A recording runs
// through CreateWriter, Open, WriteFrame per image and Close; a test takes the folder from
// GetFileName and compares the files in it with the frames it sent. The ImageSequence fixture
// resets the process-wide registry and UI pointer around each of its tests. Later tests repeat
// this with a file-name pattern and with worker threads, where a failed image may be reported by a
// later WriteFrame or only after Close.
class RecordingUI final : public UserInterface {
public:
  Answer MessageBox(const std::string& text, Icon icon, Buttons) override {
    messages.push_back(text);
    icons.push_back(icon);
    return Answer::Ok;
  }
  std::vector<std::string> messages;
  std::vector<Icon> icons;
};

class ImageSequence : public ::testing::Test {
protected:
  // The settings folder is redirected before the registry is reset, so that what is loaded
  // afterwards comes from the test's own empty folder.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir_.Path() + "/config").c_str(), 1);
    registry::RegResetForTesting();
    SetAppUI(&ui_);
  }
  // Takes the UI pointer back before ui_, a member of this fixture, is destroyed.
  void TearDown() override {
    SetAppUI(nullptr);
    registry::RegResetForTesting();
  }

  // The cast is unchecked, so the name has to be one of the entries this format creates itself.
  ImageSequenceOptions* Entry(ImageSequenceFormat& format, const char* name) {
    return static_cast<ImageSequenceOptions*>(format.FindByName(name));
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  // Subfolders are listed too.
  std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Returns full paths, unlike FilesIn, so the results can be compared with a path prefix.
  std::vector<std::string> FoldersIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_directory()) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  RecordingUI ui_;
};

TEST_F(ImageSequence, EntriesInOrderWithTheirCapabilities) {
  ImageSequenceFormat format;
  EXPECT_EQ(format.GetName(), "Image Sequence");
  ASSERT_EQ(format.GetCount(), 3u);
  const char* names[] = {"JPEG", "PNG", "BMP"};
  for (std::ptrdiff_t i = 0; i < 3; ++i) EXPECT_EQ(format.GetAt(i)->GetName(), names[i]);

  FormatOptions* jpeg = format.GetAt(0);
  FormatOptions* png = format.GetAt(1);
  FormatOptions* bmp = format.GetAt(2);
  EXPECT_EQ(jpeg->GetCapabilities(), 0x007u);
  EXPECT_EQ(png->GetCapabilities(), 0x007u);
  EXPECT_EQ(bmp->GetCapabilities(), 0x001u);
  // From the mask 0x007 the choice is 24 bits; from BMP's 0x001 it is 16. Setting BMP's depth
  // option changes the mask it reports and with it the answer, so the depth must be asked for
  // after the options are set.
  EXPECT_EQ(ChooseFrameDepth(jpeg->GetCapabilities(), 0), 24u);
  EXPECT_EQ(ChooseFrameDepth(bmp->GetCapabilities(), 0), 16u);
  static_cast<BmpEncoder&>(Entry(format, "BMP")->GetEncoder()).SetDepthOption(1);
  EXPECT_EQ(ChooseFrameDepth(bmp->GetCapabilities(), 0), 24u);

  EXPECT_TRUE(jpeg->SupportsQuality());
  EXPECT_FALSE(png->SupportsQuality());
  EXPECT_FALSE(bmp->SupportsQuality());
  EXPECT_EQ(jpeg->GetDefaultQuality(), 7000u);
  EXPECT_EQ(png->GetDefaultQuality(), 10000u);
  EXPECT_EQ(bmp->GetDefaultQuality(), 10000u);
  for (FormatOptions* o : {jpeg, png, bmp}) {
    EXPECT_TRUE(o->HasConfigureDialog());
    EXPECT_EQ(o->AcquireEncoder(), o->AcquireEncoder());  // the entry's own encoder
    EXPECT_NE(o->AcquireEncoder(), nullptr);
    // Without dialogs installed (the command line) Configure changes nothing.
    EXPECT_TRUE(o->Configure(1, nullptr));
  }
  // The Configure(1, ...) calls above left JPEG's quality at the 10000 a new encoder holds, not at
  // the entry's default of 7000.
  EXPECT_EQ(Entry(format, "JPEG")->GetEncoder().GetQuality(), 10000u);

  // A writer for the current entry; none without entries.
  format.SetCurrent(png);
  MovieWriterPtr writer = format.CreateWriter(WriterParams());
  ASSERT_TRUE(writer);
  // The writer is tied to the entry that was current when it was created.
  EXPECT_EQ(writer->GetOptions(), png);
  EXPECT_EQ(writer->GetCapabilities(), 0x007u);
}

TEST_F(ImageSequence, SettingsPersistPerEntry) {
  RegKey app(registry::HKEY_CURRENT_USER, 129u, true);
  {
    ImageSequenceFormat format;
    auto& jpeg = static_cast<JpegEncoder&>(Entry(format, "JPEG")->GetEncoder());
    auto& png = static_cast<PngEncoder&>(Entry(format, "PNG")->GetEncoder());
    auto& bmp = static_cast<BmpEncoder&>(Entry(format, "BMP")->GetEncoder());
    // Out of the box JPEG holds quality 10000, which is not the default 7000.
    format.Save(app);
    RegKey key(app, "Image Sequence", false);
    RegKey jpegKey(key, "JPEG", false);
    std::uint32_t value = 0;
    ASSERT_TRUE(jpegKey.GetDWord("Settings", value));
    // JPEG packs its settings into one number, the quality in the upper 16 bits and the format
    // option in the lower, here 0.
    EXPECT_EQ(value, 10000u << 16);
    // An entry whose settings all equal its defaults gets no key, so a missing key means the
    // defaults.
    EXPECT_TRUE(RegKey(key, "PNG", false).IsNull());
    EXPECT_TRUE(RegKey(key, "BMP", false).IsNull());

    jpeg.SetQuality(8500);
    jpeg.SetFormatOption(JpegEncoder::Progressive);
    png.SetInterlace(1);
    png.SetFilter(PngEncoder::FilterAverage);
    bmp.SetDepthOption(BmpEncoder::TrueColour24);
    // Makes the last entry current, so that restoring the choice later cannot be confused with
    // starting on the first.
    format.SetCurrent(format.GetAt(2));
    format.Save(app);
  }
  {
    RegKey key(app, "Image Sequence", false);
    std::uint32_t value = 0;
    ASSERT_TRUE(RegKey(key, "JPEG", false).GetDWord("Settings", value));
    EXPECT_EQ(value, (8500u << 16) | 2u);
    ASSERT_TRUE(RegKey(key, "PNG", false).GetDWord("Settings", value));
    // For PNG the filter is in the upper half and the interlace choice in the lower: Average is 3
    // and Adam7 is 1.
    EXPECT_EQ(value, (3u << 16) | 1u);
    ASSERT_TRUE(RegKey(key, "BMP", false).GetDWord("Settings", value));
    EXPECT_EQ(value, 1u);
    std::string compression;
    // The current entry is stored by name under the format's own key, not by its position in the
    // list.
    ASSERT_TRUE(key.GetString("Compression", compression));
    EXPECT_EQ(compression, "BMP");
  }
  {
    ImageSequenceFormat format;
    // Starts from JPEG, so BMP can only come from Load. The format object is new as well, which
    // leaves the registry as the one source of the values below.
    format.SetCurrent(format.GetAt(0));
    format.Load(app);
    EXPECT_EQ(format.GetCurrent()->GetName(), "BMP");
    auto& jpeg = static_cast<JpegEncoder&>(Entry(format, "JPEG")->GetEncoder());
    auto& png = static_cast<PngEncoder&>(Entry(format, "PNG")->GetEncoder());
    EXPECT_EQ(jpeg.GetQuality(), 8500u);
    EXPECT_EQ(jpeg.GetFormatOption(), 2u);
    EXPECT_EQ(png.GetInterlace(), 1u);
    EXPECT_EQ(png.GetFilter(), 3u);
    EXPECT_EQ(Entry(format, "BMP")->GetCapabilities(), CAP_DEPTH24);

    // Back to the defaults: the sub-keys go away.
    jpeg.SetQuality(7000);
    jpeg.SetFormatOption(0);
    png.SetInterlace(0);
    png.SetFilter(5);
    static_cast<BmpEncoder&>(Entry(format, "BMP")->GetEncoder()).SetDepthOption(0);
    format.Save(app);
    RegKey key(app, "Image Sequence", false);
    // The keys existed from the earlier save, so Save has to delete them and not merely skip
    // writing; otherwise the next Load would bring the old values back.
    for (const char* name : {"JPEG", "PNG", "BMP"}) EXPECT_TRUE(RegKey(key, name, false).IsNull()) << name;
  }
  {
    // Damaged values fall back to each field's default.
    RegKey key(app, "Image Sequence", false);
    // The halves are judged separately: quality 60000 is above 10000 and becomes 10000, and format
    // option 9 is unknown and becomes 0.
    RegKey(key, "JPEG", true).SetDWord("Settings", (60000u << 16) | 9u);
    // Filter 7 falls back to 5, adaptive, and interlace 4 falls back to 0.
    RegKey(key, "PNG", true).SetDWord("Settings", (7u << 16) | 4u);
    RegKey(key, "BMP", true).SetDWord("Settings", 12);
    ImageSequenceFormat format;
    format.Load(app);
    auto& jpeg = static_cast<JpegEncoder&>(Entry(format, "JPEG")->GetEncoder());
    auto& png = static_cast<PngEncoder&>(Entry(format, "PNG")->GetEncoder());
    EXPECT_EQ(jpeg.GetQuality(), 10000u);
    EXPECT_EQ(jpeg.GetFormatOption(), 0u);
    EXPECT_EQ(png.GetFilter(), 5u);
    EXPECT_EQ(png.GetInterlace(), 0u);
    EXPECT_EQ(Entry(format, "BMP")->GetCapabilities(), CAP_DEPTH16);
  }
}

TEST(SequenceNames, FilesAndFolders) {
  // The number is padded to six digits but never cut: frame 1000000 simply takes seven. Spaces and
  // brackets in the folder are kept as they are.
  EXPECT_EQ(SequenceFileName("/m/s (t)", 0, "png"), "/m/s (t)/000000.png");
  EXPECT_EQ(SequenceFileName("f", 41, "jpg"), "f/000041.jpg");
  EXPECT_EQ(SequenceFileName("f", 999999, "bmp"), "f/999999.bmp");
  EXPECT_EQ(SequenceFileName("f", 1000000, "bmp"), "f/1000000.bmp");

  // The folder name contains the date and time as the default locale writes them, so the locale is
  // pinned while the name is made. It is process-wide and is put back before the checks.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QDateTime when(QDate(2026, 12, 18), QTime(9, 5, 7));
  const std::string folder = SequenceFolderName("/movies/scene", when);
  QLocale::setDefault(QLocale::system());
  EXPECT_EQ(folder.rfind("/movies/scene (", 0), 0u) << folder;
  EXPECT_EQ(folder.back(), ')');
  // A US date is written with slashes, which would split the name into further folders. The last
  // slash must be the one at index 7, right after "/movies".
  EXPECT_EQ(folder.find_last_of('/'), std::string("/movies").size()) << "no extra folder levels";
  EXPECT_EQ(folder.find(':'), std::string::npos) << folder;
  EXPECT_NE(folder.find("2026"), std::string::npos) << folder;
  // The colons of the time have become dots: 9:05:07 is written 9.05.07.
  EXPECT_NE(folder.find("9.05.07"), std::string::npos) << folder;
}

TEST_F(ImageSequence, ThreePngFramesInATimeStampedFolder) {
  ImageSequenceFormat format;
  format.SetCurrent(format.FindByName("PNG"));
  MovieWriterPtr writer = format.CreateWriter(WriterParams());
  ASSERT_TRUE(writer);
  std::string path = dir_.Path() + "/Movies/scene";  // the parent does not exist yet
  MovieInfo info;
  bool openWhenFinished = false;
  // Choosing the output leaves the path as it was given; the time stamp is added in Open.
  ASSERT_TRUE(writer->ChooseOutputFile(path, &info, &openWhenFinished));
  EXPECT_EQ(path, dir_.Path() + "/Movies/scene");

  const FrameFormat frameFormat(64, 48, ChooseFrameDepth(writer->GetCapabilities(), 0));
  ASSERT_EQ(frameFormat.biBitCount, 24);
  ASSERT_TRUE(writer->Open(frameFormat, path, &info));
  const std::string folder = writer->GetFileName();
  // Calling rfind with position 0 tests for a prefix: it returns 0 only if the text starts with
  // it.
  EXPECT_EQ(folder.rfind(path + " (", 0), 0u) << folder;
  EXPECT_EQ(folder.back(), ')');
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(dir_.Path() + "/Movies"));
  EXPECT_TRUE(fs::is_directory(folder));

  std::vector<TestFrame> frames;
  for (int n = 0; n < 3; ++n) {
    frames.push_back(TestFrame::Pattern(64, 48, 24));
    // Changes one pixel at a different place in each frame, so images that were swapped or written
    // twice fail the comparison at the end.
    frames.back().Set(n, n, 1, 2, 3);  // each frame differs
    ASSERT_TRUE(writer->WriteFrame(frames.back().bits.data(), frameFormat.ImageSize())) << n;
  }
  writer->Close();
  EXPECT_EQ(writer->GetFileName(), folder);  // "Open movie when finished" opens the folder
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"000000.png", "000001.png", "000002.png"}));
  for (int n = 0; n < 3; ++n)
    EXPECT_TRUE(SamePixels(DecodePngFile(folder + "/00000" + std::to_string(n) + ".png"), frames[static_cast<std::size_t>(n)])) << n;
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(ImageSequence, BmpDefaultRecordsSixteenBitFrames) {
  ImageSequenceFormat format;
  format.SetCurrent(format.FindByName("BMP"));
  MovieWriterPtr writer = format.CreateWriter(WriterParams());
  // The depth follows from what the writer reports, as BMP's default setting allows 16 bits.
  const FrameFormat frameFormat(10, 4, ChooseFrameDepth(writer->GetCapabilities(), 0));
  ASSERT_EQ(frameFormat.biBitCount, 16);
  ASSERT_TRUE(writer->Open(frameFormat, dir_.Path() + "/bmp", nullptr));
  TestFrame frame = TestFrame::Pattern(10, 4, 16);
  ASSERT_TRUE(writer->WriteFrame(frame.bits.data(), static_cast<std::uint32_t>(frame.bits.size())));
  const std::string folder = writer->GetFileName();
  writer->Close();
  const Bytes file = ReadBytes(folder + "/000000.bmp");
  // A row of 10 pixels is 20 bytes and needs no padding, so the 4 rows take 80 and the file 54 +
  // 12 + 80 = 146 bytes.
  ASSERT_EQ(file.size(), 54u + 12u + frame.bits.size());
  EXPECT_EQ(U16(file, 28), 16u);
  EXPECT_EQ(U32(file, 30), BI_BITFIELDS);
  EXPECT_EQ(U32(file, 54), 0xF800u);
  EXPECT_EQ(U32(file, 58), 0x07E0u);
  EXPECT_EQ(U32(file, 62), 0x001Fu);
}

TEST_F(ImageSequence, JpegSequencesUseTheMovieQuality) {
  ImageSequenceFormat format;
  format.SetCurrent(format.GetAt(0));  // JPEG first, as the factory selects it
  WriterParams params;
  // The encoder's own quality is still 10000 here. The table compared at the end is the one for
  // 70, which shows that the recording's quality goes before it.
  params.Quality = 7000;
  MovieWriterPtr writer = format.CreateWriter(params);
  ASSERT_EQ(writer->GetOptions()->GetName(), "JPEG");
  const FrameFormat frameFormat(16, 16, 24);
  ASSERT_TRUE(writer->Open(frameFormat, dir_.Path() + "/q", nullptr));
  TestFrame frame = TestFrame::Pattern(16, 16, 24);
  ASSERT_TRUE(writer->WriteFrame(frame.bits.data(), frameFormat.ImageSize()));
  const std::string folder = writer->GetFileName();
  writer->Close();
  const DecodedJpeg decoded = DecodeJpegFile(folder + "/000000.jpg");
  ASSERT_TRUE(decoded.ok);
  unsigned want[DCTSIZE2];
  LibjpegLuminance(70, true, want);
  EXPECT_TRUE(std::equal(want, want + DCTSIZE2, decoded.luminance));
}

TEST_F(ImageSequence, FoldersPerRecording) {
  ImageSequenceFormat format;
  format.SetCurrent(format.FindByName("PNG"));
  MovieWriterPtr writer = format.CreateWriter(WriterParams());
  const FrameFormat frameFormat(8, 8, 24);
  TestFrame frame = TestFrame::Pattern(8, 8, 24);
  const std::string path = dir_.Path() + "/s";

  ASSERT_TRUE(writer->Open(frameFormat, path, nullptr));
  const std::string first = writer->GetFileName();
  ASSERT_TRUE(writer->WriteFrame(frame.bits.data(), frameFormat.ImageSize()));
  // A second Begin while the folder runs keeps it and its counter.
  ASSERT_TRUE(writer->Begin(frameFormat, path, nullptr));
  EXPECT_EQ(writer->GetFileName(), first);
  // This image must become number 1; a counter that started again would overwrite 000000.png and
  // leave a single file.
  ASSERT_TRUE(writer->WriteFrame(frame.bits.data(), frameFormat.ImageSize()));
  EXPECT_EQ(FilesIn(first), (std::vector<std::string>{"000000.png", "000001.png"}));
  writer->Close();

  // The next recordings get folders of their own, even within the same
  // second, and their counters start again at 0.
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(writer->Open(frameFormat, path, nullptr));
    EXPECT_NE(writer->GetFileName(), first);
    ASSERT_TRUE(writer->WriteFrame(frame.bits.data(), frameFormat.ImageSize()));
    EXPECT_EQ(FilesIn(writer->GetFileName()), (std::vector<std::string>{"000000.png"}));
    writer->Close();
  }
  std::size_t sequences = 0;
  // Adds 1 for each folder whose path starts with the chosen name, which leaves out other folders
  // in the temporary one.
  for (const std::string& f : FoldersIn(dir_.Path())) sequences += f.rfind(path + " (", 0) == 0;
  // The loop compares each new folder with the first alone; a count of three shows that the second
  // and third also differ from each other.
  EXPECT_EQ(sequences, 3u);
  // The later recordings added nothing to the first folder.
  EXPECT_EQ(FilesIn(first).size(), 2u);
}

TEST_F(ImageSequence, FailuresShowTheirMessages) {
  ImageSequenceFormat format;
  format.SetCurrent(format.FindByName("PNG"));
  MovieWriterPtr writer = format.CreateWriter(WriterParams());
  const FrameFormat frameFormat(8, 8, 24);
  TestFrame frame = TestFrame::Pattern(8, 8, 24);

  // A file stands where a folder must go.
  const std::string blocker = dir_.Path() + "/file";
  std::fclose(std::fopen(blocker.c_str(), "wb"));
  EXPECT_FALSE(writer->Open(frameFormat, blocker + "/scene", nullptr));
  // A failed Open leaves no file name, so there is nothing to offer for opening afterwards.
  EXPECT_TRUE(writer->GetFileName().empty());
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.icons[0], UserInterface::Icon::Exclamation);
  // Only the start of the message is compared, because the time stamp after the bracket changes
  // from run to run.
  EXPECT_EQ(ui_.messages[0].rfind("An error occured while making the movie.\n\nCannot create output folder \"" +
                                      blocker + "/scene (", 0),
            0u)
      << ui_.messages[0];
  EXPECT_FALSE(writer->WriteFrame(frame.bits.data(), frameFormat.ImageSize()));  // nothing running
  writer->Close();

  // An image that cannot be written stops the recording with the codec text
  // and the system's reason.
  ui_.messages.clear();
  ASSERT_TRUE(writer->Open(frameFormat, dir_.Path() + "/gone", nullptr));
  // Takes the folder away from under the running recording, so the next image cannot be created
  // and the system reports ENOENT.
  fs::remove_all(writer->GetFileName());
  EXPECT_FALSE(writer->WriteFrame(frame.bits.data(), frameFormat.ImageSize()));
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0], "An error occured while making the movie.\n\nCodec compression error.\n\n" +
                                 std::string(std::strerror(ENOENT)));

  // A buffer shorter than the frame fails without a message.
  ui_.messages.clear();
  EXPECT_FALSE(writer->WriteFrame(frame.bits.data(), frameFormat.ImageSize() - 1));
  EXPECT_TRUE(ui_.messages.empty());
  writer->Close();

  // A writer without an encoder cannot begin.
  ImageSequenceWriter bare(WriterParams(), nullptr);
  EXPECT_FALSE(bare.Open(frameFormat, dir_.Path() + "/bare", nullptr));
}

// A small filesystem fills up during a recording: the writer stops with the
// codec text and the system's reason, and every image written before stays
// whole. Needs the right to mount; skipped without it.
TEST_F(ImageSequence, FullDiskStopsTheRecording) {
  const std::string mountPoint = dir_.Path() + "/small";
  fs::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small filesystem: " << std::strerror(errno);
  // Unmounts on every way out of the test, a failed ASSERT included. It is a local, so it runs
  // before the fixture removes the temporary folder that contains the mount point.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{mountPoint};

  TestFrame frame(64, 64, 24);
  std::uint32_t seed = 99;
  // Noise hardly compresses, so PNG cannot shrink the 12288 bytes of pixels much, and a 64k
  // filesystem is full after a handful of images.
  for (std::uint8_t& b : frame.bits) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);

  for (const char* type : {"BMP", "PNG", "JPEG"}) {
    ImageSequenceFormat format;
    ImageSequenceOptions* entry = Entry(format, type);
    format.SetCurrent(entry);
    // The frame has 24 bits, so BMP is switched from its 16-bit default to match it.
    if (entry->GetType() == ImageSequenceOptions::Type::Bmp)
      static_cast<BmpEncoder&>(entry->GetEncoder()).SetDepthOption(BmpEncoder::TrueColour24);
    WriterParams params;
    params.Quality = 10000;
    MovieWriterPtr writer = format.CreateWriter(params);
    ASSERT_TRUE(writer->Open(frame.format, mountPoint + "/scene", nullptr)) << type;
    const std::string folder = writer->GetFileName();
    ui_.messages.clear();
    // Counts the images that were accepted, which also makes it the number of the one that failed.
    // The limit of 100 ends the loop even if no write fails.
    int written = 0;
    while (written < 100 && writer->WriteFrame(frame.bits.data(), frame.format.ImageSize())) ++written;
    writer->Close();
    EXPECT_GT(written, 0) << type;
    EXPECT_LT(written, 100) << type;
    ASSERT_EQ(ui_.messages.size(), 1u) << type;
    EXPECT_EQ(ui_.messages[0], "An error occured while making the movie.\n\nCodec compression error.\n\n" +
                                   std::string(std::strerror(ENOSPC)))
        << type;
    // Images 0 to written - 1 are checked as closely as their type allows: PNG pixel by pixel, BMP
    // by its full size, and JPEG, which loses detail, by whether it decodes.
    for (int n = 0; n < written; ++n) {
      const std::string file = SequenceFileName(folder, static_cast<std::uint32_t>(n), entry->GetEncoder().GetExtension());
      if (entry->GetType() == ImageSequenceOptions::Type::Png) {
        EXPECT_TRUE(SamePixels(DecodePngFile(file), frame)) << file;
      } else if (entry->GetType() == ImageSequenceOptions::Type::Jpeg) {
        EXPECT_TRUE(DecodeJpegFile(file).ok) << file;
      } else {
        EXPECT_EQ(ReadBytes(file).size(), 54u + frame.bits.size()) << file;
      }
    }
    // The image that did not fit is gone, not left cut off.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), written) << type;
    // The image that failed is not counted.
    EXPECT_EQ(writer->GetFrameCount(), static_cast<std::uint32_t>(written)) << type;
    // The three types share the small filesystem, so the space has to be free again before the
    // next one starts.
    fs::remove_all(folder);
  }
}

}  // namespace

namespace {

TEST(FilePattern, OnlyOneFrameNumberIsRead) {
  struct Case {
    const char* pattern;
    bool ok;
    // For patterns that are refused these stay null, and the loop leaves such a case before it
    // reads them.
    const char *folder, *before, *after;
    // A width of 0 means that the pattern gives none.
    int width;
    bool zeros;
  };
  // The last slash splits off the folder: "out/%06d.png" gives "out", nothing before the number,
  // width 6 with zeros, and ".png" after it. Without a slash the folder is ".", and with only a
  // leading one it is "/". A doubled percent sign stands for one. Refused are other conversions, a
  // second number, no number in the file name, a minus flag and the width 10.
  const Case cases[] = {
      {"out/%06d.png", true, "out", "", ".png", 6, true},
      {"/tmp/a b/frame-%d.jpg", true, "/tmp/a b", "frame-", ".jpg", 0, false},
      {"%4d.bmp", true, ".", "", ".bmp", 4, false},
      {"/%02d.png", true, "/", "", ".png", 2, true},
      {"100%%-%03d.png", true, ".", "100%-", ".png", 3, true},
      {"out/%s.png", false},
      {"out/%n.png", false},
      {"out/%d-%d.png", false},
      {"out/%x.png", false},
      {"out/%10d.png", false},
      {"out/%.png", false},
      {"out/frame.png", false},
      {"dir%d/frame.png", false},  // the number is in the file name only
      {"out/%-6d.png", false},
  };
  for (const Case& c : cases) {
    // Adds the pattern to the failure messages, since all cases share the same checks.
    SCOPED_TRACE(c.pattern);
    std::string folder, before, after;
    // Starts at a value no case expects, so a width of 0 must have been set by the parser.
    int width = -1;
    bool zeros = false;
    ASSERT_EQ(ParseFilePattern(c.pattern, folder, before, after, width, zeros), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(before, c.before);
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(zeros, c.zeros);
  }
}

TEST_F(ImageSequence, APatternWritesTheFramesExactlyThere) {
  ImageSequenceFormat format;
  format.SetCurrent(format.FindByName("PNG"));
  MovieWriterPtr writer = format.CreateWriter(WriterParams());
  auto* sequence = dynamic_cast<ImageSequenceWriter*>(writer.get());
  ASSERT_TRUE(sequence);
  // A refused pattern is reported by the return value, and the writer can still be given another
  // one.
  EXPECT_FALSE(sequence->SetFilePattern(dir_.Path() + "/out/%s.png"));
  ASSERT_TRUE(sequence->SetFilePattern(dir_.Path() + "/out/new/f%04d.png"));  // made when missing
  const FrameFormat frameFormat(64, 48, 24);
  for (int run = 0; run < 2; ++run) {  // a second run writes over the first one's files
    // With a pattern set, the path handed to Open is not used. The counter starts at 0 in each
    // run, so the second run uses the same two names.
    ASSERT_TRUE(writer->Open(frameFormat, dir_.Path() + "/ignored", nullptr));
    EXPECT_EQ(writer->GetFileName(), dir_.Path() + "/out/new");
    TestFrame frame = TestFrame::Pattern(64, 48, 24);
    for (int n = 0; n < 2; ++n) ASSERT_TRUE(writer->WriteFrame(frame.bits.data(), frameFormat.ImageSize()));
    writer->Close();
  }
  EXPECT_EQ(FilesIn(dir_.Path() + "/out/new"), (std::vector<std::string>{"f0000.png", "f0001.png"}));
  // No time-stamped folder anywhere.
  EXPECT_EQ(FoldersIn(dir_.Path() + "/out"), (std::vector<std::string>{dir_.Path() + "/out/new"}));
  // Neither run left a temporary or time-stamped folder beside the images.
  EXPECT_TRUE(FoldersIn(dir_.Path() + "/out/new").empty());
  // A file where the folder should be is told.
  { std::ofstream(dir_.Path() + "/file") << "x"; }
  // The pattern may be replaced between recordings; the next Open uses the new one.
  ASSERT_TRUE(sequence->SetFilePattern(dir_.Path() + "/file/%d.png"));
  EXPECT_FALSE(writer->Open(frameFormat, dir_.Path() + "/ignored", nullptr));
  // A count of one also shows that the two runs before were silent.
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].find(dir_.Path() + "/file"), std::string::npos) << ui_.messages[0];
}

}  // namespace

// --- worker threads -----------------------------------------------------------------------------

namespace {

// Frames that differ in every pixel and from each other, so each image takes its
// own time to compress and the threads finish out of order.
std::vector<TestFrame> NoisyFrames(int count, int w, int h, unsigned depth) {
  std::vector<TestFrame> frames;
  // The generator runs on from frame to frame and is not restarted, so the frames get different
  // noise.
  std::uint32_t seed = 7;
  for (int n = 0; n < count; ++n) {
    frames.push_back(TestFrame::Pattern(w, h, depth));
    // Every few frames mostly noise (slow to compress), the others mostly the pattern.
    const std::size_t noisy = n % 3 == 0 ? frames.back().bits.size() : frames.back().bits.size() / 16;
    // At 97 by 61 pixels and 24 bits a row takes 292 bytes and a frame 17812. Frames 0, 3, 6 and
    // so on are overwritten completely, the others only in their first 1113 bytes.
    for (std::size_t i = 0; i < noisy; ++i)
      frames.back().bits[i] = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  return frames;
}

// What one recording left behind, gathered after Close so that a run without threads can be
// compared with one on threads.
struct SequenceRun {
  std::vector<std::string> files;
  std::vector<Bytes> contents;
  // The writer's own count, read after Close, when no image is pending any more.
  std::uint32_t counted = 0;
  int accepted = 0;  // WriteFrame calls that returned true
  // Tells of a failure that came to light only after the last WriteFrame had returned true.
  bool closeFailed = false;
  std::vector<std::string> messages;
};

}  // namespace

// The same frames written one at a time and on worker threads give the same files,
// byte for byte, named by their place in the movie.
TEST_F(ImageSequence, WorkerThreadsWriteTheSameFiles) {
  struct Case {
    const char* type;
    unsigned depth;
    std::uint32_t option;  // JPEG format option, PNG interlace, BMP depth option
  };
  for (const Case& c : {Case{"PNG", 24, 0}, Case{"PNG", 32, 1}, Case{"JPEG", 24, JpegEncoder::Progressive},
                        Case{"JPEG", 16, JpegEncoder::Baseline}, Case{"BMP", 16, BmpEncoder::HighColour16},
                        Case{"BMP", 24, BmpEncoder::TrueColour24}}) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.depth) + " " + std::to_string(c.option));
    // Forty frames are far more than the six threads, so images keep waiting while others finish.
    // The odd width gives padded rows at 16 and 24 bits.
    const std::vector<TestFrame> frames = NoisyFrames(40, 97, 61, c.depth);
    // Builds the format, encoder and writer anew for each run, so two runs differ in nothing but
    // the number of threads and the folder.
    auto record = [&](unsigned threads, const std::string& where) {
      ImageSequenceFormat format;
      ImageSequenceOptions* entry = Entry(format, c.type);
      format.SetCurrent(entry);
      ImageEncoder& encoder = entry->GetEncoder();
      // The option means something different for each type. Exactly one of these casts succeeds
      // and passes it to the right setter.
      if (auto* jpeg = dynamic_cast<JpegEncoder*>(&encoder)) jpeg->SetFormatOption(c.option);
      if (auto* png = dynamic_cast<PngEncoder*>(&encoder)) png->SetInterlace(c.option);
      if (auto* bmp = dynamic_cast<BmpEncoder*>(&encoder)) bmp->SetDepthOption(c.option);
      WriterParams params;
      params.Quality = 6500;
      // Forty frames from 995 end at 1034. The names are padded to six digits, so sorting them by
      // name still gives the order of the frames.
      params.FirstFrame = 995;  // the numbers grow a digit on the way
      // Names the output folder itself, so no time-stamped one is made and the path given to Open
      // is not used.
      params.Folder = dir_.Path() + "/" + where;
      MovieWriterPtr writer = format.CreateWriter(params);
      // Set before Open, so that the recording starts with them; 0 writes each image in the
      // calling thread.
      writer->SetWorkerThreads(threads);
      SequenceRun run;
      // An ASSERT cannot be used here, because it returns without a value and this lambda returns
      // a run.
      EXPECT_TRUE(writer->Open(frames[0].format, dir_.Path() + "/ignored", nullptr));
      for (const TestFrame& frame : frames)
        run.accepted += writer->WriteFrame(frame.bits.data(), frame.format.ImageSize());
      writer->Close();
      // Read only after Close: while threads still work, the count, the failure flag and the files
      // on disk can all change.
      run.counted = writer->GetFrameCount();
      run.closeFailed = writer->CloseFailed();
      run.files = FilesIn(params.Folder);
      for (const std::string& file : run.files) run.contents.push_back(ReadBytes(params.Folder + "/" + file));
      return run;
    };
    const SequenceRun serial = record(0, "serial");
    const SequenceRun pooled = record(6, "pooled");
    ASSERT_EQ(serial.files.size(), 40u);
    const std::string extension = serial.files[0].substr(serial.files[0].find('.'));
    EXPECT_EQ(serial.files.front(), "000995" + extension);
    EXPECT_EQ(serial.files.back(), "001034" + extension);
    EXPECT_EQ(pooled.files, serial.files);
    // Compared as one condition, because EXPECT_EQ would try to print the image bytes on a
    // mismatch.
    EXPECT_TRUE(pooled.contents == serial.contents);
    EXPECT_EQ(pooled.counted, 40u);
    EXPECT_EQ(pooled.accepted, 40);
    EXPECT_FALSE(pooled.closeFailed);
    EXPECT_TRUE(ui_.messages.empty());
    // The next case records into the same two folders and would otherwise find the files of this
    // one.
    fs::remove_all(dir_.Path() + "/serial");
    fs::remove_all(dir_.Path() + "/pooled");
  }
}

// An image that cannot be written ends the sequence at that image, with or without
// worker threads: the images before it stay, whole, every later one is gone, the
// counter says how many stay and the failure is shown once.
TEST_F(ImageSequence, WorkerThreadsStopTheSequenceAtTheFailedImage) {
  std::vector<TestFrame> frames = NoisyFrames(30, 80, 60, 24);
  for (unsigned threads : {0u, 2u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string folder = dir_.Path() + "/run" + std::to_string(threads);
    fs::create_directories(folder + "/000007.png");  // frame 7 cannot become a file
    ImageSequenceFormat format;
    format.SetCurrent(format.FindByName("PNG"));
    WriterParams params;
    params.Folder = folder;
    MovieWriterPtr writer = format.CreateWriter(params);
    writer->SetWorkerThreads(threads);
    ui_.messages.clear();
    ASSERT_TRUE(writer->Open(frames[0].format, dir_.Path() + "/ignored", nullptr));
    int accepted = 0;
    // The count of accepted frames is also the index of the next one to send, so the loop stops
    // with the first refused frame still unsent.
    while (accepted < 30 && writer->WriteFrame(frames[static_cast<std::size_t>(accepted)].bits.data(),
                                               frames[0].format.ImageSize()))
      ++accepted;
    // Once failed, a sequence on threads takes no more frames.
    if (threads > 0 && accepted < 30) {
      EXPECT_FALSE(writer->WriteFrame(frames[0].bits.data(), frames[0].format.ImageSize()));
    }
    writer->Close();
    // Without threads the write of frame 7 itself says so; with them, a later write or
    // the end of the sequence does.
    if (threads == 0) {
      EXPECT_EQ(accepted, 7);
    }
    // The failure has to surface in one of two ways. If the threads took all 30 frames before
    // frame 7 failed, no write was refused and CloseFailed is what tells the caller.
    EXPECT_TRUE(accepted < 30 || writer->CloseFailed());
    // Frames 0 to 6 count, whatever order the threads finished in. An image with a higher number
    // that was already written is not counted and is removed.
    EXPECT_EQ(writer->GetFrameCount(), 7u);
    std::vector<std::string> expected;
    // Eight names, not seven: the last is the folder that this test put in the way, which must
    // still be there.
    for (int n = 0; n < 8; ++n) expected.push_back("00000" + std::to_string(n) + ".png");
    EXPECT_EQ(FilesIn(folder), expected);
    for (int n = 0; n < 7; ++n)
      EXPECT_TRUE(SamePixels(DecodePngFile(folder + "/" + expected[static_cast<std::size_t>(n)]),
                             frames[static_cast<std::size_t>(n)]))
          << n;
    ASSERT_EQ(ui_.messages.size(), 1u);
    // On threads the write fails on a worker, and errno is separate for each thread. The reason
    // therefore has to be carried over to where the message is made.
    EXPECT_EQ(ui_.messages[0], "An error occured while making the movie.\n\nCodec compression error.\n\n" +
                                   std::string(std::strerror(EISDIR)));
    // The next recording starts afresh.
    fs::remove(folder + "/000007.png");
    ui_.messages.clear();
    // Uses the same writer again, so the checks below show that the failure flag, the counter and
    // the refusal of frames were all cleared.
    ASSERT_TRUE(writer->Open(frames[0].format, dir_.Path() + "/ignored", nullptr));
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(writer->WriteFrame(frames[0].bits.data(), frames[0].format.ImageSize()));
    writer->Close();
    EXPECT_FALSE(writer->CloseFailed());
    EXPECT_EQ(writer->GetFrameCount(), 3u);
    EXPECT_TRUE(ui_.messages.empty());
  }
}

// A disk that fills up while the threads write: the sequence keeps exactly the
// counted images, each whole. Needs the right to mount; skipped without it.
TEST_F(ImageSequence, WorkerThreadsOnAFullDisk) {
  const std::string mountPoint = dir_.Path() + "/small";
  fs::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small filesystem: " << std::strerror(errno);
  // Declared after the mount succeeded, so it never unmounts something this test did not mount,
  // and it also runs when an ASSERT ends the test early.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{mountPoint};
  // Of the 100 frames 34 are pure noise of 12288 bytes each. Together these are 417792 bytes, more
  // than the 262144 of the filesystem, so the disk fills before the end.
  std::vector<TestFrame> frames = NoisyFrames(100, 64, 64, 24);
  ImageSequenceFormat format;
  format.SetCurrent(format.FindByName("PNG"));
  MovieWriterPtr writer = format.CreateWriter(WriterParams());
  writer->SetWorkerThreads(8);
  ASSERT_TRUE(writer->Open(frames[0].format, mountPoint + "/scene", nullptr));
  const std::string folder = writer->GetFileName();
  int accepted = 0;
  while (accepted < 100 && writer->WriteFrame(frames[static_cast<std::size_t>(accepted)].bits.data(),
                                              frames[0].format.ImageSize()))
    ++accepted;
  writer->Close();
  // Accepted frames may still be waiting when the loop ends, so the count is taken after Close.
  const std::uint32_t counted = writer->GetFrameCount();
  EXPECT_GT(counted, 0u);
  EXPECT_LT(counted, 100u);
  // A frame is accepted when it is handed over, not when it is on disk, so frames after the failed
  // one may have been accepted and then dropped.
  EXPECT_LE(counted, static_cast<std::uint32_t>(accepted));
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0], "An error occured while making the movie.\n\nCodec compression error.\n\n" +
                                 std::string(std::strerror(ENOSPC)));
  // Equal numbers mean that neither the cut-off image nor one that a faster thread finished after
  // it was left behind.
  EXPECT_EQ(FilesIn(folder).size(), counted);
  // Comparing image n with frame n checks the names as well: a file that took its number from the
  // order of completion would hold the wrong picture.
  for (std::uint32_t n = 0; n < counted; ++n)
    EXPECT_TRUE(SamePixels(DecodePngFile(SequenceFileName(folder, n, "png")), frames[n])) << n;
}
