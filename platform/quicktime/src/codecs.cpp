// The image compressors: one component per libavcodec encoder that QuickTime
// movies carry, each under its QuickTime type; instances with their settings;
// and compression sequences that feed an open encoder one frame at a time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "toolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

// Component records, one for each installed encoder, and the instances opened from them share one
// struct and are told apart by their magic. CompressSequenceBegin copies an instance's settings
// (or the defaults) into a Sequence, opens the encoder, fills the image description and files the
// sequence under an id. CompressSequenceFrame then converts, encodes and rates one frame per call,
// and CDSequenceEnd frees everything. Settings travel as text lines and are clamped on loading, on
// saving and again on their way to the encoder. The sequence table has a lock, but it is not held
// while a frame is compressed.
struct ComponentRecord {
  std::uint32_t magic;
  const qt::CodecDef* def;
  qt::SettingValues values;  // an instance's settings
};

namespace qt {
namespace {

constexpr std::uint32_t kComponentMagic = 0x436d7021;  // "Cmp!"
constexpr std::uint32_t kInstanceMagic = 0x496e7321;   // "Ins!"

using Kind = CodecSetting::Kind;

// The setting's value is an index into both lists, so labels and values need the same length and
// order: the maximum comes from labels, while ApplySettings indexes values. Saved blocks hold this
// index, so reordering a list changes what they mean.
CodecSetting Choice(const char* key, const char* label, int def, std::vector<std::string> labels,
                    const char* option, std::vector<std::string> values) {
  CodecSetting s;
  s.key = key;
  s.label = label;
  s.kind = Kind::Choice;
  s.maximum = static_cast<int>(labels.size()) - 1;
  s.defaultValue = def;
  s.choices = std::move(labels);
  s.option = option;
  s.values = std::move(values);
  return s;
}

// Leaves values empty, which is how ApplySettings knows to pass the number itself as an integer
// option.
CodecSetting Number(const char* key, const char* label, int minimum, int maximum, int def,
                    const char* option) {
  CodecSetting s;
  s.key = key;
  s.label = label;
  s.kind = Kind::Number;
  s.minimum = minimum;
  s.maximum = maximum;
  s.defaultValue = def;
  s.option = option;
  return s;
}

// The value 0 picks off and 1 picks on. These are option strings, not necessarily digits: "mv4"
// passes "-mv4" or "+mv4" to the flags option.
CodecSetting Switch(const char* key, const char* label, int def, const char* option, const char* off,
                    const char* on) {
  CodecSetting s;
  s.key = key;
  s.label = label;
  s.kind = Kind::Switch;
  s.maximum = 1;
  s.defaultValue = def;
  s.option = option;
  s.values = {off, on};
  return s;
}

// The table is built once and never changes, because components, instances and sequences keep
// pointers to its entries. Entries that end after their settings list take the struct's default
// thread count.
const std::vector<CodecDef>& AllCodecs() {
  static const std::vector<CodecDef> table = {
      {FOUR_CHAR_CODE('r', 'l', 'e', ' '),
       "Animation",
       "qtrle",
       AV_PIX_FMT_RGB24,
       24,
       QualityScale::None,
       true,
       1,
       {}},
      {FOUR_CHAR_CODE('a', 'p', 'c', 'n'),
       "Apple ProRes 422",
       "prores_ks",
       AV_PIX_FMT_YUV422P10LE,
       24,
       QualityScale::None,
       false,
       2,
       {Choice("matrix", "Quantiser matrix", 0, {"Automatic", "Proxy", "LT", "Standard", "HQ"}, "quant_mat",
               {"auto", "proxy", "lt", "standard", "hq"})},
       16},
      {FOUR_CHAR_CODE('c', 'v', 'i', 'd'),
       "Cinepak",
       "cinepak",
       AV_PIX_FMT_RGB24,
       24,
       QualityScale::None,
       true,
       4,
       {Number("strips", "Largest number of strips", 1, 32, 3, "max_strips"),
        Number("iterations", "Extra codebook passes", 0, 10, 2, "max_extra_cb_iterations")}},
      {FOUR_CHAR_CODE('a', 'v', 'c', '1'),
       "H.264",
       "libx264",
       AV_PIX_FMT_YUV420P,
       24,
       QualityScale::Crf,
       true,
       2,
       {Choice(
            "preset", "Speed", 5,
            {"Ultra fast", "Super fast", "Very fast", "Faster", "Fast", "Medium", "Slow", "Slower",
             "Very slow"},
            "preset",
            {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow"}),
        // One frame in, one sample out: the encoder never holds frames back.
        Choice("tune", "Content", 0, {"Any", "Film", "Animation", "Still images", "Grain"}, "tune",
               {"zerolatency", "film,zerolatency", "animation,zerolatency", "stillimage,zerolatency",
                "grain,zerolatency"}),
        Choice("profile", "Profile", 2, {"Baseline", "Main", "High"}, "profile",
               {"baseline", "main", "high"})},
       8},
      {FOUR_CHAR_CODE('m', 'p', '4', 'v'),
       "MPEG-4 Video",
       "mpeg4",
       AV_PIX_FMT_YUV420P,
       24,
       QualityScale::QScale,
       true,
       2,
       {Choice("mbd", "Macroblock decision", 0, {"Simple", "Fewest bits", "Best rate distortion"}, "mbd",
               {"simple", "bits", "rd"}),
        Switch("trellis", "Trellis quantisation", 0, "trellis", "0", "1"),
        Switch("mv4", "Four motion vectors per macroblock", 0, "flags", "-mv4", "+mv4")},
       8},
      {FOUR_CHAR_CODE('r', 'a', 'w', ' '),
       "None",
       "rawvideo",
       AV_PIX_FMT_RGB24,
       24,
       QualityScale::None,
       false,
       1,
       {}},
      {FOUR_CHAR_CODE('j', 'p', 'e', 'g'),
       "Photo - JPEG",
       "mjpeg",
       AV_PIX_FMT_YUVJ420P,
       24,
       QualityScale::QScale,
       false,
       1,
       {Choice("chroma", "Colour resolution", 0, {"4:2:0", "4:2:2", "4:4:4"}, "pixel_format",
               {"yuvj420p", "yuvj422p", "yuvj444p"}),
        Switch("huffman", "Optimal Huffman tables", 1, "huffman", "default", "optimal")},
       8},
      {FOUR_CHAR_CODE('p', 'n', 'g', ' '),
       "PNG",
       "png",
       AV_PIX_FMT_RGB24,
       24,
       QualityScale::None,
       false,
       1,
       {Number("level", "Compression level", 0, 9, 6, "compression_level"),
        Choice("filter", "Row filter", 4, {"None", "Sub", "Up", "Average", "Paeth", "Mixed"}, "pred",
               {"none", "sub", "up", "avg", "paeth", "mixed"})}},
      {FOUR_CHAR_CODE('S', 'V', 'Q', '1'),
       "Sorenson Video",
       "svq1",
       AV_PIX_FMT_YUV410P,
       24,
       QualityScale::QScale,
       true,
       4,
       {Choice("motion", "Motion search", 1, {"None", "Diamond", "Exhaustive"}, "motion-est",
               {"zero", "epzs", "xone"})}},
  };
  return table;
}

// These records are handed out as Component pointers. A std::map keeps its elements in place and
// this one is not changed after it is built, so the pointers stay good until the program ends.
std::map<const CodecDef*, ComponentRecord>& Components() {
  static std::map<const CodecDef*, ComponentRecord> components = [] {
    std::map<const CodecDef*, ComponentRecord> map;
    for (const CodecDef* def : InstalledCodecs()) map[def] = ComponentRecord{kComponentMagic, def, {}};
    return map;
  }();
  return components;
}

// The compressor behind a component or an instance.
const CodecDef* DefOf(Component c) {
  // Both tags pass, so an open instance works wherever a component is asked for. OpenComponent is
  // stricter and takes only a component.
  if (!c || (c->magic != kComponentMagic && c->magic != kInstanceMagic)) return nullptr;
  return c->def;
}

bool IsInstance(ComponentInstance c) { return c && c->magic == kInstanceMagic; }

// Both bounds are inclusive. std::clamp needs minimum <= maximum, so a Choice must have at least
// one label.
int Clamp(const CodecSetting& s, int value) { return std::clamp(value, s.minimum, s.maximum); }

// ---------------------------------------------------------------------------
// Compression sequences

struct Sequence {
  const CodecDef* def = nullptr;
  // A copy taken when the sequence begins; changing or closing the instance later does not affect
  // a running sequence.
  SettingValues values;
  AVCodecContext* ctx = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int width = 0, height = 0;
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;  // what the encoder is fed
  std::int16_t depth = 0;                       // of the image description
  // Serves as the presentation time and decides where key frames fall.
  std::int64_t frameNumber = 0;
  std::int32_t keyFrameRate = 0;
  // The figure GetMaxCompressionSize gives for the same size, so a caller's buffer of that size
  // holds any packet that is accepted.
  std::int32_t maxSize = 0;
  // A coarse grid of the last frame's brightness, for the similarity.
  std::vector<std::uint8_t> grid;

  // Each of these calls accepts null, so a sequence whose encoder failed to open halfway is
  // released here too.
  ~Sequence() {
    avcodec_free_context(&ctx);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

// Guards the map and the id counter, not the contents of a sequence.
std::mutex sequencesLock;
std::map<ImageSequence, std::unique_ptr<Sequence>> sequences;
// Ids start at 1; 0 is what CompressSequenceBegin leaves behind when it fails.
ImageSequence nextSequence = 1;

// The pointer is used after the lock is released, so a sequence must not be ended while another
// thread is compressing with it. Adding or ending other sequences does not move it.
Sequence* FindSequence(ImageSequence id) {
  std::lock_guard<std::mutex> lock(sequencesLock);
  const auto it = sequences.find(id);
  return it == sequences.end() ? nullptr : it->second.get();
}

// Distance in pixels between brightness samples, across and down: a row 20 pixels wide is sampled
// at 0, 8 and 16.
constexpr int kGridStep = 8;

// The log level belongs to the whole process, so it is lowered only while it is still at the
// library's default; a program that chose another level keeps it.
void QuietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
  });
}

// Maps quality 0..1023 onto the quantiser scale 31..1, where lower is better. Quality 0 gives 31,
// 1023 gives 1, and 512 gives 31 - (15360 + 511) / 1023 = 31 - 15 = 16.
int QScaleFor(CodecQ quality) {
  const int q = 31 - static_cast<int>((std::min<CodecQ>(quality, codecMaxQuality) * 30 + 511) / 1023);
  return std::clamp(q, 1, 31);
}

// Lower is better here too: quality 0 gives 51, 512 gives about 31.5 and 1023 gives 12.
double CrfFor(CodecQ quality) { return 51.0 - 39.0 * std::min<CodecQ>(quality, codecMaxQuality) / 1023.0; }

// Must pass before RectSize or RectStart is called, since both dereference the pixel map without
// checking it.
bool ValidPixMap(PixMapHandle pm) {
  return pm && *pm && (*pm)->baseAddr && (*pm)->pixelFormat == k32BGRAPixelFormat &&
         (*pm)->bounds.right > (*pm)->bounds.left && (*pm)->bounds.bottom > (*pm)->bounds.top;
}

// The width and height of `r` when it lies within the pixel map, else false.
bool RectSize(PixMapHandle pm, const Rect* r, int& width, int& height) {
  if (!r) return false;
  const Rect& b = (*pm)->bounds;
  // Right and bottom are exclusive, so a rectangle may share its edges with the bounds.
  if (r->left < b.left || r->top < b.top || r->right > b.right || r->bottom > b.bottom) return false;
  width = r->right - r->left;
  height = r->bottom - r->top;
  return width > 0 && height > 0;
}

// baseAddr is the pixel at the bounds' top left corner, which need not be (0, 0). With bounds from
// (0, 0), rowBytes 400, top 2 and left 3, the offset is 2 * 400 + 3 * 4 = 812 bytes.
const std::uint8_t* RectStart(PixMapHandle pm, const Rect* r) {
  const PixMap& p = **pm;
  return reinterpret_cast<const std::uint8_t*>(p.baseAddr) +
         static_cast<std::ptrdiff_t>(r->top - p.bounds.top) * p.rowBytes +
         static_cast<std::ptrdiff_t>(r->left - p.bounds.left) * 4;
}

// Allows six bytes a pixel plus 1 MiB, so 640 x 480 gives 1843200 + 1048576 = 2891776. The sum is
// made in 64 bits and capped, because GetMaxCompressionSize also takes rectangles larger than a
// sequence allows.
std::int32_t LargestFrame(int width, int height) {
  const std::int64_t size = static_cast<std::int64_t>(width) * height * 6 + (1 << 20);
  return static_cast<std::int32_t>(std::min<std::int64_t>(size, 0x7FFFFFFF));
}

// Walks the compressor's own settings rather than the given values, so a missing key gets its
// default and an unknown key is ignored.
OSErr ApplySettings(AVCodecContext* ctx, const CodecDef& def, const SettingValues& values) {
  for (const CodecSetting& s : def.settings) {
    const auto it = values.find(s.key);
    const int value = it == values.end() ? s.defaultValue : Clamp(s, it->second);
    int rc;
    // The child search lets one call reach both the general codec options and the encoder's
    // private ones.
    if (s.values.empty()) rc = av_opt_set_int(ctx, s.option.c_str(), value, AV_OPT_SEARCH_CHILDREN);
    else
      rc = av_opt_set(ctx, s.option.c_str(), s.values[static_cast<std::size_t>(value)].c_str(),
                      AV_OPT_SEARCH_CHILDREN);
    // One refused option fails the whole sequence start, unlike the unchecked options OpenEncoder
    // sets itself.
    if (rc < 0) return codecErr;
  }
  return noErr;
}

// Options have to be in place before avcodec_open2, so the order of steps matters. On an error the
// parts already made stay in the sequence, whose destructor frees them.
OSErr OpenEncoder(Sequence& s, CodecQ quality) {
  QuietLibraries();
  const CodecDef& def = *s.def;
  const AVCodec* codec = avcodec_find_encoder_by_name(def.encoder);
  if (!codec) return noCodecErr;
  s.ctx = avcodec_alloc_context3(codec);
  if (!s.ctx) return memFullErr;
  AVCodecContext* ctx = s.ctx;
  ctx->width = s.width;
  ctx->height = s.height;
  ctx->pix_fmt = s.pixelFormat;
  // One tick per frame, matching the frame number used as the timestamp. The movie's real timing
  // comes from the durations given to AddMediaSample.
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  // B-frames would make the encoder wait for later frames, while CompressSequenceFrame expects a
  // packet for each frame it sends.
  ctx->max_b_frames = 0;
  // Slice threads at the compressor's own count: no frame is held back, and the
  // movie is the same on every machine.
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = def.threads;
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  // Key frames come where the sequence asks for them (every keyFrameRate
  // frames, or only the first), never on the encoder's own judgement.
  const int gop = def.temporal && s.keyFrameRate > 0 ? s.keyFrameRate : (def.temporal ? 1 << 30 : 1);
  // With a rate of 24 a temporal compressor gets 24; with a rate of 0 it gets 1 << 30, in effect
  // only the first frame; a compressor without difference frames gets 1.
  ctx->gop_size = gop;
  ctx->keyint_min = gop;
  // An encoder without this option refuses it, and that result is ignored.
  av_opt_set_int(ctx, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  // Puts the decoder configuration into extradata instead of the samples; FillDescription copies
  // it into the image description from there.
  if (def.type == FOUR_CHAR_CODE('a', 'v', 'c', '1') || def.type == FOUR_CHAR_CODE('m', 'p', '4', 'v'))
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // forced-idr turns the I-frames that CompressSequenceFrame asks for into IDR frames, at which
  // decoding can start. No lookahead and no B-frames keep the encoder from holding frames back.
  if (def.type == FOUR_CHAR_CODE('a', 'v', 'c', '1')) {
    av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:rc-lookahead=0:bframes=0", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
  }
  if (def.type == FOUR_CHAR_CODE('a', 'p', 'c', 'n')) av_opt_set(ctx->priv_data, "profile", "standard", 0);
  if (def.type == FOUR_CHAR_CODE('c', 'v', 'i', 'd')) av_opt_set_int(ctx->priv_data, "keyint", gop, 0);
  // Comes after the flags above and before the encoder opens. A signed value such as "+mv4"
  // changes only its own bit, so the global header flag survives.
  const OSErr settingsError = ApplySettings(ctx, def, s.values);
  if (settingsError != noErr) return settingsError;
  switch (def.quality) {
    case QualityScale::None: break;
    case QualityScale::QScale:
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      // libavcodec takes a fixed quantiser in lambda units, and only with the QSCALE flag set.
      // Quality 512 gives scale 16, hence 16 * 118 = 1888.
      ctx->global_quality = FF_QP2LAMBDA * QScaleFor(quality);
      break;
    case QualityScale::Crf: av_opt_set_double(ctx->priv_data, "crf", CrfFor(quality), 0); break;
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) return codecSizeErr;
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.frame || !s.packet) return memFullErr;
  // Read back from the context, not from s.pixelFormat, because a setting may have changed it: the
  // JPEG choice "4:4:4" sets yuvj444p. Format and size must be set before av_frame_get_buffer can
  // allocate the planes.
  s.frame->format = ctx->pix_fmt;
  s.frame->width = ctx->width;
  s.frame->height = ctx->height;
  if (av_frame_get_buffer(s.frame, 0) < 0) return memFullErr;
  // The surface's fourth byte is no alpha: a picture with alpha gets it opaque.
  s.sws = sws_getContext(s.width, s.height, AV_PIX_FMT_BGR0, s.width, s.height, ctx->pix_fmt, SWS_POINT,
                         nullptr, nullptr, nullptr);
  if (!s.sws) return codecErr;
  return noErr;
}

// Fills the description for the open encoder: the fixed part, then the
// encoder's decoder configuration (if any) as an extension.
OSErr FillDescription(const Sequence& s, CodecQ quality, ImageDescriptionHandle desc) {
  // Extradata exists only once the encoder is open. With 40 bytes of it the description takes 86 +
  // 8 + 40 = 134 bytes; with none it stays at 86 and gets no extension.
  const int extra = s.ctx->extradata ? s.ctx->extradata_size : 0;
  const Size size = static_cast<Size>(sizeof(ImageDescription)) + (extra ? 8 + extra : 0);
  SetHandleSize(reinterpret_cast<Handle>(desc), size);
  // SetHandleSize returns nothing, so a failure, such as a locked handle, shows only here.
  if (MemError() != noErr) return MemError();
  ImageDescription d{};
  d.idSize = size;
  d.cType = s.def->type;
  d.vendor = static_cast<std::int32_t>(FOUR_CHAR_CODE('R', 'e', 'e', 'l'));
  // The quality as the caller asked for it: codecLosslessQuality is recorded as 0x400 although the
  // encoder is opened with 0x3FF.
  d.spatialQuality = quality;
  d.width = static_cast<std::int16_t>(s.width);
  d.height = static_cast<std::int16_t>(s.height);
  // 72 dots per inch as a 16.16 fixed-point number.
  d.hRes = d.vRes = 72 << 16;
  d.frameCount = 1;
  // A length byte and at most 31 characters fill the 32 bytes of Str31; "PNG" becomes 3, 'P', 'N',
  // 'G'.
  const std::size_t nameLength = std::min<std::size_t>(std::strlen(s.def->typeName), 31);
  d.name[0] = static_cast<unsigned char>(nameLength);
  std::memcpy(d.name + 1, s.def->typeName, nameLength);
  d.depth = s.depth;
  d.clutID = -1;
  // Fetched after the resize, which may have moved the block.
  char* out = *reinterpret_cast<Handle>(desc);
  std::memcpy(out, &d, sizeof d);
  if (extra) {
    // The extension header is big-endian, while the fixed part keeps the machine's own byte order.
    // For 40 bytes of extradata the size is 48, written as 00 00 00 30, and then comes 'xtra'.
    unsigned char header[8];
    const std::uint32_t atomSize = 8 + static_cast<std::uint32_t>(extra);
    const OSType type = kImageDescriptionExtradata;
    for (int i = 0; i < 4; ++i) {
      header[i] = static_cast<unsigned char>(atomSize >> (24 - 8 * i));
      header[4 + i] = static_cast<unsigned char>(type >> (24 - 8 * i));
    }
    std::memcpy(out + sizeof d, header, 8);
    std::memcpy(out + sizeof d + 8, s.ctx->extradata, static_cast<std::size_t>(extra));
  }
  return noErr;
}

}  // namespace

// Looks the encoders up once and keeps the table's order. One that this libavcodec lacks is left
// out, so its type is answered with noCodecErr.
const std::vector<const CodecDef*>& InstalledCodecs() {
  static const std::vector<const CodecDef*> installed = [] {
    std::vector<const CodecDef*> list;
    for (const CodecDef& def : AllCodecs())
      if (avcodec_find_encoder_by_name(def.encoder)) list.push_back(&def);
    return list;
  }();
  return installed;
}

const CodecDef* FindCodec(CodecType type) {
  for (const CodecDef* def : InstalledCodecs())
    if (def->type == type) return def;
  return nullptr;
}

SettingValues DefaultSettings(const CodecDef& def) {
  SettingValues values;
  for (const CodecSetting& s : def.settings) values[s.key] = s.defaultValue;
  return values;
}

// Each number takes a sign and ten digits, so the block's length depends on the compressor and not
// on the values. H.264 gives lines such as "preset=+0000000005", 19 + 17 + 20 = 56 bytes with
// their line ends.
std::string SaveSettings(const CodecDef& def, const SettingValues& values) {
  std::string block;
  for (const CodecSetting& s : def.settings) {
    const auto it = values.find(s.key);
    char number[16];
    std::snprintf(number, sizeof number, "%+011d",
                  it == values.end() ? s.defaultValue : Clamp(s, it->second));
    block += s.key + "=" + number + "\n";
  }
  return block;
}

// Starts from the defaults and overwrites what it can read, so any bytes give a complete set
// within range. Lines without '=' and unknown keys are skipped, and the last valid line for a key
// wins.
SettingValues LoadSettings(const CodecDef& def, const char* data, std::size_t size) {
  SettingValues values = DefaultSettings(def);
  std::istringstream in(std::string(data, size));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    for (const CodecSetting& s : def.settings) {
      if (s.key != key) continue;
      const std::string text = line.substr(eq + 1);
      char* end = nullptr;
      // Base 10 is given explicitly so that the leading zeros SaveSettings writes are not read as
      // octal.
      const long v = std::strtol(text.c_str(), &end, 10);
      // Text without digits, or with something after the number such as "12x", leaves the key's
      // earlier value in place.
      if (end == text.c_str() || *end != '\0') break;
      // The first clamp makes the cast from long to int lossless, the second applies the setting's
      // range: "level=50" for PNG becomes 9.
      values[key] = Clamp(s, static_cast<int>(std::clamp<long>(v, -1000000, 1000000)));
    }
  }
  return values;
}

}  // namespace qt

