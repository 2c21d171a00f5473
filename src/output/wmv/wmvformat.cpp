/*
 * Connects the movie output to the Windows Media writer: it lists the installed video codecs as
 * options entries, keeps their settings in the registry and encodes captured frames through COM
 * interfaces. The chosen entry's settings reach the writer as a WmvEncoder, from which Begin
 * builds the profile before it describes the two inputs. A successful WriteFrame sends one picture
 * and, about once a second, a block of silence that brings the sound up to the same point. End
 * passes the writer on for finishing and then drops it. Begin has to succeed first: the stored
 * input properties mark a writer that has started.
 */
#include "output/wmv/wmvformat.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "output/moviesavechooser.h"
#include "app/base/regkey.h"
#include "registry/registry.h"
#include "output/wmv/sorrelkitbinding.h"
#include "stringtable.h"
#include "output/wmv/wmvui.h"

using namespace wmf;

namespace {

// Media times count 100-nanosecond units, so one millisecond is 10000 of them.
constexpr std::uint64_t kUnitsPerSecond = 10000000;

// a * b / c rounded to the nearest.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  // The product has to fit in 64 bits and c has to be positive. Half of c is added away from zero
  // because integer division truncates: 7550 * 100 / 10000 becomes (755000 + 5000) / 10000 = 76.
  const std::int64_t p = a * b;
  return p >= 0 ? (p + c / 2) / c : (p - c / 2) / c;
}

// The media type of `props` in one buffer (the record, then its format block).
HRESULT ReadMediaType(IWMMediaProps* props, std::vector<BYTE>& block) {
  // The first call passes no buffer and only asks for the size; the second fills the block. The
  // record's pbFormat is used as a pointer into the same block, so the vector has to outlive every
  // use of the record.
  DWORD size = 0;
  HRESULT hr = props->GetMediaType(nullptr, &size);
  if (Failed(hr)) return hr;
  if (size < sizeof(WM_MEDIA_TYPE)) return E_FAIL;
  block.assign(size, 0);
  return props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &size);
}

// The ANSI text of a codec's name: the runtime's UTF-16 as UTF-8.
std::string Narrow(const WCHAR* text) {
  // Reads up to the terminating zero, so the caller must make sure there is one.
  return QString::fromUtf16(text).toStdString();
}

}  // namespace

// ---------------------------------------------------------------------------
// Options entries

void WmvOptions::Load(RegKey& formatKey) {
  // Without a key for this codec the current values stay as they are, which for a new entry are
  // the defaults.
  RegKey key(formatKey, GetName().c_str(), false);
  if (key.IsNull()) return;
  registry::DWORD type = 0, size = 0;
  std::uint8_t block[8];
  // The size is asked for first, since only a value of exactly eight bytes is accepted. Anything
  // else resets both settings to the defaults rather than using half of them.
  const bool eight = registry::RegQueryValueEx(key.Handle(), "Settings", nullptr, &type, nullptr, &size) ==
                         registry::ERROR_SUCCESS &&
                     size == sizeof block && key.GetBinary("Settings", block, sizeof block);
  if (!eight) {
    bitRate_ = kWmvDefaultBitRate;
    bufferWindow_ = kWmvDefaultBufferWindow;
    return;
  }
  // Puts four bytes together with the lowest first, whatever the machine's byte order: 48 6B 01 00
  // (hex) gives 0x00016B48 = 93000. The bit rate is at offset 0, the buffer window at 4.
  auto word = [&](int at) {
    return std::uint32_t{block[at]} | std::uint32_t{block[at + 1]} << 8 | std::uint32_t{block[at + 2]} << 16 |
           std::uint32_t{block[at + 3]} << 24;
  };
  bitRate_ = word(0);
  bufferWindow_ = word(4);
}

void WmvOptions::Save(RegKey& formatKey) {
  // Defaults are stored as the absence of the key, so an older key has to be deleted; otherwise
  // the next Load would bring its values back.
  if (bitRate_ == kWmvDefaultBitRate && bufferWindow_ == kWmvDefaultBufferWindow) {
    formatKey.DeleteKey(GetName().c_str());
    return;
  }
  RegKey key(formatKey, GetName().c_str(), true);
  if (key.IsNull()) return;
  std::uint8_t block[8];
  // Must keep the byte order and offsets that Load reads.
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<std::uint8_t>(bitRate_ >> (8 * i));
    block[4 + i] = static_cast<std::uint8_t>(bufferWindow_ >> (8 * i));
  }
  key.SetBinary("Settings", block, sizeof block);
}

