// Importing a screen saver scene through the real dialog, offscreen, with playlists
// written into a registry of the test's own: labels, icons and OK for each kind of
// entry, the playlists and the current one, damaged playlists, the stored size, F4,
// and the Import command that opens the chosen scene.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/base/commandids.h"
#include "app/base/regkey.h"
#include "frame/importcommand.h"
#include "frame/mainframe.h"
#include "host/control/controlregistration.h"
#include "host/loader/resourceloader.h"
#include "qtapplication.h"
#include "saver/playlists.h"
#include "stringids.h"
#include "stringtable.h"
#include "tempregistry.h"
#include "view/shell/importscenedialog.h"

namespace {

const bool registered = testsupport::RegisterQtApplication();

struct Playlist {
  std::string name;
  std::vector<std::string> scenes;
};

void WritePlaylist(const Playlist& p, std::uint32_t count = UINT32_MAX) {
  RegKey key(registry::HKEY_CURRENT_USER, (std::string(saver::kPlaylistsKey) + "\\" + p.name).c_str(), true);
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_FALSE(key.IsNull());
  key.SetDWord(saver::kSceneCountValue, count == UINT32_MAX ? static_cast<std::uint32_t>(p.scenes.size()) : count);
  // Scene values are numbered from 1, so a playlist of two scenes gets Scene1 and Scene2.
  for (std::size_t i = 0; i < p.scenes.size(); ++i)
    key.SetString(("Scene" + std::to_string(i + 1)).c_str(), p.scenes[i]);
}

void SetCurrent(const std::string& name) {
  RegKey key(registry::HKEY_CURRENT_USER, saver::kSaverKey, true);
  key.SetString(saver::kCurrentPlaylistValue, name);
}

// One line of the scene list together with what selecting it does. The defaulted comparison lets a
// test check the whole list at once, order included.
struct Row {
  std::string label;
  int icon;
  bool ok;  // OK enabled with the row selected
  std::string opens;
  bool operator==(const Row&) const = default;
};

// Google Test finds this by the argument's namespace and uses it to print rows that differ;
// without it they would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.label << ", " << r.icon << ", " << r.ok << ", " << r.opens << "}";
}

std::vector<Row> Rows(ImportSceneDialog& dialog, QPushButton* ok) {
  std::vector<Row> rows;
  QTreeWidget* list = dialog.SceneList();
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    // The OK button and the selected scene's name both depend on the current row, so each row is
    // selected before they are read. The last row stays selected afterwards.
    list->setCurrentItem(item);
    rows.push_back({item->text(0).toStdString(), item->data(0, ImportSceneDialog::kIconRole).toInt(), ok->isEnabled(),
                    dialog.GetSelectedSceneName()});
  }
  return rows;
}

QPushButton* OkButton(QDialog& dialog) {
  for (QPushButton* b : dialog.findChildren<QPushButton*>())
    if (b->text().remove('&') == "OK") return b;
  return nullptr;
}

class ImportTest : public testing::Test {
 protected:
  // Declared before the reader, so the test's own registry is in place when the reader is made and
  // is still there when it goes.
  testsupport::TempRegistry registry_;
  saver::PlaylistReader reader_;
};

