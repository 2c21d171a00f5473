/*
 * Reads and builds module images: a 24-byte header, a table of variable-length entries, then the
 * payloads, with 32-bit numbers stored low byte first. Parse works on locals and fills the
 * module's image and entries only after the last check, so Find and Payload can rely on them
 * without checking again. Open puts the file handling in front of Parse, and ReadModuleResource
 * chains Open, Find and Payload into one lookup. BuildModule writes the same layout and shares
 * Parse's rules for names, gzip payloads, duplicates and limits. Reasons for failure go through
 * Fail into an optional string.
 */
#include "saver/module.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

namespace saver {
namespace {

// "\x89SCR\r\n\x1a\n": the high byte and the line ends show a file mangled by a
// text-mode copy.
constexpr char kMagic[8] = {'\x89', 'S', 'C', 'R', '\r', '\n', '\x1a', '\n'};

// Entry i is the byte i after eight shift steps, low bit first, which lets Crc32 take a whole byte
// per lookup. For i = 0x80, seven steps shift it down to 1 and the eighth gives 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

// The caller must have checked that four bytes are there. Each byte goes through unsigned char
// first, or one of 0x80 and above could be sign-extended and fill the higher bytes with ones.
std::uint32_t ReadU32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Appends low byte first, as ReadU32 expects: 24 becomes 18 00 00 00 in hex.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Folds A to Z only and ignores the locale, so names match the same way on every system; bytes of
// 0x80 and above have to be equal as they stand.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Without a separator, type "ab" with name "c" and type "a" with name "bc" would both give "abc".
std::string Folded(std::string_view type, std::string_view name) {
  std::string key;
  key.reserve(type.size() + name.size() + 1);
  for (char c : type) key.push_back(Lower(c));
  key.push_back('\0');  // no name holds a NUL, so the pair stays unambiguous
  for (char c : name) key.push_back(Lower(c));
  return key;
}

// Looks at the length, the two signature bytes and method 8 (deflate); nothing is decompressed
// here.
bool LooksLikeGzip(std::string_view payload) {
  // The smallest gzip stream: a 10-byte header, an empty block and the 8-byte trailer.
  return payload.size() >= 18 && static_cast<unsigned char>(payload[0]) == 0x1F &&
         static_cast<unsigned char>(payload[1]) == 0x8B && payload[2] == 8;
}

// Returns false so that a check can report and leave in one statement. Callers that return a
// ReadStatus ignore the result and pick their own status.
bool Fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

std::string EntryLabel(std::size_t index) { return "entry " + std::to_string(index + 1); }

// "type/name" of an entry whose (type, name) an earlier one has already, in any
// case; empty when none does.
std::string FindDuplicate(const std::vector<std::pair<std::string_view, std::string_view>>& keys) {
  std::vector<std::pair<std::string, std::size_t>> folded;
  folded.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) folded.emplace_back(Folded(keys[i].first, keys[i].second), i);
  // Sorting brings equal keys together, so comparing neighbours is enough. The index breaks ties,
  // which makes the later of two equal resources the one reported, in its original spelling.
  std::sort(folded.begin(), folded.end());
  for (std::size_t i = 1; i < folded.size(); ++i)
    if (folded[i].first == folded[i - 1].first) {
      const auto& [type, name] = keys[folded[i].second];
      return std::string(type) + "/" + std::string(name);
    }
  return {};
}

}  // namespace