bool WmvOptions::Configure(std::uint32_t, QWidget* parent) {
  // The dialog edits copies, so a cancelled dialog leaves the entry unchanged.
  std::uint32_t bitRate = bitRate_, window = bufferWindow_;
  if (!AppWindowsMediaUi().ConfigureCodec(bitRate, window, parent)) return false;
  bitRate_ = bitRate;
  bufferWindow_ = window;
  return true;
}

// The encoder is a separate object owned by the caller until it goes to ReleaseEncoder. It holds
// its own stream reference and copies of the numbers, so later edits to this entry don't reach it.
// Null means that memory ran out.
EncoderHandle WmvOptions::AcquireEncoder() {
  auto* encoder = new (std::nothrow) WmvEncoder;
  if (!encoder) return nullptr;
  encoder->stream = stream_;
  encoder->bitRate = bitRate_;
  encoder->bufferWindow = bufferWindow_;
  return encoder;
}

// The handle must be cast back to its real type so that the destructor runs and drops the stream
// reference.
void WmvOptions::ReleaseEncoder(EncoderHandle encoder) { delete static_cast<WmvEncoder*>(encoder); }

// ---------------------------------------------------------------------------
// Format

MovieWriterPtr WindowsMediaFormat::CreateWriter(const WriterParams& params) {
  // The writer is built around the current options entry, so without any entry there is no writer.
  if (!HasOptions()) return nullptr;
  return MovieWriterPtr(new (std::nothrow) WmvWriter(params, GetCurrent()));
}

// A failure before the loop adds no entries and is not reported. Inside the loop a failure skips
// just that codec, so one broken codec doesn't hide the others.
void WindowsMediaFormat::Initialize() {
  ComPtr<IWMProfileManager> manager;
  if (Failed(sorrelkit::CreateProfileManager(manager.put())) || !manager) return;
  auto info = manager.As<IWMCodecInfo2>(IID_IWMCodecInfo2);
  if (!info) return;
  DWORD count = 0;
  if (Failed(info->GetCodecInfoCount(WMMEDIATYPE_Video, &count))) return;
  for (DWORD i = 0; i < count; ++i) {
    WCHAR name[2048];
    DWORD length = 2048;
    // The returned length counts the terminating zero, so a length of 1 is an empty name.
    if (Failed(info->GetCodecName(WMMEDIATYPE_Video, i, name, &length)) || length <= 1) continue;
    // Guarantees the terminator that Narrow relies on, even for a name that fills the buffer.
    name[2047] = 0;
    ComPtr<IWMStreamConfig> stream;
    if (Failed(info->GetCodecFormat(WMMEDIATYPE_Video, i, 0, stream.put())) || !stream) continue;
    const std::string text = Narrow(name);
    // The name is also the registry key of the entry's settings, so two entries with one name
    // would overwrite each other's. The first codec of a name is kept.
    if (FindByName(text)) continue;
    InsertAt(std::make_unique<WmvOptions>(text, std::move(stream)));
  }
}

// ---------------------------------------------------------------------------
// Writer

WmvWriter::~WmvWriter() { Release(); }

// Multiplies in 64 bits, then truncates to whole milliseconds: at 30 frames a second frame 1 is
// 1000 / 30 = 33 ms, or 330000 units, and frame 30 is exactly 10000000. Working from the frame
// number each time keeps the truncation from adding up. A rate of 0 counts as 1.
std::uint64_t WmvWriter::SampleTime(std::uint32_t frame, std::uint32_t rate) {
  return std::uint64_t{frame} * 1000 / std::max<std::uint32_t>(rate, 1) * 10000;
}

// Only drops the references and finishes nothing; a movie is completed by End. It may be called
// repeatedly, and the null pointers it leaves make WriteFrame and End stop early.
void WmvWriter::Release() {
  videoProps_.reset();
  audioProps_.reset();
  writer_.reset();
}

