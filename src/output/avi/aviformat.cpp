/*
 * Writes AVI movies through the Video for Windows calls, either uncompressed or with an installed
 * compressor. AviFormat::Initialize lists a "None" entry and one AviOptions for each usable
 * compressor, and CreateWriter gives the current entry to an AviWriter. A writer goes through
 * Begin, WriteFrame for each frame and End, which its destructor also calls. The options open the
 * compressor with its saved state; the writer keeps the file, stream and buffers between frames. A
 * stop that arrives while a frame is being compressed is only noted, and that frame then fails.
 */
#include "output/avi/aviformat.h"

#include <QCoreApplication>
#include <QThread>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "output/formattable.h"
#include "output/moviesavechooser.h"
#include "app/base/regkey.h"
#include "registry/registry.h"
#include "stringtable.h"

using namespace vfw;

namespace {

constexpr const char* kNoneName = "None";

}  // namespace

// ---------------------------------------------------------------------------
// Options entries

AviOptions::AviOptions() : FormatOptions(kNoneName) {}

// The driver's texts are fixed arrays that may lack a terminator, hence strnlen. `hic` is used
// only during construction and stays the caller's to close. A quality_ of -1 means not asked yet;
// GetDefaultQuality fills it in.
AviOptions::AviOptions(HIC hic, const ICINFO& info, std::uint32_t depthMask)
    : FormatOptions(std::string(info.szDescription, strnlen(info.szDescription, sizeof info.szDescription))),
      type_(info.fccType),
      handler_(info.fccHandler),
      depthMask_(depthMask),
      keyName_(info.szName, strnlen(info.szName, sizeof info.szName)),
      quality_(-1) {
  DWORD quality = 0;
  // Only the answer ICERR_UNSUPPORTED counts as having no quality setting; the value itself is
  // thrown away.
  supportsQuality_ =
      ICSendMessage(hic, ICM_GETQUALITY, reinterpret_cast<DWORD_PTR>(&quality), 0) != ICERR_UNSUPPORTED;
  hasConfigureDialog_ = ICQueryConfigure(hic);
}

std::uint32_t AviOptions::GetCapabilities() { return depthMask_ | CAP_KEYFRAMES; }

void AviOptions::Load(RegKey& formatKey) {
  // A handler of 0 stands for no compressor, which has no state to keep.
  if (handler_ == 0) return;
  RegKey key(formatKey, keyName_.c_str(), false);
  if (key.IsNull()) return;
  DWORD type = 0, size = 0;
  // With no data buffer this call only asks for the size, so that the block can be allocated to
  // fit.
  if (registry::RegQueryValueEx(key.Handle(), "Settings", nullptr, &type, nullptr, &size) !=
      registry::ERROR_SUCCESS)
    return;
  // A compressor's state is small; a huge value is a damaged hive, not a state.
  constexpr DWORD kLargestState = 64 * 1024;
  if (size > kLargestState) return;
  // Read into a separate block, so that a failed read leaves state_ as it was.
  std::vector<std::uint8_t> block(size);
  if (size > 0 && !key.GetBinary("Settings", block.data(), size)) return;
  state_ = std::move(block);
}

void AviOptions::Save(RegKey& formatKey) {
  if (handler_ == 0) return;
  if (!state_.empty()) {
    RegKey key(formatKey, keyName_.c_str(), true);
    if (!key.IsNull())
      key.SetBinary("Settings", state_.data(), static_cast<std::uint32_t>(state_.size()));
  } else {
    // Without this, a state saved earlier would come back at the next Load.
    formatKey.DeleteKey(keyName_.c_str());
  }
}

// Asks the compressor once and remembers the answer. If it cannot be opened, 10000, the top of the
// scale, is remembered instead.
std::uint32_t AviOptions::GetDefaultQuality() {
  if (quality_ == -1) {
    HIC hic = static_cast<HIC>(AcquireEncoder());
    if (hic) {
      DWORD quality = 10000;
      ICGetDefaultQuality(hic, &quality);
      quality_ = static_cast<std::int32_t>(quality);
      ReleaseEncoder(hic);
    } else {
      quality_ = 10000;
    }
  }
  return static_cast<std::uint32_t>(quality_);
}

