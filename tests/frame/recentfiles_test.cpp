// The recent-file list: files and addresses, their menu texts, the registry, and the
// entry that fails to load.
#include <QDir>
#include <QMenuBar>
#include <algorithm>
#include <filesystem>

#include "app/base/regkey.h"
#include "frame/mainframe.h"
#include "frame/recentfiles.h"
#include "framefixture.h"
#include "stringids.h"

namespace {

// AbbreviateUrl depends on its two arguments alone. It keeps the part from the last slash whole
// and cuts the middle, unless that part is itself too long; then just the end of the address
// survives.
TEST(RecentUrlList, AbbreviatesLongAddressesAroundTheLastSlash) {
  const std::string url = "http://www.example.com/scenes/collection/2026/december/garden.wrl";  // 65
  // In the second case 48 less 11 for "/garden.wrl" and 3 for the dots leaves 34 characters of the
  // front, which end in "/coll". In the third the last part has 45 characters against a limit of
  // 30, so the result is the dots and the final 27 characters.
  struct Case {
    std::string url;
    int length;
    std::string expected;
  } cases[] = {
      {"http://a.example/x.wrl", 48, "http://a.example/x.wrl"},
      {url, 48, "http://www.example.com/scenes/coll.../garden.wrl"},
      {"http://example.com/" + std::string(40, 'a') + ".wrl", 30, "..." + std::string(23, 'a') + ".wrl"},
  };
  for (const Case& c : cases) {
    const std::string shown = CRecentUrlList::AbbreviateUrl(c.url, c.length);
    EXPECT_EQ(shown, c.expected);
    // An address within the limit comes back unchanged and may be shorter; one that had to be cut
    // must fill the limit exactly.
    if (c.url.size() > static_cast<std::size_t>(c.length)) {
      EXPECT_EQ(shown.size(), static_cast<std::size_t>(c.length));
    }
  }
}

TEST(RecentUrlList, AddMovesToTheFrontAndKeepsAddressesAsWritten) {
  TempRegistry registry;
  CRecentUrlList list(4, 48);
  list.Add("http://Example.com/A.wrl");
  list.Add("file:///tmp/scene.wrl");
  list.Add("relative.wrl");
  // Entries run from newest to oldest, so the relative name added last is entry 0, resolved
  // against the current folder.
  EXPECT_EQ(list.Entry(0), QDir::current().absoluteFilePath("relative.wrl").toStdString());
  EXPECT_EQ(list.Entry(1), "/tmp/scene.wrl") << "no file:// prefix";
  EXPECT_EQ(list.Entry(2), "http://Example.com/A.wrl");
  list.Add("http://Example.com/A.wrl");
  EXPECT_EQ(list.Entry(0), "http://Example.com/A.wrl");
  // Still 3, because an address already listed is moved and not entered twice. The order is now
  // A.wrl, relative.wrl, scene.wrl.
  EXPECT_EQ(list.Count(), 3);
  list.Add("http://example.com/a.wrl");  // another address: case counts
  list.Add("http://example.com/b.wrl");
  // a.wrl made four, the capacity given to the constructor; b.wrl then pushed scene.wrl off the
  // end.
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Entry(3), QDir::current().absoluteFilePath("relative.wrl").toStdString())
      << "the oldest entry dropped out";

  // Removing by name takes the last entry equal to it, case ignored.
  list.RemoveName("HTTP://EXAMPLE.COM/A.WRL");
  // Entries 1 and 2 were a.wrl and A.wrl, and both match the name without case. The later one
  // goes, so entry 1 must still be a.wrl.
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Entry(1), "http://example.com/a.wrl");

  // A second list object reads the values back, so the checks do not rest on what the first one
  // holds in memory.
  list.WriteList();
  CRecentUrlList back(4, 48);
  back.ReadList();
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Entry(0), "http://example.com/b.wrl");
  RegKey section(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright\\Recent File List", false);
  std::string value;
  // Value names count from 1: entry 0 is File1, and with three entries there is no File4.
  ASSERT_TRUE(section.GetString("File1", value));
  EXPECT_EQ(value, "http://example.com/b.wrl");
  EXPECT_FALSE(section.GetString("File4", value));

  const std::vector<QString> texts = back.MenuTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "&1 http://example.com/b.wrl");
  EXPECT_EQ(texts[1], "&2 http://example.com/a.wrl");
  EXPECT_EQ(texts[2], "&3 relative.wrl") << "a file of the current folder shows by name";
}

