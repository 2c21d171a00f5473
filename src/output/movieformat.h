// The output interfaces: a MovieFormat is one kind of output (AVI, QuickTime,
// Windows Media, RealMedia, image sequence) with its list of FormatOptions (one
// per installed compressor or encoder); a MovieWriter receives the captured
// frames of one recording and produces the file. Also the small records that
// cross between the document, the frame capture and the writers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RegKey;
class QWidget;
class WriterThread;

// ---------------------------------------------------------------------------
// Format indices

using FormatIndex = unsigned;

constexpr FormatIndex FORMAT_AVI = 0;
constexpr FormatIndex FORMAT_QUICKTIME = 1;
constexpr FormatIndex FORMAT_WINDOWS_MEDIA = 2;
constexpr FormatIndex FORMAT_REALMEDIA = 3;
constexpr FormatIndex FORMAT_IMAGE_SEQUENCE = 4;
constexpr FormatIndex FORMAT_MP4 = 5;
constexpr FormatIndex FORMAT_WEBM = 6;
constexpr FormatIndex FORMAT_MATROSKA = 7;
constexpr FormatIndex FORMAT_ANIMATED_IMAGE = 8;
constexpr FormatIndex FORMAT_COUNT = 9;

// String ids of the formats' names and save dialog filters (formattable.h has the
// table that uses them).
constexpr unsigned IDS_FORMAT_AVI = 131;
constexpr unsigned IDS_FORMAT_QUICKTIME = 132;
constexpr unsigned IDS_FORMAT_IMAGE_SEQUENCE = 133;
constexpr unsigned IDS_FORMAT_WINDOWS_MEDIA = 175;
constexpr unsigned IDS_FORMAT_REALMEDIA = 180;
constexpr unsigned IDS_FILTER_AVI = 61449;
constexpr unsigned IDS_FILTER_QUICKTIME = 61450;
constexpr unsigned IDS_FILTER_WMV = 176;
constexpr unsigned IDS_FILTER_RM = 186;
constexpr unsigned IDS_FILTER_RMVB = 187;

// The display name of a format; empty past the end of the format table
// (defined with the table, formattable.cpp).
std::string GetFormatName(FormatIndex index);

// ---------------------------------------------------------------------------
// Capability word of an options entry

constexpr std::uint32_t CAP_DEPTH16 = 0x001;          // accepts 16-bit (5-6-5) frames
constexpr std::uint32_t CAP_DEPTH24 = 0x002;          // accepts 24-bit frames
constexpr std::uint32_t CAP_DEPTH32 = 0x004;          // accepts 32-bit frames
constexpr std::uint32_t CAP_DEPTH_MASK = 0x007;
constexpr std::uint32_t CAP_KEYFRAMES = 0x100;        // the key-frame interval applies
constexpr std::uint32_t CAP_KEYFRAMES_FIXED = 0x200;  // key frames cannot be switched off

// The capture depth (16, 24 or 32) for a capability word; `preferred` is 0
// when recording.
unsigned ChooseFrameDepth(std::uint32_t capabilities, unsigned preferred);

// ---------------------------------------------------------------------------
// FrameFormat: one frame's pixels, laid out as a BITMAPINFOHEADER followed by
// three colour masks and a zero double word (56 bytes). Rows are bottom-up.

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_BITFIELDS = 3;

struct FrameFormat {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 24;
  std::uint32_t biCompression = BI_RGB;
  std::uint32_t biSizeImage = 0;
  std::uint32_t biXPelsPerMeter = 0;
  std::uint32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue (16 bits only)
  std::uint32_t reserved = 0;

  FrameFormat() = default;
  // Depth 15 is stored as 16 bits with 5-5-5 masks; 16 gives 5-6-5; anything
  // above 24 gives 32, anything else 24.
  FrameFormat(std::int32_t width, std::int32_t height, unsigned depth) {
    Init(width, height, depth);
  }
  void Init(std::int32_t width, std::int32_t height, unsigned depth);

  // Equal when width, height, bit count and compression agree and, for 16
  // bits, the three masks too.
  bool operator==(const FrameFormat& other) const;
  bool operator!=(const FrameFormat& other) const { return !(*this == other); }

  std::uint32_t RowStride() const;
  std::uint32_t ImageSize() const;   // |height| x row stride
  std::uint32_t HeaderSize() const;  // 52 for 16 bits (with masks), else 40

  // The whole record as bytes (56 of them), for code that hands it on as a
  // bitmap header.
  const void* Data() const { return this; }
};
static_assert(sizeof(FrameFormat) == 56, "FrameFormat must keep the bitmap header layout");

// ---------------------------------------------------------------------------
// WriterParams and MovieInfo

