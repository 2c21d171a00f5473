/*
 * Runs the go-to-time dialog against a scene clock that the tests move by hand. The dialog starts
 * a seek through SeekTarget and the scene reports back through the Observer it was given, so each
 * Advance call updates the dialog's time and progress at once, without waiting on real time. The
 * manual flag and step are static and outlive a dialog, so the fixture resets them before each
 * test. Only the idle timer test depends on elapsed time.
 */
#include <QFocusEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cmath>

#include "dialogs/gototime.h"
#include "dialogtest.h"
#include "stringtable.h"

namespace {

// A scene clock that moves only when asked to, in the steps a seek asks for.
class Scene final : public SeekTarget {
public:
  double time = 10;
  double rate = 20;
  double target = 0, step = 0, origin = 0;
  Observer* observer = nullptr;
  bool seeking = false;
  int cancels = 0, idlePasses = 0;
  std::vector<int> statusPercents;
  bool statusShown = false;

  double CurrentTime() const override { return time; }
  bool IsSeeking() const override { return seeking; }
  // Refuses a target that isn't ahead, so target - origin is above zero for as long as a seek runs
  // and Advance can divide by it. A step of 0 means one frame, 1 / 20 = 0.05 seconds at the
  // default rate.
  bool Seek(double to, double by, Observer* o) override {
    if (time >= to) return false;
    target = to;
    step = by > 0 ? by : 1 / rate;
    origin = time;
    observer = o;
    // Set before SeekStarted, so a dialog that asks IsSeeking from within the callback gets the
    // new state.
    seeking = true;
    o->SeekStarted();
    return true;
  }
  // Counts each call, but reports SeekFinished only if a seek was running. The flag drops before
  // the callback, as it does at the end of Advance.
  void CancelSeek() override {
    ++cancels;
    if (!seeking) return;
    seeking = false;
    observer->SeekFinished();
  }
  void ShowStatusProgress(bool show) override { statusShown = show; }
  void SetStatusProgress(int percent) override { statusPercents.push_back(percent); }
  void RunIdle() override { ++idlePasses; }
  // One step of the running seek.
  void Advance() {
    if (!seeking) return;
    // The last step is cut to land exactly on the target, so a step that doesn't divide the
    // distance can't overshoot it.
    time = std::min(target, time + step);
    observer->SeekProgress(time, (time - origin) / (target - origin));
    if (time >= target) {
      seeking = false;
      observer->SeekFinished();
    }
  }
};

QString Res(unsigned id) { return QString::fromStdString(LoadResString(id)); }

// Replaces the text the way a user would: key clicks pass through the field's input checks and
// emit textEdited, both of which setText skips.
void Type(QLineEdit* edit, const char* text) {
  edit->clear();
  QTest::keyClicks(edit, text);
}

}  // namespace

class GoToTime : public ::testing::Test {
protected:
  // Without this, a step or choice made in one test would show up in the dialog of the next, and
  // the results would depend on their order.
  void SetUp() override { CGoToTimeDialog::ResetRunState(); }
  Scene scene;
};

// The scene stands at 10 seconds, so "10" itself is refused and one hundredth more is enough. "75"
// and "1:75" lie ahead as plain numbers, but a seconds part above 59 is no valid time.
TEST_F(GoToTime, GoIsEnabledOnlyForATimeAheadOfTheScene) {
  CGoToTimeDialog dialog(scene);
  EXPECT_EQ(dialog.CurrentEdit()->text(), "00:00:10.00");
  EXPECT_TRUE(dialog.UseSettingsRadio()->isChecked());
  struct Case {
    const char* text;
    bool go;
  } cases[] = {{"", false}, {"5", false}, {"10", false}, {"15", true}, {"1:30.5", true},
               {"75", false}, {"1:75", false}, {"abc", false}, {"00:00:10.01", true}};
  for (const Case& c : cases) {
    Type(dialog.DesiredEdit(), c.text);
    EXPECT_EQ(dialog.GoButton()->isEnabled(), c.go) << c.text;
  }
}

