// Shared by the runtime's tests: a movie written through the runtime's own
// interfaces, and what FFmpeg reads back from a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "wmf/wmsdk.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace wmftest {

using namespace wmf;

// Widens byte by byte without decoding UTF-8, so it suits ASCII text only, such as the test paths.
inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The codec's stream configuration, or null.
inline ComPtr<IWMStreamConfig> CodecFormat(const GUID& type, DWORD codec, DWORD format) {
  ComPtr<IWMProfileManager> manager;
  // EXPECT and not ASSERT, because gtest's ASSERT needs a function that returns void. The helper
  // goes on, and the caller has to check for null.
  EXPECT_EQ(WMCreateProfileManager(manager.put()), S_OK);
  auto info = manager.As<IWMCodecInfo2>(IID_IWMCodecInfo2);
  ComPtr<IWMStreamConfig> config;
  if (info) info->GetCodecFormat(type, codec, format, config.put());
  return config;
}

// The video codec index of `name` ("Windows Media Video 8"), or -1.
inline int VideoCodecIndex(const std::u16string& name) {
  ComPtr<IWMProfileManager> manager;
  WMCreateProfileManager(manager.put());
  auto info = manager.As<IWMCodecInfo2>(IID_IWMCodecInfo2);
  DWORD count = 0;
  info->GetCodecInfoCount(WMMEDIATYPE_Video, &count);
  for (DWORD i = 0; i < count; ++i) {
    WCHAR buffer[256];
    // The call takes the buffer's capacity here and writes the name's length back, so it must be
    // set afresh on each pass.
    DWORD length = 256;
    if (info->GetCodecName(WMMEDIATYPE_Video, i, buffer, &length) == S_OK && name == buffer)
      return static_cast<int>(i);
  }
  return -1;
}

inline std::vector<BYTE> MediaTypeOf(IWMMediaProps* props) {
  // Asks for the size first, then fills a block of that size; a failure in either call gives an
  // empty vector. The block holds the WM_MEDIA_TYPE with its format data behind it, and pbFormat
  // points into it, so the vector must outlive each use of those pointers.
  DWORD size = 0;
  if (Failed(props->GetMediaType(nullptr, &size))) return {};
  std::vector<BYTE> block(size);
  if (Failed(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &size))) return {};
  return block;
}

// The defaults describe a small movie with sound that the codecs accept. The bitrate is in bits a
// second, and an empty title means that no title attribute is written.
struct MovieShape {
  int width = 64;
  int height = 48;
  int fps = 25;
  int depth = 24;  // 15 (5-5-5), 16 (5-6-5), 24, 32
  std::u16string codec = u"Windows Media Video 8";
  DWORD bitrate = 300000;
  bool audio = true;
  std::u16string title;
};

// A frame of the shape's depth, bottom-up: the top half red, the bottom half blue.
inline std::vector<BYTE> TwoColourFrame(const MovieShape& shape) {
  // 5-5-5 pixels also fill 16 bits, so depth 15 is laid out as 16.
  const int bits = shape.depth == 15 ? 16 : shape.depth;
  // Rows are padded to a multiple of 4 bytes. At 24 bits, 64 pixels need 192 bytes exactly, while
  // 65 pixels need 195 and get 196. FrameSize computes the same stride, and the two must stay in
  // step.
  const int stride = ((shape.width * bits + 31) / 32) * 4;
  std::vector<BYTE> frame(static_cast<std::size_t>(stride * shape.height));
  for (int row = 0; row < shape.height; ++row) {
    const bool top = row >= shape.height / 2;  // bottom-up: the last rows are the top of the picture
    BYTE* p = frame.data() + row * stride;
    for (int x = 0; x < shape.width; ++x) {
      const int r = top ? 255 : 0, b = top ? 0 : 255;
      // Bytes lie in the order blue, green, red. The fourth byte of a 32-bit pixel keeps the zero
      // it got from the vector.
      if (bits == 24 || bits == 32) {
        p[x * (bits / 8) + 0] = static_cast<BYTE>(b);
        p[x * (bits / 8) + 1] = 0;
        p[x * (bits / 8) + 2] = static_cast<BYTE>(r);
      } else {
        // Each channel keeps its upper five bits, 255 >> 3 = 31. Red becomes 0xF800 for 5-6-5 and
        // 0x7C00 for 5-5-5, and blue is 0x001F in both. Green is zero throughout, so it has no
        // term.
        const std::uint16_t v = shape.depth == 16
                                    ? static_cast<std::uint16_t>(((r >> 3) << 11) | (b >> 3))
                                    : static_cast<std::uint16_t>(((r >> 3) << 10) | (b >> 3));
        std::memcpy(p + x * 2, &v, 2);
      }
    }
  }
  return frame;
}