using namespace qt;

// ---------------------------------------------------------------------------
// The list of compressors

OSErr GetCodecNameList(CodecNameSpecListPtr* list, std::int16_t) {
  if (!list) return paramErr;
  *list = nullptr;
  if (!QtmlStarted()) return qtmlUninitialized;
  const auto& codecs = InstalledCodecs();
  const std::size_t count = codecs.size();
  // The struct already holds one entry, so nine compressors need room for eight more; an empty
  // list still gets the whole struct.
  const std::size_t bytes = sizeof(CodecNameSpecList) + (count ? count - 1 : 0) * sizeof(CodecNameSpec);
  auto* result = static_cast<CodecNameSpecList*>(std::calloc(1, bytes));
  if (!result) return memFullErr;
  result->count = static_cast<std::int16_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const CodecDef* def = codecs[i];
    CodecNameSpec& spec = result->list[i];
    // Points at the shared component, which the list does not own, so it can still be used after
    // DisposeCodecNameList.
    spec.codec = &Components().at(def);
    spec.cType = def->type;
    const std::size_t length = std::min<std::size_t>(std::strlen(def->typeName), 31);
    spec.typeName[0] = static_cast<unsigned char>(length);
    std::memcpy(spec.typeName + 1, def->typeName, length);
    // Holds the bare characters without a length byte, unlike typeName. If memory runs out it
    // stays null and the entry is still listed.
    spec.name = NewHandle(static_cast<Size>(length));
    if (spec.name) std::memcpy(*spec.name, def->typeName, length);
  }
  *list = result;
  return noErr;
}

