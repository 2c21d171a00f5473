#include <QFile>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QTest>

#include <zlib.h>

#include "dialogs/aboutbox.h"
#include "dialogtest.h"
#include "host/control/controlregistration.h"
#include "stringtable.h"

using dialogtest::TempHome;

namespace {

int Area(const QRegion& region) {
  int area = 0;
  for (const QRect& r : region) area += r.width() * r.height();
  return area;
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

}  // namespace

TEST(AboutBox, RegionFromMaskIsTheUnionOfTheBlackRuns) {
  QImage mask(5, 3, QImage::Format_RGB32);
  mask.fill(Qt::white);
  for (QPoint p : {QPoint(0, 0), QPoint(2, 0), QPoint(3, 0), QPoint(1, 2), QPoint(4, 2)})
    mask.setPixel(p, qRgb(0, 0, 0));
  QRegion region = RegionFromMask(mask);
  EXPECT_EQ(Area(region), 5);
  for (QPoint p : {QPoint(0, 0), QPoint(2, 0), QPoint(3, 0), QPoint(1, 2), QPoint(4, 2)})
    EXPECT_TRUE(region.contains(p)) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(1, 0), QPoint(4, 0), QPoint(0, 1), QPoint(2, 2)})
    EXPECT_FALSE(region.contains(p)) << p.x() << "," << p.y();
  // Grey is not black; no black pixel gives no region.
  QImage white(4, 4, QImage::Format_RGB32);
  white.fill(qRgb(1, 1, 1));
  EXPECT_TRUE(RegionFromMask(white).isEmpty());
}

TEST(AboutBox, VersionLines) {
  VersionQuad v;
  v.part[0] = 7;
  v.part[1] = 0;
  v.part[2] = 2;
  v.part[3] = 54;
  EXPECT_EQ(VersionLine(140, v), "      Apple QuickTime, version 7.0.2.54");
  EXPECT_EQ(VersionLine(140, std::nullopt), "      Apple QuickTime not found");
}

TEST(AboutBox, VersionTextNamesTheProgramTheControlAndTheLibraries) {
  TempHome home;
  QStringList lines = AboutVersionText().split('\n');
  ASSERT_GE(lines.size(), 10);
  EXPECT_EQ(lines[0].toStdString() + "\n", LoadResString(144));
  EXPECT_TRUE(lines[1].startsWith("      Reelwright, version ")) << lines[1].toStdString();
  EXPECT_EQ(lines[2], "      Pavonix VRML Client not found") << "nothing registered";
  EXPECT_TRUE(AboutVersionText().contains(QString(", version %1").arg(qVersion())));
  EXPECT_TRUE(AboutVersionText().contains(QString(", version %1").arg(zlibVersion())));
  // The movie toolbox beside the program, by the version its file carries.
  EXPECT_EQ(lines[3], "      Apple QuickTime, version 7.0.0.0");
  // The RealMedia SDK's encoder library beside the program carries its version.
  EXPECT_TRUE(lines.contains("      RealMedia, version 1.0.0.0")) << AboutVersionText().toStdString();
  // The Windows Media runtime is built beside the program, with its version in the file.
  EXPECT_TRUE(lines.contains("      Windows Media, version 1.0.0.0")) << AboutVersionText().toStdString();

  const std::string library = REELWRIGHT_BIN_DIR "/libpavonix.so";
  if (!QFile::exists(QString::fromStdString(library))) GTEST_SKIP() << "libpavonix.so not built";
  ASSERT_TRUE(RegisterControl(library));
  std::optional<VersionQuad> v = LibraryFileVersion(library);
  ASSERT_TRUE(v);
  EXPECT_GE(v->part[0], 4);
  lines = AboutVersionText().split('\n');
  EXPECT_EQ(lines[2], VersionLine(139, v));
  // A file without a version note.
  EXPECT_FALSE(LibraryFileVersion(home.Path("missing.so").toStdString()));
  EXPECT_FALSE(LibraryFileVersion(REELWRIGHT_SOURCE_DIR "/CMakeLists.txt"));
}

TEST(AboutBox, ShapedDraggedAndClosedByAClick) {
  CAboutBox box;
  EXPECT_EQ(box.size(), QSize(322, 351));
  EXPECT_EQ(CAboutBox::BackgroundPicture().size(), box.size());
  EXPECT_EQ(box.Shape(), RegionFromMask(CAboutBox::MaskPicture()));
  EXPECT_FALSE(box.Shape().contains(QPoint(0, 0)));
  EXPECT_FALSE(box.Shape().contains(QPoint(321, 0)));
  EXPECT_TRUE(box.Shape().contains(QPoint(161, 200)));
  box.show();

  // The top strip drags.
  QPoint before = box.pos();
  SendMouse(&box, QEvent::MouseButtonPress, QPoint(100, 40), Qt::LeftButton);
  SendMouse(&box, QEvent::MouseMove, QPoint(130, 60), Qt::LeftButton);
  SendMouse(&box, QEvent::MouseButtonRelease, QPoint(130, 60), Qt::NoButton);
  EXPECT_EQ(box.pos() - before, QPoint(30, 20));
  EXPECT_TRUE(box.isVisible());
  // Pressed below the strip and released outside: still open.
  SendMouse(&box, QEvent::MouseButtonPress, QPoint(100, 200), Qt::LeftButton);
  SendMouse(&box, QEvent::MouseButtonRelease, QPoint(400, 200), Qt::NoButton);
  EXPECT_TRUE(box.isVisible());
  // A click below the strip closes it.
  SendMouse(&box, QEvent::MouseButtonPress, QPoint(100, 200), Qt::LeftButton);
  SendMouse(&box, QEvent::MouseButtonRelease, QPoint(102, 201), Qt::NoButton);
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), QDialog::Accepted);
}

TEST(AboutBox, TheWindowIsWholeAndEveryVersionLineShowsInFull) {
  TempHome home;
  // Where the top tab meets the card the window is solid: the title is not cut away
  // and clicks there land on the box.
  QRegion shape = RegionFromMask(CAboutBox::MaskPicture());
  for (QPoint p : {QPoint(100, 30), QPoint(100, 50), QPoint(40, 40), QPoint(190, 55)})
    EXPECT_TRUE(shape.contains(p)) << p.x() << "," << p.y();
  // The version text fits its box unwrapped: as many lines as it has, none wider.
  CAboutBox box;
  const QStringList lines = box.VersionText().split('\n');
  EXPECT_GE(lines.size(), 13) << "the header and twelve version lines";
  QFontMetrics metrics(CAboutBox::TextFont());
  QRect area = CAboutBox::VersionTextRect();
  EXPECT_LE(lines.size() * metrics.lineSpacing(), area.height());
  for (const QString& line : lines)
    EXPECT_LE(metrics.horizontalAdvance(line), area.width()) << line.toStdString();
  // The box lies inside the window's shape, below the dragging strip, above the notice.
  EXPECT_GE(area.top(), CAboutBox::kCaptionStrip);
  EXPECT_LT(area.bottom(), CAboutBox::NoticeRect().top());
  EXPECT_TRUE(shape.contains(area.topLeft()) && shape.contains(area.bottomRight()));
}
