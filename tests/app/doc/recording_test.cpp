// Recording through the real control: frame n of a movie shows the scene at the
// recording's start + n / FrameRate, however long each frame takes, and the series,
// Play All and synchronous-start rules decide how many frames are written.
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include "app/base/userinterface.h"
#include "recording.h"
#include "stringtable.h"

using doctest::Data;
using doctest::FirstBrightColumn;
using doctest::PredictedColumn;
using doctest::ReadMovie;
using doctest::Recorder;

namespace {

constexpr int kWidth = 200, kHeight = 48;

struct ExactCase {
  const char* name;
  unsigned rate;
  unsigned antialias;  // passes; 0 off
  unsigned always = 0;  // AntialiasAlways: the program's render hook stands in while a capture waits
};

class FrameExactness : public ::testing::TestWithParam<ExactCase> {};

TEST_P(FrameExactness, BoxPositionsReadBackFromTheMovieAreThePredictedOnes) {
  const ExactCase c = GetParam();
  Recorder r;
  MovieSettings& s = r.doc().Settings();
  s.FrameRate = c.rate;
  s.SeriesUnit = 0;
  s.SeriesLength = 50;
  s.Antialiasing = c.antialias ? 1 : 0;
  s.AntialiasingSequence = c.antialias;
  s.AntialiasAlways = c.always;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  ASSERT_TRUE(r.RecordInterval());
  EXPECT_FALSE(r.doc().RecordingFailed());
  const std::string file = r.doc().LastMovieFile();
  ASSERT_FALSE(file.empty());

  doctest::Movie m = ReadMovie(file, kWidth, kHeight);
  ASSERT_TRUE(m.error.empty()) << m.error;
  ASSERT_EQ(m.frames, 50);
  for (int n = 0; n < m.frames; ++n) {
    const int column = FirstBrightColumn(m, n, kHeight / 2);
    EXPECT_EQ(column, PredictedColumn(n, c.rate)) << "frame " << n;
    if (column < 0) continue;
    // The edge pixel is three quarters covered: partly lit only when passes averaged.
    const int edge = m.gray[static_cast<std::size_t>(n)][static_cast<std::size_t>(kHeight / 2 * kWidth + column)];
    if (c.antialias) EXPECT_LT(edge, 240) << "frame " << n;
    else EXPECT_EQ(edge, 255) << "frame " << n;
  }
  // The recording's time joined the scene time: 50 frame periods.
  EXPECT_NEAR(r.doc().CurrentTime(), 50.0 / c.rate, 1e-9);
  // The control's own hook is back in place and draws frames that reach the sinks.
  EXPECT_FALSE(r.doc().Antialias().HooksSwapped());
  s.SeriesLength = 3;
  s.UpdateSeriesFrames();
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(false));
  ASSERT_TRUE(r.PumpUntil([&] { return !r.doc().IsPlaying(); }));
  EXPECT_EQ(ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight).frames, 3);
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameExactness,
                         ::testing::Values(ExactCase{"at25fps", 25, 0}, ExactCase{"at10fps", 10, 0},
                                           ExactCase{"antialiased", 25, 10},
                                           ExactCase{"antialiasedWithHookSwap", 25, 10, 1}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Recording, OneFrameSeriesWritesExactlyOneFrameAndStops) {
  Recorder r;
  r.doc().Settings().SeriesUnit = 0;
  r.doc().Settings().SeriesLength = 1;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  ASSERT_TRUE(r.RecordInterval());
  EXPECT_FALSE(r.doc().IsRecording());
  EXPECT_FALSE(r.doc().IsMovieOpen());
  doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight);
  ASSERT_TRUE(m.error.empty()) << m.error;
  EXPECT_EQ(m.frames, 1);
}

TEST(Recording, SecondsSeriesWritesSecondsTimesRate) {
  Recorder r;
  r.doc().Settings().SeriesUnit = 1;
  r.doc().Settings().SeriesLength = 2;
  r.doc().Settings().FrameRate = 4;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  ASSERT_TRUE(r.RecordInterval());
  EXPECT_EQ(ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight).frames, 8);
}