OSErr DisposeCodecNameList(CodecNameSpecListPtr list) {
  if (!list) return noErr;
  for (int i = 0; i < list->count; ++i) DisposeHandle(list->list[i].name);
  std::free(list);
  return noErr;
}

// ---------------------------------------------------------------------------
// Components

ComponentInstance OpenComponent(Component component) {
  if (!component || component->magic != kComponentMagic) return nullptr;
  // Each instance owns its settings, starting from the defaults, and has to be released with
  // CloseComponent.
  auto* instance =
      new (std::nothrow) ComponentRecord{kInstanceMagic, component->def, DefaultSettings(*component->def)};
  return instance;
}

OSErr CloseComponent(ComponentInstance instance) {
  // The 32-bit code does not fit an OSErr, so only its low half 0x8001 is returned, which reads as
  // -32767.
  if (!IsInstance(instance)) return static_cast<OSErr>(badComponentInstance & 0xFFFF);
  instance->magic = 0;
  delete instance;
  return noErr;
}

std::int32_t ComponentFunctionImplemented(ComponentInstance instance, std::int16_t selector) {
  if (!IsInstance(instance)) return 0;
  switch (selector) {
    // Agrees with ImageCodecRequestSettings, which answers badComponentSelector for compressors
    // without settings, such as 'rle ' and 'raw '.
    case kImageCodecRequestSettingsSelect: return instance->def->settings.empty() ? 0 : 1;
    case kImageCodecGetSettingsSelect:
    case kImageCodecSetSettingsSelect: return 1;
    default: return 0;
  }
}

