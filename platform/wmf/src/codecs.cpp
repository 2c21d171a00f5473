// The codecs the runtime offers (the FFmpeg encoders that ASF files carry), the
// profile manager that lists them, and profiles.
#include <memory>
#include <mutex>
#include <vector>

#include "objects.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace wmf::detail {
namespace {

struct VideoCodec {
  const char16_t* name;
  AVCodecID id;
  GUID subtype;
  DWORD fourcc;
};

constexpr VideoCodec kVideoCodecs[] = {
    {u"Windows Media Video 7", AV_CODEC_ID_WMV1, WMMEDIASUBTYPE_WMV1, 0x31564D57},
    {u"Windows Media Video 8", AV_CODEC_ID_WMV2, WMMEDIASUBTYPE_WMV2, 0x32564D57},
};

struct AudioChoice {
  DWORD bitrate;
  DWORD sampleRate;
  WORD channels;
};

struct AudioCodec {
  const char16_t* name;
  AVCodecID id;
  WORD tag;
  std::vector<AudioChoice> choices;
};

const AudioCodec kAudioCodecs[] = {
    {u"Windows Media Audio V1", AV_CODEC_ID_WMAV1, WAVE_FORMAT_MSAUDIO1,
     {{32000, 22050, 1}, {48000, 32000, 2}, {64000, 44100, 2}, {128000, 44100, 2}}},
    {u"Windows Media Audio V2", AV_CODEC_ID_WMAV2, WAVE_FORMAT_WMAUDIO2,
     {{24000, 8000, 1}, {32000, 16000, 1}, {48000, 22050, 2}, {64000, 44100, 2}, {128000, 44100, 2},
      {160000, 48000, 2}}},
};

// One audio format as the encoder really makes it (its block size and codec data).
struct AudioFormat {
  std::vector<BYTE> wave;  // WAVEFORMATEX and its codec data
  std::u16string description;
  DWORD bitrate;
};

struct CodecList {
  std::vector<const VideoCodec*> video;
  struct Audio {
    const AudioCodec* codec;
    std::vector<AudioFormat> formats;
  };
  std::vector<Audio> audio;
};

bool AsfTakes(AVCodecID id) {
  const AVOutputFormat* asf = av_guess_format("asf", nullptr, nullptr);
  return asf && avformat_query_codec(asf, id, FF_COMPLIANCE_NORMAL) == 1;
}

// Opens the encoder once with the choice; only what it accepts is offered.
bool ProbeAudio(const AudioCodec& codec, const AudioChoice& choice, AudioFormat& format) {
  const AVCodec* encoder = avcodec_find_encoder(codec.id);
  if (!encoder) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(encoder);
  if (!ctx) return false;
  ctx->bit_rate = choice.bitrate;
  ctx->sample_rate = static_cast<int>(choice.sampleRate);
  av_channel_layout_default(&ctx->ch_layout, choice.channels);
  ctx->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  bool ok = avcodec_open2(ctx, encoder, nullptr) == 0;
  if (ok) {
    WAVEFORMATEX wave{};
    wave.wFormatTag = codec.tag;
    wave.nChannels = choice.channels;
    wave.nSamplesPerSec = choice.sampleRate;
    wave.nAvgBytesPerSec = choice.bitrate / 8;
    wave.nBlockAlign = static_cast<WORD>(ctx->block_align);
    wave.wBitsPerSample = 16;
    wave.cbSize = static_cast<WORD>(ctx->extradata_size);
    format.wave.resize(sizeof wave + static_cast<std::size_t>(ctx->extradata_size));
    std::memcpy(format.wave.data(), &wave, sizeof wave);
    if (ctx->extradata_size > 0)
      std::memcpy(format.wave.data() + sizeof wave, ctx->extradata, static_cast<std::size_t>(ctx->extradata_size));
    const std::string text = std::to_string(choice.bitrate / 1000) + " kbps, " +
                             std::to_string(choice.sampleRate / 1000) + " kHz, " +
                             (choice.channels == 1 ? "mono" : "stereo");
    format.description = ToUtf16(text);
    format.bitrate = choice.bitrate;
  }
  avcodec_free_context(&ctx);
  return ok;
}

const CodecList& Codecs() {
  static const CodecList list = [] {
    CodecList l;
    for (const VideoCodec& codec : kVideoCodecs)
      if (avcodec_find_encoder(codec.id) && AsfTakes(codec.id)) l.video.push_back(&codec);
    for (const AudioCodec& codec : kAudioCodecs) {
      if (!AsfTakes(codec.id)) continue;
      CodecList::Audio audio{&codec, {}};
      for (const AudioChoice& choice : codec.choices) {
        AudioFormat format;
        if (ProbeAudio(codec, choice, format)) audio.formats.push_back(std::move(format));
      }
      if (!audio.formats.empty()) l.audio.push_back(std::move(audio));
    }
    return l;
  }();
  return list;
}

// The one format of a video codec: 320 x 240 at 30 frames per second, 24 bits.
StreamConfig* VideoFormat(const VideoCodec& codec) {
  WMVIDEOINFOHEADER info{};
  info.rcSource = info.rcTarget = RECT{0, 0, 320, 240};
  info.dwBitRate = 300000;
  info.AvgTimePerFrame = 333333;
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 320;
  info.bmiHeader.biHeight = 240;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = codec.fourcc;
  WM_MEDIA_TYPE type{};
  type.majortype = WMMEDIATYPE_Video;
  type.subtype = codec.subtype;
  type.bFixedSizeSamples = 0;
  type.bTemporalCompression = 1;
  type.formattype = WMFORMAT_VideoInfo;
  type.cbFormat = sizeof info;
  type.pbFormat = reinterpret_cast<BYTE*>(&info);
  auto* config = new StreamConfig(WMMEDIATYPE_Video);
  config->SetMediaType(&type);
  config->SetBitrate(info.dwBitRate);
  config->SetBufferWindow(kDefaultBufferWindow);
  return config;
}

StreamConfig* MakeAudioConfig(const AudioFormat& format) {
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(format.wave.data());
  WM_MEDIA_TYPE type{};
  type.majortype = WMMEDIATYPE_Audio;
  type.subtype = WMMEDIASUBTYPE_Base;
  type.subtype.Data1 = wave->wFormatTag;
  type.bFixedSizeSamples = 1;
  type.bTemporalCompression = 0;
  type.lSampleSize = wave->nBlockAlign;
  type.formattype = WMFORMAT_WaveFormatEx;
  type.cbFormat = static_cast<ULONG>(format.wave.size());
  type.pbFormat = const_cast<BYTE*>(format.wave.data());
  auto* config = new StreamConfig(WMMEDIATYPE_Audio);
  config->SetMediaType(&type);
  config->SetBitrate(format.bitrate);
  config->SetBufferWindow(kDefaultBufferWindow);
  return config;
}

class Profile final : public Object<IWMProfile> {
public:
  explicit Profile(WMT_VERSION version) : version_(version) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMProfile) return Give(static_cast<IWMProfile*>(this), out);
    return E_NOINTERFACE;
  }
  HRESULT GetVersion(WMT_VERSION* version) override {
    if (!version) return E_POINTER;
    *version = version_;
    return S_OK;
  }
  HRESULT GetStreamCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(streams_.size());
    return S_OK;
  }
  HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    if (index >= streams_.size()) return E_INVALIDARG;
    return Give(static_cast<IWMStreamConfig*>(streams_[index].get()), reinterpret_cast<void**>(config));
  }
  HRESULT CreateNewStream(const GUID& type, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    if (!(type == WMMEDIATYPE_Video) && !(type == WMMEDIATYPE_Audio)) return E_INVALIDARG;
    *config = new StreamConfig(type);
    return S_OK;
  }
  HRESULT AddStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    // Only configurations of this runtime can join a profile.
    auto* own = dynamic_cast<StreamConfig*>(config);
    if (!own) return E_INVALIDARG;
    if (own->Number() == 0 || own->Media().Empty()) return NS_E_INVALID_STREAM;
    for (const auto& s : streams_)
      if (s->Number() == own->Number()) return NS_E_INVALID_STREAM;
    streams_.push_back(ComPtr<StreamConfig>::Attach(own->Clone()));
    return S_OK;
  }

