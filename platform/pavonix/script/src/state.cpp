/*
 * Carries one Script node from its url field to running code and moves values both ways. load()
 * picks a source, at once or through fetchSource(), and start() compiles it, runs its top level
 * and calls initialize(). Events then go through call(), which bounds time and memory and passes
 * the eventOuts the script touched to flush(). phase_ decides what may still happen: late
 * downloads and events are dropped unless it has the value they expect. release() sets js_ to
 * null, which the entry points test before they touch the engine.
 */
#include "state.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "pavonix/vrml/fetch.h"

namespace pavonix::script {

namespace {

// 16 MiB, or 16,777,216 bytes: the limit given to each fetch, for script sources and
// createVrmlFromURL() files alike.
constexpr std::size_t kMaxSourceBytes = std::size_t(16) << 20;

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower() is undefined for negative values, which
  // a char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A language this binding does not run (Java classes).
bool IsOtherLanguage(const std::string& url) {
  std::string u = Lower(url);
  // The query goes first, so that "Clock.class?v=2" is still known by its ending.
  std::size_t q = u.find_first_of("?#");
  if (q != std::string::npos) u.erase(q);
  return u.rfind("java:", 0) == 0 || (u.size() >= 6 && u.compare(u.size() - 6, 6, ".class") == 0);
}

// Takes a url that passed IsInlineScript(), so the first colon is the one that ends the scheme.
std::string InlineBody(const std::string& url) {
  std::size_t colon = url.find(':');
  return url.substr(colon + 1);
}

// The file line on which url entry k begins; 0 when it is not the file's text (a
// value that came through IS or an event).
int UrlLine(const ScriptNode& n, std::size_t k) { return k < n.urlLines.size() ? n.urlLines[k] : 0; }

}  // namespace

namespace {

// Starts a request for urls (relative to base); false when there is no loader or it
// refused the request.
bool Fetch(World* world, const std::string& base, const std::vector<std::string>& urls,
           ResourceFetch::Done done, std::vector<ComPtr<IResourceRequest>>* keep) {
  auto fetch = ComPtr<ResourceFetch>::Attach(new ResourceFetch(std::move(done), kMaxSourceBytes));
  if (!fetch->start(world ? world->resourceLoader() : nullptr, base, urls)) return false;
  // Kept so that the destructor can cancel a request that is still running.
  if (keep) keep->push_back(ComPtr<IResourceRequest>(fetch->request()));
  return true;
}

}  // namespace

ScriptState::ScriptState(EcmaScriptEngine::Impl& e, ScriptNode& n)
    : engine(e), node(n), world(n.world()) {
  // Until start() names the real source, messages are placed in the Script node's own file.
  url_ = n.sourceUrl();
  line_ = n.sourceLine();
}

// The requests are cancelled first. Their callbacks hold only weak references to this state, so
// one that still arrives finds it gone.
ScriptState::~ScriptState() {
  for (auto& r : requests_)
    if (r && world && world->resourceLoader()) world->resourceLoader()->CancelRequest(r.get());
  // The values first: the scope's objects refer to the bridge.
  release();
  bridge_.reset();
}

// Lets go of everything held in the engine and of the nodes the script was given. The bridge
// stays, because objects the collector has not yet freed may still refer to it.
void ScriptState::release() {
  api_ = invoke_ = node_ = mf_ = image_ = QJSValue();
  for (auto& c : sf_) c = QJSValue();
  for (auto& c : sfProto_) c = QJSValue();
  js_ = nullptr;
  handles_.clear();
  handleIndex_.clear();
}

void ScriptState::report(Severity s, int line, const std::string& text) {
  if (!world) return;
  if (inline_) {
    // Line 1 of inline source is the line its string begins on in the file; source
    // that is not the file's text is placed at the Script node.
    std::string t = text;
    if (line > 0) t += " (line " + std::to_string(line) + " of the script)";
    int at = line > 0 && line_ > 0 ? line_ + line - 1 : node.sourceLine();
    world->console().report(s, url_, at, 0, "Script: " + t);
  } else {
    world->console().report(s, url_, line, 0, "Script: " + text);
  }
}

// Entries count in order of preference. For a Java class, then a remote file, then inline source,
// the class is skipped, the file is requested, and the inline source is kept in case the request
// fails.
void ScriptState::load(double) {
  std::vector<std::string> remote;
  std::string fallback;
  bool skipped = false;
  for (std::size_t k = 0; k < node.url.size(); ++k) {
    const std::string& u = node.url[k];
    if (IsInlineScript(u)) {
      // Nothing remote is preferred to it, so the inline source starts at once.
      if (remote.empty()) {
        start(QString::fromStdString(InlineBody(u)), node.sourceUrl(), UrlLine(node, k), true);
        return;
      }
      fallback = u;
      fallbackLine_ = UrlLine(node, k);
      // Inline source cannot fail to load, so the entries after it are never looked at.
      break;
    }
    if (IsOtherLanguage(u)) {
      skipped = true;
      continue;
    }
    remote.push_back(u);
  }
  if (!remote.empty()) {
    fetchSource(remote, fallback);
    return;
  }
  phase_ = Phase::Failed;
  report(Severity::Error, 0,
         skipped ? "no ECMAScript source (only scripts in other languages); the script does not run"
                 : "the url field gives no script source; the script does not run");
}

void ScriptState::fetchSource(const std::vector<std::string>& urls, const std::string& fallback) {
  // A weak reference, so that a pending request does not keep the state of a removed script alive.
  std::weak_ptr<ScriptState> self = weak_from_this();
  std::string base = node.sourceUrl();
  // Copied, since the callback can run after the caller's list is gone.
  std::string first = urls.front();
  bool started = Fetch(world, base, urls,
                       [self, fallback, first](bool ok, const std::string& url, std::string& data) {
                         auto s = self.lock();
                         // The node may have been shut down while the request ran; only a state
                         // that still waits for its source may start.
                         if (!s || s->phase_ != Phase::Loading) return;
                         if (ok) {
                           // Fetched text is a file of its own, so its lines count from 1 and are
                           // reported without an offset.
                           s->start(QString::fromUtf8(data.data(), static_cast<qsizetype>(data.size())),
                                    url.empty() ? first : url, 1, false);
                         } else if (!fallback.empty()) {
                           s->start(QString::fromStdString(InlineBody(fallback)), s->node.sourceUrl(),
                                    s->fallbackLine_, true);
                         } else {
                           s->phase_ = Phase::Failed;
                           s->report(Severity::Error, 0,
                                     "could not load the script \"" + first + "\"; the script does not run");
                         }
                       },
                       &requests_);
  // From here on the callback does the work. Otherwise the request was refused, and the inline
  // source or the error message follows directly.
  if (started) return;
  if (!fallback.empty()) {
    start(QString::fromStdString(InlineBody(fallback)), node.sourceUrl(), fallbackLine_, true);
    return;
  }
  phase_ = Phase::Failed;
  report(Severity::Error, 0, "could not request the script \"" + first + "\"; the script does not run");
}

namespace {

// Names the script's compiled code looks up among its own top-level declarations: a
// JavaScript identifier (no reserved word), so that it can be written into that code.
bool IsPlainIdentifier(const std::string& n) {
  // Holds the words that only strict code reserves as well, such as let and static, because the
  // names are also written into strict scripts. One bad name would make the whole wrapped source a
  // syntax error.
  static const std::set<std::string> kReserved = {
      "arguments", "await",      "break",     "case",   "catch",    "class",  "const",      "continue",
      "debugger",  "default",    "delete",    "do",     "else",     "enum",   "eval",       "export",
      "extends",   "false",      "finally",   "for",    "function", "if",     "implements", "import",
      "in",        "instanceof", "interface", "let",    "new",      "null",   "package",    "private",
      "protected", "public",     "return",    "static", "super",    "switch", "this",       "throw",
      "true",      "try",        "typeof",    "var",    "void",     "while",  "with",       "yield"};
  if (n.empty() || kReserved.count(n)) return false;
  // Whole code points, so that a letter outside the 16-bit range is not judged as two surrogate
  // halves.
  const QList<uint> points = QString::fromStdString(n).toUcs4();
  bool first = true;
  for (uint c : points) {
    bool ok = c == '$' || c == '_';
    switch (QChar::category(c)) {
      case QChar::Letter_Uppercase:
      case QChar::Letter_Lowercase:
      case QChar::Letter_Titlecase:
      case QChar::Letter_Modifier:
      case QChar::Letter_Other:
      case QChar::Number_Letter: ok = true; break;
      case QChar::Mark_NonSpacing:
      case QChar::Mark_SpacingCombining:
      case QChar::Number_DecimalDigit:
      // Allowed after the first character only: "x2" passes, "2x" does not.
      case QChar::Punctuation_Connector: ok = ok || !first; break;
      default: ok = ok || (!first && (c == 0x200C || c == 0x200D)); break;
    }
    if (!ok) return false;
    first = false;
  }
  return true;
}

// Whether the source begins (after blanks and comments) with a "use strict" directive.
bool StartsStrict(const QString& s) {
  qsizetype i = 0, n = s.size();
  while (i < n) {
    if (s[i].isSpace()) {
      ++i;
    } else if (s.mid(i, 2) == QLatin1String("//")) {
      while (i < n && s[i] != QLatin1Char('\n') && s[i] != QLatin1Char('\r')) ++i;
    } else if (s.mid(i, 2) == QLatin1String("/*")) {
      qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
      // A comment that never ends leaves no directive to find.
      if (end < 0) return false;
      i = end + 2;
    } else {
      break;
    }
  }
  // Twelve characters: the ten of the directive and its two quotes. Only the first statement is
  // looked at.
  return s.mid(i, 12) == QLatin1String("'use strict'") || s.mid(i, 12) == QLatin1String("\"use strict\"");
}

// The script's source as the body of a function run with the script's scope as `this`
// and as the scope of its free names: its top-level declarations are that function's
// own and no other script sees them. Around it, a function whose parameters are the
// names every script reads most (`shared`: its field objects, Math, ...), so that the
// script finds those without a look into its scope, and the names the engine calls
// (initialize, the eventIns, ...; undefined unless the script declares them), all in
// `params`. The source first hands out a lookup of the `handlers` among its
// declarations, by their index in that list.
// Everything before the source stays on its first line, so that line numbers are the
// source's.
QString Compiled(const QString& source, bool strict, const QStringList& params, const QStringList& handlers) {
  // The with statement is not allowed in strict code, so the outer functions stay sloppy and only
  // the innermost one can be strict.
  QString t = QStringLiteral("(function () { with (this) { return function (") +
              params.join(QLatin1Char(',')) + QStringLiteral(") { return function () { ");
  // A directive counts only at the head of a function body. The lookup code comes before the
  // source, so the source's own directive would be a mere string there and has to be repeated
  // here.
  if (strict) t += QStringLiteral("'use strict'; ");
  // The receiver is reached as arguments[0], so that no extra parameter name becomes visible to
  // the script.
  t += QStringLiteral("arguments[0](function (n) { switch (n) { ");
  for (qsizetype k = 0; k < handlers.size(); ++k) {
    const QString& q = handlers[k];
    // For handler 0 this writes: case 0: return typeof initialize === "function" ? initialize :
    // void 0; The typeof keeps a name that is declared nowhere from throwing.
    t += QStringLiteral("case ") + QString::number(k) + QStringLiteral(": return typeof ") + q +
         QStringLiteral(" === \"function\" ? ") + q + QStringLiteral(" : void 0; ");
  }
  t += QStringLiteral("} }); ");
  t += source;
  // The line break comes first because the source may end in a // comment, which would otherwise
  // swallow the closing brackets.
  t += QStringLiteral("\n}; }; } })");
  return t;
}

}  // namespace

// Runs once a source is at hand: binds the script to its context, declares its fields, compiles
// the wrapped source, runs the top level and calls initialize(). A failure before the end of the
// top level sets Failed and releases what was taken, except that an ordinary exception thrown
// there is only reported.
void ScriptState::start(const QString& source, const std::string& url, int line, bool inlineSource) {
  url_ = url;
  line_ = line;
  inline_ = inlineSource;
  // The origin is that of the file holding the Script node, not that of the source, so a script
  // fetched from elsewhere runs with the others of its node's file.
  context_ = engine.context(world, OriginOf(node.sourceUrl()));
  if (context_->error().empty()) {
    bridge_ = std::make_unique<Bridge>(*this);
    api_ = context_->bind(bridge_.get(), StartsStrict(source));
  }
  // A context with an error can hand back a value that is no error itself, so all three are
  // tested.
  if (!context_->error().empty() || api_.isError() || !api_.isObject()) {
    phase_ = Phase::Failed;
    std::string why = context_->error().empty() ? api_.toString().toStdString() : context_->error();
    report(Severity::Error, 0, "the script binding failed to start: " + why);
    release();
    return;
  }
  js_ = &context_->js();
  invoke_ = api_.property(QStringLiteral("invoke"));
  node_ = api_.property(QStringLiteral("node"));
  mf_ = api_.property(QStringLiteral("mf"));
  image_ = api_.property(QStringLiteral("image"));
  QJSValue sf = api_.property(QStringLiteral("sf"));
  for (quint32 i = 0; i < sf_.size(); ++i) {
    sf_[i] = sf.property(i);
    // An entry without a constructor gets an empty prototype, which IsType() never matches.
    sfProto_[i] = sf_[i].isCallable() ? sf_[i].property(QStringLiteral("prototype")) : QJSValue();
  }

  // The script's own fields and eventOuts become names in its scope.
  const NodeType& t = node.nodeType();
  // The first three in this order: the binding knows eventsProcessed by its index.
  std::vector<std::string> handlers = {"initialize", "eventsProcessed", "shutdown"};
  QJSValue define = api_.property(QStringLiteral("defineSlot"));
  // Starts after the fields that every Script node has, so only the interface declared for this
  // one becomes names.
  for (int i = ScriptNode::staticType().fieldCount(); i < t.fieldCount(); ++i) {
    const FieldDecl& d = t.decl(i);
    if (d.access == FieldAccess::EventIn) {
      // An eventIn has no value to read; its name is that of the function to call.
      handlers.push_back(d.name);
      continue;
    }
    bool out = d.access == FieldAccess::EventOut;
    // An eventOut starts with its type's default, a field with the value the node holds.
    QJSValue initial = toJs(out ? DefaultValue(d.type) : node.getField(i));
    define.call({QString::fromStdString(d.name), i, static_cast<int>(d.type), out, initial});
  }

  // The source's top level, then initialize().
  QJSValue scope = api_.property(QStringLiteral("scope"));
  QJSValue sharedList = api_.property(QStringLiteral("shared")).call();
  QStringList params, handlerNames;
  for (quint32 i = 0, n = sharedList.property(QStringLiteral("length")).toUInt(); i < n; ++i) {
    QString name = sharedList.property(i).toString();
    if (IsPlainIdentifier(name.toStdString())) params.push_back(name);
  }
  // Parameters before this count are the shared names, those after it the handler names added
  // below; the binding needs the boundary to tell them apart.
  const qsizetype sharedCount = params.size();
  QJSValue owns = api_.property(QStringLiteral("owns"));
  for (const std::string& h : handlers) {
    QString name = QString::fromStdString(h);
    // An eventIn named like a built-in handler shares that handler's index. A name that is no
    // identifier gets none and is called with -1.
    if (!IsPlainIdentifier(h) || handlerNames.contains(name)) continue;
    handlerIndex_[h] = static_cast<int>(handlerNames.size());
    handlerNames.push_back(name);
    if (!params.contains(name) && !owns.call({name}).toBool()) params.push_back(name);
  }
  // The wrapper adds no line before the source, so numbering from 1 makes the error lines those of
  // the source.
  QJSValue compiled = js_->evaluate(Compiled(source, StartsStrict(source), params, handlerNames),
                                    QString::fromStdString(url), 1);
  if (compiled.isError()) {
    // Compiling runs nothing: this is a syntax error.
    report(Severity::Error, compiled.property(QStringLiteral("lineNumber")).toInt(),
           compiled.toString().toStdString() + "; the script does not run");
    phase_ = Phase::Failed;
    release();
    return;
  }
  // Calling the compiled function with the scope as this puts the scope behind the with statement;
  // enter() then turns the result into the body to run.
  QJSValue body = api_.property(QStringLiteral("enter"))
                      .call({compiled.callWithInstance(scope), js_->toScriptValue(params),
                             static_cast<int>(sharedCount)});
  if (!body.isCallable()) {
    phase_ = Phase::Failed;
    report(Severity::Error, 0, "the script binding failed to start: " + body.toString().toStdString());
    release();
    return;
  }
  // The watch covers only the script's own code, not the compiling. Each begin() needs its end()
  // before any result is looked at.
  engine.watchdog.begin(js_, engine.limits.callTimeMs, engine.limits.callMemoryBytes);
  QJSValue r = api_.property(QStringLiteral("top")).call({body});
  Watchdog::Reason why = engine.watchdog.end();
  ++engine.calls;
  if (why != Watchdog::Reason::None) {
    phase_ = Phase::Failed;
    report(Severity::Error, 0,
           why == Watchdog::Reason::Time
               ? "the script's top level ran longer than " + std::to_string(engine.limits.callTimeMs) +
                     " ms and was stopped; the script does not run"
               : "the script's top level used too much memory and was stopped; the script does not run");
    release();
    return;
  }
  // An exception at the top level does not end the script: function declarations are hoisted, so
  // its handlers can exist although the code stopped part-way.
  if (r.isError()) {
    report(Severity::Error, r.property(QStringLiteral("lineNumber")).toInt(), r.toString().toStdString());
  } else if (r.isArray()) {
    report(Severity::Error, r.property(1).toInt(), r.property(0).toString().toStdString());
  }
  // Set before initialize(), because call() can end in stop(), whose Stopped must not be
  // overwritten here.
  phase_ = Phase::Ready;
  call("initialize", 0, {}, {}, "initialize()");
}

// Calls one handler and reads invoke's answer by its type: a number means there is no such
// function, a boolean means it ran with nothing to pass on, and an array holds the error or null,
// then whether eventsProcessed exists, then the eventOuts. Returns true only when a function ran
// without an error.
bool ScriptState::call(const std::string& name, int argc, const QJSValue& a, const QJSValue& b,
                       const std::string& what, bool* missing) {
  if (missing) *missing = false;
  if (!js_) return false;
  auto k = handlerIndex_.find(name);
  std::size_t before = ResidentBytes();
  engine.watchdog.begin(js_, engine.limits.callTimeMs, engine.limits.callMemoryBytes);
  QJSValue r =
      invoke_.call({QString::fromStdString(name), k == handlerIndex_.end() ? -1 : k->second, argc, a, b});
  Watchdog::Reason why = engine.watchdog.end();
  if (why == Watchdog::Reason::None && r.isNumber()) {
    // The script has no function of that name: no call was made.
    hasEventsProcessed_ = r.toInt() == 2;
    if (missing) *missing = true;
    return false;
  }
  // After an interrupted or failed call the answer is not known, so true is assumed and the next
  // eventsProcessed() finds out.
  hasEventsProcessed_ = r.isBool() ? r.toBool() : r.isArray() ? r.property(1).toBool() : true;
  ++engine.calls;
  // The script's net growth of the process over its calls; memory it gives back
  // (through the collector) counts against it.
  std::size_t after = ResidentBytes();
  // A call that takes the process from 50 to 58 MB adds 8. One that later gives back 20 takes off
  // at most what is charged, so the unsigned count stops at 0 instead of wrapping round.
  if (after > before) charged_ += after - before;
  else charged_ -= std::min(charged_, before - after);

  bool ok = true;
  // Only calls past the budget one after the other count: a script that loops on
  // every event, not one that sometimes takes long.
  if (why != Watchdog::Reason::Time) overruns_ = 0;
  if (why != Watchdog::Reason::None || r.isError()) {
    if (why == Watchdog::Reason::Time) {
      ++overruns_;
      report(Severity::Error, 0,
             what + " ran longer than " + std::to_string(engine.limits.callTimeMs) + " ms and was stopped");
    }
    else if (why == Watchdog::Reason::Memory)
      report(Severity::Error, 0,
             what + " used more than " + std::to_string(engine.limits.callMemoryBytes >> 20) +
                 " MB and was stopped");
    else
      report(Severity::Error, r.property(QStringLiteral("lineNumber")).toInt(),
             what + ": " + r.toString().toStdString());
    // Collects at once, so that what the stopped call left behind does not wait for the engine's
    // next collection.
    if (why == Watchdog::Reason::Memory) js_->collectGarbage();
    // Forget what the interrupted call assigned.
    invoke_.call({QString(), -1, 0});
    ok = false;
  } else if (r.isArray()) {
    // Either null or a pair of message and line. After an error the eventOuts of the call are not
    // sent.
    QJSValue err = r.property(0);
    if (!err.isNull()) {
      report(Severity::Error, err.property(1).toInt(), what + ": " + err.property(0).toString().toStdString());
      ok = false;
    } else {
      flush(r);
    }
  }
  // Tested last, since stop() releases the values used above. With a limit of 3 overruns, the
  // fourth in a row ends the script.
  if (charged_ > engine.limits.scriptMemoryBytes)
    stop("it made the program grow by more than " + std::to_string(engine.limits.scriptMemoryBytes >> 20) +
         " MB");
  else if (overruns_ > engine.limits.maxTimeOverruns)
    stop("it ran longer than " + std::to_string(engine.limits.callTimeMs) + " ms in " + std::to_string(overruns_) +
         " calls in a row");
  return ok;
}

// Sends the eventOuts a call touched, in the order the binding lists them. r must be the array
// that invoke returned.
void ScriptState::flush(const QJSValue& r) {
  quint32 n = r.property(QStringLiteral("length")).toUInt();
  const NodeType& t = node.nodeType();
  // The records start after the two leading entries and take three each: slot, kind, value. An
  // array of length 8 holds two, at 2 and 5.
  for (quint32 k = 2; k + 2 < n; k += 3) {
    int slot = r.property(k).toInt();
    bool assigned = r.property(k + 1).toInt() == 2;
    if (slot < 0 || slot >= t.fieldCount()) continue;
    const FieldDecl& d = t.decl(slot);
    FieldValue v;
    std::string error;
    if (!fromJs(d.type, r.property(k + 2), v, &error)) {
      report(Severity::Error, 0, "eventOut " + d.name + ": " + error);
      // One value of the wrong type costs only its own event; the others are still sent.
      continue;
    }
    // An assigned eventOut is sent even when its value is the same as before; one that was only
    // read needs the comparison.
    if (!assigned) {
      // Read in this call: sent when changed in place (pos.x = 1, list[3] = 2).
      FieldRef stored = node.field(slot);
      if (stored && FieldEquals(stored, v)) continue;
    }
    node.sendEventOut(slot, v);
  }
}

// The handler gets the value and the timestamp. Events that arrive before the script is ready or
// after it stopped are dropped.
void ScriptState::event(int eventIn, const FieldValue& value, double timestamp) {
  if (phase_ != Phase::Ready || !js_) return;
  const NodeType& t = node.nodeType();
  if (eventIn < 0 || eventIn >= t.fieldCount()) return;
  const std::string& name = t.decl(eventIn).name;
  bool missing = false;
  call(name, 2, toJs(value), QJSValue(timestamp), name + "()", &missing);
  // insert() reports success only the first time, so each eventIn is warned about once.
  if (missing && warnedNoFunction_.insert(eventIn).second)
    report(Severity::Warning, 0, "no function for eventIn " + name + "; its events are ignored");
}

void ScriptState::eventsProcessed() {
  // Only the script's own calls change its functions, and one came before this.
  if (phase_ != Phase::Ready || !js_ || !hasEventsProcessed_) return;
  call("eventsProcessed", 0, {}, {}, "eventsProcessed()");
}

// The script's shutdown() runs only if it was ready. The phase becomes Stopped in any case, so a
// download that ends later starts nothing.
void ScriptState::shutdown() {
  if (phase_ == Phase::Ready && js_) call("shutdown", 0, {}, {}, "shutdown()");
  phase_ = Phase::Stopped;
}

void ScriptState::stop(const std::string& why) {
  phase_ = Phase::Stopped;
  report(Severity::Error, 0, "the script was stopped for good: " + why);
  // Saved because release() clears js_. Collecting before the release would free little, as the
  // values held here keep the script's objects alive.
  QJSEngine* js = js_;
  release();
  // What the script held goes back now, not at the engine's next collection.
  if (js) js->collectGarbage();
}

// Raises a TypeError in the script code that called the bridge. It takes effect once the native
// method returns, so the caller has to return after it.
void ScriptState::throwError(const std::string& text) {
  if (js_) js_->throwError(QJSValue::TypeError, QString::fromStdString(text));
}

// Warns once per script, whichever direct action comes first, and holds nothing back.
void ScriptState::warnDirectOutput(const std::string& what) {
  if (node.directOutput || warnedDirect_) return;
  warnedDirect_ = true;
  report(Severity::Warning, 0, what + " although directOutput is FALSE");
}

// --- conversions ---------------------------------------------------------------------------

int ScriptState::handleOf(const NodePtr& n) {
  // The same node gets the same handle each time, and handles count up from 0 as positions in
  // handles_. The node must not be null.
  auto it = handleIndex_.find(n.get());
  if (it != handleIndex_.end()) return it->second;
  int h = static_cast<int>(handles_.size());
  // This reference keeps the node alive until release(), so its address, the key below, cannot
  // come to mean another node.
  handles_.push_back(n);
  handleIndex_.emplace(n.get(), h);
  return h;
}

int ScriptState::typeIdOf(const NodeType& t) {
  // Types are told apart by address; ids count up from 0 in the order they are first met.
  auto it = typeIds_.find(&t);
  if (it != typeIds_.end()) return it->second;
  int id = static_cast<int>(typeIds_.size());
  typeIds_.emplace(&t, id);
  return id;
}

// The pointer is borrowed from handles_. Once release() has emptied the table, every handle gives
// null.
Node* ScriptState::handleNode(int handle) const {
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size()) return nullptr;
  return handles_[static_cast<std::size_t>(handle)].get();
}

