// The reader of VRML's UTF-8 encoding: statements (nodes with DEF/USE, PROTO,
// EXTERNPROTO, ROUTE), field values, prototype interfaces and IS.
//
// Prototype bodies (and interface defaults holding nodes) are kept as source text
// and read again for every instance, with the instance's values in place of IS:
// that gives each instance its own nodes, name scope and routes exactly as the
// standard's copy semantics say. The first reading of a definition is a check whose
// nodes are thrown away (and whose messages are the only ones reported).
//
// Nesting is bounded by ParseLimits::maxNesting: deeper input gets one message and
// the rest of the file is skipped, so hostile input cannot exhaust the stack.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "containment.h"
#include "lexer.h"
#include "pavonix/vrml/nodes.h"
#include "pavonix/vrml/world.h"
#include "proto.h"
#include "value_parse.h"
#include "world_impl.h"

namespace pavonix::internal {

namespace {

// What IS needs to know while a prototype body is read. A null ProtoContext means there is no
// interface to refer to, and IS is then an error.
struct ProtoContext {
  const ProtoType* type = nullptr;           // the interface IS names refer to
  const ProtoType* fallback = nullptr;       // an EXTERNPROTO's definition, for names it omits
  ProtoInstanceNode* instance = nullptr;     // null while checking a definition
  // Incoming events: interface index, body node and the node's index. Instantiate hands them to
  // the instance together with the body's nodes.
  std::vector<ProtoInstanceNode::IsBinding> bindings;
};

// A recursive-descent reader of one piece of text. Where a prototype's body or node default is
// checked, a second Parser gets a copy of the lexer and the current depth, and its end position
// and abort state are copied back afterwards.
class Parser {
 public:
  struct Env {
    World::Impl* world = nullptr;
    std::string url;
    // Shared, because prototype definitions keep pointers into this text and read it again long
    // after this Parser is gone.
    std::shared_ptr<const std::string> text;
    // Recorded for every Inline and prototype instance made here, so that Instantiate can pass it
    // on to the nodes of the instance's body.
    std::shared_ptr<const std::vector<std::string>> chain;
    bool quiet = false;  // no messages (instances re-reading a checked definition)
    bool dry = false;    // nodes are not adopted by the world, instances not made
    bool anyRoots = false;
    std::string context;  // see ReadOptions::context
  };

  Parser(Env env, Lexer lx) : env_(std::move(env)), lx_(lx) {}

  // Statements until the end of the text (or a '}' when stopAtBrace).
  void statements(Scope& sc, MFNode& roots, ProtoContext* ctx, bool stopAtBrace);
  bool aborted() const { return aborted_; }
  const char* pos() const { return lx_.pos(); }
  bool nodeValue(FieldType t, FieldValue& out, Scope& sc, ProtoContext* ctx);

 private:
  // --- messages ---
  void message(Severity s, int line, int col, std::string text) {
    if (env_.quiet) return;
    if (!env_.context.empty()) {
      text = env_.context + ": " + text;
      if (line > 0) text += " (line " + std::to_string(line) + " of the text)";
      line = col = 0;
    }
    env_.world->console.report(s, env_.url, line, col, std::move(text));
  }
  void error(int line, int col, std::string text) { message(Severity::Error, line, col, std::move(text)); }
  void errorHere(std::string text) {
    lx_.skipSpace();
    error(lx_.line(), lx_.column(), std::move(text));
  }
  void warning(int line, int col, std::string text) { message(Severity::Warning, line, col, std::move(text)); }

  // Each call that returns true needs one leave(). A failed call needs none: the reading is over
  // by then, and the depth no longer matters.
  bool enter() {
    if (aborted_) return false;
    if (++depth_ > env_.world->limits.maxNesting) {
      // Reported before the lexer moves, so the message carries the place where the limit was
      // passed. Jumping to the end then makes the loops that are still open see the end of the
      // text.
      errorHere("nesting deeper than " + std::to_string(env_.world->limits.maxNesting) +
                " levels; the rest of the file is skipped");
      aborted_ = true;
      lx_.setPos(lx_.end());
      return false;
    }
    return true;
  }
  void leave() { --depth_; }

  std::string describeNext() {
    char c = lx_.peek();
    if (c == '\0') return "the end of the file";
    std::string_view id;
    if (lx_.peekId(id)) return "'" + std::string(id) + "'";
    const char* p = lx_.pos();
    // Takes the first character whatever it is, then stops at white space or after twelve
    // characters in all, so a long run of text cannot fill the message.
    std::size_t n = 1;
    while (p + n < lx_.end() && n < 12 && !std::isspace(static_cast<unsigned char>(p[n]))) ++n;
    return "'" + std::string(p, n) + "'";
  }

  // --- statements ---
  NodePtr nodeStatement(Scope& sc, ProtoContext* ctx, bool* isNull = nullptr);
  NodePtr nodeBody(Scope& sc, ProtoContext* ctx, std::string_view typeName, std::string defName,
                   int line, int col);
  void protoStatement(Scope& sc, ProtoContext* ctx);
  void externProtoStatement(Scope& sc);
  void routeStatement(Scope& sc);
  bool interfaceDeclaration(ProtoType& type, Scope& sc, bool external, ProtoContext* ctx);
  void scriptDeclaration(ScriptNode& script, std::string_view keyword, Scope& sc, ProtoContext* ctx,
                         int line, int col);
  void fieldValue(Node& node, int index, Scope& sc, ProtoContext* ctx);
  void isStatement(Node& node, int index, FieldAccess effective, ProtoContext* ctx, int line, int col);
  void skipBraced();
 public:
  // Warns about nodes of the wrong category in a node field (always reported when
  // `always`, for values that arrive through IS in instances).
  void checkCategory(const Node& parent, const std::string& field, const FieldValue& v, bool always);
 private:
  void skipValue(const NodeType* type);
  void finishNode(const NodePtr& n);

