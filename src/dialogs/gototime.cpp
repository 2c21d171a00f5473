#include "dialogs/gototime.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/base/timetext.h"
#include "dialogs/dialogutil.h"
#include "stringids.h"

namespace {
constexpr unsigned IDS_CAPTION = 21340, IDS_GROUP_POSITION = 21341, IDS_LABEL_DESIRED = 21342,
                   IDS_LABEL_CURRENT = 21343, IDS_GROUP_GRANULARITY = 21344,
                   IDS_RADIO_SETTINGS = 21345, IDS_RADIO_MANUAL = 21346, IDS_LABEL_MSEC = 21347,
                   IDS_BUTTON_CLOSE = 21348;
int manualFlag = 0;
double manualStep = 0;

// A percentage from a share, rounded as the panes show it, kept within 0..100.
int Percent(double share) {
  double p = share * 100 + 0.5;
  if (!std::isfinite(p)) return 0;
  return static_cast<int>(std::clamp(p, 0.0, 100.0));
}
}  // namespace

int CGoToTimeDialog::ManualFlag() { return manualFlag; }
double CGoToTimeDialog::ManualStep() { return manualStep; }
void CGoToTimeDialog::ResetRunState() {
  manualFlag = 0;
  manualStep = 0;
}

CGoToTimeDialog::CGoToTimeDialog(SeekTarget& target, QWidget* parent)
    : QDialog(parent), target_(target) {
  setWindowTitle(ResText(IDS_CAPTION));
  desiredEdit_ = new QLineEdit(this);
  current_ = new QLineEdit(this);
  current_->setReadOnly(true);
  useSettings_ = new QRadioButton(ResText(IDS_RADIO_SETTINGS), this);
  manual_ = new QRadioButton(ResText(IDS_RADIO_MANUAL), this);
  step_ = new QLineEdit(this);
  step_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), step_));
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setVisible(false);
  // Its place stays while it is hidden, so the dialog keeps one size and spacing
  // whether a seek runs or not.
  QSizePolicy keep = progress_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(keep);
  go_ = new QPushButton(ResText(IDS_GO_BUTTON), this);
  go_->setDefault(true);
  close_ = new QPushButton(ResText(IDS_BUTTON_CLOSE), this);
  SetControlId(desiredEdit_, kDesired);
  SetControlId(current_, kCurrent);
  SetControlId(useSettings_, kUseSettings);
  SetControlId(manual_, kManual);
  SetControlId(step_, kStep);
  SetControlId(progress_, kProgress);
  SetControlId(go_, kGo);
  SetControlId(close_, kClose);

  auto* position = new QGroupBox(ResText(IDS_GROUP_POSITION), this);
  auto* positionGrid = new QGridLayout(position);
  auto* desiredLabel = new QLabel(ResText(IDS_LABEL_DESIRED), position);
  desiredLabel->setBuddy(desiredEdit_);
  auto* currentLabel = new QLabel(ResText(IDS_LABEL_CURRENT), position);
  currentLabel->setBuddy(current_);
  positionGrid->addWidget(desiredLabel, 0, 0);
  positionGrid->addWidget(desiredEdit_, 0, 1);
  positionGrid->addWidget(currentLabel, 1, 0);
  positionGrid->addWidget(current_, 1, 1);

  auto* granularity = new QGroupBox(ResText(IDS_GROUP_GRANULARITY), this);
  auto* granularityGrid = new QGridLayout(granularity);
  granularityGrid->addWidget(useSettings_, 0, 0, 1, 3);
  granularityGrid->addWidget(manual_, 1, 0);
  granularityGrid->addWidget(step_, 1, 1);
  granularityGrid->addWidget(new QLabel(ResText(IDS_LABEL_MSEC), granularity), 1, 2);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(go_);
  buttons->addWidget(close_);
  buttons->addStretch(1);
  auto* top = new QHBoxLayout;
  auto* groups = new QVBoxLayout;
  groups->addWidget(position);
  groups->addWidget(granularity);
  top->addLayout(groups, 1);
  top->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(progress_);

  connect(desiredEdit_, &QLineEdit::textChanged, this, &CGoToTimeDialog::OnDesiredChanged);
  desiredEdit_->installEventFilter(this);
  connect(useSettings_, &QRadioButton::clicked, this, [this] {
    manualFlag = 0;
    UpdateGo();
  });
  connect(manual_, &QRadioButton::clicked, this, [this] {
    manualFlag = 1;
    UpdateGo();
  });
  connect(step_, &QLineEdit::textChanged, this, &CGoToTimeDialog::OnStepChanged);
  connect(go_, &QPushButton::clicked, this, &CGoToTimeDialog::OnGo);
  connect(close_, &QPushButton::clicked, this, &CGoToTimeDialog::reject);

  // Opening.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { target_.RunIdle(); });
  timer_->start(50);
  current_->setText(QString::fromStdString(FormatTime(target_.CurrentTime())));
  if (manualStep > 0) {
    const QSignalBlocker block(step_);
    step_->setText(QString::number(std::llround(manualStep * 1000)));
  } else {
    manualFlag = 0;
  }
  (manualFlag ? manual_ : useSettings_)->setChecked(true);
  UpdateGo();
}

