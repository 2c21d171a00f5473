// The desktop as a user drives it: Open URL through its dialog, scenes dropped on the
// window, a scene handed over by a second start, the help pages, the command states
// of each play and record state, and a movie recorded through the save dialog that
// matches the command line's frame for frame.
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QImage>
#include <QMenuBar>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <fstream>

#include "frame/commands.h"
#include "dialogs/controlhelp.h"
#include "dialogs/dialogutil.h"
#include "frame/desktop.h"
#include "frame/desktopcommands.h"
#include "output/imageseq/exportimagedialog.h"
#include "framefixture.h"
#include "../e2e/loopbackserver.h"
#include "frame/helpwindow.h"
#include "frame/mainframe.h"
#include "frame/mainstatusbar.h"
#include "output/moviesavedialog.h"
#include "view/shell/openurldialog.h"
#include "app/base/regkey.h"
#include "view/shell/singleinstance.h"
#include "stringids.h"
#include "app/base/userinterface.h"

namespace {

// Message boxes the code under test shows, answered with Ok.
struct NotedMessages final : UserInterface {
  // Kept in the order the boxes were shown. Tests compare the whole list, or check that it is
  // empty to prove that nothing was reported.
  std::vector<std::string> texts;
  // Returns at once without opening a window, so code that asks something through the user
  // interface cannot block a test that has nobody to click.
  Answer MessageBox(const std::string& text, Icon, Buttons) override {
    texts.push_back(text);
    return Answer::Ok;
  }
};

// Runs `act` on the first modal dialog of type T once it shows (within seconds). A
// dialog that `act` leaves open is closed a little later, so a fault fails the test
// instead of hanging it.
template <typename T>
void WhenModal(QObject* context, std::function<void(T*)> act, int attempts = 200) {
  // The call only sets a timer and returns, so it must come before the step that opens the dialog:
  // the dialog's own event loop then fires it. One look plus 200 retries, 25 ms apart, gives about
  // five seconds. `act` runs later, so whatever it captures by reference must still exist then.
  QTimer::singleShot(25, context, [context, act, attempts] {
    // A modal widget of another type counts as not there yet, and the polling goes on.
    if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
      // The dialog may be a local of the code under test and be destroyed before the later check.
      // The QPointer turns null then, where a plain pointer would dangle.
      QPointer<QWidget> shown = dialog;
      act(dialog);
      QTimer::singleShot(3000, context, [shown] {
        if (shown && shown->isVisible()) {
          ADD_FAILURE() << "the dialog stayed open";
          // Rejecting ends the dialog's event loop, so the code that opened it returns and the
          // test can finish with its failure noted.
          if (auto* d = qobject_cast<QDialog*>(shown.data())) d->reject();
        }
      });
    } else if (attempts > 0) {
      // Each round hands on its own copy of `act`. When the attempts run out the polling ends
      // without a failure of its own, which is why callers set a flag inside `act` and check it
      // afterwards.
      WhenModal<T>(context, act, attempts - 1);
    }
  });
}

// Names the file of a file dialog as a user types it, once its folder has loaded (the
// folder's listing selects the proposed file when it arrives, which would replace a
// name typed before). False when the dialog does not take the name.
bool ChooseFile(QFileDialog* dialog, const QString& path) {
  // This is the object name Qt gives the name field of its own widget-based file dialog. A dialog
  // without such a field makes the function return false.
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  if (!edit) return false;
  if (auto* model = dialog->findChild<QFileSystemModel*>()) {
    // Waits for the folder's listing for at most half a second. A timeout is not an error: the
    // folder may have been loaded before the spy was attached, and then no signal comes.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    loaded.wait(500);
  }
  // A listing that arrives late can still replace the typed name, so the typing is repeated up to
  // 20 times with 50 ms between, about a second of waiting in all.
  for (int attempt = 0; attempt < 20; ++attempt) {
    QCoreApplication::processEvents();
    edit->setFocus();
    // With everything selected, the first key replaces the proposed name or whatever an earlier
    // attempt left, instead of adding to it.
    edit->selectAll();
    QTest::keyClicks(edit, path);
    QCoreApplication::processEvents();
    // Asks the dialog rather than the edit field, since this list is what its caller gets on
    // accept. Exactly one file with the full path must be in it.
    if (dialog->selectedFiles() == QStringList{path}) return true;
    QTest::qWait(50);
  }
  return false;
}

// Gives each test a main frame of its own, built on the loader and the temporary registry of the
// base fixture, with message boxes collected in messages_. Tests drive the frame through its
// actions, buttons and events and wait with PumpUntil for whatever finishes later.
class DesktopFrameTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // Set before the frame is created, so a message shown during creation is collected too.
    SetAppUI(&messages_);
    frame_ = std::make_unique<CMainFrame>();
    std::string error;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
    // half-made frame. TearDown still runs.
    ASSERT_TRUE(frame_->Create(loader_, &error)) << error;
    InstallDesktopCommands(*frame_);
    frame_->show();
  }
  void TearDown() override {
    // The frame goes first, while the message collector and everything the base fixture provides
    // are still in place. The collector is then unhooked before messages_ itself is destroyed.
    frame_.reset();
    SetAppUI(nullptr);
    DesktopTest::TearDown();
  }
  bool Loaded() { return frame_->Document().GetSceneKind() != CReelwrightDoc::NoScene; }
  // OpenScene returns before the scene is there, so the wait is part of loading. It looks only at
  // whether a scene is loaded, not which one. A failed assertion leaves this helper but not the
  // test that called it.
  void Load(const std::string& path) {
    ASSERT_TRUE(frame_->OpenScene(path));
    ASSERT_TRUE(PumpUntil([&] { return Loaded(); })) << path;
  }
  // Reads the marks the action shows at this moment, not the document, so a change that has not
  // been passed on to the actions is not seen here. An unknown command gives a default CommandUi.
  CommandUi State(unsigned id) {
    QAction* a = frame_->Action(id);
    return a ? CommandUi{a->isEnabled(), a->isChecked()} : CommandUi{};
  }
  // Sends a whole drag (enter, then drop) of `data` to the window; whether the window
  // took it.
  bool Drop(QMimeData* data) {
    // Both events go straight to the frame and are handled before sendEvent returns. The drop is
    // sent even when the enter was refused, and both must be accepted for true. The events only
    // borrow `data`, which stays the caller's.
    const QPoint at = frame_->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame_.get(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame_.get(), &drop);
    return enter.isAccepted() && drop.isAccepted();
  }
  // Names a path in the registry's temporary folder without creating anything there.
  std::string Temp(const char* name) const { return registry_.folder() + "/" + name; }

  // Declared before frame_, so it is destroyed after it.
  NotedMessages messages_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(DesktopFrameTest, OpenUrlOpensTheTypedSceneAndRemembersIt) {
  ASSERT_TRUE(State(cmd_id::OpenUrl).enabled);
  const std::string scene = TestScene("viewpoints.wrl");
  bool shown = false;
  // Prepared before the command is triggered, because trigger() does not return until the dialog
  // has closed.
  WhenModal<OpenUrlDialog>(frame_.get(), [&](OpenUrlDialog* dialog) {
    shown = true;
    // The blanks around the path are deliberate: the scene must still open, and the history
    // checked below must hold the path without them.
    QTest::keyClicks(dialog->AddressBox()->lineEdit(), QString::fromStdString("  " + scene + " "));
    dialog->OkButton()->click();
  });
  frame_->Action(cmd_id::OpenUrl)->trigger();
  ASSERT_TRUE(shown);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(); }));
  EXPECT_EQ(frame_->windowTitle(), "viewpoints.wrl - Reelwright");
  EXPECT_EQ(ReadUrlHistory(), QStringList{QString::fromStdString(scene)});

  // Cancel opens nothing.
  WhenModal<OpenUrlDialog>(frame_.get(), [](OpenUrlDialog* dialog) { dialog->reject(); });
  frame_->Action(cmd_id::OpenUrl)->trigger();
  EXPECT_EQ(frame_->windowTitle(), "viewpoints.wrl - Reelwright");
}

