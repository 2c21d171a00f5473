// The writer: a profile's streams encoded with FFmpeg and muxed into an ASF
// file. Video inputs take bottom-up RGB frames (16, 24 or 32 bits), audio inputs
// PCM; sample times are in 100-ns units and become the packets' times.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "asfobjects.h"
#include "objects.h"
#include "roomfile/roomfile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace wmf::detail {
namespace {

// Dividing by this turns a time in 100-ns units into seconds; the frame rate, key-frame interval
// and audio positions are worked out with it.
constexpr LONGLONG kUnitsPerSecond = 10000000;

// Room held beyond the data for what the muxer keeps back (its unfinished data
// packet), the index it writes last and the header it rewrites in place.
constexpr std::int64_t kReserveMargin = 8 << 10;
// Multiplied by framesQueued_ in ReserveForQueue, so the room held grows with the video: 1,000
// frames add 16,000 bytes.
constexpr std::int64_t kReservePerFrame = 16;

// A buffer of fixed capacity with a separate used length. WriteSample accepts only this class, so
// callers must get their buffers from AllocateSample.
class Sample final : public Object<INSSBuffer> {
public:
  // The used length starts at the full size; a caller who fills the whole buffer need not call
  // SetLength.
  explicit Sample(DWORD size) : data_(size), length_(size) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_INSSBuffer) return Give(static_cast<INSSBuffer*>(this), out);
    return E_NOINTERFACE;
  }
  HRESULT GetLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = length_;
    return S_OK;
  }
  HRESULT SetLength(DWORD length) override {
    // The length moves only within the allocation. The vector is never resized, so a pointer from
    // GetBuffer stays valid as long as the sample lives.
    if (length > data_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT GetMaxLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<DWORD>(data_.size());
    return S_OK;
  }
  HRESULT GetBuffer(BYTE** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = data_.data();
    return S_OK;
  }
  HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
    if (!buffer || !length) return E_POINTER;
    *buffer = data_.data();
    *length = length_;
    return S_OK;
  }
  const BYTE* Data() const { return data_.data(); }
  DWORD Length() const { return length_; }

private:
  std::vector<BYTE> data_;
  DWORD length_;
};

// A detached copy of one input's settings. Changing it has no effect on the writer until it is
// passed back through SetInputProps.
class InputProps final : public Object<IWMInputMediaProps> {
public:
  InputProps(const GUID& type, const MediaType& media, std::u16string connection)
      : type_(type), media_(media), connection_(std::move(connection)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMInputMediaProps)
      return Give(static_cast<IWMInputMediaProps*>(this), out);
    if (iid == IID_IWMMediaProps) return Give(static_cast<IWMMediaProps*>(this), out);
    return E_NOINTERFACE;
  }
  HRESULT GetType(GUID* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override { return media_.CopyOut(type, size); }
  HRESULT SetMediaType(const WM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    // Only the major type is checked here; whether the format itself can be used is decided in
    // SetInputProps.
    if (!(type->majortype == type_)) return NS_E_INVALID_STREAM;
    if (type->cbFormat > 0 && !type->pbFormat) return E_POINTER;
    media_.Set(*type);
    return S_OK;
  }
  HRESULT GetConnectionName(WCHAR* name, WORD* length) override { return CopyText(connection_, name, length); }
  const MediaType& Media() const { return media_; }

private:
  GUID type_;
  MediaType media_;
  std::u16string connection_;
};

// What a video input's frames look like.
struct VideoInput {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0;
  int height = 0;
  // Rows are stored last line first; WriteVideo then walks the frame with a negative stride.
  bool bottomUp = true;
  int stride = 0;
  // The fewest bytes a sample must hold for WriteVideo to accept it.
  DWORD imageSize = 0;
};

// Fills `input` from a media type and returns false for formats that cannot be fed to the scaler.
// SetInputProps uses it to check a format, and Start uses it again to build the channel.
bool DescribeVideoInput(const MediaType& media, VideoInput& input) {
  const auto* info = media.FormatAs<WMVIDEOINFOHEADER>(WMFORMAT_VideoInfo);
  if (!info) return false;
  const BITMAPINFOHEADER& bmi = info->bmiHeader;
  const GUID& subtype = media.Header().subtype;
  const int bits = bmi.biBitCount;
  // Subtype and bit count must agree. The RGB names of these media types mean blue first in
  // memory, hence FFmpeg's BGR formats.
  if (subtype == MEDIASUBTYPE_RGB24 && bits == 24) input.format = AV_PIX_FMT_BGR24;
  else if (subtype == MEDIASUBTYPE_RGB32 && bits == 32) input.format = AV_PIX_FMT_BGR0;
  else if (subtype == MEDIASUBTYPE_RGB565 && bits == 16) input.format = AV_PIX_FMT_RGB565LE;
  else if (subtype == MEDIASUBTYPE_RGB555 && bits == 16) input.format = AV_PIX_FMT_RGB555LE;
  else return false;
  // The limits on both signs of the height keep the sums below in range: the largest frame, 16384
  // by 16384 at 32 bits, takes 2^30 bytes, which still fits a DWORD.
  if (bmi.biWidth <= 0 || bmi.biHeight == 0 || bmi.biWidth > 16384 || bmi.biHeight > 16384 ||
      bmi.biHeight < -16384)
    return false;
  input.width = bmi.biWidth;
  input.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  input.bottomUp = bmi.biHeight > 0;
  // Rows are padded to a multiple of four bytes. A row of 322 pixels at 24 bits has 966 bytes and
  // takes 968.
  input.stride = ((input.width * bits + 31) / 32) * 4;
  input.imageSize = static_cast<DWORD>(input.stride) * static_cast<DWORD>(input.height);
  return true;
}

struct AudioInput {
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int rate = 0;
  int channels = 0;
  // Bytes of one sample across all channels; WriteAudio divides the buffer length by it.
  int blockAlign = 0;
};