// A compressor without settings gives an empty block and still succeeds.
ComponentResult ImageCodecGetSettings(ComponentInstance instance, Handle settings) {
  if (!IsInstance(instance)) return badComponentInstance;
  if (!settings) return paramErr;
  const std::string block = SaveSettings(*instance->def, instance->values);
  SetHandleSize(settings, static_cast<Size>(block.size()));
  if (MemError() != noErr) return MemError();
  std::memcpy(*settings, block.data(), block.size());
  return noErr;
}

ComponentResult ImageCodecSetSettings(ComponentInstance instance, Handle settings) {
  if (!IsInstance(instance)) return badComponentInstance;
  // A null or empty handle resets the instance to its defaults. A block replaces all the values
  // rather than merging into the current ones, so keys it lacks also return to their defaults.
  const Size size = settings ? GetHandleSize(settings) : 0;
  instance->values = size > 0 ? LoadSettings(*instance->def, *settings, static_cast<std::size_t>(size))
                              : DefaultSettings(*instance->def);
  return noErr;
}

ComponentResult ImageCodecRequestSettings(ComponentInstance instance, Handle settings, Rect*,
                                          ModalFilterUPP) {
  if (!IsInstance(instance)) return badComponentInstance;
  if (!settings || GetHandleSize(settings) < 0 || MemError() != noErr) return paramErr;
  if (instance->def->settings.empty()) return badComponentSelector;
  const Size size = GetHandleSize(settings);
  // The dialog starts from the handle's settings, not the instance's, and edits a local copy;
  // Cancel therefore leaves both as they were.
  SettingValues values = LoadSettings(*instance->def, *settings, static_cast<std::size_t>(size));
  switch (RunSettingsDialog(*instance->def, values)) {
    case DialogResult::Accepted: break;
    case DialogResult::Cancelled: return userCanceledErr;
    case DialogResult::NoApplication: return paramErr;
  }
  instance->values = values;
  // Writes the accepted values back through the same path as a plain read, resizing the handle as
  // needed.
  return ImageCodecGetSettings(instance, settings);
}