TEST_F(DesktopFrameTest, DropsOpenScenesAndRefuseEverythingElse) {
  // A text file and a folder are no scenes: refused, nothing opened.
  const std::string note = Temp("note.txt");
  {
    // The block closes the file, and so writes it out, before the drop names it.
    QFile f(QString::fromStdString(note));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a scene\n");
  }
  // Both paths exist, so they are refused for what they are and not for being absent.
  for (const std::string& path : {note, registry_.folder()}) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    EXPECT_FALSE(Drop(&data)) << path;
  }
  EXPECT_FALSE(Loaded());

  // A link to a scene opens the scene itself.
  const std::string link = Temp("link.wrl");
  // The link has a scene's extension and a name of its own, so the title below tells which was
  // opened: the target, viewpoints.wrl, and not link.wrl.
  ASSERT_EQ(symlink(TestScene("viewpoints.wrl").c_str(), link.c_str()), 0);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(link))});
  ASSERT_TRUE(Drop(&data));
  ASSERT_TRUE(PumpUntil([&] { return Loaded(); }));
  EXPECT_EQ(frame_->windowTitle(), "viewpoints.wrl - Reelwright");

  // Over the 3D view the drop reaches the window too: sent to the window system's
  // window, Qt hands it to the widget under the pointer or the nearest one above it
  // that takes drops.
  QMimeData overView;
  overView.setUrls({QUrl::fromLocalFile(QString::fromStdString(TestScene("unnamed.wrl")))});
  QWidget* control = frame_->View()->GetControl().Window();
  // Takes the part of the control that is really on show, so the point in its middle is not cut
  // off by the window's edge.
  const QRect shown = control->visibleRegion().boundingRect();
  ASSERT_FALSE(shown.isEmpty());
  // Events sent to the window use the window's coordinates, so the point is mapped from the
  // control to the frame.
  const QPointF at = control->mapTo(frame_.get(), shown.center());
  QWidget* under = frame_->childAt(at.toPoint());
  // Makes sure the point lies over the view or a child of it. Otherwise the drop would go to some
  // other widget and prove nothing about the view.
  ASSERT_TRUE(under == control || control->isAncestorOf(under))
      << (under ? under->metaObject()->className() : "nothing") << " under the pointer";
  QDragEnterEvent enterView(at.toPoint(), Qt::CopyAction | Qt::LinkAction, &overView, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame_->windowHandle(), &enterView);
  QDropEvent onView(at, Qt::CopyAction | Qt::LinkAction, &overView, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(frame_->windowHandle(), &onView);
  EXPECT_TRUE(onView.isAccepted());
  // Waits for the title, since the scene opened before already satisfies Loaded().
  ASSERT_TRUE(PumpUntil([&] { return frame_->windowTitle() == "unnamed.wrl - Reelwright"; }));
  // Goes back to the first scene, so that the title unnamed.wrl at the end can only come from the
  // last drop.
  Load(TestScene("viewpoints.wrl"));

  // While a modal dialog runs, every drop is refused.
  bool refused = false;
  // Runs inside the event loop of modal.exec() below, which is the only time the frame is blocked
  // by a modal dialog. The reject() then lets exec() return.
  WhenModal<QDialog>(frame_.get(), [&](QDialog* dialog) {
    QMimeData text;
    text.setText(QString::fromStdString(TestScene("unnamed.wrl")));
    refused = !Drop(&text);
    dialog->reject();
  });
  QDialog modal(frame_.get());
  modal.exec();
  EXPECT_TRUE(refused);
  // Without one, a scene named as text is taken.
  QMimeData text;
  // The same scene that was refused above, now written with the file: prefix, so both the missing
  // dialog and that form of address are covered.
  text.setText(QString::fromStdString("file:" + TestScene("unnamed.wrl")));
  EXPECT_TRUE(Drop(&text));
  EXPECT_TRUE(PumpUntil([&] { return frame_->windowTitle() == "unnamed.wrl - Reelwright"; }));
}

TEST_F(DesktopFrameTest, AFailedSceneLeavesTheWelcomeStateAndItsRecentEntry) {
  // A good scene comes first, so there is a title, a path and a scene that the failure has to
  // clear.
  Load(TestScene("viewpoints.wrl"));
  const std::string broken = TestScene("broken.wrl");
  bool reported = false;
  // The frame's own handler is kept and called from the replacement. Without that call the frame
  // would never react to the failure whose effects are checked here.
  auto report = frame_->View()->onSceneLoadFailed;
  frame_->View()->onSceneLoadFailed = [&](const std::string& name) {
    // The frame's handler runs before the flag is set, so its work is done by the time the wait
    // ends.
    report(name);
    reported = true;
  };
  // True only means that loading began. That the scene is broken comes later, through
  // onSceneLoadFailed.
  ASSERT_TRUE(frame_->OpenScene(broken));
  ASSERT_TRUE(PumpUntil([&] { return reported; }));
  EXPECT_FALSE(Loaded());
  EXPECT_EQ(frame_->windowTitle(), "Scene not loaded - Reelwright");
  EXPECT_EQ(frame_->Document().Title(), "Scene not loaded");
  EXPECT_EQ(frame_->Document().PathName(), "") << "no path left behind";
  EXPECT_EQ(frame_->View()->GetControl().GetNavigationType(), "NONE") << "the welcome scene";
  // Looks for the bare file name in each entry, so the broken scene is found however its folder is
  // written.
  for (int i = 0; i < frame_->RecentFiles().Count(); ++i)
    EXPECT_EQ(frame_->RecentFiles().Entry(i).find("broken.wrl"), std::string::npos);
}

