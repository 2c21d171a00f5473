// pavonix-register [LIBRARY]: registers the browser control's library in the classes
// hive (default: libpavonix.so beside this tool) after checking that it carries a
// version the program accepts.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/control/controlregistration.h"
#include "registry/registry.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path library;
  if (argc > 1) {
    library = fs::absolute(argv[1], ec);
  } else {
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    library = self.parent_path() / kPavonixLibraryName;
  }
  FileVersion version;
  if (!ReadLibraryVersion(library.string(), &version)) {
    std::fprintf(stderr, "pavonix-register: %s carries no Pavonix version\n", library.c_str());
    return 1;
  }
  if (version.Major() < kPavonixMinimumMajor) {
    std::fprintf(stderr, "pavonix-register: %s is version %u.%u; %u.0 or later is needed\n",
                 library.c_str(), version.Major(), version.Minor(), kPavonixMinimumMajor);
    return 1;
  }
  if (!RegisterControl(library.string()) || registry::RegFlush() != registry::ERROR_SUCCESS) {
    std::fprintf(stderr, "pavonix-register: the registration could not be written\n");
    return 1;
  }
  std::printf("registered %s (version %u.%u)\n", library.c_str(), version.Major(), version.Minor());
  return 0;
}
