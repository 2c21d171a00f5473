// The compression manager over libavcodec: one Compressor per ICOpen, holding
// the user's settings and, between ICM_COMPRESS_BEGIN and ICM_COMPRESS_END,
// an open encoder fed one frame at a time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "compressors.h"
#include "vfw/ffv1.h"
#include "vfw/vfw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vfw {

using detail::CompressorDef;
using detail::KeyFrames;
using detail::QualityScale;

// The object behind an HIC. ICOpen fills in the definition, mode, quality and settings;
// OpenEncoder creates the encoder members and CloseEncoder releases them. They are owned through
// raw pointers, so a copy of this struct would free them twice.
struct Compressor {
  const CompressorDef* def = nullptr;
  UINT mode = 0;
  std::map<std::string, int> values;  // the settings, every key present
  DWORD quality = 0;                  // ICM_SETQUALITY, else the default

  // The open encoder and what it was opened for.
  AVCodecContext* ctx = nullptr;
  // Holds the header alone. The colour masks that follow a 16-bit header are not copied, so
  // MasksAre565 must not be given this member.
  BITMAPINFOHEADER input{};
  DWORD openQuality = 0;
  bool begun = false;
  bool fresh = false;  // nothing encoded since the encoder was opened
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  DWORD maxFrameSize = 0;
  ICSETSTATUSPROC status{};

  ~Compressor() { CloseEncoder(); }
  // Also works on a half-opened encoder, since the free calls accept null; OpenEncoder relies on
  // this in its error paths. It clears begun, so a restart in mid-sequence has to set it again.
  // input, maxFrameSize and fresh keep their values, which is why ICM_COMPRESS_BEGIN tests ctx
  // along with fresh.
  void CloseEncoder() {
    avcodec_free_context(&ctx);
    sws_freeContext(sws);
    // sws_freeContext takes the pointer by value, unlike the other free calls here, so without
    // this line a second close would free it again.
    sws = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    begun = false;
  }
};