// The radio button and the static flag can differ: typing a step checks "Manual:", while only a
// click on a button writes the flag. With "Manual:" checked, Go also needs a step above zero. The
// field takes milliseconds and the stored step is in seconds, so "250" becomes 0.25.
TEST_F(GoToTime, ManualStepEnablingAndTheFlagThatOnlyTheButtonsSet) {
  CGoToTimeDialog dialog(scene);
  Type(dialog.DesiredEdit(), "15");
  dialog.ManualRadio()->click();
  EXPECT_EQ(CGoToTimeDialog::ManualFlag(), 1);
  EXPECT_FALSE(dialog.GoButton()->isEnabled()) << "manual with an empty step";
  Type(dialog.StepEdit(), "0");
  EXPECT_FALSE(dialog.GoButton()->isEnabled());
  Type(dialog.StepEdit(), "250");
  EXPECT_TRUE(dialog.GoButton()->isEnabled());
  EXPECT_DOUBLE_EQ(CGoToTimeDialog::ManualStep(), 0.25);

  // Back to the movie settings; typing a step checks "Manual:" but the flag stays.
  dialog.UseSettingsRadio()->click();
  EXPECT_EQ(CGoToTimeDialog::ManualFlag(), 0);
  Type(dialog.StepEdit(), "100");
  EXPECT_TRUE(dialog.ManualRadio()->isChecked());
  EXPECT_EQ(CGoToTimeDialog::ManualFlag(), 0);
  EXPECT_DOUBLE_EQ(CGoToTimeDialog::ManualStep(), 0.1);
  // Letters never reach the step.
  QTest::keyClicks(dialog.StepEdit(), "x");
  EXPECT_EQ(dialog.StepEdit()->text(), "100");
}

TEST_F(GoToTime, LeavingTheDesiredFieldReformatsIt) {
  CGoToTimeDialog dialog(scene);
  Type(dialog.DesiredEdit(), "1:30.5");
  // The digits behind the point count hundredths and aren't a decimal fraction: 1:30.5 is 60 + 30
  // + 0.05 seconds.
  EXPECT_DOUBLE_EQ(dialog.DesiredTime(), 90.05);
  // Sent straight to the field, since the dialog is never shown here and so can't gain or lose
  // real focus.
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(dialog.DesiredEdit(), &out);
  EXPECT_EQ(dialog.DesiredEdit()->text(), "00:01:30.05");
  // An unreadable text stays as typed.
  Type(dialog.DesiredEdit(), "1:75");
  QApplication::sendEvent(dialog.DesiredEdit(), &out);
  EXPECT_EQ(dialog.DesiredEdit()->text(), "1:75");
}

TEST_F(GoToTime, ASeekShowsItsProgressAndEnds) {
  CGoToTimeDialog dialog(scene);
  Type(dialog.DesiredEdit(), "20");
  dialog.ManualRadio()->click();
  Type(dialog.StepEdit(), "2500");
  dialog.GoButton()->click();
  ASSERT_TRUE(scene.seeking);
  EXPECT_DOUBLE_EQ(scene.step, 2.5);
  EXPECT_DOUBLE_EQ(scene.target, 20);
  // Seeking state.
  EXPECT_EQ(dialog.GoButton()->text(), Res(264));
  EXPECT_TRUE(dialog.GoButton()->isEnabled());
  EXPECT_FALSE(dialog.CloseButton()->isEnabled());
  EXPECT_FALSE(dialog.ManualRadio()->isEnabled());
  EXPECT_FALSE(dialog.StepEdit()->isEnabled());
  EXPECT_TRUE(dialog.DesiredEdit()->isReadOnly());
  // isHidden tells whether the bar was explicitly hidden; isVisible would be false throughout, as
  // the dialog itself isn't shown.
  EXPECT_FALSE(dialog.Progress()->isHidden());
  EXPECT_TRUE(scene.statusShown);

  scene.Advance();  // 12.5 of 10..20
  EXPECT_EQ(dialog.CurrentEdit()->text(), "00:00:12.50");
  // (12.5 - 10) / (20 - 10) = 0.25, passed on as 25 percent to both the dialog's bar and the
  // status bar.
  EXPECT_EQ(dialog.Progress()->value(), 25);
  EXPECT_EQ(scene.statusPercents.back(), 25);
  while (scene.seeking) scene.Advance();
  EXPECT_EQ(dialog.CurrentEdit()->text(), "00:00:20.00");
  EXPECT_EQ(dialog.GoButton()->text(), Res(265));
  EXPECT_FALSE(dialog.GoButton()->isEnabled()) << "the scene is at the desired time now";
  EXPECT_TRUE(dialog.CloseButton()->isEnabled());
  EXPECT_TRUE(dialog.Progress()->isHidden());
  EXPECT_FALSE(scene.statusShown);

  // The step of the movie settings: 0 asks for one frame.
  Type(dialog.DesiredEdit(), "30");
  dialog.UseSettingsRadio()->click();
  dialog.GoButton()->click();
  EXPECT_DOUBLE_EQ(scene.step, 1 / scene.rate);
  // Stop ends it.
  dialog.GoButton()->click();
  EXPECT_FALSE(scene.seeking);
  EXPECT_EQ(dialog.GoButton()->text(), Res(265));
  // The scene still stands at 20 with 30 desired, so Go is available again after the stop.
  EXPECT_TRUE(dialog.GoButton()->isEnabled());
}