// The inversions at both ends cancel between calls, so passing the CRC of one piece as `crc` for
// the next gives the CRC of the two joined. Empty input returns `crc` unchanged.
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc) {
  crc = ~crc;
  for (char b : bytes) crc = kCrcTable[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The upper limit of 255 is what the one-byte length fields of the entry table can hold. Bytes of
// 0x80 and above are accepted.
bool IsValidResourceName(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool SceneModule::Parse(std::string image, std::string* error) {
  image_.clear();
  entries_.clear();
  // A view of the parameter, good until `image` is moved from at the end; the entries therefore
  // keep offsets and their own strings, not views.
  const std::string_view bytes = image;
  const std::size_t size = bytes.size();
  if (size > kMaxModuleSize)
    return Fail(error, "the module is larger than " + std::to_string(kMaxModuleSize >> 20) + " MiB");
  if (size < kHeaderSize)
    return Fail(error, "the file is too short for a module header (" + std::to_string(size) + " bytes)");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return Fail(error, "the file is not a scene module (bad signature)");
  const std::uint32_t version = ReadU32(bytes, 8);
  if (version != kModuleVersion)
    return Fail(error, "module version " + std::to_string(version) + " is not supported (version " +
                           std::to_string(kModuleVersion) + " is)");
  const std::uint32_t count = ReadU32(bytes, 12);
  const std::uint32_t tableSize = ReadU32(bytes, 16);
  const std::uint32_t tableCrc = ReadU32(bytes, 20);
  if (count > kMaxEntries)
    return Fail(error, "the module claims " + std::to_string(count) + " entries (at most " +
                           std::to_string(kMaxEntries) + " are allowed)");
  // The subtraction can't wrap, as the size was checked against the header above.
  if (tableSize > size - kHeaderSize)
    return Fail(error, "the entry table (" + std::to_string(tableSize) + " bytes) runs past the end of the file");
  if (static_cast<std::uint64_t>(count) * kEntryFixedSize > tableSize)
    return Fail(error, "the entry table is too small for " + std::to_string(count) + " entries");
  const std::string_view table = bytes.substr(kHeaderSize, tableSize);
  if (Crc32(table) != tableCrc) return Fail(error, "the entry table is damaged (checksum mismatch)");

  const std::uint64_t dataStart = kHeaderSize + static_cast<std::uint64_t>(tableSize);
  std::vector<ModuleEntry> entries;
  entries.reserve(count);  // bounded: count * 16 <= the table's size
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string label = EntryLabel(i);
    // `at` never passes the table's end, because each advance is checked first, so this difference
    // can't wrap either.
    if (table.size() - at < kEntryFixedSize) return Fail(error, label + " runs past the entry table");
    ModuleEntry e;
    e.offset = ReadU32(table, at);
    e.size = ReadU32(table, at + 4);
    e.crc = ReadU32(table, at + 8);
    const auto encoding = static_cast<unsigned char>(table[at + 12]);
    const auto reserved = static_cast<unsigned char>(table[at + 13]);
    const std::size_t typeLength = static_cast<unsigned char>(table[at + 14]);
    const std::size_t nameLength = static_cast<unsigned char>(table[at + 15]);
    at += kEntryFixedSize;
    // Tested as a plain byte, before the cast to Encoding below, so an entry never carries a value
    // outside the enum.
    if (encoding > static_cast<unsigned char>(Encoding::Gzip))
      return Fail(error, label + " has an unknown encoding " + std::to_string(encoding));
    if (reserved != 0) return Fail(error, label + " has a reserved byte set");
    if (table.size() - at < typeLength + nameLength)
      return Fail(error, label + "'s type and name run past the entry table");
    const std::string_view type = table.substr(at, typeLength);
    const std::string_view name = table.substr(at + typeLength, nameLength);
    at += typeLength + nameLength;
    if (!IsValidResourceName(type)) return Fail(error, label + " has an empty or invalid type");
    if (!IsValidResourceName(name)) return Fail(error, label + " has an empty or invalid name");
    e.type.assign(type);
    e.name.assign(name);
    e.encoding = static_cast<Encoding>(encoding);
    const std::string shown = label + " (" + e.type + "/" + e.name + ")";
    // Only the bounds matter here: entries may share payload bytes, and an empty payload may start
    // right at the end of the file.
    if (e.offset < dataStart) return Fail(error, shown + " starts inside the header or entry table");
    // Added in 64 bits: in 32, an offset of 0xFFFFFFF0 with a size of 0x20 would wrap to 0x10 and
    // pass.
    if (static_cast<std::uint64_t>(e.offset) + e.size > size)
      return Fail(error, shown + " runs past the end of the file");
    const std::string_view payload = bytes.substr(e.offset, e.size);
    if (Crc32(payload) != e.crc) return Fail(error, shown + " is damaged (checksum mismatch)");
    if (e.encoding == Encoding::Gzip && !LooksLikeGzip(payload))
      return Fail(error, shown + " is marked gzip but is not a gzip stream");
    entries.push_back(std::move(e));
  }
  // The entries must use up the table exactly, so a count lower than the real number of entries is
  // refused too.
  if (at != table.size())
    return Fail(error, "the entry table has " + std::to_string(table.size() - at) + " stray bytes");

  std::vector<std::pair<std::string_view, std::string_view>> keys;
  keys.reserve(entries.size());
  for (const ModuleEntry& e : entries) keys.emplace_back(e.type, e.name);
  if (const std::string dup = FindDuplicate(keys); !dup.empty())
    return Fail(error, "the module holds " + dup + " more than once");

  // Nothing can be refused from here on, so the members change together.
  image_ = std::move(image);
  entries_ = std::move(entries);
  return true;
}

// Empties the module first, so a failure at any stage leaves no entries of an earlier file behind.
ReadStatus SceneModule::Open(const std::filesystem::path& file, std::string* error) {
  image_.clear();
  entries_.clear();
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) {
    Fail(error, file.string() + ": no such file");
    return ReadStatus::NoModule;
  }
  if (!std::filesystem::is_regular_file(status)) {
    Fail(error, file.string() + ": not a file");
    return ReadStatus::NoModule;
  }
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) {
    Fail(error, file.string() + ": " + ec.message());
    return ReadStatus::NoModule;
  }
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > kMaxModuleSize) {
    Fail(error, file.string() + ": the module is larger than " + std::to_string(kMaxModuleSize >> 20) + " MiB");
    return ReadStatus::Damaged;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Fail(error, file.string() + ": cannot be opened for reading");
    return ReadStatus::NoModule;
  }
  std::string image(static_cast<std::size_t>(size), '\0');
  in.read(image.data(), static_cast<std::streamsize>(image.size()));
  // The size was taken before reading: a short count means that the file shrank or the read
  // failed, and a byte left over means that it grew. An empty file passes here and is refused by
  // Parse as too short.
  if (in.gcount() != static_cast<std::streamsize>(image.size()) || in.peek() != std::char_traits<char>::eof()) {
    Fail(error, file.string() + ": changed or failed while being read");
    return ReadStatus::NoModule;
  }
  // Collected locally, as the caller may pass no string and the message gets the file's path in
  // front.
  std::string reason;
  if (!Parse(std::move(image), &reason)) {
    Fail(error, file.string() + ": " + reason);
    return ReadStatus::Damaged;
  }
  return ReadStatus::Ok;
}