TEST(Recording, PlayAllRecordsPastTheSeriesUntilStop) {
  Recorder r;
  r.doc().Settings().SeriesUnit = 0;
  r.doc().Settings().SeriesLength = 3;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(true));
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= 12; }));
  EXPECT_TRUE(r.doc().IsPlaying());
  EXPECT_TRUE(r.doc().IsMovieOpen());
  const std::uint32_t written = r.doc().CapturedFrames();
  r.doc().Stop();
  EXPECT_FALSE(r.doc().IsPlaying());
  doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight);
  ASSERT_TRUE(m.error.empty()) << m.error;
  EXPECT_EQ(static_cast<std::uint32_t>(m.frames), written);
  for (int n = 0; n < m.frames; ++n) EXPECT_EQ(FirstBrightColumn(m, n, kHeight / 2), PredictedColumn(n, 25));
}

TEST(Recording, SynchronousStartWritesNothingUntilTheClick) {
  Recorder r;
  MovieSettings& s = r.doc().Settings();
  s.SynchroStart = 1;
  s.SeriesUnit = 0;
  s.SeriesLength = 5;
  s.FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(false));
  EXPECT_TRUE(r.doc().IsMovieOpen());
  EXPECT_TRUE(r.doc().IsPaused());
  EXPECT_EQ(r.doc().StatusMessage(), 61458u);  // "Paused..."
  r.PumpFor(400);
  EXPECT_EQ(r.doc().CapturedFrames(), 0u);
  EXPECT_EQ(r.doc().GetWriter()->GetFrameCount(), 0u);
  r.doc().OnViewClick();
  EXPECT_FALSE(r.doc().IsPaused());
  ASSERT_TRUE(r.PumpUntil([&] { return !r.doc().IsPlaying(); }));
  doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight);
  ASSERT_EQ(m.frames, 5);
  // The pause cost no scene time: the movie starts where the world did.
  for (int n = 0; n < m.frames; ++n) EXPECT_EQ(FirstBrightColumn(m, n, kHeight / 2), PredictedColumn(n, 25));
}

TEST(Recording, RecordPressedDuringPlayOpensTheMovieThere) {
  Recorder r;
  r.doc().Settings().SeriesUnit = 0;
  r.doc().Settings().SeriesLength = 1000;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  ASSERT_TRUE(r.doc().StartPlay(true));
  r.PumpFor(150);
  EXPECT_FALSE(r.doc().IsMovieOpen());
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().IsMovieOpen());
  EXPECT_FALSE(r.doc().IsPaused());
  const double start = r.doc().CurrentTime();
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= 5; }));
  EXPECT_NEAR(r.doc().CurrentTime(), start + r.doc().CapturedFrames() / 25.0, 1e-9);
  r.doc().Stop();
  EXPECT_GE(ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight).frames, 5);
}

TEST(Recording, ACompressorThatLetsEventsThroughWhileEncodingGetsEveryFrameOnceAndDrawsItOnce) {
  // Three times the fixture's size, so that encoding a frame takes long enough for the
  // control to draw the next one meanwhile.
  constexpr int kScale = 3;
  Recorder r;
  r.doc().Settings().Width = kWidth * kScale;
  r.doc().Settings().Height = kHeight * kScale;
  r.doc().Settings().SeriesUnit = 0;
  r.doc().Settings().SeriesLength = 30;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  MovieFormat* avi = r.doc().GetFormat(FORMAT_AVI, false);
  ASSERT_TRUE(avi);
  FormatOptions* mjpeg = avi->FindByName("Motion JPEG");
  ASSERT_TRUE(mjpeg);
  avi->SetCurrent(mjpeg);
  r.doc().RecreateWriter();
  // Without a writer thread the compressor runs inside the document's write, where it
  // lets the control's events through.
  r.doc().GetWriter()->SetWorkerThreads(0);
  r.CountFrames(true);
  ASSERT_TRUE(r.RecordInterval());
  EXPECT_FALSE(r.doc().RecordingFailed());
  // The frames the control drew while a frame was encoded were taken as they stood:
  // one drawing per frame written, and at most one more drawn during the last write.
  EXPECT_GT(r.doc().FramesTakenAfterWrite(), 0u);
  EXPECT_LE(r.DrawnFrames(), 30 + 1);
  doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), kWidth * kScale, kHeight * kScale);
  ASSERT_TRUE(m.error.empty()) << m.error;
  ASSERT_EQ(m.frames, 30);
  for (int n = 0; n < m.frames; ++n)
    EXPECT_EQ(FirstBrightColumn(m, n, kHeight * kScale / 2), PredictedColumn(n, 25, kScale)) << n;
}

