#include "output/ffmovie/ffmovie.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "app/base/regkey.h"
#include "output/ffmovie/palette.h"
#include "output/moviesavechooser.h"
#include "vfw/ffv1.h"
#include "stringtable.h"

namespace ffmovie {

namespace {

constexpr unsigned IDS_SIZE_MULTIPLE = 25620;
constexpr unsigned IDS_RATE_TOO_HIGH = 25621;
constexpr unsigned IDS_CODEC_NOT_STARTED = 25622;
constexpr unsigned IDS_FILE_NOT_CREATED = 25623;
constexpr unsigned IDS_WRITE_FAILED = 25624;
constexpr unsigned IDS_FINISH_FAILED = 25625;
constexpr unsigned IDS_KEPT_AS = 25626;

// Without a key frame interval, one every this many seconds keeps the movie seekable.
constexpr std::uint32_t kDefaultKeySeconds = 10;
// GIF delays are counted in hundredths of a second.
constexpr int kGifTicks = 100;
constexpr int kWebpTicks = 1000;
// Bytes the frame converter may read beyond the last pixel of a row.
constexpr std::size_t kReadSlack = 256;

CodecDialogs* g_dialogs = nullptr;

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(error, text, sizeof text);
  return text;
}

AVPixelFormat EncoderPixels(Pixels p) {
  switch (p) {
    case Pixels::Yuv420: return AV_PIX_FMT_YUV420P;
    case Pixels::Bgr0: return AV_PIX_FMT_BGR0;
    case Pixels::Rgb24: return AV_PIX_FMT_RGB24;
    case Pixels::Bgra: return AV_PIX_FMT_BGRA;
    case Pixels::Palette: return AV_PIX_FMT_PAL8;
  }
  return AV_PIX_FMT_NONE;
}

AVPixelFormat SourcePixels(const FrameFormat& f) {
  switch (f.biBitCount) {
    case 16: return f.masks[1] == 0x03E0 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_RGB565LE;
    case 24: return AV_PIX_FMT_BGR24;
    case 32: return AV_PIX_FMT_BGR0;
    default: return AV_PIX_FMT_NONE;
  }
}

bool IsGif(const CodecOptions& c) { return c.Def().pixels == Pixels::Palette; }

}  // namespace

void SetCodecDialogs(CodecDialogs* dialogs) { g_dialogs = dialogs; }

