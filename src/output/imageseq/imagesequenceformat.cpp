#include "imagesequenceformat.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>

#include "formattable.h"
#include "regkey.h"
#include "stringtable.h"

// ---------------------------------------------------------------------------
// Options entries

namespace {

// The entry names are also the names of their registry sub-keys.
constexpr unsigned IDS_ENTRY_JPEG = 20001;
constexpr unsigned IDS_ENTRY_PNG = 20002;
constexpr unsigned IDS_ENTRY_BMP = 20003;

std::string TypeName(ImageSequenceOptions::Type type) {
  switch (type) {
    case ImageSequenceOptions::Type::Jpeg: return LoadResString(IDS_ENTRY_JPEG);
    case ImageSequenceOptions::Type::Png: return LoadResString(IDS_ENTRY_PNG);
    case ImageSequenceOptions::Type::Bmp: return LoadResString(IDS_ENTRY_BMP);
  }
  return std::string();
}

std::unique_ptr<ImageEncoder> MakeEncoder(ImageSequenceOptions::Type type) {
  switch (type) {
    case ImageSequenceOptions::Type::Jpeg: return std::make_unique<JpegEncoder>();
    case ImageSequenceOptions::Type::Png: return std::make_unique<PngEncoder>();
    case ImageSequenceOptions::Type::Bmp: return std::make_unique<BmpEncoder>();
  }
  return nullptr;
}

constexpr std::uint32_t kJpegDefaultQuality = 7000;
constexpr char kSettings[] = "Settings";

}  // namespace

ImageSequenceOptions::ImageSequenceOptions(Type type)
    : FormatOptions(TypeName(type)), type_(type), encoder_(MakeEncoder(type)) {}

std::uint32_t ImageSequenceOptions::SettingsValue() const {
  switch (type_) {
    case Type::Jpeg: {
      const auto& jpeg = static_cast<const JpegEncoder&>(*encoder_);
      return (jpeg.GetQuality() << 16) | jpeg.GetFormatOption();
    }
    case Type::Png: {
      const auto& png = static_cast<const PngEncoder&>(*encoder_);
      return (png.GetFilter() << 16) | png.GetInterlace();
    }
    case Type::Bmp: return static_cast<const BmpEncoder&>(*encoder_).GetDepthOption();
  }
  return 0;
}

bool ImageSequenceOptions::IsDefault() const {
  switch (type_) {
    case Type::Jpeg: {
      const auto& jpeg = static_cast<const JpegEncoder&>(*encoder_);
      return jpeg.GetFormatOption() == JpegEncoder::Baseline &&
             jpeg.GetQuality() == kJpegDefaultQuality;
    }
    case Type::Png: {
      const auto& png = static_cast<const PngEncoder&>(*encoder_);
      return png.GetInterlace() == 0 && png.GetFilter() == PngEncoder::FilterAdaptive;
    }
    case Type::Bmp:
      return static_cast<const BmpEncoder&>(*encoder_).GetDepthOption() == BmpEncoder::HighColour16;
  }
  return true;
}

// Values out of range (a damaged settings file) fall back to the defaults of
// the field concerned.
void ImageSequenceOptions::ApplySettings(std::uint32_t value) {
  switch (type_) {
    case Type::Jpeg: {
      auto& jpeg = static_cast<JpegEncoder&>(*encoder_);
      jpeg.SetQuality(value >> 16);
      jpeg.SetFormatOption(value & 0xFFFF);
      break;
    }
    case Type::Png: {
      auto& png = static_cast<PngEncoder&>(*encoder_);
      png.SetFilter(value >> 16);
      png.SetInterlace(value & 0xFFFF);
      break;
    }
    case Type::Bmp: static_cast<BmpEncoder&>(*encoder_).SetDepthOption(value); break;
  }
}

void ImageSequenceOptions::Load(RegKey& formatKey) {
  RegKey key(formatKey, name_.c_str(), false);
  std::uint32_t value = 0;
  if (!key.IsNull() && key.GetDWord(kSettings, value)) ApplySettings(value);
}