// Motion JPEG lets events through while it encodes a frame on the recording's
// thread (no writer thread): slider.wrl at 25 frames per second recorded with it
// from Play All.
::testing::AssertionResult StartRecordingThatLetsEventsThrough(Recorder& r) {
  r.doc().Settings().FrameRate = 25;
  if (!r.Load(Data("slider.wrl"))) return ::testing::AssertionFailure() << "slider.wrl did not load";
  MovieFormat* avi = r.doc().GetFormat(FORMAT_AVI, false);
  if (!avi || !avi->FindByName("Motion JPEG")) return ::testing::AssertionFailure() << "no Motion JPEG in AVI";
  avi->SetCurrent(avi->FindByName("Motion JPEG"));
  r.doc().RecreateWriter();
  r.doc().GetWriter()->SetWorkerThreads(0);
  r.doc().ToggleRecord();
  if (!r.doc().StartPlay(true)) return ::testing::AssertionFailure() << "the recording did not start";
  return ::testing::AssertionSuccess();
}

TEST(Recording, StopAndCloseWhileAFrameIsWrittenFollowThatFrame) {
  Recorder r;
  ASSERT_TRUE(StartRecordingThatLetsEventsThrough(r));
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= 3; }));
  // The compressor lets events through while it encodes: Stop and a close arrive there.
  bool deferred = false, closeRefused = false;
  std::uint32_t framesAtStop = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!r.doc().IsWritingFrame() || deferred) return;
    framesAtStop = r.doc().CapturedFrames();
    r.doc().Stop();
    deferred = r.doc().IsPlaying() && r.doc().IsStopRequested();
    closeRefused = !r.doc().CanCloseFrame(true) && r.doc().IsCloseRequested();
  });
  probe.start(0);
  ASSERT_TRUE(r.PumpUntil([&] { return !r.doc().IsPlaying(); }));
  probe.stop();
  EXPECT_TRUE(deferred);
  EXPECT_TRUE(closeRefused);
  EXPECT_EQ(r.host().closes, 1);
  EXPECT_FALSE(r.doc().IsMovieOpen());
  EXPECT_EQ(ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight).frames, static_cast<int>(framesAtStop));
}

TEST(Recording, RecordBeforePlayArmsAndTheMovieLivesFromPlayToStop) {
  using Mode = CReelwrightDoc::Mode;
  Recorder r;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  r.doc().ToggleRecord();
  EXPECT_EQ(r.doc().GetMode(), Mode::Idle);
  EXPECT_TRUE(r.doc().IsRecording()) << "Record shows pressed before Play";
  EXPECT_FALSE(r.doc().IsMovieOpen());
  ASSERT_TRUE(r.doc().StartPlay(true));
  EXPECT_EQ(r.doc().GetMode(), Mode::Recording);
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= 3; }));
  // Record released during the play: the movie stays open and takes no frames.
  r.doc().ToggleRecord();
  EXPECT_EQ(r.doc().GetMode(), Mode::Playing);
  EXPECT_FALSE(r.doc().IsRecording());
  ASSERT_TRUE(r.doc().IsMovieOpen());
  const std::uint32_t held = r.doc().CapturedFrames();
  r.PumpFor(200);
  EXPECT_EQ(r.doc().CapturedFrames(), held);
  // Pressed again, the same movie goes on.
  r.doc().ToggleRecord();
  EXPECT_EQ(r.doc().GetMode(), Mode::Recording);
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= held + 3; }));
  r.doc().Stop();
  const std::uint32_t written =
      static_cast<std::uint32_t>(ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight).frames);
  EXPECT_EQ(r.doc().GetMode(), Mode::Idle);
  EXPECT_FALSE(r.doc().IsRecording());
  EXPECT_FALSE(r.doc().IsMovieOpen());
  EXPECT_EQ(r.doc().CapturedFrames(), 0u);
  EXPECT_EQ(r.doc().RecordedOffset(), 0.0);
  EXPECT_GE(written, held + 3);
  // The recorded time stays in the scene's time after the movie is gone.
  EXPECT_GE(r.doc().AccumulatedTime(), written / 25.0 - 1e-9);
}

