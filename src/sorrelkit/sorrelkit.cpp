#include "sorrelkit/sorrelkit.h"

#define SORRELKIT_EXPORT extern "C" __attribute__((visibility("default")))

SORRELKIT_EXPORT wmf::HRESULT DllCreateProfileManager(wmf::IWMProfileManager** out) {
  return WMCreateProfileManager(out);
}

// `reserved` is always null from the program; the runtime's writer comes back as is.
SORRELKIT_EXPORT wmf::HRESULT DllCreateWriter(wmf::IUnknown* reserved, wmf::IWMWriter** out) {
  return WMCreateWriter(reserved, out);
}

SORRELKIT_EXPORT wmf::HRESULT DllCreateIndexer(wmf::IWMIndexer** out) { return WMCreateIndexer(out); }

SORRELKIT_EXPORT const char* SorrelkitFileDescription() { return "Windows Media Support"; }
SORRELKIT_EXPORT const char* SorrelkitVersion() { return SORRELKIT_VERSION; }
