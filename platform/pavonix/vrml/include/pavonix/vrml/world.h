// The world: the scene graph of one loaded file with everything it pulls in (inlines,
// external prototypes), its routes, its time and event cascade, its four bindable
// stacks and its console.
//
// Time comes only from the host: advanceTo(t) runs, at timestamp t, every
// time-dependent node and then the whole event cascade that follows. The world never
// reads a clock, so the same scene with the same sequence of times gives the same
// results.
//
// Every URL goes through the host's IResourceLoader (setResourceLoader); requests
// complete when the host pumps it. Errors go to the console and never stop a load.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pavonix/vrml/console.h"
#include "pavonix/vrml/field.h"
#include "pavonix/vrml/loader.h"
#include "pavonix/vrml/node.h"
#include "pavonix/vrml/nodes.h"
#include "pavonix/vrml/script.h"

namespace pavonix {

class NodeType;

// One file's top level: its root nodes and the names it defines.
class Scene {
 public:
  virtual ~Scene() = default;
  virtual const std::string& url() const = 0;
  virtual const MFNode& rootNodes() const = 0;
  // A DEF name of the file's top-level name space (not inside prototypes).
  virtual Node* findNode(std::string_view name) const = 0;
  // A PROTO or EXTERNPROTO type declared at the file's top level.
  virtual const NodeType* findProto(std::string_view name) const = 0;
};

// Limits that keep hostile input harmless.
struct ParseLimits {
  int maxNesting = 1000;                        // nested nodes, prototypes and brackets
  std::size_t maxInflatedBytes = 1u << 30;      // gzip output
  int maxInlineDepth = 32;                      // Inline within Inline
  // Nodes in the world; prototype instances beyond it stay empty (a small file of
  // prototypes that each use the previous one twice would otherwise grow without end).
  std::size_t maxNodes = 4'000'000;
  // Nodes that prototype expansion may make in all; instances beyond it stay empty.
  // Far below maxNodes: an instance costs its nodes, their fields and their routes.
  std::size_t maxProtoNodes = 250'000;
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Console& console();
  const Console& console() const;

  // The loader every URL goes through (a reference is kept); without one every URL
  // fails with a console message.
  void setResourceLoader(IResourceLoader* loader);
  IResourceLoader* resourceLoader() const;
  // Sites whose worlds may fetch what a local world may (see origin.h).
  void setTrustedSites(std::vector<std::string> sites);
  // Whether this world may open the address (absolute) as another world, as an
  // Anchor or Browser.loadURL would; false with a console error naming it.
  bool mayOpen(const std::string& url);
  // Not owned; it must outlive the world or be replaced first.
  void setScriptEngine(ScriptEngine* engine);
  ScriptEngine* scriptEngine() const;
  void setLimits(const ParseLimits& limits);
  const ParseLimits& limits() const;

  // --- loading --------------------------------------------------------------------------
  enum class LoadState { Empty, Loading, Loaded, Failed };

  // Reads a whole world from bytes (plain text or gzip, recognised by content) as the
  // file at `url` (the base of its relative URLs), replacing any previous world.
  // False only when nothing could be read (no VRML 2.0 header, undecodable data);
  // every problem is on the console either way.
  bool loadBuffer(const void* data, std::size_t size, const std::string& url);
  bool loadString(std::string_view text, const std::string& url = {});
  // As loadBuffer, taking the bytes over (no copy is made of them).
  bool loadText(std::string bytes, const std::string& url);
  // Requests the world through the loader; it replaces the current one when the
  // request completes.
  void loadUrl(const std::string& url);
  LoadState loadState() const;
  // Requests of this world still in flight (the world itself, inlines, prototypes).
  int pendingRequests() const;

  const std::string& url() const;
  const MFNode& rootNodes() const;
  Node* findNode(std::string_view defName) const;
  const Scene* scene() const;
  // The first WorldInfo of the file (its title), or null.
  WorldInfoNode* worldInfo() const;

  // --- time and events ------------------------------------------------------------------
  // Runs everything due at host time t: on the first call, the initial bindings and
  // script initialisation; then every time-dependent node, then the event cascade
  // until no event is left. Times before now() are taken as now().
  void advanceTo(double t);
  double now() const;
  bool started() const;
  // When the world's time-dependent nodes next have work, seen from host time now
  // (the earliest of their TimeDependentNode::nextWake): now when one runs or, before
  // the first advanceTo, is enabled; else the earliest start time ahead; infinity
  // when nothing waits for time. A host advances the world then (or at the next
  // outside event, which may start something).
  double nextWake(double now) const;
  // Serial number of the running (or last) cascade; each advanceTo and each outside
  // event runs one. An eventOut sends at most one event per cascade.
  std::uint64_t cascadeId() const;

  // An event from outside (host, tests) to an eventIn by name, delivered at now() and
  // run to the end of its cascade. False (with a console message) on a bad name or type.
  bool sendEvent(Node* node, std::string_view eventIn, const FieldValue& value);
  // Adds a route (checked as a ROUTE statement is); false with *error set.
  bool addRoute(Node* from, std::string_view eventOut, Node* to, std::string_view eventIn,
                std::string* error = nullptr);
  bool deleteRoute(Node* from, std::string_view eventOut, Node* to, std::string_view eventIn);

