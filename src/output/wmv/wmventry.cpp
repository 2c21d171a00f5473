// Windows Media movies: available when the runtime loads and the factory library beside
// the program loads with its three exports.
#include <new>

#include "output/formattable.h"
#include "output/platformlibrary.h"
#include "output/wmv/wmvformat.h"

namespace {

bool WindowsMediaPresent() {
  return PlatformLibraryLoads("libwmvcore.so") &&
         PlatformLibraryLoads("libsorrelkit.so", {"DllCreateProfileManager", "DllCreateWriter", "DllCreateIndexer"});
}

MovieFormat* NewWindowsMediaFormat(std::string name) {
  return new (std::nothrow) WindowsMediaFormat(std::move(name));
}

}  // namespace

extern const FormatEntry kWindowsMediaEntry = {
    .index = FORMAT_WINDOWS_MEDIA,
    .nameId = IDS_FORMAT_WINDOWS_MEDIA,
    .filterId = IDS_FILTER_WMV,
    .extensions = ".wmv",
    .names = "wmv;windowsmedia",
    .create = NewWindowsMediaFormat,
    .available = WindowsMediaPresent,
};
