#include "frame/dialogcommands.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include "app/base/regkey.h"
#include "dialogs/aboutbox.h"
#include "dialogs/advancedpages.h"
#include "dialogs/controlpages.h"
#include "dialogs/doc/documentdialogs.h"
#include "dialogs/gototime.h"
#include "dialogs/optionssheet.h"
#include "dialogs/watermarkwindow.h"
#include "frame/commands.h"
#include "frame/mainframe.h"
#include "host/control/pavonix.h"
#include "stringids.h"

namespace {

// Batches the control's property writes: nothing renders until the lock is let go.
class ControlUpdateLock {
 public:
  explicit ControlUpdateLock(const CPavonix& control)
      : lock_(control.Query<pavonix::IUpdateLock>(pavonix::iid::UpdateLock)) {
    if (lock_ && pavonix::hr::Failed(lock_->SetUpdates(0, &old_))) lock_.reset();
  }
  ~ControlUpdateLock() {
    if (lock_) lock_->SetUpdates(old_, nullptr);
  }
  ControlUpdateLock(const ControlUpdateLock&) = delete;
  ControlUpdateLock& operator=(const ControlUpdateLock&) = delete;

 private:
  pavonix::ComPtr<pavonix::IUpdateLock> lock_;
  int old_ = 0;
};

class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// The commands and the state they keep for the window's life: the placement window
// and whether it stands in for the control.
class DialogCommands final : public QObject {
 public:
  explicit DialogCommands(CMainFrame& frame) : QObject(&frame), frame_(frame), placement_(frame.Document()) {}

  void Install();

 private:
  void Options();
  void GoToTime();
  void About();
  void ToggleWatermarkPreview();
  void BeginPreview();
  void EndPreview();
  void HideWindow();
  // The placement window over the control's place in the view.
  void PlaceWindow();
  // After the frame size or the watermark settings changed: a new frozen frame when
  // asked (the placement window takes the new size with it), then a repaint.
  void RefreshPlacement(bool recapture);
  CWatermarkWindow* Window();

  bool Previewing() const { return frame_.View() && frame_.View()->WatermarkPreview(); }

  bool eventFilter(QObject* watched, QEvent* event) override;

