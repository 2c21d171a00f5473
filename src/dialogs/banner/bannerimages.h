// The two banner pictures of the program's dialogs, drawn with QPainter so they
// look the same on every machine: 165 sits at the left end of the white band,
// 166 at the right end.
#pragma once

#include <QPixmap>

constexpr unsigned IDB_BANNER_LEFT = 165;
constexpr unsigned IDB_BANNER_RIGHT = 166;

// The banner picture `id`; a null pixmap for any other id.
QPixmap BannerBitmap(unsigned id);
