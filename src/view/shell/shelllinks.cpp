#include "view/shell/shelllinks.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

// Link and shortcut files are a few lines; anything bigger is not one.
constexpr std::uintmax_t kMaxLinkFileBytes = 64 * 1024;

bool ReadSmallFile(const std::string& path, std::string& text) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxLinkFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return true;
}

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool HasExtensionNoCase(const std::string& path, std::string_view ext) {
  auto dot = path.rfind('.');
  return dot != std::string::npos && EqualNoCase(std::string_view(path).substr(dot), ext);
}

// Calls visit(section, key, value) for every key line of an ini-style text.
template <class Visit>
void ForEachEntry(const std::string& text, Visit visit) {
  std::string_view rest(text);
  std::string_view section;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      auto close = line.find(']');
      section = close == std::string_view::npos ? std::string_view() : Trim(line.substr(1, close - 1));
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!visit(section, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)))) return;
  }
}

// The escapes a desktop entry's string values may use.
std::string UnescapeDesktopValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char c = v[++i];
      switch (c) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        default: out += c; break;
      }
    } else {
      out += v[i];
    }
  }
  return out;
}

bool ReadDesktopLink(const std::string& path, std::string& out) {
  if (!HasExtensionNoCase(path, ".desktop")) return false;
  std::string text;
  if (!ReadSmallFile(path, text)) return false;
  std::string type, url;
  bool seenType = false, seenUrl = false;
  ForEachEntry(text, [&](std::string_view section, std::string_view key, std::string_view value) {
    if (section != "Desktop Entry") return true;
    // The first occurrence of a key counts; localised or shell-expanded forms don't.
    if (key == "Type" && !seenType) { type = UnescapeDesktopValue(value); seenType = true; }
    if (key == "URL" && !seenUrl) { url = UnescapeDesktopValue(value); seenUrl = true; }
    return true;
  });
  if (type != "Link" || url.empty()) return false;
  QUrl parsed(QString::fromStdString(url));
  if (parsed.isValid() && parsed.isLocalFile()) {
    QString local = parsed.toLocalFile();
    if (local.isEmpty()) return false;
    out = local.toStdString();
  } else {
    out = url;
  }
  return true;
}

}  // namespace

bool ResolveShellLink(const std::string& path, std::string& out) {
  std::error_code ec;
  std::string target = path;
  bool resolved = false;
  if (std::filesystem::is_symlink(path, ec)) {
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return false;  // a broken link resolves to nothing
    target = canonical.string();
    resolved = true;
  }
  // A desktop link (or a symbolic link to one) gives the address it holds.
  std::string linked;
  if (ReadDesktopLink(target, linked)) {
    target = linked;
    resolved = true;
  }
  if (!resolved) return false;
  out = target;
  return true;
}

bool ReadInternetShortcut(const std::string& path, std::string& out) {
  if (!HasExtensionNoCase(path, ".url")) return false;
  std::string text;
  if (!ReadSmallFile(path, text)) return false;
  std::string url;
  bool found = false;
  ForEachEntry(text, [&](std::string_view section, std::string_view key, std::string_view value) {
    if (!EqualNoCase(section, "InternetShortcut") || !EqualNoCase(key, "URL")) return true;
    // Profile reading drops one pair of quotes around a value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    url = std::string(value);
    found = true;
    return false;
  });
  if (!found || url.empty()) return false;
  out = url;
  return true;
}

std::string ResolveDroppedFile(const std::string& path) {
  std::string name = path;
  std::string resolved;
  if (ResolveShellLink(name, resolved)) name = resolved;
  if (ReadInternetShortcut(name, resolved)) name = resolved;
  return name;
}