QJSValue ScriptState::nodeToJs(const NodePtr& n) {
  if (!n || !js_) return QJSValue(QJSValue::NullValue);
  return node_.call({handleOf(n), typeIdOf(n->nodeType())});
}

QJSValue ScriptState::nodeList(const MFNode& nodes) {
  QJSValue a = js_->newArray(static_cast<uint>(nodes.size() * 2));
  quint32 k = 0;
  for (const NodePtr& n : nodes) {
    // Null entries are left out. Two nodes give four elements: handle, type id, handle, type id.
    if (!n) continue;
    a.setProperty(k++, handleOf(n));
    a.setProperty(k++, typeIdOf(n->nodeType()));
  }
  return a;
}

NodePtr ScriptState::nodeFromJs(const QJSValue& v, bool* ok) {
  *ok = true;
  // Null and undefined are valid and mean "no node", so ok stays true; callers that need a node
  // must test the pointer too.
  if (v.isNull() || v.isUndefined()) return nullptr;
  QJSValue h = v.isObject() ? v.property(QStringLiteral("__h")) : QJSValue();
  if (!h.isNumber()) {
    *ok = false;
    return nullptr;
  }
  int i = h.toInt();
  if (i < 0 || static_cast<std::size_t>(i) >= handles_.size()) {
    *ok = false;
    return nullptr;
  }
  return handles_[static_cast<std::size_t>(i)];
}

