#include "dialogs/banner/bannerimages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

// The colours of the strip's gradient at its brightest, so the band and the strip match.
const QColor kGreen(166, 202, 112);
const QColor kDeep(38, 70, 28);

// A film reel: a rim, a hub and five windows, with a strip of film running off it.
void DrawReel(QPainter& p, QPointF centre, double radius) {
  QRadialGradient face(centre - QPointF(radius * 0.3, radius * 0.3), radius * 1.4);
  face.setColorAt(0, kGreen.lighter(130));
  face.setColorAt(1, kDeep);
  p.setPen(QPen(kDeep, 1.5));
  p.setBrush(face);
  p.drawEllipse(centre, radius, radius);
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 5; ++i) {
    const double angle = i * 2 * M_PI / 5 - M_PI / 2;
    const QPointF c = centre + QPointF(std::cos(angle), std::sin(angle)) * radius * 0.55;
    p.drawEllipse(c, radius * 0.22, radius * 0.22);
  }
  p.setBrush(kDeep);
  p.drawEllipse(centre, radius * 0.14, radius * 0.14);
}

QPixmap Left() {
  constexpr int kWidth = 196, kHeight = 48;
  QPixmap pixmap(kWidth, kHeight);
  pixmap.fill(Qt::white);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The film running off the reel, with its sprocket holes.
  const QRectF film(20, 30, kWidth - 24, 12);
  p.setPen(Qt::NoPen);
  p.setBrush(kDeep);
  p.drawRect(film);
  p.setBrush(Qt::white);
  for (double x = film.left() + 22; x + 4 < film.right(); x += 9) {
    p.drawRect(QRectF(x, film.top() + 2, 4, 2.5));
    p.drawRect(QRectF(x, film.bottom() - 4.5, 4, 2.5));
  }
  DrawReel(p, QPointF(24, 24), 21);
  // The program's name above the film.
  QFont font(QStringLiteral("Sans Serif"));
  font.setPixelSize(20);
  font.setBold(true);
  p.setFont(font);
  p.setPen(kDeep);
  p.drawText(QRectF(52, 2, kWidth - 52, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Reelwright"));
  return pixmap;
}

QPixmap Right() {
  constexpr int kWidth = 64, kHeight = 40;
  QPixmap pixmap(kWidth, kHeight);
  pixmap.fill(Qt::white);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A wire-frame cube: the scenes the movies are made of.
  const QPointF front[4] = {{8, 14}, {36, 14}, {36, 36}, {8, 36}};
  const QPointF back[4] = {{22, 4}, {50, 4}, {50, 26}, {22, 26}};
  QLinearGradient shade(0, 0, kWidth, kHeight);
  shade.setColorAt(0, kGreen);
  shade.setColorAt(1, kDeep);
  p.setPen(Qt::NoPen);
  p.setBrush(shade);
  p.drawPolygon(front, 4);
  p.setPen(QPen(kDeep, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawPolygon(back, 4);
  p.drawPolygon(front, 4);
  for (int i = 0; i < 4; ++i) p.drawLine(front[i], back[i]);
  // A play mark beside it.
  QPainterPath play;
  play.moveTo(54, 14);
  play.lineTo(62, 20);
  play.lineTo(54, 26);
  play.closeSubpath();
  p.fillPath(play, kDeep);
  return pixmap;
}

}  // namespace

QPixmap BannerBitmap(unsigned id) {
  switch (id) {
    case IDB_BANNER_LEFT: return Left();
    case IDB_BANNER_RIGHT: return Right();
    default: return QPixmap();
  }
}
