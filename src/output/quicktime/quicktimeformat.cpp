#include "output/quicktime/quicktimeformat.h"

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "output/moviesavechooser.h"
#include "quicktime/QTMLClient.h"
#include "app/base/regkey.h"
#include "registry/registry.h"
#include "stringtable.h"
#include "app/base/userinterface.h"

namespace {

constexpr unsigned IDS_APP_KEY = 129;
constexpr unsigned IDS_QUICKTIME_ERROR = 171;
constexpr unsigned IDS_CANNOT_CREATE_QUICKTIME = 173;
constexpr unsigned IDS_QUICKTIME_DOWNLOAD_PAGE = 24140;
constexpr unsigned IDS_QUICKTIME_ENCODER_TEXT = 24141;
constexpr unsigned IDS_QUICKTIME_MISSING = 34060;

constexpr const char* kSilentValue = "SilentQuickTimeFail";
constexpr const char* kDownloadPageValue = "QuickTimeDownloadPage";
constexpr const char* kSettingsValue = "Settings";

constexpr std::int32_t kQtmlFlags = kInitializeQTMLUseGDIFlag | kInitializeQTMLDisableDirectSound;
constexpr OSType kCreator = FOUR_CHAR_CODE('T', 'V', 'O', 'D');
constexpr ScriptCode kSystemScript = -2;
constexpr std::int32_t kCreateFlags = createMovieFileDeleteCurFile | createMovieFileDontCreateResFile;
constexpr CodecType kRawType = FOUR_CHAR_CODE('r', 'a', 'w', ' ');

// Without the desktop the missing toolbox is told through the application's
// user interface (the command line prints it); there is no dialog to centre.
class DefaultShell final : public QuickTimeShell {
 public:
  // At the start-up check the answer is the result (an error); at format
  // creation the program goes on without the format (a warning).
  void ShowMissing(bool checkOnly) override {
    AppUI().MessageBox(FormatResString(IDS_QUICKTIME_MISSING, QTMLClientLibraryPath()),
                       checkOnly ? UserInterface::Icon::Error : UserInterface::Icon::Exclamation,
                       UserInterface::Buttons::Ok);
  }
  void CenterNextDialogOver(QWidget*) override {}
  void StopCentring() override {}
};

DefaultShell defaultShell;
QuickTimeShell* shell = &defaultShell;

std::string QuickTimeErrorText(int error) { return FormatResString(IDS_QUICKTIME_ERROR, error); }

// One row of 24-bit pixels (B, G, R) as 32-bit ones (B, G, R, 0), four
// pixels from three words at a time (words in little-endian order).
static_assert(std::endian::native == std::endian::little);
void Expand24To32(const std::uint8_t* from, std::uint32_t* to, std::int32_t width) {
  std::int32_t x = 0;
  for (; x + 4 <= width; x += 4, from += 12, to += 4) {
    std::uint32_t w[3];
    std::memcpy(w, from, sizeof w);
    to[0] = w[0] & 0xFFFFFF;
    to[1] = (w[0] >> 24) | ((w[1] & 0xFFFF) << 8);
    to[2] = (w[1] >> 16) | ((w[2] & 0xFF) << 16);
    to[3] = w[2] >> 8;
  }
  for (; x < width; ++x, from += 3)
    *to++ = std::uint32_t{from[0]} | (std::uint32_t{from[1]} << 8) | (std::uint32_t{from[2]} << 16);
}

// A filter procedure for the settings dialog that handles no event itself.
bool FilterNothing(DialogRecord*, EventRecord*, std::int16_t*) { return false; }

}  // namespace

QuickTimeShell& AppQuickTimeShell() { return *shell; }
void SetQuickTimeShell(QuickTimeShell* s) { shell = s ? s : &defaultShell; }

bool IsQuickTimeFailSilenced() {
  RegKey key(registry::HKEY_CURRENT_USER, IDS_APP_KEY, false);
  std::uint32_t value = 0;
  return !key.IsNull() && key.GetDWord(kSilentValue, value) && value != 0;
}

