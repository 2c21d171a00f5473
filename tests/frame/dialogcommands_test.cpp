// The main window's dialog commands through its real menus and widgets: Options,
// Go to Time, About and the watermark placement window. Options is followed through
// to a recorded movie (checked with ffprobe) and to the settings a second window
// starts from.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>

#include "app/base/regkey.h"
#include "app/base/userinterface.h"
#include "dialogs/aboutbox.h"
#include "dialogs/advancedpages.h"
#include "dialogs/colorcombobox.h"
#include "dialogs/dialogutil.h"
#include "dialogs/formatpage.h"
#include "dialogs/generalpage.h"
#include "dialogs/gototime.h"
#include "dialogs/optionssheet.h"
#include "dialogs/watermarkwindow.h"
#include "frame/commands.h"
#include "frame/dialogcommands.h"
#include "frame/mainframe.h"
#include "frame/mainstatusbar.h"
#include "framefixture.h"
#include "output/moviesavechooser.h"
#include "output/moviesavedialog.h"
#include "stringids.h"

namespace {

// A box that turns for ever, so every frame differs from the one before.
constexpr char kSpinScene[] = R"(#VRML V2.0 utf8
Background { skyColor [ 0.1 0.2 0.4 ] }
Viewpoint { position 0 0 6 }
DEF Spin Transform {
  children Shape {
    appearance Appearance { material Material { diffuseColor 1 0.5 0 } }
    geometry Box { size 2 2 2 }
  }
}
DEF Clock TimeSensor { cycleInterval 4 loop TRUE }
DEF Turn OrientationInterpolator { key [ 0 0.5 1 ] keyValue [ 0 1 0 0, 0 1 0 3.14159, 0 1 0 6.28318 ] }
ROUTE Clock.fraction_changed TO Turn.set_fraction
ROUTE Turn.value_changed TO Spin.set_rotation
)";

QStringList& Messages() {
  static QStringList messages;
  return messages;
}
void CollectMessage(const QString& text) { Messages().push_back(text); }

// Runs `act` on the next modal dialog of type T once its exec() has shown it; `act`
// closes it. The returned flag tells whether it came.
template <class T> std::shared_ptr<bool> WhenModal(std::function<void(T*)> act) {
  auto seen = std::make_shared<bool>(false);
  auto* timer = new QTimer(qApp);
  auto ticks = std::make_shared<int>(0);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, seen, ticks, act = std::move(act)] {
    if (++*ticks > 1000) {  // ten seconds without it: give up
      timer->stop();
      timer->deleteLater();
      return;
    }
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    *seen = true;
    act(dialog);
  });
  timer->start();
  return seen;
}

// The menu item of a command, as the menu bar holds it.
QAction* MenuItem(CMainFrame& frame, unsigned id) {
  for (QAction* top : frame.menuBar()->actions())
    if (QMenu* menu = top->menu())
      for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->data().toUInt() == id) return a;
  return nullptr;
}

void ClickOk(COptionsSheet* sheet) {
  for (auto* box : sheet->findChildren<QDialogButtonBox*>())
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) return b->click();
  ADD_FAILURE() << "the sheet has no OK button";
}

void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

std::uint32_t HiveDWord(const char* name) {
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
  std::uint32_t value = 0xDEADBEEF;
  if (!app.IsNull()) app.GetDWord(name, value);
  return value;
}

// ffprobe's answer for the first video stream: codec_name, width, height,
// r_frame_rate, nb_read_frames.
std::map<std::string, std::string> Probe(const QString& file) {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of",
                            "default=noprint_wrappers=1", file});
  std::map<std::string, std::string> fields;
  if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0) return fields;
  for (const QString& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq > 0) fields[line.left(eq).toStdString()] = line.mid(eq + 1).trimmed().toStdString();
  }
  return fields;
}

class DialogCommandsTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    SetDialogMessageHook(&CollectMessage);
    Messages().clear();
    COptionsSheet::SetRememberedPage(0);
    scene_ = registry_.folder() + "/spin.wrl";
    std::ofstream(scene_) << kSpinScene;
    frame_ = MakeFrame();
    ASSERT_NE(frame_, nullptr);
    for (unsigned id : {cmd_id::Options, cmd_id::GoToTime, cmd_id::About, cmd_id::Watermark})
      ASSERT_NE(MenuItem(*frame_, id), nullptr) << id;
  }
  void TearDown() override {
    frame_.reset();
    SetMovieSaveChooser(nullptr);
    SetDialogMessageHook(nullptr);
    DesktopTest::TearDown();
  }
  std::unique_ptr<CMainFrame> MakeFrame() {
    auto frame = std::make_unique<CMainFrame>();
    std::string error;
    if (!frame->Create(loader_, &error)) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    InstallDialogCommands(*frame);
    frame->resize(900, 700);
    frame->show();
    return frame;
  }
  void Load() {
    ASSERT_TRUE(frame_->OpenScene(scene_));
    ASSERT_TRUE(PumpUntil([&] { return frame_->Document().GetSceneKind() != CReelwrightDoc::NoScene; }));
  }
  CReelwrightDoc& Doc() { return frame_->Document(); }
  QString Folder(const char* name) const { return QString::fromStdString(registry_.folder() + "/" + name); }

  std::string scene_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(DialogCommandsTest, EachCommandOpensItsDialogFromTheMenu) {
  // Without a scene: Options and About work, Go to Time and the placement window wait.
  EXPECT_TRUE(MenuItem(*frame_, cmd_id::Options)->isEnabled());
  EXPECT_TRUE(MenuItem(*frame_, cmd_id::About)->isEnabled());
  EXPECT_FALSE(MenuItem(*frame_, cmd_id::GoToTime)->isEnabled());
  EXPECT_FALSE(MenuItem(*frame_, cmd_id::Watermark)->isEnabled());
  Load();
  EXPECT_TRUE(MenuItem(*frame_, cmd_id::GoToTime)->isEnabled());
  EXPECT_TRUE(MenuItem(*frame_, cmd_id::Watermark)->isEnabled());

  struct Case {
    unsigned id;
    std::function<std::shared_ptr<bool>()> expect;
  } cases[] = {
      {cmd_id::Options, [] {
         return WhenModal<COptionsSheet>([](COptionsSheet* d) {
           // The control's own two pages, made by the registered control library.
           EXPECT_TRUE(d->RendererPage() && d->RendererPage()->HasPage());
           EXPECT_TRUE(d->BrowserPage() && d->BrowserPage()->HasPage());
           d->reject();
         });
       }},
      {cmd_id::GoToTime, [] { return WhenModal<CGoToTimeDialog>([](CGoToTimeDialog* d) { d->reject(); }); }},
      {cmd_id::About, [] { return WhenModal<CAboutBox>([](CAboutBox* d) { d->reject(); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto seen = c.expect();
    MenuItem(*frame_, c.id)->trigger();
    EXPECT_TRUE(*seen);
  }

  // Playing (not paused) keeps Go to Time off; pausing lets it in again.
  frame_->OnCommand(cmd_id::PlayAll);
  EXPECT_FALSE(frame_->Action(cmd_id::GoToTime)->isEnabled());
  frame_->OnCommand(cmd_id::Pause);
  EXPECT_TRUE(frame_->Action(cmd_id::GoToTime)->isEnabled());
  frame_->OnCommand(cmd_id::Stop);
}

// Changing frame size, rate, format, compressor and background in Options, then
// recording from the window, gives a movie of that kind; the settings are in the
// hive once the window is closed and a second window starts from them.
TEST_F(DialogCommandsTest, OptionsReachTheRecordedMovieAndTheNextStart) {
  Doc().Settings().Format = FORMAT_IMAGE_SEQUENCE;  // Options turns it into an AVI movie
  Load();
  const QString movies = Folder("movies/new");  // two levels that don't exist yet
  auto sheetSeen = WhenModal<COptionsSheet>([&](COptionsSheet* sheet) {
    sheet->SetActivePage(0);
    CGeneralPage* general = sheet->General();
    Type(general->WidthEdit(), "320");
    Type(general->HeightEdit(), "240");
    Type(general->RateEdit(), "12");
    Type(general->LengthEdit(), "6");
    Type(general->FolderEdit(), movies);
    ColorComboBox* colors = general->ColorList();
    for (int i = 0; i < colors->count(); ++i)
      if (colors->ItemColor(i) == 0x0000FF) {
        colors->setCurrentIndex(i);
        emit colors->activated(i);
      }
    sheet->SetActivePage(1);
    CPictureFormatPage* format = sheet->Format();
    format->FormatList()->setCurrentIndex(FORMAT_AVI);
    const int mjpeg = format->CompressorList()->findText("Motion JPEG", Qt::MatchContains);
    ASSERT_GE(mjpeg, 0);
    format->CompressorList()->setCurrentIndex(mjpeg);
    ClickOk(sheet);
  });
  MenuItem(*frame_, cmd_id::Options)->trigger();
  ASSERT_TRUE(*sheetSeen);
  EXPECT_TRUE(Messages().isEmpty()) << Messages().join("\n").toStdString();

  const MovieSettings& s = Doc().Settings();
  EXPECT_EQ(s.Width, 320u);
  EXPECT_EQ(s.Height, 240u);
  EXPECT_EQ(s.FrameRate, 12u);
  EXPECT_EQ(s.SeriesFrames(), 6u);
  EXPECT_EQ(s.Format, static_cast<std::uint32_t>(FORMAT_AVI));
  EXPECT_TRUE(QFileInfo(movies).isDir()) << "Apply makes the folder";
  EXPECT_EQ(Doc().Control()->GetBackColor(), 0x0000FF);
  EXPECT_EQ(frame_->View()->GetControl().Window()->size(), QSize(320, 240));
  // Saved at OK already, not only at exit.
  EXPECT_EQ(HiveDWord("Width"), 320u);
  EXPECT_EQ(HiveDWord("FrameRate"), 12u);

  // Record, then Play: the save dialog asks for the file.
  DesktopMovieSaveChooser chooser(frame_.get());
  SetMovieSaveChooser(&chooser);
  const QString file = movies + "/spin.avi";
  auto saveSeen = WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    dialog->selectFile(file);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as Save does
  });
  frame_->Action(cmd_id::Record)->trigger();
  ASSERT_TRUE(Doc().IsRecording());
  frame_->Action(cmd_id::Play)->trigger();
  ASSERT_TRUE(*saveSeen);
  ASSERT_TRUE(PumpUntil([&] { return !Doc().IsPlaying(); }, 30));
  EXPECT_FALSE(Doc().RecordingFailed());
  ASSERT_TRUE(QFile::exists(file));
  const auto probe = Probe(file);
  EXPECT_EQ(probe.count("codec_name") ? probe.at("codec_name") : "", "mjpeg");
  EXPECT_EQ(probe.count("width") ? probe.at("width") : "", "320");
  EXPECT_EQ(probe.count("height") ? probe.at("height") : "", "240");
  EXPECT_EQ(probe.count("r_frame_rate") ? probe.at("r_frame_rate") : "", "12/1");
  EXPECT_EQ(probe.count("nb_read_frames") ? probe.at("nb_read_frames") : "", "6");

  // Closing saves; a new start reads the files again.
  frame_->close();
  frame_.reset();
  registry::RegResetForTesting();
  EXPECT_EQ(HiveDWord("Width"), 320u);
  EXPECT_EQ(HiveDWord("Height"), 240u);
  EXPECT_EQ(HiveDWord("FrameRate"), 12u);
  EXPECT_EQ(HiveDWord("Format"), static_cast<std::uint32_t>(FORMAT_AVI));

  frame_ = MakeFrame();
  ASSERT_NE(frame_, nullptr);
  EXPECT_EQ(frame_->View()->GetControl().Window()->size(), QSize(320, 240));
  auto again = WhenModal<COptionsSheet>([&](COptionsSheet* sheet) {
    EXPECT_EQ(sheet->General()->WidthEdit()->text(), "320");
    EXPECT_EQ(sheet->General()->HeightEdit()->text(), "240");
    EXPECT_EQ(sheet->General()->RateEdit()->text(), "12");
    EXPECT_EQ(sheet->General()->FolderEdit()->text(), movies);
    EXPECT_EQ(sheet->Format()->FormatList()->currentIndex(), FORMAT_AVI);
    EXPECT_TRUE(sheet->Format()->CompressorList()->currentText().contains("Motion JPEG"))
        << sheet->Format()->CompressorList()->currentText().toStdString();
    sheet->reject();
  });
  frame_->Action(cmd_id::Options)->trigger();
  EXPECT_TRUE(*again);
}

// A refused Apply keeps the sheet open and the document as it was; Cancel then
// copies nothing back and saves nothing.
TEST_F(DialogCommandsTest, RefusedOrCancelledOptionsChangeNothing) {
  const QString blocker = Folder("a-file");
  std::ofstream(blocker.toStdString()) << "x";
  const MovieSettings before = Doc().Settings();
  bool stayedOpen = false;
  auto seen = WhenModal<COptionsSheet>([&](COptionsSheet* sheet) {
    Type(sheet->General()->WidthEdit(), "1000");
    Type(sheet->General()->FolderEdit(), blocker);
    ClickOk(sheet);
    stayedOpen = sheet->isVisible() && QApplication::activeModalWidget() == sheet;
    sheet->reject();
  });
  frame_->Action(cmd_id::Options)->trigger();
  ASSERT_TRUE(*seen);
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(Messages().size(), 1);
  EXPECT_TRUE(Messages().front().contains(blocker)) << Messages().front().toStdString();
  EXPECT_EQ(Doc().Settings().Width, before.Width);
  EXPECT_EQ(Doc().Settings().OutputFolder, before.OutputFolder);
  EXPECT_EQ(HiveDWord("Width"), 0xDEADBEEFu) << "nothing saved";
}

// While a movie is open the sheet is read-only where it must be, and OK keeps the
// open writer and its antialiasing; the other switches are taken and saved.
TEST_F(DialogCommandsTest, OptionsDuringARecordingKeepTheOpenMovie) {
  Doc().Settings().OutputFolder = registry_.folder();
  Load();
  SetMovieSaveChooser(nullptr);  // the proposed path, with the format's extension
  frame_->OnCommand(cmd_id::Record);
  frame_->OnCommand(cmd_id::PlayAll);
  ASSERT_TRUE(Doc().IsMovieOpen());
  ASSERT_TRUE(PumpUntil([&] { return Doc().CapturedFrames() >= 2; }));
  MovieWriter* writer = Doc().GetWriter();
  const QSize size = frame_->View()->GetControl().Window()->size();

  auto seen = WhenModal<COptionsSheet>([&](COptionsSheet* sheet) {
    EXPECT_FALSE(sheet->General()->WidthEdit()->isEnabled());
    EXPECT_EQ(sheet->RendererPage(), nullptr) << "the placeholder stands third";
    QCheckBox* antialiasing = sheet->Advanced()->Check(CAdvancedPage::kAntialiasing);
    EXPECT_FALSE(antialiasing->isEnabled());
    antialiasing->setChecked(true);  // even a changed switch is not taken now
    sheet->Advanced()->Check(CAdvancedPage::kCaptureCursor)->click();
    ClickOk(sheet);
  });
  frame_->Action(cmd_id::Options)->trigger();
  ASSERT_TRUE(*seen);
  EXPECT_TRUE(Doc().IsMovieOpen());
  EXPECT_EQ(Doc().GetWriter(), writer);
  EXPECT_EQ(Doc().Settings().Antialiasing, 0u);
  EXPECT_EQ(Doc().Settings().CaptureCursor, 1u);
  EXPECT_EQ(HiveDWord("CaptureCursor"), 1u);
  EXPECT_EQ(frame_->View()->GetControl().Window()->size(), size);

  const std::uint32_t frames = Doc().CapturedFrames();
  ASSERT_TRUE(PumpUntil([&] { return Doc().CapturedFrames() > frames + 1; })) << "the recording goes on";
  frame_->OnCommand(cmd_id::Stop);
  EXPECT_FALSE(Doc().RecordingFailed());
}

TEST_F(DialogCommandsTest, GoToTimeSeeksWithProgressInTheDialogAndTheStatusBar) {
  Load();
  CMainStatusBar* status = frame_->StatusBarEx();
  bool progressDuringSeek = false, seekEnded = false, goAfterSeek = true, goBehind = true, goAhead = false;
  QString position;
  auto seen = WhenModal<CGoToTimeDialog>([&](CGoToTimeDialog* dialog) {
    QTest::keyClicks(dialog->DesiredEdit(), "1.50");  // "1.5" would be 1.05 s
    ASSERT_TRUE(dialog->GoButton()->isEnabled());
    dialog->GoButton()->click();
    progressDuringSeek = Doc().IsSeeking() && status->IsProgressShown() && !dialog->CloseButton()->isEnabled();
    seekEnded = PumpUntil([&] { return !Doc().IsSeeking(); });
    position = dialog->CurrentEdit()->text();
    // Go now weighs a time against where the scene stands after the seek.
    goAfterSeek = dialog->GoButton()->isEnabled();
    Type(dialog->DesiredEdit(), "1");
    goBehind = dialog->GoButton()->isEnabled();
    Type(dialog->DesiredEdit(), "2");
    goAhead = dialog->GoButton()->isEnabled();
    dialog->CloseButton()->click();
  });
  frame_->Action(cmd_id::GoToTime)->trigger();
  ASSERT_TRUE(*seen);
  EXPECT_TRUE(progressDuringSeek);
  ASSERT_TRUE(seekEnded);
  EXPECT_NEAR(Doc().CurrentTime(), 1.5, 1e-6);
  EXPECT_EQ(position, "00:00:01.50");
  EXPECT_FALSE(goAfterSeek);
  EXPECT_FALSE(goBehind);
  EXPECT_TRUE(goAhead);
  EXPECT_FALSE(status->IsProgressShown());
  EXPECT_EQ(status->IdleMessage().toStdString(), "Ready");
}

TEST_F(DialogCommandsTest, WatermarkCommandShowsThePlacementWindowInsteadOfTheControl) {
  const QString image = Folder("mark.png");
  QImage mark(40, 20, QImage::Format_RGB888);
  mark.fill(Qt::white);
  ASSERT_TRUE(mark.save(image));
  Doc().SetWatermarkImagePath(image.toStdString());
  Doc().Settings().SetWatermarkEnabled(true);
  Doc().Settings().SetWatermarkPos(QPoint(10, 10));
  Load();
  QWidget* control = frame_->View()->GetControl().Window();
  QAction* command = MenuItem(*frame_, cmd_id::Watermark);

  command->trigger();
  auto* window = frame_->View()->findChild<CWatermarkWindow*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(control->isVisible());
  EXPECT_TRUE(command->isChecked());
  EXPECT_EQ(window->geometry(), control->geometry());
  EXPECT_EQ(window->Composite().size(), QSize(600, 400));
  EXPECT_FALSE(frame_->Action(viewcmd::Walk)->isEnabled()) << "nothing navigates a frozen frame";
  // The window takes the keys: Right moves the watermark one pixel.
  QTest::keyClick(window, Qt::Key_Right);
  EXPECT_EQ(Doc().Settings().GetWatermarkPos(), QPoint(11, 10));

  // A new frame size from Options: the window follows with a new frozen frame.
  auto seen = WhenModal<COptionsSheet>([&](COptionsSheet* sheet) {
    Type(sheet->General()->WidthEdit(), "480");
    ClickOk(sheet);
  });
  frame_->Action(cmd_id::Options)->trigger();
  ASSERT_TRUE(*seen);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QSize(480, 400));
  EXPECT_EQ(window->Composite().size(), QSize(480, 400));
  // and keeps to the control's place when the view changes size.
  frame_->resize(frame_->width() + 101, frame_->height() + 61);
  EXPECT_TRUE(PumpUntil([&] { return window->geometry() == control->geometry(); }, 2)) << "control at "
      << control->x() << "," << control->y() << ", window at " << window->x() << "," << window->y();

  command->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->HasFrame());
  EXPECT_TRUE(control->isVisible());
  EXPECT_FALSE(command->isChecked());
  EXPECT_TRUE(frame_->Action(viewcmd::Walk)->isEnabled());

  // A scene loaded meanwhile brings the control back.
  command->trigger();
  ASSERT_TRUE(window->isVisible());
  ASSERT_TRUE(frame_->OpenScene(scene_));
  ASSERT_TRUE(PumpUntil([&] { return control->isVisible(); }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(command->isChecked());
}

}  // namespace

// Closing the window while a movie is being recorded asks once; Cancel keeps both
// the window and the recording, and OK then closes it.
TEST_F(DialogCommandsTest, ClosingDuringARecordingAsksOnce) {
  struct Answers final : UserInterface {
    std::vector<std::string> texts;
    Answer answer = Answer::Cancel;
    Answer MessageBox(const std::string& text, Icon, Buttons) override {
      texts.push_back(text);
      return answer;
    }
  } answers;
  SetAppUI(&answers);
  Doc().Settings().OutputFolder = registry_.folder();
  Load();
  SetMovieSaveChooser(nullptr);
  frame_->OnCommand(cmd_id::Record);
  frame_->OnCommand(cmd_id::PlayAll);
  ASSERT_TRUE(Doc().IsMovieOpen());
  EXPECT_FALSE(frame_->close());
  EXPECT_EQ(answers.texts, std::vector<std::string>{"This command will stop the recording."});
  EXPECT_TRUE(frame_->isVisible());
  EXPECT_TRUE(Doc().IsMovieOpen()) << "the recording goes on";
  answers.texts.clear();
  answers.answer = UserInterface::Answer::Ok;
  frame_->close();  // may wait for the frame being written, then closes by itself
  EXPECT_TRUE(PumpUntil([&] { return !frame_->isVisible(); }, 20));
  EXPECT_EQ(answers.texts.size(), 1u);
  SetAppUI(nullptr);
}

// With a format that can't be used here Record is off, and its tip says why.
TEST_F(DialogCommandsTest, RecordOffForAnUnavailableFormatSaysWhy) {
  Load();
  QAction* record = frame_->Action(cmd_id::Record);
  ASSERT_TRUE(record->isEnabled());
  const QString usual = record->toolTip();
  int unavailable = -1;
  for (FormatIndex i = 0; i < FORMAT_COUNT && unavailable < 0; ++i) {
    Doc().Settings().Format = i;
    Doc().RecreateWriter();
    if (!Doc().CanRecord()) unavailable = static_cast<int>(i);
  }
  QString name;
  if (unavailable >= 0) {
    name = QString::fromStdString(GetFormatName(static_cast<FormatIndex>(unavailable)));
  } else {
    // Every format works in this build: a stored format it does not know.
    Doc().Settings().Format = FORMAT_COUNT;
    Doc().RecreateWriter();
    ASSERT_FALSE(Doc().CanRecord());
    name = QString::number(FORMAT_COUNT);
  }
  frame_->UpdateCommandStates();
  EXPECT_FALSE(record->isEnabled());
  EXPECT_TRUE(record->toolTip().contains(name + " is not available")) << record->toolTip().toStdString();
  EXPECT_EQ(record->statusTip(), record->toolTip());
  // A usable format again: the usual tip.
  Doc().Settings().Format = FORMAT_AVI;
  Doc().RecreateWriter();
  frame_->UpdateCommandStates();
  EXPECT_TRUE(record->isEnabled());
  EXPECT_EQ(record->toolTip(), usual);
}
