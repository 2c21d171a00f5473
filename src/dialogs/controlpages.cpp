#include "dialogs/controlpages.h"

#include <dlfcn.h>

#include <string>

#include "host/control/controlregistration.h"

pavonix::CreateObjectFn RegisteredControlFactory() {
  std::string path;
  if (!RegisteredControlPath(&path) || path.empty()) return nullptr;
  // Loading a library that is already loaded hands back the same one.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  return reinterpret_cast<pavonix::CreateObjectFn>(dlsym(library, pavonix::kCreateObjectExport));
}
