// The Open Internet Address dialog driven as a user would: typing, OK and Enter,
// the history in the registry, completion, the clipboard, Browse and drops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <filesystem>

#include "app/base/regkey.h"
#include "shell_env.h"
#include "view/shell/openurldialog.h"

namespace fs = std::filesystem;

namespace {

const char* const kHistoryPath = "SOFTWARE\\Marrowline\\Reelwright\\History";

class OpenUrl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "shell_openurldialog_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static inline QApplication* app_ = nullptr;
  void SetUp() override { QApplication::clipboard()->clear(); }

  static void SetHistory(const std::vector<std::pair<std::string, std::string>>& values) {
    RegKey key(registry::HKEY_CURRENT_USER, kHistoryPath, true);
    ASSERT_FALSE(key.IsNull());
    for (const auto& [name, value] : values) ASSERT_TRUE(key.SetString(name.c_str(), value));
  }
  // The stored history values "A".."Z" ("<none>" for a missing one), read afresh.
  static std::vector<std::string> StoredHistory() {
    registry::RegFlush();
    std::vector<std::string> values;
    RegKey key(registry::HKEY_CURRENT_USER, kHistoryPath, false);
    for (char c = 'A'; c <= 'Z'; ++c) {
      std::string value = "<none>";
      const char name[2] = {c, '\0'};
      if (!key.IsNull()) key.GetString(name, value);
      values.push_back(value);
    }
    return values;
  }
  static QStringList Items(const OpenUrlDialog& dialog) {
    QStringList items;
    for (int i = 0; i < dialog.AddressBox()->count(); ++i) items << dialog.AddressBox()->itemText(i);
    return items;
  }

  TempRegistry registry_;
};

TEST_F(OpenUrl, StartsEmptyWithTheHistoryUpToTheFirstGap) {
  SetHistory({{"A", "http://a/"}, {"B", "ftp://b/"}, {"D", "http://d/"}});
  OpenUrlDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Open Internet Address");
  EXPECT_EQ(Items(dialog), (QStringList{"http://a/", "ftp://b/"}));
  EXPECT_EQ(dialog.AddressBox()->currentText(), "");
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  EXPECT_EQ(dialog.BrowseButton()->text(), "&Browse...");
}

TEST_F(OpenUrl, OkStoresTheTrimmedAddressFirstAndDropsAnEqualOlderEntry) {
  SetHistory({{"A", "http://a/"}, {"B", "http://b/"}, {"C", "http://c/"}});
  OpenUrlDialog dialog;
  QLineEdit* edit = dialog.AddressBox()->lineEdit();
  QTest::keyClicks(edit, "   ");
  EXPECT_FALSE(dialog.OkButton()->isEnabled()) << "blanks alone are no address";
  QTest::keyClicks(edit, "http://b/  ");
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
  QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Address(), "http://b/");
  auto stored = StoredHistory();
  EXPECT_EQ(stored[0], "http://b/");
  EXPECT_EQ(stored[1], "http://a/");
  EXPECT_EQ(stored[2], "http://c/");
  EXPECT_EQ(stored[3], "<none>");
}

