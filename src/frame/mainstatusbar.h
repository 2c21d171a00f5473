// CMainStatusBar: the main window's status bar with its six panes: the message (with
// the program icon), the progress bar (hidden until a play of a series), the
// recording duration and playback position, the watermark indicator and the download
// indicator with its animation.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QStatusBar>
#include <QTimer>
#include <functional>
#include <string>

class QProgressBar;
class QToolButton;

// One owner-drawn pane: an icon from the status strip and a text beside it; a
// disabled pane shows the next (grey) icon of the strip and grey text.
class CStatusPane : public QWidget {
  Q_OBJECT

 public:
  CStatusPane(unsigned id, int iconIndex, QWidget* parent);
  unsigned Id() const { return id_; }
  void SetText(const QString& text);
  QString Text() const { return text_; }
  // The pane's width: its text's width plus 24 for the icon (16 for an icon alone).
  void SetTextWidth(int width);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  std::function<void()> onDoubleClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  unsigned id_;
  int iconIndex_;  // -1: no icon
  int width_ = 16;
  QString text_;
  QPixmap strip_;
};

// The download indicator: an animation running every 100 ms while it is enabled.
class CLoadPane : public QWidget {
  Q_OBJECT

 public:
  explicit CLoadPane(QWidget* parent);
  void SetAnimation(unsigned bitmapId, int frameWidth);
  unsigned BitmapId() const { return bitmapId_; }
  int FrameWidth() const { return frameWidth_; }
  // The current animation frame; -1 while stopped.
  int Frame() const { return frame_; }
  bool IsAnimating() const { return timer_.isActive(); }
  QSize sizeHint() const override { return QSize(16, 16); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Follow();

  unsigned bitmapId_ = 146;
  int frameWidth_ = 15;
  QPixmap strip_;
  int frame_ = -1;
  QTimer timer_;
};

class CMainStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit CMainStatusBar(QWidget* parent);

  void SetIdleMessage(const QString& text);
  QString IdleMessage() const;
  void ShowProgress(bool show);
  bool IsProgressShown() const { return progressShown_; }
  void SetProgress(int percent);
  int Progress() const;
  // PaneDuration or PanePosition, as HH:MM:SS.hh.
  void SetTimePane(unsigned paneId, double seconds);
  void SetLoadAnimation(unsigned bitmapId, int frameWidth);
  // Enable states of the four indicator panes, from the update pass.
  void SetPaneEnabled(unsigned paneId, bool enabled);

  // The note that the scene reported errors (hidden at 0); a click shows the console.
  void SetSceneErrors(int count);
  QToolButton* SceneErrorsNote() const { return errors_; }
  // The note where the last movie went (hidden for none); a click shows its folder.
  void SetMovieNote(const QString& path);
  QToolButton* MovieNote() const { return movie_; }

  CStatusPane* Pane(unsigned paneId) const;
  CLoadPane* LoadPane() const { return load_; }
  QProgressBar* ProgressBar() const { return progress_; }

  // Double-clicks on the watermark and playback-position panes.
  std::function<void(unsigned paneId)> onPaneDoubleClick;
  std::function<void()> onShowConsole;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QLabel* icon_;
  QLabel* message_;
  QToolButton* errors_;
  QToolButton* movie_;
  QProgressBar* progress_;
  CStatusPane* duration_;
  CStatusPane* position_;
  CStatusPane* watermark_;
  CLoadPane* load_;
  bool progressShown_ = false;
};
