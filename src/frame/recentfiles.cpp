#include "frame/recentfiles.h"

#include <QDir>
#include <algorithm>
#include <QFileInfo>

#include "app/base/regkey.h"
#include "stringids.h"
#include "stringtable.h"
#include "net/urlparser.h"

namespace {

constexpr char kSection[] = "Recent File List";
constexpr char kFilePrefix[] = "file://";

bool IsInternet(const std::string& name) {
  net::UrlParts parts;
  net::ParseUrl(name, parts);
  return parts.kind == net::kUrlOtherScheme;
}

std::string WithoutFilePrefix(const std::string& name) {
  return name.rfind(kFilePrefix, 0) == 0 ? name.substr(sizeof kFilePrefix - 1) : name;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string ValueName(int index) { return "File" + std::to_string(index + 1); }

}  // namespace

CRecentUrlList::CRecentUrlList(int size, int displayLength)
    : entries_(static_cast<std::size_t>(size)), displayLength_(displayLength) {}

void CRecentUrlList::ReadList() {
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
  RegKey section;
  if (!app.IsNull()) section.Open(app.Handle(), kSection, false);
  for (int i = 0; i < Size(); ++i) {
    std::string value;
    entries_[static_cast<std::size_t>(i)] =
        !section.IsNull() && section.GetString(ValueName(i).c_str(), value) ? value : std::string();
  }
  // Entries stay together at the front, so entry i is always menu item i.
  std::stable_partition(entries_.begin(), entries_.end(), [](const std::string& e) { return !e.empty(); });
}

void CRecentUrlList::WriteList() const {
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
  if (app.IsNull()) return;
  RegKey section(app, kSection, true);
  if (section.IsNull()) return;
  for (int i = 0; i < Size(); ++i) {
    const std::string& entry = entries_[static_cast<std::size_t>(i)];
    if (entry.empty()) section.DeleteValue(ValueName(i).c_str());
    else section.SetString(ValueName(i).c_str(), entry);
  }
}

void CRecentUrlList::Add(const std::string& given) {
  if (entries_.empty() || given.empty()) return;
  std::string name = WithoutFilePrefix(given);
  const bool internet = IsInternet(name);
  if (!internet) name = QFileInfo(QString::fromStdString(name)).absoluteFilePath().toStdString();
  // The first equal entry (or the last one) makes room; those before it move down.
  std::size_t at = 0;
  for (; at + 1 < entries_.size(); ++at)
    if (entries_[at] == name) break;
  for (std::size_t i = at; i > 0; --i) entries_[i] = entries_[i - 1];
  entries_[0] = name;
}

void CRecentUrlList::Remove(int index) {
  if (index < 0 || index >= Size()) return;
  entries_.erase(entries_.begin() + index);
  entries_.push_back(std::string());
}

void CRecentUrlList::RemoveName(const std::string& name) {
  const std::string plain = WithoutFilePrefix(name);
  if (plain.empty()) return;
  for (int i = Size() - 1; i >= 0; --i) {
    if (EqualIgnoringCase(entries_[static_cast<std::size_t>(i)], plain)) {
      Remove(i);
      return;
    }
  }
}

int CRecentUrlList::Count() const {
  int n = 0;
  for (const auto& e : entries_) n += e.empty() ? 0 : 1;
  return n;
}

std::string CRecentUrlList::AbbreviateUrl(const std::string& url, int length) {
  const int size = static_cast<int>(url.size());
  if (size <= length) return url;
  std::size_t slash = url.rfind('/');
  int s = slash == std::string::npos ? -1 : static_cast<int>(slash);
  if (s <= 0) {
    const std::size_t back = url.rfind('\\');
    s = back == std::string::npos ? -1 : static_cast<int>(back);
  }
  if (s > 0 && size - s < length - 3)
    return url.substr(0, static_cast<std::size_t>(s + length - size - 3)) + "..." + url.substr(static_cast<std::size_t>(s));
  // The last length - 3 characters, so the text is exactly `length` long.
  return "..." + url.substr(url.size() - static_cast<std::size_t>(std::max(0, length - 3)));
}

std::string CRecentUrlList::DisplayName(const std::string& entry) const {
  if (IsInternet(entry)) return AbbreviateUrl(entry, displayLength_);
  // A file in the current folder shows by its name.
  const QFileInfo info(QString::fromStdString(entry));
  if (info.absolutePath() == QDir::currentPath()) return info.fileName().toStdString();
  return AbbreviateUrl(entry, displayLength_);
}

std::vector<QString> CRecentUrlList::MenuTexts() const {
  std::vector<QString> texts;
  int number = 0;
  for (const std::string& entry : entries_) {
    if (entry.empty()) continue;
    ++number;
    const QString prefix = number < 10 ? QString::fromStdString(FormatResString(23002, number))
                                       : QString::fromStdString(LoadResString(23003));
    texts.push_back(prefix + QString::fromStdString(DisplayName(entry)).replace("&", "&&"));
  }
  return texts;
}