TEST_F(DesktopFrameTest, HelpShowsThePagesBesideTheProgram) {
  const QString folder = CHelpWindow::DefaultFolder();
  ASSERT_TRUE(QFile::exists(folder + "/contents.html")) << "the build puts the pages beside the program";
  frame_->Action(cmd_id::Help)->trigger();
  CHelpWindow* help = FrameHelpWindow(*frame_);
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->windowTitle(), "Reelwright Help");
  EXPECT_TRUE(help->Browser()->toPlainText().contains("Recording a movie"));
  // isVisibleTo asks whether the box itself is hidden within the help window, whatever the state
  // of the window around it.
  EXPECT_FALSE(help->SearchBox()->isVisibleTo(help));

  frame_->Action(cmd_id::HelpIndex)->trigger();
  EXPECT_EQ(FrameHelpWindow(*frame_), help) << "one help window";
  const QString index = help->Browser()->toHtml();
  EXPECT_TRUE(index.contains("watermark", Qt::CaseInsensitive));
  EXPECT_TRUE(index.contains("recording.html"));

  frame_->Action(cmd_id::HelpSearch)->trigger();
  EXPECT_TRUE(help->SearchBox()->isVisibleTo(help));
  // No Enter is pressed and nothing is waited for: the result list must follow the typing. Both
  // words have to be on a page, so images.html is listed and recording.html is not.
  QTest::keyClicks(help->SearchBox(), "clipboard jpeg");
  EXPECT_TRUE(help->Browser()->toHtml().contains("images.html"));
  EXPECT_FALSE(help->Browser()->toHtml().contains("recording.html"));
  EXPECT_TRUE(messages_.texts.empty());
}

TEST(HelpBookTest, ReadsKeywordsSearchesAndTopicsAndNeedsItsContents) {
  TempRegistry temp;
  const QString folder = QString::fromStdString(temp.folder()) + "/help";
  ASSERT_TRUE(QDir().mkpath(folder));
  // Each call writes one file into the book's folder and closes it on return, so a HelpBook made
  // afterwards reads complete files.
  auto write = [&](const char* name, const char* text) {
    QFile f(folder + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  // Two keywords in one comma-separated list, one with a capital letter, and a word inside markup:
  // the index and search checks below rest on these.
  write("a.html", "<html><head><title>Alpha</title><meta name=\"keywords\" content=\"Zebra, apple\"></head>"
                  "<body>Red <b>fox</b> jumps</body></html>");
  write("b.html", "<html><head><title>Beta</title><meta name=\"keywords\" content=\"apple\"></head>"
                  "<body>Lazy fox sleeps</body></html>");
  // Two pages are already in the folder at this point, so only the absence of contents.html makes
  // the book empty.
  EXPECT_TRUE(HelpBook(folder).Empty()) << "no contents page: no help";
  write("contents.html", "<html><head><title>Book</title></head><body>see</body></html>");
  // A topic line is a hexadecimal id, a blank and the text: 50401 becomes topic 0x50401. The line
  // starting with # and the one whose first word is no number must not upset the lines after them.
  write("topics.txt", "# comment\n50401 Width of the frame.\nzz not a topic\n5000 A group.\n");
  const HelpBook book(folder);
  ASSERT_FALSE(book.Empty());
  EXPECT_EQ(book.Caption(), "Book");
  EXPECT_EQ(book.Find("FOX"), (QStringList{"a.html", "b.html"}));
  EXPECT_EQ(book.Find("fox red"), QStringList{"a.html"}) << "every word";
  // The word jumps is in a.html, where a lone b occurs just as the name of a tag, so a search that
  // read the markup would wrongly list the page.
  EXPECT_EQ(book.Find("jumps b"), QStringList{}) << "markup is not text";
  EXPECT_TRUE(book.Find("  ").isEmpty());
  const QString index = book.IndexHtml();
  // A plain comparison of character codes would put the capital Z before the small a and turn the
  // order round.
  EXPECT_LT(index.indexOf("apple"), index.indexOf("Zebra")) << "sorted regardless of case";
  // The page is linked once under apple and once under Zebra.
  EXPECT_EQ(index.count("href=\"a.html\""), 2);
  EXPECT_EQ(book.Topic(0x50401), "Width of the frame.");
  EXPECT_EQ(book.Topic(0x5000), "A group.");
  // An id without a topic gives an empty text, not that of a neighbouring id.
  EXPECT_EQ(book.Topic(0x50402), "");
}

TEST_F(DesktopFrameTest, HelpWithoutPagesSaysItFailed) {
  // The folder does not exist, so this window has no pages. The frame is its parent and deletes
  // it.
  CHelpWindow* empty = new CHelpWindow(QString::fromStdString(registry_.folder()) + "/nohelp", frame_.get());
  // The name makes the Help command use this window. A window on the default folder would find the
  // real pages and no message would come.
  empty->setObjectName("HelpWindow");
  frame_->Action(cmd_id::Help)->trigger();
  EXPECT_FALSE(empty->isVisible());
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"Failed to launch help."});
}

