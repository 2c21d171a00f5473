// The movie save dialog and the Movie Information dialog, driven the way a
// user would: texts, the two extra controls, overwrite confirmation, sizes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QTreeView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <functional>

#include "output/moviesavedialog.h"
#include "output/movieformat.h"
#include "app/base/regkey.h"
#include "dialogs/filedialog/sizegripbar.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it exists, so these have
// static storage.
int argc = 1;
char name[] = "output_moviesavedialog_test";
char* argv[] = {name, nullptr};

template <class Dialog>
void WhenShowing(std::function<void(Dialog&)> act) {
  // Must be called before the dialog's exec(): the zero timer fires in the event loop that exec()
  // starts, when the dialog is already the active modal widget. act is copied into the lambda
  // because the parameter is gone by then. act itself has to close the dialog, or exec() does not
  // return.
  QTimer::singleShot(0, [act] {
    auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    act(*dialog);
  });
}

// Qt allows one QApplication at a time, so the suite shares it, while registry_ and dir_ are built
// anew for each test.
class MovieDialogs : public ::testing::Test {
protected:
  static void SetUpTestSuite() { app_ = new QApplication(argc, argv); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static QApplication* app_;
  ScratchRegistry registry_;
  TempDir dir_;
};
QApplication* MovieDialogs::app_ = nullptr;

TEST_F(MovieDialogs, InformationOkStoresCancelKeeps) {
  MovieInfo info{"Old title", "Me", "(c) me", "Line one"};
  WhenShowing<MovieInfoDialog>([](MovieInfoDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Movie Information");
    EXPECT_EQ(d.TitleEdit()->text(), "Old title");
    d.TitleEdit()->setText("Changed");
    // The edit above must be dropped here: info may change only when the dialog is accepted.
    d.reject();
  });
  MovieInfoDialog(info, nullptr).exec();
  EXPECT_EQ(info.Title, "Old title");

  WhenShowing<MovieInfoDialog>([](MovieInfoDialog& d) {
    d.TitleEdit()->setText("New title");
    d.AuthorEdit()->setText("Someone");
    // An emptied field has to be stored as empty, not taken as left alone.
    d.CopyrightEdit()->setText("");
    d.DescriptionEdit()->setPlainText("Two\nlines");
    static_cast<QDialog&>(d).accept();  // as the Save button does
  });
  MovieInfoDialog(info, nullptr).exec();
  EXPECT_EQ(info.Title, "New title");
  EXPECT_EQ(info.Author, "Someone");
  EXPECT_EQ(info.Copyright, "");
  EXPECT_EQ(info.Description, "Two\nlines");
}

TEST_F(MovieDialogs, InformationSizeIsRememberedButNeverBelowTheLaidOutSize) {
  MovieInfo info;
  QSize initial;
  {
    MovieInfoDialog first(info, nullptr);
    initial = first.minimumSize();
    // With a minimum of 300 x 200 this asks for 450 x 290, and the stored text must then be
    // "450,290". The dialog is never shown, and it is rejected, so Cancel has to save the size as
    // well.
    first.resize(initial.width() + 150, initial.height() + 90);
    first.reject();
  }
  RegKey app(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright", false);
  std::string saved;
  ASSERT_TRUE(app.GetString("MoviesPropsDlg", saved));
  EXPECT_EQ(saved, std::to_string(initial.width() + 150) + "," + std::to_string(initial.height() + 90));
  {
    MovieInfoDialog second(info, nullptr);
    EXPECT_EQ(second.size(), QSize(initial.width() + 150, initial.height() + 90));
  }
  // A stored width below the minimum is ignored in that dimension only.
  app.SetString("MoviesPropsDlg", "10," + std::to_string(initial.height() + 40));
  // Width 10 is under the minimum and falls back to the initial width, while the stored height
  // still counts.
  MovieInfoDialog third(info, nullptr);
  EXPECT_EQ(third.size(), QSize(initial.width(), initial.height() + 40));
  // Text that holds no size leaves the dialog at its laid-out size.
  app.SetString("MoviesPropsDlg", "garbage");
  MovieInfoDialog fourth(info, nullptr);
  EXPECT_EQ(fourth.size(), initial);
}

TEST_F(MovieDialogs, SaveDialogShowsPropertiesOnlyWithInformation) {
  MovieInfo info;
  MovieSaveDialog avi(dir_.File("Scene"), 61449, nullptr, true, nullptr);
  EXPECT_TRUE(avi.OpenCheck()->isChecked());
  EXPECT_EQ(avi.OpenCheck()->text(), "&Open movie when finished");
  // isHidden() tells whether the button itself was hidden. isVisible() would be false for both
  // dialogs, as neither is ever shown.
  EXPECT_TRUE(avi.PropertiesButton()->isHidden());
  EXPECT_EQ(avi.nameFilters(), QStringList{"AVI File (*.avi)"});
  MovieSaveDialog wmv(dir_.File("Scene"), 176, &info, false, nullptr);
  EXPECT_FALSE(wmv.OpenCheck()->isChecked());
  EXPECT_FALSE(wmv.PropertiesButton()->isHidden());
  // "*.*" means every file, also those without a dot in the name.
  EXPECT_EQ(MovieSaveDialog::NameFilters("Movies|*.avi;*.mov|All|*.*|"),
            (QStringList{"Movies (*.avi *.mov)", "All (*)"}));
}

TEST_F(MovieDialogs, ChooserReturnsTheChosenFileAndCheckBox) {
  DesktopMovieSaveChooser chooser;
  std::string path = dir_.File("Scene");
  bool open = false;
  WhenShowing<MovieSaveDialog>([this](MovieSaveDialog& d) {
    d.selectFile(QString::fromStdString(dir_.File("Chosen.avi")));
    d.OpenCheck()->setChecked(true);
    // QFileDialog makes accept() protected, so the call goes through QDialog, where it is public.
    // It is virtual, so the dialog's own override still runs.
    static_cast<QDialog&>(d).accept();  // as the Save button does
  });
  ASSERT_TRUE(chooser.ChooseMovieFile(path, 61449, nullptr, open));
  EXPECT_EQ(path, dir_.File("Chosen.avi"));
  EXPECT_TRUE(open);

  WhenShowing<MovieSaveDialog>([](MovieSaveDialog& d) {
    // The box is cleared before cancelling, so open staying true below shows that a cancelled
    // dialog writes nothing back, neither the path nor the check box.
    d.OpenCheck()->setChecked(false);
    d.reject();
  });
  EXPECT_FALSE(chooser.ChooseMovieFile(path, 61449, nullptr, open));
  EXPECT_EQ(path, dir_.File("Chosen.avi"));
  EXPECT_TRUE(open);
}

TEST_F(MovieDialogs, ExtraControlsSitBelowTheStandardOnesAndPropertiesEditsTheInformation) {
  DesktopMovieSaveChooser chooser;
  MovieInfo info{"Before", "", "", ""};
  std::string path = dir_.File("Scene");
  bool open = false;
  // The rectangles are copied out while the dialog is up and compared after ChooseMovieFile() has
  // returned.
  QRect properties, cancel, ok, check, typeLabel, grip, dialogRect;
  WhenShowing<MovieSaveDialog>([&](MovieSaveDialog& d) {
    // Maps each control to the dialog's coordinates, so controls with different parents can be
    // compared.
    auto in = [&d](const QWidget* w) { return QRect(w->mapTo(&d, QPoint()), w->size()); };
    properties = in(d.PropertiesButton());
    cancel = in(d.StandardControl(CFileDialogEx::kCancelButton));
    ok = in(d.StandardControl(CFileDialogEx::kOkButton));
    check = in(d.OpenCheck());
    typeLabel = in(d.StandardControl(CFileDialogEx::kFileTypeLabel));
    // Without a grip the empty rectangle ends at (-1, -1), which cannot match the dialog's corner,
    // so the check below fails.
    grip = d.SizeGrip() ? d.SizeGrip()->geometry() : QRect();
    dialogRect = d.rect();
    // Queued before the click, because click() does not return until the Information dialog it
    // opens has closed.
    QTimer::singleShot(0, [] {
      auto* infoDialog = dynamic_cast<MovieInfoDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(infoDialog);
      infoDialog->TitleEdit()->setText("After");
      infoDialog->accept();
    });
    d.PropertiesButton()->click();
    d.selectFile(QString::fromStdString(dir_.File("Movie.wmv")));
    d.OpenCheck()->setChecked(true);
    static_cast<QDialog&>(d).accept();
  });
  ASSERT_TRUE(chooser.ChooseMovieFile(path, 176, &info, open));
  EXPECT_EQ(path, dir_.File("Movie.wmv"));
  EXPECT_TRUE(open);
  EXPECT_EQ(info.Title, "After");
  // Properties must continue the button column: with OK at 300 and Cancel at 330 it belongs at
  // 360. Whole rectangles are compared, so left edge and size must match Cancel's too.
  EXPECT_EQ(properties, cancel.translated(0, cancel.top() - ok.top()));
  // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap of 4. A
  // label at 340 with height 20 has its bottom at 359, which puts the check box at 364.
  EXPECT_EQ(check.topLeft(), QPoint(typeLabel.left(), typeLabel.bottom() + 1 + 4));
  EXPECT_EQ(grip.bottomRight(), dialogRect.bottomRight());
  EXPECT_TRUE(dialogRect.contains(properties) && dialogRect.contains(check));
}

TEST_F(MovieDialogs, TheProposedNameGetsTheFormatsExtension) {
  DesktopMovieSaveChooser chooser;
  std::string path = dir_.File("Scene");
  bool open = false;
  // Accepts the proposed name untouched, so the extension can only come from the format passed in.
  WhenShowing<MovieSaveDialog>([](MovieSaveDialog& d) { static_cast<QDialog&>(d).accept(); });
  ASSERT_TRUE(chooser.ChooseMovieFile(path, 61450, nullptr, open));
  EXPECT_EQ(path, dir_.File("Scene.mov"));
}

TEST_F(MovieDialogs, ChoosingAnExistingFileAsksBeforeReplacingIt) {
  const std::string existing = dir_.File("Old.avi");
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // dialog looks for it.
  std::ofstream(existing) << "x";
  DesktopMovieSaveChooser chooser;
  std::string path = dir_.File("Scene");
  bool open = false, asked = false;
  WhenShowing<MovieSaveDialog>([&](MovieSaveDialog& d) {
    // Queued before accept(), which waits inside the question box until it is answered.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_TRUE(box);
      asked = true;
      box->button(QMessageBox::No)->click();  // back to the dialog
      // This code still runs inside the box's event loop, within accept(), so the rejection is
      // queued for after the box has closed. Without it the save dialog would stay open.
      QTimer::singleShot(0, [&d] { d.reject(); });
    });
    d.selectFile(QString::fromStdString(existing));
    static_cast<QDialog&>(d).accept();  // as the Save button does
  });
  EXPECT_FALSE(chooser.ChooseMovieFile(path, 61449, nullptr, open));
  EXPECT_TRUE(asked);
  EXPECT_EQ(path, dir_.File("Scene"));
}

