// The runtime's three creation functions.
#include "pavonix/browser/versionnote.h"
#include "wmf/wmsdk.h"

// The runtime's file version, read from the file by the About box.
PAVONIX_VERSION_NOTE(1, 0, 0, 0);

namespace wmf::detail {
HRESULT CreateProfileManager(IWMProfileManager** manager);
HRESULT CreateWriter(IWMWriter** writer);
HRESULT CreateIndexer(IWMIndexer** indexer);
}  // namespace wmf::detail

#define WMF_EXPORT __attribute__((visibility("default")))

extern "C" {

WMF_EXPORT wmf::HRESULT WMCreateProfileManager(wmf::IWMProfileManager** manager) {
  return wmf::detail::CreateProfileManager(manager);
}

WMF_EXPORT wmf::HRESULT WMCreateWriter(wmf::IUnknown* reserved, wmf::IWMWriter** writer) {
  if (reserved) return wmf::E_INVALIDARG;
  return wmf::detail::CreateWriter(writer);
}

WMF_EXPORT wmf::HRESULT WMCreateIndexer(wmf::IWMIndexer** indexer) { return wmf::detail::CreateIndexer(indexer); }

}  // extern "C"