// Part of the state table: each state, the enable and check marks of the play and
// record commands and of those that depend on them.
TEST_F(DesktopFrameTest, CommandTableInEachState) {
  // Commands that have no handler yet get an empty one, so that their marks come from the state
  // under test and not from the lack of a handler.
  for (unsigned id : {cmd_id::Options, cmd_id::GoToTime})
    if (!frame_->HasCommandHandler(id)) frame_->SetCommandHandler(id, [] {});
  CReelwrightDoc& doc = frame_->Document();
  doc.Settings().Format = FORMAT_AVI;
  frame_->RefreshViews();
  // One step of a single running story: `enter` starts from the state the row before it left
  // behind, so rows cannot be reordered or taken out alone.
  struct Row {
    const char* state;
    std::function<void()> enter;
    // in the order of `ids` below
    std::vector<CommandUi> expected;
  };
  // The first value is enabled, the second checked, so `marked` is a command that is both
  // available and shown as pressed.
  const CommandUi off{false, false}, on{true, false}, marked{true, true};
  // Import needs the screen saver's playlist component and Edit with Tessellor the
  // editor; neither is there, so both stay off in every state.
  const std::vector<unsigned> ids = {cmd_id::Play,     cmd_id::PlayAll,     cmd_id::Pause,   cmd_id::Stop,
                                     cmd_id::Record,   cmd_id::Reset,       cmd_id::GoToTime, cmd_id::ExportImage,
                                     cmd_id::Options,  cmd_id::Import,      cmd_id::EditWithTessellor};
  const Row rows[] = {
      {"no scene", [] {}, {off, off, off, off, off, off, off, off, on, off, off}},
      {"loaded", [&] { Load(TestScene("mover.wrl")); }, {on, on, off, off, on, off, on, on, on, off, off}},
      {"playing", [&] { frame_->OnCommand(cmd_id::Play); }, {marked, on, on, on, on, off, off, on, on, off, off}},
      {"paused", [&] { frame_->OnCommand(cmd_id::Pause); },
       {marked, on, marked, on, on, off, on, on, on, off, off}},
      {"play all", [&] {
         // Pause is a toggle, so this second press releases the pause of the row before. PlayAll
         // then takes the mark over from Play.
         frame_->OnCommand(cmd_id::Pause);
         frame_->OnCommand(cmd_id::PlayAll);
       }, {on, marked, on, on, on, off, off, on, on, off, off}},
      {"stopped after playing", [&] {
         // Lets some time pass in the scene, for two seconds at most, because Reset is expected to
         // be available after this stop although it was off in the freshly loaded scene.
         PumpUntil([&] { return doc.AccumulatedTime() > 0 || doc.CurrentTime() > 0; }, 2);
         frame_->OnCommand(cmd_id::Stop);
       }, {on, on, off, off, on, on, on, on, on, off, off}},
      {"record armed", [&] { frame_->OnCommand(cmd_id::Record); },
       {on, on, off, off, marked, on, on, on, on, off, off}},
      {"record disarmed", [&] { frame_->OnCommand(cmd_id::Record); },
       {on, on, off, off, on, on, on, on, on, off, off}},
      {"a scene that fails", [&] {
         bool failed = false;
         auto report = frame_->View()->onSceneLoadFailed;
         frame_->View()->onSceneLoadFailed = [&](const std::string& name) {
           report(name);
           failed = true;
         };
         frame_->OpenScene(TestScene("broken.wrl"));
         PumpUntil([&] { return failed; });
         // The replacement refers to `failed`, which ends with this function, so the frame's
         // handler has to be put back before returning.
         frame_->View()->onSceneLoadFailed = report;
       }, {off, off, off, off, off, off, off, off, on, off, off}},
  };
  for (const Row& row : rows) {
    row.enter();
    // Every command is checked even after a mismatch, and the message names the state and the
    // command's number.
    for (std::size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(State(ids[i]), row.expected[i]) << row.state << ": command " << ids[i];
  }
}

TEST_F(DesktopFrameTest, ASecondStartsSceneGoesToTheRunningWindow) {
  SingleInstance instance;
  AcceptHandOvers(instance, *frame_);
  frame_->showMinimized();
  // Emits the signal by hand in place of a second process, so only what the running window does
  // with a received name is covered.
  emit instance.sceneNameReceived(QString::fromStdString(TestScene("viewpoints.wrl")));
  ASSERT_TRUE(PumpUntil([&] { return Loaded(); }));
  EXPECT_FALSE(frame_->isMinimized()) << "the window comes forward";
  EXPECT_EQ(frame_->windowTitle(), "viewpoints.wrl - Reelwright");
}

// Opens what the document hands the desktop's default program.
class ShellOpens : public QObject {
  Q_OBJECT
 public:
  // In the order they were opened. Tests compare the whole list, so an extra open fails them as
  // well.
  QList<QUrl> urls;
 public slots:
  // QDesktopServices calls this by its name, given as text to setUrlHandler. It therefore has to
  // be a slot of a Q_OBJECT class, and that is why the moc output is included at the end.
  void Open(const QUrl& url) { urls << url; }
};

// Decoded RGB frames of a movie.
std::vector<QByteArray> Frames(const QString& movie, int width, int height) {
  // Needs ffmpeg on the path. If it cannot be run, fails or takes over a minute, the result is
  // empty, which the callers' checks on the number of frames catch.
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
  const QByteArray bytes = ffmpeg.readAllStandardOutput();
  // Three bytes a pixel without padding: a 200 by 48 frame takes 28800 bytes, so twelve frames
  // make 345600.
  const qsizetype size = qsizetype(width) * height * 3;
  std::vector<QByteArray> frames;
  // The stream has no marks between frames, so it is cut purely by size. The given width and
  // height must be the movie's own, and an incomplete frame at the end is dropped.
  for (qsizetype at = 0; at + size <= bytes.size(); at += size) frames.push_back(bytes.mid(at, size));
  return frames;
}

TEST_F(DesktopFrameTest, RecordThenPlayThroughTheSaveDialogGivesTheCommandLinesFrames) {
  CReelwrightDoc& doc = frame_->Document();
  // A reference into the document, so the assignments below change its settings directly.
  // RefreshViews then lets the views take them up.
  MovieSettings& s = doc.Settings();
  s.Width = 200;
  s.Height = 48;
  s.FrameRate = 25;
  s.SeriesUnit = 0;
  // With the series unit 0 the length counts frames: 12 here, and exactly 12 are expected in the
  // movie at the end.
  s.SeriesLength = 12;
  s.Format = FORMAT_AVI;
  frame_->RefreshViews();
  DesktopMovieSaveChooser chooser(frame_.get());
  SetMovieSaveChooser(&chooser);
  ShellOpens shell;
  // The handler applies to the whole process and replaces the desktop's own program for file
  // addresses, so no real player starts. `shell` must outlive it, hence the unset below.
  QDesktopServices::setUrlHandler("file", &shell, "Open");

  Load(TestScene("mover.wrl"));
  ASSERT_TRUE(State(cmd_id::Record).enabled);
  // This only arms the recording. The name is asked for when Play is pressed.
  frame_->Action(cmd_id::Record)->trigger();
  const QString movie = QString::fromStdString(Temp("desktop.avi"));
  bool dialog = false, playHeld = false;
  WhenModal<MovieSaveDialog>(frame_.get(), [&](MovieSaveDialog* d) {
    dialog = true;
    // Read while the dialog is up, since this state lasts no longer than the dialog.
    playHeld = frame_->ToolButton(cmd_id::Play)->isDown();
    d->OpenCheck()->setChecked(true);
    EXPECT_TRUE(ChooseFile(d, movie)) << d->selectedFiles().join(' ').toStdString();
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's version still runs.
    static_cast<QDialog*>(d)->accept();  // the file dialog's own accept takes the name
  });
  // A real click instead of trigger(), because the button's pressed look is part of what is
  // checked. The call returns after the dialog has closed.
  QTest::mouseClick(frame_->ToolButton(cmd_id::Play), Qt::LeftButton);
  ASSERT_TRUE(dialog) << "Play asks for the movie's name";
  EXPECT_TRUE(playHeld) << "the Play button stays down while the dialog is open";
  EXPECT_TRUE(doc.IsMovieOpen());
  EXPECT_EQ(State(cmd_id::Record), (CommandUi{true, true}));
  EXPECT_TRUE(frame_->StatusBarEx()->Pane(cmd_id::PaneDuration)->isEnabled());
  EXPECT_EQ(frame_->StatusBarEx()->IdleMessage(), "Recording...");
  ASSERT_TRUE(PumpUntil([&] { return !doc.IsPlaying(); }, 30)) << "the series ends by itself";
  EXPECT_FALSE(doc.RecordingFailed());
  // The chooser and the address handler are locals known to global hooks, so both hooks are
  // cleared before the function ends.
  SetMovieSaveChooser(nullptr);
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_TRUE(QFile::exists(movie)) << doc.LastMovieFile() << " " << doc.CapturedFrames() << " "
                                    << (messages_.texts.empty() ? "" : messages_.texts.front());
  // The check box ticked in the dialog causes this open, and it must happen exactly once.
  EXPECT_EQ(shell.urls, QList<QUrl>{QUrl::fromLocalFile(movie)}) << "the finished movie opens in the player";

  // The command line with the same settings (the desktop records with the first AVI
  // entry, None, where the settings choose no codec; the command line would take the
  // best general one).
  const QString cli = QString::fromStdString(Temp("cli.avi"));
  QProcess program;
  // Without the two display variables the program finds no X11 or Wayland session and has to
  // record without a desktop.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  program.setProcessEnvironment(env);
  // The arguments repeat the settings made above: 12 frames at 25 a second, 200 by 48 pixels, and
  // the codec None.
  program.start(QString(REELWRIGHT_BIN_DIR) + "/reelwright",
                {"--record", QString::fromStdString(TestScene("mover.wrl")), "--frames", "12", "--fps", "25", "--size",
                 "200x48", "--codec", "None", "--output", cli});
  ASSERT_TRUE(program.waitForFinished(60000));
  ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

  const auto desktop = Frames(movie, 200, 48), line = Frames(cli, 200, 48);
  ASSERT_EQ(desktop.size(), 12u);
  ASSERT_EQ(line.size(), 12u);
  // Guards the comparison below, which two movies of one unmoving picture would pass as well.
  EXPECT_NE(desktop.front(), desktop.back()) << "the scene moves";
  // Compares inside EXPECT_TRUE, so a failure prints the frame's number and not 28800 bytes twice.
  for (std::size_t i = 0; i < desktop.size(); ++i) EXPECT_TRUE(desktop[i] == line[i]) << "frame " << i;
}

TEST_F(DesktopFrameTest, ExportImageWritesTheFrameChosenInItsDialogAndHoldsAPlay) {
  CReelwrightDoc& doc = frame_->Document();
  doc.Settings().Width = 200;
  doc.Settings().Height = 48;
  frame_->RefreshViews();
  DesktopExportImageChooser chooser(frame_.get());
  SetExportImageChooser(&chooser);
  EXPECT_FALSE(State(cmd_id::ExportImage).enabled) << "no scene";
  Load(TestScene("mover.wrl"));
  ASSERT_TRUE(State(cmd_id::ExportImage).enabled);
  // The scene is playing when the export starts, so the test can see playback held during the
  // dialog and carried on after it.
  frame_->OnCommand(cmd_id::Play);
  ASSERT_TRUE(doc.IsPlaying());

  const QString image = QString::fromStdString(Temp("frame.png"));
  bool shown = false, pauseShown = false, exportHeld = false;
  WhenModal<ExportImageDialog>(frame_.get(), [&](ExportImageDialog* dialog) {
    shown = true;
    // Noted inside the dialog's loop, as both marks are expected to be gone once the export is
    // over.
    pauseShown = frame_->Action(cmd_id::Pause)->isChecked();
    exportHeld = frame_->ToolButton(cmd_id::ExportImage)->isDown();
    // The PNG type, then the name.
    for (const QString& filter : dialog->nameFilters())
      if (filter.contains("png", Qt::CaseInsensitive)) dialog->selectNameFilter(filter);
    EXPECT_TRUE(ChooseFile(dialog, image)) << dialog->selectedFiles().join(' ').toStdString();
    static_cast<QDialog*>(dialog)->accept();
  });
  QTest::mouseClick(frame_->ToolButton(cmd_id::ExportImage), Qt::LeftButton);
  SetExportImageChooser(nullptr);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(pauseShown) << "Pause shows pressed while the dialog is open";
  EXPECT_TRUE(exportHeld) << "the button stays down meanwhile";
  EXPECT_FALSE(frame_->Action(cmd_id::Pause)->isChecked()) << "and is released after";
  EXPECT_FALSE(doc.IsPaused());
  EXPECT_TRUE(doc.IsPlaying());
  QImage written(image);
  ASSERT_FALSE(written.isNull()) << "a PNG at the frame size";
  EXPECT_EQ(written.size(), QSize(200, 48));
  int boxPixels = 0;
  // Counts the pixels in the middle row, 24 of 48, that differ from the top left corner, which is
  // taken as background. Each comparison adds 0 or 1.
  for (int x = 0; x < written.width(); ++x) boxPixels += written.pixel(x, 24) != written.pixel(0, 0);
  EXPECT_GE(boxPixels, 10) << "the box is in it";

  // Cancel writes nothing.
  SetExportImageChooser(&chooser);
  const QString other = QString::fromStdString(Temp("other.png"));
  WhenModal<ExportImageDialog>(frame_.get(), [&](ExportImageDialog* dialog) {
    // The name is fully entered before the cancel, so the file can be absent for no other reason
    // than the cancel.
    EXPECT_TRUE(ChooseFile(dialog, other));
    static_cast<QDialog*>(dialog)->reject();
  });
  frame_->Action(cmd_id::ExportImage)->trigger();
  SetExportImageChooser(nullptr);
  EXPECT_FALSE(QFile::exists(other));
}

// A stand-in editor that writes its arguments, one a line.
std::string WriteEditor(const std::string& folder) {
  const std::string script = folder + "/tessellor.sh";
  QFile f(QString::fromStdString(script));
  if (!f.open(QIODevice::WriteOnly)) return {};
  // The arguments go to args.part, which is then renamed to args.txt. The rename shows the file in
  // one step, so a test that waits for args.txt never reads it half written.
  f.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + folder + "/args.part' && mv '" + folder + "/args.part' '" +
           folder + "/args.txt'\n")
              .c_str());
  f.close();
  // The script is started as a program of its own, which needs the execute permission that a newly
  // written file does not have.
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return script;
}

