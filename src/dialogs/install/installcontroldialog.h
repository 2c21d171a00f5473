// InstallControlDialog: shown at start-up when the browser control is missing or too
// old. Install downloads and installs the control's package (ControlInstaller) with
// progress and the banner strip running; Stop aborts; Continue ends the dialog once
// the control is installed, Exit without it.
#pragma once

#include <memory>

#include "dialogs/banner/bannerdialog.h"
#include "host/install/controlinstaller.h"

class QLabel;
class QProgressBar;
class QPushButton;

class InstallControlDialog : public BannerDialog {
  Q_OBJECT
 public:
  // options: the download's limits; package: what Install fetches (the settings'
  // package by default).
  explicit InstallControlDialog(QWidget* parent = nullptr, net::TransferOptions options = {});
  ~InstallControlDialog() override;

  void SetPackage(const ControlPackage& package) { package_ = package; }
  void SetInstallFolder(const std::filesystem::path& folder) { folder_ = folder; }
  bool IsInstalled() const { return installed_; }
  bool IsDownloading() const { return installer_->Downloading(); }

  // Control ids of the dialog (object names "install", "exit", "continue",
  // "progress", "status").
  static constexpr int kInstallId = 1057;
  static constexpr int kProgressId = 1059;
  static constexpr int kStatusId = 1061;

 protected:
  void timerEvent(QTimerEvent* event) override;
  void reject() override;

 private:
  void OnInstall();
  void StartInstall();
  // Stops a running download; returns whether one was running.
  bool StopInstall(bool abort);
  void OnFinished(InstallOutcome outcome, const std::string& message);
  void OnProgress(std::int64_t received, std::int64_t expected);

  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* exit_ = nullptr;
  QPushButton* continue_ = nullptr;
  bool downloading_ = false;
  bool installed_ = false;
  int timer_ = 0;
  ControlPackage package_;
  std::filesystem::path folder_;
  std::unique_ptr<ControlInstaller> installer_;
};

// The start-up dialog run: shows the dialog modally; true when the control got
// installed.
bool RunInstallControlDialog(QWidget* parent = nullptr);
