// RealMedia movies (".rm" at a constant bit rate, ".rmvb" at a variable one)
// through the encoding SDK in the helix folder beside the program: the format
// offers one options entry per RealVideo codec the SDK reports, and the writer
// drives one encoding job per recording, feeding it a time-stamped sample a frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/movieformat.h"
#include "output/realmedia/encodingeventsink.h"
#include "output/realmedia/realencoderlibrary.h"
#include "stringids.h"

class QWidget;

// String ids of this format's own messages (the others are in stringids.h).
constexpr unsigned IDS_RM_ENCODER_HUNG = 24950;
constexpr unsigned IDS_RM_DISK_FULL = 24951;
constexpr unsigned IDS_RM_FRAME_TOO_LARGE = 24953;

// The codecs in the options list's fixed order.
struct RealCodec {
  const char* id;       // the SDK's codec name
  unsigned nameId;      // the options entry's display name
};
inline constexpr std::array<RealCodec, 3> kRealCodecs = {
    {{"rvg2svt", IDS_RV_G2_SVT}, {"rv8", IDS_RV_8}, {"rv9", IDS_RV_9}}};

struct RealMediaSettings {
  const char* codec = "rvg2svt";
  std::uint8_t videoMode = 0;      // 0..3: normal, smooth, sharp, slide show
  std::uint8_t encodingType = 0;   // 0 constant, 1 variable by bit rates, 2 variable by quality
  std::uint8_t quality = 75;       // percent
  std::uint8_t lossProtection = 0;
  std::uint32_t avgBitrate = 56000;   // bit/s
  std::uint32_t maxBitrate = 112000;  // bit/s
  float startupLatency = 4.0f;        // seconds
  float keyFrameInterval = 10.0f;     // seconds; set for every recording

  static constexpr std::size_t kStoredSize = 16;
  // The stored fields as the "Settings" value, little-endian.
  std::array<std::uint8_t, kStoredSize> ToBytes() const;
  void FromBytes(const std::uint8_t (&bytes)[kStoredSize]);
};

// The job's property values for the settings.
const char* VideoModeName(std::uint8_t mode);        // normal, smooth, sharp, slideshow
const char* EncodingTypeName(std::uint8_t type);     // cbr, vbrBitrate, vbrQuality

// Milliseconds at which frame n starts at `rate` frames per second, truncated
// toward zero: 0, 66, 133, 200 ... at 15 frames per second.
std::int64_t RealSampleTime(std::uint32_t n, double rate);

// Which of kRealCodecs an SDK that reports `names` (in its order) offers, in
// the fixed order; names compare exactly.
std::vector<const RealCodec*> OfferedCodecs(const std::vector<std::string>& names);

// The name `typed` with its extension made `required` (no dot), for the save
// dialog: unchanged when it already ends in ".required" (any case); otherwise
// its text up to and including the last '.' (of the file name) plus the
// extension, or the name + "." + extension when it has no dot.
std::string WithRequiredExtension(const std::string& typed, std::string_view required);

// Shows the RealMedia Options dialog on settings (installed by the desktop).
class RealMediaDialogs {
public:
  virtual ~RealMediaDialogs() = default;
  // True when the user confirmed (the settings then hold the new values).
  virtual bool ConfigureRealMedia(RealMediaSettings& settings, QWidget* parent) = 0;
};
void SetRealMediaDialogs(RealMediaDialogs* dialogs);  // nullptr: none

class RealMediaOptions : public FormatOptions {
public:
  explicit RealMediaOptions(const RealCodec& codec);

  std::uint32_t GetCapabilities() override { return CAP_DEPTH24 | CAP_DEPTH32 | CAP_KEYFRAMES | CAP_KEYFRAMES_FIXED; }
  void Load(RegKey& formatKey) override;
  void Save(RegKey& formatKey) override;
  bool SupportsQuality() override { return false; }
  std::uint32_t GetDefaultQuality() override { return 10000; }
  bool HasConfigureDialog() override { return true; }
  bool Configure(std::uint32_t withQuality, QWidget* parent) override;
  EncoderHandle AcquireEncoder() override { return &settings_; }
  void ReleaseEncoder(EncoderHandle) override {}

  RealMediaSettings& Settings() { return settings_; }

private:
  RealMediaSettings settings_;
};

// Begin waits up to 30 seconds for the job to start encoding, and End waits
// as long as the job keeps writing frames, up to 30 seconds without one. An
// encoder that misses either limit counts as hung: the user reads that it
// stopped responding and that the movie may end early, the recording ends,
// and the file keeps what the job wrote.
class RealMediaWriter : public MovieWriter {
public:
  RealMediaWriter(const WriterParams& params, FormatOptions* options);
  ~RealMediaWriter() override;

  bool WriteFrame(const void* bits, std::uint32_t size) override;
  bool ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) override;
  bool Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) override;
  void End() override;
  // No writer thread: the SDK's job already encodes on a thread of its own, and
  // WriteFrame only copies the frame into one of its samples and queues it, so a
  // writer thread would add a second copy and a second queue and save nothing.
  void SetWorkerThreads(unsigned) override {}

  // Held while a recording is open (tests read the job's set-up back).
  helix::IEncodingJob* Job() const { return job_; }

private:
  RealMediaSettings* Settings() const { return static_cast<RealMediaSettings*>(encoder_); }
  helix::HX_RESULT BuildJob(const FrameFormat& format, const std::string& path, MovieInfo* info);
  void ReportDeliveryFailure(helix::HX_RESULT code);

  helix::IEncodingJob* job_ = nullptr;
  helix::ISampleDelivery* pin_ = nullptr;
  helix::ISampleAllocator* allocator_ = nullptr;
  EncodingEventSink* sink_ = nullptr;
  double frameRate_ = 0;
  bool failureReported_ = false;
  RealEncoderLibrary library_;
};

class RealMediaFormat : public MovieFormat {
public:
  explicit RealMediaFormat(std::string name) : MovieFormat(std::move(name)) {}
  ~RealMediaFormat() override { library_.Unload(); }
  MovieWriterPtr CreateWriter(const WriterParams& params) override;
  void Initialize() override;
  void Shutdown() override { library_.Unload(); }

  // The SDK loads with the defaults and starts.
  static bool IsAvailable() { return RealEncoderLibrary::IsPresent(); }

private:
  RealEncoderLibrary library_;
};