// Builds the profile (video stream 1, audio stream 2 of the cheapest format
// when wanted) and a writer on it with RGB input of the shape's depth.
class MovieWriter {
public:
  // Only stores the shape. Setup creates the writer and has to run before any other call that uses
  // it.
  explicit MovieWriter(const MovieShape& shape) : shape_(shape) {}

  HRESULT Setup(const std::string& path) {
    HRESULT hr = WMCreateWriter(nullptr, writer_.put());
    if (Failed(hr)) return hr;
    ComPtr<IWMProfileManager> manager;
    WMCreateProfileManager(manager.put());
    ComPtr<IWMProfile> profile;
    if (Failed(hr = manager->CreateEmptyProfile(WMT_VER_7_0, profile.put()))) return hr;
    const int codec = VideoCodecIndex(shape_.codec);
    // Without this check -1 would turn into a huge unsigned codec index.
    if (codec < 0) return E_FAIL;
    auto info = manager.As<IWMCodecInfo2>(IID_IWMCodecInfo2);
    ComPtr<IWMStreamConfig> video;
    info->GetCodecFormat(WMMEDIATYPE_Video, static_cast<DWORD>(codec), 0, video.put());
    auto videoProps = video.As<IWMMediaProps>(IID_IWMMediaProps);
    // Starts from the codec's own format and changes only size, rate and frame time, so any codec
    // data behind the header stays in place. `mt` and `vih` point into `type`, which must live
    // until SetMediaType below.
    std::vector<BYTE> type = MediaTypeOf(videoProps.get());
    auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(type.data());
    auto* vih = reinterpret_cast<WMVIDEOINFOHEADER*>(mt->pbFormat);
    // Source, target and bitmap sizes are set together so that no cropping or scaling is asked
    // for.
    vih->rcSource.right = vih->rcTarget.right = vih->bmiHeader.biWidth = shape_.width;
    vih->rcSource.bottom = vih->rcTarget.bottom = vih->bmiHeader.biHeight = shape_.height;
    vih->dwBitRate = shape_.bitrate;
    // A frame's length in 100 ns units: 400000 at 25 fps, 333333 at 30.
    vih->AvgTimePerFrame = 10000000 / shape_.fps;
    ComPtr<IWMStreamConfig> stream;
    profile->CreateNewStream(WMMEDIATYPE_Video, stream.put());
    auto streamProps = stream.As<IWMMediaProps>(IID_IWMMediaProps);
    // Video is added first as stream 1 and audio second as 2; the tests rely on this when they
    // read FFmpeg's streams 0 and 1.
    stream->SetStreamNumber(1);
    stream->SetBitrate(shape_.bitrate);
    if (Failed(hr = streamProps->SetMediaType(mt))) return hr;
    if (Failed(hr = profile->AddStream(stream.get()))) return hr;
    if (shape_.audio) {
      ComPtr<IWMStreamConfig> audio;
      profile->CreateNewStream(WMMEDIATYPE_Audio, audio.put());
      ComPtr<IWMStreamConfig> cheapest = CheapestAudio(info.get());
      auto audioProps = cheapest.As<IWMMediaProps>(IID_IWMMediaProps);
      std::vector<BYTE> at = MediaTypeOf(audioProps.get());
      audio->SetStreamNumber(2);
      audio.As<IWMMediaProps>(IID_IWMMediaProps)->SetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(at.data()));
      if (Failed(hr = profile->AddStream(audio.get()))) return hr;
    }
    // The profile has to be set before SetInputs, because the writer's inputs follow from its
    // streams.
    if (Failed(hr = writer_->SetProfile(profile.get()))) return hr;
    if (Failed(hr = writer_->SetOutputFilename(U16(path).c_str()))) return hr;
    if (!shape_.title.empty()) {
      auto header = writer_.As<IWMHeaderInfo>(IID_IWMHeaderInfo);
      // The length is in bytes and includes the closing null: "Clock" gives (5 + 1) * 2 = 12.
      header->SetAttribute(0, u"Title", WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(shape_.title.c_str()),
                           static_cast<WORD>((shape_.title.size() + 1) * 2));
    }
    return SetInputs();
  }

  static ComPtr<IWMStreamConfig> CheapestAudio(IWMCodecInfo2* info) {
    ComPtr<IWMStreamConfig> best;
    // Starting at the largest DWORD lets the first real rate win. The comparison below is strict,
    // so the earlier of two equal rates stays. With no formats at all the result is null.
    DWORD bestRate = 0xFFFFFFFF, codecs = 0;
    info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs);
    for (DWORD c = 0; c < codecs; ++c) {
      DWORD formats = 0;
      info->GetCodecFormatCount(WMMEDIATYPE_Audio, c, &formats);
      for (DWORD f = 0; f < formats; ++f) {
        ComPtr<IWMStreamConfig> config;
        info->GetCodecFormat(WMMEDIATYPE_Audio, c, f, config.put());
        DWORD rate = 0;
        config->GetBitrate(&rate);
        if (rate < bestRate) {
          bestRate = rate;
          best = config;
        }
      }
    }
    return best;
  }

  // Asks each input for its type and records its number, so WriteVideo and WriteSilence do not
  // depend on the order in which the writer lists them.
  HRESULT SetInputs() {
    DWORD inputs = 0;
    writer_->GetInputCount(&inputs);
    for (DWORD i = 0; i < inputs; ++i) {
      ComPtr<IWMInputMediaProps> props;
      writer_->GetInputProps(i, props.put());
      GUID type{};
      props->GetType(&type);
      HRESULT hr;
      if (type == WMMEDIATYPE_Audio) {
        audioInput_ = i;
        // One channel of 8-bit samples at 8000 Hz, so 8000 bytes a second. WriteMovie's 8 bytes
        // for each millisecond depend on this format.
        WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
        WM_MEDIA_TYPE mt{WMMEDIATYPE_Audio, WMMEDIASUBTYPE_PCM, 1, 0, 1, WMFORMAT_WaveFormatEx, nullptr,
                         sizeof wave, reinterpret_cast<BYTE*>(&wave)};
        if (Failed(hr = props->SetMediaType(&mt))) return hr;
      } else {
        videoInput_ = i;
        // The colour masks must follow the header directly, since the 16-bit formats are read as
        // one block of header and masks.
        struct {
          WMVIDEOINFOHEADER vih;
          DWORD masks[3];
        } block{};
        const int bits = shape_.depth == 15 ? 16 : shape_.depth;
        block.vih.rcSource = block.vih.rcTarget = RECT{0, 0, shape_.width, shape_.height};
        block.vih.AvgTimePerFrame = 10000000 / shape_.fps;
        // A positive height means bottom-up rows, as TwoColourFrame builds them. The 16-bit depths
        // use compression 3, bit fields, which makes the masks count; the others use 0, plain RGB.
        block.vih.bmiHeader = BITMAPINFOHEADER{40, shape_.width, shape_.height, 1, static_cast<WORD>(bits),
                                               bits == 16 ? 3u : 0u, FrameSize(), 0, 0, 0, 0};
        GUID sub = shape_.depth == 15 ? MEDIASUBTYPE_RGB555
                   : shape_.depth == 16 ? MEDIASUBTYPE_RGB565
                   : shape_.depth == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
        // Depths 15 and 16 both state 16 bits in the header, so only the subtype and these masks
        // tell them apart.
        if (shape_.depth == 15) block.masks[0] = 0x7C00, block.masks[1] = 0x03E0, block.masks[2] = 0x001F;
        if (shape_.depth == 16) block.masks[0] = 0xF800, block.masks[1] = 0x07E0, block.masks[2] = 0x001F;
        // The format length covers just what is used: 88 bytes of header, or 100 with three 4-byte
        // masks.
        WM_MEDIA_TYPE mt{WMMEDIATYPE_Video, sub, 1, 0, FrameSize(), WMFORMAT_VideoInfo, nullptr,
                         static_cast<ULONG>(bits == 16 ? 100 : 88), reinterpret_cast<BYTE*>(&block)};
        if (Failed(hr = props->SetMediaType(&mt))) return hr;
      }
      // A format the writer will not take ends Setup with that error, leaving later inputs unset.
      if (Failed(hr = writer_->SetInputProps(i, props.get()))) return hr;
    }
    return S_OK;
  }

  DWORD FrameSize() const {
    // The default 64 x 48 shape at 24 bits gives 192 * 48 = 9216 bytes, the size a frame passed to
    // WriteVideo should have.
    const int bits = shape_.depth == 15 ? 16 : shape_.depth;
    return static_cast<DWORD>(((shape_.width * bits + 31) / 32) * 4 * shape_.height);
  }

  // Copies the frame into a sample from the writer, so the caller can reuse its vector at once.
  // The time is in 100 ns units. The local reference to the sample ends on return.
  HRESULT WriteVideo(QWORD time, const std::vector<BYTE>& frame) {
    ComPtr<INSSBuffer> sample;
    writer_->AllocateSample(static_cast<DWORD>(frame.size()), sample.put());
    BYTE* p = nullptr;
    DWORD length = 0;
    sample->GetBufferAndLength(&p, &length);
    std::memcpy(p, frame.data(), frame.size());
    return writer_->WriteSample(videoInput_, time, 0, sample.get());
  }

  HRESULT WriteSilence(QWORD time, DWORD bytes) {
    ComPtr<INSSBuffer> sample;
    writer_->AllocateSample(bytes, sample.put());
    BYTE* p = nullptr;
    DWORD length = 0;
    sample->GetBufferAndLength(&p, &length);
    // 8-bit PCM is unsigned with its middle at 0x80; zeros would be the lowest level and not
    // silence.
    std::memset(p, 0x80, length);
    return writer_->WriteSample(audioInput_, time, 0, sample.get());
  }

  // The pointer is only lent: the caller must not release it, and it ends with this object.
  IWMWriter* Writer() { return writer_.get(); }