// Accepts mono or stereo PCM of 8 or 16 bits at 1,000 to 192,000 samples per second. The subtype
// and the format tag must both say PCM.
bool DescribeAudioInput(const MediaType& media, AudioInput& input) {
  const auto* wave = media.FormatAs<WAVEFORMATEX>(WMFORMAT_WaveFormatEx);
  if (!wave || !(media.Header().subtype == WMMEDIASUBTYPE_PCM) || wave->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (wave->nChannels < 1 || wave->nChannels > 2) return false;
  if (wave->nSamplesPerSec < 1000 || wave->nSamplesPerSec > 192000) return false;
  if (wave->wBitsPerSample == 8) input.format = AV_SAMPLE_FMT_U8;
  else if (wave->wBitsPerSample == 16) input.format = AV_SAMPLE_FMT_S16;
  else return false;
  input.rate = static_cast<int>(wave->nSamplesPerSec);
  input.channels = wave->nChannels;
  input.blockAlign = input.channels * wave->wBitsPerSample / 8;
  // The declared block size must match the computed one, 4 for 16-bit stereo, since sample counts
  // are derived from it.
  return wave->nBlockAlign == input.blockAlign;
}

// The size a video stream is encoded at, from its media type.
bool StreamSize(const StreamConfig& stream, int& width, int& height, LONGLONG& frameTime) {
  const auto* info = stream.Media().FormatAs<WMVIDEOINFOHEADER>(WMFORMAT_VideoInfo);
  // The outputs are left untouched in this case, which lets DefaultVideoInput keep the defaults it
  // set beforehand.
  if (!info) return false;
  width = info->bmiHeader.biWidth;
  height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  // A missing frame time is taken as 333333 units, about 30 frames a second.
  frameTime = info->AvgTimePerFrame > 0 ? info->AvgTimePerFrame : 333333;
  return width > 0 && height > 0;
}

// A video encoder configured from the stream: bit rate, buffer window,
// key-frame spacing and quality.
AVCodecContext* OpenVideoEncoder(const StreamConfig& stream, bool globalHeader, int* error) {
  *error = AVERROR(EINVAL);
  int width = 0, height = 0;
  LONGLONG frameTime = 0;
  const AVCodecID id = VideoCodecFor(stream.Media().Header().subtype);
  const AVCodec* codec = avcodec_find_encoder(id);
  // These early returns leave the error at EINVAL, set above.
  if (!codec || !StreamSize(stream, width, height, frameTime)) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  // Rounds to the nearest whole rate: a frame time of 333333 gives 30 and 400000 gives 25. The
  // clamp keeps the time base valid for extreme frame times.
  const int fps = static_cast<int>(std::clamp<LONGLONG>((kUnitsPerSecond + frameTime / 2) / frameTime, 1, 1000));
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick per frame, matching the frame counter in Channel::nextPts. The real sample times do
  // not pass through the encoder; they wait in Channel::times.
  ctx->time_base = AVRational{1, fps};
  ctx->framerate = AVRational{fps, 1};
  ctx->bit_rate = stream.Bitrate() > 0 ? stream.Bitrate() : 300000;
  const DWORD window = stream.BufferWindow() == 0xFFFFFFFF ? kDefaultBufferWindow : stream.BufferWindow();
  // The window is in milliseconds: 300,000 bits a second over 3,000 ms gives 900,000 bits. The
  // product is formed in 64 bits and capped because the field is an int.
  ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(ctx->bit_rate * window / 1000, INT32_MAX));
  ctx->rc_max_rate = ctx->bit_rate * 3 / 2;
  const LONGLONG spacing = stream.KeyFrameSpacing();
  // Turns the spacing into frames: 80,000,000 units at 30 frames a second gives 240. A spacing of
  // zero becomes 1, so every frame is a key frame.
  ctx->gop_size = static_cast<int>(std::clamp<LONGLONG>(spacing * fps / kUnitsPerSecond, 1, 100000));
  // Without B-frames, packets leave the encoder in the order the frames went in. Encode depends on
  // that when it pairs each packet with the oldest waiting time.
  ctx->max_b_frames = 0;
  // Quality 100 lets the rate control use the finest quantiser, 0 only the coarser half.
  ctx->qmin = 2;
  // The coarsest quantiser allowed: 31 at quality 0, 20 at 75 and 16 at 100.
  ctx->qmax = 31 - static_cast<int>(stream.Quality()) * 15 / 100;
  if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  *error = avcodec_open2(ctx, codec, nullptr);
  // Freeing also nulls ctx, so a failed open returns null to the caller.
  if (*error < 0) avcodec_free_context(&ctx);
  return ctx;
}

AVCodecContext* OpenAudioEncoder(const StreamConfig& stream, bool globalHeader, int* error) {
  *error = AVERROR(EINVAL);
  const auto* wave = stream.Media().FormatAs<WAVEFORMATEX>(WMFORMAT_WaveFormatEx);
  if (!wave) return nullptr;
  const AVCodec* codec = avcodec_find_encoder(AudioCodecFor(wave->wFormatTag));
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  ctx->sample_rate = static_cast<int>(wave->nSamplesPerSec);
  av_channel_layout_default(&ctx->ch_layout, wave->nChannels);
  // The wave format counts bytes and the encoder bits: 8,000 bytes a second become 64,000 bits.
  ctx->bit_rate = static_cast<std::int64_t>(wave->nAvgBytesPerSec) * 8;
  // Takes the first sample format the codec lists; the resampler in Start converts the input to
  // it.
  ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  // One tick per sample, so audioPts, initial_padding and soundEnd can be used together without
  // conversion.
  ctx->time_base = AVRational{1, ctx->sample_rate};
  if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  *error = avcodec_open2(ctx, codec, nullptr);
  if (*error < 0) avcodec_free_context(&ctx);
  return ctx;
}

struct Input {
  // The writer's own clone, so later changes to the profile's stream do not reach it.
  ComPtr<StreamConfig> stream;
  MediaType media;          // the input's media type, set through SetInputProps
  bool set = false;
};

// One stream while writing.
struct Channel {
  // Decides which half of the fields is in use: the video ones or the audio ones.
  GUID type{};
  AVCodecContext* encoder = nullptr;
  // Belongs to the muxer, so the destructor leaves it alone.
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  // video
  VideoInput video;
  SwsContext* scaler = nullptr;
  std::deque<std::int64_t> times;  // sample times (100 ns) of frames inside the encoder
  // Counts frames in the encoder's time base; it is not a sample time.
  std::int64_t nextPts = 0;
  std::int64_t frameDuration = 0;  // milliseconds
  // Starts at -1 so that the first packet may lie at 0 ms.
  std::int64_t lastDts = -1;
  // audio
  AudioInput audio;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  std::int64_t samplesQueued = 0;  // samples at the encoder's rate given to the fifo so far
  std::int64_t audioPts = 0;
  // Stays -1 until EndWriting sets it; before that, Encode does not shorten audio packets.
  std::int64_t soundEnd = -1;  // samples of real sound, once the end is known
  // interleaving
  std::int64_t lastQueued = -1;  // milliseconds
  bool ended = false;

