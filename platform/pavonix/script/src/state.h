// One Script node's state: its scope in the engine its world shares (context.h), the
// binding's interface to it, the nodes it holds, and the calls into it.
#pragma once

#include <QJSEngine>
#include <QJSValue>
#include <QString>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge.h"
#include "context.h"
#include "pavonix/script/ecmascript.h"
#include "pavonix/vrml/console.h"
#include "pavonix/vrml/field.h"
#include "pavonix/vrml/loader.h"
#include "pavonix/vrml/node.h"
#include "pavonix/vrml/nodes.h"
#include "pavonix/vrml/world.h"
#include "watchdog.h"

namespace pavonix {

struct EcmaScriptEngine::Impl {
  Impl();
  ~Impl();
  ScriptLimits limits;
  BrowserHooks hooks;
  std::string description;
  std::size_t calls = 0;
  std::size_t setUps = 0;
  script::Watchdog watchdog;

  // The engine the scripts of `world` read from a file of `origin` share, made when
  // the first of them starts; it goes when the last of them does.
  std::shared_ptr<script::Context> context(World* world, const std::string& origin);

 private:
  std::map<std::pair<World*, std::string>, std::weak_ptr<script::Context>> contexts_;
};

namespace script {

class ScriptState : public std::enable_shared_from_this<ScriptState> {
 public:
  enum class Phase { Loading, Ready, Failed, Stopped };

  ScriptState(EcmaScriptEngine::Impl& engine, ScriptNode& node);
  ~ScriptState();

  // Finds the source in the url field and starts the script (now, or once fetched).
  void load(double timestamp);
  void event(int eventIn, const FieldValue& value, double timestamp);
  void eventsProcessed();
  void shutdown();

  Phase phase() const { return phase_; }

  // --- for the bridge -------------------------------------------------------------------
  QJSValue toJs(const FieldValue& v);
  bool fromJs(FieldType t, const QJSValue& v, FieldValue& out, std::string* error);
  QJSValue nodeToJs(const NodePtr& n);
  // The node a JavaScript SFNode stands for (null for null, or with *ok false when v is
  // no SFNode).
  NodePtr nodeFromJs(const QJSValue& v, bool* ok);
  Node* handleNode(int handle) const;
  QJSValue nodeList(const MFNode& nodes);  // [handle, type id, ...] for the prelude
  void warnDirectOutput(const std::string& what);
  void throwError(const std::string& text);
  void fetchNodes(const MFString& urls, const NodePtr& target, const std::string& eventIn);

  EcmaScriptEngine::Impl& engine;
  ScriptNode& node;
  World* world;
  QJSEngine* js() const { return js_; }

 private:
  void start(const QString& source, const std::string& url, int line, bool inlineSource);
  void fetchSource(const std::vector<std::string>& urls, const std::string& fallback);
  // Calls the script's function `name`; false when it failed (the message is on the
  // console) or there is none (*missing set then, nothing on the console).
  bool call(const std::string& name, int argc, const QJSValue& a, const QJSValue& b, const std::string& what,
            bool* missing = nullptr);
  // Drops the script's objects (its scope, its functions, the nodes it holds).
  void release();
  void flush(const QJSValue& result);
  void report(Severity s, int line, const std::string& text);
  void stop(const std::string& why);
  int handleOf(const NodePtr& n);
  int typeIdOf(const NodeType& t);

  Phase phase_ = Phase::Loading;
  std::string url_;      // the script's file, or the file the Script node is in
  int line_ = 0;         // for inline source, the file line its string begins on (0: unknown)
  int fallbackLine_ = 0; // the same for inline source after script files that may fail
  bool inline_ = true;
  std::shared_ptr<Context> context_;  // outlives the bridge and every value below
  std::unique_ptr<Bridge> bridge_;
  QJSEngine* js_ = nullptr;  // the context's engine while the script runs
  QJSValue api_, invoke_, node_, mf_, image_;
  std::array<QJSValue, 11> sf_, sfProto_;  // SF constructors and their prototypes
  std::vector<NodePtr> handles_;
  std::unordered_map<Node*, int> handleIndex_;
  std::unordered_map<const NodeType*, int> typeIds_;
  std::size_t charged_ = 0;
  int overruns_ = 0;  // calls stopped for running past the time budget
  // Whether the script had an eventsProcessed function after its last call.
  bool hasEventsProcessed_ = true;
  bool warnedDirect_ = false;
  std::set<int> warnedNoFunction_;
  std::unordered_map<std::string, int> handlerIndex_;  // name -> index in the compiled lookup
  std::vector<ComPtr<IResourceRequest>> requests_;
};

}  // namespace script
}  // namespace pavonix
