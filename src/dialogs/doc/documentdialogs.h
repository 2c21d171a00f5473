// The dialogs' interfaces over the program's document: what the Options sheet and Go
// to Time need of CReelwrightDoc, for the main window to hand them.
#pragma once

#include <functional>

#include "app/doc/reelwrightdoc.h"
#include "dialogs/gototime.h"
#include "dialogs/optionsdocument.h"
#include "dialogs/watermarkwindow.h"

// The Options sheet's view of the document: its formats, the open movie, the
// watermark settings (the image is decoded by the document when its path is set).
class DocumentOptions final : public OptionsDocument {
public:
  explicit DocumentOptions(CReelwrightDoc& doc) : doc_(doc) {}
  bool IsMovieOpen() const override { return doc_.IsMovieOpen(); }
  MovieFormat* GetFormat(FormatIndex index, bool existingOnly) override {
    return doc_.GetFormat(index, existingOnly);
  }
  bool IsWatermarkEnabled() const override { return doc_.Settings().IsWatermarkEnabled(); }
  void SetWatermarkEnabled(bool on) override { doc_.Settings().SetWatermarkEnabled(on); }
  QPoint GetWatermarkPos() const override { return doc_.Settings().GetWatermarkPos(); }
  void SetWatermarkPos(QPoint pos) override { doc_.Settings().SetWatermarkPos(pos); }
  std::int16_t GetWatermarkAlpha() const override { return doc_.Settings().GetWatermarkAlpha(); }
  void SetWatermarkAlpha(std::int16_t alpha) override { doc_.Settings().SetWatermarkAlpha(alpha); }
  std::string GetWatermarkImagePath() const override { return doc_.Settings().GetWatermarkImagePath(); }
  void SetWatermarkImagePath(const std::string& path) override { doc_.SetWatermarkImagePath(path); }

private:
  CReelwrightDoc& doc_;
};

// The placement window's view of the document: the watermark settings, the decoded
// image and a frozen frame (24 bits, without the watermark).
class DocumentWatermarkPlacement final : public WatermarkPlacementSource {
public:
  explicit DocumentWatermarkPlacement(CReelwrightDoc& doc) : doc_(doc) {}
  bool IsWatermarkEnabled() const override { return doc_.Settings().IsWatermarkEnabled(); }
  void SetWatermarkEnabled(bool on) override { doc_.Settings().SetWatermarkEnabled(on); }
  QPoint GetWatermarkPos() const override { return doc_.Settings().GetWatermarkPos(); }
  void SetWatermarkPos(QPoint pos) override { doc_.Settings().SetWatermarkPos(pos); }
  std::int16_t GetWatermarkAlpha() const override { return doc_.Settings().GetWatermarkAlpha(); }
  void SetWatermarkAlpha(std::int16_t alpha) override { doc_.Settings().SetWatermarkAlpha(alpha); }
  std::string GetWatermarkImagePath() const override { return doc_.Settings().GetWatermarkImagePath(); }
  void SetWatermarkImagePath(const std::string& path) override { doc_.SetWatermarkImagePath(path); }
  const WatermarkBitmap& Watermark() const override { return doc_.Watermark(); }
  bool CaptureFrozenFrame(FrameFormat& format, std::vector<std::uint8_t>& bits) override {
    void* captured = nullptr;
    if (!doc_.CaptureFrame(format, &captured, 24, CAPTURE_NO_WATERMARK) || !captured) return false;
    const auto* begin = static_cast<const std::uint8_t*>(captured);
    bits.assign(begin, begin + format.ImageSize());
    doc_.ReleaseFrameBits(captured);
    return true;
  }

private:
  CReelwrightDoc& doc_;
};

// Go to Time over the document's seek; the status-bar progress and the idle pass come
// from the main window.
class DocumentSeekTarget final : public SeekTarget, private SeekObserver {
public:
  explicit DocumentSeekTarget(CReelwrightDoc& doc) : doc_(doc) {}

  std::function<void(bool)> showProgress;
  std::function<void(int)> setProgress;
  std::function<void()> updateCommandStates;
  std::function<void()> runIdle;

  double CurrentTime() const override { return doc_.CurrentTime(); }
  bool IsSeeking() const override { return doc_.IsSeeking(); }
  bool Seek(double target, double step, Observer* observer) override {
    observer_ = observer;
    return doc_.Seek(target, step, this);
  }
  void CancelSeek() override { doc_.CancelSeek(); }
  void ShowStatusProgress(bool show) override {
    if (showProgress) showProgress(show);
  }
  void SetStatusProgress(int percent) override {
    if (setProgress) setProgress(percent);
  }
  void UpdateCommandStates() override {
    if (updateCommandStates) updateCommandStates();
  }
  void RunIdle() override {
    if (runIdle) runIdle();
  }

private:
  void SeekStarted() override {
    if (observer_) observer_->SeekStarted();
  }
  void SeekProgress(double current, double fraction) override {
    if (observer_) observer_->SeekProgress(current, fraction);
  }
  void SeekFinished() override {
    if (observer_) observer_->SeekFinished();
  }

  CReelwrightDoc& doc_;
  Observer* observer_ = nullptr;
};