// ---------------------------------------------------------------------------
// Compression

OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, std::int16_t, CodecQ, CodecType cType,
                            CompressorComponent codec, std::int32_t* size) {
  if (!size) return paramErr;
  *size = 0;
  // A given component or instance is used before any lookup by type, but its type must still equal
  // cType.
  const CodecDef* def = codec ? DefOf(codec) : FindCodec(cType);
  if (!def || def->type != cType) return noCodecErr;
  int width = 0, height = 0;
  if (!ValidPixMap(src) || !RectSize(src, srcRect, width, height)) return paramErr;
  *size = LargestFrame(width, height);
  return noErr;
}

OSErr CompressSequenceBegin(ImageSequence* seqID, PixMapHandle src, PixMapHandle, const Rect* srcRect,
                            const Rect*, std::int16_t, CodecType cType, CompressorComponent codec,
                            CodecQ spatialQuality, CodecQ, std::int32_t keyFrameRate, CTabHandle, CodecFlags,
                            ImageDescriptionHandle desc) {
  if (!seqID || !desc) return paramErr;
  *seqID = 0;
  if (!QtmlStarted()) return qtmlUninitialized;
  const CodecDef* def = codec ? DefOf(codec) : FindCodec(cType);
  if (!def || def->type != cType) return noCodecErr;
  int width = 0, height = 0;
  if (!ValidPixMap(src) || !RectSize(src, srcRect, width, height) || keyFrameRate < 0) return paramErr;
  // Cinepak, for example, needs multiples of 4, so a width of 322 is refused, leaving a remainder
  // of 2.
  if (width % def->sizeMultiple || height % def->sizeMultiple || width > 16383 || height > 16383)
    return codecSizeErr;
  auto s = std::make_unique<Sequence>();
  s->def = def;
  // Only an open instance carries settings of its own; a plain component or null means the
  // defaults.
  s->values = IsInstance(codec) ? codec->values : DefaultSettings(*def);
  s->width = width;
  s->height = height;
  s->pixelFormat = def->pixelFormat;
  s->depth = def->depth;
  // Uncompressed rows of 24-bit pixels at an odd width would take an odd
  // number of bytes, which readers pad differently; such frames are stored
  // at 32 bits (opaque alpha, then red, green, blue).
  if (def->type == FOUR_CHAR_CODE('r', 'a', 'w', ' ') && width % 2 != 0) {
    s->pixelFormat = AV_PIX_FMT_ARGB;
    s->depth = 32;
  }
  s->keyFrameRate = keyFrameRate;
  s->maxSize = LargestFrame(width, height);
  const OSErr error = OpenEncoder(*s, std::min<CodecQ>(spatialQuality, codecMaxQuality));
  if (error != noErr) return error;
  const OSErr descError = FillDescription(*s, spatialQuality, desc);
  if (descError != noErr) return descError;
  // The divisions round up so that partial cells count: 20 x 10 pixels give 3 * 2 = 6 samples,
  // exactly as many as the frame loop visits.
  s->grid.assign(static_cast<std::size_t>((width + kGridStep - 1) / kGridStep) *
                     static_cast<std::size_t>((height + kGridStep - 1) / kGridStep),
                 0);
  // Taken only to publish the finished sequence; the slow opening of the encoder happens outside
  // the lock.
  std::lock_guard<std::mutex> lock(sequencesLock);
  const ImageSequence id = nextSequence++;
  sequences[id] = std::move(s);
  *seqID = id;
  return noErr;
}