namespace {

ConfigureDialogProc configureDialog = nullptr;
std::once_flag logLevelOnce;

void QuietLibraries() {
  // The encoders' own chatter is of no use to the user; errors come back as results.
  std::call_once(logLevelOnce, [] {
    // Changes the level only while it is still the library's default, so a different level chosen
    // by the host program stays in force.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
  });
}

int Clamp(const CompressorSetting& s, int value) {
  return std::clamp(value, s.minimum, s.maximum);
}

void ResetSettings(Compressor& c) {
  c.values.clear();
  for (const auto& s : c.def->settings) c.values[s.setting.key] = s.setting.defaultValue;
}

AVPixelFormat SourcePixelFormat(const BITMAPINFOHEADER& in) {
  if (in.biBitCount == 16 && in.biCompression == BI_BITFIELDS) return AV_PIX_FMT_RGB565LE;
  if (in.biBitCount == 24 && in.biCompression == BI_RGB) return AV_PIX_FMT_BGR24;
  if (in.biBitCount == 32 && in.biCompression == BI_RGB) return AV_PIX_FMT_BGR0;
  return AV_PIX_FMT_NONE;
}

// The 16-bit input must carry 5-6-5 masks right after the header.
bool MasksAre565(const BITMAPINFOHEADER& in) {
  if (in.biBitCount != 16) return true;
  DWORD masks[3];
  // The caller's memory must extend 12 bytes past the header. Query calls SourcePixelFormat first,
  // which demands BI_BITFIELDS, so 16-bit input that declares no masks is refused before this
  // read.
  std::memcpy(masks, reinterpret_cast<const unsigned char*>(&in) + sizeof(BITMAPINFOHEADER),
              sizeof masks);
  return masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F;
}

AVPixelFormat EncoderPixelFormat(const CompressorDef& def, const BITMAPINFOHEADER& in) {
  switch (in.biBitCount) {
    case 16: return def.pixel16;
    case 24: return def.pixel24;
    case 32: return def.pixel32;
    default: return AV_PIX_FMT_NONE;
  }
}

LRESULT Query(const Compressor& c, const BITMAPINFOHEADER* in) {
  if (!in) return ICERR_BADPARAM;
  if (SourcePixelFormat(*in) == AV_PIX_FMT_NONE || !MasksAre565(*in)) return ICERR_BADFORMAT;
  if (EncoderPixelFormat(*c.def, *in) == AV_PIX_FMT_NONE) return ICERR_BADFORMAT;
  const int multiple = c.def->sizeMultiple;
  // A negative height, the top-down form, is refused because Compress walks the rows as bottom-up.
  // With a multiple of 2, 640x480 passes and 641x480 fails.
  if (in->biWidth <= 0 || in->biHeight <= 0 || in->biWidth % multiple || in->biHeight % multiple)
    return ICERR_BADFORMAT;
  return ICERR_OK;
}

// Maps 0..10000 onto 31..1, rounding to nearest through the added 5000: 7500 gives (225000 + 5000)
// / 10000 = 23, and 31 - 23 = 8. Capping the input first also keeps the multiplication from
// overflowing.
int QScaleFor(DWORD quality) {
  const int q = 31 - static_cast<int>((std::min<DWORD>(quality, 10000) * 30 + 5000) / 10000);
  return std::clamp(q, 1, 31);
}

// A higher quality gives a lower factor: 0 gives 51, 7500 gives 12.75 and 10000 gives 0.
double CrfFor(DWORD quality) {
  return 51.0 * (10000.0 - std::min<DWORD>(quality, 10000)) / 10000.0;
}

// Used before the encoder opens and again in mid-stream when a frame asks for another quality.
// openQuality keeps the number as asked, unclamped, so Compress can compare it directly with the
// next frame's dwQuality.
void ApplyQuality(Compressor& c, DWORD quality) {
  c.openQuality = quality;
  switch (c.def->quality) {
    case QualityScale::None: break;
    case QualityScale::QScale:
      c.ctx->flags |= AV_CODEC_FLAG_QSCALE;
      c.ctx->global_quality = FF_QP2LAMBDA * QScaleFor(quality);
      break;
    case QualityScale::Crf:
      av_opt_set_double(c.ctx->priv_data, "crf", CrfFor(quality), 0);
      break;
  }
}

// Must run before avcodec_open2, where encoders read their options. It stops at the first option
// refused, and OpenEncoder then gives up with ICERR_BADPARAM.
bool ApplySettings(Compressor& c) {
  for (const auto& s : c.def->settings) {
    const int value = c.values[s.setting.key];
    int rc;
    if (s.target.values.empty()) {
      rc = av_opt_set_int(c.ctx, s.target.option, value, AV_OPT_SEARCH_CHILDREN);
    } else {
      const auto index = static_cast<std::size_t>(std::clamp<int>(value, 0, static_cast<int>(s.target.values.size()) - 1));
      rc = av_opt_set(c.ctx, s.target.option, s.target.values[index], AV_OPT_SEARCH_CHILDREN);
    }
    if (rc < 0) return false;
  }
  return true;
}

// Opens the encoder for `in` (the frames' format) and the current settings.
LRESULT OpenEncoder(Compressor& c, const BITMAPINFOHEADER& in, DWORD quality) {
  c.CloseEncoder();
  QuietLibraries();
  const AVCodec* codec = avcodec_find_encoder_by_name(c.def->encoder);
  if (!codec) return ICERR_INTERNAL;
  c.ctx = avcodec_alloc_context3(codec);
  if (!c.ctx) return ICERR_MEMORY;
  AVCodecContext* ctx = c.ctx;
  ctx->width = in.biWidth;
  ctx->height = in.biHeight;
  ctx->pix_fmt = EncoderPixelFormat(*c.def, in);
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->max_b_frames = 0;
  // Matches the 1..31 range of QScaleFor; libavcodec's default lower bound of 2 would keep the
  // best quality out of reach.
  ctx->qmin = 1;
  ctx->qmax = 31;
  // Key frames come when the caller asks for them, not on the encoder's own
  // (the MPEG family still puts one in every 600 frames).
  switch (c.def->keyFrames) {
    case KeyFrames::Intra: ctx->gop_size = 1; break;
    case KeyFrames::PictType: ctx->gop_size = 600; break;
    case KeyFrames::Restart:
      ctx->gop_size = 1 << 30;
      ctx->keyint_min = 1 << 30;
      break;
  }
  // A threshold this high keeps scene changes from producing key frames. The result is ignored
  // because an encoder without this option just returns an error.
  av_opt_set_int(ctx, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  // One frame in, one frame out: no frame threads (they delay the output), and
  // slice threads at the compressor's own count, never one per core.
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = c.def->threads;
  if (c.def->slices) ctx->slices = vfw::Ffv1Slices(in.biWidth, in.biHeight, c.def->slices);
  if (c.def->quality == QualityScale::Crf) {
    // x264 takes these limits under its own names: no key frames at scene cuts, no periodic ones
    // despite the 600 above, and no lookahead that would delay packets. forced-idr makes a frame
    // marked as intra an IDR frame, so decoding can start there.
    av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:keyint=infinite:rc-lookahead=0", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
  }
  // Settings may replace values set above: the mjpeg colour resolution overwrites pix_fmt. The
  // code below therefore reads ctx->pix_fmt for the frame and the scaler instead of calling
  // EncoderPixelFormat again.
  if (!ApplySettings(c)) {
    c.CloseEncoder();
    return ICERR_BADPARAM;
  }
  ApplyQuality(c, quality);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    c.CloseEncoder();
    return ICERR_BADFORMAT;
  }
  c.input = in;
  c.frame = av_frame_alloc();
  c.packet = av_packet_alloc();
  if (!c.frame || !c.packet) {
    c.CloseEncoder();
    return ICERR_MEMORY;
  }
  c.frame->format = ctx->pix_fmt;
  c.frame->width = ctx->width;
  c.frame->height = ctx->height;
  if (av_frame_get_buffer(c.frame, 0) < 0) {
    c.CloseEncoder();
    return ICERR_MEMORY;
  }
  c.sws = sws_getContext(in.biWidth, in.biHeight, SourcePixelFormat(in), ctx->width, ctx->height,
                         ctx->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
  if (!c.sws) {
    c.CloseEncoder();
    return ICERR_BADFORMAT;
  }
  c.fresh = true;
  return ICERR_OK;
}

bool SameInput(const BITMAPINFOHEADER& a, const BITMAPINFOHEADER& b) {
  return a.biWidth == b.biWidth && a.biHeight == b.biHeight && a.biBitCount == b.biBitCount &&
         a.biCompression == b.biCompression;
}

// The encoder for `in`, opened now unless an open one already fits.
LRESULT EnsureEncoder(Compressor& c, const BITMAPINFOHEADER& in) {
  if (c.ctx && SameInput(c.input, in)) return ICERR_OK;
  return OpenEncoder(c, in, c.quality);
}

// Extradata is known only once the encoder is open, so even a size request (null out) opens one.
// It stays open, and ICM_COMPRESS_BEGIN can take it over. The caller's buffer must hold the full
// size, which is not checked here: a 40-byte header with 16 bytes of extradata needs 56.
LRESULT GetFormat(Compressor& c, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  LRESULT r = Query(c, in);
  if (r != ICERR_OK) return r;
  r = EnsureEncoder(c, *in);
  if (r != ICERR_OK) return r;
  const int extra = c.ctx->extradata ? c.ctx->extradata_size : 0;
  const LRESULT size = static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)) + extra;
  if (!out) return size;
  BITMAPINFOHEADER h{};
  h.biSize = static_cast<DWORD>(size);
  h.biWidth = in->biWidth;
  h.biHeight = in->biHeight;
  h.biPlanes = 1;
  h.biBitCount = in->biBitCount;
  h.biCompression = c.ctx->codec_tag ? c.ctx->codec_tag : c.def->handler;
  h.biSizeImage = static_cast<DWORD>(av_image_get_buffer_size(c.ctx->pix_fmt, in->biWidth, in->biHeight, 1));
  std::memcpy(out, &h, sizeof h);
  if (extra)
    std::memcpy(reinterpret_cast<unsigned char*>(out) + sizeof h, c.ctx->extradata,
                static_cast<std::size_t>(extra));
  return ICERR_OK;
}