bool AnyEncoderInstalled(const std::vector<CodecDef>& codecs) {
  for (const CodecDef& def : codecs)
    for (const char* encoder : def.encoders)
      if (avcodec_find_encoder_by_name(encoder)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Options entries

CodecOptions::CodecOptions(const CodecDef& def, const char* encoder)
    : FormatOptions(def.name), def_(def), encoder_(encoder) {
  for (const Setting& s : def_.settings) choices_.push_back(s.defaultChoice);
}

std::uint32_t CodecOptions::GetCapabilities() {
  return CAP_DEPTH24 | CAP_DEPTH32 | (def_.interFrame ? CAP_KEYFRAMES : 0);
}

void CodecOptions::SetChoice(std::size_t setting, std::size_t choice) {
  if (setting < choices_.size() && choice < def_.settings[setting].values.size()) choices_[setting] = choice;
}

void CodecOptions::Load(RegKey& formatKey) {
  RegKey key(formatKey, name_.c_str(), false);
  if (key.IsNull()) return;
  for (std::size_t i = 0; i < def_.settings.size(); ++i) {
    std::string value;
    if (!key.GetString(def_.settings[i].key, value)) continue;
    // Stored by value, so a list that grows keeps every choice made.
    const auto& values = def_.settings[i].values;
    for (std::size_t k = 0; k < values.size(); ++k)
      if (value == values[k]) choices_[i] = k;
  }
}

void CodecOptions::Save(RegKey& formatKey) {
  bool allDefault = true;
  for (std::size_t i = 0; i < def_.settings.size(); ++i) allDefault &= choices_[i] == def_.settings[i].defaultChoice;
  if (allDefault) {
    formatKey.DeleteKey(name_.c_str());
    return;
  }
  RegKey key(formatKey, name_.c_str(), true);
  if (key.IsNull()) return;
  for (std::size_t i = 0; i < def_.settings.size(); ++i)
    key.SetString(def_.settings[i].key, def_.settings[i].values[choices_[i]]);
}

bool CodecOptions::Configure(std::uint32_t, QWidget* parent) {
  return g_dialogs && !def_.settings.empty() && g_dialogs->Configure(*this, parent);
}

std::string CodecOptions::CheckMovie(std::uint32_t width, std::uint32_t height, std::uint32_t rate) const {
  const std::uint32_t n = static_cast<std::uint32_t>(std::max(1, def_.sizeMultiple));
  if (width % n || height % n) {
    const std::uint32_t w = std::max(n, width / n * n), h = std::max(n, height / n * n);
    const std::uint32_t wUp = (width + n - 1) / n * n, hUp = (height + n - 1) / n * n;
    return FormatResString(IDS_SIZE_MULTIPLE, name_.c_str(), static_cast<int>(n), width, height, w, h, wUp, hUp);
  }
  if (rate > def_.maxRate) return FormatResString(IDS_RATE_TOO_HIGH, name_.c_str(), def_.maxRate, rate, def_.maxRate);
  return {};
}

// ---------------------------------------------------------------------------
// Format

MovieWriterPtr FfmpegFormat::CreateWriter(const WriterParams& params) {
  if (!HasOptions() || !GetCurrent()) return nullptr;
  return MovieWriterPtr(new FfmpegWriter(params, GetCurrent(), container_));
}

void FfmpegFormat::Initialize() {
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
  for (const CodecDef& def : codecs_) {
    if (FindByName(def.name)) continue;  // an encoder preferred to this one is there
    for (const char* encoder : def.encoders) {
      if (avcodec_find_encoder_by_name(encoder)) {
        InsertAt(std::make_unique<CodecOptions>(def, encoder));
        break;
      }
    }
  }
}

CodecOptions* FfmpegFormat::EntryForExtension(const std::string& extension) const {
  std::string ext = extension;
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < GetCount(); ++i) {
    auto* entry = static_cast<CodecOptions*>(GetAt(static_cast<std::ptrdiff_t>(i)));
    if (entry->Def().extension && ext == entry->Def().extension) return entry;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Writer

FfmpegWriter::FfmpegWriter(const WriterParams& params, FormatOptions* options, const ContainerDef& container)
    : MovieWriter(params, options), container_(container) {}

FfmpegWriter::~FfmpegWriter() { End(); }

bool FfmpegWriter::ChooseOutputFile(std::string& path, MovieInfo*, bool* openWhenFinished) {
  bool open = openWhenFinished && *openWhenFinished;
  const unsigned filter = Codec().Def().filterId ? Codec().Def().filterId : container_.filterId;
  if (!AppMovieSaveChooser().ChooseMovieFile(path, filter, nullptr, open)) return false;
  if (openWhenFinished) *openWhenFinished = open;
  return true;
}

void FfmpegWriter::Fail(const std::string& what, int error) {
  std::string detail = what;
  if (error != 0) detail += "\n\n" + ErrorText(error);
  ReportMovieError(detail);
}

bool FfmpegWriter::Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) {
  if (IsOpen()) return true;
  frameCounter_ = 0;
  frameFormat_ = format;
  failed_ = false;
  // Nothing is made for a movie the codec cannot take.
  const std::string why = Codec().CheckMovie(static_cast<std::uint32_t>(format.biWidth),
                                             static_cast<std::uint32_t>(std::abs(format.biHeight)), params_.FrameRate);
  if (!why.empty()) {
    ReportMovieError(why);
    return false;
  }
  if (SourcePixels(format) == AV_PIX_FMT_NONE) {
    ReportCodecError(0);
    return false;
  }
  hasInfo_ = info != nullptr;
  if (info) info_ = *info;
  // The movie is written beside its name and takes that name once whole, so a run that
  // fails leaves what was there before.
  partial_ = path + ".part";
  if (!OpenEncoder() || !OpenOutput(info)) {
    Discard();
    return false;
  }
  return true;
}

bool FfmpegWriter::OpenEncoder() {
  const CodecDef& def = Codec().Def();
  const AVCodec* codec = avcodec_find_encoder_by_name(Codec().Encoder().c_str());
  encoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!encoder_ || !frame_ || !packet_) {
    Fail(FormatResString(IDS_CODEC_NOT_STARTED, def.name), AVERROR(ENOMEM));
    return false;
  }
  const int width = frameFormat_.biWidth, height = std::abs(frameFormat_.biHeight);
  const int rate = static_cast<int>(params_.FrameRate);
  encoder_->width = width;
  encoder_->height = height;
  encoder_->pix_fmt = EncoderPixels(def.pixels);
  encoder_->framerate = AVRational{rate, 1};
  encoder_->time_base = IsGif(Codec())                    ? AVRational{1, kGifTicks}
                        : def.pixels == Pixels::Bgra      ? AVRational{1, kWebpTicks}
                                                          : AVRational{1, rate};
  encoder_->sample_aspect_ratio = AVRational{1, 1};
  if (def.pixels == Pixels::Yuv420) {
    // Players take video without colour tags for BT.709 at HD sizes and BT.601 below:
    // the tags say which it is, at every size.
    encoder_->colorspace = AVCOL_SPC_BT709;
    encoder_->color_primaries = AVCOL_PRI_BT709;
    encoder_->color_trc = AVCOL_TRC_BT709;
    encoder_->color_range = AVCOL_RANGE_MPEG;
  }
  if (def.interFrame) {
    encoder_->gop_size = static_cast<int>(params_.EnableKeyframes ? std::max<std::uint32_t>(1, params_.KeyframeRate)
                                                                  : params_.FrameRate * kDefaultKeySeconds);
    encoder_->keyint_min = 1;
  }
  encoder_->bit_rate = 0;  // constant quality
  const double q = std::min<std::uint32_t>(params_.Quality, 10000) / 10000.0;
  const double level = def.worst + (def.best - def.worst) * q;
  switch (def.quality) {
    case Quality::None: break;
    case Quality::Crf: av_opt_set_double(encoder_->priv_data, "crf", std::round(level), 0); break;
    case Quality::QScale:
      encoder_->flags |= AV_CODEC_FLAG_QSCALE;
      encoder_->global_quality = static_cast<int>(FF_QP2LAMBDA * std::round(level));
      break;
    case Quality::Level: av_opt_set_double(encoder_->priv_data, def.qualityOption, std::round(level), 0); break;
  }
  for (const auto& [name, value] : def.fixed) av_opt_set(encoder_->priv_data, name, value, 0);
  for (std::size_t i = 0; i < def.settings.size(); ++i)
    if (const char* value = def.settings[i].values[Codec().Choice(i)]; *value && !def.settings[i].writerOnly)
      av_opt_set(encoder_->priv_data, def.settings[i].key, value, 0);
  if (def.codecTag && container_.muxer && std::strcmp(container_.muxer, "mp4") == 0) encoder_->codec_tag = def.codecTag;
  // A fixed number of threads: encoders split the work by it, and the movie must not
  // depend on how many cores the machine has.
  encoder_->thread_count = def.threads;
  if (def.slices) {
    // A frame too small for four slices has one, and so no slice checksums.
    encoder_->slices = vfw::Ffv1Slices(width, height, def.slices);
    if (!encoder_->slices) av_opt_set(encoder_->priv_data, "slicecrc", "0", 0);
  }
  const AVOutputFormat* container = av_guess_format(def.muxer ? def.muxer : container_.muxer, nullptr, nullptr);
  if (container && (container->flags & AVFMT_GLOBALHEADER)) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (const int r = avcodec_open2(encoder_, codec, nullptr); r < 0) {
    Fail(FormatResString(IDS_CODEC_NOT_STARTED, def.name), r);
    return false;
  }
  const AVPixelFormat target = IsGif(Codec()) ? AV_PIX_FMT_RGB24 : encoder_->pix_fmt;
  scaler_ = sws_getContext(width, height, SourcePixels(frameFormat_), width, height, target,
                           SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  if (!scaler_) {
    Fail(FormatResString(IDS_CODEC_NOT_STARTED, def.name), AVERROR(EINVAL));
    return false;
  }
  if (def.pixels == Pixels::Yuv420) {
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(scaler_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
  frame_->format = encoder_->pix_fmt;
  frame_->width = width;
  frame_->height = height;
  if (const int r = av_frame_get_buffer(frame_, 0); r < 0) {
    Fail(FormatResString(IDS_CODEC_NOT_STARTED, def.name), r);
    return false;
  }
  if (IsGif(Codec())) {
    histogram_ = std::make_unique<ColourHistogram>();
    rgb_.resize(static_cast<std::size_t>(width) * height * 3);
  }
  return true;
}

bool FfmpegWriter::OpenOutput(MovieInfo* info) {
  const CodecDef& def = Codec().Def();
  const char* muxerName = def.muxer ? def.muxer : container_.muxer;
  if (const int r = avformat_alloc_output_context2(&muxer_, nullptr, muxerName, partial_.c_str()); r < 0 || !muxer_) {
    Fail(FormatResString(IDS_FILE_NOT_CREATED, fileName_.c_str()), r);
    return false;
  }
  // No version strings, dates or random identifiers: the same frames make the same file.
  muxer_->flags |= AVFMT_FLAG_BITEXACT;
  stream_ = avformat_new_stream(muxer_, nullptr);
  if (!stream_) {
    Fail(FormatResString(IDS_FILE_NOT_CREATED, fileName_.c_str()), AVERROR(ENOMEM));
    return false;
  }
  stream_->time_base = encoder_->time_base;
  stream_->avg_frame_rate = encoder_->framerate;
  stream_->r_frame_rate = encoder_->framerate;
  avcodec_parameters_from_context(stream_->codecpar, encoder_);
  if (info && container_.storesInfo) {
    const std::pair<const char*, const std::string*> tags[] = {
        {"title", &info->Title}, {"artist", &info->Author}, {"copyright", &info->Copyright},
        {"description", &info->Description}};
    for (const auto& [key, value] : tags)
      if (!value->empty()) av_dict_set(&muxer_->metadata, key, value->c_str(), 0);
  }
  // A part of a movie says which, for joining the parts later.
  if (!params_.PartTag.empty() && container_.storesInfo)
    av_dict_set(&muxer_->metadata, "comment", params_.PartTag.c_str(), 0);
  if (const int r = avio_open(&muxer_->pb, partial_.c_str(), AVIO_FLAG_WRITE); r < 0) {
    Fail(FormatResString(IDS_FILE_NOT_CREATED, fileName_.c_str()), r);
    return false;
  }
  if (IsGif(Codec())) {
    // The frames wait, converted, in a file of their own that no name keeps.
    spoolPath_ = partial_ + ".frames";
    spool_ = std::fopen(spoolPath_.c_str(), "w+b");
    if (!spool_) {
      Fail(FormatResString(IDS_FILE_NOT_CREATED, fileName_.c_str()), AVERROR(errno));
      return false;
    }
    ::unlink(spoolPath_.c_str());
    spoolPath_.clear();
    return true;  // the header waits for the palette
  }
  AVDictionary* options = nullptr;
  for (const auto& [key, value] : container_.options) av_dict_set(&options, key, value, 0);
  const int r = avformat_write_header(muxer_, &options);
  av_dict_free(&options);
  if (r < 0) {
    Fail(FormatResString(IDS_FILE_NOT_CREATED, fileName_.c_str()), r);
    return false;
  }
  return true;
}

void FfmpegWriter::Convert(const void* bits) {
  const int height = std::abs(frameFormat_.biHeight);
  const int stride = static_cast<int>(frameFormat_.RowStride());
  // Bottom-up rows: start at the last row and step backwards.
  // The converter reads a little beyond the ends of a row: the frame is copied into a
  // buffer with zeroed room on both sides, so what lies around the capture never
  // reaches the movie.
  const std::size_t size = frameFormat_.ImageSize();
  if (staging_.size() != size + 2 * kReadSlack) staging_.assign(size + 2 * kReadSlack, 0);
  std::uint8_t* image = staging_.data() + kReadSlack;
  std::memcpy(image, bits, size);
  const std::uint8_t* source[4] = {image + static_cast<std::ptrdiff_t>(height - 1) * stride, nullptr, nullptr,
                                   nullptr};
  const int sourceStride[4] = {-stride, 0, 0, 0};
  if (IsGif(Codec())) {
    std::uint8_t* target[4] = {rgb_.data(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {frameFormat_.biWidth * 3, 0, 0, 0};
    sws_scale(scaler_, source, sourceStride, 0, height, target, targetStride);
  } else {
    sws_scale(scaler_, source, sourceStride, 0, height, frame_->data, frame_->linesize);
  }
}

bool FfmpegWriter::WriteFrame(const void* bits, std::uint32_t size) {
  if (size < frameFormat_.ImageSize() || !IsOpen() || failed_) return false;
  if (IsGif(Codec())) {
    Convert(bits);
    histogram_->Add(rgb_.data(), rgb_.size() / 3);
    if (std::fwrite(rgb_.data(), 1, rgb_.size(), spool_) != rgb_.size()) {
      failed_ = true;
      Fail(FormatResString(IDS_WRITE_FAILED, fileName_.c_str()), AVERROR(errno ? errno : EIO));
      return false;
    }
    ++frameCounter_;
    return true;
  }
  if (const int r = av_frame_make_writable(frame_); r < 0) {
    Fail(FormatResString(IDS_WRITE_FAILED, fileName_.c_str()), r);
    return false;
  }
  Convert(bits);
  const std::uint32_t n = frameCounter_;
  frame_->pts = Codec().Def().pixels == Pixels::Bgra
                    ? static_cast<std::int64_t>(std::llround(double(n) * kWebpTicks / params_.FrameRate))
                    : n;
  const bool key = Codec().Def().interFrame && encoder_->gop_size > 0 && n % static_cast<std::uint32_t>(encoder_->gop_size) == 0;
  frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  frame_->key_frame = key ? 1 : 0;
  if (!Encode(frame_)) return false;
  ++frameCounter_;
  return true;
}

bool FfmpegWriter::Encode(AVFrame* frame) {
  int r = avcodec_send_frame(encoder_, frame);
  while (r >= 0) {
    r = avcodec_receive_packet(encoder_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) break;
    av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
    if (packet_->duration == 0 && Codec().Def().pixels == Pixels::Rgb24)
      packet_->duration = av_rescale_q(1, encoder_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    r = av_interleaved_write_frame(muxer_, packet_);
  }
  failed_ = true;
  Fail(FormatResString(IDS_WRITE_FAILED, fileName_.c_str()), r);
  return false;
}

bool FfmpegWriter::WriteGifFrames() {
  // One palette for the whole movie, and a slot left clear for the pixels a frame
  // keeps from the one before.
  const std::vector<std::uint32_t> colours = histogram_->Palette(255);
  PaletteMapper mapper(colours);
  // A movie whose colours all fit keeps them exactly; others may be dithered.
  bool dither = false;
  const auto& settings = Codec().Def().settings;
  for (std::size_t i = 0; i < settings.size(); ++i)
    if (std::strcmp(settings[i].key, "dither") == 0) dither = std::strcmp(settings[i].values[Codec().Choice(i)], "1") == 0;
  if (histogram_->Exact(255)) dither = false;
  const int width = frameFormat_.biWidth, height = std::abs(frameFormat_.biHeight);
  AVDictionary* options = nullptr;
  for (const auto& [key, value] : container_.options) av_dict_set(&options, key, value, 0);
  const int header = avformat_write_header(muxer_, &options);
  av_dict_free(&options);
  if (header < 0) {
    Fail(FormatResString(IDS_FINISH_FAILED, fileName_.c_str()), header);
    return false;
  }
  std::rewind(spool_);
  for (std::uint32_t n = 0; n < frameCounter_; ++n) {
    if (std::fread(rgb_.data(), 1, rgb_.size(), spool_) != rgb_.size()) {
      Fail(FormatResString(IDS_FINISH_FAILED, fileName_.c_str()), AVERROR(EIO));
      return false;
    }
    if (const int r = av_frame_make_writable(frame_); r < 0) {
      Fail(FormatResString(IDS_FINISH_FAILED, fileName_.c_str()), r);
      return false;
    }
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = rgb_.data() + static_cast<std::size_t>(y) * width * 3;
      std::uint8_t* indices = frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0];
      if (dither) mapper.MapDithered(row, static_cast<std::size_t>(width), y, indices);
      else mapper.Map(row, static_cast<std::size_t>(width), indices);
    }
    auto* palette = reinterpret_cast<std::uint32_t*>(frame_->data[1]);
    for (int i = 0; i < 256; ++i)
      palette[i] = i < static_cast<int>(colours.size()) ? 0xFF000000u | colours[static_cast<std::size_t>(i)] : 0;
    frame_->pts = static_cast<std::int64_t>(std::llround(double(n) * kGifTicks / params_.FrameRate));
    if (!Encode(frame_)) return false;
  }
  return true;
}

void FfmpegWriter::End() {
  if (!IsOpen()) return;
  closeFailed_ = false;
  const bool framesGiven = !failed_ && frameCounter_ > 0;
  bool whole = framesGiven;
  if (whole && IsGif(Codec())) whole = WriteGifFrames();
  if (whole) {
    // The frames the encoder still holds, then the index (moved before the media
    // where the container asks for it).
    whole = Encode(nullptr);
    if (whole) {
      if (const int r = av_write_trailer(muxer_); r < 0) {
        Fail(FormatResString(IDS_FINISH_FAILED, fileName_.c_str()), r);
        whole = false;
      }
    }
  }
  // Frames were given but no movie came of them: the recording failed, whatever
  // the frames before said.
  if (framesGiven && !whole) closeFailed_ = true;
  if (whole && muxer_->pb) {
    const int r = avio_closep(&muxer_->pb);
    if (r < 0) {
      Fail(FormatResString(IDS_FINISH_FAILED, fileName_.c_str()), r);
      whole = false;
      closeFailed_ = true;
    }
  }
  if (whole && std::rename(partial_.c_str(), fileName_.c_str()) != 0) {
    // The movie is whole but cannot take its name (a folder stands there): it stays
    // where it was written, and the message says where.
    const int error = AVERROR(errno);
    Fail(FormatResString(IDS_FINISH_FAILED, fileName_.c_str()) + "\n" + FormatResString(IDS_KEPT_AS, partial_.c_str()),
         error);
    partial_.clear();
    closeFailed_ = true;  // the movie asked for is not there
  }
  if (!whole) frameCounter_ = 0;
  Discard();
}

void FfmpegWriter::Discard() {
  if (muxer_) {
    if (muxer_->pb) avio_closep(&muxer_->pb);
    avformat_free_context(muxer_);
    muxer_ = nullptr;
    // Whatever did not become the movie goes.
    if (!partial_.empty()) ::unlink(partial_.c_str());
  }
  partial_.clear();
  stream_ = nullptr;
  avcodec_free_context(&encoder_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  if (spool_) std::fclose(spool_);
  spool_ = nullptr;
  histogram_.reset();
  rgb_.clear();
  staging_.clear();
}

}  // namespace ffmovie
