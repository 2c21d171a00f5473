/*
 * Sets up one JavaScript engine for several scripts and works out the origin text by which engines
 * are kept apart. The constructor runs the prelude, then the scene-time code, on the engine's
 * global object; each later bind() gives one script its own interface. A failure at either step
 * ends in error_, which callers must test before they use what bind() returns.
 */
#include "context.h"

#include <cctype>

#include "pavonix/vrml/origin.h"
#include "prelude.h"
#include "scenetime.h"

namespace pavonix::script {

Context::Context(World* world, const ScriptLimits& limits)
    : clock_(world), js_(std::make_unique<QJSEngine>()) {
  // The clock is a member of this object; C++ ownership keeps the engine's collector from deleting
  // it.
  QJSEngine::setObjectOwnership(&clock_, QJSEngine::CppOwnership);
  QJSValue global = js_->globalObject();
  QJSValue limitList = js_->newArray(2);
  limitList.setProperty(0, static_cast<double>(limits.maxElements));
  limitList.setProperty(1, static_cast<double>(limits.maxStringLength));
  QJSValue prelude = js_->evaluate(QString::fromUtf8(kPrelude), QStringLiteral("pavonix:prelude"));
  binding_ = prelude.isCallable() ? prelude.call({global, limitList}) : prelude;
  if (!binding_.isError() && binding_.isCallable()) {
    QJSValue sceneTime = js_->evaluate(QString::fromUtf8(kSceneTime), QStringLiteral("pavonix:scenetime"));
    QJSValue done = sceneTime.isCallable() ? sceneTime.call({js_->newQObject(&clock_), global}) : sceneTime;
    // A failed second step replaces the good binding, so that the one test below covers both
    // steps.
    if (done.isError()) binding_ = done;
  }
  if (binding_.isError() || !binding_.isCallable()) {
    error_ = binding_.toString().toStdString();
    if (error_.empty()) error_ = "the binding's code gave no set-up function";
  }
}

Context::~Context() {
  // The engine's values first, then the engine, then the clock its objects refer to.
  binding_ = QJSValue();
  js_.reset();
}

QJSValue Context::bind(QObject* bridge, bool strict) {
  if (!error_.empty()) return binding_;
  QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
  return binding_.call({js_->newQObject(bridge), strict});
}

std::string OriginOf(const std::string& url) {
  std::size_t colon = url.find(':');
  std::size_t slash = url.find_first_of("/?#");
  // A plain path (or a Windows drive letter) is a local file.
  if (colon == std::string::npos || (slash != std::string::npos && slash < colon) || colon == 1)
    return url.empty() ? std::string() : "file:";
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "file") return "file:";
  if (!IsNetworkUrl(url)) return url;
  // scheme://[user@]host[:port]
  std::size_t start = url.compare(colon, 3, "://") == 0 ? colon + 3 : colon + 1;
  std::size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::size_t at = authority.rfind('@');
  // A user part may hold a colon of its own, as in user:word@host, which must not be read as the
  // start of the port.
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string port;
  std::size_t bracket = authority.rfind(']');
  std::size_t portColon = authority.rfind(':');
  // Colons inside brackets belong to an IPv6 host; only one after the closing bracket starts a
  // port.
  if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket))
    port = authority.substr(portColon + 1);
  const std::string defaultPort = scheme == "http" ? "80" : scheme == "https" ? "443" : "21";
  std::string origin = scheme + "://" + UrlHost(url);
  // http with port 80 and http with no port give the same origin, while port 8080 stays in the
  // text.
  if (!port.empty() && port != defaultPort) origin += ":" + port;
  return origin;
}

}  // namespace pavonix::script
