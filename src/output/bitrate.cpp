#include "output/bitrate.h"

#include <QLocale>
#include <cctype>
#include <cstdio>
#include <strings.h>

std::string FormatBitRate(std::uint32_t v) {
  const std::uint32_t k = v / 1000;
  std::uint32_t whole, part;
  const char* unit;
  if (k < 1000) {
    whole = k;
    part = v % 1000;
    unit = "Kbps";
  } else {
    whole = v / 1000000;
    part = k % 1000;
    unit = "Mbps";
  }
  char text[64];
  if (part < 10)
    std::snprintf(text, sizeof text, "%u %s", whole, unit);
  else
    std::snprintf(text, sizeof text, "%.2f %s", whole + part * 0.001, unit);
  return text;
}

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseBitRate(const std::string& input, double& bitsPerSecond) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && IsSpace(input[begin])) ++begin;
  while (end > begin && IsSpace(input[end - 1])) --end;
  const std::string text = input.substr(begin, end - begin);

  const std::string separator = QLocale().decimalPoint().toStdString();
  std::size_t i = 0;
  double value = 0;
  while (i < text.size() && IsDigit(text[i])) value = value * 10 + (text[i++] - '0');
  std::size_t fractionStart = std::string::npos;
  if (i < text.size() && text[i] == '.')
    fractionStart = i + 1;
  else if (!separator.empty() && text.compare(i, separator.size(), separator) == 0)
    fractionStart = i + separator.size();
  if (fractionStart != std::string::npos) {
    i = fractionStart;
    double scale = 0.1;
    while (i < text.size() && IsDigit(text[i])) {
      value += (text[i++] - '0') * scale;
      scale *= 0.1;
    }
  }
  if (i == 0) return false;

  while (i < text.size() && text[i] == ' ') ++i;
  const std::string unit = text.substr(i);
  if (unit == "k" || unit == "K" || strcasecmp(unit.c_str(), "kbps") == 0)
    value *= 1000;
  else if (unit == "m" || unit == "M" || strcasecmp(unit.c_str(), "mbps") == 0)
    value *= 1000000;
  bitsPerSecond = value;
  return true;
}
