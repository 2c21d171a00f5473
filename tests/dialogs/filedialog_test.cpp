// The program's file dialogs driven like a user would: filter texts, OK and
// Cancel with the chosen name, Help, locked files, placement, and the extra
// area with its size grip.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "qtapplication.h"
#include "dialogs/advancedpages.h"
#include "dialogs/filedialog/filedialogex.h"
#include "dialogs/filedialog/resizablefiledialog.h"
#include "dialogs/filedialog/sizegripbar.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Initialized before main for the effect of the call; no test reads the value.
const bool registered = testsupport::RegisterQtApplication();

// Runs `act` on the modal dialog once it shows.
template <class Dialog>
void WhenShowing(std::function<void(Dialog&)> act) {
  // The zero timer fires only once an event loop runs, so call this before DoModal or before the
  // click that opens the dialog; the dialog's own loop then delivers it. `act` is copied because
  // this function has returned by then, while anything `act` itself captured by reference must
  // live until the dialog ends. `act` also has to close the dialog, or DoModal does not return.
  QTimer::singleShot(0, [act] {
    auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    act(*dialog);
  });
}

// Types into the name edit as a user does, with the focus there (the dialog
// then lets go of a file selected in its list).
void Type(CFileDialogEx& d, const QString& name) {
  auto* edit = qobject_cast<QLineEdit*>(d.StandardControl(CFileDialogEx::kFileNameEdit));
  ASSERT_TRUE(edit);
  // A widget gets the keyboard focus only while its window is the active one, so the dialog is
  // activated before setFocus.
  QApplication::setActiveWindow(&d);
  edit->setFocus();
  edit->setText(name);
}

class FileDialogs : public ::testing::Test {
protected:
  // The remembered placement and the help handler belong to the class, not to one dialog, so they
  // would carry over from test to test. The placement test in particular needs to start with
  // nothing remembered.
  void SetUp() override {
    CFileDialogEx::ResetPlacementForTesting();
    CFileDialogEx::SetHelpHandler(nullptr);
  }
  QString File(const QString& name) const { return QDir(dir_.path()).filePath(name); }
  // GoogleTest makes a new fixture object for each test, so each gets an empty folder of its own,
  // which is deleted with its files when the fixture goes.
  QTemporaryDir dir_;
};

TEST_F(FileDialogs, FilterTextsBecomeNameFilters) {
  struct Case {
    const char* text;
    // The expected texts are in Qt's form: the name, then the patterns in parentheses with spaces
    // between them. "Movies|*.avi;*.mov|" has no parentheses in its name and gets them added,
    // "*.*" turns into "*", and a pair lacking its name or its patterns is dropped without
    // disturbing the pairs after it.
    QStringList filters;
  } cases[] = {
      {"AVI File (*.avi)|*.avi|", {"AVI File (*.avi)"}},
      // The name's own list is display text only: the patterns come from the
      // second field, so "*.jpg," never becomes a pattern.
      {"JPEG Image (*.jpg, *.jpeg)|*.jpg;*.jpeg|", {"JPEG Image (*.jpg *.jpeg)"}},
      {"All Supported Formats (*.gif; *.png)|*.gif;*.png|GIF Images (*.gif)|*.gif|All Files (*.*)|*.*|",
       {"All Supported Formats (*.gif *.png)", "GIF Images (*.gif)", "All Files (*)"}},
      {"Movies|*.avi;*.mov|", {"Movies (*.avi *.mov)"}},
      {"|*.x|Named|*.y", {"Named (*.y)"}},  // no name, and no closing '|'
      {"Dangling|", {}},  // a name without patterns
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CFileDialogEx::FilterList(c.text), c.filters) << c.text;

  const QString filter = "Windows Bitmap (*.bmp)|*.bmp|PNG Image (*.png)|*.png|";
  // The filter index counts from 1, so 2 selects the PNG entry.
  CFileDialogEx second(false, "", "", 0, filter, 2, nullptr);
  EXPECT_EQ(second.nameFilters(), (QStringList{"Windows Bitmap (*.bmp)", "PNG Image (*.png)"}));
  EXPECT_EQ(second.selectedNameFilter(), "PNG Image (*.png)");
  EXPECT_EQ(second.GetFilterIndex(), 2);
  // An index of 0 selects nothing in particular and reads back as 1, the first filter.
  CFileDialogEx none(false, "", "", 0, filter, 0, nullptr);
  EXPECT_EQ(none.GetFilterIndex(), 1);
}