// The caller's path and flag are changed only when the chooser is confirmed. openWhenFinished may
// be null, which counts as false and returns nothing.
bool WmvWriter::ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) {
  bool open = openWhenFinished && *openWhenFinished;
  std::string chosen = path;
  if (!AppMovieSaveChooser().ChooseMovieFile(chosen, IDS_FILTER_WMV, info, open)) return false;
  path = chosen;
  if (openWhenFinished) *openWhenFinished = open;
  return true;
}

// A codec or format that can't be read is skipped and its error remembered; the latest such error
// is returned only when no format was usable. With nothing to read at all the result is
// NS_E_INVALID_INPUT_FORMAT.
HRESULT WmvWriter::CheapestAudioFormat(IWMCodecInfo* info, ComPtr<IWMStreamConfig>& best) {
  best.reset();
  HRESULT failure = NS_E_INVALID_INPUT_FORMAT;
  DWORD codecs = 0, lowest = 0;
  HRESULT hr = info->GetCodecInfoCount(WMMEDIATYPE_Audio, &codecs);
  if (Failed(hr)) return hr;
  for (DWORD c = 0; c < codecs; ++c) {
    DWORD formats = 0;
    if (Failed(hr = info->GetCodecFormatCount(WMMEDIATYPE_Audio, c, &formats))) {
      failure = hr;
      continue;
    }
    for (DWORD f = 0; f < formats; ++f) {
      ComPtr<IWMStreamConfig> config;
      DWORD rate = 0;
      if (Failed(hr = info->GetCodecFormat(WMMEDIATYPE_Audio, c, f, config.put())) ||
          Failed(hr = config->GetBitrate(&rate))) {
        failure = hr;
        continue;
      }
      // The strict comparison keeps the first of equal rates: of 8000, 5000 and 5000 the second
      // format wins.
      if (!best || rate < lowest) {
        best = config;
        lowest = rate;
      }
    }
  }
  return best ? S_OK : failure;
}

