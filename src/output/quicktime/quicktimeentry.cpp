// QuickTime movies: available when the movie toolbox loads from the program's folder.
#include <new>

#include "formattable.h"
#include "platformlibrary.h"
#include "unavailableformat.h"

namespace {

bool QuickTimePresent() {
  return PlatformLibraryLoads("libQuickTime.so");
}

// The writer is not built yet: the format lists nothing and cannot record.
MovieFormat* NewQuickTimeFormat(std::string name) {
  return new (std::nothrow) UnavailableFormat(std::move(name));
}

}  // namespace

extern const FormatEntry kQuickTimeEntry = {
    .index = FORMAT_QUICKTIME,
    .nameId = IDS_FORMAT_QUICKTIME,
    .filterId = IDS_FILTER_QUICKTIME,
    .extensions = ".mov",
    .names = "quicktime;mov",
    .create = NewQuickTimeFormat,
    .available = QuickTimePresent,
};