bool InFileMenu(CMainFrame& frame, unsigned id) {
  // Takes the first menu of the bar as the File menu. Entries are recognised by the command number
  // in their data, and an entry without one counts as 0.
  QMenu* file = frame.menuBar()->actions().front()->menu();
  for (QAction* a : file->actions())
    if (a->data().toUInt() == id) return true;
  return false;
}

TEST_F(DesktopFrameTest, EditWithTessellorIsOfferedOnlyWithTheEditor) {
  EXPECT_FALSE(InFileMenu(*frame_, cmd_id::EditWithTessellor)) << "no editor registered";
  EXPECT_TRUE(InFileMenu(*frame_, cmd_id::ExportImage));

  const std::string script = WriteEditor(registry_.folder());
  // Only has to be the same in both keys: the first leads from the document type to this id, the
  // second from the id to the program.
  const char* classId = "{1D8B5A53-5F0B-4C8E-9A51-6B0C2A3E7D10}";
  RegKey(registry::HKEY_CLASSES_ROOT, "Tessellor.Document\\CLSID", true).SetString("", classId);
  RegKey(registry::HKEY_CLASSES_ROOT, (std::string("CLSID\\") + classId + "\\LocalServer32").c_str(), true)
      .SetString("", script);
  // The editor was registered after the first frame had built its menu, so a new frame is needed.
  // The old one is destroyed before its successor is created. InstallDesktopCommands is not called
  // again, so what is checked here comes with the frame itself.
  frame_.reset();
  frame_ = std::make_unique<CMainFrame>();
  ASSERT_TRUE(frame_->Create(loader_));
  frame_->show();
  ASSERT_TRUE(InFileMenu(*frame_, cmd_id::EditWithTessellor));
  EXPECT_FALSE(State(cmd_id::EditWithTessellor).enabled) << "no scene";
  // The blank in the name is the point: passed on unquoted, it would split the path in two.
  const std::string scene = Temp("my scene.wrl");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(TestScene("mover.wrl")), QString::fromStdString(scene)));
  Load(scene);
  ASSERT_TRUE(State(cmd_id::EditWithTessellor).enabled);
  frame_->OnCommand(cmd_id::Play);
  EXPECT_FALSE(State(cmd_id::EditWithTessellor).enabled) << "not while playing";
  frame_->OnCommand(cmd_id::Stop);
  frame_->Action(cmd_id::EditWithTessellor)->trigger();
  const QString args = QString::fromStdString(registry_.folder() + "/args.txt");
  ASSERT_TRUE(PumpUntil([&] { return QFile::exists(args); }));
  QFile f(args);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The script writes one line for each argument. A path split at the blank would give two lines,
  // the second being scene.wrl.
  EXPECT_EQ(f.readAll().toStdString(), scene + "\n") << "the scene file as one argument";
}