HRESULT WmvWriter::BuildProfile(IWMProfileManager* manager, const WmvEncoder& encoder, const WriterParams& params,
                                int width, int height, ComPtr<IWMProfile>& profile) {
  // The profile is handed out before its streams are added, so after a failure the caller may hold
  // an incomplete one and must go by the result. Each stream is fully set up before AddStream,
  // because a later change to its configuration would not reach the profile by itself.
  HRESULT hr = manager->CreateEmptyProfile(WMT_VER_7_0, profile.put());
  if (Failed(hr)) return hr;
  ComPtr<IWMStreamConfig> videoTemplate = encoder.stream;
  // An encoder without a codec stream, such as the fallback in Begin, uses the profile's own new
  // video stream as its template.
  if (!videoTemplate && Failed(hr = profile->CreateNewStream(WMMEDIATYPE_Video, videoTemplate.put()))) return hr;
  auto info = ComPtr<IWMProfileManager>::Share(manager).As<IWMCodecInfo>(IID_IWMCodecInfo);
  if (!info) return E_NOINTERFACE;
  ComPtr<IWMStreamConfig> audioTemplate;
  if (Failed(hr = CheapestAudioFormat(info.get(), audioTemplate))) return hr;

  // The key frame distance is taken in seconds and converted to 100-ns units below: the 4 used
  // without key frames becomes 40000000.
  const LONGLONG keySeconds = params.EnableKeyframes ? params.KeyframeRate : 4;
  // Scales a quality of 0 to 10000 down to the 0 to 100 that SetQuality takes; values outside are
  // clamped.
  const DWORD quality = static_cast<DWORD>(std::clamp<std::int64_t>(MulDiv(params.Quality, 100, 10000), 0, 100));
  const std::uint32_t rate = std::max<std::uint32_t>(params.FrameRate, 1);

  // Video: the template's type at the movie's size, bit rate and frame time.
  std::vector<BYTE> block;
  auto videoProps = videoTemplate.As<IWMMediaProps>(IID_IWMMediaProps);
  if (!videoProps) return E_NOINTERFACE;
  if (Failed(hr = ReadMediaType(videoProps.get(), block))) return hr;
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  // The format block is edited through a cast below, so its kind, size and pointer are checked
  // first.
  if (!(type->formattype == WMFORMAT_VideoInfo) || type->cbFormat < sizeof(WMVIDEOINFOHEADER) || !type->pbFormat)
    return NS_E_INVALID_OUTPUT_FORMAT;
  auto* vih = reinterpret_cast<WMVIDEOINFOHEADER*>(type->pbFormat);
  // The template's block is changed in place, so codec data behind the header goes to the new
  // stream untouched.
  vih->rcSource.right = vih->rcTarget.right = vih->bmiHeader.biWidth = width;
  vih->rcSource.bottom = vih->rcTarget.bottom = vih->bmiHeader.biHeight = height;
  vih->dwBitRate = encoder.bitRate;
  vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(kUnitsPerSecond / rate);
  ComPtr<IWMStreamConfig> video;
  if (Failed(hr = profile->CreateNewStream(WMMEDIATYPE_Video, video.put()))) return hr;
  // A stream without this interface simply gets no quality or key frame setting, but a refused
  // setting ends the build.
  if (auto props = video.As<IWMVideoMediaProps>(IID_IWMVideoMediaProps)) {
    if (Failed(hr = props->SetQuality(quality))) return hr;
    if (Failed(hr = props->SetMaxKeyFrameSpacing(keySeconds * static_cast<LONGLONG>(kUnitsPerSecond)))) return hr;
  }
  if (Failed(hr = video->SetBufferWindow(encoder.bufferWindow))) return hr;
  if (Failed(hr = video->SetStreamNumber(1))) return hr;
  if (Failed(hr = video->SetStreamName(u"Video Stream"))) return hr;
  if (Failed(hr = video->SetConnectionName(u"Video"))) return hr;
  if (Failed(hr = video->SetBitrate(encoder.bitRate))) return hr;
  auto streamProps = video.As<IWMMediaProps>(IID_IWMMediaProps);
  if (!streamProps) return E_NOINTERFACE;
  if (Failed(hr = streamProps->SetMediaType(type))) return hr;
  if (Failed(hr = profile->AddStream(video.get()))) return hr;

  // Audio: the cheapest format as it stands.
  auto audioProps = audioTemplate.As<IWMMediaProps>(IID_IWMMediaProps);
  if (!audioProps) return E_NOINTERFACE;
  // Refills the buffer that the video type and its header pointed into. They must not be used from
  // here on; the video stream already has its type.
  if (Failed(hr = ReadMediaType(audioProps.get(), block))) return hr;
  type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  if (!(type->formattype == WMFORMAT_WaveFormatEx) || type->cbFormat < sizeof(WAVEFORMATEX) || !type->pbFormat)
    return NS_E_INVALID_INPUT_FORMAT;
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  // cbSize announces codec bytes behind the structure. They must lie inside the block, because the
  // audio type below passes on that whole length.
  if (type->cbFormat < sizeof(WAVEFORMATEX) + wave->cbSize) return NS_E_INVALID_INPUT_FORMAT;
  WM_MEDIA_TYPE audioType{};
  audioType.majortype = WMMEDIATYPE_Audio;
  audioType.subtype = WMMEDIASUBTYPE_Base;
  // A wave format's subtype is the base GUID with the format tag in its first field: tag 0x0161
  // gives a GUID that begins with 00000161.
  audioType.subtype.Data1 = wave->wFormatTag;
  audioType.bFixedSizeSamples = 1;
  audioType.bTemporalCompression = 0;
  audioType.lSampleSize = wave->nBlockAlign;
  audioType.formattype = WMFORMAT_WaveFormatEx;
  audioType.cbFormat = static_cast<ULONG>(sizeof(WAVEFORMATEX) + wave->cbSize);
  audioType.pbFormat = type->pbFormat;
  ComPtr<IWMStreamConfig> audio;
  if (Failed(hr = profile->CreateNewStream(WMMEDIATYPE_Audio, audio.put()))) return hr;
  if (Failed(hr = audio->SetStreamNumber(2))) return hr;
  if (Failed(hr = audio->SetStreamName(u"Audio Stream"))) return hr;
  if (Failed(hr = audio->SetConnectionName(u"Audio"))) return hr;
  // The wave format counts bytes and the stream counts bits: 1000 bytes a second become 8000.
  if (Failed(hr = audio->SetBitrate(wave->nAvgBytesPerSec * 8))) return hr;
  auto audioStreamProps = audio.As<IWMMediaProps>(IID_IWMMediaProps);
  if (!audioStreamProps) return E_NOINTERFACE;
  if (Failed(hr = audioStreamProps->SetMediaType(&audioType))) return hr;
  return profile->AddStream(audio.get());
}

