#include "rmencoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <mutex>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace helix {

namespace {

// Room held beyond the data for what finishing writes: the index (one entry
// of 14 bytes per key frame) and the closing chunk; the header is rewritten in place.
constexpr std::int64_t kReserveMargin = 16 << 10;
constexpr int kIoBufferSize = 1 << 16;
// The muxer takes no packet above 64 KB; a frame's bits are held below that.
constexpr int kMaxFrameBits = 60000 * 8;

AVPixelFormat SourceFormat(std::uint32_t colorFormat) {
  switch (colorFormat) {
    case COLOR_RGB24: return AV_PIX_FMT_BGR24;
    case COLOR_RGB32: return AV_PIX_FMT_BGR0;
    case COLOR_RGB555: return AV_PIX_FMT_RGB555LE;
    case COLOR_RGB565: return AV_PIX_FMT_RGB565LE;
    default: return AV_PIX_FMT_NONE;
  }
}

unsigned BitsPerPixel(std::uint32_t colorFormat) {
  switch (colorFormat) {
    case COLOR_RGB24: return 24;
    case COLOR_RGB32: return 32;
    case COLOR_RGB555:
    case COLOR_RGB565: return 16;
    default: return 0;
  }
}

// RealVideo G2 frames are a multiple of 4 pixels a side: the nearest one.
int CodedSide(std::uint32_t side) { return std::max(4, static_cast<int>((side + 2) / 4 * 4)); }

// The encoder's and muxer's remarks (rate-control warnings and the like) are
// no news to the user of a program that records through the SDK: its failures
// come back as result codes. Messages of other FFmpeg users in the process go
// on to FFmpeg's own output.
std::mutex g_quietMutex;
std::set<const void*> g_quiet;

void FilterLog(void* context, int level, const char* format, va_list args) {
  {
    std::lock_guard lock(g_quietMutex);
    if (context && g_quiet.count(context) && level > AV_LOG_FATAL) return;
  }
  av_log_default_callback(context, level, format, args);
}

void Quiet(const void* context, bool quiet) {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(FilterLog); });
  std::lock_guard lock(g_quietMutex);
  if (quiet) g_quiet.insert(context);
  else g_quiet.erase(context);
}

}  // namespace

std::uint32_t FrameBytes(std::uint32_t colorFormat, std::uint32_t width, std::uint32_t height) {
  const unsigned bpp = BitsPerPixel(colorFormat);
  return bpp ? (width * bpp + 31) / 32 * 4 * height : 0;
}

struct RmEncoder::State {
  EncoderConfig config;
  int fd = -1;
  bool created = false;
  bool headerWritten = false;
  bool ioFailed = false;
  int lastErrno = 0;
  std::int64_t position = 0, end = 0, reserved = 0;
  bool canAllocate = true;
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  AVStream* stream = nullptr;
  AVCodecContext* enc = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::int64_t lastPts = -1;
  std::uint32_t framesWritten = 0;
  std::uint32_t packets = 0;
  HX_RESULT failure = hxr::OK;

