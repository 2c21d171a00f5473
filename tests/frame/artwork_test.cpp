// The toolbar pictures: every button of both toolbars has one, drawn from its built-in
// SVG file at both sizes, and the pictures differ from one another.
#include <QDir>
#include <QImage>
#include <QSet>
#include <QSvgRenderer>
#include <set>

#include "frame/artwork.h"
#include "frame/commands.h"
#include "framefixture.h"

namespace {

std::vector<unsigned> ToolbarCommands() {
  std::vector<unsigned> ids;
  for (const auto* buttons : {&StandardButtons(), &NavigationButtons()})
    for (unsigned id : *buttons)
      if (id != 0) ids.push_back(id);
  return ids;
}

// The share of pixels that are not fully transparent.
double Coverage(const QImage& image) {
  int covered = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) ++covered;
  return static_cast<double>(covered) / (image.width() * image.height());
}

TEST(Artwork, EveryToolbarButtonHasAPictureAtBothSizes) {
  TestApp();
  for (unsigned id : ToolbarCommands()) {
    const QIcon icon = CommandIcon(id);
    ASSERT_FALSE(icon.isNull()) << id;
    for (int size : {16, 32}) {
      const QImage image = icon.pixmap(size, size).toImage();
      EXPECT_EQ(image.size(), QSize(size, size)) << id;
      // Something is drawn, and it is not a filled square.
      const double coverage = Coverage(image);
      EXPECT_GT(coverage, 0.05) << id << " at " << size;
      EXPECT_LT(coverage, 0.99) << id << " at " << size;
    }
  }
  EXPECT_TRUE(CommandIcon(cmd_id::Exit).isNull()) << "a command without a button has no picture";
}

TEST(Artwork, NoTwoButtonsShareAPicture) {
  TestApp();
  QSet<QByteArray> seen;
  for (unsigned id : ToolbarCommands()) {
    const QImage image = CommandIcon(id).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    EXPECT_FALSE(seen.contains(bytes)) << id;
    seen.insert(bytes);
  }
}

TEST(Artwork, EveryPictureFileIsValidSvgOnTheSixteenPixelGrid) {
  TestApp();
  const QStringList files = QDir(":/toolbar").entryList({"*.svg"});
  ASSERT_GE(files.size(), static_cast<qsizetype>(ToolbarCommands().size()));
  for (const QString& file : files) {
    QSvgRenderer svg(":/toolbar/" + file);
    EXPECT_TRUE(svg.isValid()) << file.toStdString();
    EXPECT_EQ(svg.viewBoxF(), QRectF(0, 0, 16, 16)) << file.toStdString();
  }
}

}  // namespace
