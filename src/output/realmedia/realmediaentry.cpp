// RealMedia movies: available when the run-time library of the program's helix folder
// loads, and its encoder library with its two exports.
#include <new>

#include "formattable.h"
#include "platformlibrary.h"
#include "unavailableformat.h"

namespace {

bool RealMediaPresent() {
  return PlatformLibraryLoads("helix/libpncrt.so") &&
         PlatformLibraryLoads("helix/tools/librmse3290.so", {"SetDLLAccessPath", "RMACreateRMJobFactory"});
}

// The writer is not built yet: the format lists nothing and cannot record.
MovieFormat* NewRealMediaFormat(std::string name) {
  return new (std::nothrow) UnavailableFormat(std::move(name));
}

}  // namespace

extern const FormatEntry kRealMediaEntry = {
    .index = FORMAT_REALMEDIA,
    .nameId = IDS_FORMAT_REALMEDIA,
    .filterId = IDS_FILTER_RM,
    .extensions = ".rm;.rmvb",
    .names = "realmedia;rm",
    .create = NewRealMediaFormat,
    .available = RealMediaPresent,
};
