#include "frame/mainstatusbar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include "app/base/timetext.h"
#include "frame/artwork.h"
#include "frame/commands.h"
#include "stringids.h"
#include "stringtable.h"

namespace {
QString Res(unsigned id) { return QString::fromStdString(LoadResString(id)); }
constexpr int kProgressWidth = 102;
}  // namespace

// --- CStatusPane ---------------------------------------------------------------------------

CStatusPane::CStatusPane(unsigned id, int iconIndex, QWidget* parent)
    : QWidget(parent), id_(id), iconIndex_(iconIndex), strip_(StatusIconStrip()) {
  setObjectName(QString("Pane%1").arg(id));
}

void CStatusPane::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  repaint();  // at once, also while a long operation keeps the loop busy
}

void CStatusPane::SetTextWidth(int width) {
  width_ = width + 24;
  updateGeometry();
}

QSize CStatusPane::sizeHint() const { return QSize(width_, std::max(16, fontMetrics().height())); }

void CStatusPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (iconIndex_ >= 0) {
    const int index = iconIndex_ + (isEnabled() ? 0 : 1);
    const int x = text_.isEmpty() && width_ <= 16 ? 0 : 2;
    p.drawPixmap(QPoint(x, (height() - 16) / 2), strip_, QRect(16 * index, 0, 16, 16));
  }
  if (!text_.isEmpty()) {
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(QRect(24, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text_);
  }
}

void CStatusPane::mouseDoubleClickEvent(QMouseEvent* event) {
  if (onDoubleClick) onDoubleClick();
  event->accept();
}

void CStatusPane::changeEvent(QEvent* event) {
  // A changed palette or style re-maps the icons.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) strip_ = StatusIconStrip();
  QWidget::changeEvent(event);
}

// --- CLoadPane -------------------------------------------------------------------------------

CLoadPane::CLoadPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QString("Pane%1").arg(cmd_id::PaneLoad));
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, [this] {
    ++frame_;
    update();
  });
  Follow();
}

void CLoadPane::SetAnimation(unsigned bitmapId, int frameWidth) {
  bitmapId_ = bitmapId;
  frameWidth_ = frameWidth;
  strip_ = QPixmap();  // reloaded at the next paint
  update();
}

void CLoadPane::Follow() {
  if (isEnabled()) {
    if (!timer_.isActive()) {
      if (frame_ < 0) frame_ = 0;
      timer_.start();
    }
  } else {
    timer_.stop();
    frame_ = -1;
  }
  setToolTip(isEnabled() ? Res(IDS_TIP_DOWNLOAD) : QString());
  update();
}

void CLoadPane::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) Follow();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) strip_ = QPixmap();
  QWidget::changeEvent(event);
}

void CLoadPane::paintEvent(QPaintEvent*) {
  if (!isEnabled() || frame_ < 0) return;
  if (strip_.isNull()) strip_ = LoadAnimationStrip(bitmapId_, frameWidth_);
  const int frames = std::max(1, strip_.width() / std::max(1, frameWidth_));
  if (frame_ >= frames) frame_ = 0;
  QPainter p(this);
  const QRect source(frame_ * frameWidth_, 0, frameWidth_, strip_.height());
  p.drawPixmap(QPoint((width() - frameWidth_) / 2, (height() - strip_.height()) / 2), strip_, source);
}

// --- CMainStatusBar --------------------------------------------------------------------------

CMainStatusBar::CMainStatusBar(QWidget* parent) : QStatusBar(parent) {
  setObjectName("StatusBar");
  setMinimumHeight(14 + 2 * 2);
  icon_ = new QLabel(this);
  icon_->setPixmap(AppIcon().pixmap(16, 16));
  message_ = new QLabel(this);
  message_->setObjectName("IdleMessage");
  errors_ = new QToolButton(this);
  errors_->setObjectName("SceneErrors");
  errors_->setAutoRaise(true);
  errors_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  errors_->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
  errors_->setToolTip(Res(IDS_TIP_SHOW_CONSOLE));
  errors_->hide();
  connect(errors_, &QToolButton::clicked, this, [this] {
    if (onShowConsole) onShowConsole();
  });
  movie_ = new QToolButton(this);
  movie_->setObjectName("MovieNote");
  movie_->setAutoRaise(true);
  movie_->hide();
  connect(movie_, &QToolButton::clicked, this, [this] {
    const QString path = movie_->property("moviePath").toString();
    if (path.isEmpty()) return;
    // The folder that holds the movie (an image series is a folder of its own).
    const QFileInfo info(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
  });
  addWidget(icon_);
  addWidget(message_, 1);
  addWidget(errors_);
  addWidget(movie_);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QString("Pane%1").arg(cmd_id::PaneProgress));
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(kProgressWidth);
  progress_->setMaximumHeight(16);
  progress_->hide();
  addPermanentWidget(progress_);

  const int timeWidth = fontMetrics().horizontalAdvance(Res(IDS_TIME_PANE_SAMPLE));
  duration_ = new CStatusPane(cmd_id::PaneDuration, 0, this);
  position_ = new CStatusPane(cmd_id::PanePosition, 2, this);
  for (CStatusPane* pane : {duration_, position_}) {
    pane->SetTextWidth(timeWidth);
    pane->SetText(QString::fromStdString(FormatTime(0)));
    pane->setEnabled(false);
  }
  duration_->setToolTip(Res(IDS_TIP_RECORDING_DURATION));
  position_->setToolTip(Res(IDS_TIP_PLAYBACK_POSITION));
  watermark_ = new CStatusPane(cmd_id::PaneWatermark, 4, this);
  watermark_->setEnabled(false);
  watermark_->setToolTip(Res(IDS_TIP_WATERMARK_OFF));
  load_ = new CLoadPane(this);
  load_->setEnabled(false);
  addPermanentWidget(duration_);
  addPermanentWidget(position_);
  addPermanentWidget(watermark_);
  addPermanentWidget(load_);

  position_->onDoubleClick = [this] {
    if (onPaneDoubleClick) onPaneDoubleClick(cmd_id::PanePosition);
  };
  watermark_->onDoubleClick = [this] {
    if (onPaneDoubleClick) onPaneDoubleClick(cmd_id::PaneWatermark);
  };
  SetIdleMessage(QString());
}