TEST(RecentUrlList, TenthEntryAndAmpersands) {
  TempRegistry registry;
  CRecentUrlList list(10, 48);
  // Added from 10 down to 1, so address 1 is the newest and comes first; it alone carries an
  // ampersand.
  for (int i = 10; i >= 1; --i) list.Add("http://example.com/" + std::to_string(i) + (i == 1 ? "&co.wrl" : ".wrl"));
  const std::vector<QString> texts = list.MenuTexts();
  ASSERT_EQ(texts.size(), 10u);
  // A single & marks the shortcut key in a Qt menu text, so one that belongs to the address is
  // doubled. The tenth entry marks the 0 of 10, since 1 is the key of the first.
  EXPECT_EQ(texts[0], "&1 http://example.com/1&&co.wrl");
  EXPECT_EQ(texts[9], "1&0 http://example.com/10.wrl");
}

// Cases moved here from the document's copy of the list, which the desktop's list
// replaces.
TEST(RecentUrlList, AddressesStayAsTypedFilesBecomeFullPaths) {
  TempRegistry registry;
  CRecentUrlList list(3);
  list.Add("HTTP://Example.org/Scenes/A.wrl");
  list.Add("file:///home/me/b.wrl");
  list.Add("relative/c.wrl");
  const std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Entry(0), cwd + "/relative/c.wrl");
  EXPECT_EQ(list.Entry(1), "/home/me/b.wrl");
  EXPECT_EQ(list.Entry(2), "HTTP://Example.org/Scenes/A.wrl");
  // The same address moves to the front; a new one pushes the oldest out.
  list.Add("HTTP://Example.org/Scenes/A.wrl");
  EXPECT_EQ(list.Entry(0), "HTTP://Example.org/Scenes/A.wrl");
  EXPECT_EQ(list.Count(), 3);
  // The list is full with A.wrl, relative/c.wrl and /home/me/b.wrl, so this entry pushes out
  // b.wrl.
  list.Add("http://example.org/scenes/a.wrl");  // another address: case counts
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Entry(0), "http://example.org/scenes/a.wrl");
  EXPECT_EQ(list.Entry(1), "HTTP://Example.org/Scenes/A.wrl");
  EXPECT_EQ(list.Entry(2), cwd + "/relative/c.wrl");
}

TEST(RecentUrlList, FailedScenesAreTakenOut) {
  TempRegistry registry;
  CRecentUrlList list;
  list.Add("/s/one.wrl");
  list.Add("/s/two.wrl");
  list.Add("http://h/three.wrl");
  // The order is three, two, one: index 1 is two.wrl, and one.wrl moves up into its place.
  list.Remove(1);  // opened from the list: that entry goes
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Entry(1), "/s/one.wrl");
  // The entry is a plain path and the name a file address, so the two match only once the prefix
  // is taken off.
  list.RemoveName("file:///S/ONE.wrl");  // by name, case-insensitive
  ASSERT_EQ(list.Count(), 1);
  // An empty name matches no entry and leaves the list as it is.
  list.RemoveName("");
  EXPECT_EQ(list.Count(), 1);
}

TEST(RecentUrlList, MenuTextsNumberDoubleAmpersandsAndShortenAddresses) {
  TempRegistry registry;
  CRecentUrlList list(10, 48);
  for (int i = 0; i < 10; ++i) list.Add("/s/a&b" + std::to_string(i) + ".wrl");
  std::vector<QString> texts = list.MenuTexts();
  ASSERT_EQ(texts.size(), 10u);
  EXPECT_EQ(texts[0], "&1 /s/a&&b9.wrl");
  EXPECT_EQ(texts[9], "1&0 /s/a&&b0.wrl");
  const std::string url = "http://example.org/" + std::string(40, 'x') + "/scene.wrl";
  // The address has 69 characters. "/scene.wrl" takes 10 and the dots 3, which leaves 35 for the
  // front.
  const std::string shortened = CRecentUrlList::AbbreviateUrl(url, 48);
  EXPECT_EQ(shortened.size(), 48u);
  EXPECT_EQ(shortened, url.substr(0, 35) + "..." + "/scene.wrl");
  // A last part too long to keep: the end of the address after "...".
  const std::string longName = "http://h/" + std::string(60, 'y') + ".wrl";
  EXPECT_EQ(CRecentUrlList::AbbreviateUrl(longName, 48), "..." + longName.substr(longName.size() - 45));
  EXPECT_EQ(CRecentUrlList::AbbreviateUrl("http://h/a.wrl", 48), "http://h/a.wrl");
  // The list was full, so the oldest entry, b0, drops out. The limit of 48 covers the address
  // alone; the "&1 " before it is not counted.
  list.Add(url);
  texts = list.MenuTexts();
  EXPECT_EQ(texts[0].toStdString(), "&1 " + shortened);
}

