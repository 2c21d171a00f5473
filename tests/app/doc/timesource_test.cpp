// The scene time the document answers the control: the first proposal fixes the base,
// a forward seek steps per query, and switching play modes never moves time back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "registry/registry.h"
#include "app/doc/reelwrightdoc.h"
#include "app/base/regkey.h"
#include "app/base/userinterface.h"

namespace {

class TimeSource : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/rw-doctime-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    registry::RegResetForTesting();
    doc_ = std::make_unique<CReelwrightDoc>();
    // These cases follow the control's own proposal (the wall clock's origin, "now");
    // the fixed origin of the settings has its own cases below.
    doc_->Settings().TimeOriginNow = true;
  }
  void TearDown() override {
    doc_.reset();
    registry::RegResetForTesting();
    std::filesystem::remove_all(folder_);
  }
  double Ask(double proposal) {
    doc_->GetTime(proposal);
    return proposal;
  }

  std::string folder_;
  std::unique_ptr<CReelwrightDoc> doc_;
};

struct Observer final : SeekObserver {
  int started = 0, finished = 0;
  std::vector<double> fractions;
  void SeekStarted() override { ++started; }
  void SeekProgress(double, double fraction) override { fractions.push_back(fraction); }
  void SeekFinished() override { ++finished; }
};

TEST_F(TimeSource, FirstQueryKeepsTheProposalAsBase) {
  EXPECT_EQ(Ask(1234.5), 1234.5);
  EXPECT_EQ(doc_->BaseTime(), 1234.5);
  // Nothing plays: the time stands at the base, whatever the control proposes.
  EXPECT_EQ(Ask(9999), 1234.5);
}

TEST_F(TimeSource, ForwardSeekStepsOneFramePeriodPerQueryAndEndsAtTheTarget) {
  doc_->Settings().FrameRate = 20;
  Ask(100);
  Observer seen;
  ASSERT_TRUE(doc_->Seek(3, 0, &seen));
  EXPECT_TRUE(doc_->IsSeeking());
  EXPECT_EQ(doc_->StatusMessage(), 263u);  // "Seeking..."
  EXPECT_EQ(seen.started, 1);
  int renders = 0;
  double t = 0, previous = 100;
  while (doc_->IsSeeking() && renders < 1000) {
    t = Ask(0);
    // A render happens when the answer moves; the 60th step lands on the target.
    if (t - previous > 1e-9) {
      ++renders;
      EXPECT_NEAR(t - previous, 0.05, 1e-9);
    }
    previous = t;
  }
  EXPECT_EQ(renders, 60);
  EXPECT_NEAR(t, 103, 1e-9);
  EXPECT_EQ(seen.finished, 1);
  EXPECT_NEAR(seen.fractions.back(), 1.0, 1e-9);
  EXPECT_NEAR(doc_->CurrentTime(), 3, 1e-9);
  EXPECT_NEAR(Ask(0), 103, 1e-9);  // frozen at the target
  // Only forward: a seek to an earlier time does nothing.
  EXPECT_FALSE(doc_->Seek(1, 0, &seen));
  EXPECT_FALSE(doc_->IsSeeking());
  EXPECT_NEAR(doc_->CurrentTime(), 3, 1e-9);
}

TEST_F(TimeSource, SeekWithAStepAndCancel) {
  Ask(10);
  Observer seen;
  ASSERT_TRUE(doc_->Seek(5, 0.25, &seen));
  EXPECT_NEAR(Ask(0), 10.25, 1e-9);
  EXPECT_NEAR(Ask(0), 10.5, 1e-9);
  EXPECT_TRUE(doc_->CancelSeek());
  EXPECT_EQ(seen.finished, 1);
  EXPECT_FALSE(doc_->CancelSeek());
  EXPECT_NEAR(doc_->CurrentTime(), 0.5, 1e-9);
  EXPECT_NEAR(Ask(0), 10.5, 1e-9);
}

TEST_F(TimeSource, RealTimeRunPausesAndEndsAtItsLength) {
  double now = 50;
  doc_->Clock() = SceneClock([&] { return now; });
  doc_->Settings().FrameRate = 25;
  doc_->Settings().SeriesUnit = 0;
  doc_->Settings().SeriesLength = 50;
  doc_->Settings().UpdateSeriesFrames();
  Ask(1000);
  doc_->RestartClock(false);
  EXPECT_NEAR(Ask(0), 1000, 1e-9);  // the first query starts the segment
  now += 1;
  EXPECT_NEAR(Ask(0), 1001, 1e-9);
  doc_->Clock().SetPaused(true);
  now += 10;
  EXPECT_NEAR(Ask(0), 1001, 1e-9);
  doc_->Clock().SetPaused(false);
  EXPECT_NEAR(Ask(0), 1001, 1e-9);
  now += 0.5;
  EXPECT_NEAR(Ask(0), 1001.5, 1e-9);
  now += 5;
  EXPECT_NEAR(Ask(0), 1002, 1e-9);  // the query that passes 2 s answers exactly 2 s
  EXPECT_FALSE(doc_->Clock().IsRunning());
  EXPECT_NEAR(Ask(0), 1002, 1e-9);  // and the time stays there until it is folded in
  doc_->FoldClock();
  EXPECT_NEAR(doc_->AccumulatedTime(), 2, 1e-9);
  EXPECT_NEAR(Ask(0), 1002, 1e-9);
}

