// Fuzz target: any bytes as a sound or movie file whose length is asked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pavonix/vrml/mediaprobe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string why;
  double d = pavonix::ProbeMediaDuration(data, size, &why);
  if (d < 0 && d != -1) __builtin_trap();  // unreadable is exactly -1
  return 0;
}