  CMainFrame& frame_;
  DocumentWatermarkPlacement placement_;
  QPointer<CWatermarkWindow> window_;
};

void DialogCommands::Install() {
  frame_.SetCommandHandler(cmd_id::Options, [this] { Options(); });
  frame_.SetCommandHandler(cmd_id::GoToTime, [this] { GoToTime(); });
  frame_.SetCommandHandler(cmd_id::About, [this] { About(); });
  frame_.SetCommandHandler(cmd_id::Watermark, [this] { ToggleWatermarkPreview(); });

  CReelwrightView* view = frame_.View();
  if (!view) return;
  // The placement window keeps to the control's place as the view is resized or
  // scrolled (the view moves the control first).
  view->viewport()->installEventFilter(this);
  for (QScrollBar* bar : {view->horizontalScrollBar(), view->verticalScrollBar()})
    connect(bar, &QScrollBar::valueChanged, this, [this] { PlaceWindow(); });
  // A new scene (or the welcome scene) ends the preview in the view; the placement
  // window goes with it.
  view->onWatermarkPreviewOff = [this] { HideWindow(); };
  // The watermark switched on or off (or changed while a movie is open).
  frame_.onRefreshWatermark = [this] { RefreshPlacement(false); };
}

// --- Options ---------------------------------------------------------------------------------

void DialogCommands::Options() {
  CReelwrightDoc& doc = frame_.Document();
  CPavonix* control = doc.Control();
  pavonix::IUnknown* object = control && control->IsCreated() ? control->Control() : nullptr;
  DocumentOptions options(doc);
  COptionsSheet sheet(&options, object, object ? RegisteredControlFactory() : nullptr, &frame_);
  sheet.ReadSettings(doc.Settings(), object ? static_cast<std::uint32_t>(control->GetBackColor()) : 0);
  if (sheet.exec() != QDialog::Accepted) return;

  // The movie may have ended while the sheet was open (a series ends by itself);
  // what is kept is decided by the state now.
  const bool movieOpen = doc.IsMovieOpen();
  MovieSettings& settings = doc.Settings();
  sheet.WriteSettings(settings, false);
  if (!movieOpen && object) {
    ControlUpdateLock lock(*control);
    control->SetBackColor(static_cast<std::int32_t>(sheet.BackColor()));
  }
  {
    WaitCursor wait;
    RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
    if (!app.IsNull()) settings.SaveSettings(app);
  }
  if (!movieOpen) {
    if (const CAdvancedPage* advanced = sheet.Advanced()) settings.Antialiasing = advanced->antialiasing ? 1 : 0;
    doc.ReleaseCaptureBuffer();
    settings.UpdateSeriesFrames();
    frame_.RefreshViews();
    doc.RecreateWriter();
    RefreshPlacement(true);
  } else {
    // The open movie keeps its writer, its size and its antialiasing.
    frame_.RefreshWatermark();
  }
}

// --- Go to Time ------------------------------------------------------------------------------

void DialogCommands::GoToTime() {
  DocumentSeekTarget target(frame_.Document());
  target.showProgress = [this](bool show) { frame_.ShowProgress(show); };
  target.setProgress = [this](int percent) { frame_.SetProgress(percent); };
  target.updateCommandStates = [this] { frame_.UpdateCommandStates(); };
  // The window's idle pump advances the seek; the dialog's timer keeps it awake.
  target.runIdle = [this] { frame_.WakeIdle(); };
  CGoToTimeDialog dialog(target, &frame_);
  dialog.exec();
}

// --- About -----------------------------------------------------------------------------------

void DialogCommands::About() {
  CAboutBox box(&frame_);
  box.exec();
}

// --- Watermark placement -----------------------------------------------------------------------

CWatermarkWindow* DialogCommands::Window() {
  if (window_) return window_;
  CReelwrightView* view = frame_.View();
  if (!view) return nullptr;
  window_ = new CWatermarkWindow(view->viewport());
  window_->setObjectName("Watermark");
  window_->setWindowTitle(CommandTexts(cmd_id::Watermark).toolTip);  // "Watermark"
  window_->hide();
  window_->Attach(&placement_);
  // The include switch changed by the sheet shows in the status bar at once.
  window_->openWatermarkSheet = [this, open = window_->openWatermarkSheet](QWidget* owner) {
    const bool ok = open && open(owner);
    if (ok) frame_.UpdateCommandStates();
    return ok;
  };
  return window_;
}

void DialogCommands::ToggleWatermarkPreview() {
  if (Previewing()) EndPreview();
  else BeginPreview();
}

void DialogCommands::BeginPreview() {
  CWatermarkWindow* window = Window();
  if (!window) return;
  // The view hides the control and has it draw the current frame.
  frame_.View()->SetWatermarkPreview(true);
  PlaceWindow();
  window->Refresh();
  window->raise();
  window->setFocus();
}

void DialogCommands::EndPreview() {
  if (CReelwrightView* view = frame_.View()) view->SetWatermarkPreview(false);
  HideWindow();
}

void DialogCommands::HideWindow() {
  if (!window_) return;
  window_->Release();
  window_->hide();
}

void DialogCommands::PlaceWindow() {
  if (!window_ || !frame_.View()) return;
  const CReelwrightView* view = frame_.View();
  const QSize frame = view->FrameSize();
  const QPoint origin =
      CReelwrightView::ControlOrigin(view->viewport()->size(), frame,
                                     QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value()));
  const QRect place(origin, frame);
  if (window_->geometry() != place) window_->setGeometry(place);
}

void DialogCommands::RefreshPlacement(bool recapture) {
  if (!Previewing() || !window_) return;
  PlaceWindow();
  if (recapture) {
    frame_.View()->GetControl().Refresh();
    window_->Refresh();
  } else {
    window_->update();
  }
}

bool DialogCommands::eventFilter(QObject* watched, QEvent* event) {
  // The view lays the control out after its viewport's resize; follow once it has.
  if (event->type() == QEvent::Resize && frame_.View() && watched == frame_.View()->viewport())
    QTimer::singleShot(0, this, [this] { PlaceWindow(); });
  return QObject::eventFilter(watched, event);
}

}  // namespace

void InstallDialogCommands(CMainFrame& frame) { (new DialogCommands(frame))->Install(); }