namespace {

// Built with the binding's own constructors, so that fromJs() can later recognise the value by its
// prototype.
template <class V> QJSValue Vec(const QJSValue& ctor, const V& v);
template <> QJSValue Vec(const QJSValue& c, const SFVec2f& v) { return c.callAsConstructor({v.x, v.y}); }
template <> QJSValue Vec(const QJSValue& c, const SFVec3f& v) { return c.callAsConstructor({v.x, v.y, v.z}); }
template <> QJSValue Vec(const QJSValue& c, const SFColor& v) { return c.callAsConstructor({v.r, v.g, v.b}); }
template <> QJSValue Vec(const QJSValue& c, const SFRotation& v) {
  return c.callAsConstructor({v.x, v.y, v.z, v.angle});
}

float Num(const QJSValue& o, const char* name) {
  return static_cast<float>(o.property(QLatin1String(name)).toNumber());
}

// Whether proto is on v's prototype chain (v instanceof the constructor owning proto).
bool IsType(const QJSValue& v, const QJSValue& proto) {
  if (!v.isObject() || !proto.isObject()) return false;
  QJSValue p = v.prototype();
  // At most 16 steps up the chain, so the cost stays bounded however a script builds its
  // prototypes.
  for (int depth = 0; depth < 16 && p.isObject(); ++depth, p = p.prototype())
    if (p.strictlyEquals(proto)) return true;
  return false;
}

}  // namespace

