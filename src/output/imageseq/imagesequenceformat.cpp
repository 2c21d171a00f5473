#include "output/imageseq/imagesequenceformat.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>

#include "app/base/regkey.h"
#include "output/formattable.h"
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
  StartPool();
  return true;
}

// ---------------------------------------------------------------------------
// Worker threads

// The images of a recording in frame order, each compressed and written by the
// first free worker thread. Each image is a copy of the frame, so the caller's
// buffer is free again at once; the copies of counted images are kept for the
// next frames.
struct ImageSequenceJob {
  std::string name;
  std::vector<std::uint8_t> bits;
  bool done = false;
  bool ok = false;
  int error = 0;
};

class ImageSequenceWriter::Pool {
public:
  using Job = ImageSequenceJob;

  Pool(unsigned threads, std::size_t depth, ImageEncoder& encoder, const FrameFormat& format,
       std::uint32_t quality)
      : depth_(depth), encoder_(encoder), format_(format), quality_(quality) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      waiting_.clear();  // images not started are never written
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // The most images under way at once.
  std::size_t Depth() const { return depth_; }
  // Images handed in and not yet taken back.
  std::size_t Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_.size();
  }

  void Submit(std::string name, const void* bits, std::size_t size) {
    auto job = std::make_unique<Job>();
    job->name = std::move(name);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!spare_.empty()) {
        job->bits = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    job->bits.assign(static_cast<const std::uint8_t*>(bits), static_cast<const std::uint8_t*>(bits) + size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back(job.get());
      order_.push_back(std::move(job));
    }
    work_.notify_one();
  }

  // The oldest image once it is finished, waiting for it when `wait`; null when
  // there is none (or, without `wait`, it is still under way).
  std::unique_ptr<Job> TakeFinished(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (order_.empty()) return nullptr;
    if (!order_.front()->done) {
      if (!wait) return nullptr;
      finished_.wait(lock, [this] { return order_.front()->done; });
    }
    std::unique_ptr<Job> job = std::move(order_.front());
    order_.pop_front();
    return job;
  }

  // Every image still held, in frame order, once each is finished or known never
  // to start.
  std::vector<std::unique_ptr<Job>> TakeAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.clear();
    finished_.wait(lock, [this] { return running_ == 0; });
    std::vector<std::unique_ptr<Job>> jobs;
    for (auto& job : order_) jobs.push_back(std::move(job));
    order_.clear();
    return jobs;
  }

  void Recycle(std::vector<std::uint8_t> bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < depth_) spare_.push_back(std::move(bits));
  }

private:
  void Run() {
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        job = waiting_.front();
        waiting_.pop_front();
        ++running_;
      }
      errno = 0;
      const bool ok = encoder_.WriteImageAt(format_, job->bits.data(), job->name, quality_);
      const int error = errno;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->done = true;
        job->ok = ok;
        job->error = error;
        --running_;
      }
      finished_.notify_all();
    }
  }

  const std::size_t depth_;
  ImageEncoder& encoder_;
  const FrameFormat format_;
  const std::uint32_t quality_;
  std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::deque<Job*> waiting_;                // not started, oldest first
  std::deque<std::unique_ptr<Job>> order_;  // every image not taken back, in frame order
  std::vector<std::vector<std::uint8_t>> spare_;
  unsigned running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

ImageSequenceWriter::ImageSequenceWriter(const WriterParams& params, FormatOptions* options)
    : MovieWriter(params, options) {}

ImageSequenceWriter::~ImageSequenceWriter() { ImageSequenceWriter::End(); }

void ImageSequenceWriter::SetWorkerThreads(unsigned threads) { threads_ = threads; }

std::string ImageSequenceWriter::FrameFileName(std::uint32_t number) const {
  if (!pattern_.folder.empty()) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < pattern_.width)
      digits.insert(0, static_cast<std::size_t>(pattern_.width) - digits.size(), pattern_.zeros ? '0' : ' ');
    return folder_ + "/" + pattern_.before + digits + pattern_.after;
  }
  return SequenceFileName(folder_, number, static_cast<ImageEncoder*>(encoder_)->GetExtension());
}

// A JPEG sequence takes the quality chosen for the movie (the Format page's
// slider); the other types have no quality.
std::uint32_t ImageSequenceWriter::FrameQuality() const {
  const auto* entry = static_cast<ImageSequenceOptions*>(options_);
  return entry && entry->GetType() == ImageSequenceOptions::Type::Jpeg
             ? params_.Quality
             : static_cast<ImageEncoder*>(encoder_)->GetQuality();
}

void ImageSequenceWriter::StartPool() {
  pool_.reset();
  failed_ = false;
  closeFailed_ = false;
  if (threads_ < 2) return;
  // Enough images under way to keep every thread busy, within a bound on the
  // memory their copies take.
  constexpr std::size_t kQueueBytes = std::size_t{256} << 20;
  const std::size_t image = std::max<std::size_t>(frameFormat_.ImageSize(), 1);
  const std::size_t depth = std::min<std::size_t>(2 * threads_, std::max<std::size_t>(threads_, kQueueBytes / image));
  pool_ = std::make_unique<Pool>(threads_, depth, *static_cast<ImageEncoder*>(encoder_), frameFormat_, FrameQuality());
}

bool ImageSequenceWriter::Count(std::unique_ptr<Pool::Job> job) {
  if (job->ok) {
    ++frameCounter_;
    pool_->Recycle(std::move(job->bits));
    return true;
  }
  // As with one image at a time: the sequence keeps only the whole images before
  // the one that failed, and the counter says how many. Later ones may have
  // reached the disk meanwhile; they go too.
  ::unlink(job->name.c_str());
  for (const auto& later : pool_->TakeAll()) ::unlink(later->name.c_str());
  failed_ = true;
  ReportSystemError(LoadResString(IDS_CODEC_ERROR).c_str(), job->error);
  return false;
}

void ImageSequenceWriter::End() {
  if (pool_ && !failed_) {
    while (std::unique_ptr<Pool::Job> job = pool_->TakeFinished(true)) {
      if (!Count(std::move(job))) {
        closeFailed_ = true;
        break;
      }
    }
  }
  pool_.reset();
  failed_ = false;
  folder_.clear();
}

bool ImageSequenceWriter::WriteFrame(const void* bits, std::uint32_t size) {
  if (!bits || size < frameFormat_.ImageSize() || !encoder_ || folder_.empty()) return false;
  if (pool_) {
    if (failed_) return false;
    while (std::unique_ptr<Pool::Job> job = pool_->TakeFinished(false))
      if (!Count(std::move(job))) return false;
    while (pool_->Pending() >= pool_->Depth())
      if (!Count(pool_->TakeFinished(true))) return false;
    const std::uint32_t number = params_.FirstFrame + frameCounter_ + static_cast<std::uint32_t>(pool_->Pending());
    pool_->Submit(FrameFileName(number), bits, frameFormat_.ImageSize());
    return true;
  }
  auto* encoder = static_cast<ImageEncoder*>(encoder_);
  const std::string name = FrameFileName(params_.FirstFrame + frameCounter_);
  errno = 0;
  if (encoder->WriteImageAt(frameFormat_, bits, name, FrameQuality())) {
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
