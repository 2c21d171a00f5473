#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include "capture/watermark.h"
#include "dialogs/watermarkwindow.h"
#include "dialogtest.h"

namespace {

// A 64 x 48 frame of one colour and a 20 x 10 watermark of another, both 24 bits.
class Source final : public WatermarkPlacementSource {
public:
  explicit Source(bool withImage = true) {
    if (!withImage) return;
    mark.header = std::make_unique<WatermarkHeader>();
    mark.header->info.biWidth = 20;
    mark.header->info.biHeight = 10;
    mark.header->info.biBitCount = 24;
    mark.bits.assign(mark.header->ImageSize(), 0);
    for (std::size_t row = 0; row < 10; ++row)
      for (std::size_t x = 0; x < 20; ++x) {
        std::uint8_t* p = mark.bits.data() + row * mark.header->RowStride() + 3 * x;
        p[0] = 200, p[1] = 100, p[2] = 50;  // blue, green, red
      }
  }
  bool IsWatermarkEnabled() const override { return enabled; }
  void SetWatermarkEnabled(bool on) override { enabled = on; }
  QPoint GetWatermarkPos() const override { return pos; }
  void SetWatermarkPos(QPoint p) override {
    pos = QPoint(std::clamp(p.x(), -4200, 4200), std::clamp(p.y(), -4200, 4200));
  }
  std::int16_t GetWatermarkAlpha() const override { return alpha; }
  void SetWatermarkAlpha(std::int16_t a) override { alpha = a; }
  std::string GetWatermarkImagePath() const override { return {}; }
  void SetWatermarkImagePath(const std::string&) override {}
  const WatermarkBitmap& Watermark() const override { return mark; }
  bool CaptureFrozenFrame(FrameFormat& format, std::vector<std::uint8_t>& bits) override {
    ++captures;
    format.Init(64, 48, 24);
    bits.assign(format.ImageSize(), 10);  // a dark gray frame
    return true;
  }

  WatermarkBitmap mark;
  bool enabled = true;
  QPoint pos{8, 8};
  std::int16_t alpha = 128;
  int captures = 0;
};

struct Window {
  Source source;
  CWatermarkWindow window;
  explicit Window(bool withImage = true) : source(withImage) {
    window.Attach(&source);
    window.resize(64, 48);
    window.Refresh();
  }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&window, static_cast<Qt::Key>(key), mods); }
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), QPointF(window.mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&window, &e);
  }
  void Wheel(QPoint at, int delta) {
    QWheelEvent e(QPointF(at), QPointF(window.mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&window, &e);
  }
};

}  // namespace

TEST(WatermarkWindow, AtLeastSixteenPixelsStayInsideTheFrame) {
  Window w;
  EXPECT_EQ(w.source.captures, 1);
  w.window.MoveWatermark(-100, -100);
  EXPECT_EQ(w.source.pos, QPoint(16 - 20, 16 - 10));
  w.window.MoveWatermark(1000, 1000);
  EXPECT_EQ(w.source.pos, QPoint(64 - 16, 48 - 16));
  w.window.MoveWatermark(5, 7);
  EXPECT_EQ(w.source.pos, QPoint(5, 7));
  // Without an image nothing moves.
  Window none(false);
  none.window.MoveWatermark(30, 30);
  EXPECT_EQ(none.source.pos, QPoint(8, 8));
  none.Key(Qt::Key_Right);
  EXPECT_EQ(none.source.pos, QPoint(8, 8));
}

TEST(WatermarkWindow, OpacityStaysWithinItsRangeAndFollowsTheWheel) {
  Window w;
  w.window.SetOpacity(5);
  EXPECT_EQ(w.source.alpha, 16);
  w.window.SetOpacity(300);
  EXPECT_EQ(w.source.alpha, 256);
  w.window.SetOpacity(100);
  w.Wheel(QPoint(10, 10), 120);  // over the watermark at (8, 8)
  EXPECT_EQ(w.source.alpha, 104);
  w.Wheel(QPoint(10, 10), 60);   // half a notch: 2
  EXPECT_EQ(w.source.alpha, 106);
  w.Wheel(QPoint(50, 40), 120);  // not over it
  EXPECT_EQ(w.source.alpha, 106);
  w.window.SetOpacity(16);
  w.Wheel(QPoint(10, 10), -120);
  EXPECT_EQ(w.source.alpha, 16);
}