// One dialog object is run twice. While it is open GetPathName follows the name edit; once it has
// closed, the result depends on how it ended: Cancel brings back the name from before the run, OK
// keeps the typed one, completed with the folder.
TEST_F(FileDialogs, CancelKeepsTheNameAndOkTakesTheTypedOne) {
  const QString initial = File("Scene");
  CFileDialogEx dialog(false, "", initial, CFileDialogEx::OFN_OVERWRITEPROMPT, "AVI File (*.avi)|*.avi|", 1, nullptr);
  EXPECT_EQ(dialog.GetPathName(), initial);
  // The initial name is a full path, and its folder part becomes the dialog's directory; the bare
  // names typed below are resolved against it.
  EXPECT_EQ(dialog.directory().absolutePath(), QDir(dir_.path()).absolutePath());

  QString whileOpen;
  WhenShowing<CFileDialogEx>([&](CFileDialogEx& d) {
    Type(d, "Other.avi");
    whileOpen = d.GetPathName();
    d.reject();
  });
  EXPECT_EQ(dialog.DoModal(), CFileDialogEx::IDCANCEL);
  EXPECT_EQ(whileOpen, File("Other.avi"));
  EXPECT_EQ(dialog.GetPathName(), initial);

  WhenShowing<CFileDialogEx>([](CFileDialogEx& d) {
    Type(d, "Chosen.avi");
    // QFileDialog declares accept protected, but it is public in QDialog. As it is virtual, the
    // call through the base still runs the file dialog's own version.
    static_cast<QDialog&>(d).accept();  // as the Save button does
  });
  EXPECT_EQ(dialog.DoModal(), CFileDialogEx::IDOK);
  EXPECT_EQ(dialog.GetPathName(), File("Chosen.avi"));
}

TEST_F(FileDialogs, NamesWithoutExtensionGetTheDefaultOne) {
  const QString filter = "JPEG Image (*.jpg, *.jpeg)|*.jpg;*.jpeg|PNG Image (*.png)|*.png|All Files (*.*)|*.*|";
  struct Case {
    QString defaultExt;
    QString typed;
    // Counted from the first type, JPEG: one press of Down reaches PNG and two reach All Files.
    int typeDowns;  // the user picks a type further down the list
    QString chosen;
  } cases[] = {
      {QStringLiteral(""), "frame", 0, "frame.jpg"},  // the chosen type's first extension
      {QStringLiteral(""), "frame", 1, "frame.png"},
      {QStringLiteral(""), "frame", 2, "frame"},      // "*" names no extension
      {QStringLiteral(""), "frame.bmp", 0, "frame.bmp"},
      {QString(), "frame", 0, "frame"},               // none at all
      {"gif", "frame", 1, "frame.gif"},
  };
  // A null default extension leaves the name as typed, although the JPEG type is selected. A given
  // one wins over the type: "gif" with PNG selected makes "frame" into "frame.gif". A name that
  // already has an extension keeps it, so "frame.bmp" stays as it is under the JPEG type.
  for (const Case& c : cases) {
    CFileDialogEx dialog(false, c.defaultExt, File("proposed"), 0, filter, 1, nullptr);
    WhenShowing<CFileDialogEx>([&c](CFileDialogEx& d) {
      for (int i = 0; i < c.typeDowns; ++i)
        QTest::keyClick(d.StandardControl(CFileDialogEx::kFileTypeList), Qt::Key_Down);
      Type(d, c.typed);
      static_cast<QDialog&>(d).accept();
    });
    EXPECT_EQ(dialog.DoModal(), CFileDialogEx::IDOK);
    EXPECT_EQ(dialog.GetPathName(), File(c.chosen)) << c.typed.toStdString() << " " << c.typeDowns;
  }
}