TEST_F(ImportTest, EachKindOfEntryGetsItsLabelIconAndOk) {
  const std::string file = registry_.folder() + "/scene.wrl";
  WritePlaylist({"Demo",
                 {file, "http://www.example.com/worlds/a.wrl", "built-in:Blue Sky", "built-in: Scene Of The Day ",
                  "built-in:random world", "built-in:  RANDOM WORLD", "built-in:No Such Scene", "built-in:blue sky"}});
  ImportSceneDialog dialog(reader_);
  dialog.show();
  QPushButton* ok = OkButton(dialog);
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->isEnabled());  // nothing selected yet
  EXPECT_EQ(dialog.PlaylistBox()->currentText(), "Demo");
  const std::string sotd = LoadResString(IDS_SCENE_OF_THE_DAY_URL);
  // Eight entries give six rows, because both spellings of the random world are left out. Icon 1
  // marks files and addresses, 2 a built-in scene that exists and 3 one that doesn't. Case and
  // outer spaces don't matter in finding a built-in scene: "blue sky" is found but keeps its own
  // spelling, and the scene of the day opens as the address from the string table.
  const std::vector<Row> expected = {
      {file, 1, true, file},
      {"http://www.example.com/worlds/a.wrl", 1, true, "http://www.example.com/worlds/a.wrl"},
      {"Blue Sky", 2, true, "built-in:Blue Sky"},
      {"Scene Of The Day", 1, true, sotd},
      {"No Such Scene", 3, false, ""},
      {"blue sky", 2, true, "built-in:blue sky"},
  };
  EXPECT_EQ(Rows(dialog, ok), expected);
  EXPECT_EQ(dialog.SceneList()->headerItem()->text(0), QString::fromStdString(LoadResString(21042)));
  EXPECT_EQ(dialog.windowTitle(), QString::fromStdString(LoadResString(21040)));
  // A missing built-in scene can't be chosen: OK and a double click leave it open.
  dialog.SceneList()->setCurrentItem(dialog.SceneList()->topLevelItem(4));
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  dialog.SceneList()->setCurrentItem(dialog.SceneList()->topLevelItem(2));
  // Row 2 is "Blue Sky", which exists, so the step that was just refused for row 4 now closes the
  // dialog.
  ok->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.SelectedScene(), "built-in:Blue Sky");
}

TEST_F(ImportTest, ActivatingASceneActsAsOk) {
  WritePlaylist({"Demo", {"built-in:No Such Scene", "built-in:Orbits"}});
  ImportSceneDialog dialog(reader_);
  dialog.show();
  QTreeWidget* list = dialog.SceneList();
  auto activate = [&](int row) {
    // An item's rectangle is in viewport coordinates, so the clicks go to the viewport and not to
    // the list itself.
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    // Where a single click already activates an item, the first click has done the work, and a
    // double click would go to a dialog that may be closed by now.
    if (!dialog.SingleClick()) QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
  };
  activate(0);  // a scene that can't open: the dialog stays
  EXPECT_TRUE(dialog.isVisible());
  activate(1);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.SelectedScene(), "built-in:Orbits");
}

TEST_F(ImportTest, ThePlaylistsAreListedWithTheCurrentOneSelected) {
  WritePlaylist({"Alpha", {"a.wrl"}});
  WritePlaylist({"Beta", {"b1.wrl", "b2.wrl"}});
  // The current playlist's name is matched without regard to case, while the box shows the name as
  // the key spells it.
  SetCurrent("bETA");
  {
    ImportSceneDialog dialog(reader_);
    ASSERT_EQ(dialog.PlaylistBox()->count(), 2);
    EXPECT_EQ(dialog.PlaylistBox()->currentText(), "Beta");
    EXPECT_EQ(dialog.SceneList()->topLevelItemCount(), 2);
    // Choosing another playlist refills the scene list, from Beta's two rows to Alpha's one.
    dialog.PlaylistBox()->setCurrentIndex(dialog.PlaylistBox()->findText("Alpha"));
    ASSERT_EQ(dialog.SceneList()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.SceneList()->topLevelItem(0)->text(0), "a.wrl");
  }
  SetCurrent("Gamma");  // no such playlist: the first one
  ImportSceneDialog dialog(reader_);
  EXPECT_EQ(dialog.PlaylistBox()->currentIndex(), 0);
}

