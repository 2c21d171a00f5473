// RealMedia movies: available when the encoding SDK of the program's helix
// folder loads with its two exports and hands out its job factory.
#include <new>

#include "output/formattable.h"
#include "output/realmedia/realmediaformat.h"

namespace {

MovieFormat* NewRealMediaFormat(std::string name) { return new (std::nothrow) RealMediaFormat(std::move(name)); }

}  // namespace

extern const FormatEntry kRealMediaEntry = {
    .index = FORMAT_REALMEDIA,
    .nameId = IDS_FORMAT_REALMEDIA,
    .filterId = IDS_FILTER_RM,
    .extensions = ".rm;.rmvb",
    .names = "realmedia;rm",
    .create = NewRealMediaFormat,
    .available = RealMediaFormat::IsAvailable,
};
