// The shared machinery of the formats written through libavformat and libavcodec
// (MPEG-4 Movie, WebM, Matroska, Animated image): one options entry per codec the
// installed FFmpeg has, with the codec's own settings, and one writer that converts
// the captured frames, encodes and muxes them. Each format's folder holds its codec
// table and its entry in the table of formats.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "output/movieformat.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;
class ColourHistogram;

namespace ffmovie {

// How the 0..10000 quality reaches the encoder.
enum class Quality {
  None,   // lossless or palette codecs: no quality setting
  Crf,    // the private option "crf" from `worst` (quality 0) to `best` (10000)
  QScale, // the fixed quantiser from `worst` to `best`
  Level,  // the private option `option` (such as WebP's "quality") from worst to best
};

// A choice the user makes in the codec's options dialog.
struct Setting {
  const char* key;                   // registry value and AVOption name
  unsigned labelId;                  // string id of the label
  std::vector<unsigned> choiceIds;   // string ids of the choices
  std::vector<const char*> values;   // the option value of each choice
  std::size_t defaultChoice;
  bool writerOnly = false;           // read by the writer itself, not an encoder option
};

// What the writer feeds the encoder.
enum class Pixels { Yuv420, Bgr0, Rgb24, Bgra, Palette };

struct CodecDef {
  const char* name;                    // the entry's name (shown and stored)
  std::vector<const char*> encoders;   // libavcodec encoders, the first installed is used
  Pixels pixels;
  int sizeMultiple;                    // width and height must be multiples of this
  Quality quality;
  const char* qualityOption;           // for Quality::Level
  double worst, best;
  std::uint32_t defaultQuality;
  bool interFrame;                     // key frames apply (an interval can be set)
  std::vector<Setting> settings;
  std::vector<std::pair<const char*, const char*>> fixed;  // private options always set
  unsigned maxRate = 100;              // frames per second the file type plays properly
  const char* extension = nullptr;     // animated images: the file type it writes
  unsigned filterId = 0;               // animated images: its save dialog filter
  const char* muxer = nullptr;         // animated images: its own muxer
  std::uint32_t codecTag = 0;          // a FOURCC players expect (H.265 in MP4: hvc1)
  int threads = 8;                     // a fixed count: the movie must not depend on the machine
  int slices = 0;                      // FFV1: slices a frame is cut into (a thread each)
};

// The description of one format written through FFmpeg.
struct ContainerDef {
  const char* muxer;                   // libavformat muxer name
  const char* extension;               // ".mp4"
  unsigned filterId;                   // save dialog filter
  std::vector<std::pair<const char*, const char*>> options;  // muxer options ("movflags")
  bool storesInfo;                     // title, author, copyright, description
};

// Whether the installed FFmpeg has an encoder of at least one of the codecs.
bool AnyEncoderInstalled(const std::vector<CodecDef>& codecs);

class CodecOptions final : public FormatOptions {
public:
  CodecOptions(const CodecDef& def, const char* encoder);

  std::uint32_t GetCapabilities() override;
  void Load(RegKey& formatKey) override;
  void Save(RegKey& formatKey) override;
  bool SupportsQuality() override { return def_.quality != Quality::None; }
  std::uint32_t GetDefaultQuality() override { return def_.defaultQuality; }
  bool HasConfigureDialog() override { return !def_.settings.empty(); }
  bool Configure(std::uint32_t withQuality, QWidget* parent) override;
  // Nothing is opened ahead: the writer opens the codec at the movie's size.
  EncoderHandle AcquireEncoder() override { return this; }
  void ReleaseEncoder(EncoderHandle) override {}

  const CodecDef& Def() const { return def_; }
  const std::string& Encoder() const { return encoder_; }
  // The chosen value of each setting, by index of the definition's list.
  std::size_t Choice(std::size_t setting) const { return choices_[setting]; }
  void SetChoice(std::size_t setting, std::size_t choice);

  // Empty when the codec takes frames of this size and rate; otherwise why not and
  // what it takes.
  std::string CheckMovie(std::uint32_t width, std::uint32_t height, std::uint32_t rate) const;

private:
  const CodecDef& def_;
  std::string encoder_;
  std::vector<std::size_t> choices_;
};

// The codecs' options dialog: installed by the desktop, absent on the command line.
class CodecDialogs {
public:
  virtual ~CodecDialogs() = default;
  virtual bool Configure(CodecOptions& options, QWidget* parent) = 0;
};
void SetCodecDialogs(CodecDialogs* dialogs);

class FfmpegFormat : public MovieFormat {
public:
  FfmpegFormat(std::string name, const ContainerDef& container, const std::vector<CodecDef>& codecs)
      : MovieFormat(std::move(name)), container_(container), codecs_(codecs) {}

  MovieWriterPtr CreateWriter(const WriterParams& params) override;
  // One entry per codec of the table whose encoder the installed FFmpeg has.
  void Initialize() override;
  void Shutdown() override {}

  const ContainerDef& Container() const { return container_; }
  // The entry that writes files of `extension` (".gif"); null when none does.
  CodecOptions* EntryForExtension(const std::string& extension) const;

private:
  const ContainerDef& container_;
  const std::vector<CodecDef>& codecs_;
};

class FfmpegWriter final : public MovieWriter {
public:
  FfmpegWriter(const WriterParams& params, FormatOptions* options, const ContainerDef& container);
  ~FfmpegWriter() override;

  bool WriteFrame(const void* bits, std::uint32_t size) override;
  bool ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) override;
  bool Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) override;
  void End() override;

  bool IsOpen() const { return muxer_ != nullptr || spool_ != nullptr; }

private:
  CodecOptions& Codec() const { return *static_cast<CodecOptions*>(options_); }
  bool OpenOutput(MovieInfo* info);
  bool OpenEncoder();
  // Converts one captured frame into frame_ (the encoder's pixels).
  void Convert(const void* bits);
  bool Encode(AVFrame* frame);
  bool WriteGifFrames();
  void Fail(const std::string& what, int error);
  void Discard();

  const ContainerDef& container_;
  std::string partial_;       // the file being written; renamed to the movie's name when whole
  AVFormatContext* muxer_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  // GIF: the frames wait in a spool file until the palette of the whole movie is known.
  std::FILE* spool_ = nullptr;
  std::string spoolPath_;
  std::unique_ptr<ColourHistogram> histogram_;
  std::vector<std::uint8_t> rgb_;
  std::vector<std::uint8_t> staging_;  // the frame being converted
  MovieInfo info_;
  bool hasInfo_ = false;
  bool failed_ = false;
};

}  // namespace ffmovie