TEST_F(DesktopFrameTest, AMenuAboutToOpenShowsTheStatesOfNow) {
  Load(TestScene("viewpoints.wrl"));
  QAction* walk = frame_->Action(viewcmd::Walk);
  ASSERT_FALSE(walk->isChecked());
  // A change no one reports: the actions still show the old state.
  frame_->View()->GetControl().SetNavigationType("WALK");
  // Confirms that the action is out of date at this point. Without that, the check at the end
  // could pass with no refresh at all.
  EXPECT_FALSE(walk->isChecked());
  QMenu* camera = nullptr;
  for (QAction* a : frame_->menuBar()->actions())
    if (a->text() == "&Camera") camera = a->menu();
  ASSERT_NE(camera, nullptr);
  // Emitting the signal runs what is connected to the menu's opening without showing a menu that
  // would have to be closed again.
  emit camera->aboutToShow();
  EXPECT_TRUE(walk->isChecked());
}

TEST_F(DesktopFrameTest, F1OnADialogControlShowsItsTopicFromTheHelpPages) {
  // The viewer is set for the whole process, so it is taken out again at the end. That also serves
  // the last check, where the same control with a topic gives false.
  InstallHelpTopicViewer(std::make_shared<HelpBook>(CHelpWindow::DefaultFolder()));
  QDialog dialog(frame_.get());
  auto* width = new QLineEdit(&dialog);
  SetControlId(width, 1003);  // the General page's frame width
  auto* other = new QLineEdit(&dialog);
  SetControlId(other, 1999);  // no topic in the pages
  dialog.show();
  const QPoint at = width->mapToGlobal(width->rect().center());
  EXPECT_TRUE(ShowControlHelp(&dialog, width, HelpCommand::Popup, at));
  QWidget* popup = nullptr;
  // The class of Qt's What's This pop-up is private to Qt, so it can be recognised by its class
  // name alone.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && QString(w->metaObject()->className()) == "QWhatsThat") popup = w;
  EXPECT_NE(popup, nullptr) << "the topic shows as a pop-up";
  EXPECT_FALSE(ShowControlHelp(&dialog, other, HelpCommand::Popup, at)) << "no topic: the default course";
  InstallHelpTopicViewer(nullptr);
  EXPECT_FALSE(ShowControlHelp(&dialog, width, HelpCommand::Popup, at)) << "no viewer";
  if (popup) popup->close();
}

// A right click on a text field with a topic offers the field's own edit commands and
// the topic; on a control that takes no text, the topic alone.
TEST_F(DesktopFrameTest, ARightClickOnAFieldKeepsItsEditCommandsBesideWhatsThis) {
  InstallHelpTopicViewer(std::make_shared<HelpBook>(CHelpWindow::DefaultFolder()));
  QDialog dialog(frame_.get());
  auto* width = new QLineEdit("600", &dialog);
  SetControlId(width, 1003);  // the General page's frame width
  auto* button = new QPushButton("Browse", &dialog);
  // The same id as the field, and so the same topic: the two cases differ only in the kind of
  // control.
  SetControlId(button, 1003);
  dialog.show();
  struct Case {
    QWidget* control;
    bool editCommands;
  } cases[] = {{width, true}, {button, false}};
  for (const Case& c : cases) {
    QStringList items;
    // Set before the menu opens, because ShowControlHelp does not return while the menu is up. The
    // entries are read and the menu closed from inside its event loop.
    QTimer::singleShot(50, &dialog, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        // Reduces an entry to its plain words by dropping the mnemonic sign and the shortcut after
        // the tab: "&Copy\tCtrl+C" becomes "Copy".
        for (QAction* a : menu->actions())
          if (!a->isSeparator()) items << QString(a->text()).remove('&').section('\t', 0, 0);
        menu->close();
      }
    });
    const QPoint at = c.control->mapToGlobal(c.control->rect().center());
    EXPECT_TRUE(ShowControlHelp(&dialog, c.control, HelpCommand::WhatsThis, at));
    ASSERT_FALSE(items.isEmpty()) << "a menu opened";
    EXPECT_EQ(items.last(), "What's This?");
    for (const char* command : {"Cut", "Copy", "Paste", "Select All"})
      EXPECT_EQ(items.contains(command), c.editCommands) << command << ": " << items.join('|').toStdString();
  }
  InstallHelpTopicViewer(nullptr);
}

