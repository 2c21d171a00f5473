#include <cstdlib>
#include <cstring>

#include "app/cli/commandline.h"
#include "frame/desktop.h"

namespace {

// A start with nothing but an optional scene name opens the desktop window, when
// there is a screen to open it on; everything else is the command line.
bool WantsDesktop(int argc, char** argv) {
  if (argc > 2) return false;
  if (argc == 2 && std::strncmp(argv[1], "--", 2) == 0) return false;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && std::strcmp(platform, "offscreen") == 0) return false;
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  // The QuickTime check alone: its dialog on a screen, else its text.
  if (IsQuickTimeCheckSwitch(argc, argv) && WantsDesktop(2, argv)) return RunDesktopQuickTimeCheck(argc, argv);
  if (WantsDesktop(argc, argv)) return RunDesktop(argc, argv);
  return RunCommandLine(argc, argv);
}