TEST(Recording, AMovieFinishedDuringThePlayLeavesThePlayGoingWithoutRecording) {
  Recorder r;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(true));
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= 3; }));
  const std::uint32_t written = r.doc().CapturedFrames();
  r.doc().FinishMovie();
  EXPECT_FALSE(r.doc().IsMovieOpen());
  EXPECT_EQ(r.doc().GetMode(), CReelwrightDoc::Mode::Playing);
  EXPECT_TRUE(r.doc().IsPlaying());
  r.PumpFor(200);
  EXPECT_FALSE(r.doc().RecordingFailed());
  EXPECT_EQ(r.doc().CapturedFrames(), 0u);
  r.doc().Stop();
  EXPECT_EQ(static_cast<std::uint32_t>(ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight).frames), written);
}

TEST(Recording, GoToTimeDuringAFrameWriteIsRefused) {
  Recorder r;
  ASSERT_TRUE(StartRecordingThatLetsEventsThrough(r));
  // A paused recording may go to a time; the compressor lets the request in while it
  // encodes, where the play cannot stop yet.
  bool tried = false, refused = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!r.doc().IsWritingFrame() || tried) return;
    tried = true;
    refused = !r.doc().Seek(r.doc().CurrentTime() + 10, 0, nullptr) && !r.doc().IsSeeking() &&
              r.doc().GetMode() == CReelwrightDoc::Mode::Recording;
  });
  probe.start(0);
  ASSERT_TRUE(r.PumpUntil([&] { return tried && r.doc().CapturedFrames() >= 4; }));
  probe.stop();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(r.doc().IsPlaying());
  r.doc().Stop();
  EXPECT_FALSE(r.doc().IsSeeking());
  EXPECT_EQ(r.doc().GetMode(), CReelwrightDoc::Mode::Idle);
}

TEST(Recording, RecordDisabledWithoutAScene) {
  Recorder r;
  EXPECT_FALSE(r.doc().CanRecord());
  r.doc().ToggleRecord();
  EXPECT_FALSE(r.doc().StartPlay(false));
  EXPECT_FALSE(r.doc().IsMovieOpen());
}

TEST(Recording, TheWelcomeSceneLoadsAsABuiltInScene) {
  Recorder r;
  r.doc().Settings().Width = 64;
  r.doc().Settings().Height = 48;
  ASSERT_TRUE(r.Load("built-in:welcome"));
  EXPECT_EQ(r.doc().GetSceneKind(), CReelwrightDoc::BuiltIn);
  EXPECT_EQ(r.doc().Title(), "WELCOME");
  EXPECT_EQ(r.doc().ProposedMoviePath(), r.folder() + "/movies/WELCOME");
}

