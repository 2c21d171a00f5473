// Library files named by the classes hive are outside input: their version note is
// read without loading them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/control/controlregistration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::string path = "/tmp/fuzz_version_note." + std::to_string(getpid());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  FileVersion v;
  ReadLibraryVersion(path, &v);
  return 0;
}
