// Sorrelkit's exports: the Windows Media runtime's profile manager, writer and
// indexer, each returned with one reference the caller releases.
#pragma once

#include "wmf/wmsdk.h"

extern "C" {
using DllCreateProfileManagerFn = wmf::HRESULT (*)(wmf::IWMProfileManager** out);
using DllCreateWriterFn = wmf::HRESULT (*)(wmf::IUnknown* reserved, wmf::IWMWriter** out);
using DllCreateIndexerFn = wmf::HRESULT (*)(wmf::IWMIndexer** out);
// "Windows Media Support" and the library's version, "1.0.0.42".
using SorrelkitVersionFn = const char* (*)();
}
