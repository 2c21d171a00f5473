// The desktop start: the application, its main window with the document and view,
// and the Qt message boxes through which the document talks to the user.
#pragma once

#include <string>

#include "app/base/userinterface.h"
#include "host/loader/resourceloader.h"

class QWidget;
class CMainFrame;

// Message boxes with the string table's texts, owned by the main window.
class QtUserInterface final : public UserInterface {
 public:
  explicit QtUserInterface(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  Answer MessageBox(const std::string& text, Icon icon, Buttons buttons) override;

 private:
  QWidget* owner_;
};

// The desktop's loader settings: the stored download limits; `*frame` (when there is
// one yet) is woken for the loader's turns and told of every download refused or
// failed, with its reason.
ResourceLoaderOptions DesktopLoaderOptions(CMainFrame* const* frame);

// Runs the desktop program: registers a build tree's control, checks that the control
// is there, shows the main window with the scene named by the first argument (or the
// welcome scene) and runs until the window closes. Returns the exit code.
int RunDesktop(int argc, char** argv);
// "/checkquicktime": starts and stops QuickTime once, showing the missing
// dialog (without its check box) when that fails; 0 when usable, else 3.
int RunDesktopQuickTimeCheck(int argc, char** argv);
