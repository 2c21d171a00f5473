// What the Options sheet needs of the document: its output formats, whether a movie
// is open, and the watermark settings the Watermark page edits in place. The document
// implements these (the desktop's glue hands it over); the General, Format and
// Advanced values are copied in and out by the sheet (COptionsSheet::ReadSettings,
// WriteSettings).
#pragma once

#include <QPoint>

#include <cstdint>
#include <string>

#include "output/movieformat.h"

// The watermark settings of the document (the Watermark page, alone or in the sheet).
class WatermarkSettingsTarget {
public:
  virtual ~WatermarkSettingsTarget() = default;
  virtual bool IsWatermarkEnabled() const = 0;
  virtual void SetWatermarkEnabled(bool enabled) = 0;
  virtual QPoint GetWatermarkPos() const = 0;
  // Clamps each coordinate to -4200..4200.
  virtual void SetWatermarkPos(QPoint pos) = 0;
  virtual std::int16_t GetWatermarkAlpha() const = 0;
  virtual void SetWatermarkAlpha(std::int16_t alpha) = 0;
  virtual std::string GetWatermarkImagePath() const = 0;
  // Stores the path and loads the image; a file that can't be read is reported by
  // the document (and the path stays stored).
  virtual void SetWatermarkImagePath(const std::string& path) = 0;
};

class OptionsDocument : public WatermarkSettingsTarget {
public:
  // A recording is in progress (a movie is open).
  virtual bool IsMovieOpen() const = 0;
  // The document's format of that index: existingOnly asks without creating it;
  // otherwise it is created and loaded on first use. Null for 5 or more.
  virtual MovieFormat* GetFormat(FormatIndex index, bool existingOnly) = 0;
};
