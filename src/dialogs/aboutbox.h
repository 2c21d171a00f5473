// CAboutBox: the About box: a frameless window shaped by its mask picture, showing
// which versions of the program, the browser control and the platform libraries are
// in use. Dragged by its top strip, closed by a click elsewhere.
#pragma once

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRegion>

#include <cstdint>
#include <optional>
#include <string>

// A file version as four 16-bit parts (most significant first).
struct VersionQuad {
  std::uint16_t part[4] = {0, 0, 0, 0};
};

// Six spaces, the name, then ", version a.b.c.d" or " not found".
QString VersionLine(const QString& name, const std::optional<VersionQuad>& version);
QString VersionLine(unsigned nameStringId, const std::optional<VersionQuad>& version);

// The version note of a shared library file (the browser control carries one).
std::optional<VersionQuad> LibraryFileVersion(const std::string& path);

// "Additional information:\n" and the version lines: the program, the control
// registered in the classes hive, then the platform libraries (Qt, FFmpeg's codec and
// container libraries, libpng, libjpeg, zlib, libcurl) as loaded by this process.
QString AboutVersionText();

// The union of the mask's black pixels, row by row as runs; empty when there is none.
QRegion RegionFromMask(const QImage& mask);

class CAboutBox : public QDialog {
  Q_OBJECT
public:
  static constexpr int kCaptionStrip = 102;  // pixels at the top that drag the box

  explicit CAboutBox(QWidget* parent = nullptr);

  const QString& VersionText() const { return versionText_; }
  const QRegion& Shape() const { return shape_; }
  // The background and mask pictures (322 x 351 each).
  static QImage BackgroundPicture();
  static QImage MaskPicture();
  // Where the version lines and the notice are drawn, and in which font.
  static QRect VersionTextRect();
  static QRect NoticeRect();
  static QFont TextFont();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  QImage background_;
  QRegion shape_;
  QString versionText_;
  QString notice_;
  QFont font_;
  bool dragging_ = false;
  bool pressed_ = false;
  QPoint dragOffset_;
};
