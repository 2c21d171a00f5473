/*
 * Holds the ordered array of format entries and finds them by index, extension or name. The text
 * lookups lower-case the request and compare it with the words of each entry's ';'-separated
 * lists, so the first matching entry in array order wins.
 */
#include "output/formattable.h"

#include <algorithm>
#include <cctype>

// Each entry lives beside its format.
extern const FormatEntry kAviEntry;
extern const FormatEntry kQuickTimeEntry;
extern const FormatEntry kWindowsMediaEntry;
extern const FormatEntry kRealMediaEntry;
extern const FormatEntry kImageSequenceEntry;
extern const FormatEntry kMp4Entry;
extern const FormatEntry kWebmEntry;
extern const FormatEntry kMatroskaEntry;
extern const FormatEntry kAnimatedImageEntry;

namespace {

// FindFormat uses the index as the position here, so the order must follow FormatIndex; the
// assertion below checks only the number of entries.
const FormatEntry* const kFormats[] = {
    &kAviEntry,
    &kQuickTimeEntry,
    &kWindowsMediaEntry,
    &kRealMediaEntry,
    &kImageSequenceEntry,
    &kMp4Entry,
    &kWebmEntry,
    &kMatroskaEntry,
    &kAnimatedImageEntry,
};
static_assert(std::size(kFormats) == FORMAT_COUNT, "every format index has one entry");

std::string Lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which a plain char may hold, hence the unsigned
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether `wanted` (already lower-case) is one of the ';'-separated words of `list`.
bool ListHas(const char* list, const std::string& wanted) {
  std::string_view rest = list ? list : "";
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(';'), rest.size());
    if (!wanted.empty() && Lower(rest.substr(0, end)) == wanted) return true;
    // Skips the word and its ';', but never past the end: ".avi;.x" leaves ".x", and the last
    // word, which has no ';', leaves nothing.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

}  // namespace

std::span<const FormatEntry* const> FormatTable() { return kFormats; }

const FormatEntry* FindFormat(FormatIndex index) {
  if (index >= FORMAT_COUNT) return nullptr;
  return kFormats[index];
}

const FormatEntry* FindFormatByExtension(std::string_view extension) {
  std::string wanted = Lower(extension);
  // The lists are matched with the dot, so "MOV" becomes ".mov"; an empty request or a lone "." is
  // then turned away.
  if (!wanted.empty() && wanted[0] != '.') wanted.insert(0, 1, '.');
  if (wanted.size() < 2) return nullptr;
  for (const FormatEntry* entry : kFormats)
    if (ListHas(entry->extensions, wanted)) return entry;
  return nullptr;
}

std::string PathExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // Directories go first, so the dot in "a.b/movie" does not count.
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::size_t dot = path.find_last_of('.');
  // A leading dot marks a hidden file, not an extension: ".profile" yields an empty string.
  if (dot == std::string_view::npos || dot == 0) return std::string();
  return std::string(path.substr(dot));
}

const FormatEntry* FindFormatByName(std::string_view name) {
  const std::string wanted = Lower(name);
  for (const FormatEntry* entry : kFormats)
    if (ListHas(entry->names, wanted)) return entry;
  return nullptr;
}

std::string DefaultExtension(const FormatEntry& entry) {
  std::string_view list = entry.extensions ? entry.extensions : "";
  // Without a ';' find returns npos, and substr then takes the whole list.
  return std::string(list.substr(0, list.find(';')));
}