// A texture the download limit refuses: the console gives the reason with the address
// (the world's own line only says that the texture could not be fetched).
TEST_F(DesktopTest, ADownloadTheLimitRefusesIsExplainedInTheConsole) {
  {
    // Written before the loader and the frame are created below, so the limit is already there
    // whenever they read it.
    RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
    ASSERT_TRUE(app.SetDWord("DownloadLimit", 1));
  }
  // Builds a complete HTTP answer. The length is taken from the body, so it always agrees with
  // what is sent.
  auto ok = [](const char* type, const std::string& body) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The picture is 1572864 bytes, one and a half times the 1048576 that a limit of 1 stands for in
  // the expected message. The body need not be a real PNG, as only its size matters here.
  e2e::LoopbackServer server(
      {{"/scene.wrl", ok("model/vrml",
                         "#VRML V2.0 utf8\nShape { appearance Appearance { texture ImageTexture { url \"big.png\" } }"
                         " geometry Box { } }\n")},
       {"/big.png", ok("image/png", std::string((3 << 20) / 2, 'x'))}});
  // The loader's options take the address of this pointer before a frame exists. It is filled in
  // as soon as the frame is constructed.
  CMainFrame* framePtr = nullptr;
  ResourceLoader* loader = ResourceLoader::Create(DesktopLoaderOptions(&framePtr));
  ASSERT_TRUE(loader);
  {
    CMainFrame frame;
    framePtr = &frame;
    std::string error;
    ASSERT_TRUE(frame.Create(loader, &error)) << error;
    frame.show();
    ASSERT_TRUE(frame.OpenScene(server.Url("/scene.wrl")));
    auto console = frame.View()->GetControl().Service<pavonix::IConsole>(pavonix::iid::Console);
    ASSERT_TRUE(console);
    const std::string reason = server.Url("/big.png") + ": warning: The download is larger than 1048576 bytes";
    std::string text;
    // The console text is fetched anew in each round, since the refusal comes some time after the
    // scene has opened. On failure the last text is printed.
    EXPECT_TRUE(PumpUntil([&] {
      console->GetText(&text);
      return text.find(reason) != std::string::npos;
    }, 20)) << text;
    // Cleared while the frame still exists, so the loader's options never point to a destroyed
    // one. The frame then ends with its block, before the loader is shut down and released.
    framePtr = nullptr;
  }
  loader->Shutdown();
  loader->Release();
}

TEST(ConsoleErrors, OnlyErrorLinesCount) {
  // A console line has a place, then its severity, then the text. The place may come without a
  // line number, as in "(world): error: y", and still counts. The third case therefore gives 2:
  // its warning is left out and both errors are counted.
  struct Case {
    const char* text;
    int errors;
  } cases[] = {
      {"", 0},
      {"a.wrl:3:12: error: unknown field childen\n", 1},
      {"a.wrl:1: warning: old header\na.wrl:3: error: x\n(world): error: y\n", 2},
      {"a.wrl:2: info: the text says: error: nothing\n", 0},  // the severity comes first
      {"a.wrl:2: error: last line without its end", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CountConsoleErrors(c.text), c.errors) << c.text;
}

// A scene that reported errors says so in the status bar, and one click there shows
// the console; a clean scene after it clears the note.
TEST_F(DesktopFrameTest, SceneErrorsShowInTheStatusBarAndOneClickOpensTheConsole) {
  const std::string faulty = Temp("faulty.wrl");
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before it is loaded. The two misspelt field names, childen and rotaton, are the two errors the
  // note has to report.
  std::ofstream(faulty) << "#VRML V2.0 utf8\nShape { geometry Box { size 1 1 1 } }\nTransform { childen [ ] }\n"
                           "Transform { rotaton 0 1 0 1 }\n";
  QToolButton* note = frame_->StatusBarEx()->SceneErrorsNote();
  Load(TestScene("viewpoints.wrl"));
  EXPECT_FALSE(note->isVisible()) << "a clean scene";
  Load(faulty);
  // The note may appear a little after the scene itself, so it is waited for separately.
  ASSERT_TRUE(PumpUntil([&] { return note->isVisible(); }, 5));
  EXPECT_EQ(note->text(), "The scene reported 2 errors: click to show the console");
  auto console = frame_->View()->GetControl().Service<pavonix::IConsole>(pavonix::iid::Console);
  ASSERT_TRUE(console);
  // Starts as true, so a call that left the value alone would fail the check that follows.
  bool visible = true;
  console->IsVisible(&visible);
  ASSERT_FALSE(visible) << "quiet errors: the console stays closed by itself";
  QTest::mouseClick(note, Qt::LeftButton);
  console->IsVisible(&visible);
  EXPECT_TRUE(visible) << "one click opens it";
  QTest::mouseClick(note, Qt::LeftButton);
  console->IsVisible(&visible);
  EXPECT_TRUE(visible) << "and a second click does not close it";
  Load(TestScene("mover.wrl"));
  // Brings the status bar up to date now, so the check does not depend on when the next refresh
  // would happen.
  frame_->UpdateCommandStates();
  EXPECT_FALSE(note->isVisible()) << "the next scene's own errors count, and it has none";
  console->SetVisible(false);
}

// After a recording the status bar says where the movie went; a movie the desktop
// cannot open is reported instead of nothing happening.
TEST_F(DesktopFrameTest, AFinishedMovieSaysWhereItWentAndThatNothingOpensIt) {
  MovieSettings& s = frame_->Document().Settings();
  s.Width = 96;
  s.Height = 64;
  s.FrameRate = 10;
  s.SeriesUnit = 0;
  s.SeriesLength = 4;
  s.Format = FORMAT_AVI;
  s.OutputFolder = registry_.folder();
  s.OpenWhenFinished = 1;
  frame_->RefreshViews();
  // With no chooser there is no dialog: the movie gets its proposed name in the output folder, and
  // the document has to be asked for it afterwards.
  SetMovieSaveChooser(nullptr);  // the proposed name in the output folder
  Load(TestScene("mover.wrl"));
  QToolButton* note = frame_->StatusBarEx()->MovieNote();
  EXPECT_FALSE(note->isVisible());
  frame_->OnCommand(cmd_id::Record);
  frame_->OnCommand(cmd_id::Play);  // a series: it ends by itself
  ASSERT_TRUE(frame_->Document().IsMovieOpen());
  ASSERT_TRUE(PumpUntil([&] { return !frame_->Document().IsMovieOpen(); }, 30));
  // The movie can be closed a moment before the note shows. The result is not used here, as the
  // checks below report a missing note.
  PumpUntil([&] { return note->isVisible(); }, 2);
  const std::string movie = frame_->Document().LastMovieFile();
  ASSERT_FALSE(movie.empty());
  ASSERT_TRUE(QFile::exists(QString::fromStdString(movie)));
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->text().startsWith("Movie saved: ")) << note->text().toStdString();
  EXPECT_TRUE(note->toolTip().contains(QString::fromStdString(movie))) << note->toolTip().toStdString();
  // The offscreen desktop has no program for movies: the open is reported.
  ASSERT_EQ(messages_.texts.size(), 1u);
  EXPECT_NE(messages_.texts[0].find(movie), std::string::npos) << messages_.texts[0];
  EXPECT_NE(messages_.texts[0].find("no program on this desktop opens"), std::string::npos);
  // A click on the note shows the movie's folder.
  ShellOpens shell;
  QDesktopServices::setUrlHandler("file", &shell, "Open");
  QTest::mouseClick(note, Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("file");
  // The click opens the folder and not the movie, so the expected address is the file's parent
  // folder.
  EXPECT_EQ(shell.urls, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(QString::fromStdString(movie)).absolutePath())});
  // The next recording starts without the old note.
  frame_->OnCommand(cmd_id::Record);
  frame_->UpdateCommandStates();
  if (frame_->Document().IsMovieOpen()) {
    EXPECT_FALSE(note->isVisible());
  }
  frame_->OnCommand(cmd_id::Stop);
}