TEST_F(OpenUrl, TwentySixEntriesAtMost) {
  std::vector<std::pair<std::string, std::string>> full;
  for (char c = 'A'; c <= 'Z'; ++c) full.push_back({std::string(1, c), std::string("http://") + c + "/"});
  SetHistory(full);
  {
    OpenUrlDialog dialog;
    dialog.show();
    ASSERT_EQ(dialog.AddressBox()->count(), 26);
    QTest::keyClicks(dialog.AddressBox()->lineEdit(), "http://new/");
    QTest::keyClick(dialog.AddressBox()->lineEdit(), Qt::Key_Return);  // Enter presses OK
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  auto stored = StoredHistory();
  EXPECT_EQ(stored.front(), "http://new/");
  EXPECT_EQ(stored[1], "http://A/");
  EXPECT_EQ(stored.back(), "http://Y/");  // the 26th entry went

  // Choosing an entry of the list moves it to the front and keeps the count.
  {
    OpenUrlDialog dialog;
    QComboBox* box = dialog.AddressBox();
    box->setCurrentIndex(5);
    emit box->activated(5);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.accept();
    EXPECT_EQ(dialog.Address(), "http://E/");
  }
  auto after = StoredHistory();
  EXPECT_EQ(after[0], "http://E/");
  EXPECT_EQ(after[1], "http://new/");
  EXPECT_EQ(after[5], "http://D/");
  EXPECT_EQ(after[6], "http://F/");
  EXPECT_EQ(after[25], "http://Y/");
}

TEST_F(OpenUrl, EnterWithoutAnAddressDoesNothingAndCancelStoresNothing) {
  OpenUrlDialog dialog;
  dialog.show();
  QTest::keyClick(dialog.AddressBox()->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  QTest::keyClicks(dialog.AddressBox()->lineEdit(), "http://x/");
  QTest::keyClick(dialog.AddressBox()->lineEdit(), Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(StoredHistory()[0], "<none>");
}

TEST_F(OpenUrl, ActivationTakesAnAddressFromTheClipboard) {
  struct Case {
    const char* clipboard;
    const char* box;
  } cases[] = {
      {"ftp://host/scene.wrl", "ftp://host/scene.wrl"},
      {"HTTP://Host/a.wrl", "HTTP://Host/a.wrl"},
      {"https://host/b.wrz", "https://host/b.wrz"},
      {"/home/me/scene.wrl", ""},
      {"ftp:no-slash", ""},
  };
  for (const auto& c : cases) {
    QApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    OpenUrlDialog dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog)) << c.clipboard;
    EXPECT_EQ(dialog.AddressBox()->currentText(), c.box) << c.clipboard;
    EXPECT_EQ(dialog.OkButton()->isEnabled(), *c.box != '\0') << c.clipboard;
  }
  // A box that already holds text is left alone.
  QApplication::clipboard()->setText("http://clip/");
  OpenUrlDialog dialog;
  dialog.AddressBox()->setEditText("typed");
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  EXPECT_EQ(dialog.AddressBox()->currentText(), "typed");
}

TEST_F(OpenUrl, BrowseStartsFromTheTypedPathAndPutsTheChoiceInTheBox) {
  std::vector<std::string> asked;
  std::string answer = "/chosen/scene.wrl";
  bool agree = true;
  OpenUrlDialog dialog(nullptr, [&](QWidget*, std::string& name) {
    asked.push_back(name);
    if (agree) name = answer;
    return agree;
  });
  QTest::keyClicks(dialog.AddressBox()->lineEdit(), "  http://host/x.wrl");
  QTest::mouseClick(dialog.BrowseButton(), Qt::LeftButton);
  EXPECT_EQ(dialog.AddressBox()->currentText(), "/chosen/scene.wrl");
  EXPECT_TRUE(dialog.OkButton()->isEnabled());

  dialog.AddressBox()->setEditText("  /typed/start.wrl");
  agree = false;
  QTest::mouseClick(dialog.BrowseButton(), Qt::LeftButton);
  EXPECT_EQ(dialog.AddressBox()->currentText(), "  /typed/start.wrl");
  EXPECT_EQ(asked, (std::vector<std::string>{"", "/typed/start.wrl"}));
}

TEST_F(OpenUrl, TheOwnFileDialogOffersScenesAndReturnsTheChoice) {
  TempFolder dir;
  std::string scene = dir.Write("scene.wrl", "#VRML V2.0 utf8\n");
  QStringList filters;
  QString title;
  QTimer::singleShot(0, [&] {
    auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!files) return;
    title = files->windowTitle();
    filters = files->nameFilters();
    files->selectFile(QString::fromStdString(scene));
    QMetaObject::invokeMethod(files, "accept");
  });
  std::string name = dir / "start.wrl";
  ASSERT_TRUE(OpenUrlDialog::PromptSceneFile(nullptr, name));
  EXPECT_EQ(name, scene);
  EXPECT_EQ(title, "Open");
  EXPECT_EQ(filters, (QStringList{"VRML Files (*.wrl *.wrz)", "All Files (*)"}));
}

