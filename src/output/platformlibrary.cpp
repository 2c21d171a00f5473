#include "output/platformlibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string folder(path, static_cast<std::size_t>(n));
  const auto slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

bool PlatformLibraryLoads(const std::string& relativePath,
                          std::initializer_list<const char*> exports) {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return false;
  void* module = dlopen((folder + relativePath).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  bool ok = true;
  for (const char* name : exports)
    if (!dlsym(module, name)) ok = false;
  dlclose(module);
  return ok;
}
