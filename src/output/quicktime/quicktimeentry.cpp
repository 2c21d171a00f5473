// QuickTime movies: available when the movie toolbox loads from the program's folder.
#include <new>

#include "output/formattable.h"
#include "output/quicktime/quicktimeformat.h"

namespace {

MovieFormat* NewQuickTimeFormat(std::string name) {
  return new (std::nothrow) QuickTimeFormat(std::move(name));
}

}  // namespace

extern const FormatEntry kQuickTimeEntry = {
    .index = FORMAT_QUICKTIME,
    .nameId = IDS_FORMAT_QUICKTIME,
    .filterId = IDS_FILTER_QUICKTIME,
    .extensions = ".mov",
    .names = "quicktime;mov",
    .create = NewQuickTimeFormat,
    .available = &QuickTimeFormat::IsAvailable,
};
