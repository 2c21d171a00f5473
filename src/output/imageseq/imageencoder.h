// The image file types of image sequences and Export Image: JPEG (libjpeg),
// PNG (libpng) and BMP (written directly). Each encoder writes one frame, laid
// out as its FrameFormat says (rows bottom-up), to one file.
#pragma once

#include <cstdint>
#include <string>

#include "output/movieformat.h"

class ImageEncoder {
public:
  explicit ImageEncoder(std::string extension) : extension_(std::move(extension)) {}
  virtual ~ImageEncoder() = default;
  ImageEncoder(const ImageEncoder&) = delete;
  ImageEncoder& operator=(const ImageEncoder&) = delete;

  // Writes the frame with the encoder's own quality. The file appears whole or
  // not at all: the image is written beside `path` under a name of its own and
  // renamed over `path` once complete, so a failed write (a full disk) leaves
  // what was there before. False on any failure (errno tells the system's
  // reason when there is one); shows no message.
  bool WriteImage(const FrameFormat& format, const void* bits, const std::string& path);
  // The same with a quality of 0..10000 in place of the encoder's own (only
  // JPEG has a quality).
  virtual bool WriteImageAt(const FrameFormat& format, const void* bits, const std::string& path,
                            std::uint32_t quality) = 0;
  // The type's options dialog (through the installed dialogs); always true.
  virtual bool Configure(std::uint32_t withQuality, QWidget* parent) = 0;
  // The depths the type accepts (capability bits of the output framework).
  virtual std::uint32_t GetCapabilities() const = 0;
  // The type's file-dialog filter, "Name (*.ext)|*.ext|".
  virtual void GetFilterString(std::string& out) const = 0;

  std::uint32_t GetQuality() const { return quality_; }
  void SetQuality(std::uint32_t quality) { quality_ = quality > 10000 ? 10000 : quality; }
  const std::string& GetExtension() const { return extension_; }

protected:
  std::uint32_t quality_ = 10000;
  std::string extension_;
};

// Converts one frame row to 8-bit red, green, blue triplets (width pixels).
// 24 and 32 bits reverse blue-green-red (32 drops the fourth byte); 16 bits
// expand 5-6-5 or, for any other masks, 5-5-5. Other depths write nothing.
void ConvertRowToRgb(std::uint8_t* out, const std::uint8_t* in, const FrameFormat& format);

class JpegEncoder final : public ImageEncoder {
public:
  enum FormatOption : std::uint32_t { Baseline = 0, BaselineOptimized = 1, Progressive = 2 };

  JpegEncoder() : ImageEncoder("jpg") {}
  bool WriteImageAt(const FrameFormat& format, const void* bits, const std::string& path,
                    std::uint32_t quality) override;
  bool Configure(std::uint32_t withQuality, QWidget* parent) override;
  std::uint32_t GetCapabilities() const override { return CAP_DEPTH_MASK; }
  void GetFilterString(std::string& out) const override;

  std::uint32_t GetFormatOption() const { return formatOption_; }
  void SetFormatOption(std::uint32_t option) { formatOption_ = option <= 2 ? option : 0; }

  // libjpeg's 0..100 scale for a quality of 0..10000, rounded half away from zero.
  static int LibjpegQuality(std::uint32_t quality);

private:
  std::uint32_t formatOption_ = Baseline;
};

class PngEncoder final : public ImageEncoder {
public:
  enum Filter : std::uint32_t { FilterNone = 0, FilterSub, FilterUp, FilterAverage, FilterPaeth,
                                FilterAdaptive };

  PngEncoder() : ImageEncoder("png") {}
  bool WriteImageAt(const FrameFormat& format, const void* bits, const std::string& path,
                    std::uint32_t quality) override;
  bool Configure(std::uint32_t withQuality, QWidget* parent) override;
  std::uint32_t GetCapabilities() const override { return CAP_DEPTH_MASK; }
  void GetFilterString(std::string& out) const override;

  std::uint32_t GetInterlace() const { return interlace_; }
  void SetInterlace(std::uint32_t interlace) { interlace_ = interlace <= 1 ? interlace : 0; }
  std::uint32_t GetFilter() const { return filter_; }
  void SetFilter(std::uint32_t filter) { filter_ = filter <= FilterAdaptive ? filter : FilterAdaptive; }
  // The libpng filter mask for an option: one filter, or all of them for
  // adaptive filtering.
  static int LibpngFilters(std::uint32_t option);

private:
  std::uint32_t interlace_ = 0;
  std::uint32_t filter_ = FilterAdaptive;
};

class BmpEncoder final : public ImageEncoder {
public:
  enum Depth : std::uint32_t { HighColour16 = 0, TrueColour24 = 1 };

  BmpEncoder() : ImageEncoder("bmp") {}
  // Writes the frame at its own depth; the option picks the depth through the
  // capability word, so the capture already delivers it.
  bool WriteImageAt(const FrameFormat& format, const void* bits, const std::string& path,
                    std::uint32_t quality) override;
  bool Configure(std::uint32_t withQuality, QWidget* parent) override;
  std::uint32_t GetCapabilities() const override {
    return depth_ == HighColour16 ? CAP_DEPTH16 : CAP_DEPTH24;
  }
  void GetFilterString(std::string& out) const override;

  std::uint32_t GetDepthOption() const { return depth_; }
  void SetDepthOption(std::uint32_t option) { depth_ = option <= 1 ? option : HighColour16; }

private:
  std::uint32_t depth_ = HighColour16;
};

// The options dialogs live in the desktop part; the encoders reach them
// through this seam. Without dialogs installed (the command line) Configure
// changes nothing and returns true.
class ImageEncoderDialogs {
public:
  virtual ~ImageEncoderDialogs() = default;
  virtual void ConfigureJpeg(JpegEncoder& encoder, std::uint32_t withQuality, QWidget* parent) = 0;
  virtual void ConfigurePng(PngEncoder& encoder, QWidget* parent) = 0;
  virtual void ConfigureBmp(BmpEncoder& encoder, QWidget* parent) = 0;
};

ImageEncoderDialogs* GetImageEncoderDialogs();
void SetImageEncoderDialogs(ImageEncoderDialogs* dialogs);  // nullptr: none

// String ids of the filters.
constexpr unsigned IDS_FILTER_JPEG = 61451;
constexpr unsigned IDS_FILTER_PNG = 61452;
constexpr unsigned IDS_FILTER_BMP = 61453;
