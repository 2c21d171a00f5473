// What a scene's downloads may cost, from the application key: "DownloadLimit"
// (megabytes per resource), "WorldDownloadLimit" (megabytes all the downloads of one
// world may take together, from its load until another world replaces it) and
// "DownloadTimeLimit" (seconds a download may take from start to end, however steadily
// bytes arrive). Missing values, 0 or values beyond the ceilings keep the defaults.
#pragma once

#include <cstdint>

#include "app/base/regkey.h"

struct DownloadLimits {
  static constexpr std::uint32_t kDefaultMegabytes = 512;
  static constexpr std::uint32_t kMaxMegabytes = 65536;
  static constexpr std::uint32_t kDefaultWorldMegabytes = 2048;
  static constexpr std::uint32_t kMaxWorldMegabytes = 1048576;
  static constexpr std::uint32_t kDefaultSeconds = 300;
  static constexpr std::uint32_t kMaxSeconds = 86400;

  std::uint32_t megabytes = kDefaultMegabytes;
  std::uint32_t worldMegabytes = kDefaultWorldMegabytes;
  std::uint32_t seconds = kDefaultSeconds;

  std::int64_t Bytes() const { return static_cast<std::int64_t>(megabytes) << 20; }
  std::int64_t WorldBytes() const { return static_cast<std::int64_t>(worldMegabytes) << 20; }
  int Milliseconds() const { return static_cast<int>(seconds) * 1000; }

  // The stored limits of the user's application key.
  static DownloadLimits Load();
  static DownloadLimits Load(const RegKey& appKey);
};