// Searches in table order; Parse refuses duplicates, so there is at most one match. The pointer
// goes into `entries_` and is good until the next Parse or Open.
const ModuleEntry* SceneModule::Find(std::string_view type, std::string_view name) const {
  for (const ModuleEntry& e : entries_)
    if (EqualNoCase(e.type, type) && EqualNoCase(e.name, name)) return &e;
  return nullptr;
}

// The view points into `image_`, so copy the bytes if they must outlive the module or its next
// Parse or Open.
std::string_view SceneModule::Payload(const ModuleEntry& entry) const {
  // Parse checked every entry against the image it keeps.
  return std::string_view(image_).substr(entry.offset, entry.size);
}

// Checks everything before writing the first byte, so a refused build leaves `image` empty.
bool BuildModule(const std::vector<PackedResource>& resources, std::string& image, std::string* error) {
  image.clear();
  if (resources.size() > kMaxEntries)
    return Fail(error, std::to_string(resources.size()) + " resources are more than a module holds (" +
                           std::to_string(kMaxEntries) + ")");
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  std::uint64_t tableSize = 0;
  for (const PackedResource& r : resources) {
    if (!IsValidResourceName(r.type)) return Fail(error, "invalid resource type \"" + r.type + "\"");
    if (!IsValidResourceName(r.name)) return Fail(error, "invalid resource name \"" + r.name + "\"");
    if (r.encoding == Encoding::Gzip && !LooksLikeGzip(r.payload))
      return Fail(error, r.type + "/" + r.name + " is marked gzip but is not a gzip stream");
    keys.emplace_back(r.type, r.name);
    tableSize += kEntryFixedSize + r.type.size() + r.name.size();
  }
  if (const std::string dup = FindDuplicate(keys); !dup.empty())
    return Fail(error, "resource " + dup + " is given more than once");
  std::uint64_t total = kHeaderSize + tableSize;
  for (const PackedResource& r : resources) total += r.payload.size();
  // This limit also keeps every offset and size below within 32 bits, so the casts lose nothing.
  if (total > kMaxModuleSize)
    return Fail(error, "the module would be larger than " + std::to_string(kMaxModuleSize >> 20) + " MiB");

  std::string table;
  table.reserve(static_cast<std::size_t>(tableSize));
  // Payloads follow the table without gaps. A lone resource "VRML"/"a" of 20 bytes has a table of
  // 16 + 4 + 1 = 21 bytes, so its payload starts at 24 + 21 = 45 and the image is 65 bytes long.
  std::uint64_t offset = kHeaderSize + tableSize;
  for (const PackedResource& r : resources) {
    PutU32(table, static_cast<std::uint32_t>(offset));
    PutU32(table, static_cast<std::uint32_t>(r.payload.size()));
    PutU32(table, Crc32(r.payload));
    table.push_back(static_cast<char>(r.encoding));
    // The reserved byte, which Parse requires to be zero.
    table.push_back('\0');
    table.push_back(static_cast<char>(r.type.size()));
    table.push_back(static_cast<char>(r.name.size()));
    table += r.type;
    table += r.name;
    offset += r.payload.size();
  }
  image.reserve(static_cast<std::size_t>(total));
  image.append(kMagic, sizeof kMagic);
  PutU32(image, kModuleVersion);
  PutU32(image, static_cast<std::uint32_t>(resources.size()));
  PutU32(image, static_cast<std::uint32_t>(table.size()));
  PutU32(image, Crc32(table));
  image += table;
  // Has to run in the same order as the loop that handed out the offsets.
  for (const PackedResource& r : resources) image += r.payload;
  return true;
}

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::filesystem::path ModulePath() {
  const std::filesystem::path folder = ProgramFolder();
  // Joining an empty folder would give a bare file name, which would be looked up in the current
  // directory instead.
  if (folder.empty()) return {};
  return folder / kModuleFileName;
}

// Reads and checks the whole module on each call; to fetch several resources, keep one SceneModule
// open. An empty path, as ModulePath returns for an unknown folder, counts as NoModule.
ReadStatus ReadModuleResource(const std::filesystem::path& module, std::string_view type, std::string_view name,
                              std::string& bytes, std::string* error) {
  bytes.clear();
  if (module.empty()) {
    Fail(error, "the program's folder is unknown");
    return ReadStatus::NoModule;
  }
  SceneModule scenes;
  if (const ReadStatus status = scenes.Open(module, error); status != ReadStatus::Ok) return status;
  const ModuleEntry* entry = scenes.Find(type, name);
  if (!entry) {
    Fail(error, module.string() + " holds no resource " + std::string(type) + "/" + std::string(name));
    return ReadStatus::NoResource;
  }
  // Copied, because the payload view ends with the local module.
  bytes.assign(scenes.Payload(*entry));
  return ReadStatus::Ok;
}

}  // namespace saver
