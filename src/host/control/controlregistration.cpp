/*
 * Finds the library that holds the browser control and decides whether its version is good enough.
 * A path comes from the process-wide override if one is set, otherwise from the classes hive.
 * ElfFile then searches that file's note sections for the version, so no code of the library runs
 * during the check. UseBuildTreeControl sets the override, so it has to run before the lookups it
 * should affect.
 */
#include "host/control/controlregistration.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/base/regkey.h"
#include "pavonix/browser/versionnote.h"

namespace {

// ELF reading, with every offset checked against the file's size.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : in_(path, std::ios::binary) {
    if (!in_) return;
    in_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(in_.tellg());
    in_.seekg(0);
  }

  // The offset is tested first, so size_ - offset can't wrap, and n is compared with what is left
  // instead of being added to the offset. With size_ 100 and offset 96, a read of 8 fails because
  // only 4 bytes remain. A file that didn't open fails here too.
  bool Read(std::uint64_t offset, void* out, std::size_t n) {
    if (!in_ || offset > size_ || n > size_ - offset) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in_.gcount()) == n;
  }

  // Assembles a number in the file's byte order, whatever the machine's own order is. Bytes 01 02
  // give 0x0201 when big_ is false and 0x0102 when it is true.
  std::uint64_t Word(const std::uint8_t* p, int bytes) const {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      int shift = big_ ? (bytes - 1 - i) * 8 : i * 8;
      v |= static_cast<std::uint64_t>(p[i]) << shift;
    }
    return v;
  }

  bool FindVersion(FileVersion* version) {
    std::uint8_t ident[16];
    if (!Read(0, ident, sizeof ident) || std::memcmp(ident, "\x7f" "ELF", 4) != 0) return false;
    if (ident[4] != 1 && ident[4] != 2) return false;
    if (ident[5] != 1 && ident[5] != 2) return false;
    bool wide = ident[4] == 2;
    // Has to be set before the first Word call below, which depends on it.
    big_ = ident[5] == 2;
    std::uint8_t header[64];
    std::size_t headerSize = wide ? 64 : 52;
    if (!Read(0, header, headerSize)) return false;
    std::uint64_t shoff = wide ? Word(header + 0x28, 8) : Word(header + 0x20, 4);
    std::uint64_t shentsize = Word(header + (wide ? 0x3A : 0x2E), 2);
    std::uint64_t shnum = Word(header + (wide ? 0x3C : 0x30), 2);
    std::size_t minEntry = wide ? 64 : 40;
    // An entry may be larger than the fields read here but not smaller; the loop steps by
    // shentsize and reads only minEntry bytes.
    if (shoff == 0 || shentsize < minEntry || shnum == 0) return false;
    for (std::uint64_t i = 0; i < shnum; ++i) {
      std::uint8_t sh[64];
      if (!Read(shoff + i * shentsize, sh, minEntry)) return false;
      std::uint64_t type = Word(sh + 4, 4);
      if (type != 7) continue;  // SHT_NOTE
      std::uint64_t offset = wide ? Word(sh + 0x18, 8) : Word(sh + 0x10, 4);
      std::uint64_t size = wide ? Word(sh + 0x20, 8) : Word(sh + 0x14, 4);
      // Caps the allocation at 65536 bytes, because the size comes from the file. A larger or
      // unreadable note section is skipped, while an unreadable section header ends the search.
      if (size > (1u << 16)) continue;
      std::vector<std::uint8_t> notes(static_cast<std::size_t>(size));
      if (!Read(offset, notes.data(), notes.size())) continue;
      if (ParseNotes(notes, version)) return true;
    }
    return false;
  }

 private:
  bool ParseNotes(const std::vector<std::uint8_t>& n, FileVersion* version) const {
    std::size_t at = 0;
    // Rounds up to a multiple of 4, so 5 becomes 8. In 64 bits even 0xFFFFFFFF rounds up without
    // wrapping to 0.
    auto pad = [](std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; };
    // Every advance of at is checked against the bytes left, so at never passes n.size() and this
    // subtraction can't wrap.
    while (n.size() - at >= 12) {
      std::uint64_t nameSize = Word(&n[at], 4), descSize = Word(&n[at + 4], 4), type = Word(&n[at + 8], 4);
      at += 12;
      if (pad(nameSize) > n.size() - at) return false;
      std::size_t name = at;
      at += static_cast<std::size_t>(pad(nameSize));
      if (pad(descSize) > n.size() - at) return false;
      std::size_t desc = at;
      at += static_cast<std::size_t>(pad(descSize));
      // The size test comes first, so memcmp stays within the name bytes already checked.
      bool owner = nameSize == sizeof pavonix::kVersionNoteOwner &&
                   std::memcmp(&n[name], pavonix::kVersionNoteOwner, sizeof pavonix::kVersionNoteOwner) == 0;
      if (owner && type == pavonix::kVersionNoteType && descSize >= 8) {
        version->ms = static_cast<std::uint32_t>(Word(&n[desc], 4));
        version->ls = static_cast<std::uint32_t>(Word(&n[desc + 4], 4));
        return true;
      }
    }
    return false;
  }

  std::ifstream in_;
  std::uint64_t size_ = 0;
  bool big_ = false;
};

// The library this process uses instead of the registered one (a build tree's own).
std::string& ProcessControlPath() {
  // Empty means no override; only UseBuildTreeControl fills it.
  static std::string path;
  return path;
}

}  // namespace

bool RegisteredControlPath(std::string* path) {
  if (!ProcessControlPath().empty()) {
    *path = ProcessControlPath();
    return true;
  }
  RegLookupKey key;
  if (key.Open(registry::HKEY_CLASSES_ROOT, kPavonixServerKey, registry::KEY_READ) != registry::ERROR_SUCCESS)
    return false;
  char buffer[4096];
  // Leaves one byte for the terminating zero written below.
  std::uint32_t size = sizeof buffer - 1;
  if (key.QueryValue(buffer, nullptr, &size) != registry::ERROR_SUCCESS) return false;
  buffer[std::min<std::uint32_t>(size, sizeof buffer - 1)] = 0;
  *path = buffer;  // up to the first zero byte
  return !path->empty();
}

bool ReadLibraryVersion(const std::string& path, FileVersion* version) {
  ElfFile file(path);
  return file.FindVersion(version);
}

bool IsControlPresent() {
  std::string path;
  FileVersion version;
  return RegisteredControlPath(&path) && ReadLibraryVersion(path, &version) &&
         version.Major() >= kPavonixMinimumMajor;
}

bool EnsureControlPresent(const std::function<bool()>& runInstallDialog) {
  if (IsControlPresent()) return true;
  return runInstallDialog && runInstallDialog();
}

bool RegisterControl(const std::string& libraryPath) {
  RegKey key(registry::HKEY_CLASSES_ROOT, kPavonixServerKey, true);
  return !key.IsNull() && key.SetString(nullptr, libraryPath);
}

bool UseBuildTreeControl(const std::string& programFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Links are resolved first, so parent_path below is the real parent of the folder.
  fs::path folder = fs::weakly_canonical(fs::path(programFolder), ec);
  if (ec) return false;
  fs::path library = folder / kPavonixLibraryName;
  // With ec given, a missing file yields false instead of an exception. The version isn't checked
  // here; IsControlPresent does that later.
  if (!fs::is_regular_file(library, ec) || !fs::is_regular_file(folder.parent_path() / "CMakeCache.txt", ec))
    return false;
  // For this process only: the user's registration, which an installed program
  // reads, stays as it is.
  ProcessControlPath() = library.string();
  return true;
}
