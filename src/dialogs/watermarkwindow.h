// CWatermarkWindow: the watermark placement window the 3D view shows instead of the
// control: a frozen frame of the scene with the watermark drawn on it, where mouse,
// wheel and keys move the watermark and change its opacity. At least 16 pixels of the
// image stay inside the frame; the opacity stays within 16..256.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "dialogs/optionsdocument.h"
#include "output/movieformat.h"

struct WatermarkBitmap;

// What the window needs of the document besides the watermark settings.
class WatermarkPlacementSource : public WatermarkSettingsTarget {
public:
  // The current frame at 24 bits without the watermark (rows bottom-up); false when
  // there is none.
  virtual bool CaptureFrozenFrame(FrameFormat& format, std::vector<std::uint8_t>& bits) = 0;
  // The decoded watermark (not loaded: nothing to place).
  virtual const WatermarkBitmap& Watermark() const = 0;
};

class CWatermarkWindow : public QWidget {
  Q_OBJECT
public:
  explicit CWatermarkWindow(QWidget* parent = nullptr);

  void Attach(WatermarkPlacementSource* source) { source_ = source; }
  // Takes a new frozen frame (under the wait cursor), shows the window and repaints.
  void Refresh();
  // Lets the frame go (the view hides the window).
  void Release();

  // The rules every move and opacity change goes through.
  void MoveWatermark(int x, int y);
  void SetOpacity(int opacity);
  // The watermark's rectangle in frame pixels (empty without an image).
  QRect WatermarkRect() const;
  // The frozen frame with the watermark as the window draws it.
  QImage Composite() const;
  bool HasFrame() const { return !frame_.empty(); }

  // Opens the Watermark page alone; true on OK (then the window refreshes). The default
  // shows an "Options" sheet with that page for the source.
  std::function<bool(QWidget* owner)> openWatermarkSheet;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  bool ImageLoaded() const;
  QSize ImageSize() const;

  WatermarkPlacementSource* source_ = nullptr;
  FrameFormat format_;
  std::vector<std::uint8_t> frame_;
  bool dragging_ = false;
  QPoint dragOffset_;
};
