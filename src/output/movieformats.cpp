#include "output/movieformats.h"

#include "output/formattable.h"
#include "stringtable.h"

std::string GetFormatName(FormatIndex index) {
  const FormatEntry* entry = FindFormat(index);
  return entry ? LoadResString(entry->nameId) : std::string();
}

MovieFormatPtr CreateMovieFormat(FormatIndex index) {
  const FormatEntry* entry = FindFormat(index);
  if (!entry) return nullptr;
  MovieFormatPtr format(entry->create(GetFormatName(index)));
  if (!format) return nullptr;
  format->Initialize();
  if (!format->GetCurrent()) format->SetCurrent(format->GetAt(0));
  return format;
}

bool IsFormatAvailable(FormatIndex index) {
  const FormatEntry* entry = FindFormat(index);
  if (!entry) return false;
  return !entry->available || entry->available();
}