void SetQuickTimeFailSilenced() {
  RegKey key(registry::HKEY_CURRENT_USER, IDS_APP_KEY, true);
  if (!key.IsNull()) key.SetDWord(kSilentValue, 1);
}

std::string QuickTimeDownloadPage() {
  RegKey key(registry::HKEY_CURRENT_USER, IDS_APP_KEY, false);
  std::string page;
  if (!key.IsNull() && key.GetString(kDownloadPageValue, page) && !page.empty()) return page;
  return LoadResString(IDS_QUICKTIME_DOWNLOAD_PAGE);
}

bool CheckQuickTime() {
  bool usable = false;
  if (InitializeQTML(kQtmlFlags) == noErr) {
    if (EnterMovies() == noErr) {
      ExitMovies();
      usable = true;
    }
  }
  TerminateQTML();
  if (!usable) AppQuickTimeShell().ShowMissing(true);
  return usable;
}

CodecQ QuickTimeQuality(std::uint32_t quality) {
  return (std::min<std::uint32_t>(quality, 10000) * codecMaxQuality + 5000) / 10000;
}

// ---------------------------------------------------------------------------
// Options entries

QuickTimeOptions::QuickTimeOptions(std::string name, CodecType type, CodecComponent component)
    : FormatOptions(std::move(name)), type_(type), component_(component) {}

QuickTimeOptions::~QuickTimeOptions() {
  if (settings_) DisposeHandle(settings_);
}

void QuickTimeOptions::Load(RegKey& formatKey) {
  RegKey key(formatKey, name_.c_str(), false);
  if (key.IsNull()) return;
  registry::DWORD type = 0, size = 0;
  if (registry::RegQueryValueEx(key.Handle(), kSettingsValue, nullptr, &type, nullptr, &size) !=
          registry::ERROR_SUCCESS ||
      size == 0 || size > 0x7FFFFFFF)
    return;
  Handle block = settings_;
  if (block) SetHandleSize(block, static_cast<Size>(size));
  else block = NewHandle(static_cast<Size>(size));
  if (!block || MemError() != noErr) {
    if (block != settings_) DisposeHandle(block);
    return;
  }
  settings_ = block;
  if (!key.GetBinary(kSettingsValue, *settings_, size)) {
    // A value that cannot be read leaves no half-read block behind.
    DisposeHandle(settings_);
    settings_ = nullptr;
  }
}

void QuickTimeOptions::Save(RegKey& formatKey) {
  const Size size = settings_ ? GetHandleSize(settings_) : 0;
  if (size > 0) {
    RegKey key(formatKey, name_.c_str(), true);
    if (!key.IsNull()) key.SetBinary(kSettingsValue, *settings_, static_cast<std::uint32_t>(size));
  } else {
    formatKey.DeleteKey(name_.c_str());
  }
}

bool QuickTimeOptions::HasConfigureDialog() {
  ComponentInstance instance = OpenComponent(component_);
  if (!instance) return false;
  const bool has = ComponentFunctionImplemented(instance, kImageCodecRequestSettingsSelect) != 0;
  CloseComponent(instance);
  return has;
}

bool QuickTimeOptions::Configure(std::uint32_t, QWidget* parent) {
  ComponentInstance instance = OpenComponent(component_);
  if (!instance) return false;
  if (!ComponentFunctionImplemented(instance, kImageCodecRequestSettingsSelect)) {
    CloseComponent(instance);
    return false;
  }
  if (settings_) {
    ImageCodecSetSettings(instance, settings_);
  } else {
    settings_ = NewHandleClear(4);
    if (!settings_) {
      CloseComponent(instance);
      return false;
    }
  }
  AppQuickTimeShell().CenterNextDialogOver(parent);
  Rect none{0, 0, 0, 0};
  ImageCodecRequestSettings(instance, settings_, &none, &FilterNothing);
  AppQuickTimeShell().StopCentring();
  CloseComponent(instance);
  return true;
}