private:
  MovieShape shape_;
  ComPtr<IWMWriter> writer_;
  // Starting values only; SetInputs replaces them with what the writer reports. Without audio,
  // audioInput_ names no input, so WriteSilence must not be called.
  DWORD videoInput_ = 0, audioInput_ = 1;
};

// What FFmpeg reads back from a file.
struct Packet {
  // FFmpeg's index counted from zero, not the stream number set in the profile.
  int stream;
  std::int64_t ptsMs;
  bool key;
};

struct FileInfo {
  bool opened = false;
  std::string format;
  std::vector<std::string> codecs;  // by stream
  int width = 0, height = 0;
  std::vector<Packet> packets;
  std::int64_t durationMs = 0;
  std::string title, author, copyright, comment;
};

inline FileInfo ReadFile(const std::string& path) {
  FileInfo info;
  AVFormatContext* ctx = nullptr;
  // On failure FFmpeg frees the context itself, so returning with `opened` still false leaks
  // nothing.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return info;
  if (avformat_find_stream_info(ctx, nullptr) < 0) {
    avformat_close_input(&ctx);
    return info;
  }
  info.opened = true;
  info.format = ctx->iformat->name;
  // FFmpeg gives the duration in microseconds; -1 stands for a file that does not tell it.
  info.durationMs = ctx->duration == AV_NOPTS_VALUE ? -1 : ctx->duration / 1000;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    info.codecs.push_back(avcodec_get_name(par->codec_id));
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) info.width = par->width, info.height = par->height;
  }
  auto tag = [&](const char* name) {
    // With flags at 0 the key matches whatever its case, and a missing tag becomes an empty
    // string.
    const AVDictionaryEntry* e = av_dict_get(ctx->metadata, name, nullptr, 0);
    return e ? std::string(e->value) : std::string();
  };
  info.title = tag("title");
  info.author = tag("author");
  info.copyright = tag("copyright");
  info.comment = tag("comment");
  AVPacket* packet = av_packet_alloc();
  // Packets are listed without decoding. The loop ends at the end of the file and on a read error
  // alike, so a damaged file yields the packets before the damage.
  while (av_read_frame(ctx, packet) >= 0) {
    const AVRational tb = ctx->streams[packet->stream_index]->time_base;
    // Each stream has its own time base, so times are brought to milliseconds before they can be
    // compared.
    info.packets.push_back(Packet{packet->stream_index, av_rescale_q(packet->pts, tb, AVRational{1, 1000}),
                                  (packet->flags & AV_PKT_FLAG_KEY) != 0});
    // Each packet read holds its own data reference, which has to be dropped before the next read.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&ctx);
  return info;
}

