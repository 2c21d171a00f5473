// Links, Internet shortcuts and the scene names taken from dragged data.
#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>

#include <filesystem>

#include "shell_env.h"
#include "view/shell/droppednames.h"
#include "view/shell/shelllinks.h"

namespace fs = std::filesystem;

namespace {

// The first line is a VRML header, so a file with this text can be told from other files by
// content alone, as the case without an extension needs.
const char* const kScene = "#VRML V2.0 utf8\nShape {}\n";

TEST(ShellLinks, SymbolicLinksResolveToTheirFinalTarget) {
  TempFolder dir;
  std::string scene = dir.Write("scene.wrl", kScene);
  fs::create_directory(dir / "sub");
  // A relative target counts from the folder that holds the link, so from "sub" the path
  // "../scene.wrl" leads back to the scene in the temporary folder.
  fs::create_symlink("../scene.wrl", dir / "sub/rel.wrl");      // relative target
  fs::create_symlink(dir / "sub/rel.wrl", dir / "chain.wrl");   // a link to a link
  fs::create_symlink(dir / "gone.wrl", dir / "broken.wrl");

  // The marker value shows whether a call wrote to its output parameter.
  std::string out = "untouched";
  ASSERT_TRUE(ResolveShellLink(dir / "sub/rel.wrl", out));
  // The expected path is canonical too, so the comparison also holds when the temporary folder
  // itself is reached through a link.
  EXPECT_EQ(out, fs::canonical(scene).string());
  ASSERT_TRUE(ResolveShellLink(dir / "chain.wrl", out));
  EXPECT_EQ(out, fs::canonical(scene).string());

  // The successful calls above have overwritten the marker, so it is set again. The three failing
  // calls share it, and a write by one of them shows in the check after them.
  out = "untouched";
  EXPECT_FALSE(ResolveShellLink(dir / "broken.wrl", out));
  EXPECT_FALSE(ResolveShellLink(scene, out));  // a plain file is no link
  EXPECT_FALSE(ResolveShellLink(dir / "missing.wrl", out));
  EXPECT_EQ(out, "untouched");
}

// The cases are files written one by one and resolved through the same call as symbolic links.
// They cover spaces and carriage returns around keys and values, percent and "\s" escapes, the
// choice of group and the required link type.
TEST(ShellLinks, DesktopLinkEntriesGiveTheirUrl) {
  TempFolder dir;
  struct Case {
    const char* text;
    bool resolves;
    std::string target;
  } cases[] = {
      {"[Desktop Entry]\nType=Link\nName=Scene\nURL=file:///home/me/My%20Scenes/a.wrl\n", true,
       "/home/me/My Scenes/a.wrl"},
      {"[Desktop Entry]\r\nType = Link\r\nURL = http://example.org/w.wrl?x=1\r\n", true,
       "http://example.org/w.wrl?x=1"},
      {"[Desktop Entry]\nType=Link\nURL=/plain/path\\swith\\sblank.wrl\n", true, "/plain/path with blank.wrl"},
      // The first URL of the entry group counts; other groups don't.
      {"[Other]\nURL=http://wrong/\n[Desktop Entry]\nURL=http://right/\nURL=http://later/\nType=Link\n", true,
       "http://right/"},
      {"[Desktop Entry]\nType=Application\nExec=sh -c evil\nURL=http://x/\n", false, ""},
      {"[Desktop Entry]\nType=Link\n", false, ""},
      {"[Desktop Entry]\nType=Link\nURL=\n", false, ""},
      {"Type=Link\nURL=http://nogroup/\n", false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives the files the names link0.desktop, link1.desktop and so on. The symbolic
    // link further down relies on this numbering, so a case put in before the second one would
    // change its target.
    std::string file = dir.Write("link" + std::to_string(n++) + ".desktop", c.text);
    std::string out = "untouched";
    EXPECT_EQ(ResolveShellLink(file, out), c.resolves) << c.text;
    // A refused entry has to leave the output as it was, so the marker is the expected value for
    // those cases.
    EXPECT_EQ(out, c.resolves ? c.target : "untouched") << c.text;
  }
  // The same text under another extension is no desktop link.
  std::string other = dir.Write("link.txt", cases[0].text);
  std::string out;
  EXPECT_FALSE(ResolveShellLink(other, out));
  // A symbolic link to a desktop link gives the address behind both.
  fs::create_symlink(dir / "link1.desktop", dir / "to-link.desktop");
  // link1.desktop is the second case, so one call has to follow the symbolic link first and then
  // read the URL from the entry it leads to.
  ASSERT_TRUE(ResolveShellLink(dir / "to-link.desktop", out));
  EXPECT_EQ(out, "http://example.org/w.wrl?x=1");
}

// Group names, keys and the extension match in either letter case, and a byte order mark, quotes
// and trailing blanks are dropped. "BASEURL" must not be taken for "URL", and the address has to
// stand in the shortcut's own group.
TEST(ShellLinks, InternetShortcutsGiveTheirAddress) {
  TempFolder dir;
  struct Case {
    const char* name;
    const char* text;
    bool reads;
    std::string url;
  } cases[] = {
      {"a.url", "[InternetShortcut]\r\nURL=http://example.org/a.wrl\r\n", true, "http://example.org/a.wrl"},
      {"b.URL", "\xEF\xBB\xBF[internetshortcut]\nurl = \"ftp://host/b.wrz\" \nIconIndex=0\n", true, "ftp://host/b.wrz"},
      {"c.url", "[DEFAULT]\nBASEURL=http://base/\n[InternetShortcut]\nIDList=\nURL=http://c/\n", true, "http://c/"},
      {"d.url", "[Other]\nURL=http://d/\n", false, ""},
      {"e.url", "[InternetShortcut]\nURL=\n", false, ""},  // no address: the name stays
      {"f.lnk", "[InternetShortcut]\nURL=http://f/\n", false, ""},
      {"g.url.txt", "[InternetShortcut]\nURL=http://g/\n", false, ""},
  };
  for (const auto& c : cases) {
    std::string file = dir.Write(c.name, c.text);
    std::string out = "untouched";
    EXPECT_EQ(ReadInternetShortcut(file, out), c.reads) << c.name;
    EXPECT_EQ(out, c.reads ? c.url : "untouched") << c.name;
  }
  std::string out;
  EXPECT_FALSE(ReadInternetShortcut(dir / "missing.url", out));
  // A link to a shortcut resolves in both steps.
  fs::create_symlink(dir / "a.url", dir / "link-to-shortcut");
  // The link's own name has no ".url" ending, so the shortcut is recognised only once the link has
  // been resolved to a.url.
  EXPECT_EQ(ResolveDroppedFile(dir / "link-to-shortcut"), "http://example.org/a.wrl");
  // The shortcut e.url has an empty address, so nothing can be read from it and the file's own
  // path comes back.
  EXPECT_EQ(ResolveDroppedFile(dir / "e.url"), dir / "e.url");
}

// The caller owns the returned object; the tests put it into a unique_ptr at once.
QMimeData* UriList(const QList<QUrl>& urls) {
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

// A symbolic link, a shortcut and a web address go in together, and the names have to come out in
// the same order, one for each entry.
TEST(DroppedNames, FileListsResolveEachFileAndKeepAddresses) {
  TempFolder dir;
  std::string scene = dir.Write("scene.wrl", kScene);
  std::string shortcut = dir.Write("web.url", "[InternetShortcut]\nURL=http://example.org/w.wrl\n");
  fs::create_symlink(scene, dir / "link.wrl");
  std::unique_ptr<QMimeData> data(UriList({QUrl::fromLocalFile(QString::fromStdString(dir / "link.wrl")),
                                           QUrl::fromLocalFile(QString::fromStdString(shortcut)),
                                           QUrl(QStringLiteral("https://example.org/x%20y.wrz"))}));
  // The text is set beside the file list to show which one wins: if it were read as well, there
  // would be a fourth name.
  data->setText(QStringLiteral("ignored while there is a file list"));
  auto names = ExtractDroppedNames(*data);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], fs::canonical(scene).string());
  EXPECT_EQ(names[1], "http://example.org/w.wrl");
  // The web address keeps its "%20". In the desktop entry test a file address is decoded instead,
  // because it turns into a local path.
  EXPECT_EQ(names[2], "https://example.org/x%20y.wrz");
}

TEST(DroppedNames, TextAndUrlFormat) {
  struct Case {
    const char* text;
    std::string name;
  } cases[] = {
      {"file:C:\\scenes\\a.wrl", "C:\\scenes\\a.wrl"},
      {"FILE:/home/me/a.wrl", "FILE:/home/me/a.wrl"},  // "file:/..." passes unchanged
      {"file:///home/me/a.wrl", "file:///home/me/a.wrl"},
      {"  http://example.org/a.wrl\n", "http://example.org/a.wrl"},
      {"file:", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    QMimeData data;
    data.setText(QString::fromUtf8(c.text));
    auto names = ExtractDroppedNames(data);
    // Blank text, or a prefix with nothing behind it, has to give an empty list and not a list
    // with one empty name.
    if (c.name.empty()) {
      EXPECT_TRUE(names.empty()) << c.text;
    } else {
      ASSERT_EQ(names.size(), 1u) << c.text;
      EXPECT_EQ(names[0], c.name);
    }
  }
  QMimeData url;
  // The explicit length carries the zero byte and what follows it into the data: 24 characters of
  // address, the zero and 4 more make 29. The name has to end at the zero.
  url.setData(QString::fromLatin1(kUrlMimeFormat), QByteArray("http://example.org/u.wrl\0junk", 29));
  EXPECT_EQ(ExtractDroppedNames(url), std::vector<std::string>{"http://example.org/u.wrl"});
  QMimeData nothing;
  nothing.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
  EXPECT_TRUE(ExtractDroppedNames(nothing).empty());
}

TEST(DroppedNames, FilesThatAreNotScenesAreRefused) {
  TempFolder dir;
  std::string wrl = dir.Write("a.wrl", kScene);
  // The length is passed because the last of the four bytes is zero, and a string built from the
  // bare literal would stop before it.
  std::string wrz = dir.Write("b.WRZ", std::string("\x1f\x8b\x08\x00", 4));
  std::string gz = dir.Write("c.wrl.gz", std::string("\x1f\x8b\x08\x00", 4));
  std::string sniffed = dir.Write("scene-without-extension", kScene);
  std::string png = dir.Write("picture.png", "\x89PNG\r\n");
  // The text shares its first five characters with a real header, so a check of "#VRML" alone
  // would wrongly accept it.
  std::string text = dir.Write("notes.txt", "#VRMLish but not a header\n");
  fs::create_directory(dir / "folder.wrl");
  fs::create_symlink(png, dir / "png-link.wrl");  // named like a scene, points at a picture

  struct Case {
    std::string name;
    bool scene;
  } cases[] = {
      {wrl, true}, {wrz, true}, {gz, true}, {sniffed, true},
      {"file://" + wrl, true}, {"built-in:welcome", true}, {"http://example.org/any", true},
      {png, false}, {text, false}, {dir / "folder.wrl", false}, {dir / "missing.wrl", false},
      {"file://" + png, false}, {"", false}, {"just some words", false},
  };
  // A web address passes without a scene extension, but a local name has to lead to a real file:
  // the folder and the missing file are refused in spite of their ".wrl" endings.
  for (const auto& c : cases) EXPECT_EQ(IsSceneName(c.name), c.scene) << c.name;

  std::unique_ptr<QMimeData> mixed(UriList({QUrl::fromLocalFile(QString::fromStdString(png)),
                                            QUrl::fromLocalFile(QString::fromStdString(wrl)),
                                            QUrl::fromLocalFile(QString::fromStdString(dir / "png-link.wrl"))}));
  // Of the three files only a.wrl is left. The link is named like a scene, but it leads to the
  // picture and so is dropped with it.
  EXPECT_EQ(SceneNamesFromMimeData(*mixed), std::vector<std::string>{wrl});
  std::unique_ptr<QMimeData> pictures(UriList({QUrl::fromLocalFile(QString::fromStdString(png))}));
  EXPECT_TRUE(SceneNamesFromMimeData(*pictures).empty());
}

}  // namespace
