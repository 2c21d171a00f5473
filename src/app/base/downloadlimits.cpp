#include "app/base/downloadlimits.h"

namespace {
constexpr unsigned kAppKey = 129;
}

DownloadLimits DownloadLimits::Load(const RegKey& appKey) {
  DownloadLimits limits;
  std::uint32_t v = 0;
  if (!appKey.IsNull()) {
    if (appKey.GetDWord("DownloadLimit", v) && v >= 1 && v <= kMaxMegabytes) limits.megabytes = v;
    if (appKey.GetDWord("WorldDownloadLimit", v) && v >= 1 && v <= kMaxWorldMegabytes) limits.worldMegabytes = v;
    if (appKey.GetDWord("DownloadTimeLimit", v) && v >= 1 && v <= kMaxSeconds) limits.seconds = v;
  }
  return limits;
}

DownloadLimits DownloadLimits::Load() {
  RegKey app(registry::HKEY_CURRENT_USER, kAppKey, false);
  return Load(app);
}
