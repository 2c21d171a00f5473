/*
 * Answers the calls a script makes to the outside: reading a node's fields, sending it events, and
 * the Browser operations. Nodes arrive as integer handles or as script values, which ScriptState
 * turns into native nodes; arguments go through fromJs(), and results go back through toJs() or as
 * flat arrays. A bad argument becomes a script exception through throwError(), after which the
 * method must return by itself, since the C++ code runs on. WorldClock stands apart: it serves a
 * whole engine, not one script.
 */
#include "bridge.h"

#include "state.h"

namespace pavonix::script {

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

}  // namespace

// Gives undefined for an unknown handle, an index out of range or a field that does not send.
QJSValue Bridge::get(int handle, int index) {
  Node* n = s_.handleNode(handle);
  if (!n || index < 0 || index >= n->nodeType().fieldCount()) return {};
  const FieldDecl& d = n->nodeType().decl(index);
  if (!d.sends()) return {};
  FieldRef r = n->field(index);
  // A field with no stored value reads as its type's default, not as undefined.
  if (!r) return s_.toJs(DefaultValue(d.type));
  return s_.toJs(ReadField(r));
}

void Bridge::send(int handle, int index, const QJSValue& value) {
  Node* n = s_.handleNode(handle);
  if (!n || index < 0 || index >= n->nodeType().fieldCount()) return;
  const FieldDecl& d = n->nodeType().decl(index);
  if (!d.receives()) return;
  FieldValue v;
  std::string error;
  if (!s_.fromJs(d.type, value, v, &error)) {
    s_.throwError(n->typeName() + "." + d.name + ": " + error);
    return;
  }
  // Only a warning: the event still goes out.
  s_.warnDirectOutput("it sends events straight to other nodes (" + n->typeName() + "." + d.name + ")");
  // The target's own world comes before the script's; with neither, the event is dropped.
  World* w = n->world() ? n->world() : s_.world;
  if (w) w->queueEvent(n, index, v);
}

QJSValue Bridge::describe(int handle) {
  Node* n = s_.handleNode(handle);
  QJSValue a = s_.js()->newArray();
  if (!n) return a;
  const NodeType& t = n->nodeType();
  // Four entries per field, flat: name, access, type, index. Field 1 thus starts at element 4, and
  // an unknown handle gives an empty array.
  quint32 k = 0;
  for (int i = 0; i < t.fieldCount(); ++i) {
    const FieldDecl& d = t.decl(i);
    a.setProperty(k++, QString::fromStdString(d.name));
    a.setProperty(k++, static_cast<int>(d.access));
    a.setProperty(k++, static_cast<int>(d.type));
    a.setProperty(k++, i);
  }
  return a;
}

double WorldClock::sceneMilliseconds() { return world_ ? world_->now() * 1000.0 : 0.0; }

double WorldClock::random() {
  // Scripts outside any world draw from nothing but a fixed sequence of their own.
  if (world_) return world_->nextRandom();
  // Static, so that the sequence moves on from call to call instead of starting over with a new
  // World.
  static World orphan;
  return orphan.nextRandom();
}

QString Bridge::nodeText(int handle) {
  Node* n = s_.handleNode(handle);
  if (!n) return QStringLiteral("NULL");
  // shared_from_this() needs a node owned by a shared_ptr; the script's handle table holds one.
  return QString::fromStdString(ToVrml(FieldValue(n->shared_from_this())));
}

QString Bridge::getName() { return QString::fromStdString(s_.engine.hooks.name); }
QString Bridge::getVersion() { return QString::fromStdString(s_.engine.hooks.version); }
double Bridge::getCurrentSpeed() {
  return s_.engine.hooks.currentSpeed ? s_.engine.hooks.currentSpeed() : 0.0;
}
double Bridge::getCurrentFrameRate() {
  return s_.engine.hooks.currentFrameRate ? s_.engine.hooks.currentFrameRate() : 0.0;
}
QString Bridge::getWorldURL() { return s_.world ? QString::fromStdString(s_.world->url()) : QString(); }