  // Start may fail with a channel half built, so each field must be null or valid at any moment.
  ~Channel() {
    avcodec_free_context(&encoder);
    av_frame_free(&frame);
    sws_freeContext(scaler);
    swr_free(&resampler);
    if (fifo) av_audio_fifo_free(fifo);
  }
};

// Setup comes first: SetProfile, SetInputProps, SetOutputFilename and SetAttribute, in force until
// BeginWriting. From then on muxer_ is set, and those calls are refused until writing ends.
// WriteSample converts a sample and passes it to Encode, which puts the packets into the queue,
// and Drain hands them to the muxer in time order. EndWriting empties encoders and queue, closes
// the file and returns the writer to its setup state, so it can write again.
class Writer final : public Object<IWMWriter, IWMHeaderInfo, IWMWriterAdvanced> {
public:
  ~Writer() override { Abandon(); }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMWriter) return Give(static_cast<IWMWriter*>(this), out);
    if (iid == IID_IWMHeaderInfo) return Give(static_cast<IWMHeaderInfo*>(this), out);
    if (iid == IID_IWMWriterAdvanced) return Give(static_cast<IWMWriterAdvanced*>(this), out);
    return E_NOINTERFACE;
  }

  // IWMWriter
  HRESULT SetProfile(IWMProfile* profile) override {
    std::lock_guard lock(mutex_);
    // A live muxer_ means a file is being written, and its channels were built from the current
    // inputs.
    if (muxer_) return NS_E_INVALID_REQUEST;
    if (!profile) return E_POINTER;
    DWORD count = 0;
    HRESULT hr = profile->GetStreamCount(&count);
    if (Failed(hr)) return hr;
    if (count == 0) return NS_E_INVALID_STREAM;
    std::vector<Input> inputs;
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IWMStreamConfig> config;
      hr = profile->GetStream(i, config.put());
      if (Failed(hr)) return hr;
      // The settings are read straight from the library's own class, so another implementation of
      // the interface is refused.
      auto* own = dynamic_cast<StreamConfig*>(config.get());
      if (!own) return E_INVALIDARG;
      Input input;
      input.stream = ComPtr<StreamConfig>::Attach(own->Clone());
      if (own->Type() == WMMEDIATYPE_Video) {
        if (VideoCodecFor(own->Media().Header().subtype) == AV_CODEC_ID_NONE) return NS_E_INVALID_OUTPUT_FORMAT;
        // An input starts out with a format that fits its stream, so SetInputProps is needed only
        // for a different one.
        input.media = DefaultVideoInput(*own);
      } else {
        const auto* wave = own->Media().FormatAs<WAVEFORMATEX>(WMFORMAT_WaveFormatEx);
        if (!wave || AudioCodecFor(wave->wFormatTag) == AV_CODEC_ID_NONE) return NS_E_INVALID_INPUT_FORMAT;
        input.media = DefaultAudioInput(*wave);
      }
      inputs.push_back(std::move(input));
    }
    // Input numbers follow the stream numbers, not the order within the profile. Start builds the
    // channels in this same order, so one index serves both.
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.stream->Number() < b.stream->Number(); });
    // Replaced only once every stream has passed, so a refused profile leaves the earlier inputs
    // in place.
    inputs_ = std::move(inputs);
    return S_OK;
  }

  HRESULT SetOutputFilename(const WCHAR* path) override {
    std::lock_guard lock(mutex_);
    if (muxer_) return NS_E_INVALID_REQUEST;
    if (!path || !*path) return E_INVALIDARG;
    const std::string name = ToUtf8(path);
    // The file must be creatable now, so a wrong folder shows before writing
    // starts; a file made only to see is not left behind.
    const bool existed = access(name.c_str(), F_OK) == 0;
    // Opened without O_TRUNC: an existing file keeps its contents until Start opens it for
    // writing.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return ResultFromErrno(errno);
    close(fd);
    if (!existed) unlink(name.c_str());
    path_ = name;
    return S_OK;
  }

  HRESULT GetInputCount(DWORD* count) override {
    std::lock_guard lock(mutex_);
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(inputs_.size());
    return S_OK;
  }

  HRESULT GetInputProps(DWORD input, IWMInputMediaProps** props) override {
    std::lock_guard lock(mutex_);
    if (!props) return E_POINTER;
    *props = nullptr;
    if (input >= inputs_.size()) return NS_E_INVALID_STREAM;
    WORD length = 0;
    // The first call asks for the length, which includes the terminator, and the second fills the
    // string. The terminator is then dropped because u16string supplies its own.
    inputs_[input].stream->GetConnectionName(nullptr, &length);
    std::u16string connection(length, u'\0');
    inputs_[input].stream->GetConnectionName(connection.data(), &length);
    if (!connection.empty()) connection.pop_back();
    *props = new InputProps(inputs_[input].stream->Type(), inputs_[input].media, connection);
    return S_OK;
  }

  HRESULT SetInputProps(DWORD input, IWMInputMediaProps* props) override {
    std::lock_guard lock(mutex_);
    if (muxer_) return NS_E_INVALID_REQUEST;
    if (input >= inputs_.size()) return NS_E_INVALID_STREAM;
    // A null pointer fails this cast too and ends as E_INVALIDARG.
    auto* own = dynamic_cast<InputProps*>(props);
    if (!own) return E_INVALIDARG;
    Input& in = inputs_[input];
    if (in.stream->Type() == WMMEDIATYPE_Video) {
      VideoInput video;
      if (!DescribeVideoInput(own->Media(), video)) return NS_E_INVALID_INPUT_FORMAT;
      // The codec must take the stream's frame size: open it once to see.
      int error = 0;
      // The probe is closed again at once; Start opens the encoder that is used for the file.
      AVCodecContext* probe = OpenVideoEncoder(*in.stream, false, &error);
      if (!probe) return NS_E_VIDEO_CODEC_ERROR;
      avcodec_free_context(&probe);
    } else {
      AudioInput audio;
      if (!DescribeAudioInput(own->Media(), audio)) return NS_E_INVALID_INPUT_FORMAT;
    }
    in.media = own->Media();
    in.set = true;
    return S_OK;
  }

  HRESULT BeginWriting() override {
    std::lock_guard lock(mutex_);
    if (muxer_ || inputs_.empty() || path_.empty()) return NS_E_INVALID_REQUEST;
    const HRESULT hr = Start();
    // A failed start may leave channels, an open file or a muxer behind. Clearing them also nulls
    // muxer_, so the settings can be corrected and BeginWriting called again.
    if (Failed(hr)) Abandon();
    return hr;
  }

  HRESULT EndWriting() override {
    std::lock_guard lock(mutex_);
    if (!muxer_) return NS_E_INVALID_REQUEST;
    // The first failure is the one returned, but the later steps run all the same, so that the
    // file is finished as far as possible and everything is freed. A sample refused for want of
    // room is kept in refused_ and does not make this call fail.
    HRESULT result = firstError_;
    for (auto& channel : channels_) {
      if (channel->type == WMMEDIATYPE_Audio && channel->fifo) {
        // The last piece of sound is padded to a whole frame of silence.
        const int left = av_audio_fifo_size(channel->fifo);
        // The padding of the last frame is no part of the sound's length.
        channel->soundEnd = channel->samplesQueued;
        if (left > 0) {
          // With a frame size of 2,048 and 500 samples left, 1,548 samples of silence are added.
          // soundEnd is taken before this, because AppendSilence raises samplesQueued.
          const int pad = channel->encoder->frame_size - left;
          if (pad > 0) AppendSilence(*channel, pad);
          const HRESULT hr = EncodeAudio(*channel, true);
          if (Succeeded(result) && Failed(hr)) result = hr;
        }
      }
      // The null frame makes the encoder give out what it still holds and marks the channel as
      // ended, so Drain no longer waits for it.
      const HRESULT hr = Encode(*channel, nullptr);
      if (Succeeded(result) && Failed(hr)) result = hr;
    }
    // Nothing more can arrive, so the queue is emptied without waiting; this has to happen before
    // the trailer.
    const HRESULT drained = Drain(true);
    if (Succeeded(result) && Failed(drained)) result = drained;
    int error = av_write_trailer(muxer_);
    if (error < 0 && Succeeded(result)) result = ResultFromAv(error, NS_E_FILE_WRITE);
    if (muxer_->pb && muxer_->pb->error < 0 && Succeeded(result)) result = ResultFromAv(muxer_->pb->error, NS_E_FILE_WRITE);
    // Closed here and not left to Abandon, which has no way to report an error. Abandon's own call
    // then finds nothing open.
    error = CloseFile();
    if (error < 0 && Succeeded(result)) result = ResultFromAv(error, NS_E_FILE_WRITE);
    Abandon();
    // The seek index is the indexer's work; the file leaves the writer without one.
    const HRESULT stripped = StripAsfIndex(path_);
    if (Failed(stripped) && Succeeded(result)) result = stripped;
    return result;
  }

  HRESULT AllocateSample(DWORD size, INSSBuffer** sample) override {
    if (!sample) return E_POINTER;
    *sample = new (std::nothrow) Sample(size);
    return *sample ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT WriteSample(DWORD input, QWORD time, DWORD flags, INSSBuffer* sample) override {
    std::lock_guard lock(mutex_);
    if (!muxer_) return NS_E_INVALID_REQUEST;
    if (input >= channels_.size()) return NS_E_INVALID_STREAM;
    auto* own = dynamic_cast<Sample*>(sample);
    if (!own) return E_INVALIDARG;
    // Keeps the signed conversion below from turning a huge time negative.
    if (time > static_cast<QWORD>(INT64_MAX / 2)) return E_INVALIDARG;
    if (Failed(firstError_)) return firstError_;
    if (Failed(refused_)) return refused_;
    Channel& channel = *channels_[input];
    // Raised before encoding so that each packet made during this call carries this number, by
    // which DropSample finds it.
    ++sampleSerial_;
    // A video sample that is too short gives E_INVALIDARG, which is not remembered, so the caller
    // may go on with the next one. Other failures are kept and returned for every later sample.
    const HRESULT hr = channel.type == WMMEDIATYPE_Video
                           ? WriteVideo(channel, static_cast<std::int64_t>(time), flags, *own)
                           : WriteAudio(channel, static_cast<std::int64_t>(time), *own);
    // Samples of different inputs may arrive with earlier times; the writer's time never goes
    // back.
    if (Succeeded(hr)) writerTime_ = std::max(writerTime_, time);
    // A file that failed to grow stays failed: later samples are not written. A sample
    // refused whole leaves the file sound: the samples before it are finished as usual.
    if (Failed(hr) && hr != E_INVALIDARG) (sampleRefused_ ? refused_ : firstError_) = hr;
    return hr;
  }

  HRESULT Flush() override {
    std::lock_guard lock(mutex_);
    if (!muxer_) return NS_E_INVALID_REQUEST;
    if (Failed(firstError_)) return firstError_;
    // What waits for another stream to catch up stays queued: the file's
    // packets must not go back in time when that stream's last ones come.
    const HRESULT drained = Drain(false);
    if (Failed(drained)) return firstError_ = drained;
    // Passes the bytes buffered by the muxer's I/O on to roomfile::WritePacket.
    avio_flush(muxer_->pb);
    if (muxer_->pb->error < 0) return firstError_ = ResultFromAv(muxer_->pb->error, NS_E_FILE_WRITE);
    return S_OK;
  }

  // IWMHeaderInfo
  HRESULT GetAttributeByName(WORD* stream, const WCHAR* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    std::lock_guard lock(mutex_);
    if (!stream || !name || !type || !length) return E_POINTER;
    // Attributes belong to the file as a whole, which is stream 0.
    if (*stream != 0) return NS_E_INVALID_STREAM;
    const auto it = attributes_.find(name);
    if (it == attributes_.end()) return E_INVALIDARG;
    // Lengths are in bytes and include the terminator: a four-letter title takes 10.
    const std::size_t bytes = (it->second.size() + 1) * sizeof(WCHAR);
    *type = WMT_TYPE_STRING;
    if (!value) {
      *length = static_cast<WORD>(bytes);
      return S_OK;
    }
    // Unlike CopyText, this leaves the caller's length unchanged; the needed size comes from a
    // call with a null value.
    if (*length < bytes) return E_INVALIDARG;
    std::memcpy(value, it->second.c_str(), bytes);
    *length = static_cast<WORD>(bytes);
    return S_OK;
  }

  HRESULT SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                       WORD length) override {
    std::lock_guard lock(mutex_);
    if (!name || (!value && length > 0)) return E_POINTER;
    if (stream != 0) return NS_E_INVALID_STREAM;
    if (type != WMT_TYPE_STRING) return E_NOTIMPL;
    // Start copies the attributes into the muxer before it writes the header, so a later change
    // could not reach the file.
    if (muxer_) return NS_E_INVALID_REQUEST;
    // The text ends at its terminator or at `length`, whichever comes first.
    std::u16string text;
    // The length counts bytes, and an odd last byte is ignored: 7 bytes hold at most 3 characters.
    for (std::size_t i = 0; i < static_cast<std::size_t>(length) / 2; ++i) {
      WCHAR c = 0;
      // Copied bytewise because the caller's pointer need not be aligned for a WCHAR.
      std::memcpy(&c, value + i * 2, sizeof c);
      if (c == 0) break;
      text.push_back(c);
    }
    attributes_[name] = text;
    return S_OK;
  }

  // IWMWriterAdvanced
  HRESULT GetSyncTolerance(DWORD* milliseconds) override {
    if (!milliseconds) return E_POINTER;
    *milliseconds = syncTolerance_;
    return S_OK;
  }
  HRESULT SetSyncTolerance(DWORD milliseconds) override {
    // In milliseconds, like packet times in the queue. A larger value lets Drain wait longer for a
    // slow stream and keeps more packets in memory.
    syncTolerance_ = milliseconds;
    return S_OK;
  }
  HRESULT SetLiveSource(BOOL live) override {
    live_ = live != 0;
    return S_OK;
  }
  HRESULT IsRealTime(BOOL* realTime) override {
    if (!realTime) return E_POINTER;
    *realTime = live_ ? 1 : 0;
    return S_OK;
  }
  HRESULT GetWriterTime(QWORD* time) override {
    if (!time) return E_POINTER;
    *time = writerTime_;
    return S_OK;
  }

