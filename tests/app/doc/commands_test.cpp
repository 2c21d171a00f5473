// The document's own commands over the real control: the welcome state, the
// watermark switch, Export Image and Edit with Tessellor.
#include <sys/stat.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/base/regkey.h"
#include "output/imageseq/exportimagechooser.h"
#include "output/imageseq/imageencoder.h"
#include "output/imageseq/imagesequenceformat.h"
#include "recording.h"
#include "stringtable.h"

using doctest::Data;
using doctest::FirstBrightColumn;
using doctest::PredictedColumn;
using doctest::ReadMovie;
using doctest::Recorder;

namespace {

// Frame size the tests rely on: movies are read back at 200 by 48, and an exported picture must be
// 200 pixels wide.
constexpr int kWidth = 200, kHeight = 48;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// B, G, R of the pixel (x, y from the top) of a 24-bit capture.
std::uint32_t PixelAt(const FrameFormat& format, const void* bits, int x, int y) {
  // Rows are padded to a multiple of four bytes. A width of 200 gives 600 bytes and needs no
  // padding, while 201 would give 603, rounded up to 604.
  const std::size_t stride = (static_cast<std::size_t>(format.biWidth) * 3 + 3) & ~std::size_t{3};
  // The capture is stored bottom row first, so row y from the top sits at index biHeight - 1 - y.
  // With 48 rows, y = 3 is stored row 44, at byte 44 * 600 = 26400. This holds only for a positive
  // biHeight.
  const auto* row = static_cast<const std::uint8_t*>(bits) + stride * static_cast<std::size_t>(format.biHeight - 1 - y);
  const std::uint8_t* p = row + 3 * x;
  // Blue goes into the high byte and red into the low one, so pure red reads as 0x0000FF here, not
  // 0xFF0000.
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// Finds the export entry of the given type by walking the document's export format. The result is
// null when the document has no export format yet or no entry matches, and the entry still belongs
// to the format.
ImageSequenceOptions* ExportEntry(CReelwrightDoc& doc, ImageSequenceOptions::Type type) {
  MovieFormat* format = doc.GetExportFormat();
  for (std::size_t i = 0; format && i < format->GetCount(); ++i) {
    // Entries of another class give null from the cast and are passed over.
    auto* entry = dynamic_cast<ImageSequenceOptions*>(format->GetAt(static_cast<std::ptrdiff_t>(i)));
    if (entry && entry->GetType() == type) return entry;
  }
  return nullptr;
}

// A chooser the test scripts; installed for the scope.
class ScriptedChooser final : public ExportImageChooser {
public:
  explicit ScriptedChooser(std::function<bool(std::string&, MovieFormat&)> choose) : choose_(std::move(choose)) {
    // The raw pointer is registered, so this object must outlive each export that is to use it.
    // Declare it after whatever its callback captures by reference, so that it is destroyed first.
    SetExportImageChooser(this);
  }
  // Clears the registration and does not restore an earlier chooser, so two of these cannot be
  // nested.
  ~ScriptedChooser() override { SetExportImageChooser(nullptr); }
  bool ChooseExportFile(std::string& path, MovieFormat& format) override { return choose_(path, format); }

private:
  std::function<bool(std::string&, MovieFormat&)> choose_;
};

// --- the welcome state ---------------------------------------------------------------------------

TEST(Welcome, TheWelcomeSceneLetsTheSceneGoFinishesItsMovieAndShowsNoTitle) {
  Recorder r;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(true));
  // Waiting for three frames makes sure a movie is really open and being written when the welcome
  // scene replaces the loaded one.
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= 3; }));

  EXPECT_TRUE(r.doc().ShowWelcomeScene());
  EXPECT_EQ(r.doc().GetSceneKind(), CReelwrightDoc::NoScene);
  EXPECT_FALSE(r.doc().IsPlaying());
  EXPECT_FALSE(r.doc().IsMovieOpen());
  EXPECT_EQ(r.doc().Title(), LoadResString(61443));
  EXPECT_EQ(r.doc().PathName(), "");
  EXPECT_FALSE(r.doc().CanRecord());
  // The movie holds every frame written before.
  const doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight);
  ASSERT_TRUE(m.error.empty()) << m.error;
  // At least three, not exactly three, because more than one frame may have been captured before
  // the wait noticed.
  EXPECT_GE(m.frames, 3);
  // The document is no longer the control's time source: the welcome world runs on
  // the control's own clock.
  r.PumpFor(100);
  EXPECT_EQ(r.doc().BaseTime(), 0.0);

  // A scene opened afterwards loads as usual.
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  EXPECT_EQ(r.doc().GetSceneKind(), CReelwrightDoc::LocalFile);
  EXPECT_EQ(r.doc().Title(), "slider.wrl");
}

