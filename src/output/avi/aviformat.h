// AVI movies through the compression manager: one options entry per
// installed compressor that accepts the program's frames, plus "None" for
// uncompressed frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/movieformat.h"
#include "vfw/vfw.h"

class AviOptions : public FormatOptions {
public:
  // The "None" entry: uncompressed 24- or 32-bit frames.
  AviOptions();
  // A compressor entry; `hic` (opened for queries) answers the two capability questions.
  AviOptions(vfw::HIC hic, const vfw::ICINFO& info, std::uint32_t depthMask);

  std::uint32_t GetCapabilities() override;
  void Load(RegKey& formatKey) override;
  void Save(RegKey& formatKey) override;
  bool SupportsQuality() override { return supportsQuality_; }
  std::uint32_t GetDefaultQuality() override;
  bool HasConfigureDialog() override { return hasConfigureDialog_; }
  bool Configure(std::uint32_t withQuality, QWidget* parent) override;
  EncoderHandle AcquireEncoder() override;
  void ReleaseEncoder(EncoderHandle encoder) override;

  vfw::FOURCC GetType() const { return type_; }
  vfw::FOURCC GetHandler() const { return handler_; }
  const std::string& GetKeyName() const { return keyName_; }
  const std::vector<std::uint8_t>& GetState() const { return state_; }

private:
  vfw::FOURCC type_ = vfw::ICTYPE_VIDEO;
  vfw::FOURCC handler_ = 0;
  std::uint32_t depthMask_ = CAP_DEPTH24 | CAP_DEPTH32;
  std::string keyName_;
  std::int32_t quality_ = 10000;
  bool supportsQuality_ = false;
  bool hasConfigureDialog_ = false;
  std::vector<std::uint8_t> state_;  // the compressor's saved settings
};

class AviFormat : public MovieFormat {
public:
  explicit AviFormat(std::string name) : MovieFormat(std::move(name)) {}
  ~AviFormat() override;

  MovieWriterPtr CreateWriter(const WriterParams& params) override;
  void Initialize() override;
  void Shutdown() override;

private:
  bool started_ = false;
};

class AviWriter : public MovieWriter {
public:
  AviWriter(const WriterParams& params, FormatOptions* options) : MovieWriter(params, options) {}
  ~AviWriter() override;

  bool WriteFrame(const void* bits, std::uint32_t size) override;
  bool ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) override;
  bool Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) override;
  void End() override;

  // True between a Begin that created the stream and the End that closed it.
  bool IsOpen() const { return stream_ != nullptr; }

private:
  static vfw::LONG StatusProc(vfw::DWORD_PTR param, vfw::UINT message, vfw::LONG value);
  vfw::HIC Encoder() const { return static_cast<vfw::HIC>(encoder_); }

  vfw::PAVIFILE file_ = nullptr;
  vfw::PAVISTREAM stream_ = nullptr;
  std::vector<std::uint8_t> outputFormat_;  // the compressor's output bitmap header
  std::vector<std::uint8_t> outputBuffer_;
  std::vector<std::uint8_t> previousFrame_;
  std::uint32_t keyFrameCountdown_ = 0;
  bool compressing_ = false;
  bool abortRequested_ = false;
  bool statusInstalled_ = false;
};