TEST_F(ImportTest, DamagedPlaylistsLeaveTheListsSane) {
  {
    ImportSceneDialog none(reader_);  // no playlists key at all
    EXPECT_EQ(none.PlaylistBox()->count(), 0);
    EXPECT_EQ(none.SceneList()->topLevelItemCount(), 0);
    EXPECT_FALSE(OkButton(none)->isEnabled());
  }
  const std::string longName(10000, 'n');
  WritePlaylist({"Huge", {"one.wrl", "", "two.wrl"}}, 0xFFFFFFFFu);
  // WritePlaylist always stores a count, so the count is deleted afterwards. Scene1 stays in the
  // key, but without a count no scene is listed.
  WritePlaylist({"NoCount", {"x.wrl"}});
  RegKey(registry::HKEY_CURRENT_USER, (std::string(saver::kPlaylistsKey) + "\\NoCount").c_str(), true)
      .DeleteValue(saver::kSceneCountValue);
  WritePlaylist({"Long", {longName, "built-in:" + longName}});
  // The longest name a key can have is listed whole.
  const std::string longest(255, 'k');
  WritePlaylist({longest, {"kept.wrl"}});
  {
    RegKey bad(registry::HKEY_CURRENT_USER, (std::string(saver::kPlaylistsKey) + "\\Typed").c_str(), true);
    // The count promises two scenes, but Scene1 is a number and not a string. It is skipped
    // without ending the list, so only Scene2 shows up.
    bad.SetDWord(saver::kSceneCountValue, 2);
    bad.SetDWord("Scene1", 7);
    bad.SetString("Scene2", "fine.wrl");
  }
  ImportSceneDialog dialog(reader_);
  QComboBox* box = dialog.PlaylistBox();
  // The five are Huge, NoCount, Long, Typed and the one with the 255-character name: damage inside
  // a playlist doesn't keep it out of the box.
  EXPECT_EQ(box->count(), 5);
  auto labels = [&](const char* playlist) {
    // Selecting the playlist refills the scene list, so the labels are read only after this.
    box->setCurrentIndex(box->findText(playlist));
    std::vector<std::string> out;
    for (int i = 0; i < dialog.SceneList()->topLevelItemCount(); ++i)
      out.push_back(dialog.SceneList()->topLevelItem(i)->text(0).toStdString());
    return out;
  };
  EXPECT_EQ(labels("Huge"), (std::vector<std::string>{"one.wrl", "", "two.wrl"}));
  EXPECT_EQ(labels("NoCount"), std::vector<std::string>{});
  EXPECT_EQ(labels("Typed"), std::vector<std::string>{"fine.wrl"});
  // The built-in entry is shown without its prefix, so both rows read the same; the icon checked
  // further down tells them apart.
  EXPECT_EQ(labels("Long"), (std::vector<std::string>{longName, longName}));
  EXPECT_EQ(labels(longest.c_str()), std::vector<std::string>{"kept.wrl"});
  // An empty file name opens nothing; the long built-in one is missing from the module.
  box->setCurrentIndex(box->findText("Huge"));
  dialog.SceneList()->setCurrentItem(dialog.SceneList()->topLevelItem(1));
  EXPECT_FALSE(OkButton(dialog)->isEnabled());
  box->setCurrentIndex(box->findText("Long"));
  dialog.SceneList()->setCurrentItem(dialog.SceneList()->topLevelItem(1));
  EXPECT_EQ(dialog.SceneList()->topLevelItem(1)->data(0, ImportSceneDialog::kIconRole).toInt(), 3);
  EXPECT_FALSE(OkButton(dialog)->isEnabled());
}

TEST_F(ImportTest, TheDialogReopensAtItsLastSizeNeverSmaller) {
  // The size with nothing stored yet. It outlives the block because the later dialogs are measured
  // against it.
  QSize start;
  {
    ImportSceneDialog dialog(reader_);
    dialog.show();
    start = dialog.size();
    EXPECT_EQ(dialog.minimumSize(), start);
    ASSERT_NE(dialog.findChild<QWidget*>("sizeGrip"), nullptr);
    dialog.resize(start + QSize(120, 80));
    QCoreApplication::processEvents();
    // The size is kept even when the dialog is cancelled.
    dialog.reject();
  }
  std::string stored;
  RegKey(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false).GetString("SSaverImportDlg", stored);
  // The value is width, comma, height. A dialog that starts at 400 by 300 and grows by 120 by 80
  // would store "520,380".
  EXPECT_EQ(stored, std::to_string(start.width() + 120) + "," + std::to_string(start.height() + 80));
  {
    ImportSceneDialog dialog(reader_);
    EXPECT_EQ(dialog.size(), start + QSize(120, 80));
  }
  // "10,10" is well formed but lies below the minimum, and "garbage" and "5" are no pair of
  // numbers; each must give the starting size.
  const std::pair<const char*, QSize> cases[] = {{"10,10", start}, {"garbage", start}, {"5", start}, {"", start}};
  for (const auto& [text, size] : cases) {
    SCOPED_TRACE(text);
    RegKey(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true).SetString("SSaverImportDlg", text);
    ImportSceneDialog dialog(reader_);
    EXPECT_EQ(dialog.size(), size);
  }
}

