// The one table of output formats. Each format defines its entry in its own
// folder; formattable.cpp lists them in index order. The index is what the
// settings store, so an entry never changes its index and new formats are
// appended.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "output/movieformat.h"

struct FormatEntry {
  FormatIndex index;       // stored in the settings: never renumbered
  unsigned nameId;         // string id of the display name (also the format's registry sub-key)
  unsigned filterId;       // string id of the save dialog's filter (0: the writer asks no file name)
  const char* extensions;  // ';'-separated extensions that select the format, the default first
  const char* names;       // ';'-separated names --format takes, the one to show first
  MovieFormat* (*create)(std::string name);  // a new, not yet initialised format (null: no memory)
  bool (*available)();     // null: always available
};

// Every format, in index order, without gaps.
std::span<const FormatEntry* const> FormatTable();

// The entry of a format; null past the end of the table.
const FormatEntry* FindFormat(FormatIndex index);

// The format an extension (".mov" or "MOV", any case) selects; null when none.
const FormatEntry* FindFormatByExtension(std::string_view extension);

// The extension of a path's last component (".mov" for "a.b/movie.mov"), empty
// when it has none.
std::string PathExtension(std::string_view path);

// The format a command-line name selects, case-insensitive; null when none.
const FormatEntry* FindFormatByName(std::string_view name);

// The first extension of an entry (".avi"), empty when it has none.
std::string DefaultExtension(const FormatEntry& entry);
