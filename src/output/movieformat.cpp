/*
 * Holds the shared half of the output interfaces: the choice of capture depth, the bitmap layout
 * of a frame, a format's list of entries with its settings, and the life of a writer. A recording
 * runs Open, PutFrame for each frame, then Close; the derived writer supplies Begin, WriteFrame
 * and End. With two or more worker threads, WriteFrame runs on a writer thread between Begin and
 * End, and its reports and failures are collected on the caller's thread.
 */
#include "output/movieformat.h"

#include "output/writerthread.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "app/base/regkey.h"
#include "stringtable.h"

unsigned ChooseFrameDepth(std::uint32_t capabilities, unsigned preferred) {
  const std::uint32_t depths = capabilities & 0xFF;
  if (depths == CAP_DEPTH16) return 16;
  if (depths == CAP_DEPTH24) return 24;
  if (depths == CAP_DEPTH32) return 32;
  // The preference counts only among several accepted depths: 0x007 with 16 gives 16, with 0 it
  // gives 24; 0x005 with 0 falls through to 32.
  if ((depths & CAP_DEPTH16) && preferred == 16) return 16;
  if ((depths & CAP_DEPTH32) && preferred == 32) return 32;
  if (depths & CAP_DEPTH24) return 24;
  if (depths & CAP_DEPTH32) return 32;
  if (depths & CAP_DEPTH16) return 16;
  return 24;
}

// ---------------------------------------------------------------------------
// FrameFormat

void FrameFormat::Init(std::int32_t width, std::int32_t height, unsigned depth) {
  *this = FrameFormat();
  biWidth = width;
  biHeight = height;
  if (depth == 15 || depth == 16) {
    biBitCount = 16;
    biCompression = BI_BITFIELDS;
    if (depth == 15) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
    } else {
      masks[0] = 0xF800;
      masks[1] = 0x07E0;
    }
    masks[2] = 0x001F;
  } else {
    // Depth 8 becomes 24 and depth 30 becomes 32.
    biBitCount = depth > 24 ? 32 : 24;
    biCompression = BI_RGB;
  }
}

bool FrameFormat::operator==(const FrameFormat& other) const {
  if (biWidth != other.biWidth || biHeight != other.biHeight ||
      biBitCount != other.biBitCount || biCompression != other.biCompression)
    return false;
  // 5-5-5 and 6-bit-green frames share bit count and compression, so only the masks tell them
  // apart.
  if (biBitCount == 16)
    return masks[0] == other.masks[0] && masks[1] == other.masks[1] &&
           masks[2] == other.masks[2];
  return true;
}

std::uint32_t FrameFormat::RowStride() const {
  const std::uint64_t width = static_cast<std::uint64_t>(std::llabs(biWidth));
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, and (15 + 3) &
  // ~3 gives 16.
  return static_cast<std::uint32_t>(((width * biBitCount / 8) + 3) & ~std::uint64_t{3});
}

std::uint32_t FrameFormat::ImageSize() const {
  const std::uint64_t height = static_cast<std::uint64_t>(std::llabs(biHeight));
  return static_cast<std::uint32_t>(height * RowStride());
}

// The three 4-byte masks follow the 40-byte header.
std::uint32_t FrameFormat::HeaderSize() const { return biBitCount == 16 ? 52 : 40; }

// ---------------------------------------------------------------------------
// MovieFormat

void MovieFormatDeleter::operator()(MovieFormat* format) const {
  if (format) format->Destroy();
}

void MovieWriterDeleter::operator()(MovieWriter* writer) const {
  if (writer) writer->Destroy();
}

MovieFormat::~MovieFormat() { DeleteOptions(); }

void MovieFormat::LoadExtra(RegKey&) {}
void MovieFormat::SaveExtra(RegKey&) {}

FormatOptions* MovieFormat::GetAt(std::ptrdiff_t index) const {
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(options_.size())) return nullptr;
  return options_[static_cast<std::size_t>(index)].get();
}

FormatOptions* MovieFormat::FindByName(const std::string& name) const {
  // Of entries whose names differ only in case, the last inserted wins.
  for (auto it = options_.rbegin(); it != options_.rend(); ++it)
    if (strcasecmp((*it)->GetName().c_str(), name.c_str()) == 0) return it->get();
  return nullptr;
}

std::ptrdiff_t MovieFormat::InsertAt(std::unique_ptr<FormatOptions> options,
                                     std::ptrdiff_t position) {
  if (position >= 0 && position < static_cast<std::ptrdiff_t>(options_.size())) {
    options_.insert(options_.begin() + position, std::move(options));
    return position;
  }
  options_.push_back(std::move(options));
  return static_cast<std::ptrdiff_t>(options_.size()) - 1;
}

