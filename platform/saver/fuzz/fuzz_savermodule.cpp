// Feeds arbitrary bytes to the scene-module reader, as they are and again with every
// checksum made right (so that the checks behind the checksums are reached too).
// Whatever it accepts must hold only entries inside the image, each found again by
// its own type and name in any case, and build back to a module that reads.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "saver/module.h"

namespace {

std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
void Put(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The image with the CRCs of every payload it can find and of the table rewritten.
std::string Resealed(std::string b) {
  if (b.size() < saver::kHeaderSize) return b;
  const std::uint64_t tableSize = U32(b, 16);
  if (tableSize > b.size() - saver::kHeaderSize) return b;
  const std::size_t tableEnd = saver::kHeaderSize + static_cast<std::size_t>(tableSize);
  for (std::size_t at = saver::kHeaderSize; at + saver::kEntryFixedSize <= tableEnd;) {
    const std::uint64_t offset = U32(b, at), length = U32(b, at + 4);
    if (offset + length <= b.size())
      Put(b, at + 8, saver::Crc32(std::string_view(b).substr(static_cast<std::size_t>(offset),
                                                              static_cast<std::size_t>(length))));
    at += saver::kEntryFixedSize + static_cast<unsigned char>(b[at + 14]) + static_cast<unsigned char>(b[at + 15]);
  }
  Put(b, 20, saver::Crc32(std::string_view(b).substr(saver::kHeaderSize, static_cast<std::size_t>(tableSize))));
  return b;
}

void Check(const std::string& input) {
  const std::size_t size = input.size();
  saver::SceneModule module;
  std::string error;
  if (!module.Parse(input, &error)) {
    if (error.empty() || !module.Entries().empty()) std::abort();
    return;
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
  if (payloads > size) return;
  std::string rebuilt;
  if (!saver::BuildModule(resources, rebuilt, &error)) std::abort();
  saver::SceneModule again;
  if (!again.Parse(rebuilt, &error) || again.Entries().size() != module.Entries().size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Check(input);
  Check(Resealed(input));
  return 0;
}
