/*
 * Turns the program's arguments into a CliOptions value, or into one message that says why they
 * cannot be used. ParseCommandLine walks the arguments once, looks each option name up in kOptions
 * and has a small parser check the value before it is stored. Rules that span several options wait
 * until the walk is over, because options may come in any order. CheckOutput runs last, as it
 * weighs the output name against the format and codec that were asked for. The first failure ends
 * the parsing and leaves the options read so far in place.
 */
#include "app/cli/commandline.h"

#include "output/formattable.h"

#include <QFileInfo>
#include <QString>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <algorithm>

#include "app/base/moviesettings.h"
#include "app/cli/clitexts.h"
#include "app/cli/moviepart.h"
#include "output/imageseq/imagesequenceformat.h"
#include "output/movieformats.h"



namespace {

// The longest time a seek may go to: the desktop's Go to time reads at most
// 99:59:59.99. Seeking renders every frame period on the way, so the time it takes
// grows with the target.
constexpr double kMaxSeekSeconds = 99 * 3600 + 59 * 60 + 59.99;

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// holds for bytes above 127 on many platforms.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Takes plain digits, without sign or blanks. The limit of nine digits comes before stoul, so the
// largest value is 999999999: stoul cannot throw and the result fits 32 bits. Leading zeros count
// toward the nine. `out` changes only on success.
bool ParseUnsigned(const std::string& text, std::uint32_t low, std::uint32_t high, std::uint32_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
  const unsigned long v = std::stoul(text);
  if (v < low || v > high) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// Strips one sign and leaves the rest to ParseUnsigned, so "-15" gives -15 while "+-5" and a lone
// "-" are refused. The range is tested after the sign is applied, in a wider type.
bool ParseInt(const std::string& text, int low, int high, int& out) {
  std::string digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  std::uint32_t v = 0;
  if (!ParseUnsigned(digits, 0, 100000000, v)) return false;
  const long long r = negative ? -static_cast<long long>(v) : v;
  if (r < low || r > high) return false;
  out = static_cast<int>(r);
  return true;
}

// strtod also reads "inf" and "nan", hence the isfinite test. errno is cleared first because
// strtod sets it on a range error but does not reset it on success. Text left after the number, as
// in "5s", is refused.
bool ParseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || !end || *end != '\0' || !std::isfinite(v) || v < 0 || v > kMaxSeekSeconds) return false;
  out = v;
  return true;
}

// Splits at the first separator; a second one stays in `b`, where the number parsers then refuse
// it: "1,2,3" gives "1" and "2,3".
bool ParsePair(const std::string& text, char separator, std::string& a, std::string& b) {
  const std::size_t at = text.find(separator);
  if (at == std::string::npos) return false;
  a = text.substr(0, at);
  b = text.substr(at + 1);
  return true;
}

// title=...,author=...,copyright=...,description=... (a comma not followed by one of
// the four names belongs to the value before it).
bool ParseInfo(const std::string& text, MovieInfo& info) {
  // `current` points at the field being filled. Each outer pass starts at a key, and the inner
  // loop looks for the comma that ends its value. With "title=A, B,author=C" the first comma is
  // followed by " B", so it stays in the title "A, B"; the second is followed by a key and starts
  // the author.
  static const char* const keys[] = {"title", "author", "copyright", "description"};
  std::string* current = nullptr;
  std::size_t pos = 0;
  bool any = false;
  while (pos <= text.size()) {
    bool matched = false;
    for (const char* key : keys) {
      const std::string k = std::string(key) + "=";
      if (Lower(text.substr(pos, k.size())) == k) {
        const std::string name = key;
        current = name == "title" ? &info.Title : name == "author" ? &info.Author
                  : name == "copyright" ? &info.Copyright : &info.Description;
        // A key given twice starts afresh, so the last value wins.
        current->clear();
        pos += k.size();
        matched = any = true;
        break;
      }
    }
    // This can fail on the first pass alone, when the text does not begin with a key; later passes
    // start right after a comma that a key is known to follow.
    if (!matched && !current) return false;
    std::size_t next = pos;
    for (;;) {
      const std::size_t comma = text.find(',', next);
      if (comma == std::string::npos) {
        *current += text.substr(pos);
        // The last value runs to the end of the text, and this is where a well-formed text leaves
        // the function.
        return any;
      }
      bool keyFollows = false;
      for (const char* key : keys) {
        const std::string k = std::string(key) + "=";
        if (Lower(text.substr(comma + 1, k.size())) == k) keyFollows = true;
      }
      if (keyFollows) {
        *current += text.substr(pos, comma - pos);
        pos = comma + 1;
        break;
      }
      // The comma belongs to the value: the search goes on behind it, while `pos` stays at the
      // value's start so that the whole piece is copied later.
      next = comma + 1;
    }
  }
  return any;
}