// OK reaches OnFileNameOK, which may keep the dialog open; the type choice
// reaches OnTypeChange.
class CountingDialog : public CFileDialogEx {
public:
  using CFileDialogEx::CFileDialogEx;
  // `refuse` is the number of times OK is still to be turned down. With 1, the first call compares
  // 1 > 0 and keeps the dialog open, the second compares 0 > 0 and lets it close.
  int fileOk = 0, typeChanges = 0, refuse = 1;
  QString nameSeen;

protected:
  bool OnFileNameOK() override {
    ++fileOk;
    // Read inside the hook to show that GetPathName already gives the new name while the decision
    // is still open.
    nameSeen = GetPathName();
    return refuse-- > 0;
  }
  void OnTypeChange() override { ++typeChanges; }
};

TEST_F(FileDialogs, FileNameOkCanKeepTheDialogOpenAndTypeChangesAreReported) {
  CountingDialog dialog(false, "", File("a"), 0, "One|*.one|Two|*.two|", 1, nullptr);
  bool stayedOpen = false;
  WhenShowing<CountingDialog>([&](CountingDialog& d) {
    auto* types = qobject_cast<QComboBox*>(d.StandardControl(CFileDialogEx::kFileTypeList));
    ASSERT_TRUE(types);
    QTest::keyClick(types, Qt::Key_Down);
    Type(d, "first.two");
    static_cast<QDialog&>(d).accept();
    // Checked straight after accept, with no event loop in between: the hook's answer has taken
    // effect when accept returns.
    stayedOpen = d.isVisible();
    Type(d, "second.two");
    static_cast<QDialog&>(d).accept();
  });
  EXPECT_EQ(dialog.DoModal(), CFileDialogEx::IDOK);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(dialog.fileOk, 2);
  EXPECT_EQ(dialog.nameSeen, File("second.two"));
  EXPECT_EQ(dialog.GetPathName(), File("second.two"));
  // Only the key press is counted. Setting up the dialog with filter 1 is not reported as a change
  // of type.
  EXPECT_EQ(dialog.typeChanges, 1);
  EXPECT_EQ(dialog.GetFilterIndex(), 2);
}

class ListEventsDialog : public CFileDialogEx {
public:
  using CFileDialogEx::CFileDialogEx;
  int selections = 0, currents = 0, folders = 0;

protected:
  void OnFileNameChange() override { ++selections; }
  void OnLBSelChangedNotify() override { ++currents; }
  void OnFolderChange() override { ++folders; }
};

TEST_F(FileDialogs, ListAndFolderChangesAreReported) {
  std::ofstream(File("a.txt").toStdString()) << "a";
  ASSERT_TRUE(QDir(dir_.path()).mkdir("sub"));
  ListEventsDialog dialog(true, "", File("x"), 0, "All Files|*.*|", 1, nullptr);
  // Shown without DoModal, so that the test itself keeps control and can work on the list step by
  // step.
  dialog.show();
  // "listView" is the object name Qt gives the list inside its own file dialog, so the test
  // depends on that dialog being used and not one of the platform.
  auto* list = dialog.findChild<QAbstractItemView*>("listView");
  ASSERT_TRUE(list);
  const QModelIndex root = list->rootIndex();
  // Qt reads the folder in the background, so the rows turn up some time after show. Two are
  // expected, a.txt and sub; the wait gives up after five seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, 5000));
  ASSERT_EQ(list->rootIndex(), root);
  // Opening the dialog may already have reported folders, so only the difference made by
  // setDirectory is checked. The selection counters are checked with "at least", since one click
  // may be reported more than once.
  const int foldersBefore = dialog.folders;
  list->setCurrentIndex(list->model()->index(0, 0, root));  // as a click does
  EXPECT_GE(dialog.selections, 1);
  EXPECT_GE(dialog.currents, 1);
  dialog.setDirectory(File("sub"));
  EXPECT_EQ(dialog.folders, foldersBefore + 1);
}