// Leaves room for data that grows when compressed: 640x480 gives 1228800 * 2 + 1048576 = 3506176
// bytes. The sum is done in 64 bits and then capped to a positive 32-bit value. The header must
// have passed Query, as a negative dimension would turn into a huge one.
DWORD LargestFrame(const BITMAPINFOHEADER& in) {
  const std::uint64_t raw = static_cast<std::uint64_t>(in.biWidth) * static_cast<std::uint64_t>(in.biHeight) * 4;
  return static_cast<DWORD>(std::min<std::uint64_t>(raw * 2 + 1024 * 1024, 0x7FFFFFFF));
}

// "key=value" lines with the numbers at a fixed width, so a compressor's
// state always has the same size.
std::string SaveState(const Compressor& c) {
  std::string state;
  for (const auto& s : c.def->settings) {
    char number[16];
    // Eleven characters with the sign, enough for any 32-bit int: 5 becomes +0000000005, and the
    // preset line takes 19 bytes with its newline.
    std::snprintf(number, sizeof number, "%+011d", c.values.at(s.setting.key));
    state += s.setting.key + "=" + number + "\n";
  }
  return state;
}

// Reads "key=value" lines; unknown keys and malformed lines are skipped,
// values are kept within their ranges.
void LoadState(Compressor& c, const char* data, std::size_t size) {
  ResetSettings(c);
  std::istringstream in(std::string(data, size));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    for (const auto& s : c.def->settings) {
      if (s.setting.key != key) continue;
      char* end = nullptr;
      const std::string text = line.substr(eq + 1);
      // Base 10 is explicit so that zero padding is not taken for octal. The number must fill the
      // rest of the line, so "5x" and an empty value are dropped. Below, the inner clamp makes the
      // long fit an int before the setting's own range applies.
      const long v = std::strtol(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0') break;
      c.values[key] = Clamp(s.setting, static_cast<int>(std::clamp<long>(v, -1000000, 1000000)));
    }
  }
}