// Every option, with the text that says what its value is (0: it takes none).
struct OptionInfo {
  const char* name;
  unsigned valueText;
};
// Each entry needs its own branch in ParseCommandLine, or the option is reported as unknown. The
// order counts too: UnknownOption keeps the earlier of two equally near names. --list-codecs has 0
// here although it accepts a format, so the parser treats it apart.
constexpr OptionInfo kOptions[] = {
    {"--record", clitext::ValueScene},       {"--export", clitext::ValueScene},
    {"--list-codecs", 0},                    {"--output", clitext::ValueOutput},
    {"--format", clitext::ValueFormat},      {"--codec", clitext::ValueCodec},
    {"--frames", clitext::ValueFrames},      {"--seconds", clitext::ValueSeconds},
    {"--fps", clitext::ValueFps},            {"--size", clitext::ValueSize},
    {"--antialias", 0},                      {"--start", clitext::ValueTime},
    {"--time", clitext::ValueTime},          {"--quality", clitext::ValueQuality},
    {"--keyframes", clitext::ValueKeyframes}, {"--watermark", clitext::ValueWatermark},
    {"--watermark-pos", clitext::ValuePosition}, {"--watermark-alpha", clitext::ValueAlpha},
    {"--info", clitext::ValueInfo},          {"--viewpoint", clitext::ValueViewpoint},
    {"--fit", 0},                            {"--help", 0},
    {"--version", 0},                        {"--join", clitext::ValueParts},
    {"--check-quicktime", 0},
    {"--range", clitext::ValueRange},        {"--epoch", clitext::ValueEpoch},
};

