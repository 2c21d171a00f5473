#include "view/shell/appicon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace {

// Draws the icon in a 128 × 128 design space scaled to `size`.
QPixmap Paint(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 128.0, size / 128.0);
  p.setPen(Qt::NoPen);

  QLinearGradient rim(QPointF(4, 4), QPointF(124, 124));
  rim.setColorAt(0, QColor(0x5b, 0x6f, 0x8a));
  rim.setColorAt(1, QColor(0x27, 0x32, 0x4a));
  p.setBrush(rim);
  p.drawEllipse(QPointF(64, 64), 60, 60);
  p.setBrush(QColor(0x1b, 0x22, 0x33));
  p.drawEllipse(QPointF(64, 64), 52, 52);
  p.setBrush(QColor(0x3a, 0x4a, 0x66));
  for (QPointF hole : {QPointF(64, 27), QPointF(64, 101), QPointF(27, 64), QPointF(101, 64)})
    p.drawEllipse(hole, 11, 11);
  p.setBrush(QColor(0x27, 0x32, 0x4a));
  p.drawRect(QRectF(64, 112, 62, 12));
  p.setBrush(QColor(0xff, 0xe9, 0xa8));
  for (double x : {88.0, 102.0, 116.0}) p.drawRect(QRectF(x, 116, 5, 4));

  QPen edge(QColor(0x1b, 0x22, 0x33), 2.5);
  edge.setJoinStyle(Qt::RoundJoin);
  p.setPen(edge);
  p.setBrush(QColor(0xff, 0xe9, 0xa8));
  p.drawPolygon(QPolygonF({QPointF(64, 40), QPointF(86, 52), QPointF(64, 64), QPointF(42, 52)}));
  QLinearGradient face(QPointF(0, 52), QPointF(0, 90));
  face.setColorAt(0, QColor(0xff, 0xd3, 0x5c));
  face.setColorAt(1, QColor(0xf0, 0x8a, 0x24));
  p.setBrush(face);
  p.drawPolygon(QPolygonF({QPointF(42, 52), QPointF(64, 64), QPointF(64, 90), QPointF(42, 78)}));
  p.setBrush(QColor(0xd9, 0x70, 0x1a));
  p.drawPolygon(QPolygonF({QPointF(86, 52), QPointF(64, 64), QPointF(64, 90), QPointF(86, 78)}));
  return pixmap;
}

}  // namespace

QIcon ReelwrightIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(Paint(size));
  return icon;
}