TEST(RecentUrlList, StoredAndReadBack) {
  TempRegistry registry;
  CRecentUrlList list(4);
  list.Add("/a.wrl");
  list.Add("http://h/b.wrl");
  list.WriteList();
  CRecentUrlList again(4);
  again.ReadList();
  ASSERT_EQ(again.Count(), 2);
  EXPECT_EQ(again.Entry(0), "http://h/b.wrl");
  EXPECT_EQ(again.Entry(1), "/a.wrl");
  CRecentUrlList shorter(4);
  shorter.Add("/c.wrl");
  shorter.WriteList();  // entries beyond the list are removed
  CRecentUrlList last(4);
  last.ReadList();
  // If WriteList left the File2 value of the earlier, longer list in place, this would read two
  // entries.
  ASSERT_EQ(last.Count(), 1);
  EXPECT_EQ(last.Entry(0), "/c.wrl");
}

class RecentMenuTest : public DesktopTest {};

TEST_F(RecentMenuTest, LoadedScenesJoinTheFileMenuAndAFailedOneLeavesIt) {
  CMainFrame frame;
  std::string error;
  ASSERT_TRUE(frame.Create(loader_, &error)) << error;
  frame.show();
  EXPECT_TRUE(frame.RecentActions().empty());
  ASSERT_TRUE(frame.OpenScene(TestScene("viewpoints.wrl")));
  // OpenScene returns before the scene is there; the entry is checked after the document reports a
  // scene kind.
  ASSERT_TRUE(PumpUntil([&] { return frame.Document().GetSceneKind() != CReelwrightDoc::NoScene; }));
  ASSERT_EQ(frame.RecentActions().size(), 1u);
  QAction* first = frame.RecentActions()[0];
  EXPECT_TRUE(first->text().startsWith("&1 "));
  EXPECT_TRUE(first->text().endsWith("viewpoints.wrl"));
  EXPECT_EQ(first->data().toUInt(), 57616u);
  EXPECT_EQ(first->statusTip(), "Opens this VRML scene");
  QMenu* file = frame.menuBar()->actions()[0]->menu();
  const auto items = file->actions();
  // Found by pointer, so the test does not depend on how many commands stand above the list. With
  // one entry, the separator and Exit are the next two items.
  const auto at = std::find(items.begin(), items.end(), first);
  ASSERT_NE(at, items.end());
  EXPECT_TRUE((*(at + 1))->isSeparator());
  EXPECT_EQ((*(at + 2))->data().toUInt(), 57665u) << "Exit after the list";

  // A scene from the list that fails to load is taken off it.
  frame.AddToRecentFiles(TestScene("broken.wrl"));
  ASSERT_EQ(frame.RecentFiles().Count(), 2);
  bool failed = false;
  // The wrapper runs the handler already installed before it sets the flag, so that handler's work
  // is done when the wait ends.
  auto previous = frame.View()->onSceneLoadFailed;
  frame.View()->onSceneLoadFailed = [&](const std::string& name) {
    previous(name);
    failed = true;
  };
  // The broken scene was added last and is entry 0. Opening it succeeds, since the failure shows
  // only while it loads.
  ASSERT_TRUE(frame.OpenRecent(0));
  ASSERT_TRUE(PumpUntil([&] { return failed; }));
  ASSERT_EQ(frame.RecentFiles().Count(), 1);
  EXPECT_NE(frame.RecentFiles().Entry(0).find("viewpoints.wrl"), std::string::npos);
  EXPECT_EQ(frame.RecentActions().size(), 1u);

  // An entry that cannot even be opened goes at once.
  frame.AddToRecentFiles(TestScene("missing.wrl"));
  EXPECT_FALSE(frame.OpenRecent(0));
  EXPECT_EQ(frame.RecentFiles().Count(), 1);
}

}  // namespace
