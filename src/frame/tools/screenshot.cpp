// Takes a picture of the real main window on the running display (an X server such
// as Xvfb), in one of the states the window shows:
//   reelwright-screenshot OUTPUT.png [--scene NAME] [--play] [--record FOLDER]
//                         [--watermark] [--size WxH] [--wait MS]
//                         [--show about|options:PAGE|console]
// --scene opens a scene ("built-in:welcome" is the built-in welcome scene); without it
// the welcome scene stands for no scene. --record arms recording into FOLDER (the movie
// takes its proposed name there, no dialog) and plays. The picture is taken from the
// screen itself, so it shows what the user sees. --show takes the picture of a window
// the command opens instead: the About box, a page of the Options sheet (0 = General),
// or the console.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "host/control/controlregistration.h"
#include "view/shell/appicon.h"
#include "frame/desktopcommands.h"
#include "frame/dialogcommands.h"
#include "frame/mainframe.h"
#include "dialogs/optionssheet.h"
#include "host/loader/resourceloader.h"

namespace {

void Wait(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

int Usage() {
  std::fprintf(stderr,
               "usage: reelwright-screenshot OUTPUT.png [--scene NAME] [--play] [--record FOLDER] "
               "[--watermark] [--size WxH] [--wait MS] [--show about|options:PAGE|console]\n");
  return 2;
}

// The picture of `w` as the screen shows it.
bool Grab(QWidget* w, const std::string& output) {
  if (!w) return false;
  QPixmap shot = w->screen()->grabWindow(0, w->frameGeometry().x(), w->frameGeometry().y(),
                                         w->frameGeometry().width(), w->frameGeometry().height());
  return !shot.isNull() && shot.save(QString::fromStdString(output), "PNG");
}

// Runs `command`, whose modal dialog `act` gets once it shows (and closes).
void WithModal(CMainFrame& window, unsigned command, const std::function<void(QDialog*)>& act) {
  QTimer::singleShot(200, &window, [&window, act] {
    QDialog* dialog = nullptr;
    for (int i = 0; i < 100 && !dialog; ++i) {
      dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) Wait(20);
    }
    if (dialog) {
      act(dialog);
      dialog->reject();
    } else {
      act(nullptr);
    }
    (void)window;
  });
  window.OnCommand(command);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setWindowIcon(ReelwrightIcon());
  if (argc < 2) return Usage();
  std::string output = argv[1], scene, recordFolder, show;
  bool play = false, watermark = false;
  int width = 0, height = 0, wait = 1500;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--scene" && more) scene = argv[++i];
    else if (arg == "--play") play = true;
    else if (arg == "--record" && more) recordFolder = argv[++i];
    else if (arg == "--watermark") watermark = true;
    else if (arg == "--size" && more && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2) continue;
    else if (arg == "--wait" && more) wait = std::atoi(argv[++i]);
    else if (arg == "--show" && more) show = argv[++i];
    else return Usage();
  }
  UseBuildTreeControl(QCoreApplication::applicationDirPath().toStdString());
  if (!IsControlPresent()) {
    std::fprintf(stderr, "reelwright-screenshot: the browser control is not registered\n");
    return 1;
  }
  CMainFrame* frame = nullptr;
  ResourceLoaderOptions options;
  options.wake = [&frame] {
    if (frame) frame->WakeIdle();
  };
  ResourceLoader* loader = ResourceLoader::Create(options);
  int code = 0;
  {
    CMainFrame window;
    frame = &window;
    std::string error;
    if (!window.Create(loader, &error)) {
      std::fprintf(stderr, "reelwright-screenshot: %s\n", error.c_str());
      code = 1;
    } else {
      // The commands of the running program, so the bars look as they do there.
      InstallDialogCommands(window);
      InstallDesktopCommands(window);
      CReelwrightDoc& doc = window.Document();
      if (width > 0 && height > 0) {
        doc.Settings().Width = static_cast<std::uint32_t>(width);
        doc.Settings().Height = static_cast<std::uint32_t>(height);
        window.RefreshViews();
      }
      window.resize(std::max(760, width + 40), std::max(560, height + 160));
      window.move(0, 0);
      window.show();
      if (!scene.empty()) {
        window.OpenScene(scene);
        QElapsedTimer clock;
        clock.start();
        while (doc.GetSceneKind() == CReelwrightDoc::NoScene && clock.elapsed() < 10000)
          QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (doc.GetSceneKind() == CReelwrightDoc::NoScene) {
          std::fprintf(stderr, "reelwright-screenshot: %s did not load\n", scene.c_str());
          code = 1;
        }
      }
      Wait(300);  // the window is shown and the control has drawn its first frame
      if (watermark && !doc.Settings().IsWatermarkEnabled()) window.OnCommand(cmd_id::ToggleWatermark);
      if (!recordFolder.empty()) {
        doc.Settings().OutputFolder = recordFolder;
        doc.Settings().OpenWhenFinished = 0;
        doc.Settings().SynchroStart = 0;
        window.OnCommand(cmd_id::Record);
        play = true;
      }
      if (play) window.OnCommand(cmd_id::PlayAll);
      if (!recordFolder.empty() && !doc.IsMovieOpen()) {
        std::fprintf(stderr, "reelwright-screenshot: the movie did not open\n");
        code = 1;
      }
      Wait(wait);
      if (!show.empty()) {
        bool taken = false;
        if (show == "about" || show.rfind("options:", 0) == 0) {
          const bool about = show == "about";
          const int page = about ? 0 : std::atoi(show.c_str() + 8);
          WithModal(window, about ? cmd_id::About : cmd_id::Options, [&](QDialog* dialog) {
            if (auto* sheet = qobject_cast<COptionsSheet*>(dialog)) sheet->SetActivePage(page);
            Wait(400);
            taken = Grab(dialog, output);
          });
        } else if (show == "console") {
          window.OnCommand(cmd_id::Console);
          Wait(400);
          QWidget* console = nullptr;
          for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &window && w->isVisible() && w->windowTitle().contains("Console")) console = w;
          taken = Grab(console, output);
        }
        if (!taken) {
          std::fprintf(stderr, "reelwright-screenshot: could not take %s into %s\n", show.c_str(), output.c_str());
          code = 1;
        }
        if (doc.IsPlaying()) window.OnCommand(cmd_id::Stop);
        frame = nullptr;
      } else {
      QScreen* screen = window.screen();
      const QRect area = window.frameGeometry();
      QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
      if (shot.isNull() || !shot.save(QString::fromStdString(output), "PNG")) {
        std::fprintf(stderr, "reelwright-screenshot: could not write %s\n", output.c_str());
        code = 1;
      }
      if (doc.IsPlaying()) window.OnCommand(cmd_id::Stop);  // finishes the movie
      }
    }
    frame = nullptr;
  }
  loader->Shutdown();
  loader->Release();
  return code;
}
