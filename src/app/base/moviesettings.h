// The recording and output settings of the document, each field named by its value
// in the application's registry key, with the defaults a new document starts from.
#pragma once

#include <QPoint>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/regkey.h"

struct MovieSettings {
  std::uint32_t Width = 600;                // frame width in pixels, 32..4096
  std::uint32_t Height = 400;               // frame height in pixels, 32..4096
  std::uint32_t Aspect = 0;                 // 0 any, 1 4:3, 2 16:9, 3 custom
  std::uint32_t AntialiasingSequence = 10;  // render passes per antialiased frame; read, never written
  std::uint32_t FrameRate = 20;             // frames per second, 1..100
  std::uint32_t EnableKeyframes = 0;
  std::uint32_t KeyframeRate = 15;          // key-frame interval, 1..1000
  std::uint32_t Quality = 10000;            // 0..10000, 10000 best
  std::uint32_t Antialiasing = 0;
  std::uint32_t AntialiasAlways = 0;        // read, never written
  std::uint32_t CaptureCursor = 0;
  std::uint32_t DontPauseRec = 0;
  std::uint32_t SynchroStart = 0;
  std::uint32_t Format = 0;                 // 0 AVI, 1 QuickTime, 2 Windows Media, 3 RealMedia, 4 images
  std::uint32_t OpenWhenFinished = 0;
  std::uint32_t SeriesUnit = 0;             // 0 frames, 1 seconds
  std::uint32_t SeriesLength = 1;           // 1..32000
  std::string OutputFolder;
  std::int32_t WatermarkLeft = 0;           // -4200..4200
  std::int32_t WatermarkTop = 0;            // -4200..4200, from the top
  std::int32_t WatermarkAlpha = 256;        // a 16-bit value held in 32 bits; 256 opaque
  std::string WatermarkImage;               // path of the GIF or PNG image
  std::uint32_t WatermarkEnabled = 0;
  // Scene time 0 as seconds since 1970 UTC: the base time of every scene's first frame.
  // Stored as text ("TimeOrigin"): the seconds, or "now" for the wall clock at that frame.
  double TimeOrigin = kDefaultTimeOrigin;
  bool TimeOriginNow = false;
  // The stored text the last LoadSettings refused (the default took its place), or empty.
  std::string RefusedTimeOrigin;

  // 2000-01-01T00:00:00Z: a whole number of days, so a looping cycle that divides a day
  // starts at fraction 0, and one-shot sensors with startTime 0 are long over.
  static constexpr double kDefaultTimeOrigin = 946684800.0;
  // The largest origin a double holds to the millisecond (2^53 ms).
  static constexpr double kMaxTimeOrigin = 9007199254740.992;

  // Reads every field from the open application key; a value that is missing or
  // cannot be read leaves its field as it is. Nothing is clamped.
  void LoadSettings(const RegKey& key);
  // Writes the fields (all but AntialiasingSequence and AntialiasAlways, which keep
  // whatever the registry holds).
  void SaveSettings(RegKey& key) const;

  // A stored value outside the range the Options sheet enforces (one a hand-edited
  // or damaged settings file may hold).
  struct Clamped {
    const char* name;                // the value's name in the key
    std::int64_t stored, low, high;  // what was stored and the range
    std::int64_t used;               // the nearest value of the range, now in the field
  };
  // Moves every field with a range into it (frame size, rate, length, quality, key
  // frames, watermark place) and names each one moved.
  std::vector<Clamped> ClampToRanges();

  // The series length in frames, as last derived by UpdateSeriesFrames.
  std::uint32_t SeriesFrames() const { return seriesFrames_; }
  // SeriesLength frames, or SeriesLength seconds at FrameRate; another unit keeps the
  // previous value.
  void UpdateSeriesFrames();

  QPoint GetWatermarkPos() const { return QPoint(WatermarkLeft, WatermarkTop); }
  // Each coordinate clamped to -4200..4200.
  void SetWatermarkPos(QPoint pos);
  std::int16_t GetWatermarkAlpha() const;  // the low 16 bits of WatermarkAlpha
  void SetWatermarkAlpha(std::int16_t alpha);
  bool IsWatermarkEnabled() const { return WatermarkEnabled != 0; }
  void SetWatermarkEnabled(bool enabled) { WatermarkEnabled = enabled ? 1 : 0; }
  const std::string& GetWatermarkImagePath() const { return WatermarkImage; }
  // Stores the path; decoding the image is the document's business.
  void SetWatermarkImagePath(const std::string& path) { WatermarkImage = path; }

  // At the start of every scene: a frame rate below 1 becomes 1, the series length is
  // derived again, an empty OutputFolder becomes the user's documents folder, and that
  // folder is made to exist (a failure there is not an error here).
  void PrepareForScene();

  // The origin as stored and shown: "now", or the seconds in their shortest exact form.
  std::string TimeOriginText() const;
  // Takes "now" or a number of seconds 0..kMaxTimeOrigin (blanks around it allowed);
  // false (fields unchanged) for anything else.
  bool SetTimeOriginText(std::string_view text);

private:
  std::uint32_t seriesFrames_ = 1;
};
