// Script: its own interface, and events handed to the world's script engine.
#include "pavonix/vrml/nodes/script.h"

#include "pavonix/vrml/world.h"

namespace pavonix {

// Lets a script node grow its own interface, send typed events out and pass incoming ones to the
// world's script engine. Declarations go into a private copy of the node type, made on first use,
// so other nodes of the type are unaffected.
int ScriptNode::addDeclaration(FieldDecl d, std::string* conflict) {
  if (!ownType_) ownType_ = std::make_unique<NodeType>(nodeType());
  int i = ownType_->add(std::move(d), conflict);
  if (i >= 0) setNodeType(ownType_.get());
  return i;
}

bool ScriptNode::sendEventOut(int index, const FieldValue& value) {
  if (index < 0 || index >= nodeType().fieldCount()) return false;
  const FieldDecl& d = nodeType().decl(index);
  // The value must match the declared type exactly; nothing is converted.
  if (!d.sends() || TypeOf(value) != d.type) return false;
  return emit(index, value);
}

bool ScriptNode::sendEventOut(std::string_view name, const FieldValue& value) {
  return sendEventOut(nodeType().findEventOut(name), value);
}

void ScriptNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index == kUrl) {
    Node::processEvent(index, value, timestamp);
    urlLines.clear();  // no longer the text's
    // Before initialization a new url is only stored, with no reload.
    if (world() && initialized) world()->reloadScript(this);
    return;
  }
  if (index < 0 || index >= nodeType().fieldCount()) return;
  if (nodeType().decl(index).access != FieldAccess::EventIn) return;
  World* w = world();
  if (!w || !w->scriptEngine()) return;
  // Noted only once an engine is known to exist, and before it gets the event.
  w->noteScriptEvent(this);
  w->scriptEngine()->processEvent(*this, index, value, timestamp);
}

void ScriptNode::initialize(double) {}

void ScriptNode::attached() {
  if (world()) world()->registerScript(this);
}

}  // namespace pavonix
