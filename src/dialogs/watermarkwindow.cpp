/*
 * Shows a frozen picture of the scene and lets the user place a watermark on it. Refresh stores a
 * captured frame together with its format, paintEvent draws what Composite blends from it, and the
 * mouse, wheel and keys end in MoveWatermark or SetOpacity, which clamp the value, write it to the
 * source and repaint. Position and opacity live in the source, not in the window, so the handlers
 * read them afresh. Attach has to come first: without a source there is nothing to capture, move
 * or fade.
 */
#include "dialogs/watermarkwindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

#include "capture/watermark.h"
#include "dialogs/optionssheet.h"

namespace {
constexpr int kKeepInside = 16;
constexpr int kMinOpacity = 16, kMaxOpacity = 256;
}  // namespace

CWatermarkWindow::CWatermarkWindow(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Delivers moves with no button held, which mouseMoveEvent needs to switch the cursor while the
  // pointer only hovers.
  setMouseTracking(true);
  // Looks at source_ when called, not now, so a source attached later is the one edited. Without
  // one it returns false and mouseDoubleClickEvent skips the refresh.
  openWatermarkSheet = [this](QWidget* owner) {
    if (!source_) return false;
    COptionsSheet sheet(static_cast<WatermarkSettingsTarget*>(source_), owner);
    return sheet.exec() == QDialog::Accepted;
  };
}

bool CWatermarkWindow::ImageLoaded() const { return source_ && source_->Watermark().IsLoaded(); }

QSize CWatermarkWindow::ImageSize() const {
  if (!ImageLoaded()) return QSize();
  // The header is read only after the ImageLoaded check. A bitmap height may be negative to mark
  // top-down rows, hence the absolute value.
  const BitmapInfoHeader& info = source_->Watermark().header->info;
  return QSize(info.biWidth, std::abs(info.biHeight));
}

void CWatermarkWindow::Refresh() {
  if (!source_) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FrameFormat format;
  std::vector<std::uint8_t> bits;
  // A failed capture, or one with fewer bytes than its format calls for, leaves the previous
  // picture in place. Format and pixels change together because Composite indexes the buffer by
  // the format.
  if (source_->CaptureFrozenFrame(format, bits) && bits.size() >= format.ImageSize()) {
    format_ = format;
    frame_ = std::move(bits);
  }
  QApplication::restoreOverrideCursor();
  show();
  update();
}

void CWatermarkWindow::Release() {
  frame_.clear();
  frame_.shrink_to_fit();
  dragging_ = false;
}

QRect CWatermarkWindow::WatermarkRect() const {
  if (!ImageLoaded()) return QRect();
  // Frame pixels are also widget coordinates, since paintEvent draws unscaled at 0, 0; the mouse
  // handlers can therefore test this rectangle directly.
  return QRect(source_->GetWatermarkPos(), ImageSize());
}

void CWatermarkWindow::MoveWatermark(int x, int y) {
  if (!ImageLoaded() || frame_.empty()) return;
  QSize image = ImageSize();
  // For an image 100 pixels wide on a frame of 640, x stays within -84..624. The inner max keeps
  // the upper bound from dropping below the lower one, which std::clamp does not permit.
  x = std::clamp(x, kKeepInside - image.width(), std::max(kKeepInside - image.width(), format_.biWidth - kKeepInside));
  y = std::clamp(y, kKeepInside - image.height(), std::max(kKeepInside - image.height(), format_.biHeight - kKeepInside));
  // Taken before the source changes, so that the repaint covers the place the image leaves as well
  // as the new one.
  QRect before = WatermarkRect();
  source_->SetWatermarkPos(QPoint(x, y));
  update(before.united(WatermarkRect()));
}

void CWatermarkWindow::SetOpacity(int opacity) {
  if (!source_) return;
  opacity = std::clamp(opacity, kMinOpacity, kMaxOpacity);
  if (opacity == source_->GetWatermarkAlpha()) return;
  source_->SetWatermarkAlpha(static_cast<std::int16_t>(opacity));
  update(WatermarkRect());
}

