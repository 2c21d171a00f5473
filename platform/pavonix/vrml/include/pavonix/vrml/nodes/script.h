// Script: a node with an interface of its own, whose events a ScriptEngine
// (pavonix/vrml/script.h) runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pavonix/vrml/node.h"

#include "pavonix/vrml/fields/script.h"

namespace pavonix {

class ScriptNode final : public ScriptFields {
 public:
  // Adds a declaration of the script's own interface (field, eventIn, eventOut);
  // returns its index, or -1 when the name is taken (*conflict names the clash).
  int addDeclaration(FieldDecl d, std::string* conflict = nullptr);
  // Sends one of the script's eventOuts at the world's current time (for the
  // script engine); false when the index is no eventOut or a loop suppressed it.
  bool sendEventOut(int index, const FieldValue& value);
  bool sendEventOut(std::string_view name, const FieldValue& value);
  void processEvent(int index, const FieldValue& value, double timestamp) override;
  void initialize(double timestamp) override;
  void attached() override;
  // Set once the script engine has been told to initialize the script.
  bool initialized = false;
  // True while the script has received events not yet followed by eventsProcessed.
  bool eventsPending = false;
  // For the script engine's own per-script state.
  std::shared_ptr<void> engineData;
  // File line where each string of the url field as read begins (empty when
  // the value did not come from the file text, e.g. through IS or an event).
  std::vector<int> urlLines;

 private:
  std::unique_ptr<NodeType> ownType_;
};

}  // namespace pavonix