private:
  static MediaType DefaultVideoInput(const StreamConfig& stream) {
    int width = 320, height = 240;
    LONGLONG frameTime = 333333;
    // The result is not needed: without a video format block, the 320 by 240 set above stays.
    StreamSize(stream, width, height, frameTime);
    WMVIDEOINFOHEADER info{};
    info.rcSource = info.rcTarget = RECT{0, 0, width, height};
    info.AvgTimePerFrame = frameTime;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A positive height means bottom-up rows.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    // Uses the padded row size, as DescribeVideoInput does: 960 bytes times 240 rows gives
    // 230,400.
    info.bmiHeader.biSizeImage = static_cast<DWORD>(((width * 24 + 31) / 32) * 4 * height);
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.bFixedSizeSamples = 1;
    type.lSampleSize = info.bmiHeader.biSizeImage;
    type.formattype = WMFORMAT_VideoInfo;
    type.cbFormat = sizeof info;
    // Points at a local; the MediaType built in the return statement copies the block before it
    // goes away.
    type.pbFormat = reinterpret_cast<BYTE*>(&info);
    return MediaType(type);
  }

  // 16-bit PCM at the stream's own rate and channel count, so the default input needs no change of
  // rate.
  static MediaType DefaultAudioInput(const WAVEFORMATEX& stream) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = stream.nChannels;
    wave.nSamplesPerSec = stream.nSamplesPerSec;
    wave.wBitsPerSample = 16;
    wave.nBlockAlign = static_cast<WORD>(wave.nChannels * 2);
    // 44,100 samples a second in 16-bit stereo make 176,400 bytes.
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    WM_MEDIA_TYPE type{};
    type.majortype = WMMEDIATYPE_Audio;
    type.subtype = WMMEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = 1;
    type.lSampleSize = wave.nBlockAlign;
    type.formattype = WMFORMAT_WaveFormatEx;
    type.cbFormat = sizeof wave;
    type.pbFormat = reinterpret_cast<BYTE*>(&wave);
    return MediaType(type);
  }

  HRESULT Start() {
    firstError_ = refused_ = S_OK;
    sampleRefused_ = false;
    framesQueued_ = 0;
    writerTime_ = 0;
    // From here on muxer_ is set and the writer counts as writing. Each failure below simply
    // returns, and BeginWriting cleans up through Abandon.
    int error = avformat_alloc_output_context2(&muxer_, nullptr, "asf", path_.c_str());
    if (error < 0 || !muxer_) return E_OUTOFMEMORY;
    // No library version in the file: the same frames make the same file anywhere.
    muxer_->flags |= AVFMT_FLAG_BITEXACT;
    // Must be known before the encoders open, since it decides whether they put their setup data
    // in the stream's header.
    const bool globalHeader = (muxer_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    for (Input& in : inputs_) {
      auto channel = std::make_unique<Channel>();
      channel->type = in.stream->Type();
      if (channel->type == WMMEDIATYPE_Video) {
        if (!DescribeVideoInput(in.media, channel->video)) return NS_E_INVALID_INPUT_FORMAT;
        channel->encoder = OpenVideoEncoder(*in.stream, globalHeader, &error);
        if (!channel->encoder) return NS_E_VIDEO_CODEC_ERROR;
        int w = 0, h = 0;
        LONGLONG frameTime = 0;
        StreamSize(*in.stream, w, h, frameTime);
        // From 100-ns units to whole milliseconds: 333333 becomes 33. It is at least 1, so a
        // packet never gets a duration of zero from a very short frame time.
        channel->frameDuration = std::max<std::int64_t>(1, frameTime / 10000);
        // The scaler changes both pixel format and size, so an input may differ in size from its
        // stream.
        channel->scaler = sws_getContext(channel->video.width, channel->video.height, channel->video.format,
                                         w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        channel->frame = av_frame_alloc();
        if (!channel->scaler || !channel->frame) return E_OUTOFMEMORY;
        channel->frame->format = AV_PIX_FMT_YUV420P;
        channel->frame->width = w;
        channel->frame->height = h;
        // This one picture buffer is reused for every video sample.
        if (av_frame_get_buffer(channel->frame, 0) < 0) return E_OUTOFMEMORY;
      } else {
        if (!DescribeAudioInput(in.media, channel->audio)) return NS_E_INVALID_INPUT_FORMAT;
        channel->encoder = OpenAudioEncoder(*in.stream, globalHeader, &error);
        if (!channel->encoder) return NS_E_AUDIO_CODEC_ERROR;
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, channel->audio.channels);
        // Converts layout, sample format and rate in one step, so the fifo holds sound exactly as
        // the encoder wants it.
        error = swr_alloc_set_opts2(&channel->resampler, &channel->encoder->ch_layout,
                                    channel->encoder->sample_fmt, channel->encoder->sample_rate, &inLayout,
                                    channel->audio.format, channel->audio.rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (error < 0 || swr_init(channel->resampler) < 0) return NS_E_AUDIO_CODEC_ERROR;
        // Four frames are only the starting size; the fifo grows when more is written to it.
        channel->fifo = av_audio_fifo_alloc(channel->encoder->sample_fmt, channel->encoder->ch_layout.nb_channels,
                                            channel->encoder->frame_size * 4);
        channel->frame = av_frame_alloc();
        if (!channel->fifo || !channel->frame) return E_OUTOFMEMORY;
      }
      channel->stream = avformat_new_stream(muxer_, nullptr);
      if (!channel->stream) return E_OUTOFMEMORY;
      if (avcodec_parameters_from_context(channel->stream->codecpar, channel->encoder) < 0) return E_OUTOFMEMORY;
      // Milliseconds. The queue compares packets of different streams directly, so all streams
      // need the same unit.
      channel->stream->time_base = AVRational{1, 1000};
      if (channel->type == WMMEDIATYPE_Video) channel->stream->avg_frame_rate = channel->encoder->framerate;
      channels_.push_back(std::move(channel));
    }
    // Only these four attributes go into the file. Description is stored under FFmpeg's "comment"
    // tag.
    static const std::pair<const char16_t*, const char*> kNames[] = {
        {u"Title", "title"}, {u"Author", "author"}, {u"Copyright", "copyright"}, {u"Description", "comment"}};
    for (const auto& [attribute, tag] : kNames) {
      const auto it = attributes_.find(attribute);
      if (it != attributes_.end() && !it->second.empty())
        av_dict_set(&muxer_->metadata, tag, ToUtf8(it->second.c_str()).c_str(), 0);
    }
    // Streams may drift apart by the sync tolerance before the muxer writes ahead.
    // The file is written through I/O of our own that holds room ahead of the data: a
    // sample that does not fit on the disk is refused whole, before the muxer takes it,
    // and what was taken before it still has room to be finished.
    file_ = roomfile::RoomFile{};
    // This is where an existing file loses its old contents.
    file_.fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file_.fd < 0) return ResultFromAv(AVERROR(errno), NS_E_FILE_WRITE);
    // Asked for before anything is written, so a file that cannot grow at all fails here.
    if (!roomfile::Reserve(file_, 1)) return ResultFromAv(AVERROR(file_.lastErrno), NS_E_FILE_WRITE);
    auto* buffer = static_cast<unsigned char*>(av_malloc(roomfile::kIoBufferSize));
    // The I/O context keeps a pointer to file_, so CloseFile frees the context before it closes
    // the descriptor.
    muxer_->pb = buffer ? avio_alloc_context(buffer, roomfile::kIoBufferSize, 1, &file_, nullptr,
                                             roomfile::WritePacket, roomfile::Seek)
                        : nullptr;
    if (!muxer_->pb) {
      av_free(buffer);
      return E_OUTOFMEMORY;
    }
    // Tells libavformat that the I/O context is ours, so it does not close it; CloseFile does.
    muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;
    error = avformat_write_header(muxer_, nullptr);
    if (error < 0) return ResultFromAv(error, NS_E_FILE_WRITE);
    return S_OK;
  }

  // Frees everything of the file being written (the file itself stays as it is).
  void Abandon() {
    // Called by the destructor, after a failed start and at the end of writing, so it has to cope
    // with any part being absent. Packets are held by plain pointers and need freeing one by one.
    for (AVPacket* p : queue_) av_packet_free(&p);
    queue_.clear();
    lastWritten_ = -1;
    channels_.clear();
    // Has to come before the muxer is freed, because the I/O context is reached through it.
    CloseFile();
    if (muxer_) {
      avformat_free_context(muxer_);
      muxer_ = nullptr;
    }
  }

  // Flushes and frees the I/O, gives back the room the data did not use and closes
  // the file; an AVERROR when any of that failed.
  int CloseFile() {
    int error = 0;
    if (muxer_ && muxer_->pb) {
      avio_flush(muxer_->pb);
      if (muxer_->pb->error < 0) error = muxer_->pb->error;
      // Freed through the context and not through the pointer from Start, since libavformat may
      // have replaced the buffer in the meantime.
      av_freep(&muxer_->pb->buffer);
      avio_context_free(&muxer_->pb);
    }
    if (file_.fd >= 0) {
      // Runs after the flush, when the data has reached its final length. An earlier error is kept
      // in preference to this one.
      if (!roomfile::GiveBackRoom(file_) && !error) error = AVERROR(errno);
      if (::close(file_.fd) != 0 && !error) error = AVERROR(errno);
      // Marks the file as closed, so a second call does nothing.
      file_.fd = -1;
    }
    return error;
  }

  // Holds room for everything the muxer has been given (its position) or waits to
  // be given (the queue), an eighth more for the data packets' own headers and
  // padding, and what finishing writes. False (with the disk's error) when the
  // file cannot grow that far.
  bool ReserveForQueue() {
    std::int64_t queued = 0;
    // The 64 bytes are an allowance for each packet's own overhead.
    for (const AVPacket* p : queue_) queued += p->size + 64;
    // At position 1,000,000 with 8,000 queued bytes and 100 frames, this is 1,000,000 + 8,000 +
    // 1,000 + 8,192 + 1,600 = 1,018,792.
    const std::int64_t needed = avio_tell(muxer_->pb) + queued + queued / 8 + kReserveMargin +
                                kReservePerFrame * static_cast<std::int64_t>(framesQueued_);
    return roomfile::Reserve(file_, needed);
  }

  HRESULT WriteVideo(Channel& channel, std::int64_t time, DWORD flags, const Sample& sample) {
    const VideoInput& in = channel.video;
    // A longer sample is accepted and its extra bytes are ignored.
    if (sample.Length() < in.imageSize) return E_INVALIDARG;
    // The encoder may still hold a reference to the last picture. This gives the frame a buffer of
    // its own in that case, so the scaler does not draw over a picture still in use.
    if (av_frame_make_writable(channel.frame) < 0) return E_OUTOFMEMORY;
    const std::uint8_t* source = sample.Data();
    int stride = in.stride;
    if (in.bottomUp) {
      // The top line is the last one in memory. With 4 rows of 968 bytes, reading starts at byte
      // 2,904 and steps back 968 each row.
      source += static_cast<std::size_t>(in.stride) * static_cast<std::size_t>(in.height - 1);
      stride = -stride;
    }
    const std::uint8_t* planes[4] = {source, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(channel.scaler, planes, strides, 0, in.height, channel.frame->data, channel.frame->linesize);
    channel.frame->pts = channel.nextPts++;
    // A sample marked as a clean point is forced to be a key frame; otherwise the encoder chooses.
    channel.frame->pict_type = (flags & WM_SF_CLEANPOINT) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // Taken out again by Encode when a packet appears, which may be during a later call if the
    // encoder delays its output.
    channel.times.push_back(time);
    return Encode(channel, channel.frame);
  }

  // The count is in samples at the encoder's rate, as the silence goes straight into the fifo past
  // the resampler. If memory runs out, nothing is added and samplesQueued stays correct.
  void AppendSilence(Channel& channel, int samples) {
    AVFrame* silence = av_frame_alloc();
    if (!silence) return;
    silence->format = channel.encoder->sample_fmt;
    silence->nb_samples = samples;
    av_channel_layout_copy(&silence->ch_layout, &channel.encoder->ch_layout);
    if (av_frame_get_buffer(silence, 0) == 0) {
      av_samples_set_silence(silence->extended_data, 0, samples, channel.encoder->ch_layout.nb_channels,
                             channel.encoder->sample_fmt);
      av_audio_fifo_write(channel.fifo, reinterpret_cast<void**>(silence->extended_data), samples);
      channel.samplesQueued += samples;
    }
    av_frame_free(&silence);
  }

  HRESULT WriteAudio(Channel& channel, std::int64_t time, const Sample& sample) {
    const AudioInput& in = channel.audio;
    // Bytes of an incomplete last block are dropped.
    const int count = static_cast<int>(sample.Length() / static_cast<DWORD>(in.blockAlign));
    const int rate = channel.encoder->sample_rate;
    // A sample that starts after the end of the sound so far leaves a gap of silence.
    const std::int64_t start = av_rescale(time, rate, kUnitsPerSecond);
    // The resampler's delay counts as sound already received. At 44,100 Hz, a sample at 2 s starts
    // at 88,200; with 66,150 queued and no delay, the gap is 22,050, half a second. A negative gap
    // changes nothing: the sound is appended directly.
    const std::int64_t gap = start - channel.samplesQueued - swr_get_delay(channel.resampler, rate);
    // One call fills at most 600 seconds of silence, which also keeps the count within an int.
    if (gap > 0) AppendSilence(channel, static_cast<int>(std::min<std::int64_t>(gap, std::int64_t{rate} * 600)));
    if (count > 0) {
      // An upper bound that includes what the resampler still holds from earlier calls.
      const int capacity = swr_get_out_samples(channel.resampler, count);
      std::uint8_t** converted = nullptr;
      int lineSize = 0;
      if (av_samples_alloc_array_and_samples(&converted, &lineSize, channel.encoder->ch_layout.nb_channels,
                                             capacity, channel.encoder->sample_fmt, 0) < 0)
        return E_OUTOFMEMORY;
      // One plane is enough because PCM input is interleaved.
      const std::uint8_t* planes[1] = {sample.Data()};
      const int made = swr_convert(channel.resampler, converted, capacity, planes, count);
      // Zero is no error: the resampler may keep a short input until more arrives.
      if (made > 0) {
        av_audio_fifo_write(channel.fifo, reinterpret_cast<void**>(converted), made);
        channel.samplesQueued += made;
      }
      // The first call frees the samples and the second the array of pointers. Both come before
      // the error check, so a failed conversion frees them too.
      av_freep(&converted[0]);
      av_freep(&converted);
      if (made < 0) return NS_E_AUDIO_CODEC_ERROR;
    }
    return EncodeAudio(channel, false);
  }

  // Encodes every whole frame in the fifo (and, with `all`, the rest).
  HRESULT EncodeAudio(Channel& channel, bool all) {
    const int frameSize = channel.encoder->frame_size;
    // With frames of 2,048, a fifo of 5,000 samples gives two frames, and 904 samples wait for the
    // next call unless `all` is set.
    while (av_audio_fifo_size(channel.fifo) >= frameSize || (all && av_audio_fifo_size(channel.fifo) > 0)) {
      const int n = std::min(frameSize, av_audio_fifo_size(channel.fifo));
      // Lets go of the previous buffer, which the encoder may still be using, and a new one is
      // allocated for each frame.
      av_frame_unref(channel.frame);
      channel.frame->nb_samples = n;
      channel.frame->format = channel.encoder->sample_fmt;
      channel.frame->sample_rate = channel.encoder->sample_rate;
      av_channel_layout_copy(&channel.frame->ch_layout, &channel.encoder->ch_layout);
      if (av_frame_get_buffer(channel.frame, 0) < 0) return E_OUTOFMEMORY;
      av_audio_fifo_read(channel.fifo, reinterpret_cast<void**>(channel.frame->extended_data), n);
      channel.frame->pts = channel.audioPts;
      // Advances by the samples sent, so audio times have no holes; gaps exist only as the silence
      // already in the fifo.
      channel.audioPts += n;
      const HRESULT hr = Encode(channel, channel.frame);
      if (Failed(hr)) return hr;
    }
    return S_OK;
  }

  // Packets wait here, in time order, until every stream has caught up with them
  // (or they are the sync tolerance old), so the file's packets never go back in time.
  void Queue(AVPacket* packet) {
    // The search runs from the back because new packets are usually the latest. Packets with equal
    // times keep their order of arrival. The queue owns the packet from here on.
    auto at = queue_.end();
    while (at != queue_.begin() && (*(at - 1))->dts > packet->dts) --at;
    queue_.insert(at, packet);
  }

  // Takes the packets of one sample (by its serial) out of the queue.
  void DropSample(std::uint64_t serial) {
    // The serial is stored as a pointer value, only to be compared and never followed.
    const auto tag = reinterpret_cast<void*>(static_cast<std::uintptr_t>(serial));
    for (auto it = queue_.begin(); it != queue_.end();) {
      if ((*it)->opaque == tag) {
        av_packet_free(&*it);
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }

  HRESULT Drain(bool all) {
    while (!queue_.empty()) {
      AVPacket* front = queue_.front();
      // With a tolerance of 1,000 ms, a packet at 0 leaves as soon as the queue reaches 1,001,
      // even if another stream is still behind.
      bool ready = all || queue_.back()->dts - front->dts > static_cast<std::int64_t>(syncTolerance_);
      if (!ready) {
        // Otherwise each other stream must have queued something at or after this time, or have
        // ended. A stream without packets yet counts as -1 and holds back even a packet at 0.
        ready = true;
        for (const auto& c : channels_)
          if (c->stream->index != front->stream_index && !c->ended && c->lastQueued < front->dts) ready = false;
      }
      if (!ready) break;
      queue_.pop_front();
      // A stream later than the tolerance allows is written at the file's present time.
      if (front->dts < lastWritten_) {
        front->pts = std::max(front->pts, lastWritten_);
        front->dts = lastWritten_;
      }
      // Taken after the correction above, so the times given to the muxer never decrease.
      lastWritten_ = front->dts;
      // Packets are already in order, so the muxer's own interleaving is not needed. This call
      // does not take the packet over, which is why it is freed here, also after an error.
      const int error = av_write_frame(muxer_, front);
      av_packet_free(&front);
      if (error < 0) return ResultFromAv(error, NS_E_FILE_WRITE);
      if (muxer_->pb && muxer_->pb->error < 0) return ResultFromAv(muxer_->pb->error, NS_E_FILE_WRITE);
    }
    return S_OK;
  }

  // Sends a frame (null: the end) to the encoder and writes the packets it makes.
  HRESULT Encode(Channel& channel, AVFrame* frame) {
    int error = avcodec_send_frame(channel.encoder, frame);
    // AVERROR_EOF only says that the encoder has already been told of the end.
    if (error < 0 && error != AVERROR_EOF) return channel.type == WMMEDIATYPE_Video ? NS_E_VIDEO_CODEC_ERROR
                                                                                  : NS_E_AUDIO_CODEC_ERROR;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return E_OUTOFMEMORY;
    HRESULT result = S_OK;
    // One frame may give no packet or several, and the null frame gives all that are left, so
    // packets are fetched until the encoder has none.
    while ((error = avcodec_receive_packet(channel.encoder, packet)) == 0) {
      if (channel.type == WMMEDIATYPE_Video) {
        // Each packet takes the oldest waiting sample time, in milliseconds. If none waits, it
        // follows the previous packet by one frame duration.
        std::int64_t ms = channel.times.empty() ? channel.lastDts + channel.frameDuration : channel.times.front() / 10000;
        if (!channel.times.empty()) channel.times.pop_front();
        // Video times must rise strictly: a second frame that also falls on 40 ms goes to 41.
        if (ms <= channel.lastDts) ms = channel.lastDts + 1;
        channel.lastDts = ms;
        packet->pts = packet->dts = ms;
        packet->duration = channel.frameDuration;
      } else {
        // The encoder's look-ahead would start the sound before zero; it starts with the video.
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += channel.encoder->initial_padding;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += channel.encoder->initial_padding;
        // With 44,500 real samples, a last packet starting at 43,008 and 2,048 long is cut to
        // 1,492. This happens before the rescale, while all values still count samples.
        if (channel.soundEnd >= 0 && packet->pts != AV_NOPTS_VALUE && packet->pts + packet->duration > channel.soundEnd)
          packet->duration = std::max<std::int64_t>(0, channel.soundEnd - packet->pts);
        av_packet_rescale_ts(packet, channel.encoder->time_base, channel.stream->time_base);
      }
      packet->stream_index = channel.stream->index;
      packet->opaque = reinterpret_cast<void*>(static_cast<std::uintptr_t>(sampleSerial_));
      // Set for audio and video alike, in milliseconds by now, so Drain can compare the streams.
      channel.lastQueued = packet->dts;
      Queue(packet);
      // The queue has taken the previous packet, so the next round needs a new one.
      packet = av_packet_alloc();
      if (!packet) return E_OUTOFMEMORY;
    }
    av_packet_free(&packet);
    if (frame == nullptr) channel.ended = true;
    // Room is checked only for real frames. The final flush is not refused here and draws on the
    // room held before.
    if (frame && Succeeded(result)) {
      if (channel.type == WMMEDIATYPE_Video) ++framesQueued_;
      // Comes before Drain, so the packets just made are still in the queue and can be taken out
      // again.
      if (!ReserveForQueue()) {
        // The sample does not fit: its packets leave the queue unwritten, and the file
        // keeps the samples before it.
        const int why = file_.lastErrno;
        DropSample(sampleSerial_);
        // Makes WriteSample store the failure in refused_ and not in firstError_, so EndWriting
        // can still succeed.
        sampleRefused_ = true;
        return ResultFromAv(AVERROR(why ? why : ENOSPC), NS_E_FILE_WRITE);
      }
    }
    const HRESULT drained = Drain(false);
    if (Failed(drained)) return drained;
    if (Succeeded(result) && muxer_->pb && muxer_->pb->error < 0)
      result = ResultFromAv(muxer_->pb->error, NS_E_FILE_WRITE);
    return result;
  }

  // Private steps such as Start, Encode and Drain take no lock themselves; they rely on the public
  // call above them holding it.
  std::mutex mutex_;
  std::vector<Input> inputs_;
  std::string path_;
  std::map<std::u16string, std::u16string> attributes_;
  DWORD syncTolerance_ = 1000;
  bool live_ = true;
  // The latest time among the accepted samples, in 100-ns units.
  QWORD writerTime_ = 0;
  // Non-null exactly while a file is being written; the public calls test it to tell setup from
  // writing.
  AVFormatContext* muxer_ = nullptr;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::deque<AVPacket*> queue_;
  std::int64_t lastWritten_ = -1;
  // The first failure that damages the file. It stops further samples and is what EndWriting
  // returns.
  HRESULT firstError_ = S_OK;
  HRESULT refused_ = S_OK;      // the first sample refused for want of room
  bool sampleRefused_ = false;
  roomfile::RoomFile file_;
  std::uint64_t sampleSerial_ = 0;  // of the sample being written; its packets carry it
  std::uint64_t framesQueued_ = 0;  // video frames given to the encoders so far
};

}  // namespace

// The log level belongs to the whole process. It is silenced only when it lies between error and
// info, so a program that asked for more detail, or for less, keeps its setting.
HRESULT CreateWriter(IWMWriter** writer) {
  if (!writer) return E_POINTER;
  // The encoders' notes are not the user's business; errors come back as results.
  // (A refused frame size, say, comes back as NS_E_VIDEO_CODEC_ERROR.)
  if (av_log_get_level() >= AV_LOG_ERROR && av_log_get_level() <= AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
  *writer = new (std::nothrow) Writer();
  // The new writer's single reference belongs to the caller.
  return *writer ? S_OK : E_OUTOFMEMORY;
}

}  // namespace wmf::detail
