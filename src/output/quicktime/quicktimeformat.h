// QuickTime movies through the movie toolbox (libQuickTime.so beside the
// program, reached through its client layer): one options entry per image
// compressor the toolbox lists, 'raw ' first; one video track whose samples
// are the captured frames, compressed in a sequence that decides key frames
// by similarity.
#pragma once

#include <cstdint>
#include <string>

#include "output/movieformat.h"
#include "quicktime/QuickTime.h"

// How the format reaches the user beyond message boxes. The desktop installs
// the widget version (the missing-QuickTime dialog, the compressor dialog
// centred over its owner); without it the missing toolbox is told through
// the application's user interface and dialogs are not moved.
class QuickTimeShell {
 public:
  virtual ~QuickTimeShell() = default;
  // The missing-QuickTime dialog; `checkOnly` (the start-up check) hides its
  // "Do not ask me again" box.
  virtual void ShowMissing(bool checkOnly) = 0;
  // Arms CenterDialogOverOwner: the next window that becomes active is placed
  // centred over `owner` (null: the active window). A second arming while
  // armed does nothing.
  virtual void CenterNextDialogOver(QWidget* owner) = 0;
  // Removes the arming if no window came.
  virtual void StopCentring() = 0;
};

QuickTimeShell& AppQuickTimeShell();
void SetQuickTimeShell(QuickTimeShell* shell);  // nullptr restores the default

// The application key's DWORD "SilentQuickTimeFail": not 0 silences the
// missing-QuickTime dialog at format creation (absent counts as 0).
bool IsQuickTimeFailSilenced();
void SetQuickTimeFailSilenced();  // writes 1
// The web address of the QuickTime download page: the application key's
// string "QuickTimeDownloadPage", else the built-in default.
std::string QuickTimeDownloadPage();

// Starts and stops the toolbox once; false (after showing the missing dialog
// in check-only mode, whatever "SilentQuickTimeFail" says) when it cannot start.
bool CheckQuickTime();

class QuickTimeOptions : public FormatOptions {
 public:
  QuickTimeOptions(std::string name, CodecType type, CodecComponent component);
  ~QuickTimeOptions() override;

  std::uint32_t GetCapabilities() override { return CAP_DEPTH24 | CAP_DEPTH32 | CAP_KEYFRAMES; }
  void Load(RegKey& formatKey) override;
  void Save(RegKey& formatKey) override;
  bool SupportsQuality() override { return true; }
  std::uint32_t GetDefaultQuality() override { return 10000; }
  bool HasConfigureDialog() override;
  bool Configure(std::uint32_t withQuality, QWidget* parent) override;
  EncoderHandle AcquireEncoder() override;
  void ReleaseEncoder(EncoderHandle encoder) override;

  CodecType GetType() const { return type_; }
  CodecComponent GetComponent() const { return component_; }
  // The compressor's own settings block (null: none).
  Handle GetSettings() const { return settings_; }

 private:
  CodecType type_;
  CodecComponent component_;
  Handle settings_ = nullptr;
};

// What AcquireEncoder hands the writer.
struct QuickTimeEncoder {
  CodecType type;
  CodecComponent component;
  ComponentInstance instance;  // null when it could not be opened
};

class QuickTimeFormat : public MovieFormat {
 public:
  explicit QuickTimeFormat(std::string name) : MovieFormat(std::move(name)) {}
  ~QuickTimeFormat() override;

  MovieWriterPtr CreateWriter(const WriterParams& params) override;
  void Initialize() override;
  void Shutdown() override;

  // Whether the movie toolbox loads from the program's folder.
  static bool IsAvailable();

 private:
  bool started_ = false;
};

// The spatial quality a writer's quality (0..10000) stands for, rounded to nearest.
CodecQ QuickTimeQuality(std::uint32_t quality);

class QuickTimeWriter : public MovieWriter {
 public:
  QuickTimeWriter(const WriterParams& params, FormatOptions* options) : MovieWriter(params, options) {}
  ~QuickTimeWriter() override;

  bool WriteFrame(const void* bits, std::uint32_t size) override;
  bool ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) override;
  bool Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) override;
  void End() override;

  bool IsOpen() const { return movie_ != nullptr; }
  // The movie's name: the output file name without its folder.
  const std::string& GetMovieName() const { return movieName_; }
  // The key-frame rate and spatial quality the sequence was started with.
  std::int32_t GetKeyFrameRate() const { return keyFrameRate_; }
  CodecQ GetSpatialQuality() const { return spatialQuality_; }
  std::int32_t GetBufferSize() const { return bufferSize_; }

 private:
  bool SetUpCompression(const FrameFormat& format);
  QuickTimeEncoder* Encoder() const { return static_cast<QuickTimeEncoder*>(encoder_); }

  Movie movie_ = nullptr;
  Track track_ = nullptr;
  Media media_ = nullptr;
  std::int16_t fileRefNum_ = 0;
  std::string movieName_;
  std::uint8_t* surface_ = nullptr;  // 32-bit, top-down rows
  std::int32_t surfaceRowBytes_ = 0;
  GWorldPtr world_ = nullptr;
  ImageSequence sequence_ = 0;
  Handle buffer_ = nullptr;
  ImageDescriptionHandle description_ = nullptr;
  Rect frameRect_{};
  std::int32_t keyFrameRate_ = 0;
  CodecQ spatialQuality_ = 0;
  std::int32_t bufferSize_ = 0;
};
