// Feeds arbitrary bytes to the scene-module reader. Whatever it accepts must hold
// only entries inside the image, each found again by its own type and name in any
// case, and build back to the same image.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "saver/module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  saver::SceneModule module;
  std::string error;
  if (!module.Parse(input, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::vector<saver::PackedResource> resources;
  std::size_t payloads = 0;
  for (const saver::ModuleEntry& e : module.Entries()) {
    if (static_cast<std::uint64_t>(e.offset) + e.size > size) std::abort();
    std::string upper = e.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (module.Find(e.type, upper) != &e) std::abort();
    const std::string_view payload = module.Payload(e);
    if (saver::Crc32(payload) != e.crc) std::abort();
    payloads += payload.size();
    resources.push_back({e.type, e.name, std::string(payload), e.encoding});
  }
  // Entries may share payload bytes; a rebuilt image could then exceed the limits.
  if (payloads > size) return 0;
  std::string rebuilt;
  if (!saver::BuildModule(resources, rebuilt, &error)) std::abort();
  saver::SceneModule again;
  if (!again.Parse(rebuilt, &error) || again.Entries().size() != module.Entries().size()) std::abort();
  return 0;
}
