#include "view/shell/droppednames.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "view/shell/shelllinks.h"
#include "net/urlparser.h"

const char* const kUrlMimeFormat = "UniformResourceLocator";

namespace {

bool StartsWithNoCase(const QString& s, const char* prefix) {
  return s.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

std::vector<std::string> NamesFromUriList(const QMimeData& data) {
  std::vector<std::string> names;
  for (const QUrl& url : data.urls()) {
    if (!url.isValid()) continue;
    std::string name;
    if (url.isLocalFile()) {
      QString local = url.toLocalFile();
      if (local.isEmpty()) continue;
      name = ResolveDroppedFile(local.toStdString());
    } else {
      name = url.toString(QUrl::FullyEncoded).toStdString();
    }
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string NameFromText(const QMimeData& data) {
  QString text = data.text().trimmed();
  // "file:C:\..." style text names the path after the scheme; "file:/..." is an
  // address the document opens as it is.
  if (StartsWithNoCase(text, "file:") && (text.size() < 6 || text.at(5) != QLatin1Char('/'))) text.remove(0, 5);
  return text.toStdString();
}

std::string NameFromUrlFormat(const QMimeData& data) {
  QByteArray bytes = data.data(QString::fromLatin1(kUrlMimeFormat));
  int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return QString::fromUtf8(bytes).trimmed().toStdString();
}

bool LooksLikeVrml(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  return file.read(6) == "#VRML ";
}

}  // namespace

std::vector<std::string> ExtractDroppedNames(const QMimeData& data) {
  if (data.hasUrls()) {
    auto names = NamesFromUriList(data);
    if (!names.empty()) return names;
  }
  if (data.hasText()) {
    std::string name = NameFromText(data);
    if (!name.empty()) return {name};
  }
  if (data.hasFormat(QString::fromLatin1(kUrlMimeFormat))) {
    std::string name = NameFromUrlFormat(data);
    if (!name.empty()) return {name};
  }
  return {};
}

bool IsSceneName(const std::string& name) {
  QString text = QString::fromStdString(name).trimmed();
  if (text.isEmpty()) return false;
  if (StartsWithNoCase(text, "built-in:")) return true;
  net::UrlParts parts;
  net::ParseUrl(name, parts);
  if (parts.kind == net::kUrlOtherScheme) return true;
  QString path = text;
  if (parts.kind == net::kUrlLocalFile && StartsWithNoCase(text, "file:")) {
    QUrl url(text);
    path = url.isValid() && url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty()) return false;
  }
  QFileInfo info(path);
  if (!info.isFile()) return false;
  QString lower = info.fileName().toLower();
  if (lower.endsWith(QLatin1String(".wrl")) || lower.endsWith(QLatin1String(".wrz")) ||
      lower.endsWith(QLatin1String(".wrl.gz")))
    return true;
  return LooksLikeVrml(path);
}

std::vector<std::string> SceneNamesFromMimeData(const QMimeData& data) {
  std::vector<std::string> scenes;
  for (auto& name : ExtractDroppedNames(data))
    if (IsSceneName(name)) scenes.push_back(std::move(name));
  return scenes;
}