OSErr CompressSequenceFrame(ImageSequence seqID, PixMapHandle src, const Rect* srcRect, CodecFlags, Ptr data,
                            std::int32_t* dataSize, UInt8* similarity, ICMCompletionProcRecordPtr) {
  Sequence* s = FindSequence(seqID);
  if (!s) return paramErr;
  if (dataSize) *dataSize = 0;
  int width = 0, height = 0;
  if (!data || !ValidPixMap(src) || !RectSize(src, srcRect, width, height)) return paramErr;
  // The rectangle may move within the pixel map from frame to frame, but its size is fixed, as the
  // encoder, the converter and the grid were all made for it.
  if (width != s->width || height != s->height) return codecSizeErr;
  // The encoder may still hold the previous picture as a reference; in that case the frame gets a
  // fresh buffer instead of being overwritten.
  if (av_frame_make_writable(s->frame) < 0) return memFullErr;
  const std::uint8_t* start = RectStart(src, srcRect);
  const std::int32_t rowBytes = (*src)->rowBytes;
  const std::uint8_t* planes[4] = {start, nullptr, nullptr, nullptr};
  const int strides[4] = {rowBytes, 0, 0, 0};
  sws_scale(s->sws, planes, strides, 0, height, s->frame->data, s->frame->linesize);
  // With a rate of 10, frames 0, 10, 20 and so on are key frames; with a rate of 0 only frame 0
  // is. Compressors without difference frames ask for one every time.
  const bool wantKey = !s->def->temporal || s->frameNumber == 0 ||
                       (s->keyFrameRate > 0 && s->frameNumber % s->keyFrameRate == 0);
  s->frame->pts = s->frameNumber;
  s->frame->pict_type = wantKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (s->ctx->flags & AV_CODEC_FLAG_QSCALE) s->frame->quality = s->ctx->global_quality;
  if (avcodec_send_frame(s->ctx, s->frame) < 0) return codecErr;
  // A packet must come out for the frame just sent, so an encoder that wants more input first also
  // ends in codecErr.
  if (avcodec_receive_packet(s->ctx, s->packet) < 0) return codecErr;
  // Checked before the copy because the call is not told how large the caller's buffer is.
  if (s->packet->size > s->maxSize) {
    av_packet_unref(s->packet);
    return codecSpoolErr;
  }
  std::memcpy(data, s->packet->data, static_cast<std::size_t>(s->packet->size));
  if (dataSize) *dataSize = s->packet->size;
  // Taken from what the encoder produced rather than from wantKey, and read before the packet is
  // released.
  const bool key = (s->packet->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(s->packet);

  // Similarity: 0 for a key frame; for a difference frame, how close the
  // frame is to the one before (255: the same), from a coarse grid of
  // brightness samples, never 0.
  std::vector<std::uint8_t>& grid = s->grid;
  std::uint64_t difference = 0;
  std::size_t n = 0;
  // Runs for key frames too, and without a similarity pointer, so that the grid always holds this
  // frame when the next one is compared.
  for (int y = 0; y < height; y += kGridStep) {
    const std::uint8_t* row = start + static_cast<std::ptrdiff_t>(y) * rowBytes;
    for (int x = 0; x < width; x += kGridStep, ++n) {
      const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 4;
      // The bytes are blue, green, red, with green counted twice: 40, 100 and 60 give 300 / 4 =
      // 75.
      const auto value = static_cast<std::uint8_t>((p[0] + 2 * p[1] + p[2]) / 4);
      difference += static_cast<std::uint64_t>(std::abs(value - grid[n]));
      grid[n] = value;
    }
  }
  if (similarity) {
    if (key) {
      *similarity = 0;
    } else {
      // The mean brightness change, times four and rounded. Six samples with a total difference of
      // 9 give (36 + 3) / 6 = 6, hence a similarity of 249; a mean of 254 or more ends at 1.
      const std::uint64_t mean = n ? (difference * 4 + n / 2) / n : 0;
      *similarity =
          static_cast<UInt8>(std::clamp<std::int64_t>(255 - static_cast<std::int64_t>(mean), 1, 255));
    }
  }
  // Calls that fail return earlier and leave the number as it was.
  ++s->frameNumber;
  return noErr;
}

OSErr CDSequenceEnd(ImageSequence seqID) {
  // Declared outside the locked block so that the encoder is torn down after the lock is released
  // and other sequences need not wait for it.
  std::unique_ptr<Sequence> s;
  {
    std::lock_guard<std::mutex> lock(sequencesLock);
    const auto it = sequences.find(seqID);
    if (it == sequences.end()) return paramErr;
    s = std::move(it->second);
    sequences.erase(it);
  }
  return noErr;
}