// The order matters: the writer has no inputs to look up before it has a profile, and the file
// name, attributes and input formats have to be set before BeginWriting. Each failure is reported,
// releases the writer and returns false, so a failed Begin leaves nothing for WriteFrame or End to
// act on.
bool WmvWriter::Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) {
  Release();
  frameCounter_ = 0;
  frameFormat_ = format;
  closeFailed_ = false;

  WmvEncoder fallback;
  const WmvEncoder& encoder = encoder_ ? *static_cast<WmvEncoder*>(encoder_) : fallback;
  ComPtr<IWMProfileManager> manager;
  ComPtr<IWMProfile> profile;
  HRESULT hr = sorrelkit::CreateWriter(writer_.put());
  if (Succeeded(hr)) hr = sorrelkit::CreateProfileManager(manager.put());
  // The height is negative for top-down frames; the profile needs the plain size.
  if (Succeeded(hr)) hr = BuildProfile(manager.get(), encoder, params_, format.biWidth, std::abs(format.biHeight), profile);
  if (Succeeded(hr)) hr = writer_->SetProfile(profile.get());

  bool haveAudio = false, haveVideo = false;
  ComPtr<IWMInputMediaProps> audioProps, videoProps;
  DWORD inputs = 0;
  if (Succeeded(hr)) hr = writer_->GetInputCount(&inputs);
  // Inputs are recognised by their major type, not by position, and their numbers are kept for
  // WriteSample. An input of any other type would never be fed, so it fails the start.
  for (DWORD i = 0; Succeeded(hr) && i < inputs; ++i) {
    ComPtr<IWMInputMediaProps> props;
    GUID type{};
    if (Failed(hr = writer_->GetInputProps(i, props.put())) || Failed(hr = props->GetType(&type))) break;
    if (type == WMMEDIATYPE_Audio) {
      audioInput_ = i;
      audioProps = props;
      haveAudio = true;
    } else if (type == WMMEDIATYPE_Video) {
      videoInput_ = i;
      videoProps = props;
      haveVideo = true;
    } else {
      hr = E_UNEXPECTED;
    }
  }
  if (Failed(hr)) {
    ReportErrorCode(static_cast<std::uint32_t>(hr));
    Release();
    return false;
  }
  // The calls themselves succeeded here, so hr holds no error and E_FAIL is reported in its place.
  if (!haveAudio || !haveVideo) {
    ReportErrorCode(static_cast<std::uint32_t>(E_FAIL));
    Release();
    return false;
  }

  const std::u16string wide = WmvText(path);
  if (Failed(writer_->SetOutputFilename(wide.c_str()))) {
    ReportMovieError(FormatResString(IDS_CANNOT_CREATE_WMV, path.c_str()));
    Release();
    return false;
  }

  if (info) {
    if (auto header = writer_.As<IWMHeaderInfo>(IID_IWMHeaderInfo)) {
      const std::pair<const char16_t*, const std::string*> attributes[] = {
          {u"Title", &info->Title}, {u"Author", &info->Author}, {u"Copyright", &info->Copyright},
          {u"Description", &info->Description}};
      for (const auto& [name, text] : attributes) {
        if (text->empty()) continue;
        const std::u16string value = WmvText(*text);
        // Counts the terminating zero too: a text of four UTF-16 units takes (4 + 1) * 2 = 10
        // bytes. The limit below is even, so a cut never splits a unit.
        const std::size_t bytes = (value.size() + 1) * sizeof(char16_t);
        // Texts too long for the header's 16-bit length are cut, never wrapped around.
        const WORD length = static_cast<WORD>(std::min<std::size_t>(bytes, 0xFFFE));
        // Stream number 0 addresses the whole file. The result is not looked at, so a refused
        // attribute doesn't stop the movie.
        header->SetAttribute(0, name, WMT_TYPE_STRING, reinterpret_cast<const BYTE*>(value.c_str()), length);
      }
    }
  }

  // Audio input: 8-bit mono PCM at 8000 samples a second.
  WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  WM_MEDIA_TYPE audioType{};
  audioType.majortype = WMMEDIATYPE_Audio;
  audioType.subtype = WMMEDIASUBTYPE_PCM;
  audioType.bFixedSizeSamples = 1;
  // One sample is one byte, which makes 8000 bytes a second; AddSilence computes its sizes from
  // the same numbers and must change together with this format.
  audioType.lSampleSize = 1;
  audioType.formattype = WMFORMAT_WaveFormatEx;
  audioType.cbFormat = sizeof wave;
  audioType.pbFormat = reinterpret_cast<BYTE*>(&wave);
  if (Failed(audioProps->SetMediaType(&audioType))) {
    ReportCodecError(0);
    Release();
    return false;
  }
  writer_->SetInputProps(audioInput_, audioProps.get());

  // Video input: the captured frames as they are.
  struct {
    WMVIDEOINFOHEADER vih;
    // The colour masks have to follow the bitmap header directly, where readers of a 16-bit format
    // expect them.
    DWORD masks[3];
  } block{};
  const std::uint32_t rate = std::max<std::uint32_t>(params_.FrameRate, 1);
  const std::uint32_t imageSize = format.ImageSize();
  block.vih.rcSource = block.vih.rcTarget = RECT{0, 0, format.biWidth, std::abs(format.biHeight)};
  // Computed in 64 bits and capped, since large frames exceed a DWORD: 3840 x 2160 at 32 bits and
  // 30 frames a second needs 7962624000 bits, which becomes 4294967295.
  block.vih.dwBitRate = static_cast<DWORD>(std::min<std::uint64_t>(std::uint64_t{rate} * imageSize * 8, 0xFFFFFFFFu));
  block.vih.dwBitErrorRate = 0;
  block.vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(kUnitsPerSecond / rate);
  // Copies the header as captured, including the sign of the height, so top-down frames stay
  // marked as such.
  std::memcpy(&block.vih.bmiHeader, format.Data(), sizeof(BITMAPINFOHEADER));
  const bool sixteen = format.biBitCount == 16;
  if (sixteen) std::memcpy(block.masks, format.masks, sizeof block.masks);
  // For 16 bits the masks decide between 5-6-5 and 5-5-5. Other masks or depths keep GUID_NULL,
  // and the calls below decide whether that is accepted.
  GUID subtype = GUID_NULL;
  if (sixteen && format.masks[0] == 0xF800 && format.masks[1] == 0x07E0 && format.masks[2] == 0x001F)
    subtype = MEDIASUBTYPE_RGB565;
  else if (sixteen && format.masks[0] == 0x7C00 && format.masks[1] == 0x03E0 && format.masks[2] == 0x001F)
    subtype = MEDIASUBTYPE_RGB555;
  else if (format.biBitCount == 24)
    subtype = MEDIASUBTYPE_RGB24;
  else if (format.biBitCount == 32)
    subtype = MEDIASUBTYPE_RGB32;
  WM_MEDIA_TYPE videoType{};
  videoType.majortype = WMMEDIATYPE_Video;
  videoType.subtype = subtype;
  videoType.bFixedSizeSamples = 1;
  videoType.bTemporalCompression = 0;
  videoType.lSampleSize = imageSize;
  videoType.formattype = WMFORMAT_VideoInfo;
  // The header takes 88 bytes; 16-bit frames add three masks of 4 bytes, which makes 100.
  videoType.cbFormat = sixteen ? 100 : 88;
  videoType.pbFormat = reinterpret_cast<BYTE*>(&block);
  if (Failed(videoProps->SetMediaType(&videoType)) || Failed(writer_->SetInputProps(videoInput_, videoProps.get()))) {
    ReportCodecError(IDS_CODEC_START_ERROR);
    Release();
    return false;
  }

  if (Failed(hr = writer_->BeginWriting())) {
    ReportWmvResult(hr);
    Release();
    return false;
  }
  audioClock_ = 0;
  if (auto advanced = writer_.As<IWMWriterAdvanced>(IID_IWMWriterAdvanced)) {
    DWORD tolerance = 0;
    // The sound trails the pictures by design, as AddSilence waits until a full second is due. The
    // tolerance, in milliseconds, is therefore raised to at least two seconds; a larger one is
    // kept.
    if (Failed(advanced->GetSyncTolerance(&tolerance)) || tolerance < 2000) advanced->SetSyncTolerance(2000);
    advanced->SetLiveSource(0);
  }
  // Stored only now that writing has begun, because WriteFrame and End take these pointers as the
  // sign of a running movie.
  audioProps_ = audioProps;
  videoProps_ = videoProps;
  return true;
}