TEST_F(TimeSource, RestartingTheClockKeepsTheTimeReached) {
  double now = 5;
  doc_->Clock() = SceneClock([&] { return now; });
  doc_->Settings().SeriesLength = 1000;
  doc_->Settings().UpdateSeriesFrames();
  Ask(100);
  doc_->RestartClock(true);
  Ask(0);
  now += 3;
  EXPECT_NEAR(Ask(0), 103, 1e-9);
  // Switching between Play and Play All starts a new run from where the time is.
  doc_->RestartClock(false);
  EXPECT_NEAR(doc_->CurrentTime(), 3, 1e-9);
  EXPECT_NEAR(Ask(0), 103, 1e-9);
  now += 1;
  EXPECT_NEAR(Ask(0), 104, 1e-9);
}

TEST_F(TimeSource, TheFirstFrameIsAtTheSettingsOriginWhateverTheControlProposes) {
  struct Case {
    double origin;
    double proposal;
  };
  // 0 is an origin like any other: the base is known after the first query and a
  // later query does not take the proposal as a base again.
  for (const Case c : {Case{946684800, 1765000000.25}, Case{0, 1765000000.25}, Case{12.5, 0}}) {
    SCOPED_TRACE(c.origin);
    doc_ = std::make_unique<CReelwrightDoc>();
    doc_->Settings().TimeOrigin = c.origin;
    EXPECT_FALSE(doc_->IsBaseTimeKnown());
    EXPECT_EQ(Ask(c.proposal), c.origin);
    EXPECT_TRUE(doc_->IsBaseTimeKnown());
    EXPECT_EQ(doc_->BaseTime(), c.origin);
    EXPECT_EQ(Ask(c.proposal + 7), c.origin);
    // A recording's frames count from there, one frame period each.
    doc_->Settings().FrameRate = 4;
    Observer seen;
    ASSERT_TRUE(doc_->Seek(2, 0, &seen));
    double t = 0;
    for (int i = 0; i < 100 && doc_->IsSeeking(); ++i) t = Ask(c.proposal);
    EXPECT_EQ(t, c.origin + 2);
  }
}

TEST_F(TimeSource, AStoredOriginThatIsNoUsableTimeIsToldAndTheDefaultIsUsed) {
  struct Recorder final : UserInterface {
    std::vector<std::string> texts;
    Answer MessageBox(const std::string& text, Icon, Buttons) override {
      texts.push_back(text);
      return Answer::Ok;
    }
  } ui;
  SetAppUI(&ui);
  for (const char* stored : {"-86400", "nan", "1e300"}) {
    SCOPED_TRACE(stored);
    ui.texts.clear();
    {
      RegKey key(registry::HKEY_CURRENT_USER, 129u, true);
      key.SetString("TimeOrigin", stored);
    }
    doc_ = std::make_unique<CReelwrightDoc>();
    ASSERT_EQ(ui.texts.size(), 1u);
    EXPECT_NE(ui.texts[0].find(std::string("\"") + stored + "\""), std::string::npos) << ui.texts[0];
    EXPECT_NE(ui.texts[0].find("946684800"), std::string::npos) << ui.texts[0];
    EXPECT_EQ(Ask(5), 946684800.0);
  }
  SetAppUI(nullptr);
}

TEST_F(TimeSource, SceneNamesAndMovieTitles) {
  EXPECT_TRUE(CReelwrightDoc::IsBuiltInName("built-in:x"));
  EXPECT_FALSE(CReelwrightDoc::IsBuiltInName("Built-in:x"));
  EXPECT_EQ(CReelwrightDoc::BuiltInKey("built-in:  my scene 2 "), "MY_SCENE_2");
  EXPECT_EQ(CReelwrightDoc::Classify("built-in:a"), CReelwrightDoc::BuiltIn);
  EXPECT_EQ(CReelwrightDoc::Classify("http://example.org/a.wrl"), CReelwrightDoc::InternetUrl);
  EXPECT_EQ(CReelwrightDoc::Classify("/home/me/a.wrl"), CReelwrightDoc::LocalFile);
  EXPECT_EQ(CReelwrightDoc::Classify("a.wrl"), CReelwrightDoc::LocalFile);
}

}  // namespace