QImage CWatermarkWindow::Composite() const {
  if (frame_.empty()) return QImage();
  // Blends into a copy: the stored frame stays bare, so a repaint at another position leaves no
  // trace of the earlier one.
  std::vector<std::uint8_t> bits = frame_;
  if (ImageLoaded() && source_->IsWatermarkEnabled()) {
    QPoint pos = source_->GetWatermarkPos();
    BlendWatermark(format_, bits.data(), source_->Watermark(), WatermarkPoint{pos.x(), pos.y()},
                   source_->GetWatermarkAlpha());
  }
  // Rows are stored bottom-up as blue, green, red.
  const int w = format_.biWidth, h = std::abs(format_.biHeight);
  const std::uint32_t stride = format_.RowStride();
  QImage image(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    // With 480 rows, y = 0 reads stored row 479. Rows start `stride` bytes apart, which may
    // include padding beyond 3 * w.
    const std::uint8_t* src = bits.data() + static_cast<std::size_t>(h - 1 - y) * stride;
    std::uint8_t* dst = image.scanLine(y);
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return image;
}

void CWatermarkWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QImage image = Composite();
  if (image.isNull()) {
    p.fillRect(rect(), palette().color(QPalette::Window));
    return;
  }
  p.drawImage(0, 0, image);
}

void CWatermarkWindow::mousePressEvent(QMouseEvent* event) {
  setFocus();
  if (event->button() != Qt::LeftButton) return;
  QPoint pos = event->position().toPoint();
  if (WatermarkRect().contains(pos)) {
    dragging_ = true;
    // Remembers where inside the image it was gripped; without this offset the image's corner
    // would jump to the pointer on the first move. The grab keeps moves coming when the pointer
    // leaves the window.
    dragOffset_ = pos - WatermarkRect().topLeft();
    grabMouse();
  }
}

void CWatermarkWindow::mouseMoveEvent(QMouseEvent* event) {
  QPoint pos = event->position().toPoint();
  if (dragging_) {
    QPoint to = pos - dragOffset_;
    MoveWatermark(to.x(), to.y());
  }
  setCursor(dragging_ || WatermarkRect().contains(pos) ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

void CWatermarkWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  releaseMouse();
}

void CWatermarkWindow::mouseDoubleClickEvent(QMouseEvent*) {
  if (openWatermarkSheet && openWatermarkSheet(this)) Refresh();
}

void CWatermarkWindow::wheelEvent(QWheelEvent* event) {
  event->accept();
  // Only a wheel turn over the image counts. A delta of 30 adds 1 to the opacity, while 29 gives
  // 116 / 120 and changes nothing.
  if (!source_ || !WatermarkRect().contains(event->position().toPoint())) return;
  // Four per notch, truncated toward zero.
  SetOpacity(source_->GetWatermarkAlpha() + event->angleDelta().y() * 4 / 120);
}

void CWatermarkWindow::keyPressEvent(QKeyEvent* event) {
  if (!ImageLoaded()) return QWidget::keyPressEvent(event);
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  QPoint pos = source_->GetWatermarkPos();
  const int alpha = source_->GetWatermarkAlpha();
  const QSize image = ImageSize();
  const int frameW = format_.biWidth, frameH = std::abs(format_.biHeight);
  int x = pos.x(), y = pos.y();
  int opacity = alpha;
  // Ctrl selects opacity; otherwise the image moves, with Shift turning the page, Home and End
  // keys from vertical to horizontal. The results may be out of range here, as SetOpacity and
  // MoveWatermark clamp them: Ctrl+PageDown at 20 gives 4, which becomes 16.
  switch (event->key()) {
    case Qt::Key_PageUp:
      if (ctrl) opacity += 16; else if (shift) x -= 16; else y -= 16;
      break;
    case Qt::Key_PageDown:
      if (ctrl) opacity -= 16; else if (shift) x += 16; else y += 16;
      break;
    case Qt::Key_Home:
      if (ctrl) opacity = kMaxOpacity; else if (shift) x = 0; else y = 0;
      break;
    case Qt::Key_End:
      if (ctrl) opacity = kMinOpacity;
      else if (shift) x = frameW - image.width();
      else y = frameH - image.height();
      break;
    case Qt::Key_Left:
      if (ctrl) opacity += 1; else x -= 1;
      break;
    case Qt::Key_Up:
      if (ctrl) opacity += 1; else y -= 1;
      break;
    case Qt::Key_Right:
      if (ctrl) opacity -= 1; else x += 1;
      break;
    case Qt::Key_Down:
      if (ctrl) opacity -= 1; else y += 1;
      break;
    default:
      // Passes unused keys to the base class, so that parent widgets can still get them.
      return QWidget::keyPressEvent(event);
  }
  if (ctrl)
    SetOpacity(opacity);
  else
    MoveWatermark(x, y);
}