  bool WriteRoom(std::int64_t from, std::int64_t to) {
    static const std::vector<char> zeros(kIoBufferSize, 0);
    while (from < to) {
      const auto chunk = static_cast<size_t>(std::min<std::int64_t>(to - from, kIoBufferSize));
      const ssize_t n = pwrite(fd, zeros.data(), chunk, from);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        return false;
      }
      from += n;
      reserved = std::max(reserved, from);
    }
    return true;
  }

  // Room on disk up to `size` bytes, taken in steps of a quarter of the file.
  bool Reserve(std::int64_t size) {
    if (size <= reserved) return true;
    const std::int64_t step = std::clamp<std::int64_t>(size / 4, kIoBufferSize, std::int64_t{64} << 20);
    for (const std::int64_t want : {size + step, size}) {
      if (canAllocate) {
        if (fallocate(fd, 0, 0, want) == 0) {
          reserved = want;
          return true;
        }
        if (errno == EOPNOTSUPP || errno == EINVAL) canAllocate = false;
      }
      if (!canAllocate && WriteRoom(std::max(reserved, end), want)) return true;
      lastErrno = errno;
    }
    return false;
  }

  static int WritePacket(void* opaque, uint8_t* buf, int size) {
    auto& s = *static_cast<State*>(opaque);
    if (s.ioFailed) return AVERROR(s.lastErrno ? s.lastErrno : EIO);
    int done = 0;
    while (done < size) {
      const ssize_t n = pwrite(s.fd, buf + done, static_cast<size_t>(size - done), s.position);
      if (n < 0) {
        if (errno == EINTR) continue;
        s.ioFailed = true;
        s.lastErrno = errno;
        return AVERROR(errno);
      }
      done += static_cast<int>(n);
      s.position += n;
      s.end = std::max(s.end, s.position);
    }
    return size;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto& s = *static_cast<State*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: s.position = offset; break;
      case SEEK_CUR: s.position += offset; break;
      case SEEK_END: s.position = s.end + offset; break;
      case AVSEEK_SIZE: return s.end;
      default: return AVERROR(EINVAL);
    }
    return s.position;
  }

  HX_RESULT Fail(HX_RESULT r) {
    if (hxr::Succeeded(failure)) failure = r;
    return r;
  }

  HX_RESULT IoResult(HX_RESULT fallback) const {
    return lastErrno ? hxr::FromErrno(lastErrno) : fallback;
  }

  // Writes out every packet the encoder has ready.
  HX_RESULT Drain() {
    for (;;) {
      const int rc = avcodec_receive_packet(enc, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return hxr::OK;
      if (rc < 0) return Fail(hxr::ENCODER_FAILED);
      packet->stream_index = 0;
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      // Room for this packet and what finishing needs, before the muxer sees it.
      avio_flush(io);
      if (ioFailed || !Reserve(end + packet->size + 64 + kReserveMargin + 16 * std::int64_t{packets})) {
        av_packet_unref(packet);
        return Fail(IoResult(hxr::WRITE_FAULT));
      }
      const int w = av_write_frame(fmt, packet);
      av_packet_unref(packet);
      // The muxer refuses packets above its limit as a missing feature.
      if (w == AVERROR_PATCHWELCOME || w == AVERROR(ENOSYS)) return Fail(hxr::FRAME_TOO_LARGE);
      if (w < 0) return Fail(ioFailed ? IoResult(hxr::WRITE_FAULT) : hxr::ENCODER_FAILED);
      avio_flush(io);
      if (ioFailed) return Fail(IoResult(hxr::WRITE_FAULT));
      ++packets;
      ++framesWritten;
    }
  }

  void Free() {
    if (enc) Quiet(enc, false);
    if (fmt) Quiet(fmt, false);
    if (sws) sws_freeContext(sws);
    sws = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&enc);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fmt) {
      fmt->pb = nullptr;
      avformat_free_context(fmt);
      fmt = nullptr;
    }
  }
};

RmEncoder::RmEncoder() : s_(std::make_unique<State>()) {}

RmEncoder::~RmEncoder() {
  if (s_->fd >= 0) Finish();
  s_->Free();
}

std::uint32_t RmEncoder::FramesWritten() const { return s_->framesWritten; }