void Bridge::replaceWorld(const QJSValue& nodes) {
  FieldValue v;
  std::string error;
  if (!s_.fromJs(FieldType::MFNode, nodes, v, &error)) {
    s_.throwError("Browser.replaceWorld: " + error);
    return;
  }
  const MFNode& list = std::get<MFNode>(v);
  // A host that sets this hook takes over the whole replacement; the world is not touched here.
  if (s_.engine.hooks.replaceWorld) {
    s_.engine.hooks.replaceWorld(list);
    return;
  }
  // The world swaps its content once the running cascade is over.
  if (!s_.world || !s_.world->replaceWorld(list))
    s_.throwError("Browser.replaceWorld: the nodes belong to another world");
}

QJSValue Bridge::createVrmlFromString(const QString& text) {
  if (!s_.world) return s_.js()->newArray();
  return s_.nodeList(s_.world->createVrmlFromString(Str(text)));
}

void Bridge::createVrmlFromURL(const QJSValue& url, const QJSValue& node, const QString& event) {
  FieldValue urls;
  std::string error;
  if (!s_.fromJs(FieldType::MFString, url, urls, &error)) {
    s_.throwError("Browser.createVrmlFromURL: " + error);
    return;
  }
  bool ok;
  NodePtr target = s_.nodeFromJs(node, &ok);
  // A null argument gives ok with no target, so both are tested.
  if (!ok || !target) {
    s_.throwError("Browser.createVrmlFromURL: the node is missing");
    return;
  }
  // Checked before anything is requested, so that a wrong name is an exception at the call itself;
  // a failed download can only be reported later, on the console.
  int in = target->nodeType().findEventIn(Str(event));
  if (in < 0 || target->nodeType().decl(in).type != FieldType::MFNode) {
    s_.throwError("Browser.createVrmlFromURL: " + target->typeName() + " has no MFNode eventIn '" +
                  Str(event) + "'");
    return;
  }
  s_.fetchNodes(std::get<MFString>(urls), target, Str(event));
}

void Bridge::addRoute(const QJSValue& from, const QString& eventOut, const QJSValue& to,
                      const QString& eventIn) {
  bool ok1, ok2;
  NodePtr a = s_.nodeFromJs(from, &ok1), b = s_.nodeFromJs(to, &ok2);
  if (!ok1 || !ok2 || !a || !b) {
    s_.throwError("Browser.addRoute: a node is missing");
    return;
  }
  s_.warnDirectOutput("it changes routes");
  std::string error;
  World* w = s_.world;
  if (!w || !w->addRoute(a.get(), Str(eventOut), b.get(), Str(eventIn), &error))
    s_.throwError("Browser.addRoute: " + error);
}

void Bridge::deleteRoute(const QJSValue& from, const QString& eventOut, const QJSValue& to,
                         const QString& eventIn) {
  bool ok1, ok2;
  NodePtr a = s_.nodeFromJs(from, &ok1), b = s_.nodeFromJs(to, &ok2);
  if (!ok1 || !ok2 || !a || !b) {
    s_.throwError("Browser.deleteRoute: a node is missing");
    return;
  }
  s_.warnDirectOutput("it changes routes");
  if (s_.world) s_.world->deleteRoute(a.get(), Str(eventOut), b.get(), Str(eventIn));
}

void Bridge::loadURL(const QJSValue& url, const QJSValue& parameter) {
  FieldValue u, p;
  std::string error;
  if (!s_.fromJs(FieldType::MFString, url, u, &error) || !s_.fromJs(FieldType::MFString, parameter, p, &error)) {
    s_.throwError("Browser.loadURL: " + error);
    return;
  }
  if (!s_.engine.hooks.loadUrl) {
    s_.throwError("Browser.loadURL: this browser cannot open URLs");
    return;
  }
  s_.engine.hooks.loadUrl(std::get<MFString>(u), std::get<MFString>(p));
}

void Bridge::setDescription(const QString& text) {
  // Kept even without a hook, for description(). The engine has one text for all its scripts, so
  // the last call wins.
  s_.engine.description = Str(text);
  if (s_.engine.hooks.setDescription) s_.engine.hooks.setDescription(s_.engine.description);
}

void Bridge::print(const QString& text) {
  // Placed at the Script node in its file, not at the line that called print().
  if (s_.world) s_.world->console().info(s_.node.sourceUrl(), s_.node.sourceLine(), 0, Str(text));
}

}  // namespace pavonix::script
