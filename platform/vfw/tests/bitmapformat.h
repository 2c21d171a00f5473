// A bitmap header with the three colour masks after it, as the program hands frames
// to the compressors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vfw/vfw.h"

struct Format {
  vfw::BITMAPINFOHEADER h{};
  vfw::DWORD masks[3]{};
  Format(int w, int ht, int bits) {
    h.biSize = 40;
    h.biWidth = w;
    h.biHeight = ht;
    h.biPlanes = 1;
    h.biBitCount = static_cast<vfw::WORD>(bits);
    h.biCompression = bits == 16 ? vfw::BI_BITFIELDS : vfw::BI_RGB;
    if (bits == 16) {
      masks[0] = 0xF800;
      masks[1] = 0x07E0;
      masks[2] = 0x001F;
    }
  }
  int Stride() const { return ((h.biWidth * h.biBitCount / 8) + 3) & ~3; }
  std::size_t Size() const { return static_cast<std::size_t>(Stride()) * h.biHeight; }
  // Stores one pixel (0-255 a channel) at column x of a row, at the header's depth.
  void Put(std::uint8_t* row, int x, int r, int g, int b) const {
    if (h.biBitCount == 16) {
      const int v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
      row[x * 2] = static_cast<std::uint8_t>(v);
      row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
    } else {
      const int bpp = h.biBitCount / 8;
      row[x * bpp] = static_cast<std::uint8_t>(b);
      row[x * bpp + 1] = static_cast<std::uint8_t>(g);
      row[x * bpp + 2] = static_cast<std::uint8_t>(r);
    }
  }
};
