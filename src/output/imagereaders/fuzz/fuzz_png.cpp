// Feeds arbitrary bytes to the PNG reader.
#include <cstddef>
#include <cstdint>

#include "output/imagereaders/imagereaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WatermarkBitmap image;
  if (ReadPngData(image, data, size)) {
    // A decoded image must be internally consistent.
    if (!image.header || image.bits.size() < image.header->ImageSize()) __builtin_trap();
  }
  return 0;
}