void ImageSequenceOptions::Save(RegKey& formatKey) {
  if (IsDefault()) {
    formatKey.DeleteKey(name_.c_str());
    return;
  }
  RegKey key(formatKey, name_.c_str(), true);
  if (!key.IsNull()) key.SetDWord(kSettings, SettingsValue());
}

// ---------------------------------------------------------------------------
// Format

ImageSequenceFormat::ImageSequenceFormat(std::string name) : MovieFormat(std::move(name)) {
  InsertAt(std::make_unique<ImageSequenceOptions>(ImageSequenceOptions::Type::Jpeg));
  InsertAt(std::make_unique<ImageSequenceOptions>(ImageSequenceOptions::Type::Png));
  InsertAt(std::make_unique<ImageSequenceOptions>(ImageSequenceOptions::Type::Bmp));
}

MovieWriterPtr ImageSequenceFormat::CreateWriter(const WriterParams& params) {
  if (options_.empty()) return nullptr;
  return MovieWriterPtr(new ImageSequenceWriter(params, current_));
}

// ---------------------------------------------------------------------------
// Writer

std::string SequenceFolderName(const std::string& proposedPath, const QDateTime& time) {
  std::string stamp = QLocale().toString(time, QLocale::LongFormat).toStdString();
  for (char& c : stamp)
    if (c == ':' || c == '?' || c == '/' || c == '\\') c = '.';
  return proposedPath + " (" + stamp + ")";
}

std::string SequenceFileName(const std::string& folder, std::uint32_t counter,
                             const std::string& extension) {
  char number[16];
  std::snprintf(number, sizeof number, "%.6u", counter);
  return folder + "/" + number + "." + extension;
}

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a new folder for a sequence. Its parent is made as needed; when a
// folder of that name already exists (two recordings within the same second)
// a number is added so the earlier images are never overwritten. A file of
// that name is an error. Returns the folder made, or empty with errno set.
std::string MakeSequenceFolder(const std::string& base) {
  const std::size_t slash = base.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !EnsureFolder(base.substr(0, slash))) {
    if (errno == 0) errno = ENOTDIR;  // a file stands in the way
    return std::string();
  }
  std::string folder = base;
  for (unsigned n = 2; n < 10000; ++n) {
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    const int error = errno;
    if (error != EEXIST || !IsDirectory(folder)) {
      errno = error;
      return std::string();
    }
    folder = base + " (" + std::to_string(n) + ")";
  }
  errno = EEXIST;
  return std::string();
}

}  // namespace

bool ImageSequenceWriter::ChooseOutputFile(std::string&, MovieInfo*, bool*) { return true; }

bool ParseFilePattern(const std::string& pattern, std::string& folder, std::string& before, std::string& after,
                      int& width, bool& zeros) {
  const std::size_t slash = pattern.find_last_of('/');
  folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : pattern.substr(0, slash);
  const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  before.clear();
  after.clear();
  width = 0;
  zeros = false;
  bool number = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::string& text = number ? after : before;
    if (name[i] != '%') {
      text += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      text += '%';
      ++i;
      continue;
    }
    if (number) return false;  // one number only
    std::size_t k = i + 1;
    if (k < name.size() && name[k] == '0') {
      zeros = true;
      ++k;
    }
    if (k < name.size() && name[k] >= '1' && name[k] <= '9') width = name[k++] - '0';
    if (k >= name.size() || name[k] != 'd') return false;
    number = true;
    i = k;
  }
  return number && folder.find('%') == std::string::npos;
}

bool ImageSequenceWriter::SetFilePattern(const std::string& pattern) {
  Pattern p;
  if (!ParseFilePattern(pattern, p.folder, p.before, p.after, p.width, p.zeros)) return false;
  pattern_ = p;
  return true;
}

