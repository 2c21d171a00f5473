// The QuickTime format's widgets: the missing-QuickTime dialog, the centring
// of a compressor's settings dialog over its owner, and the shell that hands
// both to the format on the desktop.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>

#include "dialogs/banner/bannerdialog.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QUrl;

// "Install Apple QuickTime": asks whether to open the QuickTime download
// page. Its "Do not ask me again" box starts from "SilentQuickTimeFail" and,
// when ticked, sets it (leaving it unticked never clears an earlier 1); in
// check-only mode (the start-up check) the box is hidden.
class QuickTimeMissingDialog : public BannerDialog {
  Q_OBJECT
 public:
  explicit QuickTimeMissingDialog(bool checkOnly, QWidget* parent = nullptr);

  QCheckBox* DontAskBox() const { return dontAsk_; }
  QPushButton* YesButton() const { return yes_; }
  QPushButton* NoButton() const { return no_; }

  // How the page is opened (QDesktopServices by default); tests watch it.
  using PageOpener = std::function<bool(const QUrl&)>;
  static void SetPageOpener(PageOpener opener);

 private:
  void TakeCheckBox();
  void OnYes();
  void OnNo();

  QCheckBox* dontAsk_ = nullptr;
  QPushButton* yes_ = nullptr;
  QPushButton* no_ = nullptr;
};

// Places the next window that is shown centred over an owner window, once.
// One arming at a time for the whole program: a second Arm while armed does
// nothing.
class CenterDialogOverOwner : public QObject {
 public:
  static void Arm(QWidget* owner);
  static void Disarm();
  static bool IsArmed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit CenterDialogOverOwner(QWidget* owner) : owner_(owner) {}
  QPointer<QWidget> owner_;
};

// Makes the QuickTime format show these widgets (the desktop calls it once;
// nullptr-free: UninstallQuickTimeDialogs restores the default).
void InstallQuickTimeDialogs();
void UninstallQuickTimeDialogs();
