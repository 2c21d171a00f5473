// The desktop entry, icon and scene file types: consistent with each other, and put
// in place by the install step (into a temporary prefix, never the machine's).
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "shell_env.h"
#include "view/shell/appicon.h"

namespace fs = std::filesystem;

namespace {

const std::string kDesktopDir = std::string(REELWRIGHT_SOURCE_DIR) + "/res/desktop";

std::map<QString, QString> DesktopEntry(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
  std::map<QString, QString> keys;
  QString group;
  while (!file.atEnd()) {
    QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      group = line;
      continue;
    }
    int eq = line.indexOf('=');
    EXPECT_GT(eq, 0) << line.toStdString();
    EXPECT_EQ(group, "[Desktop Entry]");
    EXPECT_FALSE(keys.count(line.left(eq))) << "duplicate key " << line.toStdString();
    keys[line.left(eq)] = line.mid(eq + 1);
  }
  return keys;
}

// Every type and alias the package defines, with their globs.
std::map<QString, std::set<QString>> MimePackage(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&file);
  std::map<QString, std::set<QString>> types;
  QString current;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"mime-type") current = xml.attributes().value("type").toString(), types[current];
    if (xml.name() == u"alias") types[xml.attributes().value("type").toString()];
    if (xml.name() == u"glob") types[current].insert(xml.attributes().value("pattern").toString());
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return types;
}

TEST(DesktopFiles, EntryAndFileTypesAgree) {
  auto entry = DesktopEntry(QString::fromStdString(kDesktopDir + "/reelwright.desktop"));
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], "Reelwright");
  // One scene a start: the program opens the name it is given.
  EXPECT_EQ(entry["Exec"], "reelwright %f");
  EXPECT_EQ(entry["Icon"], "reelwright");
  EXPECT_TRUE(fs::exists(kDesktopDir + "/" + entry["Icon"].toStdString() + ".svg"));
  EXPECT_TRUE(entry["Categories"].endsWith(';'));

  auto types = MimePackage(QString::fromStdString(kDesktopDir + "/reelwright-vrml.xml"));
  QStringList listed = entry["MimeType"].split(';', Qt::SkipEmptyParts);
  EXPECT_EQ(listed, (QStringList{"model/vrml", "x-world/x-vrml", "model/x-vrml-compressed"}));
  for (const QString& type : listed) EXPECT_TRUE(types.count(type)) << type.toStdString() << " is not defined";
  EXPECT_EQ(types["model/vrml"], (std::set<QString>{"*.wrl"}));
  EXPECT_TRUE(types["model/x-vrml-compressed"].count("*.wrz"));
}

TEST(DesktopFiles, InstallStepPutsThemWhereDesktopsLook) {
  TempFolder prefix;
  std::string command = std::string("\"") + RW_CMAKE_COMMAND + "\" --install \"" + RW_BUILD_DIR +
                        "\" --component desktop --prefix \"" + prefix.path() + "\" > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string share = prefix / "share";
  EXPECT_TRUE(fs::is_regular_file(share + "/applications/reelwright.desktop"));
  EXPECT_TRUE(fs::is_regular_file(share + "/icons/hicolor/scalable/apps/reelwright.svg"));
  ASSERT_TRUE(fs::is_regular_file(share + "/mime/packages/reelwright-vrml.xml"));

  // The shared MIME database of the prefix (not the machine's) builds from the package
  // and tells scene files apart by name and by content.
  if (std::system("command -v update-mime-database > /dev/null") != 0) GTEST_SKIP() << "no update-mime-database";
  ASSERT_EQ(std::system(("update-mime-database \"" + share + "/mime\" > /dev/null 2>&1").c_str()), 0);
  TempFolder files;
  files.Write("a.wrl", "#VRML V2.0 utf8\n");
  files.Write("b.wrz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  files.Write("no-extension", "#VRML V2.0 utf8\nShape {}\n");
  // Only the prefix: what is found comes from our package alone.
  ::setenv("XDG_DATA_DIRS", share.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (prefix / "none").c_str(), 1);
  QMimeDatabase db;
  EXPECT_EQ(db.mimeTypeForFile(QString::fromStdString(files / "a.wrl")).name(), "model/vrml");
  EXPECT_EQ(db.mimeTypeForFile(QString::fromStdString(files / "b.wrz")).name(), "model/x-vrml-compressed");
  EXPECT_EQ(db.mimeTypeForFile(QString::fromStdString(files / "no-extension")).name(), "model/vrml");
  EXPECT_EQ(db.mimeTypeForName("x-world/x-vrml").name(), "model/vrml");
  EXPECT_TRUE(db.mimeTypeForName("model/x-vrml-compressed").inherits("application/gzip"));
}

TEST(DesktopFiles, WindowIconIsTheReelAtEverySize) {
  int argc = 1;
  char name[] = "shell_desktopfiles_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QIcon icon = ReelwrightIcon();
  ASSERT_FALSE(icon.isNull());
  for (int size : {16, 48, 256}) {
    QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size << ": the corners outside the reel stay clear";
    // The reel's dark inside between two holes, and the cube's light top face.
    QColor inside = image.pixelColor(size * 36 / 128, size * 36 / 128);
    EXPECT_LT(inside.lightness(), 60) << size;
    QColor top = image.pixelColor(size * 64 / 128, size * 50 / 128);
    EXPECT_GT(top.red(), 200) << size;
    EXPECT_GT(top.green(), 180) << size;
  }
}

}  // namespace