TEST_F(FileDialogs, HelpButtonRunsTheHelpCommand) {
  CFileDialogEx plain(true, "", "", 0, "", 1, nullptr);
  EXPECT_EQ(plain.HelpButton(), nullptr);

  CFileDialogEx dialog(true, "", "", CFileDialogEx::OFN_SHOWHELP, "", 1, nullptr);
  ASSERT_NE(dialog.HelpButton(), nullptr);
  EXPECT_EQ(dialog.StandardControl(CFileDialogEx::kHelpButton), dialog.HelpButton());
  dialog.HelpButton()->click();  // no handler: nothing happens
  std::vector<unsigned> commands;
  // The handler is set on the class and keeps a reference to this local vector, so it must not be
  // called after the test; SetUp clears it before the next one.
  CFileDialogEx::SetHelpHandler([&](unsigned command) { commands.push_back(command); });
  dialog.HelpButton()->click();
  EXPECT_EQ(commands, std::vector<unsigned>{CFileDialogEx::kHelpCommand});
}

TEST_F(FileDialogs, SetControlTextReachesTheStandardControls) {
  CFileDialogEx dialog(false, "", "", 0, "", 1, nullptr);
  // The ampersand marks the shortcut letter on the button. It is part of the text, so it comes
  // back unchanged below.
  dialog.SetControlText(CFileDialogEx::kOkButton, "&Export");
  dialog.SetControlText(CFileDialogEx::kFileTypeLabel, "Kind:");
  dialog.SetControlText(CFileDialogEx::kFileNameEdit, "typed");
  dialog.SetControlText(4711, "nothing");  // no such control
  EXPECT_EQ(qobject_cast<QPushButton*>(dialog.StandardControl(CFileDialogEx::kOkButton))->text(), "&Export");
  EXPECT_EQ(qobject_cast<QLabel*>(dialog.StandardControl(CFileDialogEx::kFileTypeLabel))->text(), "Kind:");
  EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.StandardControl(CFileDialogEx::kFileNameEdit))->text(), "typed");
}

// Answers a share violation as told and counts the calls.
class ShareDialog : public CFileDialogEx {
public:
  // The locked file is given as the initial name, so the tests can accept at once without typing.
  ShareDialog(unsigned answer, const QString& name)
      : CFileDialogEx(true, "", name, OFN_FILEMUSTEXIST, "", 1, nullptr), answer_(answer) {}
  int violations = 0;

protected:
  unsigned OnShareViolation(const QString&) override {
    ++violations;
    return answer_;
  }

private:
  unsigned answer_;
};