  Env env_;
  Lexer lx_;
  // Open node bodies, node lists and prototype interfaces or bodies. A checking Parser starts from
  // its parent's value, so the limit covers the sum of both.
  int depth_ = 0;
  // Once set it stays set; the reading loops test it and callers copy it up from a checking
  // Parser.
  bool aborted_ = false;
};

// The node a value stands for, for category checks: the primary node, or null for
// an instance whose definition is not available yet (nothing to check).
const Node* CheckedNode(const NodePtr& n) {
  if (!n) return nullptr;
  Node* p = n->primary();
  return p;
}

// The line on which each string literal between begin and end opens, counting from
// `line` at begin (comments skipped): where each of a Script's url sources starts.
std::vector<int> StringLines(const char* begin, const char* end, int line) {
  std::vector<int> lines;
  bool inString = false;
  for (const char* p = begin; p < end; ++p) {
    char c = *p;
    if (c == '\n') {
      ++line;
    } else if (inString) {
      // A backslash takes the next character with it, so \" does not end the string. A newline
      // after a backslash is left for the next round, or the line count would fall behind.
      if (c == '\\' && p + 1 < end && p[1] != '\n') ++p;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
      lines.push_back(line);
    } else if (c == '#') {
      while (p + 1 < end && p[1] != '\n') ++p;
    }
  }
  return lines;
}

// These words start statements that yield no node: a list of nodes refuses them, and skipValue
// stops at them.
bool IsStatementKeyword(std::string_view id) {
  return id == "PROTO" || id == "EXTERNPROTO" || id == "ROUTE";
}

// Every path takes at least one token or returns, which is what ends the loop on bad input. A
// closing brace is left unread when stopAtBrace is set; otherwise it is reported as a stray token.
void Parser::statements(Scope& sc, MFNode& roots, ProtoContext* ctx, bool stopAtBrace) {
  while (!aborted_) {
    char c = lx_.peek();
    if (c == '\0') return;
    if (c == '}' && stopAtBrace) return;
    std::string_view id;
    if (!lx_.peekId(id)) {
      errorHere("expected a node, PROTO, EXTERNPROTO or ROUTE, found " + describeNext());
      lx_.skipToken();
      continue;
    }
    if (id == "PROTO") {
      protoStatement(sc, ctx);
    } else if (id == "EXTERNPROTO") {
      externProtoStatement(sc);
    } else if (id == "ROUTE") {
      routeStatement(sc);
    } else {
      bool isNull = false;
      int line = lx_.line(), col = lx_.column();
      NodePtr n = nodeStatement(sc, ctx, &isNull);
      if (isNull) error(line, col, "NULL is not a node statement");
      // Only nodes at the top of a file are checked. A prototype body comes with a context, and
      // anyRoots turns the check off.
      if (n && !ctx && !stopAtBrace && !env_.anyRoots) {
        const Node* top = CheckedNode(n);
        if (top && !InCategory(top->kind(), "child"))
          warning(line, col, top->typeName() + " is not allowed at the top of a file (it takes " +
                                 std::string(DescribeCategory("child")) + ")");
      }
      if (n) roots.push_back(std::move(n));
    }
  }
}

// A null result means either the word NULL, which sets isNull, or a failure already reported here.
// Callers use isNull to tell the two apart.
NodePtr Parser::nodeStatement(Scope& sc, ProtoContext* ctx, bool* isNull) {
  lx_.skipSpace();
  int line = lx_.line(), col = lx_.column();
  std::string_view id;
  if (!lx_.readId(id)) {
    errorHere("expected a node, found " + describeNext());
    lx_.skipToken();
    return nullptr;
  }
  if (id == "NULL") {
    if (isNull) *isNull = true;
    return nullptr;
  }
  if (id == "USE") {
    std::string_view name;
    if (!lx_.readId(name)) {
      errorHere("expected a name after USE");
      return nullptr;
    }
    // Names enter the scope as their DEF is read, so USE finds only nodes that were begun earlier
    // in the text.
    auto it = sc.defs.find(std::string(name));
    if (it == sc.defs.end()) {
      error(line, col, "USE of '" + std::string(name) + "', which no DEF in this scope defines");
      return nullptr;
    }
    // The same node, not a copy: it now has one more place in the scene.
    return it->second;
  }
  std::string defName;
  if (id == "DEF") {
    std::string_view name;
    if (!lx_.readId(name)) {
      errorHere("expected a name after DEF");
      return nullptr;
    }
    defName = std::string(name);
    // From here on the position is that of the type name, not of DEF, and the node's source
    // position follows it.
    lx_.skipSpace();
    line = lx_.line();
    col = lx_.column();
    if (!lx_.readId(id)) {
      errorHere("expected a node type after DEF " + defName);
      return nullptr;
    }
  }
  return nodeBody(sc, ctx, id, std::move(defName), line, col);
}

// A node kept for good is adopted by the world; one made during a check goes to checkNodes
// instead.
void Parser::finishNode(const NodePtr& n) {
  if (!env_.dry) env_.world->self->adopt(n);
  else env_.world->checkNodes.push_back(n);  // so the world can break their cycles
}

NodePtr Parser::nodeBody(Scope& sc, ProtoContext* ctx, std::string_view typeName,
                         std::string defName, int line, int col) {
  // Prototypes of the scope come first, so a PROTO with the name of a built-in node takes its
  // place.
  const NodeType* type = sc.findProto(typeName);
  if (!type) type = FindBuiltinNodeType(typeName);
  if (!type) {
    error(line, col, "unknown node type '" + std::string(typeName) + "'");
    // Skipping the whole body keeps its fields from being reported one by one as stray statements.
    if (lx_.peek() == '{') skipBraced();
    return nullptr;
  }
  if (!lx_.accept('{')) {
    errorHere("expected '{' after " + std::string(typeName) + ", found " + describeNext());
    return nullptr;
  }
  if (!enter()) return nullptr;
  NodePtr node = type->create();
  // Text that is no file (a script's string) gives its nodes no file position.
  if (env_.context.empty()) node->setSource(env_.url, line, col);
  else node->setSource(env_.url, 0, 0);
  // The name is entered before the body is read, so a USE or ROUTE inside the body can refer to
  // the node itself. A repeated DEF replaces the entry: later USEs get the new node, earlier ones
  // keep the old.
  if (!defName.empty()) {
    node->setName(defName);
    sc.defs[defName] = node;
  }
  // Must be done before the Instantiate call below, which looks the chain up by the node's
  // address.
  if ((type->kind() == NodeKind::Inline || type->kind() == NodeKind::Proto) && env_.chain)
    env_.world->inlineChains[node.get()] = env_.chain;
  auto* script = node->kind() == NodeKind::Script ? static_cast<ScriptNode*>(node.get()) : nullptr;
  auto* instance =
      node->kind() == NodeKind::Proto ? static_cast<ProtoInstanceNode*>(node.get()) : nullptr;

  while (!aborted_) {
    char c = lx_.peek();
    if (c == '}') {
      lx_.accept('}');
      break;
    }
    if (c == '\0') {
      errorHere("the file ends inside " + std::string(typeName) + " (missing '}')");
      break;
    }
    lx_.skipSpace();
    int fl = lx_.line(), fc = lx_.column();
    std::string_view id;
    if (!lx_.peekId(id)) {
      errorHere("expected a field name in " + std::string(typeName) + ", found " + describeNext());
      lx_.skipToken();
      continue;
    }
    // The keyword was only peeked at, because each statement function accepts its own keyword.
    if (IsStatementKeyword(id)) {
      if (id == "PROTO") protoStatement(sc, ctx);
      else if (id == "EXTERNPROTO") externProtoStatement(sc);
      else routeStatement(sc);
      continue;
    }
    lx_.readId(id);
    std::string name(id);
    // Tested before the field lookup: in a Script these words open a declaration and are not field
    // names.
    if (script && (name == "field" || name == "eventIn" || name == "eventOut" ||
                   name == "exposedField")) {
      scriptDeclaration(*script, name, sc, ctx, fl, fc);
      continue;
    }
    // Asked of the node rather than taken from `type`, since a Script's own type also knows the
    // fields declared in this very body.
    const NodeType& nt = node->nodeType();
    int index = nt.findField(name);
    // Fields go first, and a name found here may take a value or IS. The event lookup below
    // accepts IS alone.
    if (index >= 0) {
      if (lx_.acceptId("IS")) {
        isStatement(*node, index, nt.decl(index).access, ctx, fl, fc);
      } else {
        fieldValue(*node, index, sc, ctx);
        // Marks the value as given, so Instantiate will not replace it with the definition's
        // default.
        if (instance) instance->explicitlySet[static_cast<std::size_t>(index)] = true;
      }
      continue;
    }
    int in = nt.findEventIn(name), out = nt.findEventOut(name);
    if (in >= 0 || out >= 0) {
      if (lx_.acceptId("IS")) {
        // The access follows the role in which the name was found, not the declaration's own
        // access; isStatement compares that role with the interface.
        FieldAccess eff = in >= 0 ? FieldAccess::EventIn : FieldAccess::EventOut;
        isStatement(*node, in >= 0 ? in : out, eff, ctx, fl, fc);
      } else {
        error(fl, fc, "'" + name + "' is an " + (in >= 0 ? "eventIn" : "eventOut") + " of " +
                          nt.name() + ": it cannot be given a value");
        skipValue(&nt);
      }
      continue;
    }
    error(fl, fc, "unknown field '" + name + "' in " + nt.name());
    // The interface name or value that follows is taken as well, or it would be read as the next
    // field name.
    if (lx_.acceptId("IS")) {
      std::string_view skip;
      lx_.readId(skip);
    } else {
      skipValue(&nt);
    }
  }
  leave();

  // Instances in a check get no body, so checking a definition does not expand the prototypes it
  // uses.
  if (instance && !env_.dry) {
    // The instance's own values are complete: make its body.
    finishNode(node);
    Instantiate(*env_.world, *instance);
    return node;
  }
  finishNode(node);
  return node;
}

// Node values are read into a separate value and set afterwards; other types are read straight
// into the field's storage. Either way the lexer is left where the next field can start, or close
// to it after an error.
void Parser::fieldValue(Node& node, int index, Scope& sc, ProtoContext* ctx) {
  const FieldDecl& d = node.nodeType().decl(index);
  lx_.skipSpace();
  int line = lx_.line(), col = lx_.column();
  if (d.type == FieldType::SFNode || d.type == FieldType::MFNode) {
    FieldValue v = DefaultValue(d.type);
    // When no node could be read the field keeps the value it had.
    if (nodeValue(d.type, v, sc, ctx)) {
      checkCategory(node, d.name, v, false);
      node.setField(index, v);
    }
    return;
  }
  FieldRef r = node.field(index);
  std::string err;
  const char* start = lx_.pos();
  if (!ReadValue(lx_, d.type, r.ptr, &err)) {
    error(line, col, "field '" + d.name + "' of " + node.typeName() + ": " + err);
    // The read went straight into the field, so a failure puts the declared default back over
    // whatever was written there.
    AssignField(r, d.defaultValue);
    skipValue(&node.nodeType());
    return;
  }
  // The url lines are kept only for text from a file, since other text has no file position to
  // report.
  if (node.kind() == NodeKind::Script && index == ScriptNode::kUrl && env_.context.empty())
    static_cast<ScriptNode&>(node).urlLines = StringLines(start, lx_.pos(), line);
}

// False means that nothing usable was found and `out` is unchanged. True can still come with a
// null node or an empty list.
bool Parser::nodeValue(FieldType t, FieldValue& out, Scope& sc, ProtoContext* ctx) {
  if (t == FieldType::SFNode) {
    lx_.skipSpace();
    int line = lx_.line(), col = lx_.column();
    std::string_view id;
    if (!lx_.peekId(id)) {
      error(line, col, "expected a node or NULL, found " + describeNext());
      skipValue(nullptr);
      return false;
    }
    // NULL and a node that failed both leave a null here and count as read; the failure has had
    // its own message.
    out.emplace<SFNode>(nodeStatement(sc, ctx));
    return true;
  }
  MFNode list;
  if (lx_.accept('[')) {
    // A list counts as a nesting level of its own, besides the bodies of the nodes in it.
    if (!enter()) return false;
    while (!aborted_) {
      char c = lx_.peek();
      if (c == ']') {
        lx_.accept(']');
        break;
      }
      if (c == '\0') {
        errorHere("the file ends inside a list of nodes (missing ']')");
        break;
      }
      std::string_view id;
      if (!lx_.peekId(id)) {
        errorHere("expected a node in the list, found " + describeNext());
        lx_.skipToken();
        continue;
      }
      if (IsStatementKeyword(id)) {
        errorHere(std::string(id) + " is not allowed inside a list of nodes");
        lx_.skipToken();
        continue;
      }
      bool isNull = false;
      int line = lx_.line(), col = lx_.column();
      NodePtr n = nodeStatement(sc, ctx, &isNull);
      if (isNull) warning(line, col, "NULL in a list of nodes is ignored");
      // NULL and failed nodes leave no gap: [ A NULL B ] gives a list of two.
      if (n) list.push_back(std::move(n));
    }
    leave();
  } else {
    std::string_view id;
    if (!lx_.peekId(id)) {
      errorHere("expected a node or a list of nodes, found " + describeNext());
      skipValue(nullptr);
      return false;
    }
    // A single node without brackets becomes a list of one, and NULL an empty list.
    bool isNull = false;
    NodePtr n = nodeStatement(sc, ctx, &isNull);
    if (n) list.push_back(std::move(n));
  }
  out.emplace<MFNode>(std::move(list));
  return true;
}

// Ties a field or event of a body node to a name of the prototype's interface. The same tests run
// when the definition is checked, with messages, and again for each instance, where the value is
// copied and the event connections are made.
void Parser::isStatement(Node& node, int index, FieldAccess effective, ProtoContext* ctx, int line,
                         int col) {
  std::string_view pname;
  if (!lx_.readId(pname)) {
    errorHere("expected an interface name after IS");
    return;
  }
  const FieldDecl& nd = node.nodeType().decl(index);
  if (!ctx) {
    error(line, col, "IS outside a prototype definition ('" + nd.name + " IS " + std::string(pname) + "')");
    return;
  }
  const ProtoType& pt = *ctx->type;
  // The plain name is tried first, then its eventIn and eventOut forms; peff records which of them
  // matched.
  int pidx = pt.find(pname);
  FieldAccess peff = FieldAccess::Field;
  if (pidx >= 0) {
    peff = pt.decl(pidx).access;
  } else if ((pidx = pt.findEventIn(pname)) >= 0) {
    peff = FieldAccess::EventIn;
  } else if ((pidx = pt.findEventOut(pname)) >= 0) {
    peff = FieldAccess::EventOut;
  }
  if (pidx < 0) {
    // Applies while an EXTERNPROTO's instance is made. An event the declaration omits is simply
    // left unconnected.
    if (ctx->fallback && ctx->instance) {
      // A name the EXTERNPROTO leaves out: the definition's default stands.
      int j = ctx->fallback->find(pname);
      if (j >= 0 && ctx->fallback->decl(j).type == nd.type && ctx->fallback->decl(j).hasValue() &&
          (effective == FieldAccess::Field || effective == FieldAccess::ExposedField))
        node.setField(index, ctx->fallback->decl(j).defaultValue);
      return;
    }
    error(line, col, "IS '" + std::string(pname) + "': no such name in the interface of " + pt.name());
    return;
  }
  const FieldDecl& pd = pt.decl(pidx);
  if (pd.type != nd.type) {
    error(line, col, "IS type mismatch: " + nd.name + " of " + node.typeName() + " is " +
                         FieldTypeName(nd.type) + ", " + pd.name + " of " + pt.name() + " is " +
                         FieldTypeName(pd.type));
    return;
  }
  // A body exposedField may stand for any kind of interface entry, while a field, eventIn or
  // eventOut needs an entry of its own kind.
  bool ok = effective == FieldAccess::ExposedField || effective == peff;
  if (!ok) {
    error(line, col, std::string("IS access mismatch: the ") + FieldAccessName(effective) + " " +
                         nd.name + " cannot stand for the " + FieldAccessName(peff) + " " + pd.name);
    return;
  }
  ProtoInstanceNode* inst = ctx->instance;
  if (!inst) return;  // checking a definition
  if ((effective == FieldAccess::Field || effective == FieldAccess::ExposedField) && pd.hasValue()) {
    // Instantiate fills in the instance's missing values before it reads the body, so this is the
    // final value, given or default.
    FieldValue v = inst->getField(pidx);
    // A value the instance was given is checked aloud even in a quiet reading; a default is
    // checked silently.
    if (nd.type == FieldType::SFNode || nd.type == FieldType::MFNode)
      checkCategory(node, nd.name, v, inst->explicitlySet[static_cast<std::size_t>(pidx)]);
    node.setField(index, v);
    // A value given through IS counts as given: a nested instance keeps it when its
    // own definition arrives later.
    if (node.kind() == NodeKind::Proto)
      static_cast<ProtoInstanceNode&>(node).explicitlySet[static_cast<std::size_t>(index)] = true;
  }
  // Incoming events pass through the bindings and outgoing ones through a route from the body node
  // to the instance. An exposedField that stands for an eventIn receives but does not send
  // outward, so it gets a binding and no route.
  bool nodeReceives = effective == FieldAccess::EventIn || effective == FieldAccess::ExposedField;
  bool nodeSends = effective == FieldAccess::EventOut || effective == FieldAccess::ExposedField;
  bool protoReceives = peff == FieldAccess::EventIn || peff == FieldAccess::ExposedField;
  bool protoSends = peff == FieldAccess::EventOut || peff == FieldAccess::ExposedField;
  if (nodeReceives && protoReceives) ctx->bindings.push_back({pidx, &node, index});
  // kForwardOut marks the target index as an event to pass out of the instance, not one arriving
  // at it.
  if (nodeSends && protoSends) node.addRoute(index, inst, pidx | ProtoInstanceNode::kForwardOut);
}

// Reads the rest of a declaration after its keyword. Each part is consumed even when the
// declaration is refused, so that the caller can go on with the next entry.
void Parser::scriptDeclaration(ScriptNode& script, std::string_view keyword, Scope& sc,
                               ProtoContext* ctx, int line, int col) {
  FieldAccess access = keyword == "field" ? FieldAccess::Field
                       : keyword == "eventIn" ? FieldAccess::EventIn
                       : keyword == "eventOut" ? FieldAccess::EventOut
                                               : FieldAccess::ExposedField;
  std::string_view tname, name;
  if (!lx_.readId(tname) || !lx_.readId(name)) {
    errorHere("expected a field type and name after " + std::string(keyword));
    skipValue(&script.nodeType());
    return;
  }
  FieldType t = FieldTypeFromName(tname);
  if (t == FieldType::Invalid) {
    error(line, col, "unknown field type '" + std::string(tname) + "'");
    // Only a field is followed by a value; after an event's name the next entry starts.
    if (access == FieldAccess::Field) skipValue(&script.nodeType());
    return;
  }
  if (access == FieldAccess::ExposedField) {
    error(line, col, "a Script cannot declare an exposedField ('" + std::string(name) + "')");
    FieldValue dummy = DefaultValue(t);
    if (!lx_.acceptId("IS")) {
      // Node values are read in full, so names they DEF still enter the scope although the field
      // is refused.
      if (t == FieldType::SFNode || t == FieldType::MFNode) nodeValue(t, dummy, sc, ctx);
      else skipValue(&script.nodeType());
    } else {
      std::string_view skip;
      lx_.readId(skip);
    }
    return;
  }
  FieldDecl d;
  d.name = std::string(name);
  d.access = access;
  d.type = t;
  d.defaultValue = DefaultValue(t);
  std::string conflict;
  // A negative index means the name clashes; the IS name or value after it is then still read, but
  // not stored.
  int index = script.addDeclaration(d, &conflict);
  if (index < 0) {
    error(line, col, "Script " + std::string(keyword) + " '" + std::string(name) +
                         "' conflicts with " + conflict);
  }
  if (lx_.acceptId("IS")) {
    if (index >= 0) isStatement(script, index, access, ctx, line, col);
    else {
      std::string_view skip;
      lx_.readId(skip);
    }
    return;
  }
  if (access != FieldAccess::Field) return;
  // The value of a refused field has nowhere to go.
  if (index < 0) {
    skipValue(&script.nodeType());
    return;
  }
  fieldValue(script, index, sc, ctx);
}

bool Parser::interfaceDeclaration(ProtoType& type, Scope& sc, bool external, ProtoContext* ctx) {
  lx_.skipSpace();
  int line = lx_.line(), col = lx_.column();
  std::string_view kw;
  if (!lx_.readId(kw)) {
    errorHere("expected field, exposedField, eventIn or eventOut in the interface of " +
              type.name() + ", found " + describeNext());
    lx_.skipToken();
    return false;
  }
  FieldAccess access;
  if (kw == "field") access = FieldAccess::Field;
  else if (kw == "exposedField") access = FieldAccess::ExposedField;
  else if (kw == "eventIn") access = FieldAccess::EventIn;
  else if (kw == "eventOut") access = FieldAccess::EventOut;
  else {
    error(line, col, "expected field, exposedField, eventIn or eventOut in the interface of " +
                         type.name() + ", found '" + std::string(kw) + "'");
    return false;
  }
  std::string_view tname, name;
  if (!lx_.readId(tname) || !lx_.readId(name)) {
    errorHere("expected a field type and name after " + std::string(kw));
    return false;
  }
  FieldType t = FieldTypeFromName(tname);
  if (t == FieldType::Invalid) {
    error(line, col, "unknown field type '" + std::string(tname) + "'");
    return false;
  }
  FieldDecl d;
  d.name = std::string(name);
  d.access = access;
  d.type = t;
  d.defaultValue = DefaultValue(t);
  SourceRange nodeDefault;
  // Events have no default, and an EXTERNPROTO's interface states none, so for those the entry
  // ends with its name.
  if (!external && d.hasValue()) {
    lx_.skipSpace();
    int vl = lx_.line(), vc = lx_.column();
    if (t == FieldType::SFNode || t == FieldType::MFNode) {
      // Each default is a name scope of its own; it is read again for every instance.
      nodeDefault.text = env_.text;
      // Begin and end enclose exactly the text of the default, with its line data, so that a later
      // Lexer can start here and still count lines correctly.
      nodeDefault.begin = lx_.pos();
      nodeDefault.line = lx_.line();
      nodeDefault.lineStart = lx_.lineStart();
      Scope* own = env_.world->newScope(&sc, sc.protos.size());
      Env env = env_;
      // The nodes read here serve the check alone; each instance reads the range again to get its
      // own.
      env.dry = true;
      Parser sub(env, lx_);
      sub.depth_ = depth_;
      FieldValue v = DefaultValue(t);
      sub.nodeValue(t, v, *own, ctx);
      // Without this hand-back the outer reader would go over the default's text a second time,
      // and would not learn that the nesting limit was hit.
      lx_ = sub.lx_;
      if (sub.aborted_) aborted_ = true;
      nodeDefault.end = lx_.pos();
    } else {
      std::string err;
      // The variant already holds the default of type t, so this is the address of a value of the
      // right type for ReadValue to fill.
      void* dst = std::visit([](auto& x) -> void* { return &x; }, d.defaultValue);
      if (!ReadValue(lx_, t, dst, &err)) {
        error(vl, vc, "default of " + d.name + " in " + type.name() + ": " + err);
        d.defaultValue = DefaultValue(t);
        skipValue(nullptr);
      }
    }
  }
  std::string conflict;
  // Copied first, because d is moved into the type before the message needs the name.
  std::string declName = d.name;
  if (type.add(std::move(d), &conflict) < 0) {
    error(line, col, "in the interface of " + type.name() + ", " + std::string(kw) + " " +
                         declName + " conflicts with " + conflict);
    return true;
  }
  // One range per accepted declaration, empty when the default holds no nodes. Instantiate uses a
  // declaration's index here, so a refused declaration must not add one.
  type.nodeDefaults.push_back(nodeDefault);
  return true;
}

// Reads the interface, remembers where the body begins and ends, and checks the body once with a
// dry Parser. The type joins the scope at the very end.
void Parser::protoStatement(Scope& sc, ProtoContext* ctx) {
  (void)ctx;  // a PROTO inside a body has no access to the enclosing interface
  lx_.skipSpace();
  int line = lx_.line(), col = lx_.column();
  lx_.acceptId("PROTO");
  std::string_view name;
  if (!lx_.readId(name)) {
    errorHere("expected a name after PROTO");
    return;
  }
  auto owned = std::make_unique<ProtoType>(std::string(name));
  ProtoType& type = *owned;
  type.url = env_.url;
  // Instantiate uses this scope long after the statement has been read, so the scope must outlive
  // the type.
  type.scope = &sc;
  // The number of prototypes declared before this one. With two earlier ones it is 2, and this
  // type, added third, is not among those its own body may use.
  type.visibleProtos = sc.protos.size();
  if (!lx_.accept('[')) {
    errorHere("expected '[' to start the interface of PROTO " + type.name());
    return;
  }
  if (!enter()) return;
  while (!aborted_) {
    char c = lx_.peek();
    if (c == ']') {
      lx_.accept(']');
      break;
    }
    // A '{' ends the interface too, so with a forgotten ']' the body is still read after the
    // message.
    if (c == '\0' || c == '{') {
      errorHere("missing ']' at the end of the interface of PROTO " + type.name());
      break;
    }
    interfaceDeclaration(type, sc, false, nullptr);
  }
  if (!lx_.accept('{')) {
    errorHere("expected '{' to start the body of PROTO " + type.name());
    leave();
    return;
  }
  type.body.text = env_.text;
  type.body.begin = lx_.pos();
  type.body.line = lx_.line();
  type.body.lineStart = lx_.lineStart();
  // Check the body once (messages here), with the interface's defaults.
  {
    Scope* bodyScope = env_.world->newScope(&sc, type.visibleProtos);
    Env env = env_;
    env.dry = true;
    Parser sub(env, lx_);
    // The body continues the nesting of the text around it.
    sub.depth_ = depth_;
    ProtoContext check;
    check.type = &type;
    MFNode roots;
    // Stops in front of the closing brace, which this function accepts itself.
    sub.statements(*bodyScope, roots, &check, true);
    lx_ = sub.lx_;
    if (sub.aborted_) aborted_ = true;
    if (!aborted_ && roots.empty())
      warning(line, col, "PROTO " + type.name() + " has no node in its body");
  }
  // Set before the brace is accepted: when an instance reads the body again, the range simply ends
  // there.
  type.body.end = lx_.pos();
  if (!lx_.accept('}')) {
    if (!aborted_) errorHere("missing '}' at the end of the body of PROTO " + type.name());
  }
  leave();
  // The pointer stays valid when `owned` moves into the world's list, since the type object itself
  // does not move.
  sc.protos.emplace_back(type.name(), &type);
  env_.world->types.push_back(std::move(owned));
}

// Declares a prototype whose definition comes from elsewhere. The interface is read without
// defaults, then the list of addresses, and the fetch is requested last, once the type is in the
// scope and owned by the world.
void Parser::externProtoStatement(Scope& sc) {
  lx_.skipSpace();
  int line = lx_.line(), col = lx_.column();
  lx_.acceptId("EXTERNPROTO");
  std::string_view name;
  if (!lx_.readId(name)) {
    errorHere("expected a name after EXTERNPROTO");
    return;
  }
  auto owned = std::make_unique<ProtoType>(std::string(name));
  ProtoType& type = *owned;
  type.external = true;
  type.url = env_.url;
  type.baseUrl = env_.url;
  type.scope = &sc;
  type.visibleProtos = sc.protos.size();
  if (!lx_.accept('[')) {
    errorHere("expected '[' to start the interface of EXTERNPROTO " + type.name());
    return;
  }
  while (!aborted_) {
    char c = lx_.peek();
    if (c == ']') {
      lx_.accept(']');
      break;
    }
    if (c == '\0') {
      errorHere("missing ']' at the end of the interface of EXTERNPROTO " + type.name());
      return;
    }
    interfaceDeclaration(type, sc, true, nullptr);
  }
  lx_.skipSpace();
  int ul = lx_.line(), uc = lx_.column();
  std::string err;
  if (!ReadValue(lx_, FieldType::MFString, &type.urls, &err)) {
    error(ul, uc, "EXTERNPROTO " + type.name() + " needs a URL list: " + err);
    // An unreadable list is treated like an empty one below.
    type.urls.clear();
  }
  // Entered even without a usable address, so that instances are still read against the interface
  // and not reported as an unknown node type.
  sc.protos.emplace_back(type.name(), &type);
  ProtoType* raw = owned.get();
  env_.world->types.push_back(std::move(owned));
  if (raw->urls.empty()) {
    // Keeps Instantiate from putting instances on the waiting list for a definition that will not
    // come.
    raw->failed = true;
    warning(line, col, "EXTERNPROTO " + raw->name() + " has no URL; its instances stay empty");
    return;
  }
  // Fetched even while only checking (a prototype file, a PROTO body): instances made
  // later from the same statement find the fetch done or under way.
  env_.world->requestExtern(raw);
}

// Connects two nodes that were named earlier in the same scope. All problems with the two ends are
// gathered into one message, and a single problem is enough for no route to be made.
void Parser::routeStatement(Scope& sc) {
  lx_.skipSpace();
  int line = lx_.line(), col = lx_.column();
  lx_.acceptId("ROUTE");
  std::string_view fromName, outName, toName, inName;
  // The chain stops at the first part that does not fit, so the names after it may be empty and
  // are not used in the message.
  bool ok = lx_.readId(fromName) && lx_.accept('.') && lx_.readId(outName) &&
            lx_.acceptId("TO") && lx_.readId(toName) && lx_.accept('.') && lx_.readId(inName);
  if (!ok) {
    error(line, col, "bad ROUTE statement: expected ROUTE node.eventOut TO node.eventIn");
    return;
  }
  std::string text = "ROUTE " + std::string(fromName) + "." + std::string(outName) + " TO " +
                     std::string(toName) + "." + std::string(inName);
  auto from = sc.defs.find(std::string(fromName));
  auto to = sc.defs.find(std::string(toName));
  if (from == sc.defs.end() || to == sc.defs.end()) {
    std::string missing(from == sc.defs.end() ? fromName : toName);
    error(line, col, text + ": no node named '" + missing + "' in this scope");
    return;
  }
  const NodeType& ft = from->second->nodeType();
  const NodeType& tt = to->second->nodeType();
  std::vector<std::string> problems;
  int out = ft.findEventOut(outName);
  if (out < 0) {
    int f = ft.find(outName);
    // For "fraction" this looks for "fraction_changed", and the message offers it when it is an
    // eventOut.
    int guess = ft.find(std::string(outName) + "_changed");
    if (guess >= 0 && ft.decl(guess).access != FieldAccess::EventOut) guess = -1;
    if (f >= 0)
      problems.push_back("'" + std::string(outName) + "' of " + ft.name() + " is " +
                         (ft.decl(f).access == FieldAccess::Field ? "a field" : "an eventIn") +
                         ", not an eventOut");
    else
      problems.push_back(ft.name() + " has no eventOut '" + std::string(outName) + "'" +
                         (guess >= 0 ? " (its eventOut is '" + ft.decl(guess).name + "')" : ""));
    // The guess serves the type comparison below, so a wrong name and a type mismatch are reported
    // together. No route comes of it, since a problem is already noted.
    out = guess;
  }
  int in = tt.findEventIn(inName);
  if (in < 0) {
    int f = tt.find(inName);
    // The same for the receiving end, with "set_" put in front of the name.
    int guess = tt.find("set_" + std::string(inName));
    if (guess >= 0 && tt.decl(guess).access != FieldAccess::EventIn) guess = -1;
    if (f >= 0)
      problems.push_back("'" + std::string(inName) + "' of " + tt.name() + " is " +
                         (tt.decl(f).access == FieldAccess::Field ? "a field" : "an eventOut") +
                         ", not an eventIn");
    else
      problems.push_back(tt.name() + " has no eventIn '" + std::string(inName) + "'" +
                         (guess >= 0 ? " (its eventIn is '" + tt.decl(guess).name + "')" : ""));
    in = guess;
  }
  if (out >= 0 && in >= 0) {
    FieldType a = ft.decl(out).type, b = tt.decl(in).type;
    if (a != b)
      problems.push_back(std::string("the eventOut is ") + FieldTypeName(a) +
                         " but the eventIn is " + FieldTypeName(b));
  }
  if (!problems.empty()) {
    std::string m = text + ": ";
    for (std::size_t i = 0; i < problems.size(); ++i) m += (i ? "; " : "") + problems[i];
    error(line, col, m);
    return;
  }
  // In a check the route has been tested in full but is not added to the node.
  if (!env_.dry) from->second->addRoute(out, to->second.get(), in);
}

void Parser::checkCategory(const Node& parent, const std::string& field, const FieldValue& v,
                           bool always) {
  // Null means the field has no expected category, so any node may stand there.
  const char* cat = ExpectedCategory(parent.kind(), field);
  if (!cat) return;
  auto check = [&](const NodePtr& n) {
    const Node* c = CheckedNode(n);
    if (!c || InCategory(c->kind(), cat)) return;
    std::string text = c->typeName() + " is not allowed in the " + field + " field of " +
                       parent.typeName() + " (it takes " + DescribeCategory(cat) + ")";
    // Instance readings are quiet, so this goes to the console directly, with the position of the
    // offending node and not of the prototype.
    if (always && env_.quiet)
      env_.world->console.warning(n->sourceUrl(), n->sourceLine(), n->sourceColumn(), text);
    else
      warning(n->sourceLine(), n->sourceColumn(), text);
  };
  if (const SFNode* one = std::get_if<SFNode>(&v)) check(*one);
  else if (const MFNode* many = std::get_if<MFNode>(&v))
    for (const NodePtr& n : *many) check(n);
}

void Parser::skipBraced() {
  // Iterative: hostile nesting cannot overflow the stack here.
  if (!lx_.accept('{')) return;
  // Counts the brace just accepted: for { a { b } c } it runs 1, 2, 1, 0. Text that ends too early
  // stops the loop as well.
  long depth = 1;
  while (depth > 0) {
    char c = lx_.peek();
    if (c == '\0') return;
    if (c == '{') ++depth;
    else if (c == '}') --depth;
    lx_.skipToken();
  }
}

void Parser::skipValue(const NodeType* type) {
  // After a bad value: skip until something that can follow a field value at this
  // level — a known field name, a statement keyword or the closing brace.
  long brackets = 0;
  while (!aborted_) {
    char c = lx_.peek();
    if (c == '\0') return;
    if (brackets == 0 && c == '}') return;
    // A braced group goes as a whole, inside brackets too, so its contents cannot be taken for the
    // end of the value.
    if (c == '{') {
      skipBraced();
      continue;
    }
    if (c == '[') ++brackets;
    if (c == ']') {
      // A ']' that was not opened here belongs to an enclosing list and is left for its reader.
      if (brackets == 0) return;
      lx_.skipToken();
      // The bracket that closes the outermost list ends the value: [ 1 [ 2 ] 3 ] counts 1, 2, 1,
      // 0.
      if (--brackets == 0) return;
      continue;
    }
    std::string_view id;
    // TRUE, FALSE and NULL look like names but are values, so they are skipped like numbers.
    if (brackets == 0 && lx_.peekId(id) && id != "TRUE" && id != "FALSE" && id != "NULL") {
      if (IsStatementKeyword(id)) return;
      if (type && (type->find(id) >= 0 || type->findEventIn(id) >= 0 || type->findEventOut(id) >= 0))
        return;
      if (id == "DEF" || id == "USE" || FindBuiltinNodeType(id)) {
        // A node in place of the value: skip it whole.
        lx_.skipToken();
        // After DEF come the name and the node type, skipped here and below; after USE comes the
        // name alone, and no body.
        if (id == "DEF") lx_.skipToken();
        if (id == "USE") {
          lx_.skipToken();
          return;
        }
        if (id == "DEF") lx_.skipToken();
        if (lx_.peek() == '{') skipBraced();
        return;
      }
    }
    lx_.skipToken();
  }
}

}  // namespace

// Reads a whole text into the given scope and roots. Bad input shows up as console messages and
// missing nodes; nothing is returned.
void ReadFile(World::Impl& w, const ReadOptions& opts, Scope& scope, MFNode& roots) {
  const std::string& text = *opts.text;
  Parser::Env env;
  env.world = &w;
  env.url = opts.url;
  env.text = opts.text;
  env.chain = opts.chain;
  // A library is read for its prototypes: its nodes go to checkNodes and its routes and instances
  // are not made.
  env.dry = opts.library;
  env.anyRoots = opts.anyRoots;
  env.context = opts.context;
  Lexer lx(text.data(), text.data() + text.size());
  Parser p(env, lx);
  p.statements(scope, roots, nullptr, false);
}

// Gives an instance its body: fills in the values it was not given, reads the definition's text
// with IS bound to this instance, and hands over the nodes. Nodes read on the way can be instances
// themselves and call this again. When the definition is missing or a limit is reached, the
// instance stays empty.
void Instantiate(World::Impl& w, ProtoInstanceNode& inst) {
  const auto& type = static_cast<const ProtoType&>(inst.nodeType());
  const ProtoType* impl = type.implementation();
  if (!impl) {
    // A weak reference, so waiting for the definition does not keep a removed instance alive.
    if (type.external && !type.failed) const_cast<ProtoType&>(type).waiting.push_back(inst.weak_from_this());
    return;
  }
  if (inst.instantiated() || !impl->body) return;
  // Tested before each body and not during it, so one body can carry the count somewhat past the
  // limit.
  if (w.nodes.size() + w.checkNodes.size() >= w.limits.maxNodes) {
    if (!w.nodeLimitReported) {
      w.nodeLimitReported = true;
      w.console.error(inst.sourceUrl(), inst.sourceLine(), inst.sourceColumn(),
                      "the world has reached " + std::to_string(w.limits.maxNodes) +
                          " nodes; prototype instances beyond that stay empty");
    }
    return;
  }
  const std::size_t made = w.nodes.size() + w.checkNodes.size();
  // protoNodes covers finished outermost instances, and the second part the one in progress. With
  // protoNodes 500, protoOuterStart 1000 and 1200 nodes made, a nested call sees 700; an outermost
  // call sees 500.
  const std::size_t expanded = w.protoNodes + (w.instantiationDepth > 0 ? made - w.protoOuterStart : 0);
  if (expanded >= w.limits.maxProtoNodes) {
    if (!w.protoLimitReported) {
      w.protoLimitReported = true;
      w.console.error(inst.sourceUrl(), inst.sourceLine(), inst.sourceColumn(),
                      "prototype instances have made " + std::to_string(w.limits.maxProtoNodes) +
                          " nodes, as many as one world may; " + type.name() +
                          " and the instances after it stay empty");
    }
    return;
  }
  // Each Parser made here starts its nesting at zero, so maxNesting does not bound instances
  // within instances; this count does.
  if (w.instantiationDepth >= 64) {
    w.console.error(inst.sourceUrl(), inst.sourceLine(), inst.sourceColumn(),
                    "prototype " + type.name() + " nests instances more than 64 deep (recursive?); "
                    "this instance stays empty");
    return;
  }
  if (w.instantiationDepth == 0) w.protoOuterStart = made;
  // Undone after setBody. A return added in between would leave the depth raised, and later
  // outermost instances would be taken for nested ones.
  ++w.instantiationDepth;
  Parser::Env env;
  env.world = &w;
  env.url = impl->url;
  env.text = impl->body.text;
  // The check of the definition has already reported what is wrong in this text; each instance
  // would repeat it.
  env.quiet = true;
  auto chainIt = w.inlineChains.find(&inst);
  if (chainIt != w.inlineChains.end()) env.chain = chainIt->second;

  // Values the instance statement did not give come from the definition's defaults
  // (node defaults are read again, so every instance has its own nodes).
  for (int i = 0; i < type.fieldCount(); ++i) {
    const FieldDecl& d = type.decl(i);
    // The loop runs over the instance's own interface, which for an EXTERNPROTO may differ from
    // the definition's, so entries are matched by name and type. Without a match the declared
    // default stays.
    if (!d.hasValue() || inst.explicitlySet[static_cast<std::size_t>(i)]) continue;
    int j = impl->find(d.name);
    if (j < 0) continue;
    const FieldDecl& dd = impl->decl(j);
    if (dd.type != d.type) continue;
    const SourceRange& nr = impl->nodeDefaults[static_cast<std::size_t>(j)];
    if (nr) {
      Lexer lx(nr.begin, nr.end, nr.line, nr.lineStart);
      Parser p(env, lx);
      // A fresh scope, so names used in this default cannot mix with those of the body or of
      // another default.
      Scope* own = w.newScope(impl->scope, impl->visibleProtos);
      FieldValue v = DefaultValue(d.type);
      p.nodeValue(d.type, v, *own, nullptr);
      inst.setField(i, v);
    } else {
      inst.setField(i, dd.defaultValue);
    }
  }

  Lexer lx(impl->body.begin, impl->body.end, impl->body.line, impl->body.lineStart);
  Parser p(env, lx);
  Scope* bodyScope = w.newScope(impl->scope, impl->visibleProtos);
  ProtoContext ctx;
  ctx.type = &type;
  // Only an EXTERNPROTO can omit names its definition has; for a PROTO both are the same type.
  ctx.fallback = type.external ? impl : nullptr;
  ctx.instance = &inst;
  MFNode roots;
  // stopAtBrace is false because the range ends before the closing brace, and the end of the text
  // ends the body.
  p.statements(*bodyScope, roots, &ctx, false);
  inst.setBody(std::move(roots), std::move(ctx.bindings));
  --w.instantiationDepth;
  // Counted once, when the outermost instance is done. Adding at each level would count the nodes
  // of nested instances several times.
  if (w.instantiationDepth == 0) {
    const std::size_t now = w.nodes.size() + w.checkNodes.size();
    w.protoNodes += now > w.protoOuterStart ? now - w.protoOuterStart : 0;
  }
}

}  // namespace pavonix::internal