// Opens the compressor with the current state, shows its dialog and reads the state back. True
// means that the dialog could be offered, not that something was changed.
bool AviOptions::Configure(std::uint32_t, QWidget* parent) {
  HIC hic = static_cast<HIC>(AcquireEncoder());
  if (!hic) return false;
  ICConfigure(hic, parent);
  // A size of 0 empties state_, and Save then deletes the key. A negative size is an error and
  // leaves the old block in place.
  const LRESULT size = ICGetStateSize(hic);
  // A block of the size the compressor reports (kept when it already fits).
  if (size >= 0 && state_.size() != static_cast<std::size_t>(size))
    state_.assign(static_cast<std::size_t>(size), 0);
  if (!state_.empty()) ICGetState(hic, state_.data(), static_cast<DWORD>(state_.size()));
  ReleaseEncoder(hic);
  return true;
}

// Each call opens a new handle, which the caller must give back through ReleaseEncoder. Null means
// no compressor, or one that would not open.
EncoderHandle AviOptions::AcquireEncoder() {
  if (handler_ == 0) return nullptr;
  HIC hic = ICOpen(type_, handler_, ICMODE_COMPRESS);
  // A newly opened compressor knows nothing of earlier settings, so the saved state is handed over
  // each time.
  if (hic && !state_.empty()) ICSetState(hic, state_.data(), static_cast<DWORD>(state_.size()));
  return hic;
}

void AviOptions::ReleaseEncoder(EncoderHandle encoder) {
  if (encoder) ICClose(static_cast<HIC>(encoder));
}

// ---------------------------------------------------------------------------
// Format

AviFormat::~AviFormat() { Shutdown(); }

MovieWriterPtr AviFormat::CreateWriter(const WriterParams& params) {
  if (!HasOptions()) return nullptr;
  return MovieWriterPtr(new AviWriter(params, GetCurrent()));
}

void AviFormat::Initialize() {
  AVIFileInit();
  started_ = true;
  InsertAt(std::make_unique<AviOptions>());

  // Sample formats, used only to ask each compressor which colour depths it takes; the size has
  // nothing to do with the movie's.
  const FrameFormat test16(400, 300, 16), test24(400, 300, 24), test32(400, 300, 32);
  const auto* header16 = static_cast<const BITMAPINFOHEADER*>(test16.Data());
  const auto* header24 = static_cast<const BITMAPINFOHEADER*>(test24.Data());
  const auto* header32 = static_cast<const BITMAPINFOHEADER*>(test32.Data());

  ICINFO info{};
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
    HIC hic = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY);
    if (!hic) continue;
    std::uint32_t mask = 0;
    // The null output format asks whether the compressor can take this input at all, whatever it
    // would produce.
    if (ICCompressQuery(hic, header24, nullptr) == ICERR_OK) mask |= CAP_DEPTH24;
    if (ICCompressQuery(hic, header32, nullptr) == ICERR_OK) mask |= CAP_DEPTH32;
    if (ICCompressQuery(hic, header16, nullptr) == ICERR_OK) mask |= CAP_DEPTH16;
    ICINFO details{};
    // ICGetInfo returns the number of bytes it filled in, so anything but the full size is a
    // failure.
    if (mask != 0 && ICGetInfo(hic, &details, sizeof details) == sizeof details) {
      const std::string description(details.szDescription,
                                    strnlen(details.szDescription, sizeof details.szDescription));
      // Entries are looked up by description, so of two compressors with the same one only the
      // first is listed.
      if (!FindByName(description)) InsertAt(std::make_unique<AviOptions>(hic, details, mask));
    }
    ICClose(hic);
  }
}

void AviFormat::Shutdown() {
  // started_ pairs one AVIFileExit with one AVIFileInit, even when Shutdown is called and the
  // destructor then calls it again.
  if (started_) AVIFileExit();
  started_ = false;
}

// ---------------------------------------------------------------------------
// Writer

AviWriter::~AviWriter() {
  // With the flag still set, End would only record an abort and leave the file and the compressor
  // open.
  compressing_ = false;
  End();
}

bool AviWriter::ChooseOutputFile(std::string& path, MovieInfo*, bool* openWhenFinished) {
  bool open = openWhenFinished && *openWhenFinished;
  // Works on copies, so that `path` and the caller's flag stay unchanged when the user cancels.
  std::string chosen = path;
  if (!AppMovieSaveChooser().ChooseMovieFile(chosen, IDS_FILTER_AVI, nullptr, open)) return false;
  path = chosen;
  if (openWhenFinished) *openWhenFinished = open;
  return true;
}

LONG AviWriter::StatusProc(DWORD_PTR param, UINT message, LONG) {
  if (message != ICSTATUS_STATUS) return 0;
  // `param` is the writer that Begin registered together with this callback.
  auto* writer = reinterpret_cast<AviWriter*>(param);
  // Keep the program responsive while a slow compressor works; a Stop handled
  // here only records the abort (see End). On a writer thread the program's
  // events go on by themselves and are not this thread's to handle.
  if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
    QCoreApplication::processEvents();
  // A non-zero answer asks the compressor to give up the frame.
  return writer->abortRequested_ ? 1 : 0;
}