TEST_F(FileDialogs, AFileLockedElsewhereIsReportedBeforeItIsAccepted) {
  const QString path = File("locked.wrl");
  std::ofstream(path.toStdString()) << "#VRML V2.0 utf8\n";
  // A flock lock belongs to the open file description and not to the process. Another open of the
  // same file in this test program therefore meets the lock just as one in a different program
  // would. LOCK_NB makes a lock that cannot be had fail the assertion where it would otherwise
  // wait.
  const int holder = ::open(path.toUtf8().constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  {  // warn: the message, and the dialog stays open
    ShareDialog dialog(CFileDialogEx::OFN_SHAREWARN, path);
    bool stayedOpen = false;
    QString warning;
    WhenShowing<ShareDialog>([&](ShareDialog& d) {
      // This timer has to be set before accept, because accept does not return while the message
      // box is up; the box's own loop runs the timer. The second timer is set after the box was
      // told to close, so it sees whether the file dialog outlived the message. Its reject then
      // ends DoModal, which is why IDCANCEL is expected.
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        warning = box->text();
        box->accept();
        QTimer::singleShot(0, [&] {
          stayedOpen = d.isVisible();
          d.reject();
        });
      });
      static_cast<QDialog&>(d).accept();
    });
    EXPECT_EQ(dialog.DoModal(), CFileDialogEx::IDCANCEL);
    EXPECT_EQ(warning, path + "\nThis file is in use by another program.\n"
                              "Choose another name, or close the file in the program that holds it.");
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(dialog.violations, 1);
  }
  {  // fall through: accepted
    ShareDialog dialog(CFileDialogEx::OFN_SHAREFALLTHROUGH, path);
    // The file is still locked here. The hook is asked once, as before, but its answer lets the
    // name through without a message.
    WhenShowing<ShareDialog>([](ShareDialog& d) { static_cast<QDialog&>(d).accept(); });
    EXPECT_EQ(dialog.DoModal(), CFileDialogEx::IDOK);
    EXPECT_EQ(dialog.violations, 1);
    EXPECT_EQ(dialog.GetPathName(), path);
  }
  ::flock(holder, LOCK_UN);
  {  // unlocked: no violation
    // With the lock gone the hook is not called, so the answer handed to the constructor plays no
    // part.
    ShareDialog dialog(CFileDialogEx::OFN_SHARENOWARN, path);
    WhenShowing<ShareDialog>([](ShareDialog& d) { static_cast<QDialog&>(d).accept(); });
    EXPECT_EQ(dialog.DoModal(), CFileDialogEx::IDOK);
    EXPECT_EQ(dialog.violations, 0);
  }
  ::close(holder);
}

TEST_F(FileDialogs, FirstDialogIsCentredOnItsParentLaterOnesKeepThePlace) {
  QWidget window;
  window.setGeometry(100, 80, 1000, 800);
  window.show();
  QRect first;
  {
    CFileDialogEx dialog(true, "", "", 0, "", 1, &window);
    WhenShowing<CFileDialogEx>([&](CFileDialogEx& d) {
      first = d.frameGeometry();
      // The dialog is moved after its first place was noted and just before it closes; this last
      // geometry is the one to be remembered. The dialog object is destroyed before the next is
      // built, so the place must be kept outside it.
      d.setGeometry(30, 40, 700, 520);
      d.reject();
    });
    dialog.DoModal();
  }
  // Centres are whole pixels, so halving odd sizes can shift them a little; up to 2 pixels, both
  // directions added, are allowed.
  EXPECT_LE((first.center() - window.frameGeometry().center()).manhattanLength(), 2);
  CFileDialogEx again(true, "", "", 0, "", 1, &window);
  QRect second;
  WhenShowing<CFileDialogEx>([&](CFileDialogEx& d) {
    second = d.geometry();
    d.reject();
  });
  again.DoModal();
  EXPECT_EQ(second, QRect(30, 40, 700, 520));
}