TEST_F(GoToTime, CloseDuringASeekStopsItFirst) {
  CGoToTimeDialog dialog(scene);
  Type(dialog.DesiredEdit(), "50");
  dialog.GoButton()->click();
  ASSERT_TRUE(scene.seeking);
  // reject is called directly because the Close button is disabled during a seek. The seek must be
  // cancelled exactly once, as its observer must not be called after the dialog has gone.
  dialog.reject();
  EXPECT_FALSE(scene.seeking);
  EXPECT_EQ(scene.cancels, 1);
}

TEST_F(GoToTime, TheIdleTimerKeepsTheSceneMoving) {
  CGoToTimeDialog dialog(scene);
  // qWait keeps the event loop running, so the timer can fire; two passes have to fit into 160 ms.
  QTest::qWait(160);
  EXPECT_GE(scene.idlePasses, 2);
}

// Each block destroys its dialog, so what the next one shows can only come from the static state.
// The second dialog stores a step of 0, which makes the third fall back to the movie settings
// although "Manual:" was the last choice.
TEST_F(GoToTime, ReopeningShowsTheLastStepAndChoice) {
  {
    CGoToTimeDialog dialog(scene);
    dialog.ManualRadio()->click();
    Type(dialog.StepEdit(), "40");
  }
  {
    CGoToTimeDialog dialog(scene);
    EXPECT_TRUE(dialog.ManualRadio()->isChecked());
    EXPECT_EQ(dialog.StepEdit()->text(), "40");
    Type(dialog.StepEdit(), "0");
  }
  // A stored step of 0 reopens on the movie settings.
  CGoToTimeDialog dialog(scene);
  EXPECT_TRUE(dialog.UseSettingsRadio()->isChecked());
  EXPECT_EQ(CGoToTimeDialog::ManualFlag(), 0);
  EXPECT_TRUE(dialog.StepEdit()->text().isEmpty());
}

// The dialog keeps its size and its controls their places while the progress bar
// comes and goes.
TEST_F(GoToTime, TheLayoutStaysWhileTheProgressComesAndGoes) {
  CGoToTimeDialog dialog(scene);
  dialog.show();
  QCoreApplication::processEvents();
  // geometry() is relative to the parent widget, so two controls are also mapped to the dialog;
  // that catches a move of a container they sit in.
  auto places = [&] {
    std::vector<QRect> rects{dialog.geometry(), dialog.DesiredEdit()->geometry(), dialog.StepEdit()->geometry(),
                             dialog.GoButton()->geometry(), dialog.CloseButton()->geometry()};
    for (QWidget* w : {static_cast<QWidget*>(dialog.DesiredEdit()), static_cast<QWidget*>(dialog.GoButton())})
      rects.push_back(QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size()));
    return rects;
  };
  const std::vector<QRect> before = places();
  Type(dialog.DesiredEdit(), "20");
  dialog.ManualRadio()->click();
  Type(dialog.StepEdit(), "2500");
  QCoreApplication::processEvents();
  // The baseline for the seek is taken after typing, so changes caused by the input itself aren't
  // blamed on the progress bar. The earlier one serves only to compare the dialog's size.
  const std::vector<QRect> typed = places();
  dialog.GoButton()->click();
  ASSERT_TRUE(scene.seeking);
  QCoreApplication::processEvents();
  EXPECT_FALSE(dialog.Progress()->isHidden());
  EXPECT_EQ(places(), typed) << "the progress bar shows in its own place";
  while (scene.seeking) scene.Advance();
  QCoreApplication::processEvents();
  EXPECT_TRUE(dialog.Progress()->isHidden());
  EXPECT_EQ(places(), typed) << "and leaves no stretched spacing behind";
  EXPECT_EQ(before.front().size(), typed.front().size());
}