bool ImageSequenceWriter::Begin(const FrameFormat&, const std::string& path, MovieInfo*) {
  if (!encoder_) return false;
  if (folder_.empty() && !pattern_.folder.empty()) {
    // Exactly the place asked for: the folder as it is, made when missing.
    frameCounter_ = 0;
    errno = 0;
    if (!IsDirectory(pattern_.folder) && !EnsureFolder(pattern_.folder)) {
      const int error = errno ? errno : ENOTDIR;
      ReportSystemError(FormatResString(IDS_CANNOT_CREATE_FOLDER, pattern_.folder.c_str()).c_str(), error);
      return false;
    }
    if (!IsDirectory(pattern_.folder)) {
      ReportSystemError(FormatResString(IDS_CANNOT_CREATE_FOLDER, pattern_.folder.c_str()).c_str(), ENOTDIR);
      return false;
    }
    folder_ = pattern_.folder;
  }
  if (folder_.empty()) {
    frameCounter_ = 0;
    const std::string wanted =
        params_.Folder.empty() ? SequenceFolderName(path, QDateTime::currentDateTime()) : params_.Folder;
    errno = 0;
    // A folder named for the run is used as it is (the parts of one movie
    // share it); otherwise every recording makes a new one.
    folder_ = params_.Folder.empty() ? MakeSequenceFolder(wanted)
                                     : (EnsureFolder(wanted) ? wanted : std::string());
    if (folder_.empty() && errno == 0) errno = ENOTDIR;
    if (folder_.empty()) {
      const int error = errno;
      ReportSystemError(FormatResString(IDS_CANNOT_CREATE_FOLDER, wanted.c_str()).c_str(), error);
      return false;
    }
  }
  fileName_ = folder_;
  return true;
}

bool ImageSequenceWriter::WriteFrame(const void* bits, std::uint32_t size) {
  if (!bits || size < frameFormat_.ImageSize() || !encoder_ || folder_.empty()) return false;
  auto* encoder = static_cast<ImageEncoder*>(encoder_);
  const std::uint32_t number = params_.FirstFrame + frameCounter_;
  std::string name;
  if (!pattern_.folder.empty()) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < pattern_.width)
      digits.insert(0, static_cast<std::size_t>(pattern_.width) - digits.size(), pattern_.zeros ? '0' : ' ');
    name = folder_ + "/" + pattern_.before + digits + pattern_.after;
  } else {
    name = SequenceFileName(folder_, number, encoder->GetExtension());
  }
  // A JPEG sequence takes the quality chosen for the movie (the Format page's
  // slider); the other types have no quality.
  const auto* entry = static_cast<ImageSequenceOptions*>(options_);
  const std::uint32_t quality =
      entry && entry->GetType() == ImageSequenceOptions::Type::Jpeg ? params_.Quality
                                                                    : encoder->GetQuality();
  errno = 0;
  if (encoder->WriteImageAt(frameFormat_, bits, name, quality)) {
    ++frameCounter_;
    return true;
  }
  const int error = errno;
  // What did reach the disk is a cut-off image: the sequence keeps only whole
  // ones, and the counter says how many. The folder is this recording's own,
  // so the name was new.
  ::unlink(name.c_str());
  ReportSystemError(LoadResString(IDS_CODEC_ERROR).c_str(), error);
  return false;
}

// ---------------------------------------------------------------------------
// The format's entry in the format table. A sequence is a folder, not a file:
// no filter and no extension selects it.

namespace {
MovieFormat* NewImageSequenceFormat(std::string name) {
  return new (std::nothrow) ImageSequenceFormat(std::move(name));
}
}  // namespace

extern const FormatEntry kImageSequenceEntry = {
    .index = FORMAT_IMAGE_SEQUENCE,
    .nameId = IDS_FORMAT_IMAGE_SEQUENCE,
    .filterId = 0,
    .extensions = "",
    .names = "images;image;imagesequence",
    .create = NewImageSequenceFormat,
    .available = nullptr,
};
