// Image sequences: every recording becomes a new folder holding one numbered
// image file per frame (JPEG, PNG or BMP). The same format class, with its
// settings under the "Export" key, serves the Export Image command.
#pragma once

#include <memory>
#include <string>

#include "output/imageseq/imageencoder.h"
#include "output/movieformat.h"
#include "stringtable.h"

class QDateTime;

// One image file type of the list ("JPEG", "PNG", "BMP"); owns its encoder and
// keeps the encoder's settings in the DWORD "Settings" of its own sub-key.
class ImageSequenceOptions final : public FormatOptions {
public:
  enum class Type { Jpeg, Png, Bmp };

  explicit ImageSequenceOptions(Type type);

  std::uint32_t GetCapabilities() override { return encoder_->GetCapabilities(); }
  void Load(RegKey& formatKey) override;
  void Save(RegKey& formatKey) override;
  bool SupportsQuality() override { return type_ == Type::Jpeg; }
  std::uint32_t GetDefaultQuality() override { return type_ == Type::Jpeg ? 7000 : 10000; }
  bool HasConfigureDialog() override { return true; }
  bool Configure(std::uint32_t withQuality, QWidget* parent) override {
    return encoder_->Configure(withQuality, parent);
  }
  // The entry's own encoder; never null, nothing is opened.
  EncoderHandle AcquireEncoder() override { return encoder_.get(); }
  void ReleaseEncoder(EncoderHandle) override {}

  Type GetType() const { return type_; }
  ImageEncoder& GetEncoder() { return *encoder_; }

  // The "Settings" value for the encoder's current options, and whether that
  // value is the default (the sub-key is then removed on save).
  std::uint32_t SettingsValue() const;
  bool IsDefault() const;
  void ApplySettings(std::uint32_t value);

private:
  Type type_;
  std::unique_ptr<ImageEncoder> encoder_;
};

class ImageSequenceFormat final : public MovieFormat {
public:
  // The three entries exist from construction, JPEG first.
  explicit ImageSequenceFormat(std::string name = LoadResString(IDS_FORMAT_IMAGE_SEQUENCE));

  MovieWriterPtr CreateWriter(const WriterParams& params) override;
  void Initialize() override {}
  void Shutdown() override {}
};

struct ImageSequenceJob;  // one image under way on a worker thread

class ImageSequenceWriter final : public MovieWriter {
public:
  ImageSequenceWriter(const WriterParams& params, FormatOptions* options);
  ~ImageSequenceWriter() override;

  bool WriteFrame(const void* bits, std::uint32_t size) override;
  bool ChooseOutputFile(std::string& path, MovieInfo* info, bool* openWhenFinished) override;
  bool Begin(const FrameFormat& format, const std::string& path, MovieInfo* info) override;
  void End() override;

  // With two or more threads every image is compressed and written by a worker
  // thread while the recording goes on; the frames are counted in frame order as
  // they are finished, so a failed image (a full disk) stops the count there: that
  // image and every later one are removed, and the failure shows at the next
  // WriteFrame or at End (CloseFailed). The files are the same, byte for byte, as
  // those written one at a time. Takes effect at the next Begin.
  void SetWorkerThreads(unsigned threads) override;

  // The folder of the running sequence; empty between recordings.
  const std::string& GetFolder() const { return folder_; }

  // Writes the next recordings exactly at `pattern` (a path whose file name holds one
  // %d, %Nd or %0Nd for the frame number, such as "frames/%06d.png") instead of in a
  // new folder of their own; the folder is made when missing. False, with nothing
  // changed, when the pattern is not of that form.
  bool SetFilePattern(const std::string& pattern);

private:
  class Pool;

  std::string FrameFileName(std::uint32_t number) const;
  std::uint32_t FrameQuality() const;
  // Starts the worker threads for a new sequence (none with fewer than two).
  void StartPool();
  // Counts a finished image of the workers; a failed one ends the sequence there
  // (shown, false).
  bool Count(std::unique_ptr<ImageSequenceJob> job);

  std::string folder_;
  unsigned threads_ = 0;
  std::unique_ptr<Pool> pool_;
  bool failed_ = false;  // an image of the running sequence could not be written
  // The parts of a file pattern: folder, the name's text before and after the
  // number, and the number's width (0-padded when `zeros`). Empty folder: none.
  struct Pattern {
    std::string folder, before, after;
    int width = 0;
    bool zeros = false;
  } pattern_;
};

// Splits a file pattern into its folder ("." without one), the name's text before and
// after the frame number, and the number's width and padding. False unless the file
// name holds exactly one %d, %Nd or %0Nd (N up to 9); %% stands for itself. The
// pattern is read here, never handed to printf.
bool ParseFilePattern(const std::string& pattern, std::string& folder, std::string& before, std::string& after,
                      int& width, bool& zeros);

// The folder of a new sequence: the proposed path, a blank and the local time
// in the locale's long form in parentheses, with ':', '?', '/' and '\' made
// into '.' so the time never adds folder levels.
std::string SequenceFolderName(const std::string& proposedPath, const QDateTime& time);

// The file of frame `counter`: folder/NNNNNN.ext, at least six digits.
std::string SequenceFileName(const std::string& folder, std::uint32_t counter,
                             const std::string& extension);

// String ids.
constexpr unsigned IDS_CANNOT_CREATE_FOLDER = 174;