TEST_F(ImportTest, F4OpensThePlaylistDropDown) {
  WritePlaylist({"Alpha", {"a.wrl"}});
  WritePlaylist({"Beta", {"b.wrl"}});
  ImportSceneDialog dialog(reader_);
  dialog.show();
  // Focus only takes effect in the active window. It is put on the scene list so that F4 arrives
  // there, and the dialog has to open the drop-down from another child.
  QApplication::setActiveWindow(&dialog);
  dialog.SceneList()->setFocus();
  QTest::keyClick(dialog.SceneList(), Qt::Key_F4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.PlaylistBox()->view()->isVisible(); }, 2000));
  // An open drop-down may take the focus to its own list, so either widget will do.
  EXPECT_TRUE(dialog.PlaylistBox()->hasFocus() || dialog.PlaylistBox()->view()->hasFocus());
  dialog.PlaylistBox()->hidePopup();
}

// The Import command is there only with a playlist reader; OK on Blue Sky opens it.
TEST_F(ImportTest, TheImportCommandOpensTheChosenScene) {
  // The main frame creates the control, so a library has to be registered before frame.Create.
  ASSERT_TRUE(UseBuildTreeControl(REELWRIGHT_BIN_DIR));
  WritePlaylist({"Demo", {"built-in:No Such Scene", "built-in:Blue Sky"}});
  ResourceLoader* loader = ResourceLoader::Create();
  {
    CMainFrame frame;
    std::string error;
    ASSERT_TRUE(frame.Create(loader, &error)) << error;
    // Without a reader the command has to stay disabled; installing it again with one replaces
    // that state. UpdateCommandStates is called after each so that the action shows the result.
    InstallImportCommand(frame, nullptr);
    frame.show();
    QCoreApplication::processEvents();
    frame.UpdateCommandStates();
    EXPECT_FALSE(frame.Action(cmd_id::Import)->isEnabled());
    InstallImportCommand(frame, &reader_);
    frame.UpdateCommandStates();
    ASSERT_TRUE(frame.Action(cmd_id::Import)->isEnabled());
    bool shown = false;
    // trigger below runs the dialog modally and returns only when it closes, so the selection and
    // the click are scheduled beforehand. If no dialog is found, the ASSERT leaves just this
    // lambda, and shown stays false for the check after trigger.
    QTimer::singleShot(50, &frame, [&] {
      auto* dialog = qobject_cast<ImportSceneDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      shown = true;
      // Row 0 is a missing scene that would leave OK disabled; row 1 is "Blue Sky".
      dialog->SceneList()->setCurrentItem(dialog->SceneList()->topLevelItem(1));
      OkButton(*dialog)->click();
    });
    frame.Action(cmd_id::Import)->trigger();
    EXPECT_TRUE(shown);
    // The scene may finish opening after trigger has returned, hence the wait of up to 10 seconds.
    // The comparison after it prints the actual path if the wait runs out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.Document().PathName() == "built-in:Blue Sky"; }, 10000));
    EXPECT_EQ(frame.Document().PathName(), "built-in:Blue Sky");
    EXPECT_EQ(frame.Document().GetSceneKind(), CReelwrightDoc::BuiltIn);
  }
  // As in the start-up test, the frame is destroyed before its loader is shut down.
  loader->Shutdown();
  loader->Release();
}

}  // namespace
