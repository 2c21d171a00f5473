// The Windows Media Options dialog and EncodingProgressDlg through their real
// widgets (offscreen): audiences, the two rate fields, the buffer rules, and the
// finishing stages with Cancel, No, Escape, the one-second close and errors.
#include <QApplication>
#include <cerrno>
#include <cstring>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "output/bitrate.h"
#include "output/formattable.h"
#include "output/movieformats.h"
#include "output/wmv/encodingprogressdlg.h"
#include "output/wmv/sorrelkitbinding.h"
#include "output/wmv/wmvformat.h"
#include "output/wmv/wmvoptionsdialog.h"
#include "qtapplication.h"
#include "stringtable.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// Runs while the namespace-scope objects are initialised at program start, ahead of the test
// bodies that build widgets.
const bool registered = RegisterQtApplication();

// Delivers the focus-out by hand, so a field commits its typed text without the window holding
// real focus. sendEvent is synchronous and takes no ownership, so the handlers have finished
// before the stack event goes out of scope.
void Leave(QLineEdit* edit) {
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(edit, &out);
}

QString AudienceText(const WindowsMediaOptionsDialog& d) { return d.AudienceList()->currentText(); }

// Runs the event loop until `done` or ten seconds have passed.
template <class F>
bool ProcessUntil(F done) {
  // The condition is evaluated repeatedly, so it must be repeatable without side effects. qWait
  // runs the event loop between checks, which lets timers and queued signals move the dialog on.
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QTest::qWait(10);
  // Asked once more, so a condition that came true during the last wait still counts after the ten
  // seconds are over.
  return done();
}

// Closes the file and leaves the index to the dialog under test.
class CloseOnly : public WindowsMediaUi {
public:
  bool ConfigureCodec(std::uint32_t&, std::uint32_t&, QWidget*) override { return false; }
  WmvFinishResult Finish(wmf::IWMWriter* writer, const std::string&) override {
    // A successful close is reported as Unindexed because the file is complete but has no seek
    // index yet, which is the state the dialog tests start from.
    writer->Flush();
    return wmf::Succeeded(writer->EndWriting()) ? WmvFinishResult::Unindexed : WmvFinishResult::Failed;
  }
};

// A small movie without its index yet (or, with `ui`, finished through that).
std::string MakeMovie(const TempDir& dir, const std::string& name, std::uint32_t frames = 30,
                      WindowsMediaUi* ui = nullptr) {
  CloseOnly closeOnly;
  SetWindowsMediaUi(ui ? ui : &closeOnly);
  // Clears the UI on the early return too. Locals die in reverse order: writer and format go while
  // the UI is still installed, then this guard resets the pointer, and closeOnly, which it pointed
  // to, goes last.
  struct Restore {
    ~Restore() { SetWindowsMediaUi(nullptr); }
  } restore;
  MovieFormatPtr format = CreateMovieFormat(FORMAT_WINDOWS_MEDIA);
  MovieWriterPtr writer = format->CreateWriter(WriterParams{});
  const std::string path = dir.File(name);
  const FrameFormat frame(64, 48, 24);
  // The empty path is the failure signal that callers test for.
  if (!writer->Open(frame, path, nullptr)) return {};
  for (std::uint32_t n = 0; n < frames; ++n) {
    const std::vector<std::uint8_t> bits = MakeFrame(frame, static_cast<int>(n));
    writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size()));
  }
  writer->Close();
  return path;
}

// True when the ASF file has a simple index object after its data object.
bool HasSeekIndex(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = f.readAll();
  // Both identifiers are spelled in the byte order they have in the file, so they compare directly
  // with the raw bytes.
  const QByteArray data = QByteArray::fromHex("3626b2758e66cf11a6d900aa0062ce6c");
  const QByteArray index = QByteArray::fromHex("90080033b1e5cf1189f400a0c90349cb");
  qsizetype at = 0;
  bool afterData = false;
  // An object begins with a 16-byte identifier and an 8-byte size, so fewer than 24 remaining
  // bytes cannot hold another one.
  while (at + 24 <= bytes.size()) {
    quint64 size = 0;
    // The size is little-endian, so the loop starts at its last byte: 32 00 00 00 00 00 00 00 in
    // hex gives 50. The unsigned cast keeps bytes from 0x80 up from being sign-extended.
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[at + 16 + i]);
    // The size counts its own 24-byte header. A size of 0 would keep the walk on the same spot
    // forever, and one larger than the rest of the file means the object is cut short.
    if (size < 24 || size > static_cast<quint64>(bytes.size() - at)) return false;
    // The order matters: an index identifier met before the data object is passed over.
    if (bytes.mid(at, 16) == data) afterData = true;
    else if (afterData && bytes.mid(at, 16) == index) return true;
    // Steps over the whole object, so the walk compares top-level objects and not what is nested
    // in them.
    at += static_cast<qsizetype>(size);
  }
  return false;
}