// --- the watermark switch ------------------------------------------------------------------------

TEST(Commands, TheWatermarkSwitchReachesTheNextCapturedFrame) {
  Recorder r;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  // The 4 by 4 mark placed at left 100, top 2 covers columns 100 to 103 and rows 2 to 5. The probe
  // at (101, 3) is therefore inside it and the probe at (101, 8) is below it.
  QImage mark(4, 4, QImage::Format_RGB32);
  mark.fill(QColor(255, 0, 0));
  const std::string markFile = r.folder() + "/mark.png";
  ASSERT_TRUE(mark.save(QString::fromStdString(markFile)));
  MovieSettings& s = r.doc().Settings();
  // Starts switched off, so the first toggle in the loop must turn it on.
  s.WatermarkEnabled = 0;
  s.WatermarkLeft = 100;
  s.WatermarkTop = 2;
  // With this alpha the test expects the mark's own red unmixed with the black behind it.
  s.WatermarkAlpha = 256;
  r.doc().SetWatermarkImagePath(markFile);

  // Each case: the switch's state after that many double-clicks.
  for (const bool on : {true, false, true}) {
    r.doc().OnToggleWatermark();
    EXPECT_EQ(r.doc().Settings().IsWatermarkEnabled(), on);
    EXPECT_EQ(r.doc().IsWatermarkPaneEnabled(), on);
    FrameFormat format;
    void* bits = nullptr;
    // PixelAt steps three bytes per pixel, so the capture has to be asked for at 24 bits.
    ASSERT_TRUE(r.doc().CaptureFrame(format, &bits, 24, 0));
    EXPECT_EQ(PixelAt(format, bits, 101, 3), on ? 0x0000FFu : 0u) << on;
    EXPECT_EQ(PixelAt(format, bits, 101, 8), 0u);
    // Each round gets its own capture and gives it back only after the last pixel is read.
    r.doc().ReleaseFrameBits(bits);
  }
  // One refresh for each of the three toggles; the captures in between add none.
  EXPECT_EQ(r.host().watermarkRefreshes, 3);
}

// --- Export Image --------------------------------------------------------------------------------

TEST(ExportImage, DuringARecordingTheNameCountsTheFramesAndNoFrameIsTakenWhileTheFileIsChosen) {
  Recorder r;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(true));
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= 3; }));

  std::string proposed;
  bool pausedMeanwhile = false, pressedMeanwhile = false;
  std::uint32_t before = 0, after = 0;
  const std::string still = r.folder() + "/still.png";
  // Runs inside OnExportImage, so what it notes is the document's state while the dialog would be
  // open.
  ScriptedChooser chooser([&](std::string& path, MovieFormat& format) {
    proposed = path;
    pausedMeanwhile = r.doc().IsPaused();
    pressedMeanwhile = r.host().pauseChecked;
    before = r.doc().CapturedFrames();
    // At 25 frames a second a frame is due every 40 ms, so about six would be captured in this
    // time if the recording were not paused.
    r.PumpFor(250);  // the user takes a while
    after = r.doc().CapturedFrames();
    format.SetCurrent(ExportEntry(r.doc(), ImageSequenceOptions::Type::Png));
    path = still;
    return true;
  });
  EXPECT_TRUE(r.doc().OnExportImage());

  char expected[64];
  // The number is padded to eight digits: with three frames captured the proposal ends in
  // slider_00000003. It carries no extension yet.
  std::snprintf(expected, sizeof expected, "/movies/slider_%.8u", before);
  EXPECT_EQ(proposed, r.folder() + expected);
  EXPECT_TRUE(pausedMeanwhile);
  EXPECT_TRUE(pressedMeanwhile);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(r.doc().IsPaused());
  EXPECT_FALSE(r.host().pauseChecked);
  EXPECT_EQ(r.host().waitCursor, 0);
  const QImage image(QString::fromStdString(still));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), kWidth);

  // The recording goes on after the dialog, frame-exact: the pause cost no frame.
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= before + 4; }));
  r.doc().Stop();
  const doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight);
  ASSERT_TRUE(m.error.empty()) << m.error;
  ASSERT_GE(m.frames, static_cast<int>(before) + 4);
  // Each frame must show the box where frame number n puts it at 25 frames a second. Had scene
  // time run on during the pause, the later frames would be shifted to the right.
  for (int n = 0; n < m.frames; ++n) EXPECT_EQ(FirstBrightColumn(m, n, kHeight / 2), PredictedColumn(n, 25)) << n;
}

