#include "net/urlparser.h"

#include <cctype>

namespace net {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Position of the first separator at or after `from`, or npos.
size_t FindSeparator(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i) {
    if (IsSeparator(s[i])) return i;
  }
  return std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Moves the text after the first `mark` of `rest` into `part`; the mark and the part
// leave `rest`.
void SplitOff(std::string_view& rest, char mark, std::string& part) {
  size_t at = rest.find(mark);
  if (at == std::string_view::npos) return;
  part.assign(rest.substr(at + 1));
  rest = rest.substr(0, at);
}

}  // namespace

bool ParseUrl(std::string_view text, UrlParts& parts) {
  parts = UrlParts{};
  std::string_view rest = Trim(text);

  if (rest.size() >= 2) {
    // A drive path: a letter, a colon and a separator.
    if (rest.size() >= 3 && rest[1] == ':' && IsSeparator(rest[2])) {
      parts.authority.assign(rest.substr(0, 2));
      parts.path.assign(rest.substr(2));
      parts.kind = kUrlLocalFile;
      return true;
    }
    // A UNC path: two backslashes, the server, then the rest from the next separator.
    if (rest[0] == '\\' && rest[1] == '\\') {
      size_t end = FindSeparator(rest, 2);
      if (end == std::string_view::npos) end = rest.size();
      parts.authority.assign(rest.substr(0, end));
      parts.path.assign(rest.substr(end));
      parts.kind = kUrlLocalFile;
      return true;
    }
  }

  SplitOff(rest, '#', parts.fragment);

  size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    if (colon > 0) {
      parts.scheme.assign(rest.substr(0, colon));
      parts.kind = EqualsNoCase(parts.scheme, "file") ? kUrlLocalFile : kUrlOtherScheme;
    }
    rest = rest.substr(colon + 1);
  }

  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    // For "file:" addresses, "///C:/..." and "////server/..." keep the third slash with
    // the drive or the inner slashes with the server.
    size_t from = 2;
    if (parts.kind == kUrlLocalFile && rest.size() >= 5 && IsSeparator(rest[2])) from = 4;
    size_t end = FindSeparator(rest, from);
    if (end == std::string_view::npos) end = rest.size();
    parts.authority.assign(rest.substr(2, end - 2));
    rest = rest.substr(end);
  }

  SplitOff(rest, '?', parts.query);
  SplitOff(rest, ';', parts.params);
  parts.path.assign(rest);
  return true;
}

std::string ComposeUrl(const UrlParts& parts) {
  std::string out;
  out.reserve(parts.scheme.size() + parts.authority.size() + parts.path.size() + parts.params.size() +
              parts.query.size() + parts.fragment.size() + 6);
  if (!parts.scheme.empty()) {
    out += parts.scheme;
    out += ':';
    if (!parts.authority.empty()) out += "//";
  }
  out += parts.authority;
  out += parts.path;
  if (!parts.params.empty()) {
    out += ';';
    out += parts.params;
  }
  if (!parts.query.empty()) {
    out += '?';
    out += parts.query;
  }
  if (!parts.fragment.empty()) {
    out += '#';
    out += parts.fragment;
  }
  return out;
}

}  // namespace net