// This writer has no file open. The dialog needs one to be constructed, while the movie on disk
// was written earlier by MakeMovie's own writer.
wmf::ComPtr<wmf::IWMWriter> NewWriter() {
  wmf::ComPtr<wmf::IWMWriter> writer;
  sorrelkit::CreateWriter(writer.put());
  return writer;
}

}  // namespace

TEST(WmvOptionsDialog, OpensOnTheMatchingAudienceOrCustom) {
  struct Case {
    // The window is in milliseconds, and 0xFFFFFFFF selects the default buffer. The dialog shows
    // it in rounded seconds: 2400 becomes "2" and 2500 becomes "3".
    std::uint32_t bitRate, window;
    const char* audience;
    // Fifteen audiences are listed. A rate that matches none of them, such as 50000, adds "Custom"
    // as the sixteenth.
    int count;
    const char* media;
    // The media rate plus the overhead for its band: 93000 + 7000 shows as 100 Kbps, and 1500000 +
    // 9000 = 1509000 shows as 1.51 Mbps.
    const char* effective;
    bool customBuffer;
    const char* seconds;
  };
  const Case cases[] = {
      {93000, 0xFFFFFFFF, "Local playback and dual channel ISDN (128 Kbps)", 15, "93 Kbps", "100 Kbps", false, "3"},
      {13000, 1000, "Dial-up modems (28.8 Kbps)", 15, "13 Kbps", "16 Kbps", true, "1"},
      {50000, 2400, "Custom", 16, "50 Kbps", "56 Kbps", true, "2"},
      {1500000, 2500, "High bandwidth 3", 15, "1.50 Mbps", "1.51 Mbps", true, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitRate);
    WindowsMediaOptionsDialog d(c.bitRate, c.window);
    EXPECT_EQ(AudienceText(d), c.audience);
    EXPECT_EQ(d.AudienceList()->count(), c.count);
    EXPECT_EQ(d.MediaEdit()->text(), c.media);
    EXPECT_EQ(d.EffectiveEdit()->text(), c.effective);
    EXPECT_EQ(d.CustomButton()->isChecked(), c.customBuffer);
    EXPECT_EQ(d.DefaultButton()->isChecked(), !c.customBuffer);
    EXPECT_EQ(d.SecondsEdit()->text(), c.seconds);
    EXPECT_EQ(d.SecondsEdit()->isEnabled(), c.customBuffer);
  }
}