// One depth to export: the option given to the encoder and the bits per pixel the file's header
// must then state.
struct BmpCase {
  const char* name;
  std::uint32_t option;
  int bits;
};

class ExportBmp : public ::testing::TestWithParam<BmpCase> {};

TEST_P(ExportBmp, TheFileIsACaptureAtTheDepthTheTypeAsksFor) {
  const BmpCase c = GetParam();
  Recorder r;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  ImageSequenceOptions* bmp = ExportEntry(r.doc(), ImageSequenceOptions::Type::Bmp);
  ASSERT_TRUE(bmp);
  // The downcast relies on ExportEntry having matched the Bmp type.
  static_cast<BmpEncoder&>(bmp->GetEncoder()).SetDepthOption(c.option);
  r.doc().GetExportFormat()->SetCurrent(bmp);
  // The chooser the program starts with keeps the proposed name and adds the type's
  // extension.
  ASSERT_TRUE(r.doc().OnExportImage());
  const std::string bytes = ReadFile(r.folder() + "/movies/slider_00000000.bmp");
  // The file header takes 14 bytes and the info header 40, so a longer file has pixel data too,
  // and the header reads below stay in bounds.
  ASSERT_GT(bytes.size(), 54u);
  ASSERT_EQ(bytes.substr(0, 2), "BM");
  // Reads a little-endian number from its highest byte down: C8 00 00 00 gives 200. The cast to an
  // unsigned byte keeps a char such as C8 from being sign-extended.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  EXPECT_EQ(u32(18), static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(u32(22), static_cast<std::uint32_t>(kHeight));
  // The bit count is a 16-bit field, so the mask drops the two bytes of the next field that were
  // read with it.
  EXPECT_EQ(u32(28) & 0xFFFF, static_cast<std::uint32_t>(c.bits));
  // Row 24 from the top: black at column 2, the white box at column 14.
  const std::size_t stride = (static_cast<std::size_t>(kWidth) * static_cast<std::size_t>(c.bits) / 8 + 3) & ~std::size_t{3};
  // The header at offset 10 says where the pixels start. Rows are stored bottom up, so row 24 from
  // the top is stored row 23, which lies 13800 bytes in at 24 bits and 9200 at 16.
  const std::size_t row = u32(10) + stride * (kHeight - 1 - 24);
  ASSERT_LE(row + stride, bytes.size());
  const std::size_t pixel = static_cast<std::size_t>(c.bits) / 8;
  // Every byte of the white pixel must be FF. At 16 bits this needs all sixteen bits set, so a
  // 5-5-5 layout with its top bit clear would fail.
  for (std::size_t i = 0; i < pixel; ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[row + 2 * pixel + i]), 0x00);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[row + 14 * pixel + i]), 0xFF);
  }
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Depths, ExportBmp,
                         ::testing::Values(BmpCase{"highColour16", BmpEncoder::HighColour16, 16},
                                           BmpCase{"trueColour24", BmpEncoder::TrueColour24, 24}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ExportImage, ACancelledDialogWritesNothingAndLetsThePlayGoOn) {
  Recorder r;
  EXPECT_FALSE(r.doc().CanExportImage());  // no scene
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  EXPECT_TRUE(r.doc().CanExportImage());
  ASSERT_TRUE(r.doc().StartPlay(true));
  bool asked = false;
  ScriptedChooser chooser([&](std::string&, MovieFormat&) {
    asked = true;
    EXPECT_TRUE(r.doc().IsPaused());
    return false;
  });
  // Cancelling makes the command return false, and the pause taken for the dialog must be undone
  // all the same.
  EXPECT_FALSE(r.doc().OnExportImage());
  EXPECT_TRUE(asked);
  EXPECT_TRUE(r.doc().IsPlaying());
  EXPECT_FALSE(r.doc().IsPaused());
  EXPECT_FALSE(r.host().pauseChecked);
  std::error_code ec;
  // With an error code, is_empty returns false for a folder that cannot be read, so this also
  // requires the movies folder to exist.
  EXPECT_TRUE(std::filesystem::is_empty(r.folder() + "/movies", ec));
}