LONG Status(const Compressor& c, UINT message, LONG value) {
  if (!c.status.Status) return 0;
  return c.status.Status(c.status.lParam, message, value);
}

// Encodes one frame: restarts or adjusts the encoder if needed, converts the pixels into c.frame,
// sends it, and copies the resulting packet out. lpOutput must have room for maxFrameSize bytes,
// the figure ICM_COMPRESS_GET_SIZE gives for the same format, since packets up to that size are
// copied.
LRESULT Compress(Compressor& c, const ICCOMPRESS& ic) {
  if (!c.begun || !ic.lpbiInput || !ic.lpInput || !ic.lpbiOutput || !ic.lpOutput)
    return ICERR_BADPARAM;
  if (!SameInput(*ic.lpbiInput, c.input)) return ICERR_BADFORMAT;
  const bool wantKey = (ic.dwFlags & ICCOMPRESS_KEYFRAME) != 0;
  // Encoders that cannot be told to make a key frame start over instead.
  if (wantKey && c.def->keyFrames == KeyFrames::Restart && !c.fresh) {
    // Opening at the frame's own quality leaves the quality check below nothing to do. begun has
    // to be set again because OpenEncoder closes the old encoder first.
    const LRESULT r = OpenEncoder(c, c.input, ic.dwQuality);
    if (r != ICERR_OK) return r;
    c.begun = true;
  }
  if (ic.dwQuality != c.openQuality && c.def->quality != QualityScale::None) {
    if (c.fresh) {
      // Nothing encoded yet: start the encoder at the asked quality.
      const LRESULT r = OpenEncoder(c, c.input, ic.dwQuality);
      if (r != ICERR_OK) return r;
      c.begun = true;
    } else {
      ApplyQuality(c, ic.dwQuality);
    }
  }
  if (Status(c, ICSTATUS_STATUS, 0) != 0) return ICERR_ABORT;

  // The encoder may still hold the previous picture as a reference. If the buffers are shared,
  // this gives the frame its own before new pixels are written.
  if (av_frame_make_writable(c.frame) < 0) return ICERR_MEMORY;
  // Rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes, so the stride is 16.
  const int stride = ((c.input.biWidth * c.input.biBitCount / 8) + 3) & ~3;
  // Rows arrive bottom-up: start at the last one and walk backwards.
  const uint8_t* src[4] = {static_cast<const uint8_t*>(ic.lpInput) +
                               static_cast<std::ptrdiff_t>(stride) * (c.input.biHeight - 1),
                           nullptr, nullptr, nullptr};
  const int srcStride[4] = {-stride, 0, 0, 0};
  sws_scale(c.sws, src, srcStride, 0, c.input.biHeight, c.frame->data, c.frame->linesize);
  c.frame->pts = ic.lFrameNum;
  // Assigned for each frame because the frame object is reused; a mark left over from an earlier
  // request would force another key frame.
  c.frame->pict_type = wantKey && c.def->keyFrames == KeyFrames::PictType ? AV_PICTURE_TYPE_I
                                                                          : AV_PICTURE_TYPE_NONE;
  if (c.def->quality == QualityScale::QScale) c.frame->quality = c.ctx->global_quality;

  if (avcodec_send_frame(c.ctx, c.frame) < 0) return ICERR_ERROR;
  c.fresh = false;
  const int rc = avcodec_receive_packet(c.ctx, c.packet);
  if (rc < 0) return ICERR_ERROR;  // an encoder that holds frames back breaks one in, one out
  if (Status(c, ICSTATUS_STATUS, 100) != 0) {
    av_packet_unref(c.packet);
    return ICERR_ABORT;
  }
  if (static_cast<DWORD>(c.packet->size) > c.maxFrameSize) {
    av_packet_unref(c.packet);
    return ICERR_MEMORY;
  }
  std::memcpy(ic.lpOutput, c.packet->data, static_cast<std::size_t>(c.packet->size));
  ic.lpbiOutput->biSizeImage = static_cast<DWORD>(c.packet->size);
  // The encoder can produce a key frame unasked, such as the first one after opening, so the
  // packet decides and not wantKey.
  const bool key = (c.packet->flags & AV_PKT_FLAG_KEY) != 0;
  if (ic.lpdwFlags) *ic.lpdwFlags = key ? AVIIF_KEYFRAME : 0;
  if (ic.lpckid) *ic.lpckid = mmioFOURCC('0', '0', 'd', 'c');
  av_packet_unref(c.packet);
  return ICERR_OK;
}