bool WmvWriter::WriteFrame(const void* bits, std::uint32_t size) {
  const std::uint32_t imageSize = frameFormat_.ImageSize();
  // A buffer shorter than one image is refused without a report; bytes beyond the image size are
  // ignored.
  if (!writer_ || !videoProps_ || size < imageSize) return false;
  ComPtr<INSSBuffer> sample;
  HRESULT hr = writer_->AllocateSample(imageSize, sample.put());
  if (Succeeded(hr)) {
    BYTE* buffer = nullptr;
    DWORD length = 0;
    hr = sample->GetBufferAndLength(&buffer, &length);
    if (Succeeded(hr)) {
      std::memcpy(buffer, bits, std::min<std::uint32_t>(length, imageSize));
      hr = sample->SetLength(imageSize);
    }
  }
  if (Succeeded(hr)) hr = writer_->WriteSample(videoInput_, SampleTime(frameCounter_, params_.FrameRate), 0, sample.get());
  // A frame the writer refused is not in the movie, and is not counted.
  if (Failed(hr)) {
    ReportWmvResult(hr);
    return false;
  }
  // Silence follows the frame just written.
  AddSilence();
  // Counted after AddSilence, which measures up to the time of the frame just written.
  ++frameCounter_;
  return true;
}

void WmvWriter::AddSilence() {
  const std::uint64_t v = SampleTime(frameCounter_, params_.FrameRate);
  // Waits until a full second is missing, which also keeps the unsigned subtraction below from
  // wrapping. At 30 frames a second, frames 0 to 29 return here and frame 30 writes the first
  // piece.
  if (v < audioClock_ + kUnitsPerSecond) return;
  const std::uint64_t milliseconds = (v - audioClock_) / 10000;
  // Eight bytes for each millisecond: 1000 ms give 8000 bytes.
  const DWORD bytes = static_cast<DWORD>(MulDiv(static_cast<std::int64_t>(milliseconds), 8000, 1000));
  ComPtr<INSSBuffer> sample;
  if (Failed(writer_->AllocateSample(bytes, sample.put()))) return;
  BYTE* buffer = nullptr;
  DWORD length = 0;
  if (Failed(sample->GetBufferAndLength(&buffer, &length))) return;
  const DWORD fill = std::min(length, bytes);
  // Unsigned 8-bit sound has its zero level at 0x80; zero bytes would be the lowest amplitude
  // instead.
  std::memset(buffer, 0x80, fill);
  sample->SetLength(fill);
  // The clock moves only when the piece was accepted, so after a failure the next call covers the
  // same gap in a longer piece. Failures here are not reported and don't stop the video.
  if (Succeeded(writer_->WriteSample(audioInput_, audioClock_, 0, sample.get()))) audioClock_ += milliseconds * 10000;
}

// Does nothing without a successful Begin, so it may also follow a failed one.
void WmvWriter::End() {
  if (!writer_) return;
  if (audioProps_ && videoProps_) {
    // The counter is already past the last frame, so this reaches the movie's end; a rest shorter
    // than a second stays unfilled.
    AddSilence();
    // Finishing needs the live writer, so Release comes after it. Only the result Failed marks the
    // close as failed.
    if (AppWindowsMediaUi().Finish(writer_.get(), fileName_) == WmvFinishResult::Failed) closeFailed_ = true;
  }
  Release();
}
