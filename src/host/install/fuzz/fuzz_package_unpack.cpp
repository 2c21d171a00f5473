// Downloaded packages are outside input (once their digest matches, a hostile
// archive still may): unpacking one must never write outside its folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/install/packageunpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = fs::temp_directory_path() / ("fuzz_package_unpack." + std::to_string(getpid()));
  static const fs::path archive = root / "package";
  static const fs::path folder = root / "inside" / "unpacked";
  std::error_code ec;
  fs::create_directories(root / "inside", ec);
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  std::string error;
  UnpackPackage(archive, folder, &error);
  // Only the package and the folder's parent may be beside each other in the root.
  for (const fs::directory_entry& e : fs::directory_iterator(root, ec))
    if (e.path() != archive && e.path() != root / "inside") std::abort();
  for (const fs::directory_entry& e : fs::directory_iterator(root / "inside", ec))
    if (e.path() != folder) std::abort();
  fs::remove_all(folder, ec);
  return 0;
}