  // --- the scripts' random numbers -------------------------------------------------------
  // One sequence per world, started again from the seed by every load, so the same
  // scene draws the same numbers in every run. Setting the seed restarts it too.
  static constexpr std::uint64_t kDefaultRandomSeed = 0x7265656C77726974ull;
  void setRandomSeed(std::uint64_t seed);
  std::uint64_t randomSeed() const;
  // The next number of the sequence, in [0, 1).
  double nextRandom();

  // --- replacing the content (Browser.replaceWorld) -------------------------------------
  // Makes `nodes` the world's root nodes. Everything no longer reachable from them
  // leaves the world (its routes into the new content go too), the scripts of the old
  // content are shut down, and the new content starts as a loaded world does: the
  // first Viewpoint, NavigationInfo, Background and Fog in it (outside Inlines) are
  // bound, with their isBound (and bindTime) events at the next advanceTo, where its
  // scripts are also initialised; its time-dependent nodes and sensors run from then on.
  // The URL stays. Nodes still outside any world join this one.
  //
  // It never happens inside running work (the calling script belongs to the old
  // content): a call made during advanceTo or sendEvent takes effect when that call
  // has finished its cascade, any other call at the start of the next advanceTo. A
  // later call before then wins. False (and nothing happens) when a node belongs to
  // another world.
  bool replaceWorld(const MFNode& nodes);
  bool replacementPending() const;
  // Called right after a replacement took effect, outside any cascade and before the
  // new content's first events. The host refreshes what it derived from the old
  // content there (viewpoint lists, navigator, node wrappers). Nodes that left the
  // world are still alive during the call (detached: world() is null); after it they
  // are emptied (node fields, routes) and released, except those the handler took
  // back with adoptTree (the host's own nodes), which keep everything but their
  // routes into what left. Loading a world (loadText, loadUrl) does not call it.
  using ReplacedHandler = std::function<void()>;
  void setReplacedHandler(ReplacedHandler handler);

  // --- bindable stacks (top = back()) ---------------------------------------------------
  const std::vector<BindableNode*>& bindStack(BindableKind kind) const;
  BindableNode* bound(BindableKind kind) const;
  ViewpointNode* boundViewpoint() const;
  NavigationInfoNode* boundNavigationInfo() const;
  BackgroundNode* boundBackground() const;
  FogNode* boundFog() const;
  // Every bindable node of this kind in the world, in the order they were read.
  const std::vector<BindableNode*>& bindables(BindableKind kind) const;

  // --- for nodes, the parser and the script engine ---------------------------------------
  // Makes n part of this world (its events and time); the world keeps it alive.
  void adopt(const NodePtr& n);
  // Adopts n and every node its fields hold (nodes a script made, added to a group).
  void adoptTree(const NodePtr& n);
  // Reads VRML statements (no header needed) and returns their root nodes, part of
  // this world (a script's createVrmlFromString). The text is a file of its own at
  // baseUrl (default: the world's URL), the base of its relative URLs: it has its own
  // DEF names and PROTO/EXTERNPROTO names, and sees none of the world's. Root nodes
  // may be of any type (they are values for node fields). Messages name
  // "createVrmlFromString" and the line within the text. Its bindables are not bound.
  MFNode createVrmlFromString(std::string_view text, const std::string& baseUrl = {});
  // As createVrmlFromString for the bytes of a whole file fetched from url (the
  // header is checked, gzip is read; messages name the file and its lines): a
  // script's createVrmlFromURL. Empty (with a console message) when it is no VRML 2.0.
  MFNode createVrmlFromFile(std::string bytes, const std::string& url);
  // Queues an event for delivery in the current cascade.
  void queueEvent(Node* to, int index, const FieldValue& value);
  void registerTimeDependent(TimeDependentNode* n);
  void registerBindable(BindableNode* n);
  void registerScript(ScriptNode* s);
  // set_bind processing (the stack rules), at timestamp t.
  void bind(BindableNode* n, bool on, double t);
  // Loads an Inline's url through the loader (relative to the Inline's own file).
  void requestInline(InlineNode* n);
  // Fetches a resource a node names (textures, sounds, script code) through the
  // loader: the candidates are tried in order, relative to the file the node was read
  // from. done gets the URL that answered and its bytes, or ok = false (a warning
  // naming the first candidate is on the console then). "javascript:" and
  // "vrmlscript:" URLs are not fetched (ok = false, no message): they are code.
  using ResourceDone = std::function<void(bool ok, const std::string& url, std::string& bytes)>;
  void requestResource(const Node* requester, const MFString& urls, ResourceDone done);

  // Called when a script received an event in the running cascade.
  void noteScriptEvent(ScriptNode* s);
  // Called when a running script's url changed: once the events being delivered are
  // through, the engine shuts the script down and initialises it again (from its new
  // url), within the same cascade.
  void reloadScript(ScriptNode* s);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavonix
