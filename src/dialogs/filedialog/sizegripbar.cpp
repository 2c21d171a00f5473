/*
 * Fixes the grip's size from the style once and moves it to a corner on request.
 */
#include "dialogs/filedialog/sizegripbar.h"

#include <QStyle>

SizeGripBar::SizeGripBar(QWidget* parent) : QSizeGrip(parent) {
  setObjectName(QStringLiteral("sizeGripBar"));
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  setFixedSize(extent, extent);
}

void SizeGripBar::MoveToCorner(const QRect& area) {
  // In an area 200 wide starting at 0, a 16-pixel grip gets x = 184.
  move(area.x() + area.width() - width(), area.y() + area.height() - height());
  raise();
  repaint();
}