HX_RESULT RmEncoder::Open(const EncoderConfig& config) {
  State& s = *s_;
  s.config = config;
  const AVPixelFormat source = SourceFormat(config.colorFormat);
  if (source == AV_PIX_FMT_NONE) return hxr::UNSUPPORTED_FORMAT;
  if (config.width == 0 || config.height == 0 || config.width > 8192 || config.height > 8192)
    return hxr::INVALIDARG;
  if (!(config.frameRate > 0) || config.frameRate > 1000) return hxr::INVALIDARG;
  const AVCodec* codec = avcodec_find_encoder_by_name(config.encoderName.c_str());
  if (!codec) return hxr::NO_CODEC;

  // The encoder first: a set-up it refuses leaves no file behind.
  s.enc = avcodec_alloc_context3(codec);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.enc || !s.frame || !s.packet) return hxr::OUTOFMEMORY;
  Quiet(s.enc, true);
  AVCodecContext* enc = s.enc;
  enc->width = CodedSide(config.width);
  enc->height = CodedSide(config.height);
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  const AVRational rate = av_d2q(config.frameRate, 100000);
  enc->time_base = av_inv_q(rate);
  enc->framerate = rate;
  enc->gop_size = std::max(1, static_cast<int>(std::lround(config.keyFrameInterval * config.frameRate)));
  enc->max_b_frames = 0;
  const std::int64_t avg = std::max<std::uint32_t>(config.avgBitrate, 1000);
  const std::int64_t max = std::max<std::int64_t>(config.maxBitrate, avg);
  // The startup latency is how long the player buffers: the decoder buffer
  // holds that many seconds at the maximum rate, within what one packet may carry.
  const double latency = std::clamp(config.startupLatency, 0.5, 60.0);
  const bool byQuality = config.encodingType == "vbrQuality";
  // By quality the buffer only holds each frame below the packet limit.
  enc->rc_max_rate = byQuality ? std::int64_t{100000000} : max;
  enc->rc_buffer_size = byQuality ? kMaxFrameBits
                                  : static_cast<int>(std::min<double>(static_cast<double>(max) * latency, kMaxFrameBits));
  if (byQuality) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    const int q = 2 + (100 - static_cast<int>(std::clamp<std::uint32_t>(config.quality, 1, 100))) * 29 / 99;
    enc->global_quality = FF_QP2LAMBDA * q;
    enc->bit_rate = avg;
  } else {
    enc->bit_rate = avg;
    // Constant rate holds each frame near its share; variable rate lets frames
    // borrow from the buffer.
    enc->bit_rate_tolerance = config.encodingType == "vbrBitrate"
                                  ? static_cast<int>(std::min<std::int64_t>(max * 4, INT32_MAX))
                                  : static_cast<int>(std::max<std::int64_t>(avg / std::max(1, static_cast<int>(config.frameRate)) * 8, avg / 2));
  }
  if (config.videoMode == "sharp") {
    enc->qmax = 12;
  } else if (config.videoMode == "smooth") {
    enc->qblur = 1.0f;
    enc->qcompress = 0.8f;
  } else if (config.videoMode == "slideshow") {
    enc->qmax = 8;
  }
  // Loss protection has no tool in this codec: the RealVideo 2.0 encoder's
  // slices (its payload size option) make frames the rm demuxer drops, so a
  // protected stream is coded as an unprotected one.
  if (avcodec_open2(enc, codec, nullptr) < 0) return hxr::ENCODER_FAILED;

  s.frame->format = enc->pix_fmt;
  s.frame->width = enc->width;
  s.frame->height = enc->height;
  if (av_frame_get_buffer(s.frame, 0) < 0) return hxr::OUTOFMEMORY;
  s.sws = sws_getContext(static_cast<int>(config.width), static_cast<int>(config.height), source, enc->width,
                         enc->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!s.sws) return hxr::ENCODER_FAILED;

  if (avformat_alloc_output_context2(&s.fmt, nullptr, "rm", nullptr) < 0 || !s.fmt) return hxr::OUTOFMEMORY;
  Quiet(s.fmt, true);
  s.stream = avformat_new_stream(s.fmt, nullptr);
  if (!s.stream) return hxr::OUTOFMEMORY;
  avcodec_parameters_from_context(s.stream->codecpar, enc);
  s.stream->time_base = enc->time_base;
  s.stream->avg_frame_rate = rate;
  for (const auto& [key, value] : config.metadata)
    if (!value.empty()) av_dict_set(&s.fmt->metadata, key.c_str(), value.c_str(), 0);

  struct stat st {};
  s.created = ::stat(config.path.c_str(), &st) != 0;
  s.fd = ::open(config.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (s.fd < 0) return hxr::FromErrno(errno);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) return hxr::OUTOFMEMORY;
  s.io = avio_alloc_context(buffer, kIoBufferSize, 1, &s, nullptr, &State::WritePacket, &State::Seek);
  if (!s.io) {
    av_free(buffer);
    return hxr::OUTOFMEMORY;
  }
  s.io->seekable = AVIO_SEEKABLE_NORMAL;
  s.fmt->pb = s.io;
  if (!s.Reserve(kReserveMargin * 2)) return s.IoResult(hxr::WRITE_FAULT);
  if (avformat_write_header(s.fmt, nullptr) < 0) return s.IoResult(hxr::ENCODER_FAILED);
  avio_flush(s.io);
  if (s.ioFailed) return s.IoResult(hxr::WRITE_FAULT);
  s.headerWritten = true;
  return hxr::OK;
}

