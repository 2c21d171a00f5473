// What the scripts of one world from one origin share: one JavaScript engine with the
// binding's code compiled and run once (the limits on the built-ins, Date and
// Math.random answering the world), from which each script gets its own scope.
//
// A world's scripts never share an engine with another world's. Scripts read from a
// file of another origin than the world's (an Inline from another site) get an engine
// of their own: scripts that share an engine share the language's built-in objects
// (Object.prototype, Array.prototype, Math, ...), and a script can change those.
#pragma once

#include <QJSEngine>
#include <QJSValue>
#include <memory>
#include <string>

#include "bridge.h"
#include "pavonix/script/ecmascript.h"
#include "scriptorigin.h"

namespace pavonix {
class World;
}

namespace pavonix::script {

class Context {
 public:
  Context(World* world, const ScriptLimits& limits);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Empty when the binding started; else why it did not.
  const std::string& error() const { return error_; }
  QJSEngine& js() { return *js_; }
  // A new script's private interface (see prelude.js), talking to `bridge`, for a
  // script in strict mode or not; an error value when the binding failed to start.
  QJSValue bind(QObject* bridge, bool strict);

 private:
  WorldClock clock_;
  std::unique_ptr<QJSEngine> js_;
  QJSValue binding_;
  std::string error_;
};

}  // namespace pavonix::script
