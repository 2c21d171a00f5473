/*
 * Makes the desktop's icons and picture strips. Toolbar images are found by command id and
 * rendered from SVG resources, while the status strip, the download animation and the program icon
 * are painted from shapes with the shared colours and Pen. The functions share no changing state
 * and build their pictures anew on each call, so a caller that needs one often should keep it.
 * They create QPixmap objects, which require the QApplication to exist first.
 */
#include "frame/artwork.h"

#include <QPainter>
#include <QPolygonF>
#include <QSvgRenderer>
#include <cmath>
#include <functional>
#include <map>

#include "frame/commands.h"
#include "view/desktop/reelwrightview.h"

namespace {

using Draw = std::function<void(QPainter&)>;

const QColor kInk(40, 48, 64);
const QColor kBlue(38, 110, 200);
const QColor kGreen(40, 150, 60);
const QColor kRed(205, 40, 40);
const QColor kPaper(250, 250, 246);
const QColor kGrey(150, 150, 150);

// Draws in a 16 x 16 grid at `size` pixels.
QPixmap Render(int size, const Draw& draw) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Maps grid units to pixels: at size 32 the factor is 2, so a pen of width 0.8 comes out 1.6
  // pixels wide.
  p.scale(size / 16.0, size / 16.0);
  draw(p);
  return pixmap;
}

QPen Pen(const QColor& c, double w = 1.2) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// The toolbar pictures are SVG files in res/toolbar, built in as resources under
// ":/toolbar"; each is drawn on a 16 x 16 grid.
const char* IconFile(unsigned id) {
  // Built once, on the first call. An id left out here gets no picture, and each name must match
  // an SVG file in the resources.
  static const std::map<unsigned, const char*> files = {
      {cmd_id::New, "new"},
      {cmd_id::Open, "open"},
      {cmd_id::OpenUrl, "openurl"},
      {cmd_id::Copy, "copy"},
      {cmd_id::ExportImage, "exportimage"},
      {cmd_id::Watermark, "watermark"},
      {cmd_id::Reset, "reset"},
      {cmd_id::Stop, "stop"},
      {cmd_id::Pause, "pause"},
      {cmd_id::Play, "play"},
      {cmd_id::PlayAll, "playall"},
      {cmd_id::Record, "record"},
      {cmd_id::Help, "help"},
      {viewcmd::Walk, "walk"},
      {viewcmd::Fly, "fly"},
      {viewcmd::Examine, "examine"},
      {viewcmd::Avatar, "avatar"},
      {viewcmd::None, "none"},
      {viewcmd::Plan, "plan"},
      {viewcmd::Pan, "pan"},
      {viewcmd::Turn, "turn"},
      {viewcmd::Roll, "roll"},
      {viewcmd::Align, "align"},
      {viewcmd::Fit, "fit"},
      {viewcmd::Viewpoints, "viewpoints"},
      {viewcmd::PreviousViewpoint, "previousviewpoint"},
      {viewcmd::NextViewpoint, "nextviewpoint"},
      {viewcmd::Headlight, "headlight"},
      {viewcmd::Collider, "collider"},
  };
  auto it = files.find(id);
  return it == files.end() ? nullptr : it->second;
}

}  // namespace