// Turns a native value into the script's form, or undefined once the engine is released. Elements
// of a list are converted one by one and then handed to the binding's mf with the variant's index.
QJSValue ScriptState::toJs(const FieldValue& v) {
  if (!js_) return {};
  const std::size_t t = v.index();
  auto mf = [&](auto const& list, auto&& elem) {
    QJSValue a = js_->newArray(static_cast<uint>(list.size()));
    quint32 i = 0;
    for (const auto& e : list) a.setProperty(i++, elem(e));
    return mf_.call({static_cast<int>(t), a});
  };
  switch (TypeOf(v)) {
    case FieldType::SFBool: return QJSValue(std::get<SFBool>(v));
    case FieldType::SFColor: return Vec(sf_[1], std::get<SFColor>(v));
    case FieldType::SFFloat: return QJSValue(static_cast<double>(std::get<SFFloat>(v)));
    case FieldType::SFImage: {
      const SFImage& im = std::get<SFImage>(v);
      int comp = std::clamp(im.components, 0, 4);
      // Whole pixels only: 10 bytes with 3 components give 3 pixels, and the last byte is not
      // used.
      std::size_t count = comp > 0 ? im.pixels.size() / static_cast<std::size_t>(comp) : 0;
      QJSValue a = js_->newArray(static_cast<uint>(count));
      for (std::size_t p = 0; p < count; ++p) {
        std::uint32_t px = 0;
        // The first component ends up highest: 255, 128, 0 becomes 0xFF8000, or 16744448.
        for (int c = 0; c < comp; ++c) px = (px << 8) | im.pixels[p * static_cast<std::size_t>(comp) + static_cast<std::size_t>(c)];
        // With four components and a first one of 128 or more the number is negative; toUInt() in
        // fromJs() gives the same bits back.
        a.setProperty(static_cast<quint32>(p), static_cast<int>(px));
      }
      return image_.callWithInstance(api_, {im.width, im.height, im.components, a});
    }
    case FieldType::SFInt32: return QJSValue(static_cast<int>(std::get<SFInt32>(v)));
    case FieldType::SFNode: return nodeToJs(std::get<SFNode>(v));
    case FieldType::SFRotation: return Vec(sf_[6], std::get<SFRotation>(v));
    case FieldType::SFString: return QJSValue(QString::fromStdString(std::get<SFString>(v)));
    case FieldType::SFTime: return QJSValue(std::get<SFTime>(v));
    case FieldType::SFVec2f: return Vec(sf_[9], std::get<SFVec2f>(v));
    case FieldType::SFVec3f: return Vec(sf_[10], std::get<SFVec3f>(v));
    case FieldType::MFColor: return mf(std::get<MFColor>(v), [&](const SFColor& e) { return Vec(sf_[1], e); });
    case FieldType::MFFloat: return mf(std::get<MFFloat>(v), [](float e) { return QJSValue(static_cast<double>(e)); });
    case FieldType::MFInt32: return mf(std::get<MFInt32>(v), [](std::int32_t e) { return QJSValue(static_cast<int>(e)); });
    case FieldType::MFNode: return mf(std::get<MFNode>(v), [&](const NodePtr& e) { return nodeToJs(e); });
    case FieldType::MFRotation: return mf(std::get<MFRotation>(v), [&](const SFRotation& e) { return Vec(sf_[6], e); });
    case FieldType::MFString: return mf(std::get<MFString>(v), [](const std::string& e) { return QJSValue(QString::fromStdString(e)); });
    case FieldType::MFTime: return mf(std::get<MFTime>(v), [](double e) { return QJSValue(e); });
    case FieldType::MFVec2f: return mf(std::get<MFVec2f>(v), [&](const SFVec2f& e) { return Vec(sf_[9], e); });
    case FieldType::MFVec3f: return mf(std::get<MFVec3f>(v), [&](const SFVec3f& e) { return Vec(sf_[10], e); });
    case FieldType::Invalid: break;
  }
  return {};
}