TEST(Recording, RecordRightAfterABuiltInSceneOpensTheMovie) {
  Recorder r;
  MovieSettings& s = r.doc().Settings();
  s.Width = 64;
  s.Height = 48;
  s.SeriesUnit = 0;
  s.SeriesLength = 3;
  // No turn of the event loop between the load and Record: the control has drawn
  // nothing of the scene yet.
  ASSERT_TRUE(r.doc().OnOpenDocument("built-in:welcome"));
  ASSERT_EQ(r.doc().GetSceneKind(), CReelwrightDoc::BuiltIn);
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(false));
  EXPECT_TRUE(r.doc().IsMovieOpen());
  ASSERT_TRUE(r.PumpUntil([&] { return !r.doc().IsPlaying(); }));
  doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), 64, 48);
  ASSERT_TRUE(m.error.empty()) << m.error;
  EXPECT_EQ(m.frames, 3);
}

TEST(Recording, AnUnknownBuiltInSceneFailsToOpen) {
  Recorder r;
  EXPECT_FALSE(r.doc().OnOpenDocument("built-in:no such scene"));
  EXPECT_EQ(r.doc().GetSceneKind(), CReelwrightDoc::NoScene);
}

// The messages the document shows; every question gets its default answer.
class ShownMessages final : public UserInterface {
public:
  ShownMessages() { SetAppUI(this); }
  ~ShownMessages() override { SetAppUI(nullptr); }
  Answer MessageBox(const std::string& text, Icon, Buttons) override {
    texts.push_back(text);
    threads.push_back(std::this_thread::get_id());
    return Answer::Ok;
  }
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;  // where each was shown
};

// A world whose script loads `next` at its tenth time event (one per frame).
void WriteLeavingWorld(const std::string& path, const std::string& next) {
  std::ofstream(path) << "#VRML V2.0 utf8\n"
                         "Shape { geometry Sphere {} }\n"
                         "DEF Clock TimeSensor { loop TRUE cycleInterval 1 }\n"
                         "DEF Leave Script {\n"
                         "  eventIn SFTime tick\n"
                         "  field SFInt32 count 0\n"
                         "  url \"javascript: function tick(t) { count = count + 1;\n"
                         "    if (count == 10) Browser.loadURL(new MFString('"
                      << next
                      << "'), new MFString()); }\"\n"
                         "}\n"
                         "ROUTE Clock.time TO Leave.tick\n";
}

// As the desktop's view does: an unload the control made by itself is the world
// replacing itself.
void UnloadsAsTheDesktopDoes(doctest::Recorder& r) {
  r.control().onSceneUnloaded = [&r] { r.doc().OnWorldReplaced(r.control().GetSceneUrl()); };
}

TEST(Recording, AWorldReplacedDuringTheRecordingEndsTheMovieWithAMessageNamingTheNewWorld) {
  Recorder r;
  UnloadsAsTheDesktopDoes(r);
  ShownMessages shown;
  MovieSettings& s = r.doc().Settings();
  s.SeriesUnit = 0;
  s.SeriesLength = 100;
  s.FrameRate = 25;
  const std::string leaving = r.folder() + "/leaving.wrl";
  WriteLeavingWorld(leaving, "slider-copy.wrl");
  std::ifstream in(Data("slider.wrl"), std::ios::binary);
  std::ofstream(r.folder() + "/slider-copy.wrl", std::ios::binary) << in.rdbuf();
  ASSERT_TRUE(r.Load(leaving));
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(false));
  ASSERT_TRUE(r.PumpUntil([&] { return !r.doc().IsRecording(); }));
  EXPECT_FALSE(r.doc().IsMovieOpen());
  ASSERT_EQ(shown.texts.size(), 1u);
  const std::string& text = shown.texts[0];
  EXPECT_NE(text.find("The world was replaced during the recording by"), std::string::npos) << text;
  EXPECT_NE(text.find("slider-copy.wrl"), std::string::npos) << text;
  // The movie is whole, with the frames written before the world went.
  doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight);
  ASSERT_TRUE(m.error.empty()) << m.error;
  EXPECT_GT(m.frames, 0);
  EXPECT_LT(m.frames, 100);
  EXPECT_NE(text.find("ends with " + std::to_string(m.frames) + " of its 100 frames"), std::string::npos) << text;
}