private:
  WMT_VERSION version_;
  std::vector<ComPtr<StreamConfig>> streams_;
};

class ProfileManager final : public Object<IWMProfileManager, IWMCodecInfo2> {
public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMProfileManager)
      return Give(static_cast<IWMProfileManager*>(this), out);
    if (iid == IID_IWMCodecInfo) return Give(static_cast<IWMCodecInfo*>(this), out);
    if (iid == IID_IWMCodecInfo2) return Give(static_cast<IWMCodecInfo2*>(this), out);
    return E_NOINTERFACE;
  }

  HRESULT CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) override {
    if (!profile) return E_POINTER;
    *profile = nullptr;
    if (version != WMT_VER_4_0 && version != WMT_VER_7_0 && version != WMT_VER_8_0 && version != WMT_VER_9_0)
      return E_INVALIDARG;
    *profile = new Profile(version);
    return S_OK;
  }

  HRESULT GetCodecInfoCount(const GUID& type, DWORD* count) override {
    if (!count) return E_POINTER;
    if (type == WMMEDIATYPE_Video) *count = static_cast<DWORD>(Codecs().video.size());
    else if (type == WMMEDIATYPE_Audio) *count = static_cast<DWORD>(Codecs().audio.size());
    else return E_INVALIDARG;
    return S_OK;
  }

  HRESULT GetCodecFormatCount(const GUID& type, DWORD codec, DWORD* count) override {
    if (!count) return E_POINTER;
    if (type == WMMEDIATYPE_Video && codec < Codecs().video.size()) *count = 1;
    else if (type == WMMEDIATYPE_Audio && codec < Codecs().audio.size())
      *count = static_cast<DWORD>(Codecs().audio[codec].formats.size());
    else return E_INVALIDARG;
    return S_OK;
  }

  HRESULT GetCodecFormat(const GUID& type, DWORD codec, DWORD format, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    if (type == WMMEDIATYPE_Video && codec < Codecs().video.size() && format == 0) {
      *config = VideoFormat(*Codecs().video[codec]);
      return S_OK;
    }
    if (type == WMMEDIATYPE_Audio && codec < Codecs().audio.size() &&
        format < Codecs().audio[codec].formats.size()) {
      *config = MakeAudioConfig(Codecs().audio[codec].formats[format]);
      return S_OK;
    }
    return E_INVALIDARG;
  }

  HRESULT GetCodecName(const GUID& type, DWORD codec, WCHAR* name, DWORD* length) override {
    if (type == WMMEDIATYPE_Video && codec < Codecs().video.size())
      return CopyText(Codecs().video[codec]->name, name, length);
    if (type == WMMEDIATYPE_Audio && codec < Codecs().audio.size())
      return CopyText(Codecs().audio[codec].codec->name, name, length);
    return E_INVALIDARG;
  }

  HRESULT GetCodecFormatDesc(const GUID& type, DWORD codec, DWORD format, IWMStreamConfig** config,
                             WCHAR* description, DWORD* length) override {
    std::u16string text;
    if (type == WMMEDIATYPE_Video && codec < Codecs().video.size() && format == 0)
      text = u"320 x 240, 30 fps, 300 kbps";
    else if (type == WMMEDIATYPE_Audio && codec < Codecs().audio.size() &&
             format < Codecs().audio[codec].formats.size())
      text = Codecs().audio[codec].formats[format].description;
    else
      return E_INVALIDARG;
    if (config) {
      const HRESULT hr = GetCodecFormat(type, codec, format, config);
      if (Failed(hr)) return hr;
    }
    return length ? CopyText(text, description, length) : S_OK;
  }
};

}  // namespace

HRESULT CreateProfileManager(IWMProfileManager** manager) {
  if (!manager) return E_POINTER;
  *manager = new (std::nothrow) ProfileManager();
  return *manager ? S_OK : E_OUTOFMEMORY;
}

}  // namespace wmf::detail
