#include "app/base/timetext.h"

#include <cmath>
#include <cstdio>

std::string FormatTime(double t) {
  if (!std::isfinite(t) || t < 0) t = 0;
  // Each field is reduced in floating point before it becomes an integer, so that very
  // large times cannot overflow the conversion.
  int hours = static_cast<int>(std::fmod(std::floor(t / 3600), 100));
  int minutes = static_cast<int>(std::fmod(t, 3600) / 60);
  int secs = static_cast<int>(std::fmod(t, 60));
  int hundredths = static_cast<int>((t - std::floor(t)) * 100 + 0.5);
  if (hundredths >= 100) {
    hundredths = 0;
    if (++secs == 60) {
      secs = 0;
      if (++minutes == 60) {
        minutes = 0;
        hours = (hours + 1) % 100;
      }
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d.%.2d", hours, minutes, secs, hundredths);
  return text;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> ParseTime(std::string_view text) {
  if (text.empty()) return std::nullopt;

  enum { kHundredths, kSeconds, kMinutes, kHours };
  static constexpr int kMax[] = {99, 59, 59, 99};
  int value[4] = {0, 0, 0, 0};

  size_t pos = text.size();  // everything before pos is still unread
  auto skipBlanks = [&] {
    while (pos > 0 && IsBlank(text[pos - 1])) --pos;
  };

  int field = kHundredths;
  for (;;) {
    skipBlanks();
    int v = 0;
    if (pos > 0 && IsDigit(text[pos - 1])) {
      v = text[--pos] - '0';
      if (pos > 0 && IsDigit(text[pos - 1])) v += 10 * (text[--pos] - '0');
    }
    if (v > kMax[field]) return std::nullopt;
    value[field] = v;
    if (field == kHours) break;  // whatever stands before the hours is ignored

    skipBlanks();
    if (pos == 0) {
      // A lone number is seconds, not hundredths.
      if (field == kHundredths) {
        if (v > kMax[kSeconds]) return std::nullopt;
        value[kSeconds] = v;
        value[kHundredths] = 0;
      }
      break;
    }

    char separator = text[--pos];
    if (field == kHundredths && separator == ':') {
      // The number just read was the seconds.
      if (v > kMax[kSeconds]) return std::nullopt;
      value[kSeconds] = v;
      value[kHundredths] = 0;
      field = kMinutes;
    } else if (field == kHundredths && separator == '.') {
      field = kSeconds;
    } else if (field != kHundredths && separator == ':') {
      ++field;
    } else {
      return std::nullopt;
    }
  }
  return value[kSeconds] + (value[kMinutes] + value[kHours] * 60) * 60 + value[kHundredths] * 0.01;
}
