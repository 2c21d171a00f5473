#include "app/base/moviesettings.h"

#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace {

constexpr int kWatermarkLimit = 4200;

void ReadNumber(const RegKey& key, const char* name, std::uint32_t& field) {
  std::uint32_t value = 0;
  if (key.GetDWord(name, value)) field = value;
}

void ReadNumber(const RegKey& key, const char* name, std::int32_t& field) {
  std::uint32_t value = 0;
  if (key.GetDWord(name, value)) field = static_cast<std::int32_t>(value);
}

void ReadText(const RegKey& key, const char* name, std::string& field) {
  std::string value;
  if (key.GetString(name, value)) field = std::move(value);
}

}  // namespace

void MovieSettings::LoadSettings(const RegKey& key) {
  ReadNumber(key, "Width", Width);
  ReadNumber(key, "Height", Height);
  ReadNumber(key, "Aspect", Aspect);
  ReadNumber(key, "AntialiasingSequence", AntialiasingSequence);
  ReadNumber(key, "FrameRate", FrameRate);
  ReadNumber(key, "EnableKeyframes", EnableKeyframes);
  ReadNumber(key, "KeyframeRate", KeyframeRate);
  ReadNumber(key, "Quality", Quality);
  ReadNumber(key, "Antialiasing", Antialiasing);
  ReadNumber(key, "AntialiasAlways", AntialiasAlways);
  ReadNumber(key, "CaptureCursor", CaptureCursor);
  ReadNumber(key, "DontPauseRec", DontPauseRec);
  ReadNumber(key, "SynchroStart", SynchroStart);
  ReadNumber(key, "Format", Format);
  ReadNumber(key, "OpenWhenFinished", OpenWhenFinished);
  ReadNumber(key, "SeriesUnit", SeriesUnit);
  ReadNumber(key, "SeriesLength", SeriesLength);
  ReadText(key, "OutputFolder", OutputFolder);
  ReadNumber(key, "WatermarkLeft", WatermarkLeft);
  ReadNumber(key, "WatermarkTop", WatermarkTop);
  ReadNumber(key, "WatermarkAlpha", WatermarkAlpha);
  ReadText(key, "WatermarkImage", WatermarkImage);
  ReadNumber(key, "WatermarkEnabled", WatermarkEnabled);
  RefusedTimeOrigin.clear();
  std::string origin;
  if (key.GetString("TimeOrigin", origin) && !SetTimeOriginText(origin)) {
    RefusedTimeOrigin = origin.empty() ? std::string("\"\"") : origin;
    TimeOrigin = kDefaultTimeOrigin;
    TimeOriginNow = false;
  }
}

void MovieSettings::SaveSettings(RegKey& key) const {
  key.SetDWord("SeriesUnit", SeriesUnit);
  key.SetDWord("SeriesLength", SeriesLength);
  key.SetDWord("FrameRate", FrameRate);
  key.SetString("OutputFolder", OutputFolder);
  key.SetDWord("Width", Width);
  key.SetDWord("Height", Height);
  key.SetDWord("Aspect", Aspect);
  key.SetDWord("Antialiasing", Antialiasing);
  key.SetDWord("CaptureCursor", CaptureCursor);
  key.SetDWord("DontPauseRec", DontPauseRec);
  key.SetDWord("SynchroStart", SynchroStart);
  key.SetDWord("Format", Format);
  key.SetDWord("EnableKeyframes", EnableKeyframes);
  key.SetDWord("KeyframeRate", KeyframeRate);
  key.SetDWord("Quality", Quality);
  key.SetDWord("OpenWhenFinished", OpenWhenFinished);
  key.SetDWord("WatermarkEnabled", WatermarkEnabled);
  key.SetDWord("WatermarkLeft", static_cast<std::uint32_t>(WatermarkLeft));
  key.SetDWord("WatermarkTop", static_cast<std::uint32_t>(WatermarkTop));
  key.SetString("WatermarkImage", WatermarkImage);
  key.SetDWord("WatermarkAlpha", static_cast<std::uint32_t>(WatermarkAlpha));
  key.SetString("TimeOrigin", TimeOriginText());
}

std::string MovieSettings::TimeOriginText() const {
  if (TimeOriginNow) return "now";
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, TimeOrigin);
  return std::string(buffer, r.ptr);
}

bool MovieSettings::SetTimeOriginText(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.size() == 3 && std::tolower(static_cast<unsigned char>(text[0])) == 'n' &&
      std::tolower(static_cast<unsigned char>(text[1])) == 'o' &&
      std::tolower(static_cast<unsigned char>(text[2])) == 'w') {
    TimeOriginNow = true;
    return true;
  }
  if (text.empty()) return false;
  double value = 0;
  // Plain decimal only: no sign, no hex, no "inf" or "nan".
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  if (!std::isfinite(value) || value < 0 || value > kMaxTimeOrigin || std::signbit(value)) return false;
  TimeOrigin = value;
  TimeOriginNow = false;
  return true;
}

std::vector<MovieSettings::Clamped> MovieSettings::ClampToRanges() {
  std::vector<Clamped> moved;
  auto clamp = [&moved](const char* name, auto& field, std::int64_t low, std::int64_t high) {
    const auto stored = static_cast<std::int64_t>(field);
    const std::int64_t used = std::clamp(stored, low, high);
    if (used == stored) return;
    field = static_cast<std::remove_reference_t<decltype(field)>>(used);
    moved.push_back({name, stored, low, high, used});
  };
  clamp("Width", Width, 32, 4096);
  clamp("Height", Height, 32, 4096);
  clamp("FrameRate", FrameRate, 1, 100);
  clamp("SeriesLength", SeriesLength, 1, 32000);
  clamp("Quality", Quality, 0, 10000);
  clamp("KeyframeRate", KeyframeRate, 1, 1000);
  clamp("WatermarkLeft", WatermarkLeft, -kWatermarkLimit, kWatermarkLimit);
  clamp("WatermarkTop", WatermarkTop, -kWatermarkLimit, kWatermarkLimit);
  return moved;
}

void MovieSettings::UpdateSeriesFrames() {
  if (SeriesUnit == 0) {
    seriesFrames_ = SeriesLength;
  } else if (SeriesUnit == 1) {
    // Values edited by hand may be far out of range: saturate rather than wrap.
    const std::uint64_t frames = static_cast<std::uint64_t>(SeriesLength) * FrameRate;
    seriesFrames_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(frames, std::numeric_limits<std::uint32_t>::max()));
  }
}

void MovieSettings::SetWatermarkPos(QPoint pos) {
  WatermarkLeft = std::clamp(pos.x(), -kWatermarkLimit, kWatermarkLimit);
  WatermarkTop = std::clamp(pos.y(), -kWatermarkLimit, kWatermarkLimit);
}

std::int16_t MovieSettings::GetWatermarkAlpha() const {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(WatermarkAlpha) & 0xFFFFu));
}

void MovieSettings::SetWatermarkAlpha(std::int16_t alpha) { WatermarkAlpha = alpha; }

void MovieSettings::PrepareForScene() {
  if (FrameRate < 1) FrameRate = 1;
  UpdateSeriesFrames();
  if (OutputFolder.empty()) {
    OutputFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
  }
  EnsureFolder(OutputFolder);
}
