// A document for the sheet's tests: formats made by a factory the test chooses (its
// own small formats, or the program's real ones), and the watermark settings.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/optionsdocument.h"
#include "output/movieformat.h"
#include "output/movieformats.h"

namespace dialogtest {

// An entry with a chosen capability word and quality behaviour.
class TestOptions final : public FormatOptions {
public:
  TestOptions(std::string name, std::uint32_t caps, bool quality, std::uint32_t defaultQuality)
      : FormatOptions(std::move(name)), caps_(caps), quality_(quality), default_(defaultQuality) {}
  std::uint32_t GetCapabilities() override { return caps_; }
  void Load(RegKey&) override {}
  void Save(RegKey&) override {}
  bool SupportsQuality() override { return quality_; }
  std::uint32_t GetDefaultQuality() override { return default_; }
  bool HasConfigureDialog() override { return configurable; }
  bool Configure(std::uint32_t withQuality, QWidget*) override {
    configured.push_back(withQuality);
    return true;
  }
  EncoderHandle AcquireEncoder() override { return nullptr; }
  void ReleaseEncoder(EncoderHandle) override {}

  bool configurable = false;
  std::vector<std::uint32_t> configured;

private:
  std::uint32_t caps_;
  bool quality_;
  std::uint32_t default_;
};

class TestFormat final : public MovieFormat {
public:
  using MovieFormat::MovieFormat;
  MovieWriterPtr CreateWriter(const WriterParams&) override { return nullptr; }
  void Initialize() override {}
  void Shutdown() override {}
  TestOptions* Add(std::string name, std::uint32_t caps, bool quality, std::uint32_t def) {
    auto entry = std::make_unique<TestOptions>(std::move(name), caps, quality, def);
    TestOptions* raw = entry.get();
    InsertAt(std::move(entry));
    if (!GetCurrent()) SetCurrent(raw);
    return raw;
  }
};

class TestDocument : public OptionsDocument {
public:
  using Factory = std::function<MovieFormatPtr(FormatIndex)>;
  explicit TestDocument(Factory factory = CreateMovieFormat) : factory_(std::move(factory)) {}

  bool IsMovieOpen() const override { return movieOpen; }
  MovieFormat* GetFormat(FormatIndex index, bool existingOnly) override {
    if (index >= FORMAT_COUNT) return nullptr;
    if (!formats[index] && !existingOnly) formats[index] = factory_(index);
    return formats[index].get();
  }
  bool IsWatermarkEnabled() const override { return enabled; }
  void SetWatermarkEnabled(bool on) override { enabled = on; }
  QPoint GetWatermarkPos() const override { return pos; }
  void SetWatermarkPos(QPoint p) override { pos = p; }
  std::int16_t GetWatermarkAlpha() const override { return alpha; }
  void SetWatermarkAlpha(std::int16_t a) override { alpha = a; }
  std::string GetWatermarkImagePath() const override { return path; }
  void SetWatermarkImagePath(const std::string& p) override {
    path = p;
    ++pathSets;
  }

  bool movieOpen = false;
  std::array<MovieFormatPtr, FORMAT_COUNT> formats;
  bool enabled = false;
  QPoint pos;
  std::int16_t alpha = 256;
  std::string path;
  int pathSets = 0;

private:
  Factory factory_;
};

}  // namespace dialogtest