TEST_F(OpenUrl, DropsOfScenesLinksAndShortcutsFillTheBox) {
  TempFolder dir;
  std::string scene = dir.Write("scene.wrl", "#VRML V2.0 utf8\n");
  std::string shortcut = dir.Write("site.url", "[InternetShortcut]\nURL=http://example.org/s.wrl\n");
  std::string picture = dir.Write("picture.png", "\x89PNG");
  fs::create_symlink(scene, dir / "link");

  auto files = [](std::initializer_list<std::string> paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    data->setUrls(urls);
    return data;
  };
  auto* address = new QMimeData;
  address->setData("UniformResourceLocator", QByteArray("http://example.org/u.wrl\0", 25));
  auto* text = new QMimeData;
  text->setText("http://example.org/text.wrl");

  struct Case {
    QMimeData* data;
    bool taken;
    std::string box;
  } cases[] = {
      {files({dir / "link"}), true, fs::canonical(scene).string()},
      {files({shortcut, scene}), true, "http://example.org/s.wrl"},  // the first file counts
      {address, true, "http://example.org/u.wrl"},
      {files({picture}), false, ""},
      {text, false, ""},
  };
  for (auto& c : cases) {
    std::unique_ptr<QMimeData> owned(c.data);
    OpenUrlDialog dialog;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, c.data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    EXPECT_EQ(enter.isAccepted(), c.taken) << c.box;
    if (c.taken) {
      EXPECT_EQ(enter.dropAction(), Qt::LinkAction);
    }
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, c.data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &drop);
    EXPECT_EQ(drop.isAccepted(), c.taken) << c.box;
    EXPECT_EQ(dialog.AddressBox()->currentText().toStdString(), c.box);
    EXPECT_EQ(dialog.OkButton()->isEnabled(), c.taken);
  }
}

TEST_F(OpenUrl, CompletesFromHistoryRecentFilesAndFolders) {
  TempFolder dir;
  dir.Write("scene.wrl", "#VRML V2.0 utf8\n");
  dir.Write("Second.wrz", "");
  dir.Write(".hidden.wrl", "");
  fs::create_directory(dir / "scenes");
  SetHistory({{"A", "http://example.org/a.wrl"}});
  {
    RegKey recent(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright\\Recent File List", true);
    ASSERT_TRUE(recent.SetString("File1", "/home/me/recent.wrl"));
  }
  const QString folder = QString::fromStdString(dir.path());
  QStringList listed = AddressCandidates(folder + "/s", {"http://h/"});
  EXPECT_EQ(listed, (QStringList{"http://h/", folder + "/scenes/", folder + "/scene.wrl", folder + "/Second.wrz"}));
  EXPECT_EQ(ReadRecentFileNames(), QStringList{"/home/me/recent.wrl"});
  EXPECT_TRUE(AddressCandidates("file://" + folder + "/.h", {}).contains("file://" + folder + "/.hidden.wrl"));
  EXPECT_EQ(AddressCandidates("http://ex", {"x"}), QStringList{"x"});
  dir.Write("[odd]*name.wrl", "");
  EXPECT_EQ(AddressCandidates(folder + "/[odd]*", {}), QStringList{folder + "/[odd]*name.wrl"});

  OpenUrlDialog dialog;
  dialog.show();
  QLineEdit* edit = dialog.AddressBox()->lineEdit();
  QTest::keyClicks(edit, "http://ex");
  EXPECT_EQ(dialog.Completer()->currentCompletion(), "http://example.org/a.wrl");
  edit->clear();
  QTest::keyClicks(edit, "/home/me/r");
  EXPECT_EQ(dialog.Completer()->currentCompletion(), "/home/me/recent.wrl");
  edit->clear();
  QTest::keyClicks(edit, folder + "/sce");
  QStringList offered;
  for (int i = 0; dialog.Completer()->setCurrentRow(i); ++i) offered << dialog.Completer()->currentCompletion();
  EXPECT_EQ(offered, (QStringList{folder + "/scenes/", folder + "/scene.wrl"}));
}

}  // namespace