CGoToTimeDialog::~CGoToTimeDialog() {
  if (target_.IsSeeking()) target_.CancelSeek();
}

void CGoToTimeDialog::UpdateGo() {
  if (seeking_) return;
  bool go = desired_ > target_.CurrentTime() && (!manualFlag || manualStep > 0);
  go_->setEnabled(go);
}

void CGoToTimeDialog::OnDesiredChanged() {
  std::optional<double> t = ParseTime(desiredEdit_->text().toStdString());
  desired_ = t ? *t : -1;
  UpdateGo();
}

void CGoToTimeDialog::ReformatDesired() {
  if (desired_ > 0) {
    const QSignalBlocker block(desiredEdit_);
    desiredEdit_->setText(QString::fromStdString(FormatTime(desired_)));
  }
}

bool CGoToTimeDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == desiredEdit_ && event->type() == QEvent::FocusOut) ReformatDesired();
  return QDialog::eventFilter(watched, event);
}

void CGoToTimeDialog::OnStepChanged() {
  bool ok = false;
  long long ms = step_->text().toLongLong(&ok);
  manualStep = ok && ms > 0 ? static_cast<double>(ms) / 1000.0 : 0;
  // Typing a step chooses the manual button; the flag itself follows only the buttons.
  manual_->setChecked(true);
  UpdateGo();
}

void CGoToTimeDialog::OnGo() {
  if (seeking_ || target_.IsSeeking()) {
    target_.CancelSeek();
    return;
  }
  if (desired_ <= 0) return;
  ReformatDesired();
  double step = 0;
  if (manual_->isChecked()) {
    bool ok = false;
    long long ms = step_->text().toLongLong(&ok);
    step = ok && ms > 0 ? static_cast<double>(ms) / 1000.0 : 0;
  }
  target_.Seek(desired_, step, this);
}

void CGoToTimeDialog::SetSeekingState(bool seeking) {
  seeking_ = seeking;
  useSettings_->setEnabled(!seeking);
  manual_->setEnabled(!seeking);
  step_->setEnabled(!seeking);
  desiredEdit_->setReadOnly(seeking);
  progress_->setVisible(seeking);
  go_->setText(ResText(seeking ? IDS_STOP_SEEK_BUTTON : IDS_GO_BUTTON));
  close_->setEnabled(!seeking);
  if (seeking) go_->setEnabled(true);
}

void CGoToTimeDialog::SeekStarted() {
  start_ = target_.CurrentTime();
  progress_->setValue(0);
  SetSeekingState(true);
  target_.ShowStatusProgress(true);
  target_.SetStatusProgress(0);
  target_.UpdateCommandStates();
}

void CGoToTimeDialog::SeekProgress(double time, double fraction) {
  current_->setText(QString::fromStdString(FormatTime(time)));
  progress_->setValue(Percent((time - start_) / (desired_ - start_)));
  target_.SetStatusProgress(Percent(fraction));
}

void CGoToTimeDialog::SeekFinished() {
  target_.ShowStatusProgress(false);
  SetSeekingState(false);
  current_->setText(QString::fromStdString(FormatTime(target_.CurrentTime())));
  OnDesiredChanged();
}

void CGoToTimeDialog::reject() {
  if (target_.IsSeeking()) target_.CancelSeek();
  QDialog::reject();
}