EncoderHandle QuickTimeOptions::AcquireEncoder() {
  auto* encoder = new (std::nothrow) QuickTimeEncoder{type_, component_, OpenComponent(component_)};
  if (!encoder) return nullptr;
  if (encoder->instance && settings_) ImageCodecSetSettings(encoder->instance, settings_);
  return encoder;
}

void QuickTimeOptions::ReleaseEncoder(EncoderHandle handle) {
  auto* encoder = static_cast<QuickTimeEncoder*>(handle);
  if (!encoder) return;
  if (encoder->instance) CloseComponent(encoder->instance);
  delete encoder;
}

// ---------------------------------------------------------------------------
// Format

QuickTimeFormat::~QuickTimeFormat() { Shutdown(); }

bool QuickTimeFormat::IsAvailable() {
  // The file the client layer loads (libQuickTime.so beside the program),
  // with the system's ordinary search, unloaded at once.
  if (QTMLClientLoaded()) return true;
  void* module = dlopen(QTMLClientLibraryPath(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  dlclose(module);
  return true;
}

MovieWriterPtr QuickTimeFormat::CreateWriter(const WriterParams& params) {
  if (!HasOptions()) return nullptr;
  return MovieWriterPtr(new (std::nothrow) QuickTimeWriter(params, GetCurrent()));
}

void QuickTimeFormat::Initialize() {
  const bool qtml = InitializeQTML(kQtmlFlags) == noErr;
  if (!qtml || EnterMovies() != noErr) {
    if (qtml) TerminateQTML();
    if (!IsQuickTimeFailSilenced()) AppQuickTimeShell().ShowMissing(false);
    return;
  }
  started_ = true;
  CodecNameSpecListPtr list = nullptr;
  if (GetCodecNameList(&list, 1) != noErr || !list) return;
  for (int i = 0; i < list->count; ++i) {
    const CodecNameSpec& spec = list->list[i];
    std::string name(reinterpret_cast<const char*>(spec.typeName + 1),
                     std::min<unsigned>(spec.typeName[0], 31));
    auto options = std::make_unique<QuickTimeOptions>(std::move(name), spec.cType, spec.codec);
    InsertAt(std::move(options), spec.cType == kRawType ? 0 : -1);
  }
  DisposeCodecNameList(list);
}

void QuickTimeFormat::Shutdown() {
  if (!started_) return;
  ExitMovies();
  TerminateQTML();
  started_ = false;
}

// ---------------------------------------------------------------------------
// Writer

QuickTimeWriter::~QuickTimeWriter() { End(); }

bool QuickTimeWriter::ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) {
  bool open = openWhenFinished && *openWhenFinished;
  std::string chosen = path;
  if (!AppMovieSaveChooser().ChooseMovieFile(chosen, IDS_FILTER_QUICKTIME, info, open)) return false;
  path = chosen;
  if (openWhenFinished) *openWhenFinished = open;
  return true;
}

// The drawing surface, its graphics world, the sequence and the buffers, all
// made once for the recording. False when something is missing; a QuickTime
// error has been shown then.
bool QuickTimeWriter::SetUpCompression(const FrameFormat& format) {
  QuickTimeEncoder* encoder = Encoder();
  if (!encoder || !encoder->instance) return false;
  const std::int32_t width = format.biWidth;
  const std::int32_t height = format.biHeight < 0 ? -format.biHeight : format.biHeight;
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return false;
  // The surface: a top-down 32-bit frame of the movie's size.
  const FrameFormat surfaceFormat(width, -height, 32);
  surfaceRowBytes_ = static_cast<std::int32_t>(surfaceFormat.RowStride());
  surface_ = new (std::nothrow) std::uint8_t[surfaceFormat.ImageSize()];
  if (!surface_) return false;
  std::memset(surface_, 0, surfaceFormat.ImageSize());
  frameRect_ = Rect{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
  OSErr error = NewGWorldFromPtr(&world_, k32BGRAPixelFormat, &frameRect_, nullptr, nullptr, 0,
                                 reinterpret_cast<Ptr>(surface_), surfaceRowBytes_);
  if (error == noErr) {
    spatialQuality_ = QuickTimeQuality(params_.Quality);
    error = GetMaxCompressionSize(GetGWorldPixMap(world_), &frameRect_, 0, spatialQuality_, encoder->type,
                                  encoder->instance, &bufferSize_);
  }
  if (error == noErr) {
    description_ = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
    error = MemError();
  }
  if (error == noErr) {
    buffer_ = NewHandle(bufferSize_);
    error = MemError();
    if (error == noErr) HLock(buffer_);
  }
  if (error == noErr) {
    keyFrameRate_ = params_.EnableKeyframes ? static_cast<std::int32_t>(params_.KeyframeRate) : 0;
    error = CompressSequenceBegin(&sequence_, GetGWorldPixMap(world_), nullptr, &frameRect_, nullptr, 0,
                                  encoder->type, encoder->instance, spatialQuality_, 0, keyFrameRate_,
                                  nullptr, codecFlagUpdatePrevious, description_);
  }
  if (error != noErr) {
    // A size the compressor cannot take says so: the size is what to change.
    std::string text = QuickTimeErrorText(error);
    if (error == codecSizeErr) text += "\n\n" + LoadResString(IDS_CODEC_START_ERROR);
    ReportMovieError(text);
    return false;
  }
  return true;
}

bool QuickTimeWriter::Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) {
  if (movie_) return true;
  frameCounter_ = 0;
  frameFormat_ = format;
  if (!SetUpCompression(format)) {
    End();
    return false;
  }

  // The file: its specification from the path, as it stands.
  FSSpec spec;
  std::string native = path;
  if (NativePathNameToFSSpec(native.data(), &spec, 0) != noErr && path.size() <= 255) {
    unsigned char pascal[256];
    pascal[0] = static_cast<unsigned char>(path.size());
    std::memcpy(pascal + 1, path.data(), path.size());
    FSMakeFSSpec(0, 0, pascal, &spec);
  }
  const auto slash = path.rfind('/');
  movieName_ = slash == std::string::npos ? path : path.substr(slash + 1);
  const OSErr created = CreateMovieFile(&spec, kCreator, kSystemScript, kCreateFlags, &fileRefNum_, &movie_);
  if (created != noErr) {
    fileRefNum_ = 0;
    movie_ = nullptr;
    ReportMovieError(FormatResString(IDS_CANNOT_CREATE_QUICKTIME, path.c_str()) + "\n" +
                     QuickTimeErrorText(created));
    End();
    return false;
  }

  // The movie's texts; the encoder's name always.
  if (UserData userData = GetMovieUserData(movie_)) {
    const auto region = static_cast<std::int16_t>(GetScriptManagerVariable(smRegionCode));
    auto add = [&](const std::string& text, OSType type) {
      if (text.empty()) return;
      Handle h = NewHandle(static_cast<Size>(text.size()));
      if (!h) return;
      std::memcpy(*h, text.data(), text.size());
      AddUserDataText(userData, h, type, 1, region);
      DisposeHandle(h);
    };
    if (info) {
      add(info->Title, FOUR_CHAR_CODE('\xA9', 'n', 'a', 'm'));
      add(info->Copyright, FOUR_CHAR_CODE('\xA9', 'c', 'p', 'y'));
      add(info->Author, FOUR_CHAR_CODE('\xA9', 'a', 'u', 't'));
      add(info->Description, FOUR_CHAR_CODE('\xA9', 'd', 'e', 's'));
    }
    add(LoadResString(IDS_QUICKTIME_ENCODER_TEXT), FOUR_CHAR_CODE('\xA9', 'e', 'n', 'c'));
    // A part of a movie recorded as a frame range says which, so that the parts can be joined.
    add(params_.PartTag, FOUR_CHAR_CODE('\xA9', 'c', 'm', 't'));
  }

  // One video track whose media counts in frames: a sample of duration 1 is one frame.
  const std::int32_t width = frameRect_.right, height = frameRect_.bottom;
  track_ = NewMovieTrack(movie_, width << 16, height << 16, 0);
  OSErr error = GetMoviesError();
  if (error == noErr && track_) {
    media_ = NewTrackMedia(track_, VideoMediaType, static_cast<TimeScale>(params_.FrameRate), nullptr, 0);
    error = GetMoviesError();
  }
  if (error == noErr && (!track_ || !media_)) error = invalidMedia;
  if (error == noErr) error = BeginMediaEdits(media_);
  if (error != noErr) {
    ReportMovieError(QuickTimeErrorText(error));
    End();
    return false;
  }
  return true;
}

bool QuickTimeWriter::WriteFrame(const void* bits, std::uint32_t size) {
  if (size < frameFormat_.ImageSize() || !media_ || !bits) return false;
  const int depth = frameFormat_.biBitCount;
  if (depth != 24 && depth != 32) return false;
  // Bottom-up rows of the frame become the surface's top-down rows.
  const std::int32_t width = frameRect_.right, height = frameRect_.bottom;
  const std::uint32_t stride = frameFormat_.RowStride();
  const auto* source = static_cast<const std::uint8_t*>(bits);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* from = source + static_cast<std::size_t>(height - 1 - y) * stride;
    std::uint8_t* to = surface_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(surfaceRowBytes_);
    if (depth == 32) {
      std::memcpy(to, from, static_cast<std::size_t>(width) * 4);
    } else {
      Expand24To32(from, reinterpret_cast<std::uint32_t*>(to), width);
    }
  }
  std::int32_t compressedSize = 0;
  UInt8 similarity = 0;
  OSErr error =
      CompressSequenceFrame(sequence_, GetGWorldPixMap(world_), &frameRect_, codecFlagUpdatePrevious,
                            *buffer_, &compressedSize, &similarity, nullptr);
  if (error == noErr)
    error = AddMediaSample(media_, buffer_, 0, static_cast<std::uint32_t>(compressedSize), 1,
                           reinterpret_cast<SampleDescriptionHandle>(description_), 1,
                           similarity != 0 ? mediaSampleNotSync : 0, nullptr);
  if (error != noErr) {
    ReportMovieError(LoadResString(IDS_CODEC_ERROR) + "\n" + QuickTimeErrorText(error));
    return false;
  }
  ++frameCounter_;
  return true;
}