// Text too long for its field is cut short but still terminated. The flags follow from the table
// row: huffyuv gets none, x264 gets all three.
void FillInfo(const CompressorDef& def, ICINFO* info) {
  std::memset(info, 0, sizeof *info);
  info->dwSize = sizeof *info;
  info->fccType = ICTYPE_VIDEO;
  info->fccHandler = def.handler;
  info->dwFlags = (def.quality != QualityScale::None ? VIDCF_QUALITY : 0) |
                  (def.keyFrames != KeyFrames::Intra ? VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC : 0);
  info->dwVersion = 1;
  info->dwVersionICM = 0x0104;
  std::snprintf(info->szName, sizeof info->szName, "%s", def.name);
  std::snprintf(info->szDescription, sizeof info->szDescription, "%s", def.description);
  std::snprintf(info->szDriver, sizeof info->szDriver, "libavcodec %s", def.encoder);
}

}  // namespace

bool ICInfo(FOURCC type, DWORD index, ICINFO* info) {
  if (type != ICTYPE_VIDEO || !info) return false;
  const auto& list = detail::InstalledCompressors();
  if (index >= list.size()) return false;
  FillInfo(*list[index], info);
  return true;
}

// The caller owns the handle and frees it with ICClose. No encoder is opened yet; that happens on
// a format request or ICM_COMPRESS_BEGIN, both of which refuse a query-mode handle.
HIC ICOpen(FOURCC type, FOURCC handler, UINT mode) {
  if (type != ICTYPE_VIDEO || (mode != ICMODE_COMPRESS && mode != ICMODE_QUERY)) return nullptr;
  const CompressorDef* def = detail::FindCompressor(handler);
  if (!def) return nullptr;
  auto* c = new Compressor;
  c->def = def;
  c->mode = mode;
  c->quality = def->defaultQuality;
  ResetSettings(*c);
  return c;
}

