#include "dialogs/aboutbox.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <curl/curl.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "dialogs/dialogutil.h"
#include "host/control/controlregistration.h"
#include "output/platformlibrary.h"
#include "stringids.h"

namespace {

// Names of the platform libraries in the version lines.
constexpr unsigned IDS_ABOUT_QT = 24080, IDS_ABOUT_AVCODEC = 24081, IDS_ABOUT_AVFORMAT = 24082,
                   IDS_ABOUT_LIBPNG = 24083, IDS_ABOUT_LIBJPEG = 24084, IDS_ABOUT_ZLIB = 24085,
                   IDS_ABOUT_LIBCURL = 24086;
constexpr int kPictureWidth = 322, kPictureHeight = 351;

VersionQuad Quad(unsigned a, unsigned b, unsigned c, unsigned d = 0) {
  VersionQuad q;
  q.part[0] = static_cast<std::uint16_t>(a);
  q.part[1] = static_cast<std::uint16_t>(b);
  q.part[2] = static_cast<std::uint16_t>(c);
  q.part[3] = static_cast<std::uint16_t>(d);
  return q;
}

// "1.2.13" and the like; none when the text has no leading number.
std::optional<VersionQuad> DottedVersion(const char* text) {
  if (!text) return std::nullopt;
  unsigned p[4] = {0, 0, 0, 0};
  int n = std::sscanf(text, "%u.%u.%u.%u", &p[0], &p[1], &p[2], &p[3]);
  if (n < 1) return std::nullopt;
  return Quad(p[0], p[1], p[2], p[3]);
}

std::optional<VersionQuad> FfmpegVersion(unsigned v) { return Quad(v >> 16, (v >> 8) & 0xFF, v & 0xFF); }

std::optional<VersionQuad> PngVersion() {
  // xyyzz: 10639 is 1.6.39.
  png_uint_32 v = png_access_version_number();
  return Quad(v / 10000, (v / 100) % 100, v % 100);
}

std::optional<VersionQuad> JpegVersion() {
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
  // MMMmmmppp, and the interface version as the fourth part.
  constexpr unsigned v = LIBJPEG_TURBO_VERSION_NUMBER;
  return Quad(v / 1000000, (v / 1000) % 1000, v % 1000, JPEG_LIB_VERSION);
#else
  return Quad(JPEG_LIB_VERSION / 10, JPEG_LIB_VERSION % 10, 0);
#endif
}

std::optional<VersionQuad> CurlVersion() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info) return std::nullopt;
  unsigned v = info->version_num;
  return Quad(v >> 16, (v >> 8) & 0xFF, v & 0xFF);
}

}  // namespace

QString VersionLine(const QString& name, const std::optional<VersionQuad>& version) {
  QString line = QString(6, ' ') + name;
  if (version)
    line += QString::asprintf(ResText(IDS_ABOUT_VERSION).toUtf8().constData(), version->part[0],
                              version->part[1], version->part[2], version->part[3]);
  else
    line += ResText(IDS_ABOUT_NOT_FOUND);
  return line;
}

QString VersionLine(unsigned nameStringId, const std::optional<VersionQuad>& version) {
  return VersionLine(ResText(nameStringId), version);
}

std::optional<VersionQuad> LibraryFileVersion(const std::string& path) {
  FileVersion v;
  if (path.empty() || !ReadLibraryVersion(path, &v)) return std::nullopt;
  return Quad(v.ms >> 16, v.ms & 0xFFFF, v.ls >> 16, v.ls & 0xFFFF);
}

QString AboutVersionText() {
  QStringList lines;
  lines << VersionLine(IDS_APP_TITLE, Quad(REELWRIGHT_VERSION_MAJOR, REELWRIGHT_VERSION_MINOR,
                                           REELWRIGHT_VERSION_PATCH));
  std::string control;
  lines << VersionLine(IDS_ABOUT_PAVONIX,
                       RegisteredControlPath(&control) ? LibraryFileVersion(control) : std::nullopt);
  // The movie toolbox and the Windows Media runtime beside the program.
  lines << VersionLine(IDS_ABOUT_QUICKTIME,
                       LibraryFileVersion(ProgramFolder() + "libQuickTime.so"));
  lines << VersionLine(IDS_ABOUT_WINDOWS_MEDIA, LibraryFileVersion(ProgramFolder() + "libwmvcore.so"));
  lines << VersionLine(ResText(IDS_ABOUT_QT), DottedVersion(qVersion()));
  lines << VersionLine(ResText(IDS_ABOUT_AVCODEC), FfmpegVersion(avcodec_version()));
  lines << VersionLine(ResText(IDS_ABOUT_AVFORMAT),
                       FfmpegVersion(avformat_version()));
  lines << VersionLine(ResText(IDS_ABOUT_LIBPNG), PngVersion());
  lines << VersionLine(ResText(IDS_ABOUT_LIBJPEG), JpegVersion());
  lines << VersionLine(ResText(IDS_ABOUT_ZLIB), DottedVersion(zlibVersion()));
  lines << VersionLine(ResText(IDS_ABOUT_LIBCURL), CurlVersion());
  lines << VersionLine(IDS_REALMEDIA, LibraryFileVersion(ProgramFolder() + "helix/tools/librmse3290.so"));
  return ResText(IDS_ABOUT_HEADER) + lines.join('\n');
}

