// The desktop's pictures: toolbar button images (SVG files in res/toolbar), and, drawn
// with QPainter, the status bar's indicator icons and download animations and the
// program icon.
#pragma once

#include <QIcon>
#include <QPixmap>

// The image of a toolbar command (16 x 16, with a 32 x 32 version); a null icon for
// an id that has none.
QIcon CommandIcon(unsigned id);

// The status bar's icon strip: 16 x 16 icons side by side: recording duration, its
// disabled form, playback position, disabled, watermark, disabled.
QPixmap StatusIconStrip();

// A download animation strip: `frames` frames of `frameWidth` x 16 pixels side by
// side. Strip 145 (14 pixels a frame) is for Internet addresses, 146 (15 pixels) for
// local files.
QPixmap LoadAnimationStrip(unsigned bitmapId, int frameWidth);

// The program icon (16, 32 and 64 pixels).
QIcon AppIcon();