void CMainStatusBar::SetIdleMessage(const QString& text) {
  message_->setText(text.isEmpty() ? Res(IDS_STATUS_READY) : text);
}

QString CMainStatusBar::IdleMessage() const { return message_->text(); }

void CMainStatusBar::ShowProgress(bool show) {
  if (show == progressShown_) return;
  progressShown_ = show;
  if (show) {
    progress_->setValue(0);
    progress_->show();
  } else {
    progress_->hide();
  }
}

void CMainStatusBar::SetProgress(int percent) { progress_->setValue(std::clamp(percent, 0, 100)); }

int CMainStatusBar::Progress() const { return progress_->value(); }

void CMainStatusBar::SetTimePane(unsigned paneId, double seconds) {
  if (CStatusPane* pane = Pane(paneId)) pane->SetText(QString::fromStdString(FormatTime(seconds)));
}

void CMainStatusBar::SetLoadAnimation(unsigned bitmapId, int frameWidth) { load_->SetAnimation(bitmapId, frameWidth); }

void CMainStatusBar::SetPaneEnabled(unsigned paneId, bool enabled) {
  if (paneId == cmd_id::PaneLoad) {
    if (load_->isEnabled() != enabled) load_->setEnabled(enabled);
    return;
  }
  CStatusPane* pane = Pane(paneId);
  if (!pane) return;
  if (pane->isEnabled() != enabled) pane->setEnabled(enabled);
  if (pane == watermark_) watermark_->setToolTip(Res(enabled ? IDS_TIP_WATERMARK_ON : IDS_TIP_WATERMARK_OFF));
}

void CMainStatusBar::mouseDoubleClickEvent(QMouseEvent* event) {
  // A disabled pane takes no mouse events, so they arrive here. The watermark pane is
  // grey while the watermark is off, and a double click on it switches it back on.
  if (!watermark_->isEnabled() && watermark_->isVisible() &&
      watermark_->geometry().contains(event->position().toPoint())) {
    if (onPaneDoubleClick) onPaneDoubleClick(cmd_id::PaneWatermark);
    event->accept();
    return;
  }
  QStatusBar::mouseDoubleClickEvent(event);
}

void CMainStatusBar::SetSceneErrors(int count) {
  if (count <= 0) {
    errors_->hide();
    return;
  }
  errors_->setText(count == 1 ? Res(IDS_STATUS_SCENE_ERROR)
                              : QString::asprintf(Res(IDS_STATUS_SCENE_ERRORS).toUtf8().constData(), count));
  errors_->show();
}

void CMainStatusBar::SetMovieNote(const QString& path) {
  movie_->setProperty("moviePath", path);
  if (path.isEmpty()) {
    movie_->hide();
    return;
  }
  const QString shown = fontMetrics().elidedText(path, Qt::ElideMiddle, 320);
  movie_->setText(QString::asprintf(Res(IDS_STATUS_MOVIE_SAVED).toUtf8().constData(), shown.toUtf8().constData()));
  movie_->setToolTip(QString::asprintf(Res(IDS_TIP_MOVIE_FOLDER).toUtf8().constData(), path.toUtf8().constData()));
  movie_->show();
}

CStatusPane* CMainStatusBar::Pane(unsigned paneId) const {
  switch (paneId) {
    case cmd_id::PaneDuration: return duration_;
    case cmd_id::PanePosition: return position_;
    case cmd_id::PaneWatermark: return watermark_;
    default: return nullptr;
  }
}
