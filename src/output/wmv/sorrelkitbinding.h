// The program's binding to the Windows Media factory library: libsorrelkit.so
// from the program's folder, loaded on the first call that needs it and kept
// until the program ends. The three factories return E_UNEXPECTED without
// calling anything when the library or one of its exports is missing.
#pragma once

#include <string>

#include "wmf/wmsdk.h"

namespace sorrelkit {

// Loads the library when it is not loaded yet; a failed load is tried again at the next use.
bool Ensure();

wmf::HRESULT CreateProfileManager(wmf::IWMProfileManager** manager);
wmf::HRESULT CreateWriter(wmf::IWMWriter** writer);
wmf::HRESULT CreateIndexer(wmf::IWMIndexer** indexer);

// Tests point the binding at another file (an empty path: the program's own
// library again); an already loaded library is kept loaded but no longer used.
void SetLibraryPathForTesting(const std::string& path);

}  // namespace sorrelkit