TEST_F(MovieDialogs, PropertiesOpensTheInformationDialog) {
  MovieInfo info{"T", "", "", ""};
  bool shown = false;
  MovieSaveDialog dialog(dir_.File("Scene"), 176, &info, false, nullptr);
  // The save dialog is not running its own loop here. The timer fires in the loop of the
  // Information dialog that the click below opens.
  QTimer::singleShot(0, [&] {
    auto* infoDialog = dynamic_cast<MovieInfoDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(infoDialog);
    shown = true;
    infoDialog->TitleEdit()->setText("From properties");
    infoDialog->accept();
  });
  dialog.PropertiesButton()->click();
  EXPECT_TRUE(shown);
  EXPECT_EQ(info.Title, "From properties");
}

}  // namespace

namespace {

// RealMedia's save dialog: a name confirmed with another extension gets the
// required one in the name field and the dialog asks again.
TEST_F(MovieDialogs, RealMediaNamesGetTheExtensionOfTheirBitRate) {
  struct Case {
    bool variable;
    const char* typed;
    const char* shownAgain;  // null: accepted at once
    const char* chosen;
  };
  // The rows cover three outcomes: a matching extension is kept as typed whatever its case, a
  // missing one is added without asking again, and a different one is replaced and needs a second
  // confirmation.
  const Case cases[] = {
      {false, "Movie.RM", nullptr, "Movie.RM"},
      {false, "Movie.avi", "Movie.rm", "Movie.rm"},
      {true, "Movie.rm", "Movie.rmvb", "Movie.rmvb"},
      {true, "Movie.rmvb", nullptr, "Movie.rmvb"},
      {false, "Movie", nullptr, "Movie.rm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    DesktopMovieSaveChooser chooser;
    std::string path = dir_.File("Scene");
    bool open = false;
    std::string shown;
    bool stayedOpen = false, selected = false;
    WhenShowing<RealMediaSaveDialog>([&](RealMediaSaveDialog& d) {
      auto* edit = qobject_cast<QLineEdit*>(d.StandardControl(CFileDialogEx::kFileNameEdit));
      ASSERT_TRUE(edit);
      // Keyboard focus only takes effect in the active window, so the dialog is activated before
      // the edit gets it.
      QApplication::setActiveWindow(&d);
      edit->setFocus();
      edit->setText(c.typed);
      static_cast<QDialog&>(d).accept();  // as the Save button does
      // An accepted dialog hides itself, so one still visible has refused the name.
      stayedOpen = d.isVisible();
      shown = edit->text().toStdString();
      selected = edit->selectedText() == edit->text();
      // The second accept confirms the corrected name; without it the chooser would go on waiting.
      if (stayedOpen) static_cast<QDialog&>(d).accept();
    });
    ASSERT_TRUE(chooser.ChooseMovieFile(path, c.variable ? IDS_FILTER_RMVB : IDS_FILTER_RM, nullptr, open));
    EXPECT_EQ(stayedOpen, c.shownAgain != nullptr);
    if (c.shownAgain) {
      EXPECT_EQ(shown, c.shownAgain);
      EXPECT_TRUE(selected) << "the corrected name is selected";
    }
    EXPECT_EQ(path, dir_.File(c.chosen));
  }
}

}  // namespace

// At its first size the movie's save dialog shows every column of its detail view in
// full (name, size, type, date).
TEST_F(MovieDialogs, TheDetailColumnsFitAtTheFirstSize) {
  MovieInfo info{"T", "", "", ""};
  MovieSaveDialog dialog(dir_.File("Scene"), 176, &info, false, nullptr);
  dialog.setViewMode(QFileDialog::Detail);
  // show() returns at once, unlike exec(), so the pending layout events are processed by hand
  // before anything is measured.
  dialog.show();
  QCoreApplication::processEvents();
  // This is the object name Qt gives the detail view inside its own file dialog.
  auto* tree = dialog.findChild<QTreeView*>("treeView");
  ASSERT_NE(tree, nullptr);
  QHeaderView* header = tree->header();
  int shown = 0;
  for (int i = 0; i < header->count(); ++i) {
    if (header->isSectionHidden(i)) continue;
    ++shown;
    // Compares each column's right edge with the visible width: a column at 300 that is 120 wide
    // needs a viewport of at least 420.
    EXPECT_LE(header->sectionViewportPosition(i) + header->sectionSize(i), tree->viewport()->width())
        << "column " << header->model()->headerData(i, Qt::Horizontal).toString().toStdString() << " of "
        << tree->viewport()->width();
  }
  // Keeps the loop from passing merely because columns were hidden.
  EXPECT_GE(shown, 4);
  dialog.reject();
}