TEST(Recording, AWorldReplacedWhileNotRecordingShowsNoMessage) {
  Recorder r;
  UnloadsAsTheDesktopDoes(r);
  ShownMessages shown;
  const std::string leaving = r.folder() + "/leaving.wrl";
  WriteLeavingWorld(leaving, "next.wrl");
  std::ifstream in(Data("slider.wrl"), std::ios::binary);
  std::ofstream(r.folder() + "/next.wrl", std::ios::binary) << in.rdbuf();
  ASSERT_TRUE(r.Load(leaving));
  ASSERT_TRUE(r.doc().StartPlay(true));
  ASSERT_TRUE(r.PumpUntil([&] { return r.control().GetSceneUrl().find("next.wrl") != std::string::npos; }));
  EXPECT_TRUE(shown.texts.empty()) << shown.texts[0];
}

// The disk fills while frames wait for the writer thread: the movie ends with the
// frame before the one that did not fit, the frames drawn meanwhile are dropped, the
// message comes once, from the recording's thread, and the file holds exactly the
// frames counted, each at its time.
TEST(Recording, AFullDiskDuringTheMovieEndsItThereWithOneMessage) {
  Recorder r;
  r.doc().Settings().SeriesUnit = 0;
  r.doc().Settings().SeriesLength = 60;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  r.doc().RecreateWriter();  // AVI without compression: 28,800 bytes a frame
  ShownMessages shown;
  rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit full = before;
  full.rlim_cur = 250000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  const bool recorded = r.RecordInterval();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(r.doc().RecordingFailed());
  ASSERT_EQ(shown.texts.size(), 1u);
  EXPECT_NE(shown.texts[0].find("An error occured while making the movie."), std::string::npos) << shown.texts[0];
  EXPECT_EQ(shown.threads[0], std::this_thread::get_id());
  const std::uint32_t counted = r.doc().GetWriter()->GetFrameCount();
  EXPECT_GT(counted, 0u);
  EXPECT_LT(counted, 60u);
  doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), kWidth, kHeight);
  ASSERT_TRUE(m.error.empty()) << m.error;
  ASSERT_EQ(m.frames, static_cast<int>(counted));
  for (int n = 0; n < m.frames; ++n) EXPECT_EQ(FirstBrightColumn(m, n, kHeight / 2), PredictedColumn(n, 25)) << n;
}

// Stop while frames still wait for the writer thread (H.264 encodes slower than
// the fixture draws): the movie is finished with every frame taken before the Stop,
// each at its time.
TEST(Recording, StopFinishesTheMovieWithEveryFrameQueuedForTheWriter) {
  constexpr int kScale = 5;
  Recorder r;
  r.doc().Settings().Width = kWidth * kScale;
  r.doc().Settings().Height = kHeight * kScale;
  r.doc().Settings().FrameRate = 25;
  ASSERT_TRUE(r.Load(Data("slider.wrl")));
  MovieFormat* avi = r.doc().GetFormat(FORMAT_AVI, false);
  ASSERT_TRUE(avi && avi->FindByName("H.264 (x264)"));
  avi->SetCurrent(avi->FindByName("H.264 (x264)"));
  r.doc().RecreateWriter();
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(true));
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= 12; }));
  const std::uint32_t taken = r.doc().CapturedFrames();
  r.doc().Stop();
  EXPECT_FALSE(r.doc().IsMovieOpen());
  EXPECT_FALSE(r.doc().RecordingFailed());
  EXPECT_EQ(r.doc().GetWriter()->GetFrameCount(), taken);
  doctest::Movie m = ReadMovie(r.doc().LastMovieFile(), kWidth * kScale, kHeight * kScale);
  ASSERT_TRUE(m.error.empty()) << m.error;
  ASSERT_EQ(m.frames, static_cast<int>(taken));
  for (int n = 0; n < m.frames; ++n)
    EXPECT_NEAR(FirstBrightColumn(m, n, kHeight * kScale / 2), PredictedColumn(n, 25, kScale), 1) << n;
}

}  // namespace