// The match is exact, including case and the two dashes; UnknownOption is what forgives slips, and
// then just to suggest a name. The pointer refers to the constant table and stays valid.
const OptionInfo* FindOption(const std::string& name) {
  for (const OptionInfo& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// Counts the insertions, deletions and replacements that turn `a` into `b`, keeping one row of the
// usual table. row[j] is the distance from the part of `a` read so far to the first j characters
// of `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, because the next column needs it as its
      // diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The message for an option nobody knows, with the nearest known one when it is
// close (a typing slip, a single dash, a different case).
std::string UnknownOption(const std::string& given) {
  // Case and a missing dash are repaired before measuring, so "-Record" becomes "--record" and has
  // distance 0.
  std::string probe = Lower(given);
  if (probe.rfind("--", 0) != 0) probe = "-" + probe;
  const OptionInfo* best = nullptr;
  // Starting at 3 with a strict comparison accepts at most two edits. "-f" becomes "--f", two
  // edits from both "--fps" and "--fit", and the first in the table is suggested.
  std::size_t bestDistance = 3;
  for (const OptionInfo& o : kOptions) {
    const std::size_t d = EditDistance(probe, o.name);
    if (d < bestDistance) {
      best = &o;
      bestDistance = d;
    }
  }
  if (best) return FormatCliText(clitext::UnknownOptionNear, given.c_str(), best->name);
  return FormatCliText(clitext::UnknownOptionHelp, given.c_str());
}

// The name --format takes for each format: "avi, quicktime, ...".
std::string KnownFormatNames() {
  std::string list;
  for (const FormatEntry* entry : FormatTable()) {
    const std::string_view names = entry->names ? entry->names : "";
    // An entry's names are separated by semicolons and the first one is shown. Without a
    // semicolon, find gives npos and substr takes the whole text.
    list += (list.empty() ? "" : ", ") + std::string(names.substr(0, names.find(';')));
  }
  return list;
}

// Every extension a format writes, for messages: ".avi, .mov, ...".
std::string KnownExtensions() {
  std::string list;
  for (const FormatEntry* entry : FormatTable()) {
    std::string_view rest = entry->extensions ? entry->extensions : "";
    while (!rest.empty()) {
      // Both min calls handle the last extension, which has no semicolon after it: find gives
      // npos, and remove_prefix must not go past the end of the view.
      const std::size_t end = std::min(rest.find(';'), rest.size());
      list += (list.empty() ? "" : ", ") + std::string(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  return list;
}

// The format --output's name stands for, checked against --format: the extension of
// a movie names its format, a name with a frame number (DIR/%06d.png) an image
// sequence written exactly there, and an extension no format writes is refused.
bool CheckOutput(CliOptions& o, std::string& error) {
  // Works on the options themselves: on success it may set the format, the codec and filePattern.
  // It has to run after all options are read, since it compares the name with --format and
  // --codec.
  const std::string& output = o.output;
  const std::string extension = Lower(PathExtension(output));
  std::string folder, before, after;
  int width = 0;
  bool zeros = false;
  // Of what ParseFilePattern reports, just the yes or no is used here; the pieces of the name are
  // dropped.
  if (ParseFilePattern(output, folder, before, after, width, zeros)) {
    static const std::pair<const char*, const char*> kImageTypes[] = {
        {".png", "PNG"}, {".jpg", "JPEG"}, {".jpeg", "JPEG"}, {".bmp", "BMP"}};
    const char* type = nullptr;
    for (const auto& [ext, name] : kImageTypes)
      if (extension == ext) type = name;
    // A numbered name needs one of the four image types, since the extension decides the codec.
    if (!type) {
      error = FormatCliText(clitext::PatternType, output.c_str());
      return false;
    }
    if (o.format && *o.format != FORMAT_IMAGE_SEQUENCE) {
      error = FormatCliText(clitext::PatternFormat, output.c_str(), GetFormatName(*o.format).c_str());
      return false;
    }
    // The codec is compared by name, not by extension: for "%06d.jpg", --codec jpeg agrees in any
    // case, while --codec png is refused.
    if (!o.codec.empty() && Lower(o.codec) != Lower(type)) {
      error = FormatCliText(clitext::CodecForExtension, o.codec.c_str(), extension.c_str(), type);
      return false;
    }
    // The pattern settles format and codec even when neither was given, and filePattern records
    // that the output names each image instead of a folder.
    o.format = FORMAT_IMAGE_SEQUENCE;
    o.codec = type;
    o.filePattern = true;
    return true;
  }
  // An image sequence's --output is the folder its own folder is made in.
  if (o.format == FORMAT_IMAGE_SEQUENCE || extension.empty()) return true;
  const FormatEntry* entry = FindFormatByExtension(extension);
  if (!entry) {
    // An image extension gets its own message, because what the name lacks is a frame number:
    // "shot.png" is refused where "%06d.png" is taken.
    const bool image = extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".bmp";
    error = image ? FormatCliText(clitext::ImageNeedsPattern, output.c_str(), extension.c_str())
                  : FormatCliText(clitext::UnknownExtension, extension.c_str(), KnownExtensions().c_str());
    return false;
  }
  // An explicit --format has to agree with the extension; neither silently overrides the other.
  if (o.format && *o.format != entry->index) {
    const FormatEntry* chosen = FindFormat(*o.format);
    error = FormatCliText(clitext::ExtensionMismatch, GetFormatName(*o.format).c_str(),
                          chosen ? DefaultExtension(*chosen).c_str() : "", extension.c_str(),
                          GetFormatName(entry->index).c_str());
    return false;
  }
  // Without --format, the extension alone picks the format.
  o.format = entry->index;
  return true;
}

}  // namespace

// Rounds to the nearest frame, halves upward: 0.1 s at 24 fps is 2.4 and gives 2, while 2.5 s at
// 15 fps is 37.5 and gives 38.
std::uint32_t FramesForSeconds(double seconds, std::uint32_t fps) {
  const double frames = std::round(seconds * fps);
  // Written as a negation so that NaN, which fails every comparison, gives 0 as negative lengths
  // do.
  if (!(frames >= 0)) return 0;
  // Converting a double that does not fit is undefined, so the result is capped below the 32-bit
  // limit first.
  return frames > 4e9 ? 4000000000u : static_cast<std::uint32_t>(frames);
}

// An unknown name gives an empty optional, which ParseCommandLine reports with the list of known
// names.
std::optional<FormatIndex> FormatFromName(const std::string& name) {
  if (const FormatEntry* entry = FindFormatByName(name)) return entry->index;
  return std::nullopt;
}

std::optional<FormatIndex> FormatFromExtension(const std::string& path) {
  // A path without an extension is settled here and not looked up in the format table.
  const std::string extension = PathExtension(path);
  if (const FormatEntry* entry = extension.empty() ? nullptr : FindFormatByExtension(extension))
    return entry->index;
  return std::nullopt;
}

bool IsQuickTimeCheckSwitch(int argc, char** argv) {
  return argc > 1 && Lower(argv[1]) == "/checkquicktime";
}

// `error` may be null; the result then says just that parsing failed. Values are stored as they
// are read, so after a failure `o` holds a partial mix that must not be used. Most options given
// twice keep the last value, while --join collects its parts.
bool ParseCommandLine(const std::vector<std::string>& args, CliOptions& o, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  using Action = CliOptions::Action;
  std::string actionOption;
  auto setAction = [&](Action a, const std::string& option) {
    // Two different actions exclude each other, but the same one may be repeated: "--record a
    // --record b" records b.
    if (o.action != Action::None && o.action != a)
      return fail(FormatCliText(clitext::Exclusive, actionOption.c_str(), option.c_str()));
    o.action = a;
    actionOption = option;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (name.rfind("--", 0) == 0) {
      // The split is at the first equals sign, so "--info=title=A" gives the name "--info" and the
      // value "title=A".
      const std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
      }
    } else if (name.size() > 1 && name[0] == '-' && std::isalpha(static_cast<unsigned char>(name[1]))) {
      return fail(UnknownOption(name));  // "-record": an option with one dash
    } else if (args.size() == 1) {
      // A scene name alone asks for the window, and there is no screen to show it on.
      return fail(FormatCliText(clitext::NoDisplay, name.c_str(), name.c_str()));
    } else if (i > 0 && FindOption(args[i - 1]) && FindOption(args[i - 1])->valueText == 0) {
      return fail(FormatCliText(clitext::TakesNoValue, args[i - 1].c_str(), name.c_str()));
    } else {
      return fail(FormatCliText(clitext::StrayArgument, name.c_str()));
    }
    const OptionInfo* known = FindOption(name);
    // From here on the name begins with two dashes; every other form has returned above.
    if (!known) return fail(UnknownOption(name));
    const std::string valueText = known->valueText ? CliText(known->valueText) : std::string();
    // --list-codecs is exempt because its value is optional, which the table's 0 cannot express.
    if (inlineValue && known->valueText == 0 && name != "--list-codecs")
      return fail(FormatCliText(clitext::TakesNoValue, name.c_str(), inlineValue->c_str()));
    // Delivers the option's value from behind the equals sign or from the next argument, which it
    // then consumes by advancing `i`. A single dash does not stop it, so "--watermark-pos -10,20"
    // works; a value that begins with two dashes has to be written with an equals sign. The value
    // may be empty, which the callers test where it matters.
    auto value = [&](std::string& out) {
      if (inlineValue) {
        out = *inlineValue;
        return true;
      }
      // The next option is no value: "--record --frames 5" lacks its scene.
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
        return fail(FormatCliText(clitext::NeedsValue, name.c_str(), valueText.c_str()));
      out = args[++i];
      return true;
    };
    auto bad = [&](const std::string& v) {
      return fail(FormatCliText(clitext::BadValueFor, name.c_str(), v.c_str(), valueText.c_str()));
    };
    std::string v;
    if (name == "--help") {
      // Parsing goes on after --help and --version, so a bad option later on the line still fails.
      if (!setAction(Action::Help, name)) return false;
    } else if (name == "--version") {
      if (!setAction(Action::Version, name)) return false;
    } else if (name == "--record" || name == "--export") {
      if (!setAction(name == "--record" ? Action::Record : Action::Export, name) || !value(v)) return false;
      if (v.empty()) return bad(v);
      o.scene = v;
    } else if (name == "--check-quicktime") {
      if (!setAction(Action::CheckQuickTime, name)) return false;
    } else if (name == "--join") {
      if (!setAction(Action::Join, name)) return false;
      // Takes the inline value and then every argument up to the next one with two dashes, so
      // shell wildcards work: "--join a.avi b.avi --output c.avi" has two parts.
      if (inlineValue) o.parts.push_back(*inlineValue);
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) o.parts.push_back(args[++i]);
      if (o.parts.empty()) return fail(CliText(clitext::JoinUsage));
    } else if (name == "--range") {
      if (!value(v)) return false;
      // Checks the form alone, as the movie's length is not known yet; ResolveFrameRange compares
      // the numbers with it.
      if (!IsFrameRangeText(v)) return fail(FormatCliText(clitext::RangeSyntax, v.c_str()));
      o.range = v;
    } else if (name == "--list-codecs") {
      if (!setAction(Action::ListCodecs, name)) return false;
      if (inlineValue) o.formatName = *inlineValue;
      else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) o.formatName = args[++i];
      // An empty name, as in "--list-codecs=", counts as no format given and passes.
      if (!o.formatName.empty() && !FormatFromName(o.formatName))
        return fail(FormatCliText(clitext::UnknownFormatIn, o.formatName.c_str(), KnownFormatNames().c_str()));
    } else if (name == "--output") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      o.output = v;
    } else if (name == "--format") {
      if (!value(v)) return false;
      o.format = FormatFromName(v);
      if (!o.format) return fail(FormatCliText(clitext::UnknownFormatIn, v.c_str(), KnownFormatNames().c_str()));
    } else if (name == "--codec") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      o.codec = v;
    } else if (name == "--frames" || name == "--seconds") {
      if (!value(v)) return false;
      // Tested in both directions, as either option may come first.
      if ((name == "--frames" && o.seconds) || (name == "--seconds" && o.frames))
        return fail(FormatCliText(clitext::Exclusive, "--frames", "--seconds"));
      if (name == "--frames") {
        std::uint32_t n = 0;
        if (!ParseUnsigned(v, 1, 32000, n)) return bad(v);
        o.frames = n;
      } else {
        double seconds = 0;
        // ParseSeconds accepts 0, which suits a point in time but not a length, so it is excluded
        // here.
        if (!ParseSeconds(v, seconds) || seconds <= 0 || seconds > 32000) return bad(v);
        o.seconds = seconds;
      }
    } else if (name == "--fps") {
      std::uint32_t n = 0;
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 1, 100, n)) return bad(v);
      o.fps = n;
    } else if (name == "--size") {
      std::string a, b;
      std::uint32_t w = 0, h = 0;
      if (!value(v)) return false;
      // Lowering the text first lets "640X480" pass as well. Each side must lie between 32 and
      // 4096.
      if (!ParsePair(Lower(v), 'x', a, b) || !ParseUnsigned(a, 32, 4096, w) || !ParseUnsigned(b, 32, 4096, h))
        return bad(v);
      o.width = w;
      o.height = h;
    } else if (name == "--antialias") {
      o.antialias = true;
    } else if (name == "--start" || name == "--time") {
      double t = 0;
      if (!value(v)) return false;
      if (!ParseSeconds(v, t)) return bad(v);
      (name == "--start" ? o.start : o.time) = t;
    } else if (name == "--epoch") {
      // A scratch settings object judges the text, and the form it gives back is stored instead of
      // what was typed.
      MovieSettings check;
      if (!value(v)) return false;
      if (!check.SetTimeOriginText(v)) return bad(v);
      o.epoch = check.TimeOriginText();
    } else if (name == "--quality") {
      std::uint32_t n = 0;
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 0, 10000, n)) return bad(v);
      o.quality = n;
    } else if (name == "--keyframes") {
      std::uint32_t n = 0;
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 1, 1000, n)) return bad(v);
      o.keyframes = n;
    } else if (name == "--watermark") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      o.watermark = v;
    } else if (name == "--watermark-pos") {
      std::string a, b;
      int x = 0, y = 0;
      if (!value(v)) return false;
      // Both coordinates may be negative. Blanks are not skipped, so "10, 20" is refused.
      if (!ParsePair(v, ',', a, b) || !ParseInt(a, -4200, 4200, x) || !ParseInt(b, -4200, 4200, y)) return bad(v);
      o.watermarkX = x;
      o.watermarkY = y;
    } else if (name == "--watermark-alpha") {
      int a = 0;
      if (!value(v)) return false;
      if (!ParseInt(v, 0, 256, a)) return bad(v);
      o.watermarkAlpha = a;
    } else if (name == "--info") {
      // Filled apart and stored whole: a second --info replaces the first instead of adding to it.
      MovieInfo info;
      if (!value(v)) return false;
      if (!ParseInfo(v, info)) return bad(v);
      o.info = info;
    } else if (name == "--viewpoint") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      o.viewpoint = v;
    } else if (name == "--fit") {
      o.fit = true;
    } else {
      // Reached when a name is in kOptions but has no branch above.
      return fail(UnknownOption(name));
    }
  }
  if (o.action == Action::None) return fail(CliText(clitext::NoAction));
  if (o.watermark.empty()) {
    // Testing X is enough, since X and Y are set together.
    if (o.watermarkX) return fail(FormatCliText(clitext::NeedsWatermark, "--watermark-pos"));
    if (o.watermarkAlpha) return fail(FormatCliText(clitext::NeedsWatermark, "--watermark-alpha"));
  }
  if (o.action == Action::Join && o.output.empty()) return fail(CliText(clitext::JoinUsage));
  if (!o.range.empty() && o.action != Action::Record)
    return fail(FormatCliText(clitext::RangeOnlyRecord, "--range"));
  if (o.action == Action::Export) {
    // The optional tells a missing --time from "--time 0", which is a valid moment.
    if (!o.time) return fail(FormatCliText(clitext::MissingValue, "--time"));
    if (o.output.empty()) return fail(FormatCliText(clitext::MissingValue, "--output"));
    // QFileInfo gives the suffix without its dot, unlike the extensions CheckOutput compares.
    // Lowering it lets "shot.PNG" pass.
    const std::string ext = Lower(QFileInfo(QString::fromStdString(o.output)).suffix().toStdString());
    if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "bmp")
      return fail(FormatCliText(clitext::ExportType, o.output.c_str()));
  }
  // A recording without --output is accepted here and skips the check.
  if (o.action == Action::Record && !o.output.empty()) {
    std::string why;
    if (!CheckOutput(o, why)) return fail(why);
  }
  return true;
}