// "Capture cursor" draws the pointer where it is over the view into the movie's frames.
TEST_F(DesktopFrameTest, CaptureCursorRecordsThePointerWhereItIs) {
  CReelwrightDoc& doc = frame_->Document();
  MovieSettings& s = doc.Settings();
  s.Width = 96;
  s.Height = 64;
  s.FrameRate = 10;
  s.SeriesUnit = 0;
  s.SeriesLength = 2;
  s.Format = FORMAT_AVI;
  s.OpenWhenFinished = 0;
  frame_->RefreshViews();
  SetMovieSaveChooser(nullptr);
  Load(TestScene("viewpoints.wrl"));
  QWidget* control = frame_->View()->GetControl().Window();
  ASSERT_NE(control, nullptr);
  // Relative to the view's control, and used below as a frame position too: with a 96 by 64 frame
  // the point lies well inside the picture.
  const QPoint pointer(40, 30);  // in the frame
  // Makes one recording with or without the cursor in a folder of its own and returns its decoded
  // frames. Both runs start from the reset scene with the pointer at the same place, so the
  // setting is the only intended difference between them.
  auto record = [&](bool cursor, const char* folder) {
    s.CaptureCursor = cursor ? 1 : 0;
    s.OutputFolder = Temp(folder);
    QDir().mkpath(QString::fromStdString(s.OutputFolder));
    if (doc.IsPlaying()) frame_->OnCommand(cmd_id::Stop);
    frame_->OnCommand(cmd_id::Reset);
    PumpUntil([&] { return doc.GetSceneKind() != CReelwrightDoc::NoScene && !doc.IsPlaying(); }, 10);
    QCursor::setPos(control->mapToGlobal(pointer));
    // Record is a toggle, so pressing it while still armed from the run before would disarm it.
    if (!doc.IsRecording()) frame_->OnCommand(cmd_id::Record);  // armed, or still armed
    frame_->OnCommand(cmd_id::Play);
    EXPECT_TRUE(doc.IsMovieOpen());
    EXPECT_TRUE(PumpUntil([&] { return !doc.IsMovieOpen(); }, 30));
    // The folder's name in the path shows that this run's movie is read and not that of the run
    // before.
    EXPECT_NE(doc.LastMovieFile().find(folder), std::string::npos) << doc.LastMovieFile();
    return Frames(QString::fromStdString(doc.LastMovieFile()), 96, 64);
  };
  const std::vector<QByteArray> plain = record(false, "plain");
  // The rest means something only if the platform really moves the pointer, so the test stops here
  // when it does not.
  ASSERT_EQ(QCursor::pos(), control->mapToGlobal(pointer)) << "the platform moves the pointer";
  const std::vector<QByteArray> withCursor = record(true, "cursor");
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(withCursor.size(), 2u);
  // The frames differ only around the pointer: from its tip down and to the right.
  QRect changed;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      // The offset of the pixel in the packed RGB data. For the pointer at 40, 30 it is (30 * 96 +
      // 40) * 3 = 8760.
      const qsizetype at = (qsizetype(y) * 96 + x) * 3;
      // Uniting with a rectangle of one pixel grows `changed` into the smallest box around all
      // differences. While it is still empty, the union is just that pixel.
      if (plain[0].mid(at, 3) != withCursor[0].mid(at, 3)) changed |= QRect(x, y, 1, 1);
    }
  ASSERT_FALSE(changed.isEmpty()) << "the pointer is in the frame";
  // The box has to begin at the pointer's tip, with one pixel of tolerance before it and two
  // after. The size limits further down rule out differences elsewhere in the picture.
  EXPECT_GE(changed.left(), pointer.x() - 1);
  EXPECT_GE(changed.top(), pointer.y() - 1);
  EXPECT_LE(changed.left(), pointer.x() + 2);
  EXPECT_LE(changed.top(), pointer.y() + 2);
  EXPECT_LT(changed.width(), 30);
  EXPECT_LT(changed.height(), 40);
}

TEST_F(DesktopFrameTest, AFileAddressOpensTheFileItNames) {
  const QString address = QUrl::fromLocalFile(QString::fromStdString(TestScene("viewpoints.wrl"))).toString();
  ASSERT_TRUE(address.startsWith("file:///"));
  ASSERT_TRUE(frame_->OpenScene(address.toStdString()));
  ASSERT_TRUE(PumpUntil([&] { return Loaded(); }));
  EXPECT_EQ(frame_->Document().PathName(), TestScene("viewpoints.wrl"));
  EXPECT_EQ(frame_->Document().GetSceneKind(), CReelwrightDoc::LocalFile);
}

}  // namespace

#include "desktop_test.moc"