// The destructor closes an encoder that is still open. A null handle is accepted and does nothing.
LRESULT ICClose(HIC hic) {
  delete hic;
  return ICERR_OK;
}

LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD size) {
  if (!hic || !info || size < sizeof(ICINFO)) return 0;
  FillInfo(*hic->def, info);
  return sizeof(ICINFO);
}

// What p1 and p2 mean depends on the message. in and out are views of them for messages that take
// format headers and must not be read for the others, where p2 is often a size in bytes.
LRESULT ICSendMessage(HIC hic, UINT message, DWORD_PTR p1, DWORD_PTR p2) {
  if (!hic) return ICERR_BADHANDLE;
  Compressor& c = *hic;
  const auto* in = reinterpret_cast<const BITMAPINFOHEADER*>(p1);
  auto* out = reinterpret_cast<BITMAPINFOHEADER*>(p2);
  switch (message) {
    case ICM_COMPRESS_QUERY: return Query(c, in);
    case ICM_COMPRESS_GET_FORMAT:
      if (c.mode != ICMODE_COMPRESS) return ICERR_UNSUPPORTED;
      return GetFormat(c, in, out);
    case ICM_COMPRESS_GET_SIZE:
      if (Query(c, in) != ICERR_OK) return 0;
      return LargestFrame(*in);
    case ICM_COMPRESS_BEGIN: {
      if (c.mode != ICMODE_COMPRESS) return ICERR_UNSUPPORTED;
      LRESULT r = Query(c, in);
      if (r != ICERR_OK) return r;
      // Takes over an encoder that ICM_COMPRESS_GET_FORMAT opened for this format, provided it has
      // encoded nothing. Otherwise a new one is opened, so a sequence does not build on frames of
      // an earlier one.
      r = c.fresh && c.ctx && SameInput(c.input, *in) ? ICERR_OK : OpenEncoder(c, *in, c.quality);
      if (r != ICERR_OK) return r;
      c.begun = true;
      c.maxFrameSize = LargestFrame(*in);
      return ICERR_OK;
    }
    case ICM_COMPRESS:
      if (!p1 || p2 < sizeof(ICCOMPRESS)) return ICERR_BADPARAM;
      return Compress(c, *reinterpret_cast<const ICCOMPRESS*>(p1));
    case ICM_COMPRESS_END:
      c.CloseEncoder();
      return ICERR_OK;
    case ICM_SET_STATUS_PROC:
      if (p1 && p2 >= sizeof(ICSETSTATUSPROC))
        c.status = *reinterpret_cast<const ICSETSTATUSPROC*>(p1);
      else
        c.status = ICSETSTATUSPROC{};
      return ICERR_OK;
    case ICM_GETSTATE: {
      const std::string state = SaveState(c);
      if (!p1) return static_cast<LRESULT>(state.size());
      if (p2 < state.size()) return ICERR_BADSIZE;
      std::memcpy(reinterpret_cast<void*>(p1), state.data(), state.size());
      return static_cast<LRESULT>(state.size());
    }
    case ICM_SETSTATE:
      if (!p1) {
        ResetSettings(c);
        return 0;
      }
      LoadState(c, reinterpret_cast<const char*>(p1), p2);
      return static_cast<LRESULT>(p2);
    case ICM_GETINFO:
      return ICGetInfo(hic, reinterpret_cast<ICINFO*>(p1), static_cast<DWORD>(p2));
    case ICM_CONFIGURE:
      // These two values together ask whether there is anything to configure, without showing a
      // dialog. The test comes first because -1 must not be passed on as a pointer.
      if (p1 == static_cast<DWORD_PTR>(-1) && (p2 & ICMF_CONFIGURE_QUERY))
        return c.def->settings.empty() ? ICERR_UNSUPPORTED : ICERR_OK;
      if (c.def->settings.empty() || !configureDialog) return ICERR_UNSUPPORTED;
      return configureDialog(hic, reinterpret_cast<void*>(p1));
    case ICM_GETDEFAULTQUALITY:
    case ICM_GETQUALITY:
      if (c.def->quality == QualityScale::None) return ICERR_UNSUPPORTED;
      if (p1)
        *reinterpret_cast<DWORD*>(p1) =
            message == ICM_GETQUALITY ? c.quality : c.def->defaultQuality;
      return ICERR_OK;
    case ICM_SETQUALITY:
      if (c.def->quality == QualityScale::None) return ICERR_UNSUPPORTED;
      if (p1) c.quality = std::min<DWORD>(*reinterpret_cast<const DWORD*>(p1), 10000);
      return ICERR_OK;
    default: return ICERR_UNSUPPORTED;
  }
}

