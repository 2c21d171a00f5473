/*
 * Runs the desktop program from start to exit and supplies its message boxes. RunDesktop parses
 * the command line, hands a scene to an already running window if it can, checks the installation,
 * then creates the resource loader, the dialogs and the main window and enters the event loop.
 * Much of this is registered through global setters that take pointers to local objects, so the
 * nested blocks and the order of the resets matter: what was registered is withdrawn before the
 * object behind it goes.
 */
#include "frame/desktop.h"

#include <QApplication>
#include <QMessageBox>

#include "view/shell/appicon.h"
#include "host/control/controlregistration.h"
#include "frame/desktopcommands.h"
#include "app/base/downloadlimits.h"
#include "frame/dialogcommands.h"
#include "output/wmv/encodingprogressdlg.h"
#include "output/imageseq/exportimagedialog.h"
#include "frame/helpwindow.h"
#include "frame/importcommand.h"
#include "view/shell/importscenedialog.h"
#include "output/imageseq/imageoptionsdialogs.h"
#include "frame/mainframe.h"
#include "output/quicktime/ui/quicktimedialogs.h"
#include "output/quicktime/quicktimeformat.h"
#include "dialogs/realmediaoptionsdialog.h"
#include "output/moviesavedialog.h"
#include "host/loader/resourceloader.h"
#include "view/shell/singleinstance.h"
#include "frame/startupoptions.h"
#include "vfw/vfw_ui.h"
#include "output/ffmovie/codecdialog.h"
#include "stringids.h"
#include "stringtable.h"

// Shows a modal box over the owner window and returns once the user has answered. With no owner
// set, as before the main window exists, the box stands alone.
UserInterface::Answer QtUserInterface::MessageBox(const std::string& text, Icon icon, Buttons buttons) {
  QMessageBox box(owner_);
  box.setWindowTitle(QString::fromStdString(LoadResString(IDS_APP_TITLE)));
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case Icon::Error: box.setIcon(QMessageBox::Critical); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
  }
  switch (buttons) {
    case Buttons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case Buttons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      // A question starts on Cancel, so pressing Enter at once does not confirm it; other boxes
      // with these buttons start on Ok.
      box.setDefaultButton(icon == Icon::Question ? QMessageBox::Cancel : QMessageBox::Ok);
      break;
    case Buttons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case Buttons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return Answer::Ok;
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Any result other than Ok, Yes or No counts as Cancel.
    default: return Answer::Cancel;
  }
}

// Runs the QuickTime check alone and reports it as the exit code: 0 when usable, 3 when not. It
// creates its own QApplication, of which a process can have just one at a time, so it cannot be
// called from within RunDesktop.
int RunDesktopQuickTimeCheck(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromStdString(LoadResString(IDS_APP_TITLE)));
  app.setWindowIcon(ReelwrightIcon());
  InstallQuickTimeDialogs();
  const bool usable = CheckQuickTime();
  UninstallQuickTimeDialogs();
  return usable ? 0 : 3;
}

// Takes the address of the caller's window pointer because the loader is created before the
// window. The callbacks look through it on each call and do nothing while it is null; the pointer
// variable itself must outlive the loader's use of them.
ResourceLoaderOptions DesktopLoaderOptions(CMainFrame* const* frame) {
  ResourceLoaderOptions options;
  const DownloadLimits limits = DownloadLimits::Load();
  options.transfer.maxBytes = limits.Bytes();
  options.transfer.totalTimeoutMs = limits.Milliseconds();
  options.worldMaxBytes = limits.WorldBytes();
  options.wake = [frame] {
    if (*frame) (*frame)->WakeIdle();
  };
  options.report = [frame](const std::string& url, const std::string& message) {
    if (*frame) (*frame)->ReportDownloadProblem(url, message);
  };
  return options;
}

int RunDesktop(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromStdString(LoadResString(IDS_APP_TITLE)));
  app.setWindowIcon(ReelwrightIcon());
  std::vector<std::string> words;
  // Skips the first argument, the program's own name.
  for (const QString& arg : app.arguments().mid(1)) words.push_back(arg.toStdString());
  const StartupOptions startup = ParseStartupOptions(words);
  // A scene opened while the program runs goes to the running window.
  if (!startup.embedded && !startup.scene.empty() && SingleInstance::TryHandOver(startup.scene)) return 0;
  QtUserInterface ui;
  // The interface object is local to this function, so each return from here on first resets the
  // global pointer to null.
  SetAppUI(&ui);
  UseBuildTreeControl(QCoreApplication::applicationDirPath().toStdString());
  // Without the control the installation dialog has had its say: the program ends.
  if (!RunStartupChecks()) {
    SetAppUI(nullptr);
    return 1;
  }
  // Started by the system to serve embedding or automation: nothing to serve here.
  if (startup.embedded) {
    SetAppUI(nullptr);
    return 0;
  }
  // Declared outside the blocks below because the import command gets only a raw pointer to it;
  // this way the reader outlives the window.
  const std::unique_ptr<saver::PlaylistReader> playlists = CreatePlaylistReader();
  // Stays 1 if the window cannot be created; otherwise the event loop's result replaces it.
  int code = 1;
  {
    // Still null when the loader receives its address, so reports arriving before the window
    // exists are dropped.
    CMainFrame* frame = nullptr;
    ResourceLoader* loader = ResourceLoader::Create(DesktopLoaderOptions(&frame));
    // The encoders' and compressors' settings dialogs, and the dialogs' context help.
    InstallImageEncoderDialogs();
    InstallRealMediaDialogs();
    vfw::InstallConfigureDialog();
    ffmovie::InstallCodecDialogs();
    InstallQuickTimeDialogs();
    InstallWindowsMediaDialogs();
    InstallHelpTopicViewer(std::make_shared<HelpBook>(CHelpWindow::DefaultFolder()));
    {
      // This inner block ends the window's life before the loader is shut down and released, so
      // the window can count on the loader even in its destructor.
      CMainFrame window;
      frame = &window;
      ui.SetOwner(&window);
      // Writers ask for the movie file through the save dialog.
      DesktopMovieSaveChooser chooser(&window);
      SetMovieSaveChooser(&chooser);
      // Export Image asks through its save dialog.
      DesktopExportImageChooser exportChooser(&window);
      SetExportImageChooser(&exportChooser);
      std::string error;
      if (window.Create(loader, &error)) {
        InstallDialogCommands(window);
        InstallDesktopCommands(window);
        InstallImportCommand(window, playlists.get());
        // Lives until the event loop has ended, and so can receive scenes from later starts for as
        // long as the window is in use.
        SingleInstance instance;
        instance.Listen();  // another program listening already: this one stays alone
        AcceptHandOvers(instance, window);
        window.show();
        if (!startup.scene.empty()) window.OpenScene(startup.scene);
        code = app.exec();
      } else {
        ui.MessageBox(error, UserInterface::Icon::Error, UserInterface::Buttons::Ok);
      }
      // The choosers and the window are still alive here and are destroyed at the end of the
      // block. Clearing the registrations first leaves nobody with a pointer to a dead object.
      SetExportImageChooser(nullptr);
      SetMovieSaveChooser(nullptr);
      ui.SetOwner(nullptr);
      // From here the loader's callbacks find no window and return without effect, even while the
      // window is being destroyed.
      frame = nullptr;
    }
    InstallHelpTopicViewer(nullptr);
    UninstallQuickTimeDialogs();
    // Shutdown comes before Release, and both before `frame` goes out of scope, since the loader's
    // callbacks still hold its address.
    loader->Shutdown();
    loader->Release();
  }
  SetAppUI(nullptr);
  return code;
}