// Turns a script value into a native one of type t. out is written only on success; on failure the
// result is false and error, if given, says why.
bool ScriptState::fromJs(FieldType t, const QJSValue& v, FieldValue& out, std::string* error) {
  auto fail = [&](const std::string& e) {
    if (error) *error = e;
    return false;
  };
  // ctor is a position in sfProto_, the same number toJs() uses in sf_ for that type.
  auto need = [&](int ctor, const char* name) {
    if (IsType(v, sfProto_[static_cast<std::size_t>(ctor)])) return true;
    if (error) *error = std::string("the value is no ") + name;
    return false;
  };
  const std::size_t maxN = engine.limits.maxElements;
  auto list = [&](auto& vec, auto&& elem) -> bool {
    if (!v.isArray() && !v.isObject()) return fail("the value is no list");
    quint32 n = v.property(QStringLiteral("length")).toUInt();
    // Tested before reserve(), so that a huge length property does not turn into a huge
    // allocation.
    if (n > maxN) return fail("more than " + std::to_string(maxN) + " values");
    vec.reserve(n);
    for (quint32 i = 0; i < n; ++i)
      if (!elem(v.property(i))) return false;
    return true;
  };
  switch (t) {
    // These four follow JavaScript's own conversions and do not fail: a text that is no number
    // becomes NaN as SFFloat.
    case FieldType::SFBool: out = v.toBool(); return true;
    case FieldType::SFFloat: out = static_cast<float>(v.toNumber()); return true;
    case FieldType::SFTime: out = v.toNumber(); return true;
    case FieldType::SFInt32: out = static_cast<std::int32_t>(v.toInt()); return true;
    case FieldType::SFString: {
      QString s = v.toString();
      // The limit counts UTF-16 units, not the bytes of the converted text.
      if (static_cast<std::size_t>(s.size()) > engine.limits.maxStringLength) return fail("the string is too long");
      out = s.toStdString();
      return true;
    }
    case FieldType::SFColor:
      if (!need(1, "SFColor")) return false;
      out = SFColor{Num(v, "r"), Num(v, "g"), Num(v, "b")};
      return true;
    case FieldType::SFVec2f:
      if (!need(9, "SFVec2f")) return false;
      out = SFVec2f{Num(v, "x"), Num(v, "y")};
      return true;
    case FieldType::SFVec3f:
      if (!need(10, "SFVec3f")) return false;
      out = SFVec3f{Num(v, "x"), Num(v, "y"), Num(v, "z")};
      return true;
    case FieldType::SFRotation:
      if (!need(6, "SFRotation")) return false;
      out = SFRotation{Num(v, "x"), Num(v, "y"), Num(v, "z"), Num(v, "angle")};
      return true;
    case FieldType::SFImage: {
      if (!need(3, "SFImage")) return false;
      SFImage im;
      im.width = v.property(QStringLiteral("x")).toInt();
      im.height = v.property(QStringLiteral("y")).toInt();
      im.components = v.property(QStringLiteral("comp")).toInt();
      if (im.width < 0 || im.height < 0 || im.components < 0 || im.components > 4)
        return fail("the image's size or components are out of range");
      std::size_t count = static_cast<std::size_t>(im.width) * static_cast<std::size_t>(im.height);
      // Dividing back finds a product that wrapped. With a 32-bit size_t, 65536 times 65536 gives
      // 0, and 0 / 65536 is not 65536.
      if (im.width > 0 && count / static_cast<std::size_t>(im.width) != static_cast<std::size_t>(im.height))
        return fail("the image is too large");
      if (count > maxN) return fail("the image has more than " + std::to_string(maxN) + " pixels");
      QJSValue a = v.property(QStringLiteral("array"));
      quint32 given = a.isObject() ? a.property(QStringLiteral("length")).toUInt() : 0;
      std::size_t comp = static_cast<std::size_t>(im.components);
      // Filled with zeros first: pixels the script's array lacks stay 0, and surplus ones are
      // ignored.
      im.pixels.assign(count * comp, 0);
      for (std::size_t p = 0; p < count && p < given; ++p) {
        std::uint32_t px = a.property(static_cast<quint32>(p)).toUInt();
        // The reverse of the packing in toJs(). With 3 components the shifts are 16, 8 and 0, so
        // 0xFF8000 gives 255, 128, 0.
        for (std::size_t c = 0; c < comp; ++c) im.pixels[p * comp + c] = static_cast<std::uint8_t>(px >> (8 * (comp - 1 - c)));
      }
      out = std::move(im);
      return true;
    }
    case FieldType::SFNode: {
      bool ok;
      NodePtr n = nodeFromJs(v, &ok);
      // A null value is accepted and stores an empty node; only something that is neither null nor
      // a node fails.
      if (!ok) return fail("the value is no SFNode");
      out = n;
      return true;
    }
    case FieldType::MFColor: {
      MFColor m;
      if (!list(m, [&](const QJSValue& e) {
            // A hole in the script's list becomes a default element, so the positions after it
            // keep their index. The other vector lists do the same.
            if (e.isUndefined()) { m.push_back({}); return true; }
            if (!IsType(e, sfProto_[1])) return fail("an element is no SFColor");
            m.push_back({Num(e, "r"), Num(e, "g"), Num(e, "b")});
            return true;
          }))
        return false;
      out = std::move(m);
      return true;
    }
    case FieldType::MFFloat: {
      MFFloat m;
      if (!list(m, [&](const QJSValue& e) { m.push_back(e.isUndefined() ? 0.f : static_cast<float>(e.toNumber())); return true; }))
        return false;
      out = std::move(m);
      return true;
    }
    case FieldType::MFInt32: {
      MFInt32 m;
      if (!list(m, [&](const QJSValue& e) { m.push_back(e.isUndefined() ? 0 : e.toInt()); return true; })) return false;
      out = std::move(m);
      return true;
    }
    case FieldType::MFTime: {
      MFTime m;
      if (!list(m, [&](const QJSValue& e) { m.push_back(e.isUndefined() ? 0.0 : e.toNumber()); return true; })) return false;
      out = std::move(m);
      return true;
    }
    case FieldType::MFString: {
      MFString m;
      std::size_t total = 0;
      if (!list(m, [&](const QJSValue& e) {
            QString s = e.isUndefined() ? QString() : e.toString();
            // The limit is for all strings together: with a limit of 100, lengths 60 and 50 fail
            // at the second.
            total += static_cast<std::size_t>(s.size());
            if (total > engine.limits.maxStringLength) return fail("the strings are too long");
            m.push_back(s.toStdString());
            return true;
          }))
        return false;
      out = std::move(m);
      return true;
    }
    case FieldType::MFNode: {
      MFNode m;
      if (!list(m, [&](const QJSValue& e) {
            bool ok;
            NodePtr n = nodeFromJs(e, &ok);
            if (!ok) return fail("an element is no SFNode");
            // Null entries are dropped, so the result can be shorter than the script's list.
            if (n) m.push_back(std::move(n));
            return true;
          }))
        return false;
      out = std::move(m);
      return true;
    }
    case FieldType::MFRotation: {
      MFRotation m;
      if (!list(m, [&](const QJSValue& e) {
            if (e.isUndefined()) { m.push_back({}); return true; }
            if (!IsType(e, sfProto_[6])) return fail("an element is no SFRotation");
            m.push_back({Num(e, "x"), Num(e, "y"), Num(e, "z"), Num(e, "angle")});
            return true;
          }))
        return false;
      out = std::move(m);
      return true;
    }
    case FieldType::MFVec2f: {
      MFVec2f m;
      if (!list(m, [&](const QJSValue& e) {
            if (e.isUndefined()) { m.push_back({}); return true; }
            if (!IsType(e, sfProto_[9])) return fail("an element is no SFVec2f");
            m.push_back({Num(e, "x"), Num(e, "y")});
            return true;
          }))
        return false;
      out = std::move(m);
      return true;
    }
    case FieldType::MFVec3f: {
      MFVec3f m;
      if (!list(m, [&](const QJSValue& e) {
            if (e.isUndefined()) { m.push_back({}); return true; }
            if (!IsType(e, sfProto_[10])) return fail("an element is no SFVec3f");
            m.push_back({Num(e, "x"), Num(e, "y"), Num(e, "z")});
            return true;
          }))
        return false;
      out = std::move(m);
      return true;
    }
    case FieldType::Invalid: break;
  }
  return fail("unknown field type");
}