TEST(WmvOptionsDialog, TypedRatesAreParsedLimitedAndMatchedToAudiences) {
  struct Case {
    bool effective;
    const char* typed;
    std::uint32_t bitRate;
    const char* audience;
  };
  // Media rates are held between 10000 and 10000000, so "300" rises to 10000. Text that is no rate
  // keeps the previous 93000. In the effective field the overhead comes off first: 700000 - 9000 =
  // 691000.
  const Case cases[] = {
      {false, "1.5 m", 1500000, "High bandwidth 3"},
      {false, "300", 10000, "Custom"},
      {false, "99 mbps", 10000000, "Custom"},
      {false, "45k", 45000, "Single channel ISDN (64 Kbps)"},
      {false, "not a rate", 93000, "Local playback and dual channel ISDN (128 Kbps)"},
      {true, "100000", 93000, "Local playback and dual channel ISDN (128 Kbps)"},
      {true, "16 Kbps", 13000, "Dial-up modems (28.8 Kbps)"},
      {true, "700k", 691000, "High bandwidth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Starts on a listed audience, so the list has 15 entries until the typing adds "Custom".
    WindowsMediaOptionsDialog d(93000, 0xFFFFFFFF);
    QLineEdit* edit = c.effective ? d.EffectiveEdit() : d.MediaEdit();
    // With the old text selected, the first key replaces it instead of adding to "93 Kbps".
    edit->selectAll();
    QTest::keyClicks(edit, c.typed);
    EXPECT_EQ(AudienceText(d), "Custom");  // typing selects Custom at once
    Leave(edit);
    EXPECT_EQ(d.BitRate(), c.bitRate);
    EXPECT_EQ(AudienceText(d), c.audience);
    // Leaving rewrites both fields from the accepted rate, whichever of them was typed in.
    EXPECT_EQ(d.MediaEdit()->text().toStdString(), FormatBitRate(c.bitRate));
    EXPECT_EQ(d.EffectiveEdit()->text().toStdString(), FormatBitRate(EffectiveBitRate(c.bitRate)));
    EXPECT_EQ(d.AudienceList()->count(), 16);  // "Custom" was appended once
  }
}

TEST(WmvOptionsDialog, ChoosingAnAudienceSetsTheRate) {
  // 50000 matches no audience, so "Custom" is present from the start, at index 15.
  WindowsMediaOptionsDialog d(50000, 0xFFFFFFFF);
  d.AudienceList()->setCurrentIndex(10);
  // Setting the index from code does not emit activated, which Qt reserves for a user's choice, so
  // the test emits it itself.
  emit d.AudienceList()->activated(10);
  EXPECT_EQ(d.BitRate(), 341000u);
  EXPECT_EQ(d.MediaEdit()->text(), "341 Kbps");
  EXPECT_EQ(d.EffectiveEdit()->text(), "350 Kbps");
  // Choosing "Custom" changes nothing.
  d.AudienceList()->setCurrentIndex(15);
  emit d.AudienceList()->activated(15);
  EXPECT_EQ(d.BitRate(), 341000u);
}

TEST(WmvOptionsDialog, OverheadTableBothWays) {
  // The pairs sit on both sides of each band limit, and the limit belongs to the lower band: 16000
  // gains 3000, while 16001 gains 4000 and becomes 20001.
  const std::pair<std::uint32_t, std::uint32_t> media[] = {
      {13000, 16000}, {16000, 19000}, {16001, 20001}, {30000, 34000}, {30001, 35001},
      {45000, 50000}, {45001, 51001}, {70000, 76000}, {70001, 77001}, {225000, 232000}, {225001, 234001}};
  for (auto [m, e] : media) EXPECT_EQ(EffectiveBitRate(m), e) << m;
  // Some effective rates have no exact media rate: 225000 gives 232000 and 225001 gives 234001.
  // Inside that gap the lower band's overhead is taken off, so 234000 yields 227000. At 3000 and
  // below the result stays 3000 instead of reaching zero or wrapping.
  const std::pair<std::uint32_t, std::uint32_t> effective[] = {
      {234001, 225001}, {234000, 227000}, {77001, 70001}, {77000, 71000}, {51001, 45001}, {51000, 46000},
      {35001, 30001},   {35000, 31000},   {20001, 16001}, {20000, 17000}, {3001, 1},       {3000, 3000}, {10, 3000}};
  for (auto [e, m] : effective) EXPECT_EQ(MediaBitRate(e), m) << e;
}

TEST(WmvOptionsDialog, OkChecksTheCustomRateAndTheBufferSeconds) {
  struct Case {
    const char* what;
    std::uint32_t bitRate;
    bool custom;
    const char* seconds;
    unsigned message;  // 0: accepted
    std::uint32_t window;
  };
  // Custom seconds from 1 to 120 are accepted, both ends included, and stored in milliseconds.
  // Message 177 refuses the seconds and 178 the rate.
  const Case cases[] = {
      {"default buffer", 93000, false, "", 0, 0xFFFFFFFF},
      {"120 s", 93000, true, "120", 0, 120000},
      {"1 s", 93000, true, "1", 0, 1000},
      {"0 s", 93000, true, "0", 177, 0},
      {"121 s", 93000, true, "121", 177, 0},
      {"empty", 93000, true, "", 177, 0},
      {"custom rate below the range", 5000, false, "", 178, 0},
      {"custom rate above the range", 20000000, false, "", 178, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingUI ui;
    // A rate given to the constructor is not limited the way a typed one is, so 5000 survives
    // until accept() refuses it.
    WindowsMediaOptionsDialog d(c.bitRate, 0xFFFFFFFF);
    if (c.custom) {
      d.CustomButton()->setChecked(true);
      EXPECT_TRUE(d.SecondsEdit()->isEnabled());
      d.SecondsEdit()->setText(c.seconds);
    }
    d.accept();
    if (c.message == 0) {
      EXPECT_EQ(d.result(), QDialog::Accepted);
      EXPECT_TRUE(ui.messages.empty());
      EXPECT_EQ(d.BufferWindow(), c.window);
    } else {
      EXPECT_NE(d.result(), QDialog::Accepted);
      // Stops here on a wrong count, since the next lines index into the recorded messages.
      ASSERT_EQ(ui.messages.size(), 1u);
      EXPECT_EQ(ui.messages[0], LoadResString(c.message));
      EXPECT_EQ(ui.icons[0], UserInterface::Icon::Exclamation);
    }
  }
  // Back to "Default": the seconds show 3 and are disabled.
  WindowsMediaOptionsDialog d(93000, 7000);
  EXPECT_EQ(d.SecondsEdit()->text(), "7");
  d.DefaultButton()->setChecked(true);
  EXPECT_EQ(d.SecondsEdit()->text(), "3");
  EXPECT_FALSE(d.SecondsEdit()->isEnabled());
}

TEST(EncodingProgressDlg, IndexesThenClosesItselfAfterASecond) {
  ScratchRegistry registry;
  TempDir dir;
  const std::string movie = MakeMovie(dir, "movie.wmv");
  ASSERT_FALSE(movie.empty());
  // Shows that MakeMovie left no index, so the one found at the end was added by the dialog.
  EXPECT_FALSE(HasSeekIndex(movie));
  EncodingProgressDlg d(NewWriter().get(), movie);
  d.show();
  EXPECT_EQ(d.CurrentStage(), EncodingProgressDlg::Stage::Writing);
  EXPECT_EQ(d.TextLabel()->text().toStdString(), LoadResString(IDS_WMV_ENCODING));
  EXPECT_FALSE(d.CancelButton()->isEnabled());
  EXPECT_FALSE(d.Progress()->isVisible());
  // Escape while the movie is being encoded does nothing.
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.CurrentStage(), EncodingProgressDlg::Stage::Writing);

  // The change to Indexing happens inside this call, before the event loop runs again.
  d.WritingFinished(wmf::S_OK);
  EXPECT_EQ(d.CurrentStage(), EncodingProgressDlg::Stage::Indexing);
  EXPECT_EQ(d.TextLabel()->text().toStdString(), LoadResString(IDS_WMV_INDEXING));
  EXPECT_TRUE(d.CancelButton()->isEnabled());
  EXPECT_TRUE(d.Progress()->isVisible());

  // Cancel, answered No, changes nothing.
  int asked = 0;
  // Stands in for the modal question, which would otherwise wait for a user. The lambda refers to
  // the local counter, so it is removed right after the click.
  EncodingProgressDlg::SetQuestionForTesting([&](QWidget*, const QString& text) {
    ++asked;
    EXPECT_EQ(text.toStdString(), LoadResString(IDS_WMV_ABORT));
    return false;
  });
  d.CancelButton()->click();
  EncodingProgressDlg::SetQuestionForTesting(nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(d.CurrentStage(), EncodingProgressDlg::Stage::Indexing);

  // Indexing goes on while the loop runs, so the stage has to be waited for.
  ASSERT_TRUE(ProcessUntil([&] { return d.CurrentStage() == EncodingProgressDlg::Stage::Done; }));
  // The index is complete: the dialog stays one more second, then closes with OK.
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(d.Progress()->value(), 100);
  ASSERT_TRUE(ProcessUntil([&] { return !d.isVisible(); }));
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // result() is Qt's dialog code, while Result() says what became of the movie.
  EXPECT_EQ(d.Result(), WmvFinishResult::Indexed);
  EXPECT_TRUE(HasSeekIndex(movie));
}

TEST(EncodingProgressDlg, CancelAnsweredYesStopsTheIndexer) {
  ScratchRegistry registry;
  TempDir dir;
  const std::string movie = MakeMovie(dir, "movie.wmv", 200);
  // Read by a lambda called on the spot, so the file is closed again before the dialog starts its
  // indexer.
  const QByteArray before = [&] {
    QFile f(QString::fromStdString(movie));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  EncodingProgressDlg d(NewWriter().get(), movie);
  d.show();
  d.WritingFinished(wmf::S_OK);
  EncodingProgressDlg::SetQuestionForTesting([](QWidget*, const QString&) { return true; });
  d.reject();
  EncodingProgressDlg::SetQuestionForTesting(nullptr);
  ASSERT_TRUE(ProcessUntil([&] { return !d.isVisible(); }));
  EXPECT_EQ(d.Result(), WmvFinishResult::Unindexed);
  // Whether the indexer stopped in time or not, the movie is whole.
  QFile f(QString::fromStdString(movie));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Compares sizes with a tolerance of 1024 bytes, since stopping the indexer need not leave the
  // file byte for byte as it was.
  EXPECT_GE(f.size(), before.size() - 1024);
  EXPECT_EQ(Probe(movie).frames, 200);
}

TEST(EncodingProgressDlg, ErrorsShowTheCodeAndCloseOnlyWhenAsked) {
  struct Case {
    const char* what;
    wmf::HRESULT writing;
    bool missingFile;
    std::string text;
  };
  const Case cases[] = {
      {"the indexer cannot start", wmf::S_OK, true, "An error occurred while creating index. Error code 80070002. " + std::string(std::strerror(ENOENT)) + "."},
      {"the file could not be closed", wmf::HRESULT_DISK_FULL, false,
       LoadResString(IDS_MOVIE_ERROR) + "Error code 80070070. No space left on device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Neither file exists. In the second case that does not matter, because the failed writing
    // result leads to the error before an index is tried.
    EncodingProgressDlg d(NewWriter().get(), c.missingFile ? dir.File("gone.wmv") : dir.File("x.wmv"));
    d.show();
    d.WritingFinished(c.writing);
    EXPECT_EQ(d.CurrentStage(), EncodingProgressDlg::Stage::Error);
    EXPECT_EQ(d.TextLabel()->text().toStdString(), c.text);
    EXPECT_EQ(d.CancelButton()->text().toStdString(), LoadResString(IDS_WMV_CLOSE));
    EXPECT_TRUE(d.CancelButton()->isEnabled());
    EXPECT_FALSE(d.Progress()->isVisible());
    EXPECT_FALSE(d.Animating());
    // Longer than the one second after which a successful dialog closes itself.
    QTest::qWait(1200);
    EXPECT_TRUE(d.isVisible());  // no closing by itself
    d.CancelButton()->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_NE(d.Result(), WmvFinishResult::Indexed);
  }
}

TEST(EncodingProgressDlg, RecordingThroughTheDialogFinishesTheMovie) {
  ScratchRegistry registry;
  TempDir dir;
  InstallWindowsMediaDialogs();
  // MakeMovie installs a UI of its own choice, so the dialog-backed one is fetched here and passed
  // in to be used in place of CloseOnly.
  WindowsMediaUi* desktop = &AppWindowsMediaUi();
  std::vector<EncodingProgressDlg::Stage> seen;
  QTimer watch;
  // MakeMovie does not return until the movie is finished, so the dialog is observed from a timer
  // that fires in its event loop. A stage is noted when it differs from the last one.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<EncodingProgressDlg*>(w); d && d->isVisible())
        if (seen.empty() || seen.back() != d->CurrentStage()) seen.push_back(d->CurrentStage());
  });
  watch.start(5);
  const std::string movie = MakeMovie(dir, "desk.wmv", 60, desktop);
  watch.stop();
  ASSERT_FALSE(movie.empty());
  ASSERT_FALSE(seen.empty());
  // Done lasts a second against a 5 ms timer, so it is sure to be sampled. Shorter stages could
  // slip between two ticks and are not checked.
  EXPECT_EQ(seen.back(), EncodingProgressDlg::Stage::Done);
  EXPECT_EQ(Probe(movie).frames, 60);
  EXPECT_TRUE(HasSeekIndex(movie));
}
