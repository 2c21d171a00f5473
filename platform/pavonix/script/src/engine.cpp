/*
 * Connects Script nodes to their running state: initialize() creates a ScriptState and stores it
 * in the node's engineData, the later calls find it there, and shutdown() drops it. The states
 * work with one shared Impl, which holds the limits, hooks, counters and the table of JavaScript
 * engines by world and origin. Events for a node without a state are ignored.
 */
#include <QCoreApplication>

#include "pavonix/script/ecmascript.h"
#include "state.h"

namespace pavonix {

using script::ScriptState;

namespace {

// QJSEngine needs an application object; hosts without one (tools, tests) get one.
void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  // QCoreApplication goes on using argc and argv after its constructor, so they must live as long
  // as it does.
  static int argc = 1;
  static char name[] = "pavonix";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

ScriptState* StateOf(ScriptNode& s) { return static_cast<ScriptState*>(s.engineData.get()); }

}  // namespace

// Ignores case, so "JavaScript:" counts too. The prefixes must be written in lower case, as only
// the url's letters are folded.
bool IsInlineScript(const std::string& url) {
  auto starts = [&](const char* p) {
    std::size_t n = std::char_traits<char>::length(p);
    if (url.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  return starts("javascript:") || starts("vrmlscript:");
}

EcmaScriptEngine::Impl::Impl() { EnsureApplication(); }
EcmaScriptEngine::Impl::~Impl() = default;

std::shared_ptr<script::Context> EcmaScriptEngine::Impl::context(World* world, const std::string& origin) {
  for (auto it = contexts_.begin(); it != contexts_.end();)
    it = it->second.expired() ? contexts_.erase(it) : std::next(it);
  // The table holds weak references: an engine lives as long as some script holds its context, and
  // after that the next script of the same world and origin gets a new one.
  std::weak_ptr<script::Context>& slot = contexts_[{world, origin}];
  if (auto c = slot.lock()) return c;
  auto c = std::make_shared<script::Context>(world, limits);
  ++setUps;
  slot = c;
  return c;
}

EcmaScriptEngine::EcmaScriptEngine() : impl_(std::make_unique<Impl>()) {}
EcmaScriptEngine::~EcmaScriptEngine() = default;

// A context that already exists keeps the element and string limits its prelude was given.
void EcmaScriptEngine::setLimits(const ScriptLimits& limits) { impl_->limits = limits; }
const ScriptLimits& EcmaScriptEngine::limits() const { return impl_->limits; }
void EcmaScriptEngine::setHooks(BrowserHooks hooks) { impl_->hooks = std::move(hooks); }
const BrowserHooks& EcmaScriptEngine::hooks() const { return impl_->hooks; }
const std::string& EcmaScriptEngine::description() const { return impl_->description; }
std::size_t EcmaScriptEngine::callCount() const { return impl_->calls; }
std::size_t EcmaScriptEngine::setUpCount() const { return impl_->setUps; }

void EcmaScriptEngine::initialize(ScriptNode& script, double timestamp) {
  auto state = std::make_shared<ScriptState>(*impl_, script);
  // Stored before load(), which can already run the script's top level and initialize().
  script.engineData = state;
  state->load(timestamp);
}

void EcmaScriptEngine::processEvent(ScriptNode& script, int eventIn, const FieldValue& value,
                                    double timestamp) {
  if (ScriptState* s = StateOf(script)) s->event(eventIn, value, timestamp);
}

void EcmaScriptEngine::eventsProcessed(ScriptNode& script, double) {
  if (ScriptState* s = StateOf(script)) s->eventsProcessed();
}

void EcmaScriptEngine::shutdown(ScriptNode& script, double) {
  if (ScriptState* s = StateOf(script)) s->shutdown();
  script.engineData.reset();
}

}  // namespace pavonix
