// What the parts of the toolbox share: its started state, the per-thread
// error of the movie calls, and the image compressors.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "quicktime/QuickTime.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace qt {

void SetMemError(OSErr error);
void SetMoviesError(OSErr error);
bool QtmlStarted();
bool MoviesStarted();

// A setting of a compressor's dialog: a number within min..max, a switch
// (0/1), or the index of a choice.
struct CodecSetting {
  enum class Kind { Number, Switch, Choice };
  std::string key;    // its name in the settings block
  std::string label;  // its text in the dialog
  Kind kind = Kind::Number;
  int minimum = 0;
  int maximum = 0;
  int defaultValue = 0;
  std::vector<std::string> choices;  // labels of a Choice
  // How the value reaches the encoder: an option name and, for a choice or
  // a switch, the option's value for each index (empty: the number itself).
  std::string option;
  std::vector<std::string> values;
};

enum class QualityScale {
  None,    // lossless or fixed-rate: spatial quality is not used
  QScale,  // quantiser 31 (worst) .. 1 (best)
  Crf,     // constant rate factor
};

struct CodecDef {
  CodecType type;
  const char* typeName;  // the name GetCodecNameList gives
  const char* encoder;   // the libavcodec encoder
  AVPixelFormat pixelFormat;
  std::int16_t depth;  // of the image description
  QualityScale quality;
  bool temporal;     // frames after a key frame are differences
  int sizeMultiple;  // width and height must be multiples of this
  std::vector<CodecSetting> settings;
  // Threads that share one frame (a sequence gives each frame back before the next
  // comes). The count is fixed: encoders cut a frame into as many slices as they have
  // threads, and a movie must be the same on every machine. 1: the encoder has none.
  int threads = 1;
};

// The compressors this system's libavcodec can run, in the order of their names.
const std::vector<const CodecDef*>& InstalledCodecs();
const CodecDef* FindCodec(CodecType type);

using SettingValues = std::map<std::string, int>;

// The settings block: "key=value" lines, values at a fixed width so a
// compressor's block always has the same size.
std::string SaveSettings(const CodecDef& def, const SettingValues& values);
// Unknown keys and malformed lines are skipped, values kept in range; what
// the block does not say keeps its default.
SettingValues LoadSettings(const CodecDef& def, const char* data, std::size_t size);
SettingValues DefaultSettings(const CodecDef& def);

// The settings dialog (in the library's widget part): true on OK with the
// chosen values in `values`.
enum class DialogResult { Accepted, Cancelled, NoApplication };
DialogResult RunSettingsDialog(const CodecDef& def, SettingValues& values);

}  // namespace qt