// Copied from the movie settings into each writer when it is created.
struct WriterParams {
  std::uint32_t FrameRate = 20;       // frames per second, at least 1
  std::uint32_t EnableKeyframes = 0;  // 0 or 1
  std::uint32_t KeyframeRate = 15;    // frames (AVI, QuickTime) or seconds (WMV, RM)
  std::uint32_t Quality = 10000;      // 0..10000, 10000 best
  // A recording of part of a movie (a frame range): the number of its first
  // frame in the whole movie (image sequences name their files by it), and a
  // text that identifies the part, which movie files keep for joining the parts
  // (empty: a whole movie).
  std::uint32_t FirstFrame = 0;
  std::string PartTag;
  // Image sequences: write into this folder as it is (made when missing)
  // instead of a new time-stamped folder; empty for the usual new folder.
  std::string Folder;
};

struct MovieInfo {
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Description;
};

// ---------------------------------------------------------------------------
// The three interfaces

class FormatOptions;
class MovieWriter;
class MovieFormat;

// An open encoder instance of an options entry (null: none).
using EncoderHandle = void*;

// Destroy() finishes an object before deleting it; these owners call it.
struct MovieFormatDeleter {
  void operator()(MovieFormat* format) const;
};
struct MovieWriterDeleter {
  void operator()(MovieWriter* writer) const;
};
using MovieFormatPtr = std::unique_ptr<MovieFormat, MovieFormatDeleter>;
using MovieWriterPtr = std::unique_ptr<MovieWriter, MovieWriterDeleter>;

// One entry of a format's list: an installed compressor or an image file type.
class FormatOptions {
public:
  explicit FormatOptions(std::string name) : name_(std::move(name)) {}
  virtual ~FormatOptions() = default;
  FormatOptions(const FormatOptions&) = delete;
  FormatOptions& operator=(const FormatOptions&) = delete;

  const std::string& GetName() const { return name_; }

  virtual std::uint32_t GetCapabilities() = 0;
  // Reads / writes this entry's own settings below the format's key.
  virtual void Load(RegKey& formatKey) = 0;
  virtual void Save(RegKey& formatKey) = 0;
  virtual bool SupportsQuality() = 0;
  virtual std::uint32_t GetDefaultQuality() = 0;
  virtual bool HasConfigureDialog() = 0;
  // Shows the compressor's or encoder's own dialog modally. `withQuality` is 1
  // when the caller has no quality control of its own (only JPEG reads it).
  virtual bool Configure(std::uint32_t withQuality, QWidget* parent) = 0;
  // Opens one encoder instance for a recording (null when it cannot be opened).
  virtual EncoderHandle AcquireEncoder() = 0;
  virtual void ReleaseEncoder(EncoderHandle encoder) = 0;

protected:
  std::string name_;
};

// One output kind with its list of options entries.
class MovieFormat {
public:
  explicit MovieFormat(std::string name) : name_(std::move(name)) {}
  virtual ~MovieFormat();
  MovieFormat(const MovieFormat&) = delete;
  MovieFormat& operator=(const MovieFormat&) = delete;

  // Null when the list is empty; otherwise a writer for the current entry.
  virtual MovieWriterPtr CreateWriter(const WriterParams& params) = 0;
  // Starts the platform library and appends one entry per usable encoder.
  virtual void Initialize() = 0;
  // Releases what Initialize started.
  virtual void Shutdown() = 0;
  // Called at the end of Load / Save with the format's own key.
  virtual void LoadExtra(RegKey& formatKey);
  virtual void SaveExtra(RegKey& formatKey);

  const std::string& GetName() const { return name_; }
  std::size_t GetCount() const { return options_.size(); }
  FormatOptions* GetAt(std::ptrdiff_t index) const;
  bool HasOptions() const { return !options_.empty(); }
  // Case-insensitive, searched from the last entry to the first.
  FormatOptions* FindByName(const std::string& name) const;
  FormatOptions* GetCurrent() const { return current_; }
  void SetCurrent(FormatOptions* options) { current_ = options; }
  // Inserts at `position` when 0 <= position < count, else appends; returns
  // the position used. The format takes ownership.
  std::ptrdiff_t InsertAt(std::unique_ptr<FormatOptions> options, std::ptrdiff_t position = -1);

  // `appKey` is the application key (or the export key); the format uses the
  // sub-key named after itself.
  void Load(RegKey& appKey);
  void Save(RegKey& appKey);

  // Shutdown, delete every entry from the last to the first, delete the format.
  void Destroy();

protected:
  void DeleteOptions();

  std::string name_;
  std::vector<std::unique_ptr<FormatOptions>> options_;
  FormatOptions* current_ = nullptr;
};