TEST_F(FileDialogs, WatermarkBrowseOpensAnExistingImage) {
  std::ofstream(File("mark.gif").toStdString()) << "GIF89a";
  std::ofstream(File("other.png").toStdString()) << "x";
  CWatermarkPage page(nullptr);

  // A path that does not exist: no initial file; a name typed without
  // extension is taken as a GIF.
  page.PathEdit()->setText(File("missing.png"));
  QStringList filters;
  // A starting value that no dialog would show, so that an empty name edit can be told from an
  // edit that was never read.
  QString initialName = "unset";
  WhenShowing<CFileDialogEx>([&](CFileDialogEx& d) {
    filters = d.nameFilters();
    initialName = qobject_cast<QLineEdit*>(d.StandardControl(CFileDialogEx::kFileNameEdit))->text();
    // Without an initial file the dialog does not start in the test's folder, so it is sent there
    // before "mark" is typed.
    d.setDirectory(dir_.path());
    Type(d, "mark");
    static_cast<QDialog&>(d).accept();
  });
  page.BrowseButton()->click();
  EXPECT_EQ(filters, (QStringList{"All Supported Formats (*.gif *.png)", "GIF Images (*.gif)", "PNG Images (*.png)",
                                  "All Files (*)"}));
  EXPECT_EQ(initialName, "");
  EXPECT_EQ(page.PathEdit()->text(), File("mark.gif"));

  // An existing path is the initial file; a name that does not exist is refused
  // (the dialog stays open) and Cancel keeps the edit.
  bool stayedOpen = false;
  WhenShowing<CFileDialogEx>([&](CFileDialogEx& d) {
    initialName = qobject_cast<QLineEdit*>(d.StandardControl(CFileDialogEx::kFileNameEdit))->text();
    // Queued before accept for the same reason as in the lock test: a message box would hold
    // accept up. If no box appears, the check is simply skipped and the second timer still closes
    // the dialog.
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
      QTimer::singleShot(0, [&] {
        stayedOpen = d.isVisible();
        d.reject();
      });
    });
    Type(d, "nothing.png");
    static_cast<QDialog&>(d).accept();
  });
  page.BrowseButton()->click();
  EXPECT_EQ(initialName, "mark.gif");
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(page.PathEdit()->text(), File("mark.gif"));
}

// A button below Cancel with its size, at the distance Cancel has from OK, and
// a label 4 pixels below the file-type label; the button stays behind the grip.
class ExtraAreaDialog : public CResizableFileDialog {
public:
  static constexpr int kButton = 1090, kLabel = 1091;
  ExtraAreaDialog()
      : CResizableFileDialog(false, "", "", 0, "One|*.one|", 1, nullptr),
        button(new QPushButton("&Extra...", this)),
        label(new QLabel("Some words", this)) {
    // Controls are registered under their ids first, because SetControlBehindGrip and PlaceBelow
    // refer to them by id.
    AddExtraControl(kButton, button);
    AddExtraControl(kLabel, label);
    // The label gets its size once, here; the layout only moves it, and the size is later compared
    // with its hint.
    label->adjustSize();
    SetControlBehindGrip(kButton);
  }
  QPushButton* button;
  QLabel* label;
  int layouts = 0;

protected:
  void LayOutExtraArea() override {
    ++layouts;
    // The first two ids give the distance to repeat and the second is also the control to go
    // below; true copies that control's size. With 0 as the first id there is no pair to measure,
    // and the fixed distance of 4 pixels applies.
    PlaceBelow(kOkButton, kCancelButton, kButton, true);
    PlaceBelow(0, kFileTypeLabel, kLabel, false);
    PlaceSizeGrip();
  }
};

// A standard control may sit inside another widget, where geometry() would be relative to that
// parent. Mapping to the dialog gives positions that can be compared with the extra controls,
// which are its direct children.
QRect In(const QWidget* w, const QWidget* dialog) { return QRect(w->mapTo(dialog, QPoint()), w->size()); }

void ExpectLaidOut(ExtraAreaDialog& d) {
  const QRect ok = In(d.StandardControl(CFileDialogEx::kOkButton), &d);
  const QRect cancel = In(d.StandardControl(CFileDialogEx::kCancelButton), &d);
  const QRect type = In(d.StandardControl(CFileDialogEx::kFileTypeLabel), &d);
  // Uses top plus height because QRect::bottom() is one pixel less. With OK at top 10 and Cancel
  // at top 40, both 24 high, the gap is 40 - 34 = 6 and the button is expected at 40 + 24 + 6 =
  // 70.
  const int gap = cancel.top() - (ok.top() + ok.height());
  EXPECT_GT(gap, 0);
  EXPECT_EQ(d.button->geometry(), QRect(cancel.left(), cancel.top() + cancel.height() + gap, cancel.width(),
                                        cancel.height()));
  EXPECT_EQ(d.label->pos(), QPoint(type.left(), type.top() + type.height() + 4));
  EXPECT_EQ(d.label->size(), d.label->sizeHint());
  ASSERT_TRUE(d.SizeGrip());
  EXPECT_EQ(d.SizeGrip()->geometry().bottomRight(), d.rect().bottomRight());
  // Nothing of the extra area reaches beyond the dialog.
  EXPECT_TRUE(d.rect().contains(d.button->geometry()));
}