// The first decoded video picture as RGB24 (top-down), empty when none.
inline std::vector<BYTE> FirstPicture(const std::string& path, int& width, int& height) {
  std::vector<BYTE> rgb;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return rgb;
  avformat_find_stream_info(ctx, nullptr);
  const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // A file without video gives a negative index, then a null codec and a null context; the
  // decoding is skipped and the result stays empty.
  const AVCodec* codec = index >= 0 ? avcodec_find_decoder(ctx->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (dec && avcodec_parameters_to_context(dec, ctx->streams[index]->codecpar) >= 0 &&
      avcodec_open2(dec, codec, nullptr) >= 0) {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool done = false;
    while (!done && av_read_frame(ctx, packet) >= 0) {
      // A decoder may take a packet and have no picture yet. That is no error here: the loop
      // simply goes on to the next packet.
      if (packet->stream_index == index && avcodec_send_packet(dec, packet) >= 0 &&
          avcodec_receive_frame(dec, frame) >= 0) {
        width = frame->width;
        height = frame->height;
        // Rows are packed without padding, 3 bytes a pixel, so a caller finds a pixel at (y *
        // width + x) * 3.
        rgb.resize(static_cast<std::size_t>(width * height * 3));
        SwsContext* sws = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                         AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* planes[1] = {rgb.data()};
        int strides[1] = {width * 3};
        sws_scale(sws, frame->data, frame->linesize, 0, height, planes, strides);
        sws_freeContext(sws);
        done = true;
      }
      av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  // Accepts a null context, so the paths without a decoder need no check of their own.
  avcodec_free_context(&dec);
  avformat_close_input(&ctx);
  return rgb;
}

}  // namespace wmftest
