#include "dialogs/install/installcontroldialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "stringids.h"
#include "stringtable.h"

namespace {

constexpr unsigned kCaptionId = 21060;
constexpr unsigned kRequirementId = 21061;
constexpr unsigned kExitId = 21063;
constexpr unsigned kContinueId = 21064;
constexpr unsigned kTemplateStatusId = 21065;
constexpr int kTimerPeriodMs = 100;
constexpr int kAnimationStep = 32;

QString Text(unsigned id) { return QString::fromStdString(LoadResString(id)); }

}  // namespace

InstallControlDialog::InstallControlDialog(QWidget* parent, net::TransferOptions options)
    : BannerDialog(parent), package_(ConfiguredControlPackage()), folder_(ControlInstallFolder()) {
  setObjectName(QStringLiteral("InstallControlDialog"));
  setWindowTitle(Text(kCaptionId));
  auto* layout = new QVBoxLayout(Content());
  auto* requirement = new QLabel(Text(kRequirementId), Content());
  requirement->setWordWrap(true);
  layout->addWidget(requirement);
  status_ = new QLabel(Text(kTemplateStatusId), Content());
  status_->setObjectName(QStringLiteral("status"));
  status_->setWordWrap(true);
  status_->setMinimumWidth(360);
  layout->addWidget(status_);
  progress_ = new QProgressBar(Content());
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setTextVisible(false);
  progress_->setRange(0, 100);
  progress_->hide();
  layout->addWidget(progress_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  install_ = new QPushButton(Text(IDS_INSTALL_BUTTON), Content());
  install_->setObjectName(QStringLiteral("install"));
  install_->setDefault(true);
  exit_ = new QPushButton(Text(kExitId), Content());
  exit_->setObjectName(QStringLiteral("exit"));
  continue_ = new QPushButton(Text(kContinueId), Content());
  continue_->setObjectName(QStringLiteral("continue"));
  continue_->hide();
  buttons->addWidget(install_);
  buttons->addWidget(exit_);
  buttons->addWidget(continue_);
  layout->addLayout(buttons);
  connect(install_, &QPushButton::clicked, this, &InstallControlDialog::OnInstall);
  connect(exit_, &QPushButton::clicked, this, &QDialog::reject);
  connect(continue_, &QPushButton::clicked, this, &QDialog::accept);

  ControlInstaller::Callbacks cb;
  cb.beginData = [this] {
    progress_->setValue(0);
    progress_->show();
  };
  cb.progress = [this](std::int64_t received, std::int64_t expected) { OnProgress(received, expected); };
  cb.endData = [this] { progress_->hide(); };
  cb.finished = [this](InstallOutcome outcome, const std::string& message) { OnFinished(outcome, message); };
  installer_ = std::make_unique<ControlInstaller>(std::move(cb), std::move(options));
}

InstallControlDialog::~InstallControlDialog() { StopInstall(true); }

void InstallControlDialog::OnInstall() {
  if (downloading_) {
    // Stop: back to the start, with no message box.
    StopInstall(true);
    exit_->setEnabled(true);
    install_->setText(Text(IDS_INSTALL_BUTTON));
    status_->setText(Text(IDS_INSTALL_NOT_INSTALLED));
    progress_->hide();
    return;
  }
  StartInstall();
}

void InstallControlDialog::StartInstall() {
  timer_ = startTimer(kTimerPeriodMs);
  status_->setText(Text(IDS_INSTALL_DOWNLOADING));
  downloading_ = installer_->Start(package_, folder_);
  if (!downloading_) {
    // An address that can't be downloaded: the text stays, Install stays for a retry.
    killTimer(timer_);
    timer_ = 0;
    return;
  }
  exit_->setEnabled(false);
  install_->setText(Text(IDS_STOP_BUTTON));
}

bool InstallControlDialog::StopInstall(bool abort) {
  if (!downloading_) return false;
  downloading_ = false;
  if (abort) installer_->Abort();
  if (timer_) {
    killTimer(timer_);
    timer_ = 0;
  }
  return true;
}

void InstallControlDialog::OnProgress(std::int64_t received, std::int64_t expected) {
  // Positions in units of 16 bytes; an unknown or tiny size leaves the bar at 0.
  if (expected > 16) {
    const std::int64_t max = expected / 16;
    progress_->setRange(0, static_cast<int>(std::min<std::int64_t>(max, INT32_MAX)));
    progress_->setValue(static_cast<int>(std::min<std::int64_t>(received / 16, max)));
  }
}

void InstallControlDialog::OnFinished(InstallOutcome outcome, const std::string& message) {
  exit_->setEnabled(true);
  const bool wasRunning = StopInstall(false);
  install_->setText(Text(IDS_INSTALL_BUTTON));
  progress_->hide();
  if (!wasRunning) {
    status_->setText(Text(IDS_INSTALL_NOT_INSTALLED));
    return;
  }
  switch (outcome) {
    case InstallOutcome::Installed:
      installed_ = true;
      continue_->show();
      exit_->hide();
      install_->hide();
      continue_->setDefault(true);
      continue_->setFocus();
      status_->setText(Text(IDS_INSTALL_SUCCEEDED));
      break;
    case InstallOutcome::Untrusted:
    case InstallOutcome::Aborted:
      status_->setText(Text(IDS_INSTALL_NOT_INSTALLED));
      break;
    case InstallOutcome::Failed:
      status_->setText(Text(IDS_INSTALL_FAILED));
      if (!message.empty()) {
        QMessageBox box(QMessageBox::Warning, Text(IDS_APP_TITLE), QString::fromStdString(message),
                        QMessageBox::Ok, this);
        box.exec();
      }
      break;
  }
}

void InstallControlDialog::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_) {
    Animate(kAnimationStep);
    return;
  }
  BannerDialog::timerEvent(event);
}

void InstallControlDialog::reject() {
  // Escape and the close box act as Exit, which is disabled while downloading.
  if (downloading_) return;
  BannerDialog::reject();
}

bool RunInstallControlDialog(QWidget* parent) {
  InstallControlDialog dialog(parent);
  dialog.exec();
  return dialog.IsInstalled();
}