QRegion RegionFromMask(const QImage& mask) {
  QRegion region;
  QImage image = mask.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int x = 0;
    while (x < image.width()) {
      while (x < image.width() && (row[x] & 0xFFFFFF) != 0) ++x;
      int x0 = x;
      while (x < image.width() && (row[x] & 0xFFFFFF) == 0) ++x;
      if (x > x0) region += QRect(x0, y, x - x0, 1);
    }
  }
  return region;
}

QImage CAboutBox::MaskPicture() {
  // A card with rounded corners and a tab at the top, black on white.
  QImage mask(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
  mask.fill(Qt::white);
  QPainter p(&mask);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  // One shape: the tab and the card overlap, and the overlap belongs to both.
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.addRoundedRect(QRectF(0, 24, kPictureWidth, kPictureHeight - 24), 28, 28);
  path.addRoundedRect(QRectF(24, 0, 180, 60), 20, 20);
  p.drawPath(path.simplified());
  return mask;
}

QImage CAboutBox::BackgroundPicture() {
  QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 0, kPictureHeight);
  sky.setColorAt(0, QColor(38, 58, 86));
  sky.setColorAt(1, QColor(12, 18, 30));
  p.fillRect(image.rect(), sky);
  // A strip of film across the top, holes and all.
  p.fillRect(QRect(0, 70, kPictureWidth, 26), QColor(8, 10, 14));
  p.setBrush(QColor(60, 80, 104));
  p.setPen(Qt::NoPen);
  for (int x = 8; x < kPictureWidth; x += 20) {
    p.drawRect(x, 73, 10, 5);
    p.drawRect(x, 88, 10, 5);
  }
  QFont title("Sans", 26, QFont::Bold);
  p.setFont(title);
  p.setPen(QColor(222, 230, 236));
  p.drawText(QRect(36, 8, 260, 56), Qt::AlignLeft | Qt::AlignVCenter, ResText(IDS_APP_TITLE));
  p.setPen(QPen(QColor(70, 96, 124), 1));
  p.drawLine(16, CAboutBox::NoticeRect().top() - 6, kPictureWidth - 16,
             CAboutBox::NoticeRect().top() - 6);
  return image;
}

CAboutBox::CAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  versionText_ = AboutVersionText();
  notice_ = ResText(IDS_ABOUT_NOTICE);
  background_ = BackgroundPicture();
  QImage mask = MaskPicture();
  setFixedSize(mask.size());
  shape_ = RegionFromMask(mask);
  if (!shape_.isEmpty()) setMask(shape_);
  font_ = TextFont();
  if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void CAboutBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, background_);
  p.setFont(font_);
  p.setPen(QColor(192, 204, 210));
  // The version text ends at the bottom of its rectangle; each line stays whole.
  QRect box = VersionTextRect();
  p.drawText(box, Qt::AlignLeft | Qt::AlignBottom, versionText_);
  p.drawText(NoticeRect(), Qt::TextWordWrap, notice_);
}

QRect CAboutBox::VersionTextRect() { return QRect(QPoint(16, kCaptionStrip + 2), QPoint(312, 280)); }

QRect CAboutBox::NoticeRect() { return QRect(QPoint(16, 290), QPoint(310, 349)); }

QFont CAboutBox::TextFont() {
  QFont font("Tahoma");
  font.setPixelSize(11);
  return font;
}

void CAboutBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
  QPoint pos = event->position().toPoint();
  if (pos.y() < kCaptionStrip) {
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  } else {
    pressed_ = true;
  }
}

void CAboutBox::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) move(event->globalPosition().toPoint() - dragOffset_);
}

void CAboutBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QDialog::mouseReleaseEvent(event);
  bool wasPressed = pressed_;
  dragging_ = false;
  pressed_ = false;
  // Released over the box (inside its shape): the click closes it.
  QPoint pos = event->position().toPoint();
  if (wasPressed && rect().contains(pos) && (shape_.isEmpty() || shape_.contains(pos))) accept();
}

void CAboutBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return accept();
  QDialog::keyPressEvent(event);
}
