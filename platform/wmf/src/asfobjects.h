// The top-level objects of an ASF file (header, data, indexes), for the two
// edits the runtime makes after the muxer: taking the index off a file just
// written, and telling whether a file has one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wmf/wmsdk.h"

namespace wmf::detail {

struct AsfObject {
  GUID id;
  std::uint64_t offset;
  std::uint64_t size;
};

extern const GUID kAsfHeaderObject;
extern const GUID kAsfDataObject;
extern const GUID kAsfSimpleIndexObject;
extern const GUID kAsfIndexObject;
extern const GUID kAsfFilePropertiesObject;

// The top-level objects in file order; false when the file is not ASF or its
// objects do not fit the file.
bool ReadAsfObjects(const std::string& path, std::vector<AsfObject>& objects);

// Truncates the file after its data object and updates the header's file size
// and seekable flag to match. S_FALSE when there was no index.
HRESULT StripAsfIndex(const std::string& path);

// True when the file has a simple index or an index object after its data.
bool AsfHasIndex(const std::string& path);

// errno as the runtime's result.
HRESULT ResultFromErrno(int error);
// An FFmpeg error as the runtime's result; `fallback` for errors without errno.
HRESULT ResultFromAv(int error, HRESULT fallback);

}  // namespace wmf::detail