void MovieFormat::Load(RegKey& appKey) {
  RegKey key(appKey, name_.c_str(), false);
  if (key.IsNull()) return;
  for (auto& options : options_) options->Load(key);
  std::string compression;
  // Unlike FindByName, this match is exact and takes the first hit. A missing value or unknown
  // name leaves the current entry as it was.
  if (key.GetString("Compression", compression)) {
    for (auto& options : options_) {
      if (options->GetName() == compression) {
        current_ = options.get();
        break;
      }
    }
  }
  LoadExtra(key);
}

void MovieFormat::Save(RegKey& appKey) {
  RegKey key(appKey, name_.c_str(), true);
  if (key.IsNull()) return;
  for (auto& options : options_) options->Save(key);
  if (current_)
    key.SetString("Compression", current_->GetName());
  else
    key.DeleteValue("Compression");
  SaveExtra(key);
}

void MovieFormat::DeleteOptions() {
  // Cleared first, since it points at an entry about to be deleted.
  current_ = nullptr;
  while (!options_.empty()) options_.pop_back();
}

void MovieFormat::Destroy() {
  // Runs while the derived object and its entries still exist; the base destructor could no longer
  // reach the derived Shutdown.
  Shutdown();
  DeleteOptions();
  delete this;
}

// ---------------------------------------------------------------------------
// MovieWriter

MovieWriter::MovieWriter(const WriterParams& params, FormatOptions* options)
    : params_(params), options_(options) {}

MovieWriter::~MovieWriter() {
  // Owners Close before they delete (MovieWriterPtr does); a thread still running
  // here loses its queue rather than calling into a writer half destroyed.
  writerThread_.reset();
  // Close has already cleared encoder_ in the usual case, so the encoder is not released twice.
  if (encoder_ && options_) options_->ReleaseEncoder(encoder_);
  encoder_ = nullptr;
}

bool MovieWriter::Open(const FrameFormat& format, const std::string& path, MovieInfo* info) {
  // Ends a thread left from an earlier Open before the fields it uses change.
  FinishWriterThread();
  queuedFrameFailed_ = false;
  // An encoder still held, for instance after a failed Begin, is used again.
  if (!encoder_ && options_) encoder_ = options_->AcquireEncoder();
  fileName_ = path;
  frameFormat_ = format;
  if (Begin(format, path, info)) {
    StartWriterThread();
    return true;
  }
  fileName_.clear();
  return false;
}

// The writer thread lives from Open to Close: Begin has made the output before
// the first frame is queued, and End finds every queued frame written.
void MovieWriter::StartWriterThread() {
  if (writerThreads_ < 2) return;
  // Set before the thread exists, because GetFrameCount reads this copy as soon as writerThread_
  // is set.
  threadFrameCount_ = frameCounter_;
  writerThread_ = std::make_unique<WriterThread>(
      [this](const void* bits, std::uint32_t size) {
        const bool ok = WriteFrame(bits, size);
        // Published after each frame so that the caller never reads frameCounter_ while WriteFrame
        // changes it.
        threadFrameCount_ = frameCounter_;
        return ok;
      },
      frameFormat_.ImageSize());
}

void MovieWriter::FinishWriterThread() {
  if (!writerThread_) return;
  // The queue must drain before the failure flag and reports are read, and both must be read
  // before the thread object goes.
  writerThread_->Finish();
  // A failed frame fails the movie, also one among the last queued, which no
  // PutFrame answered for.
  if (writerThread_->Failed()) queuedFrameFailed_ = true;
  ShowThreadReports();
  writerThread_.reset();
}

void MovieWriter::ShowThreadReports() {
  for (const std::string& text : writerThread_->TakeReports()) ShowMovieReport(text);
}

bool MovieWriter::PutFrame(const void* bits, std::uint32_t size) {
  if (!writerThread_) return WriteFrame(bits, size);
  // Null bits are refused here without being queued.
  const bool queued = bits && writerThread_->Put(bits, size);
  ShowThreadReports();
  return queued;
}

void MovieWriter::Close() {
  // Queued frames need the output and encoder open, so the thread finishes first, then End, then
  // the release.
  FinishWriterThread();
  End();
  if (encoder_) {
    if (options_) options_->ReleaseEncoder(encoder_);
    encoder_ = nullptr;
  }
}

std::uint32_t MovieWriter::GetCapabilities() const {
  return options_ ? options_->GetCapabilities() : CAP_DEPTH_MASK;
}

void MovieWriter::Destroy() {
  // Close calls the virtual End, so it must come before deletion begins.
  Close();
  delete this;
}
