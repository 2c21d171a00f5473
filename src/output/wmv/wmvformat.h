// Windows Media movies through the factory library and the runtime it needs:
// one options entry per installed video codec (its bit rate and buffer window
// edited in the "Windows Media Options" dialog), and a writer that builds a
// profile of one video stream and one stream of silence from the cheapest
// audio format, writes the frames and finishes the file with its index.
#pragma once

#include <cstdint>
#include <string>

#include "output/movieformat.h"
#include "wmf/wmsdk.h"

constexpr std::uint32_t kWmvDefaultBitRate = 93000;
constexpr std::uint32_t kWmvDefaultBufferWindow = 0xFFFFFFFF;  // the runtime's default

// What AcquireEncoder hands the writer.
struct WmvEncoder {
  wmf::ComPtr<wmf::IWMStreamConfig> stream;  // the codec's format 0, or null
  std::uint32_t bitRate = kWmvDefaultBitRate;
  std::uint32_t bufferWindow = kWmvDefaultBufferWindow;
};

class WmvOptions : public FormatOptions {
public:
  WmvOptions(std::string name, wmf::ComPtr<wmf::IWMStreamConfig> stream)
      : FormatOptions(std::move(name)), stream_(std::move(stream)) {}

  std::uint32_t GetCapabilities() override { return CAP_DEPTH24 | CAP_DEPTH32 | CAP_KEYFRAMES | CAP_KEYFRAMES_FIXED; }
  void Load(RegKey& formatKey) override;
  void Save(RegKey& formatKey) override;
  bool SupportsQuality() override { return static_cast<bool>(stream_); }
  std::uint32_t GetDefaultQuality() override { return 0; }
  bool HasConfigureDialog() override { return static_cast<bool>(stream_); }
  bool Configure(std::uint32_t withQuality, QWidget* parent) override;
  EncoderHandle AcquireEncoder() override;
  void ReleaseEncoder(EncoderHandle encoder) override;

  std::uint32_t BitRate() const { return bitRate_; }
  std::uint32_t BufferWindow() const { return bufferWindow_; }
  void SetBitRate(std::uint32_t value) { bitRate_ = value; }
  void SetBufferWindow(std::uint32_t value) { bufferWindow_ = value; }

private:
  wmf::ComPtr<wmf::IWMStreamConfig> stream_;
  std::uint32_t bitRate_ = kWmvDefaultBitRate;
  std::uint32_t bufferWindow_ = kWmvDefaultBufferWindow;
};

class WindowsMediaFormat : public MovieFormat {
public:
  explicit WindowsMediaFormat(std::string name) : MovieFormat(std::move(name)) {}
  MovieWriterPtr CreateWriter(const WriterParams& params) override;
  void Initialize() override;
  void Shutdown() override {}
};

class WmvWriter : public MovieWriter {
public:
  WmvWriter(const WriterParams& params, FormatOptions* options) : MovieWriter(params, options) {}
  ~WmvWriter() override;

  bool WriteFrame(const void* bits, std::uint32_t size) override;
  bool ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) override;
  bool Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) override;
  void End() override;

  // Frame n's time in 100-ns units: whole milliseconds of n / rate.
  static std::uint64_t SampleTime(std::uint32_t frame, std::uint32_t rate);

  // The profile of one video stream (the encoder's codec at this size) and one
  // audio stream of the cheapest audio format.
  static wmf::HRESULT BuildProfile(wmf::IWMProfileManager* manager, const WmvEncoder& encoder,
                                   const WriterParams& params, int width, int height,
                                   wmf::ComPtr<wmf::IWMProfile>& profile);
  // The stream configuration of the lowest bit rate over every audio format.
  static wmf::HRESULT CheapestAudioFormat(wmf::IWMCodecInfo* info, wmf::ComPtr<wmf::IWMStreamConfig>& best);

private:
  void Release();
  // Writes the silence that brings the sound up to the frame counter's time, in pieces of a second or more.
  void AddSilence();
  bool SetupInputs(const FrameFormat& format);

  wmf::ComPtr<wmf::IWMWriter> writer_;
  wmf::ComPtr<wmf::IWMInputMediaProps> audioProps_;
  wmf::ComPtr<wmf::IWMInputMediaProps> videoProps_;
  wmf::DWORD audioInput_ = 0;
  wmf::DWORD videoInput_ = 0;
  std::uint64_t audioClock_ = 0;
};

// String ids.
constexpr unsigned IDS_CANNOT_CREATE_WMV = 195;
