// The program's size grip: a small square that sizes its window from the
// bottom-right corner, as large as the style's scroll-bar arrows.
#pragma once

#include <QSizeGrip>

class SizeGripBar : public QSizeGrip {
public:
  static constexpr int kControlId = 0xEA20;

  explicit SizeGripBar(QWidget* parent);

  // Moves the grip (size unchanged) so that its bottom-right corner meets the
  // bottom-right corner of `area`, given in the parent's coordinates, keeps it
  // above its siblings and repaints it at once.
  void MoveToCorner(const QRect& area);
};
