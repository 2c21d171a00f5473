// The world's inside (shared by world.cpp and the parser).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pavonix/vrml/fetch.h"
#include "pavonix/vrml/world.h"
#include "originguard.h"
#include "proto.h"

namespace pavonix {

namespace internal {

class SceneImpl final : public Scene {
 public:
  const std::string& url() const override { return url_; }
  const MFNode& rootNodes() const override { return roots; }
  Node* findNode(std::string_view name) const override {
    if (!scope) return nullptr;
    auto it = scope->defs.find(std::string(name));
    return it == scope->defs.end() ? nullptr : it->second.get();
  }
  const NodeType* findProto(std::string_view name) const override {
    return scope ? scope->findProto(name) : nullptr;
  }

  std::string url_;
  MFNode roots;
  Scope* scope = nullptr;
  std::shared_ptr<const std::string> text;
  // URLs of this file and of the files that inline it, innermost first.
  std::shared_ptr<const std::vector<std::string>> chain;
};

// One fetch of an external prototype file, shared by every EXTERNPROTO naming the
// same URLs from the same base.
struct ExternFetch {
  enum class State { Loading, Done, Failed } state = State::Loading;
  std::string url;                       // the URL that succeeded
  std::vector<ProtoType*> types;         // EXTERNPROTOs waiting for it
  SceneImpl* scene = nullptr;            // the fetched file, read as a prototype library
};

}  // namespace internal

struct World::Impl {
  World* self = nullptr;
  Console console;
  ComPtr<IResourceLoader> loader;  // the origin guard in front of the host's loader
  internal::OriginGuard* guard = nullptr;
  std::vector<std::string> trustedSites;
  ScriptEngine* engine = nullptr;
  ParseLimits limits;
  LoadState state = LoadState::Empty;

  // Everything the world owns, released together.
  std::vector<NodePtr> nodes;
  std::vector<NodePtr> checkNodes;  // made while checking definitions; never part of the world
  std::vector<std::unique_ptr<internal::Scope>> scopes;
  std::vector<std::unique_ptr<NodeType>> types;
  std::vector<std::unique_ptr<internal::SceneImpl>> scenes;
  internal::SceneImpl* main = nullptr;
  std::string mainUrl;
  bool readingMain = false;  // bindables registered now belong to the main file
  int reading = 0;           // files being read now (nested: instances, libraries)

  // Time and events.
  double now = 0;
  bool started = false;
  std::uint64_t randomSeed = World::kDefaultRandomSeed;
  std::uint64_t randomState = World::kDefaultRandomSeed;
  std::uint64_t cascade = 1;
  struct Pending {
    Node* to;
    int index;
    FieldValue value;
  };
  std::vector<Pending> queue;
  std::size_t head = 0;
  bool running = false;
  std::vector<TimeDependentNode*> timeNodes;
  std::vector<ScriptNode*> scripts;
  std::vector<ScriptNode*> scriptsWithEvents;
  std::vector<ScriptNode*> reloads;  // scripts whose url changed in this cascade

  // Bindable stacks.
  std::array<std::vector<BindableNode*>, kBindableKindCount> stacks;
  std::array<std::vector<BindableNode*>, kBindableKindCount> all;
  std::array<BindableNode*, kBindableKindCount> initialBind{};
  bool initialEventsSent = false;

  // Requests in flight.
  std::vector<ComPtr<ResourceFetch>> requests;
  std::map<std::string, std::shared_ptr<internal::ExternFetch>> externFetches;
  std::map<std::string, internal::SceneImpl*> libraries;  // prototype files read, by URL
  std::unordered_map<const Node*, std::shared_ptr<const std::vector<std::string>>> inlineChains;
  int instantiationDepth = 0;
  bool nodeLimitReported = false;
  // Nodes prototype instances have made (nested ones counted once), and the node
  // count when the outermost instance being expanded began.
  std::size_t protoNodes = 0;
  std::size_t protoOuterStart = 0;
  bool protoLimitReported = false;

  // replaceWorld: calls of advanceTo/sendEvent (or a replacement) running now, and
  // the content waiting for them to end.
  int busy = 0;
  bool replacePending = false;
  MFNode replacement;
  std::function<void()> replaced;

  // --- helpers ---
  internal::Scope* newScope(const internal::Scope* parent, std::size_t visible) {
    scopes.push_back(std::make_unique<internal::Scope>());
    scopes.back()->parent = parent;
    scopes.back()->parentVisible = visible;
    return scopes.back().get();
  }
  void reset();
  void runCascade();
  void deliver(Node* to, int index, const FieldValue& v);
  void sendInitialEvents();
  void applyReplacement();
  // Runs f as an event from outside (its own cascade, run to the end).
  template <class F> void runOutside(F&& f) {
    ++cascade;
    ++busy;
    f();
    runCascade();
    --busy;
    replaceIfIdle();
  }
  // Runs a pending replacement once no advanceTo or sendEvent is running.
  void replaceIfIdle() {
    if (replacePending && busy == 0) applyReplacement();
  }
  // Fetches urls (relative to base) through the loader; done runs on completion.
  bool fetch(const std::string& base, const std::vector<std::string>& urls,
             ResourceFetch::Done done);
  void requestExtern(ProtoType* type);
  void resolveExtern(ProtoType* type);
  void failExtern(ProtoType* type);
  void resolveDependents(ProtoType* type);
  // Bindables of the main file that arrived late (in EXTERNPROTO instances) join
  // the initial binding (see world.cpp).
  void bindLateArrivals();
  void finishRequest(ResourceFetch* sink);
  // Reads a file's text into a new scene (not the main one unless asMain).
  internal::SceneImpl* readScene(std::string text, const std::string& url,
                                 std::shared_ptr<const std::vector<std::string>> chain,
                                 bool asMain, bool library, bool anyRoots = false,
                                 const std::string& context = {});
};

namespace internal {
// Instantiates a prototype instance's body (now, or when its EXTERNPROTO resolves).
void Instantiate(World::Impl& w, ProtoInstanceNode& inst);
// Reads the statements of text into scope/roots (see parser.cpp).
struct ReadOptions {
  std::string url;
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const std::vector<std::string>> chain;
  bool library = false;  // a file fetched for its PROTOs: nothing adopted, no messages
  bool anyRoots = false;  // root nodes of any type (nodes made for a script), no top-level check
  // Text that is no file of its own (a script's string): messages name this operation
  // and the line within the text, at the url without a line.
  std::string context;
};
void ReadFile(World::Impl& w, const ReadOptions& opts, Scope& scope, MFNode& roots);
// Warnings about geometry indices out of range (validate.cpp).
void ValidateGeometry(World::Impl& w, const Node& node);
}  // namespace internal

}  // namespace pavonix