// Receives the frames of one recording, in order, and produces the output.
class MovieWriter {
public:
  MovieWriter(const WriterParams& params, FormatOptions* options);
  // Releases a held encoder through the options.
  virtual ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Encodes one frame laid out as the frame format says; false when `size` is
  // smaller than the image size or on any failure (after showing a message).
  virtual bool WriteFrame(const void* bits, std::uint32_t size) = 0;
  // Called before every recording with the proposed path (no extension); a
  // writer that wants a file name asks the user; false on cancel.
  virtual bool ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) = 0;
  // Creates the output and resets the frame counter.
  virtual bool Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) = 0;
  // Finishes and closes the output; safe when nothing is open.
  virtual void End() = 0;
  // Lets the writer work on up to `threads` threads besides the caller's while the
  // caller goes on with the next frame (0 or 1: every frame is finished inside
  // PutFrame). A writer that takes the offer may report a failed frame at a later
  // PutFrame or, with CloseFailed, at Close; GetFrameCount then still counts exactly
  // the frames the output keeps. Taken for the next Open.
  //
  // By default the offer gives the writer a writer thread (writerthread.h): from
  // Open to Close, PutFrame queues a copy of the frame and WriteFrame runs there,
  // one frame at a time and in order, while Begin, ChooseOutputFile and End stay on
  // the caller's thread (End after the queue has drained). A writer with threads of
  // its own overrides this (image sequences compress on a pool); one whose
  // WriteFrame must run on the caller's thread overrides it to ignore the offer.
  virtual void SetWorkerThreads(unsigned threads) { writerThreads_ = threads; }

  // How the recording hands over its frames: WriteFrame at once, or, with a writer
  // thread, a copy queued for it (waiting while the short queue is full). False
  // when this frame or, with the thread, an earlier one failed: the output ends
  // with the frames before the failed one, and the reports the writer made on its
  // thread are shown here, on the caller's thread, once.
  bool PutFrame(const void* bits, std::uint32_t size);

  bool Open(const FrameFormat& format, const std::string& path, MovieInfo* info);
  // Writes what is still queued, then End.
  void Close();
  // The options' word, or 0x007 without options.
  std::uint32_t GetCapabilities() const;
  const WriterParams& GetParams() const { return params_; }
  const FrameFormat& GetFrameFormat() const { return frameFormat_; }
  const std::string& GetFileName() const { return fileName_; }
  FormatOptions* GetOptions() const { return options_; }
  // The number of the next frame: the frames the output holds. While a writer
  // thread runs, the frames it has written so far.
  std::uint32_t GetFrameCount() const { return writerThread_ ? threadFrameCount_.load() : frameCounter_; }
  // True when the last End could not finish the file, or when a frame handed to
  // the writer thread failed, also one of the last ones queued, which no PutFrame
  // answered for (the writer has said why).
  bool CloseFailed() const { return closeFailed_ || queuedFrameFailed_; }
  // Close, then delete.
  void Destroy();

protected:
  FrameFormat frameFormat_;
  std::uint32_t frameCounter_ = 0;
  WriterParams params_;
  FormatOptions* options_;
  EncoderHandle encoder_ = nullptr;
  std::string fileName_;
  bool closeFailed_ = false;

private:
  void StartWriterThread();
  void FinishWriterThread();
  void ShowThreadReports();

  unsigned writerThreads_ = 0;
  std::unique_ptr<WriterThread> writerThread_;
  std::atomic<std::uint32_t> threadFrameCount_{0};
  bool queuedFrameFailed_ = false;
};

// ---------------------------------------------------------------------------
// Common error messages, shown through the application's user interface with
// the exclamation icon. Each begins with "An error occured while making the
// movie.\n".

constexpr unsigned IDS_MOVIE_ERROR = 167;
constexpr unsigned IDS_CODEC_ERROR = 168;
constexpr unsigned IDS_CODEC_START_ERROR = 169;
constexpr unsigned IDS_ERROR_CODE = 170;
constexpr unsigned IDS_CANNOT_CREATE_AVI = 172;

void ReportMovieError(const std::string& detail);
void ReportErrorCode(std::uint32_t code);
// "Error code 80070070." and, for a code that stands for a system error, the
// system's words ("No space left on device."), as ReportErrorCode shows it.
std::string ErrorCodeText(std::uint32_t code);
// The system error number (errno) a result code stands for; 0 when it names none.
int ErrnoOfErrorCode(std::uint32_t code);
// `text` (which names `code`) with the words of `code` added, when it has any.
std::string WithCodeWords(std::string text, std::uint32_t code);
// textId 0: only "Codec compression error."
void ReportCodecError(unsigned textId);
// detail may be null; `error` is the system error number (errno); 0 adds no
// system text.
void ReportSystemError(const char* detail, int error);
// Same, with the current errno.
void ReportSystemError(const char* detail);

// While `into` is set, the reports above made on the calling thread are added to it
// instead of being shown (a writer thread must not show dialogs); null shows them
// again. Per thread.
void HoldMovieReports(std::vector<std::string>* into);
// Shows one report held that way, as it would have been shown.
void ShowMovieReport(const std::string& text);
