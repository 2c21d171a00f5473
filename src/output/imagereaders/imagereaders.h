// Reading watermark images (GIF and PNG) into a WatermarkBitmap.
//
// Both readers fail quietly: the caller tells the user. A failed ReadGif or
// ReadPng leaves the record as it was; a failed ReadImageFile leaves it empty.
// Images larger than kMaxWatermarkSide on a side or than
// kMaxWatermarkPixels in all are refused before anything is allocated for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/watermark.h"

constexpr std::uint32_t kMaxWatermarkSide = 16384;
constexpr std::uint64_t kMaxWatermarkPixels = 4096ull * 4096ull;

// Frees what the record holds, then tries GIF and, when that fails, PNG.
bool ReadImageFile(WatermarkBitmap& image, const std::string& path);

bool ReadGif(WatermarkBitmap& image, const std::string& path);
bool ReadPng(WatermarkBitmap& image, const std::string& path);

// The same decoders over bytes in memory.
bool ReadGifData(WatermarkBitmap& image, const std::uint8_t* data, std::size_t size);
bool ReadPngData(WatermarkBitmap& image, const std::uint8_t* data, std::size_t size);