void QuickTimeWriter::End() {
  // The frame count stays until the next Begin: whoever closed the movie asks
  // it how many frames the file holds (an interrupted recording that kept
  // frames is not an empty one).
  if (media_) {
    if (EndMediaEdits(media_) == noErr) {
      InsertMediaIntoTrack(track_, 0, 0, GetMediaDuration(media_), fixed1);
      std::int16_t resId = movieInDataForkResID;
      unsigned char name[256];
      const std::size_t length = std::min<std::size_t>(movieName_.size(), 255);
      name[0] = static_cast<unsigned char>(length);
      std::memcpy(name + 1, movieName_.data(), length);
      AddMovieResource(movie_, fileRefNum_, &resId, name);
    }
  }
  media_ = nullptr;
  track_ = nullptr;
  if (fileRefNum_) {
    CloseMovieFile(fileRefNum_);
    fileRefNum_ = 0;
  }
  if (movie_) {
    DisposeMovie(movie_);
    movie_ = nullptr;
  }
  movieName_.clear();
  if (sequence_) {
    CDSequenceEnd(sequence_);
    sequence_ = 0;
  }
  if (description_) {
    DisposeHandle(reinterpret_cast<Handle>(description_));
    description_ = nullptr;
  }
  if (buffer_) {
    HUnlock(buffer_);
    DisposeHandle(buffer_);
    buffer_ = nullptr;
  }
  if (world_) {
    DisposeGWorld(world_);
    world_ = nullptr;
  }
  delete[] surface_;
  surface_ = nullptr;
}
