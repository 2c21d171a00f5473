// The banner dialog through real widgets: the band and strip above the content,
// the strip's gradient and its scroll, the phase arithmetic.
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "dialogs/banner/bannerdialog.h"
#include "dialogs/banner/bannerimages.h"
#include "qtapplication.h"

namespace {

const bool registered = testsupport::RegisterQtApplication();

class TestBanner : public BannerDialog {
public:
  explicit TestBanner(bool withLabel) {
    if (withLabel) {
      auto* layout = new QVBoxLayout(Content());
      label = new QLabel(QStringLiteral("content"), Content());
      layout->addWidget(label);
    }
  }
  QWidget* ContentArea() { return Content(); }
  QLabel* label = nullptr;
};

QRgb StripPixel(const QImage& shot, int x, int bannerHeight) {
  return shot.pixel(x, bannerHeight + BannerDialog::kBandExtra + 2);
}

}  // namespace

TEST(BannerDialog, BannerHeightIsTheTallerPicture) {
  TestBanner dialog(false);
  const QPixmap left = BannerBitmap(IDB_BANNER_LEFT), right = BannerBitmap(IDB_BANNER_RIGHT);
  ASSERT_FALSE(left.isNull());
  ASSERT_FALSE(right.isNull());
  EXPECT_EQ(dialog.BannerHeight(), std::max(left.height(), right.height()));
  EXPECT_TRUE(BannerBitmap(167).isNull());
}

TEST(BannerDialog, ContentSitsBelowTheBandAndStripEvenWhenEmpty) {
  for (bool withLabel : {false, true}) {
    SCOPED_TRACE(withLabel);
    TestBanner dialog(withLabel);
    dialog.resize(400, 10);  // shorter than the banner: the dialog keeps the banner's room
    dialog.show();
    const int top = dialog.BannerHeight() + 21;
    EXPECT_GE(dialog.height(), top);
    EXPECT_EQ(dialog.ContentArea()->geometry().top(), top);
    if (withLabel) {
      EXPECT_GE(dialog.label->mapTo(&dialog, QPoint(0, 0)).y(), top);
    }
  }
}

TEST(BannerDialog, StripGradientIsSymmetricAndFollowsTheSine) {
  for (int width : {1, 2, 7, 300, 301}) {
    SCOPED_TRACE(width);
    const QImage strip = BannerDialog::StripGradient(width);
    ASSERT_EQ(strip.width(), width);
    ASSERT_EQ(strip.height(), 5);
    const int half = (width + 1) / 2;
    for (int i = 0; i < width; ++i) {
      EXPECT_EQ(strip.pixel(i, 0), strip.pixel(width - 1 - i, 4));
      if (i <= width - 1 - i) {
        const int v = static_cast<int>(std::sin(i * 1.57 / half) * 255.0);
        EXPECT_EQ(strip.pixel(i, 2), qRgb((166 * v) >> 8, (202 * v) >> 8, (112 * v + 32640) >> 8)) << i;
      }
    }
  }
  // The ends are dark blue-grey, the middle the bright green.
  const QImage strip = BannerDialog::StripGradient(300);
  EXPECT_EQ(strip.pixel(0, 0), qRgb(0, 0, 127));
  EXPECT_EQ(strip.pixel(149, 0), qRgb(164, 200, 238));  // v = 254 just before the middle
}

TEST(BannerDialog, AnimateWrapsThePhaseAndAFullCycleIs32Ticks) {
  TestBanner dialog(false);
  EXPECT_EQ(dialog.Phase(), 0);
  dialog.Animate(1000);
  EXPECT_EQ(dialog.Phase(), 1000);
  dialog.Animate(32);
  EXPECT_EQ(dialog.Phase(), 8);
  dialog.Animate(-16);
  EXPECT_EQ(dialog.Phase(), 1016);
  TestBanner ticks(false);
  for (int i = 0; i < 31; ++i) {
    ticks.Animate(32);
    EXPECT_NE(ticks.Phase(), 0);
  }
  ticks.Animate(32);
  EXPECT_EQ(ticks.Phase(), 0);
}

TEST(BannerDialog, PaintsTheBandPicturesAndTheScrolledStrip) {
  TestBanner dialog(false);
  dialog.resize(400, 200);
  dialog.show();
  const int h = dialog.BannerHeight();
  const QImage still = dialog.grab().toImage();
  ASSERT_EQ(still.width(), 400);
  const QImage gradient = BannerDialog::StripGradient(400);
  // The band is white between the pictures and at its edges.
  EXPECT_EQ(still.pixel(3, 3), qRgb(255, 255, 255));
  EXPECT_EQ(still.pixel(300, h + 14), qRgb(255, 255, 255));
  for (int x = 0; x < 400; x += 37) EXPECT_EQ(StripPixel(still, x, h), gradient.pixel(x, 0)) << x;

  // A quarter of a cycle scrolls the strip right by a quarter of the width.
  dialog.Animate(256);
  const QImage quarter = dialog.grab().toImage();
  for (int x = 0; x < 400; x += 37)
    EXPECT_EQ(StripPixel(quarter, (x + 100) % 400, h), gradient.pixel(x, 0)) << x;

  // A resize rebuilds the strip at the new width.
  dialog.resize(250, 200);
  const QImage narrow = dialog.grab().toImage();
  const QImage gradient250 = BannerDialog::StripGradient(250);
  const int offset = (250 * 256 + 512) / 1024;
  for (int x = 0; x < 250; x += 13)
    EXPECT_EQ(StripPixel(narrow, (x + offset) % 250, h), gradient250.pixel(x, 0)) << x;
}
