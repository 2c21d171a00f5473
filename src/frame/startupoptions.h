// The desktop start's command line, after "/checkquicktime" (which main handles
// alone): the file name, or one of the framework's switches for a start by the
// system. A switch is "/" or "-" and its word, in any case; anything else is the
// scene to open (so an absolute path stays a path).
#pragma once

#include <string>
#include <vector>

struct StartupOptions {
  // Embedded: started for embedding or automation ("/Embedding", "/Automation"):
  // nothing is served on this platform, so the start ends after its checks
  // without a window.
  bool embedded = false;
  // The first argument that is no switch; empty for none.
  std::string scene;
};

// args without the program's name.
StartupOptions ParseStartupOptions(const std::vector<std::string>& args);