TEST(ExportImage, TheExportTypeIsKeptUnderItsOwnKey) {
  Recorder r;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  r.doc().GetExportFormat()->SetCurrent(ExportEntry(r.doc(), ImageSequenceOptions::Type::Bmp));
  // The movie format's own image type is another setting.
  MovieFormat* sequence = r.doc().GetFormat(FORMAT_IMAGE_SEQUENCE, false);
  ASSERT_TRUE(sequence);
  // Entry 0 is the Jpeg type, as the last check shows. It differs from the Bmp chosen for export,
  // so settings stored under one shared key would be noticed.
  sequence->SetCurrent(sequence->GetAt(0));
  r.doc().SaveSettingsAndFormats();

  CReelwrightDoc again;
  EXPECT_EQ(again.GetExportFormat(), nullptr);  // made when the first scene is prepared
  // The second document has to prepare a scene before its formats exist and the stored choices can
  // be read back.
  ASSERT_TRUE(again.OnNewDocument());
  ASSERT_TRUE(again.GetExportFormat());
  auto* current = dynamic_cast<ImageSequenceOptions*>(again.GetExportFormat()->GetCurrent());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->GetType(), ImageSequenceOptions::Type::Bmp);
  auto* movieCurrent = dynamic_cast<ImageSequenceOptions*>(again.GetFormat(FORMAT_IMAGE_SEQUENCE, false)->GetCurrent());
  ASSERT_TRUE(movieCurrent);
  EXPECT_EQ(movieCurrent->GetType(), ImageSequenceOptions::Type::Jpeg);
}

// --- Edit with Tessellor -------------------------------------------------------------------------

constexpr char kClassId[] = "{5A1E0C3B-9D27-4F61-B8A4-2C7E19D04F55}";

// Returns void because the ASSERT macros need it. A failure leaves only this helper, and the
// calling test runs on.
void SetClassesDefault(const std::string& path, const std::string& value) {
  RegKey key(registry::HKEY_CLASSES_ROOT, path.c_str(), true);
  ASSERT_FALSE(key.IsNull()) << path;
  ASSERT_TRUE(key.SetString("", value));
}

