// The screen saver's scene module: one data file of named resources, each found by
// (type, name) as resource names are, without regard to case. The built-in scenes
// are its resources of type "VRML"; their payloads are VRML97 text, usually
// gzip-compressed (the engine reads both). The layout is described in
// platform/saver/FORMAT.md.
//
// A module is outside input: the reader checks every offset, size, length and
// checksum before it trusts them, refuses a damaged file with the reason, and never
// allocates more than the file's own size (itself capped at kMaxModuleSize).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace saver {

// The module's file name, beside the program.
inline constexpr char kModuleFileName[] = "Pavonix Saver.scr";
// The resource type of the built-in scenes.
inline constexpr char kSceneType[] = "VRML";

inline constexpr std::uint32_t kModuleVersion = 1;
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kEntryFixedSize = 16;
inline constexpr std::uint32_t kMaxEntries = 4096;
inline constexpr std::uint64_t kMaxModuleSize = 64u << 20;  // 64 MiB

enum class Encoding : std::uint8_t {
  Stored = 0,  // the payload is the resource as it stands
  Gzip = 1,    // the payload is a gzip stream of it
};

struct ModuleEntry {
  std::string type;
  std::string name;
  std::uint32_t offset = 0;  // from the start of the file
  std::uint32_t size = 0;
  std::uint32_t crc = 0;  // CRC-32 of the payload
  Encoding encoding = Encoding::Stored;
};

enum class ReadStatus {
  Ok,
  NoModule,    // the file is missing or can't be read
  Damaged,     // the file is not a module of this version, or is damaged
  NoResource,  // the module holds no resource of that type and name
};

// A module read into memory and checked whole.
class SceneModule {
 public:
  // Takes a module image. False, with the reason in *error, when it is damaged; the
  // module is then empty.
  bool Parse(std::string image, std::string* error = nullptr);
  // Reads and parses a module file: NoModule when it is missing or unreadable,
  // Damaged when it is too large or damaged (the reason in *error unless Ok).
  ReadStatus Open(const std::filesystem::path& file, std::string* error = nullptr);

  const std::vector<ModuleEntry>& Entries() const { return entries_; }
  // The entry of (type, name), compared without regard to ASCII case; null when
  // the module has none.
  const ModuleEntry* Find(std::string_view type, std::string_view name) const;
  // The payload of an entry of this module, as stored (gzip stays gzip).
  std::string_view Payload(const ModuleEntry& entry) const;

 private:
  std::string image_;
  std::vector<ModuleEntry> entries_;
};

// One resource for BuildModule: the payload as it is to be stored.
struct PackedResource {
  std::string type;
  std::string name;
  std::string payload;
  Encoding encoding = Encoding::Stored;
};

// Builds a module image from resources, in their order. False with the reason when
// a type or name is empty, too long or holds a control character, when two
// resources share a (type, name) in any case, when a gzip payload isn't one, or when
// the image would exceed the limits above.
bool BuildModule(const std::vector<PackedResource>& resources, std::string& image,
                 std::string* error = nullptr);

// True when `text` may be a resource type or name: 1 to 255 bytes, none of them a
// control character.
bool IsValidResourceName(std::string_view text);

// CRC-32 (the gzip and PNG polynomial) of `bytes`, continuing from `crc`.
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0);

// The folder of the running program (from /proc/self/exe); empty when unknown.
std::filesystem::path ProgramFolder();
// The scene module beside the running program.
std::filesystem::path ModulePath();


// Reads resource (type, name) of the module file into `bytes`, as stored; the
// reason in *error unless Ok.
ReadStatus ReadModuleResource(const std::filesystem::path& module, std::string_view type,
                              std::string_view name, std::string& bytes, std::string* error = nullptr);

}  // namespace saver
