#include "commandline.h"

#include "formattable.h"

#include <QFileInfo>
#include <QString>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "clitexts.h"
#include "moviepart.h"



namespace {

// The longest time a seek may go to: the desktop's Go to time reads at most
// 99:59:59.99. Seeking renders every frame period on the way, so the time it takes
// grows with the target.
constexpr double kMaxSeekSeconds = 99 * 3600 + 59 * 60 + 59.99;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ParseUnsigned(const std::string& text, std::uint32_t low, std::uint32_t high, std::uint32_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
  const unsigned long v = std::stoul(text);
  if (v < low || v > high) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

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

bool ParseSeconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || !end || *end != '\0' || !std::isfinite(v) || v < 0 || v > kMaxSeekSeconds) return false;
  out = v;
  return true;
}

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
        current->clear();
        pos += k.size();
        matched = any = true;
        break;
      }
    }
    if (!matched && !current) return false;
    std::size_t next = pos;
    for (;;) {
      const std::size_t comma = text.find(',', next);
      if (comma == std::string::npos) {
        *current += text.substr(pos);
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
      next = comma + 1;
    }
  }
  return any;
}

}  // namespace

std::optional<FormatIndex> FormatFromName(const std::string& name) {
  if (const FormatEntry* entry = FindFormatByName(name)) return entry->index;
  return std::nullopt;
}

std::optional<FormatIndex> FormatFromExtension(const std::string& path) {
  const std::string extension = PathExtension(path);
  if (const FormatEntry* entry = extension.empty() ? nullptr : FindFormatByExtension(extension))
    return entry->index;
  return std::nullopt;
}

bool ParseCommandLine(const std::vector<std::string>& args, CliOptions& o, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  using Action = CliOptions::Action;
  auto setAction = [&](Action a, const std::string& option) {
    if (o.action != Action::None && o.action != a) return fail(FormatCliText(clitext::BadOption, option.c_str()));
    o.action = a;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (name.rfind("--", 0) == 0) {
      const std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
      }
    } else {
      return fail(FormatCliText(clitext::BadOption, name.c_str()));
    }
    auto value = [&](std::string& out) {
      if (inlineValue) {
        out = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) return fail(FormatCliText(clitext::MissingValue, name.c_str()));
      out = args[++i];
      return true;
    };
    auto bad = [&](const std::string& v) { return fail(FormatCliText(clitext::BadValue, name.c_str(), v.c_str())); };
    std::string v;
    if (name == "--help") {
      if (!setAction(Action::Help, name)) return false;
    } else if (name == "--version") {
      if (!setAction(Action::Version, name)) return false;
    } else if (name == "--record" || name == "--export") {
      if (!setAction(name == "--record" ? Action::Record : Action::Export, name) || !value(v)) return false;
      if (v.empty()) return bad(v);
      o.scene = v;
    } else if (name == "--join") {
      if (!setAction(Action::Join, name)) return false;
      if (inlineValue) o.parts.push_back(*inlineValue);
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) o.parts.push_back(args[++i]);
      if (o.parts.empty()) return fail(CliText(clitext::JoinUsage));
    } else if (name == "--range") {
      if (!value(v)) return false;
      if (!IsFrameRangeText(v)) return fail(FormatCliText(clitext::RangeSyntax, v.c_str()));
      o.range = v;
    } else if (name == "--list-codecs") {
      if (!setAction(Action::ListCodecs, name)) return false;
      if (inlineValue) o.formatName = *inlineValue;
      else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) o.formatName = args[++i];
      if (!o.formatName.empty() && !FormatFromName(o.formatName))
        return fail(FormatCliText(clitext::UnknownFormat, o.formatName.c_str()));
    } else if (name == "--output") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      o.output = v;
    } else if (name == "--format") {
      if (!value(v)) return false;
      o.format = FormatFromName(v);
      if (!o.format) return fail(FormatCliText(clitext::UnknownFormat, v.c_str()));
    } else if (name == "--codec") {
      if (!value(v)) return false;
      if (v.empty()) return bad(v);
      o.codec = v;
    } else if (name == "--frames" || name == "--seconds") {
      std::uint32_t n = 0;
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 1, 32000, n)) return bad(v);
      if ((name == "--frames" && o.seconds) || (name == "--seconds" && o.frames))
        return fail(FormatCliText(clitext::Exclusive, "--frames", "--seconds"));
      (name == "--frames" ? o.frames : o.seconds) = n;
    } else if (name == "--fps") {
      std::uint32_t n = 0;
      if (!value(v)) return false;
      if (!ParseUnsigned(v, 1, 100, n)) return bad(v);
      o.fps = n;
    } else if (name == "--size") {
      std::string a, b;
      std::uint32_t w = 0, h = 0;
      if (!value(v)) return false;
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
      if (!ParsePair(v, ',', a, b) || !ParseInt(a, -4200, 4200, x) || !ParseInt(b, -4200, 4200, y)) return bad(v);
      o.watermarkX = x;
      o.watermarkY = y;
    } else if (name == "--watermark-alpha") {
      int a = 0;
      if (!value(v)) return false;
      if (!ParseInt(v, 0, 256, a)) return bad(v);
      o.watermarkAlpha = a;
    } else if (name == "--info") {
      MovieInfo info;
      if (!value(v)) return false;
      if (!ParseInfo(v, info)) return bad(v);
      o.info = info;
    } else {
      return fail(FormatCliText(clitext::BadOption, name.c_str()));
    }
  }
  if (o.action == Action::None) return fail(CliText(clitext::NoAction));
  if ((o.watermarkX || o.watermarkAlpha) && o.watermark.empty())
    return fail(FormatCliText(clitext::MissingValue, "--watermark"));
  if (o.action == Action::Join && o.output.empty()) return fail(CliText(clitext::JoinUsage));
  if (!o.range.empty() && o.action != Action::Record) return fail(FormatCliText(clitext::BadOption, "--range"));
  if (o.action == Action::Export) {
    if (!o.time) return fail(FormatCliText(clitext::MissingValue, "--time"));
    if (o.output.empty()) return fail(FormatCliText(clitext::MissingValue, "--output"));
    const std::string ext = Lower(QFileInfo(QString::fromStdString(o.output)).suffix().toStdString());
    if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "bmp")
      return fail(FormatCliText(clitext::ExportType, o.output.c_str()));
  }
  if (o.action == Action::Record && !o.format && !o.output.empty()) o.format = FormatFromExtension(o.output);
  return true;
}