LRESULT ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* outFormat, void* outData,
                   const BITMAPINFOHEADER* inFormat, const void* inData, DWORD* ckid,
                   DWORD* outFlags, LONG frameNumber, DWORD frameSize, DWORD quality,
                   const BITMAPINFOHEADER* prevFormat, const void* prevData) {
  ICCOMPRESS ic{flags,    outFormat,   outData,   inFormat, inData,     ckid,
                outFlags, frameNumber, frameSize, quality,  prevFormat, prevData};
  return ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&ic), sizeof ic);
}

std::vector<CompressorSetting> ICGetSettings(HIC hic) {
  std::vector<CompressorSetting> list;
  if (hic)
    for (const auto& s : hic->def->settings) list.push_back(s.setting);
  return list;
}

// value may be null to test only whether the key exists; it is left untouched when the result is
// false.
bool ICGetSettingValue(HIC hic, const std::string& key, int* value) {
  if (!hic) return false;
  const auto it = hic->values.find(key);
  if (it == hic->values.end()) return false;
  if (value) *value = it->second;
  return true;
}

// A value out of range is clamped and still counts as success: 20 for the x264 preset is stored as
// 8. Settings are read when an encoder is opened, so one already open keeps those it started with.
bool ICSetSettingValue(HIC hic, const std::string& key, int value) {
  if (!hic) return false;
  for (const auto& s : hic->def->settings) {
    if (s.setting.key == key) {
      hic->values[key] = Clamp(s.setting, value);
      return true;
    }
  }
  return false;
}

// One procedure serves all handles; after passing null, a request to show the dialog returns
// ICERR_UNSUPPORTED.
void ICSetConfigureDialog(ConfigureDialogProc proc) { configureDialog = proc; }

}  // namespace vfw
