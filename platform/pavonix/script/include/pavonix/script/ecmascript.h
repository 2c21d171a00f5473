// ECMAScript for Script nodes: the engine a World hands its scripts to.
//
// The scripts of one world share a JavaScript engine (Qt's QJSEngine), set up once for
// them when the first one starts; scripts read from a file of another origin than the
// world's (an Inline from another site) get one of their own, and no two worlds share
// one. Every Script node has its own scope in it, holding its field objects (SFVec3f,
// MFNode, VrmlMatrix, ...), its Browser object, its fields and eventOuts, the names its
// source declares and the names it assigns without declaring them: no script sees
// another's. What scripts of one engine do share are the language's built-in objects
// (Object.prototype, Math, ...). The source is the url field's first `javascript:` or
// `vrmlscript:` entry, or a script file fetched through the world's loader.
//
// Sandbox: an engine holds only the language's own objects and this binding; nothing
// in it reads files, starts processes or opens connections (URLs go through the
// Browser object and the world's loader). Every call into a script has a time budget
// and a memory budget enforced from a watchdog thread; a script that exceeds one is
// stopped in that call with a console message and the world carries on. The budgets
// are per script: a script stopped for good takes no other script of its engine along.
//
// The engine must outlive every World it is set on (or be replaced on it first), and
// runs on the thread that drives the world. It needs a Qt application object; when
// the host has none, the first engine creates a QCoreApplication.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "pavonix/vrml/field.h"
#include "pavonix/vrml/script.h"

namespace pavonix {

class World;

struct ScriptLimits {
  // Wall-clock time one call (initialize, an eventIn, eventsProcessed, shutdown) may take.
  int callTimeMs = 2000;
  // Calls of one script in a row that may run past callTimeMs; the next one past it
  // stops the script for good (a script that loops forever would otherwise cost
  // callTimeMs on every event).
  int maxTimeOverruns = 2;
  // Growth of the process's resident memory one call may cause.
  std::size_t callMemoryBytes = std::size_t(256) << 20;
  // Net growth of the process's resident memory over all of one script's calls; a
  // script beyond it is stopped for good (what it holds is dropped and collected).
  // Both budgets stay per script although a world's scripts share an engine: what
  // counts is the growth during the script's own calls. Memory the engine's collector
  // gives back during a call (whichever script left it) counts for the script making
  // that call, as it did before within one engine.
  std::size_t scriptMemoryBytes = std::size_t(512) << 20;
  // Largest MF value (elements) and string (characters) a script may build or send.
  std::size_t maxElements = std::size_t(1) << 24;
  std::size_t maxStringLength = std::size_t(1) << 26;
};

// What the hosting browser answers for the Browser object. Each hook is optional.
struct BrowserHooks {
  std::string name = "Pavonix";
  std::string version = "4.0";
  std::function<double()> currentSpeed;      // navigation speed, m/s (0 without it)
  std::function<double()> currentFrameRate;  // frames per second (0 without it)
  // Browser.loadURL(url, parameter). Called from inside a script: the host must act
  // later (after the current advanceTo or event), never replace the world right away.
  std::function<void(const MFString& url, const MFString& parameter)> loadUrl;
  // Browser.replaceWorld(nodes), with the same rule. Without it the script's world
  // replaces its own content (World::replaceWorld, which tells the host through
  // World::setReplacedHandler); a host sets it only to take the call over.
  std::function<void(const MFNode& nodes)> replaceWorld;
  std::function<void(const std::string& description)> setDescription;
};

class EcmaScriptEngine final : public ScriptEngine {
 public:
  EcmaScriptEngine();
  ~EcmaScriptEngine() override;
  EcmaScriptEngine(const EcmaScriptEngine&) = delete;
  EcmaScriptEngine& operator=(const EcmaScriptEngine&) = delete;

  void setLimits(const ScriptLimits& limits);
  const ScriptLimits& limits() const;
  void setHooks(BrowserHooks hooks);
  const BrowserHooks& hooks() const;
  // The last text a script gave Browser.setDescription.
  const std::string& description() const;

  void initialize(ScriptNode& script, double timestamp) override;
  void processEvent(ScriptNode& script, int eventIn, const FieldValue& value,
                    double timestamp) override;
  void eventsProcessed(ScriptNode& script, double timestamp) override;
  void shutdown(ScriptNode& script, double timestamp) override;

  // Calls into scripts so far, and script engines set up so far (for benchmarks and
  // tests).
  std::size_t callCount() const;
  std::size_t setUpCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether a url entry is inline script source ("javascript:" or "vrmlscript:").
bool IsInlineScript(const std::string& url);

}  // namespace pavonix