bool AviWriter::Begin(const FrameFormat& format, const std::string& path, MovieInfo*) {
  // A writer that is already open stays as it is; the new format and path are ignored until End.
  if (stream_) return true;
  frameCounter_ = 0;
  frameFormat_ = format;

  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::unlink(path.c_str());

  if (AVIFileOpenA(&file_, path.c_str(), OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK) {
    // Cleared so that End does not release a file that was never opened.
    file_ = nullptr;
    ReportMovieError(FormatResString(IDS_CANNOT_CREATE_AVI, path.c_str()));
    return false;
  }

  // A part of a movie says which, for joining the parts later.
  if (!params_.PartTag.empty() &&
      AVIFileWriteData(file_, ckidINFO_COMMENT, params_.PartTag.data(), static_cast<LONG>(params_.PartTag.size())) !=
          AVIERR_OK) {
    ReportMovieError(FormatResString(IDS_CANNOT_CREATE_AVI, path.c_str()));
    End();
    return false;
  }

  AVISTREAMINFOA info{};
  info.fccType = streamtypeVIDEO;
  info.fccHandler = mmioFOURCC('M', 'S', 'V', 'C');
  // The frame rate is dwRate / dwScale, so a FrameRate of 30 is stored as 30/1.
  info.dwScale = 1;
  info.dwRate = params_.FrameRate;
  info.dwQuality = static_cast<DWORD>(-1);
  info.rcFrame = RECT{0, 0, format.biWidth, format.biHeight};
  std::snprintf(info.szName, sizeof info.szName, "%s", "Pavonix Movie");
  HRESULT result = AVIFileCreateStreamA(file_, &stream_, &info);
  if (result != AVIERR_OK) {
    stream_ = nullptr;
    ReportErrorCode(static_cast<std::uint32_t>(result));
    End();
    return false;
  }

  const auto* input = static_cast<const BITMAPINFOHEADER*>(frameFormat_.Data());
  try {
    if (HIC hic = Encoder()) {
      const LRESULT formatSize = ICCompressGetFormatSize(hic, input);
      // An error or a size too small for the header leaves outputFormat_ empty, which the test
      // below treats as a failed start.
      if (formatSize >= static_cast<LRESULT>(sizeof(BITMAPINFOHEADER))) {
        outputFormat_.assign(static_cast<std::size_t>(formatSize), 0);
        ICCompressGetFormat(hic, input, reinterpret_cast<BITMAPINFOHEADER*>(outputFormat_.data()));
      }
      const auto* output = reinterpret_cast<const BITMAPINFOHEADER*>(outputFormat_.data());
      if (outputFormat_.empty() || ICCompressBegin(hic, input, output) != ICERR_OK) {
        ReportCodecError(IDS_CODEC_START_ERROR);
        End();
        return false;
      }
      // The compressor names the largest size a frame can take, so one buffer serves the whole
      // movie.
      outputBuffer_.assign(static_cast<std::size_t>(ICCompressGetSize(hic, input, output)), 0);
      // 0 makes the first frame a key frame; it has no earlier frame to build on.
      keyFrameCountdown_ = 0;

      ICSETSTATUSPROC status{0, reinterpret_cast<DWORD_PTR>(this), &AviWriter::StatusProc};
      ICSendMessage(hic, ICM_SET_STATUS_PROC, reinterpret_cast<DWORD_PTR>(&status), sizeof status);
      statusInstalled_ = true;
    }
  } catch (const std::bad_alloc&) {
    ReportErrorCode(static_cast<std::uint32_t>(AVIERR_MEMORY));
    End();
    return false;
  }

  if (Encoder())
    result = AVIStreamSetFormat(stream_, 0, outputFormat_.data(), static_cast<LONG>(outputFormat_.size()));
  else
    result = AVIStreamSetFormat(stream_, 0, frameFormat_.Data(), sizeof(FrameFormat));
  // Any code other than AVIERR_OK is reported, but only a negative one, a failure, ends the movie.
  if (result != AVIERR_OK) ReportErrorCode(static_cast<std::uint32_t>(result));
  if (result < 0) {
    // A movie that cannot start is closed at once, which removes the file.
    End();
    return false;
  }
  return true;
}

bool AviWriter::WriteFrame(const void* bits, std::uint32_t size) {
  const std::uint32_t imageSize = frameFormat_.ImageSize();
  // imageSize bytes are read from `bits` whatever `size` says, so a shorter buffer is refused.
  if (size < imageSize || !stream_) return false;

  const void* data = bits;
  LONG length = static_cast<LONG>(imageSize);
  DWORD flags = 0;
  if (HIC hic = Encoder()) {
    const bool key = keyFrameCountdown_ == 0;
    auto* output = reinterpret_cast<BITMAPINFOHEADER*>(outputFormat_.data());
    const auto* input = static_cast<const BITMAPINFOHEADER*>(frameFormat_.Data());
    // A key frame must stand alone; other frames are compressed against the previous uncompressed
    // one.
    const bool havePrevious = !key && !previousFrame_.empty();
    DWORD chunkId = 0;
    // StatusProc may handle events during the call. While this is set, an End reached that way
    // only records the abort instead of freeing the buffers in use.
    compressing_ = true;
    const LRESULT result =
        ICCompress(hic, key ? ICCOMPRESS_KEYFRAME : 0, output, outputBuffer_.data(), input, bits,
                   &chunkId, &flags, static_cast<LONG>(frameCounter_), 0, params_.Quality,
                   havePrevious ? input : nullptr, havePrevious ? previousFrame_.data() : nullptr);
    compressing_ = false;
    // A stop is not an error, so nothing is reported. The flag stays set until End clears it.
    if (abortRequested_) return false;
    if (result != ICERR_OK) {
      ReportCodecError(0);
      return false;
    }
    try {
      if (previousFrame_.empty()) previousFrame_.resize(imageSize);
    } catch (const std::bad_alloc&) {
      ReportErrorCode(static_cast<std::uint32_t>(AVIERR_MEMORY));
      return false;
    }
    std::memcpy(previousFrame_.data(), bits, imageSize);
    if (params_.EnableKeyframes) {
      // With a KeyframeRate of 3 the countdown reads 0, 2, 1, 0 at frames 0 to 3, so frames 0, 3
      // and 6 are key frames. With key frames disabled it stays 0 and every frame is one.
      if (keyFrameCountdown_ == 0) keyFrameCountdown_ = params_.KeyframeRate;
      --keyFrameCountdown_;
    }
    data = outputBuffer_.data();
    // The compressor puts the real length of the frame into the output header; outputBuffer_
    // itself is usually larger.
    length = static_cast<LONG>(output->biSizeImage);
  }
  const HRESULT result =
      AVIStreamWrite(stream_, static_cast<LONG>(frameCounter_), 1, data, length, flags, nullptr, nullptr);
  if (result < 0) {
    // A refused frame is not in the movie: the counter stays the number of
    // frames the file holds.
    ReportErrorCode(static_cast<std::uint32_t>(result));
    return false;
  }
  ++frameCounter_;
  return true;
}

// Closes whatever Begin managed to open, so it also serves Begin's own failures. A second call
// finds nothing left to release.
void AviWriter::End() {
  if (compressing_) {
    abortRequested_ = true;
    return;
  }
  // Either sign shows that ICCompressBegin succeeded; without it there is no compression to end.
  if (HIC hic = Encoder(); hic && (statusInstalled_ || !outputBuffer_.empty())) {
    ICSETSTATUSPROC none{};
    // The empty record removes the callback, which holds a plain pointer to this writer.
    ICSendMessage(hic, ICM_SET_STATUS_PROC, reinterpret_cast<DWORD_PTR>(&none), sizeof none);
    ICCompressEnd(hic);
    outputBuffer_.clear();
    outputBuffer_.shrink_to_fit();
  }
  statusInstalled_ = false;
  previousFrame_.clear();
  previousFrame_.shrink_to_fit();
  outputFormat_.clear();
  outputFormat_.shrink_to_fit();
  if (stream_) {
    AVIStreamRelease(stream_);
    stream_ = nullptr;
  }
  if (file_) {
    AVIFileRelease(file_);
    file_ = nullptr;
  }
  // Lets the writer be started again with Begin.
  abortRequested_ = false;
}

// ---------------------------------------------------------------------------
// The format's entry in the format table

namespace {
MovieFormat* NewAviFormat(std::string name) { return new (std::nothrow) AviFormat(std::move(name)); }
}  // namespace

// A const object is private to its source file by default; `extern` lets the format table refer to
// it.
extern const FormatEntry kAviEntry = {
    .index = FORMAT_AVI,
    .nameId = IDS_FORMAT_AVI,
    .filterId = IDS_FILTER_AVI,
    .extensions = ".avi",
    .names = "avi",
    .create = NewAviFormat,
    .available = nullptr,
};