TEST(WatermarkWindow, Keys) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QPoint pos;
    int alpha;
  } cases[] = {
      // Every move passes the position rule: y stays within 16 - 10 .. 48 - 16.
      {Qt::Key_PageUp, Qt::NoModifier, {20, 6}, 128},
      {Qt::Key_PageDown, Qt::NoModifier, {20, 32}, 128},
      {Qt::Key_PageUp, Qt::ShiftModifier, {4, 20}, 128},
      {Qt::Key_PageDown, Qt::ShiftModifier, {36, 20}, 128},
      {Qt::Key_PageUp, Qt::ControlModifier, {20, 20}, 144},
      {Qt::Key_PageDown, Qt::ControlModifier, {20, 20}, 112},
      {Qt::Key_Home, Qt::NoModifier, {20, 6}, 128},
      {Qt::Key_Home, Qt::ShiftModifier, {0, 20}, 128},
      {Qt::Key_Home, Qt::ControlModifier, {20, 20}, 256},
      {Qt::Key_End, Qt::NoModifier, {20, 32}, 128},
      {Qt::Key_End, Qt::ShiftModifier, {64 - 20, 20}, 128},
      {Qt::Key_End, Qt::ControlModifier, {20, 20}, 16},
      {Qt::Key_Left, Qt::NoModifier, {19, 20}, 128},
      {Qt::Key_Left, Qt::ShiftModifier, {19, 20}, 128},
      {Qt::Key_Left, Qt::ControlModifier, {20, 20}, 129},
      {Qt::Key_Up, Qt::NoModifier, {20, 19}, 128},
      {Qt::Key_Up, Qt::ControlModifier, {20, 20}, 129},
      {Qt::Key_Right, Qt::NoModifier, {21, 20}, 128},
      {Qt::Key_Right, Qt::ControlModifier, {20, 20}, 127},
      {Qt::Key_Down, Qt::NoModifier, {20, 21}, 128},
      {Qt::Key_Down, Qt::ControlModifier, {20, 20}, 127},
  };
  for (const Case& c : cases) {
    Window w;
    w.source.pos = QPoint(20, 20);
    w.Key(c.key, c.mods);
    EXPECT_EQ(w.source.pos, c.pos) << c.key << " " << c.mods;
    EXPECT_EQ(w.source.alpha, c.alpha) << c.key << " " << c.mods;
  }
}

TEST(WatermarkWindow, DraggedByTheMouse) {
  Window w;
  w.Mouse(QEvent::MouseButtonPress, QPoint(13, 10), Qt::LeftButton);  // 5, 2 into the image
  w.Mouse(QEvent::MouseMove, QPoint(30, 30), Qt::LeftButton);
  EXPECT_EQ(w.source.pos, QPoint(25, 28));
  w.Mouse(QEvent::MouseButtonRelease, QPoint(30, 30), Qt::NoButton);
  w.Mouse(QEvent::MouseMove, QPoint(40, 40), Qt::NoButton);
  EXPECT_EQ(w.source.pos, QPoint(25, 28));
  // A press outside the image moves nothing.
  w.Mouse(QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
  w.Mouse(QEvent::MouseMove, QPoint(50, 45), Qt::LeftButton);
  EXPECT_EQ(w.source.pos, QPoint(25, 28));
}

TEST(WatermarkWindow, DrawsTheFrozenFrameWithTheWatermark) {
  Window w;
  w.source.alpha = 256;
  QImage image = w.window.Composite();
  ASSERT_EQ(image.size(), QSize(64, 48));
  EXPECT_EQ(image.pixel(8, 8), qRgb(50, 100, 200));
  EXPECT_EQ(image.pixel(27, 17), qRgb(50, 100, 200));
  EXPECT_EQ(image.pixel(28, 8), qRgb(10, 10, 10));
  EXPECT_EQ(image.pixel(8, 18), qRgb(10, 10, 10));
  w.source.alpha = 128;
  EXPECT_EQ(w.window.Composite().pixel(8, 8), qRgb((50 * 128 + 10 * 128) >> 8, (100 * 128 + 10 * 128) >> 8,
                                                    (200 * 128 + 10 * 128) >> 8));
  w.source.enabled = false;
  EXPECT_EQ(w.window.Composite().pixel(8, 8), qRgb(10, 10, 10));
}

TEST(WatermarkWindow, DoubleClickOpensTheWatermarkPageAndRefreshesOnOk) {
  Window w;
  int opened = 0;
  bool ok = false;
  w.window.openWatermarkSheet = [&](QWidget*) {
    ++opened;
    return ok;
  };
  QTest::mouseDClick(&w.window, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(w.source.captures, 1);
  ok = true;
  QTest::mouseDClick(&w.window, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(w.source.captures, 2);
}