// Gives a null icon both for an id without a file name and for an SVG that is missing or cannot be
// parsed, so callers need only test isNull.
QIcon CommandIcon(unsigned id) {
  const char* name = IconFile(id);
  if (!name) return {};
  QSvgRenderer svg(QString(":/toolbar/%1.svg").arg(name));
  if (!svg.isValid()) return {};
  QIcon icon;
  // Renders the vector drawing once per size, which keeps the 32 pixel version sharp instead of
  // enlarging the small one.
  for (int size : {16, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    svg.render(&p, QRectF(0, 0, size, size));
    // Painting has to be finished before the icon takes the pixmap.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QPixmap StatusIconStrip() {
  QPixmap strip(16 * 6, 16);
  strip.fill(Qt::transparent);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < 6; ++i) {
    // Even cells hold the normal form and odd cells the disabled one, while i / 2 picks the
    // subject: cell 3 is subject 1, the clock, in its disabled form. A new subject needs two more
    // cells in both the strip width and the loop.
    const bool disabled = (i % 2) == 1;
    // Paired with the restore at the end of the pass; otherwise the translations would add up and
    // push later icons out of their cells.
    p.save();
    p.translate(16 * i, 0);
    const QColor tone = disabled ? kGrey : QColor();
    switch (i / 2) {
      case 0:  // recording duration: a red dot with a ring
        p.setPen(Pen(disabled ? kGrey.darker(130) : kRed.darker(150), 1));
        p.setBrush(disabled ? tone : kRed);
        p.drawEllipse(QPointF(8, 8), 4.5, 4.5);
        break;
      case 1:  // playback position: a clock
        p.setPen(Pen(disabled ? kGrey.darker(130) : kInk, 1));
        p.setBrush(disabled ? QColor(225, 225, 225) : kPaper);
        p.drawEllipse(QPointF(8, 8), 6, 6);
        p.setPen(Pen(disabled ? kGrey : kBlue, 1.4));
        p.drawLine(QPointF(8, 8), QPointF(8, 4));
        p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
        break;
      default: {  // watermark: a W
        p.setPen(Pen(disabled ? kGrey : kBlue, 1.8));
        QPolygonF w;
        w << QPointF(2, 4) << QPointF(5, 12.5) << QPointF(8, 6.5) << QPointF(11, 12.5) << QPointF(14, 4);
        p.drawPolyline(w);
        break;
      }
    }
    p.restore();
  }
  return strip;
}

QPixmap LoadAnimationStrip(unsigned bitmapId, int frameWidth) {
  constexpr int kFrames = 8;
  // A width of zero or less falls back to 15, as the strip would otherwise have no area to paint
  // on.
  if (frameWidth <= 0) frameWidth = 15;
  QPixmap strip(frameWidth * kFrames, 16);
  strip.fill(Qt::transparent);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  // Internet downloads turn a globe's highlight around; local ones a ring of dots.
  const bool internet = bitmapId == 145;
  const QColor lit = internet ? kBlue : kGreen;
  for (int f = 0; f < kFrames; ++f) {
    const QPointF centre(frameWidth * f + frameWidth / 2.0, 8);
    for (int d = 0; d < kFrames; ++d) {
      // Dot 0 sits at the top, because the quarter turn is subtracted and y grows downward; the
      // following dots go clockwise, dot 2 being at the right.
      const double a = 2 * M_PI * d / kFrames - M_PI / 2;
      // Counts how many frames ago dot d was the brightest. Adding kFrames keeps the remainder
      // from going negative: frame 1 and dot 7 give (1 - 7 + 8) % 8 = 2.
      const int age = (f - d + kFrames) % kFrames;
      QColor c = lit;
      // Fades from 255 at age 0 through 160, 120 and 80 to a floor of 40 from age 4 on, so the
      // whole ring stays faintly visible.
      c.setAlpha(age == 0 ? 255 : std::max(40, 200 - age * 40));
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      // Keeps the ring inside its frame: at width 15 the radius is 5.5, and with the dot's own 1.5
      // it reaches 7 of the 7.5 available. Frames wider than 16 are held to the strip's height.
      const double r = std::min(frameWidth, 16) / 2.0 - 2;
      p.drawEllipse(QPointF(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a)), 1.5, 1.5);
    }
    if (internet) {
      p.setPen(Pen(kInk, 0.8));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(centre, 2.5, 2.5);
    }
  }
  return strip;
}

QIcon AppIcon() {
  // Coordinates are in the 16 x 16 grid of Render, so one drawing serves all three sizes.
  const Draw draw = [](QPainter& p) {
    // A film frame with a VRML-style cube.
    p.setPen(Pen(kInk, 0.8));
    p.setBrush(QColor(50, 55, 70));
    p.drawRoundedRect(QRectF(0.5, 1.5, 15, 13), 1.5, 1.5);
    p.setBrush(kPaper);
    p.setPen(Qt::NoPen);
    // Punches four holes along each edge of the film, starting at x = 1.5, 5.3, 9.1 and 12.9.
    for (int i = 0; i < 4; ++i) {
      p.drawRect(QRectF(1.5 + i * 3.8, 2.3, 1.6, 1.3));
      p.drawRect(QRectF(1.5 + i * 3.8, 12.4, 1.6, 1.3));
    }
    // The three visible faces meet at (8, 8.1) and repeat their shared corners exactly; moving a
    // corner in one face means moving it in the others, or gaps appear.
    QPolygonF top, left, right;
    top << QPointF(8, 4.5) << QPointF(12, 6.3) << QPointF(8, 8.1) << QPointF(4, 6.3);
    left << QPointF(4, 6.3) << QPointF(8, 8.1) << QPointF(8, 11.8) << QPointF(4, 10);
    right << QPointF(8, 8.1) << QPointF(12, 6.3) << QPointF(12, 10) << QPointF(8, 11.8);
    p.setBrush(QColor(255, 200, 80));
    p.drawPolygon(top);
    p.setBrush(QColor(220, 90, 60));
    p.drawPolygon(left);
    p.setBrush(QColor(70, 140, 220));
    p.drawPolygon(right);
  };
  QIcon icon;
  for (int size : {16, 32, 64}) icon.addPixmap(Render(size, draw));
  return icon;
}