// --- createVrmlFromURL ------------------------------------------------------------------------

void ScriptState::fetchNodes(const MFString& urls, const NodePtr& target, const std::string& eventIn) {
  std::weak_ptr<ScriptState> self = weak_from_this();
  // Relative addresses count from the world's file here, whereas fetchSource() counts from the
  // Script node's file.
  std::string base = world ? world->url() : std::string();
  std::string first = urls.empty() ? std::string() : urls.front();
  bool ok = Fetch(world, base, urls,
                  [self, target, eventIn, first](bool fetched, const std::string& url, std::string& data) {
                    auto s = self.lock();
                    // A script that was stopped or shut down in the meantime no longer gets its
                    // nodes delivered.
                    if (!s || s->phase_ != Phase::Ready || !s->world) return;
                    if (!fetched) {
                      s->report(Severity::Error, 0, "Browser.createVrmlFromURL: could not load \"" + first + "\"");
                      return;
                    }
                    MFNode nodes = s->world->createVrmlFromFile(std::move(data), url.empty() ? first : url);
                    // The callback holds the target by a full reference, so it still exists here.
                    // Its own world, if it has one, delivers the event.
                    World* w = target->world() ? target->world() : s->world;
                    w->sendEvent(target.get(), eventIn, FieldValue(std::move(nodes)));
                  },
                  &requests_);
  // Covers a request that could not even start; a download that fails later is reported by the
  // callback.
  if (!ok) report(Severity::Error, 0, "Browser.createVrmlFromURL: could not request \"" + first + "\"");
}

}  // namespace pavonix::script