TEST_F(FileDialogs, ExtraAreaIsOneButtonHighAndFollowsTheSize) {
  ExtraAreaDialog d;
  d.show();
  QApplication::processEvents();
  EXPECT_EQ(d.ExtraAreaRect().height(), d.StandardControl(CFileDialogEx::kOkButton)->height() + 3);
  ExpectLaidOut(d);
  // The grip lies above the button in the window order, the button directly below.
  const QObjectList& order = d.children();
  // Among sibling widgets a later place in children() means higher up in the window, so the button
  // must come immediately before the grip.
  EXPECT_EQ(order.indexOf(d.button) + 1, order.indexOf(d.SizeGrip()));
  EXPECT_EQ(d.SizeGrip()->size(), QSize(d.style()->pixelMetric(QStyle::PM_ScrollBarExtent),
                                       d.style()->pixelMetric(QStyle::PM_ScrollBarExtent)));

  const QPoint buttonBefore = d.button->pos();
  const int layoutsBefore = d.layouts;
  d.resize(d.width() + 200, d.height() + 120);
  QApplication::processEvents();
  EXPECT_GT(d.layouts, layoutsBefore);
  // The button keeps its distance to the lower right corner, so it moves by exactly what the
  // dialog grew. The number of layouts is only required to rise, since one resize may cause
  // several.
  EXPECT_EQ(d.button->pos(), buttonBefore + QPoint(200, 120));
  ExpectLaidOut(d);

  // Dragging the grip sizes the dialog (kept within the screen, as the grip
  // keeps the window there).
  d.setGeometry(QRect(QPoint(0, 0), d.minimumSizeHint()));
  // At its smallest size and in the screen's corner the dialog has room to grow by the 40 and 30
  // pixels dragged below.
  QApplication::processEvents();
  const QSize before = d.size();
  SizeGripBar* grip = d.SizeGrip();
  const QPoint start = grip->rect().center();
  QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, start);
  // The event carries the left button as held down and the pointer's global position, which still
  // has a meaning when the grip itself moves along with the growing dialog.
  QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, 30)), QPointF(grip->mapToGlobal(start + QPoint(40, 30))),
                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grip, &move);
  QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, start + QPoint(40, 30));
  QApplication::processEvents();
  EXPECT_EQ(d.size(), before + QSize(40, 30));
  ExpectLaidOut(d);
}

}  // namespace

// At its first size the save dialog's detail view shows every column in full.
TEST_F(FileDialogs, TheDetailColumnsFitAtTheFirstSize) {
  CFileDialogEx dialog(false, "", File("movie.avi"), 0, "AVI File (*.avi)|*.avi|", 1, nullptr);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.show();
  QCoreApplication::processEvents();
  // Like "listView", this is the name of a widget inside Qt's own dialog; it is visible only in
  // detail mode.
  auto* tree = dialog.findChild<QTreeView*>("treeView");
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(tree->isVisible());
  QHeaderView* header = tree->header();
  int shown = 0;
  for (int i = 0; i < header->count(); ++i) {
    // Hidden columns take no room. For the others the right edge counts: a column at 300 that is
    // 120 wide needs a viewport of at least 420.
    if (header->isSectionHidden(i)) continue;
    ++shown;
    EXPECT_LE(header->sectionViewportPosition(i) + header->sectionSize(i), tree->viewport()->width())
        << "column " << header->model()->headerData(i, Qt::Horizontal).toString().toStdString();
  }
  // Keeps the loop above from passing merely because few columns were shown.
  EXPECT_GE(shown, 4) << "name, size, type and date";
  EXPECT_LE(dialog.frameGeometry().width(), dialog.screen()->availableGeometry().width());
  dialog.reject();
}
