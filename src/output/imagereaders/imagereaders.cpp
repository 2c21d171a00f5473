#include "output/imagereaders/imagereaders.h"

#include <algorithm>
#include <cstring>

#include "output/imagereaders/bytesource.h"

std::size_t MemoryByteSource::Read(void* out, std::size_t size) {
  const std::size_t n = std::min(size, size_ - pos_);
  if (n) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return n;
}

bool ReadImageFile(WatermarkBitmap& image, const std::string& path) {
  image.Free();
  return ReadGif(image, path) || ReadPng(image, path);
}