HX_RESULT RmEncoder::Encode(const void* data, std::uint32_t size, std::int64_t startMs) {
  State& s = *s_;
  if (!s.headerWritten) return hxr::NOT_INITIALIZED;
  if (hxr::Failed(s.failure)) return s.failure;
  const EncoderConfig& c = s.config;
  const std::uint32_t need = FrameBytes(c.colorFormat, c.width, c.height);
  if (!data || size < need) return hxr::INVALIDARG;
  if (av_frame_make_writable(s.frame) < 0) return s.Fail(hxr::OUTOFMEMORY);
  // Rows arrive bottom-up: start at the last one and step backwards.
  const int stride = static_cast<int>(need / c.height);
  const auto* top = static_cast<const std::uint8_t*>(data) + static_cast<std::size_t>(stride) * (c.height - 1);
  const std::uint8_t* planes[1] = {top};
  const int strides[1] = {-stride};
  sws_scale(s.sws, planes, strides, 0, static_cast<int>(c.height), s.frame->data, s.frame->linesize);
  // Times in the encoder's units of one frame period.
  std::int64_t pts = std::llround(static_cast<double>(startMs) / 1000.0 / av_q2d(s.enc->time_base));
  if (pts <= s.lastPts) pts = s.lastPts + 1;
  s.lastPts = pts;
  s.frame->pts = pts;
  // A fixed quantiser travels with each frame.
  s.frame->quality = (s.enc->flags & AV_CODEC_FLAG_QSCALE) ? s.enc->global_quality : 0;
  if (avcodec_send_frame(s.enc, s.frame) < 0) return s.Fail(hxr::ENCODER_FAILED);
  return s.Drain();
}

HX_RESULT RmEncoder::Finish() {
  State& s = *s_;
  if (s.fd < 0) return s.failure;
  HX_RESULT result = s.failure;
  if (s.headerWritten) {
    if (s.enc && hxr::Succeeded(s.failure) && avcodec_send_frame(s.enc, nullptr) >= 0) s.Drain();
    result = s.failure;
    // The index and the header's final counts go into the room held back.
    s.ioFailed = false;
    const int rc = av_write_trailer(s.fmt);
    avio_flush(s.io);
    if ((rc < 0 || s.ioFailed) && hxr::Succeeded(result)) result = s.IoResult(hxr::WRITE_FAULT);
  }
  if (s.reserved > s.end && ftruncate(s.fd, s.end) != 0 && hxr::Succeeded(result))
    result = hxr::FromErrno(errno);
  if (::close(s.fd) != 0 && hxr::Succeeded(result)) result = hxr::FromErrno(errno);
  s.fd = -1;
  if (s.created && !s.headerWritten) ::unlink(s.config.path.c_str());
  s.Free();
  return result;
}

}  // namespace helix