// A stand-in editor: writes the number of its arguments and each argument, one a line.
std::string WriteEditor(const std::string& folder, const std::string& out) {
  const std::string script = folder + "/tessellor.sh";
  // The output is written under a temporary name and then renamed, so a test polling for the file
  // never sees it half written. The paths stand in single quotes in the script and must not
  // contain one themselves.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << out << ".part' && mv '" << out
                        << ".part' '" << out << "'\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

struct EditorCase {
  const char* name;
  const char* progIdClass;  // the ProgID's class id; null: no ProgID key
  const char* server;       // below CLSID\<that class id>; "$": the stand-in's path; null: none
  bool found;
};

class FindEditor : public ::testing::TestWithParam<EditorCase> {};

TEST_P(FindEditor, OnlyARegisteredServerPathOfAFileThatIsThereCounts) {
  const EditorCase c = GetParam();
  Recorder r;
  const std::string script = WriteEditor(r.folder(), r.folder() + "/argv.txt");
  if (c.progIdClass) SetClassesDefault("Tessellor.Document\\CLSID", c.progIdClass);
  if (c.server) {
    std::string server = c.server;
    // Puts the script's path in place of the dollar sign and keeps what surrounds it, so the
    // quoted and the with-arguments cases differ from a plain path only in those extra characters.
    if (const std::size_t at = server.find('$'); at != std::string::npos) server.replace(at, 1, script);
    SetClassesDefault(std::string("CLSID\\") + (c.progIdClass ? c.progIdClass : kClassId) + "\\LocalServer32",
                      server);
  }
  // The search is repeated here because the recorder's document was made before the keys were
  // written.
  r.doc().FindEditor();
  EXPECT_EQ(r.doc().HasEditor(), c.found);
  EXPECT_EQ(r.doc().EditorPath(), c.found ? script : "");
}

// The server value counts only as a bare file path: quotes or trailing arguments make it name no
// existing file. The last case has a server key that matches its ProgID, yet is refused because
// "Tessellor" is not a class id.
INSTANTIATE_TEST_SUITE_P(
    Registrations, FindEditor,
    ::testing::Values(EditorCase{"notRegistered", nullptr, nullptr, false},
                      EditorCase{"registered", kClassId, "$", true},
                      EditorCase{"classIdInLowerCase", "{5a1e0c3b-9d27-4f61-b8a4-2c7e19d04f55}", "$", true},
                      EditorCase{"noServerKey", kClassId, nullptr, false},
                      EditorCase{"quotedServer", kClassId, "\"$\"", false},
                      EditorCase{"serverWithArguments", kClassId, "$ -embedding", false},
                      EditorCase{"serverFileMissing", kClassId, "/nonexistent/tessellor", false},
                      EditorCase{"classIdNotAClassId", "Tessellor", "$", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(EditWithTessellor, TheSceneFileReachesTheEditorAsOneArgument) {
  Recorder r;
  const std::string out = r.folder() + "/argv.txt";
  const std::string script = WriteEditor(r.folder(), out);
  SetClassesDefault("Tessellor.Document\\CLSID", kClassId);
  SetClassesDefault(std::string("CLSID\\") + kClassId + "\\LocalServer32", script);
  // A document made now finds the editor by itself.
  EXPECT_EQ(CReelwrightDoc().EditorPath(), script);
  r.doc().FindEditor();
  ASSERT_TRUE(r.doc().HasEditor());
  EXPECT_FALSE(r.doc().CanEditWithEditor());  // no scene

  // Spaces and both kinds of quotes would split or change the name if it passed through a shell
  // unquoted.
  const std::string scene = r.folder() + "/my scene 'one' \"two\".wrl";
  std::filesystem::copy_file(Data("slider.wrl"), scene);
  ASSERT_TRUE(r.Load(scene));
  ASSERT_TRUE(r.doc().CanEditWithEditor());
  ASSERT_TRUE(r.doc().OnEditWithEditor());
  // The editor is a process of its own, so its output may appear some time after the command has
  // returned.
  ASSERT_TRUE(r.PumpUntil([&] { return std::filesystem::exists(out); }, 10000));
  // The first line is the argument count. A path split at its space would give a larger number and
  // more lines.
  EXPECT_EQ(ReadFile(out), "1\n" + scene + "\n");

  // Disabled while playing, and for a scene that is not a file.
  ASSERT_TRUE(r.doc().StartPlay(false));
  EXPECT_FALSE(r.doc().CanEditWithEditor());
  // The command itself must refuse as well, not just report that it is disabled.
  EXPECT_FALSE(r.doc().OnEditWithEditor());
  r.doc().Stop();
  EXPECT_TRUE(r.doc().CanEditWithEditor());
  ASSERT_TRUE(r.doc().OnOpenDocument("built-in:welcome"));
  EXPECT_FALSE(r.doc().CanEditWithEditor());
}

}  // namespace
