#include "dialogs/banner/bannerdialog.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "dialogs/banner/bannerimages.h"

namespace {

// a * b / c rounded to the nearest, as the strip's scroll offset wants it.
int MulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

BannerDialog::BannerDialog(QWidget* parent) : QDialog(parent) {
  left_ = BannerBitmap(IDB_BANNER_LEFT);
  right_ = BannerBitmap(IDB_BANNER_RIGHT);
  bannerHeight_ = std::max(left_.height(), right_.height());

  // The controls start below the band and the strip; the window is that much
  // taller than its controls need.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, bannerHeight_ + kBandExtra + kStripHeight, 0, 0);
  layout->setSpacing(0);
  content_ = new QWidget(this);
  layout->addWidget(content_, 1);
  setMinimumHeight(bannerHeight_ + kBandExtra + kStripHeight);
}

QImage BannerDialog::StripGradient(int width) {
  QImage image(std::max(width, 0), kStripHeight, QImage::Format_RGB32);
  if (width <= 0) return image;
  const int half = (width + 1) / 2;
  for (int i = 0; i <= width - 1 - i; ++i) {
    const int v = static_cast<int>(std::sin(i * 1.57 / half) * 255.0);
    const QRgb colour = qRgb((166 * v) >> 8, (202 * v) >> 8, (112 * v + 32640) >> 8);
    for (int y = 0; y < kStripHeight; ++y) {
      image.setPixel(i, y, colour);
      image.setPixel(width - 1 - i, y, colour);
    }
  }
  return image;
}

void BannerDialog::Animate(int step) {
  phase_ = ((phase_ + step) % 1024 + 1024) % 1024;
  if (!stripRect_.isEmpty()) update(stripRect_);
}

void BannerDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int width = this->width();
  const int band = bannerHeight_ + kBandExtra;
  painter.fillRect(QRect(0, 0, width, band), Qt::white);
  painter.drawPixmap(8, (band - left_.height()) / 2, left_);
  painter.drawPixmap(width - 8 - right_.width(), (band - right_.height()) / 2, right_);

  stripRect_ = QRect(0, band, width, kStripHeight);
  if (strip_.isNull() && width > 0) strip_ = QPixmap::fromImage(StripGradient(width));
  if (strip_.isNull()) return;
  // Scrolled right by the phase's share of the width, wrapping around.
  const int offset = MulDiv(width, phase_, 1024);
  painter.drawPixmap(offset - width, band, strip_);
  painter.drawPixmap(offset, band, strip_);
}

void BannerDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  strip_ = QPixmap();
}
