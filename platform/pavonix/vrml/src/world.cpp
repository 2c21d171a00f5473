#include "pavonix/vrml/world.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "gzip.h"
#include "net/dataurl.h"
#include "pavonix/vrml/traverse.h"
#include "proto.h"
#include "world_impl.h"

namespace pavonix {

using internal::ExternFetch;
using internal::SceneImpl;


// --- text of a fetched file --------------------------------------------------------------

namespace {

// Decompresses when the bytes start like gzip; checks the VRML 2.0 header. Messages go
// to the console; false when there is nothing to read.
bool DecodeWorldText(World::Impl& w, std::string& data, const std::string& url) {
  if (internal::LooksGzipped(data.data(), data.size())) {
    std::string out, err;
    if (!internal::Inflate(data.data(), data.size(), out, w.limits.maxInflatedBytes, &err)) {
      w.console.error(url, 0, 0, err + "; reading what could be decompressed");
    }
    data.swap(out);
  }
  std::size_t skip = 0;
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xEF &&
      static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF)
    skip = 3;
  static constexpr std::string_view kHeader = "#VRML V2.0 utf8";
  std::string_view text(data.data() + skip, data.size() - skip);
  if (text.substr(0, kHeader.size()) != kHeader) {
    if (text.substr(0, 10) == "#VRML V1.0")
      w.console.error(url, 1, 1, "VRML 1.0 files are not supported (the header is \"#VRML V1.0\")");
    else
      w.console.error(url, 1, 1, "not a VRML 2.0 file: the first line must begin with \"#VRML V2.0 utf8\"");
    return false;
  }
  if (skip) data.erase(0, skip);
  // The header line is a comment for the tokenizer.
  return true;
}

std::string Fragment(const std::string& url) {
  if (net::IsDataUrl(url)) return {};
  std::size_t h = url.find('#');
  return h == std::string::npos ? std::string() : url.substr(h + 1);
}

// Whether a url is a URN (no address to fetch).
bool IsUrn(const std::string& url) {
  return url.size() > 4 && (url[0] == 'u' || url[0] == 'U') && (url[1] == 'r' || url[1] == 'R') &&
         (url[2] == 'n' || url[2] == 'N') && url[3] == ':';
}

// For "urn:web3d:vrml97:node:NAME" of a standard node, a prototype library whose one
// PROTO is that node with its whole interface, so an EXTERNPROTO naming the URN
// resolves to the browser's own node. False for any other url.
bool StandardNodeLibrary(const std::string& url, std::string* text) {
  static constexpr std::string_view kPrefix = "urn:web3d:vrml97:node:";
  if (url.size() <= kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kPrefix[i]) return false;
  const std::string name = url.substr(kPrefix.size());
  const NodeType* type = FindBuiltinNodeType(name);
  if (!type || type->kind() == NodeKind::Proto) return false;
  std::string head, body;
  for (int i = 0; i < type->fieldCount(); ++i) {
    const FieldDecl& d = type->decl(i);
    head += std::string("  ") + FieldAccessName(d.access) + " " + FieldTypeName(d.type) + " " + d.name;
    if (d.hasValue()) head += " " + ToVrml(d.defaultValue);
    head += "\n";
    body += "  " + d.name + " IS " + d.name + "\n";
  }
  *text = "#VRML V2.0 utf8\nPROTO " + name + " [\n" + head + "] {\n" + name + " {\n" + body + "} }\n";
  return true;
}

}  // namespace

// --- World::Impl -------------------------------------------------------------------------

namespace {

// Empties a node's node fields (and body, loaded roots), breaking reference cycles.
void ReleaseHeld(Node& n) {
  ForEachNodeField(n, [](FieldRef r) {
    if (r.type == FieldType::SFNode) r.as<SFNode>().reset();
    else r.as<MFNode>().clear();
  });
  if (n.kind() == NodeKind::Inline) static_cast<InlineNode&>(n).children.clear();
  if (n.kind() == NodeKind::Proto) static_cast<ProtoInstanceNode&>(n).setBody({}, {});
}

}  // namespace

void World::Impl::reset() {
  for (auto& s : requests) s->cancel(loader.get());
  requests.clear();
  if (engine)
    for (ScriptNode* s : scripts)
      if (s->initialized) engine->shutdown(*s, now);
  // Break reference cycles (USE of a node inside itself, scripts holding nodes).
  for (const NodePtr& n : checkNodes) nodes.push_back(n);
  checkNodes.clear();
  for (const NodePtr& n : nodes) ReleaseHeld(*n);
  for (auto& sc : scopes) sc->defs.clear();
  for (auto& sc : scenes) sc->roots.clear();
  queue.clear();
  head = 0;
  timeNodes.clear();
  scripts.clear();
  scriptsWithEvents.clear();
  reloads.clear();
  for (auto& s : stacks) s.clear();
  for (auto& a : all) a.clear();
  initialBind = {};
  initialEventsSent = false;
  replacePending = false;
  replacement.clear();
  externFetches.clear();
  libraries.clear();
  inlineChains.clear();
  nodes.clear();
  scenes.clear();
  scopes.clear();
  types.clear();
  main = nullptr;
  mainUrl.clear();
  started = false;
  nodeLimitReported = false;
  protoNodes = protoOuterStart = 0;
  protoLimitReported = false;
  now = 0;
  randomState = randomSeed;
  state = LoadState::Empty;
}

SceneImpl* World::Impl::readScene(std::string text, const std::string& url,
                                  std::shared_ptr<const std::vector<std::string>> chain,
                                  bool asMain, bool library, bool anyRoots,
                                  const std::string& context) {
  auto scene = std::make_unique<SceneImpl>();
  SceneImpl* s = scene.get();
  scenes.push_back(std::move(scene));
  s->url_ = url;
  s->text = std::make_shared<const std::string>(std::move(text));
  s->chain = std::move(chain);
  s->scope = newScope(nullptr, 0);
  internal::ReadOptions opts;
  opts.url = url;
  opts.text = s->text;
  opts.chain = s->chain;
  opts.library = library;
  opts.anyRoots = anyRoots;
  opts.context = context;
  bool wasMain = readingMain;
  readingMain = asMain;
  std::size_t first = nodes.size();
  ++reading;
  internal::ReadFile(*this, opts, *s->scope, s->roots);
  --reading;
  readingMain = wasMain;
  for (std::size_t i = first; i < nodes.size(); ++i) internal::ValidateGeometry(*this, *nodes[i]);
  // The text is kept only while prototypes of the file need it for their instances.
  opts.text.reset();
  if (s->text.use_count() == 1) s->text.reset();
  return s;
}

bool World::Impl::fetch(const std::string& base, const std::vector<std::string>& urls,
                        ResourceFetch::Done done) {
  std::string empty;
  if (!loader) {
    console.warning(base, 0, 0, "no resource loader: cannot fetch " +
                                    (urls.empty() ? std::string("(no URL)") : urls.front()));
    done(false, {}, empty);
    return false;
  }
  auto sink = ComPtr<ResourceFetch>::Attach(new ResourceFetch(nullptr));
  ResourceFetch* raw = sink.get();
  sink->setDone([this, raw, done = std::move(done)](bool ok, const std::string& url, std::string& data) {
    finishRequest(raw);
    done(ok, url, data);
  });
  if (!sink->start(loader.get(), base, urls)) {
    sink->OnComplete(hr::E_FAIL);
    return false;
  }
  requests.push_back(sink);
  return true;
}

void World::Impl::finishRequest(ResourceFetch* sink) {
  auto it = std::find_if(requests.begin(), requests.end(),
                         [&](const ComPtr<ResourceFetch>& s) { return s.get() == sink; });
  if (it != requests.end()) requests.erase(it);
}

void World::Impl::requestExtern(ProtoType* type) {
  std::string key = type->baseUrl;
  for (const std::string& u : type->urls) key += '\n' + u;
  auto it = externFetches.find(key);
  if (it != externFetches.end()) {
    std::shared_ptr<ExternFetch> f = it->second;
    type->fetch = f;
    if (f->state == ExternFetch::State::Loading) f->types.push_back(type);
    else resolveExtern(type);
    return;
  }
  auto f = std::make_shared<ExternFetch>();
  externFetches[key] = f;
  type->fetch = f;
  f->types.push_back(type);
  std::vector<std::string> urls = type->urls;
  std::string base = type->baseUrl;
  std::string name = type->name();
  // A standard node named by its URN is the browser's own; addresses before it in the
  // list are tried first, and it answers when they all fail.
  std::string urn, urnLibrary;
  std::size_t urnAt = urls.size();
  for (std::size_t i = 0; i < urls.size(); ++i)
    if (StandardNodeLibrary(urls[i], &urnLibrary)) {
      urn = urls[i];
      urnAt = i;
      break;
    }
  if (!urn.empty()) {
    std::vector<std::string> before;
    for (std::size_t i = 0; i < urnAt; ++i)
      if (!IsUrn(urls[i])) before.push_back(urls[i]);
    urls = std::move(before);
  }
  auto done = [this, f, base, name](bool ok, const std::string& url, std::string& data) {
    if (ok) {
      std::string bare = net::IsDataUrl(url) ? url : url.substr(0, url.find('#'));
      auto known = libraries.find(bare);
      if (known != libraries.end()) {
        // The same file, fetched for another of its prototypes: read once.
        f->scene = known->second;
        f->url = url;
        f->state = ExternFetch::State::Done;
      } else if (DecodeWorldText(*this, data, bare)) {
        f->scene = readScene(std::move(data), bare, nullptr, false, true);
        libraries[bare] = f->scene;
        f->url = url;
        f->state = ExternFetch::State::Done;
      } else {
        f->state = ExternFetch::State::Failed;
      }
    } else {
      f->state = ExternFetch::State::Failed;
      console.warning(base, 0, 0, "EXTERNPROTO " + name + ": none of its URLs could be loaded");
    }
    std::vector<ProtoType*> waiting = std::move(f->types);
    f->types.clear();
    for (ProtoType* t : waiting) resolveExtern(t);
  };
  if (!urn.empty()) {
    if (urls.empty()) {
      done(true, urn, urnLibrary);
      return;
    }
    fetch(base, urls, [done, urn, urnLibrary](bool ok, const std::string& url, std::string& data) mutable {
      if (ok) done(ok, url, data);
      else done(true, urn, urnLibrary);
    });
    return;
  }
  fetch(base, urls, done);
}

void World::Impl::failExtern(ProtoType* type) {
  type->failed = true;
  type->waiting.clear();
  resolveDependents(type);
}

void World::Impl::resolveDependents(ProtoType* type) {
  std::vector<ProtoType*> deps = std::move(type->dependents);
  type->dependents.clear();
  for (ProtoType* d : deps) resolveExtern(d);
}

void World::Impl::resolveExtern(ProtoType* type) {
  ExternFetch* f = type->fetch.get();
  if (!f || f->state != ExternFetch::State::Done || !f->scene) {
    failExtern(type);
    return;
  }
  // url#name names the PROTO; without a name, the file's first one.
  std::string want;
  for (const std::string& u : type->urls) {
    std::string frag = Fragment(u);
    std::string bare = u.substr(0, u.find('#'));
    if (!frag.empty() && (f->url.find(bare) != std::string::npos || type->urls.size() == 1)) {
      want = frag;
      break;
    }
  }
  if (want.empty()) want = Fragment(f->url);
  const internal::Scope* sc = f->scene->scope;
  const ProtoType* def = nullptr;
  for (const auto& [pname, ptype] : sc->protos) {
    if (want.empty() || pname == want) {
      def = static_cast<const ProtoType*>(ptype);
      break;
    }
  }
  if (def && def->external) {
    if (!def->definition && !def->failed) {
      // An EXTERNPROTO in its turn, still on the way: this one follows it.
      auto* next = const_cast<ProtoType*>(def);
      if (std::find(next->dependents.begin(), next->dependents.end(), type) == next->dependents.end())
        next->dependents.push_back(type);
      return;
    }
    def = def->definition;
  }
  if (!def) {
    console.warning(f->url, 0, 0,
                    "EXTERNPROTO " + type->name() + ": " +
                        (want.empty() ? std::string("the file defines no PROTO")
                                      : "the file defines no PROTO named '" + want + "'"));
    failExtern(type);
    return;
  }
  for (int i = 0; i < type->fieldCount(); ++i) {
    FieldDecl& d = type->mutableFields()[static_cast<std::size_t>(i)];
    int j = def->find(d.name);
    // An exposedField of the definition serves a field, eventIn or eventOut of the
    // same name and type (it is all three).
    const bool serves = j >= 0 && (def->decl(j).access == d.access || def->decl(j).access == FieldAccess::ExposedField);
    if (j < 0 || def->decl(j).type != d.type || !serves) {
      console.warning(type->baseUrl, 0, 0,
                      "EXTERNPROTO " + type->name() + ": " + FieldAccessName(d.access) + " " +
                          FieldTypeName(d.type) + " " + d.name +
                          " does not match the definition in " + f->url);
      continue;
    }
    if (d.hasValue()) d.defaultValue = def->decl(j).defaultValue;
  }
  type->definition = def;
  std::array<std::size_t, kBindableKindCount> before{};
  for (int k = 0; k < kBindableKindCount; ++k) before[static_cast<std::size_t>(k)] = all[static_cast<std::size_t>(k)].size();
  std::vector<std::weak_ptr<Node>> waiting = std::move(type->waiting);
  type->waiting.clear();
  for (auto& w : waiting)
    if (NodePtr n = w.lock(); n && n->world() == self)
      internal::Instantiate(*this, static_cast<ProtoInstanceNode&>(*n));
  bool newBindables = false;
  for (int k = 0; k < kBindableKindCount; ++k)
    newBindables |= all[static_cast<std::size_t>(k)].size() > before[static_cast<std::size_t>(k)];
  if (newBindables) bindLateArrivals();
  resolveDependents(type);
}

void World::Impl::bindLateArrivals() {
  if (!main) return;
  // The first bindable of each kind in the main file's reading order (depth first,
  // prototype bodies in place of their instances, not into Inlines).
  std::array<BindableNode*, kBindableKindCount> first{};
  Traverse(main->roots, {.protoBodies = true, .inlines = false}, [&](const NodePtr& n, const VisitContext&) {
    if (auto* b = dynamic_cast<BindableNode*>(n.get())) {
      auto& slot = first[static_cast<std::size_t>(b->bindableKind())];
      if (!slot) slot = b;
    }
    return true;
  });
  for (int k = 0; k < kBindableKindCount; ++k) {
    auto i = static_cast<std::size_t>(k);
    BindableNode* b = first[i];
    auto& st = stacks[i];
    if (!b || b == initialBind[i]) continue;
    if (!initialEventsSent) {
      // Not started yet: the binding at load is still the initial one; it moves to
      // the node that comes first in the file unless a set_bind changed it already.
      bool untouched = st.empty() || (st.size() == 1 && st.back() == initialBind[i]);
      if (!untouched) continue;
      if (!st.empty()) st.back()->isBound = false;
      st.assign(1, b);
      b->isBound = true;
      initialBind[i] = b;
    } else if (st.empty()) {
      // Running with nothing of that kind bound: the late one is bound now.
      initialBind[i] = b;
      if (running) self->bind(b, true, now);
      else runOutside([&] { self->bind(b, true, now); });
    }
  }
}

void World::Impl::deliver(Node* to, int index, const FieldValue& v) {
  to->processEvent(index, v, now);
}

void World::Impl::runCascade() {
  if (running) return;
  running = true;
  for (int rounds = 0; rounds < 1000; ++rounds) {
    while (head < queue.size()) {
      Pending p = std::move(queue[head++]);
      deliver(p.to, p.index, p.value);
    }
    queue.clear();
    head = 0;
    if (!reloads.empty()) {
      // Outside every call into those scripts: the old code ends, the new one starts.
      std::vector<ScriptNode*> list;
      list.swap(reloads);
      for (ScriptNode* s : list) {
        if (!engine || !s->initialized || s->world() != self) continue;
        engine->shutdown(*s, now);
        engine->initialize(*s, now);
      }
      if (head < queue.size()) continue;
    }
    if (scriptsWithEvents.empty()) break;
    std::vector<ScriptNode*> list;
    list.swap(scriptsWithEvents);
    for (ScriptNode* s : list) {
      s->eventsPending = false;
      if (engine) engine->eventsProcessed(*s, now);
    }
    if (queue.empty()) break;
  }
  running = false;
}

void World::Impl::sendInitialEvents() {
  if (initialEventsSent) return;
  initialEventsSent = true;
  for (int k = 0; k < kBindableKindCount; ++k) {
    BindableNode* n = initialBind[static_cast<std::size_t>(k)];
    if (!n) continue;
    const auto& st = stacks[static_cast<std::size_t>(k)];
    if (st.empty() || st.back() != n) continue;
    n->emit(n->isBoundIndex(), true);
    if (n->kind() == NodeKind::Viewpoint) n->emit(ViewpointNode::kBindTime, now);
  }
}

// --- replacing the content ------------------------------------------------------------------

void World::Impl::applyReplacement() {
  MFNode roots = std::move(replacement);
  replacement.clear();
  replacePending = false;
  ++busy;

  // The old content's scripts end first; what they send on the way out goes nowhere.
  if (engine)
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      ScriptNode* s = scripts[i];
      if (!s->initialized) continue;
      s->initialized = false;
      engine->shutdown(*s, now);
    }
  queue.clear();
  head = 0;
  for (ScriptNode* s : scriptsWithEvents) s->eventsPending = false;
  scriptsWithEvents.clear();
  reloads.clear();
  replacePending = false;  // a shutdown asking again is too late
  replacement.clear();

  for (const NodePtr& r : roots) self->adoptTree(r);

  // What the new roots reach stays, in the order of a file's reading (depth first).
  // Bindables in the roots' own text (not inside Inlines) take part in the initial
  // binding; DEF names outside prototype bodies and Inlines name the new top level.
  std::unordered_set<Node*> keep;
  std::array<BindableNode*, kBindableKindCount> first{};
  auto top = std::make_unique<SceneImpl>();
  top->url_ = mainUrl;
  top->roots = roots;
  top->scope = newScope(nullptr, 0);
  Traverse(roots, {.protoBodies = true, .inlines = true}, [&](const NodePtr& node, const VisitContext& at) {
    keep.insert(node.get());
    if (!at.inInline) {
      if (auto* b = dynamic_cast<BindableNode*>(node.get())) {
        auto& slot = first[static_cast<std::size_t>(b->bindableKind())];
        if (!slot) slot = b;
      }
      if (!at.inBody && !node->name().empty()) top->scope->defs.emplace(node->name(), node);
    }
    return true;
  });

  std::vector<NodePtr> dropped;
  std::vector<NodePtr> kept;
  kept.reserve(nodes.size());
  for (NodePtr& n : nodes) (keep.count(n.get()) ? kept : dropped).push_back(std::move(n));
  nodes = std::move(kept);
  auto gone = [&](const Node* n) { return n && !keep.count(const_cast<Node*>(n)); };

  // Routes from what stays into what goes would point at released nodes.
  for (const NodePtr& n : nodes) {
    std::vector<Node::RouteTarget> stale;
    for (const Node::RouteTarget& r : n->routes())
      if (gone(r.to)) stale.push_back(r);
    for (const Node::RouteTarget& r : stale) n->removeRoute(r.fromField, r.to, r.toField);
  }
  auto keepOnly = [&](auto& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](auto* p) { return gone(p); }), list.end());
  };
  keepOnly(timeNodes);
  keepOnly(scripts);
  for (auto& a : all) keepOnly(a);
  for (auto& st : stacks) {
    for (BindableNode* b : st) b->isBound = false;
    st.clear();
  }
  for (auto& a : all)
    for (BindableNode* b : a) b->isBound = false;
  initialBind = first;
  for (int k = 0; k < kBindableKindCount; ++k) {
    BindableNode* b = initialBind[static_cast<std::size_t>(k)];
    if (!b) continue;
    stacks[static_cast<std::size_t>(k)].push_back(b);
    b->isBound = true;
  }
  initialEventsSent = false;

  for (auto& sc : scopes)
    for (auto it = sc->defs.begin(); it != sc->defs.end();)
      it = gone(it->second.get()) ? sc->defs.erase(it) : std::next(it);
  for (auto& sc : scenes)
    sc->roots.erase(std::remove_if(sc->roots.begin(), sc->roots.end(),
                                   [&](const NodePtr& n) { return gone(n.get()); }),
                    sc->roots.end());
  for (auto it = inlineChains.begin(); it != inlineChains.end();)
    it = gone(it->first) ? inlineChains.erase(it) : std::next(it);
  for (const NodePtr& n : dropped) n->world_ = nullptr;
  main = top.get();
  scenes.push_back(std::move(top));
  if (state != LoadState::Loading) state = LoadState::Loaded;

  if (replaced) {
    std::function<void()> tell = replaced;  // the handler may replace itself
    tell();
  }
  // Whatever the handler sent to nodes that left goes nowhere; nodes it took back
  // into the world (adopt) stay whole.
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const Pending& p) { return p.to->world() != self; }),
              queue.end());
  for (const NodePtr& n : dropped) {
    if (n->world() != self) {
      ReleaseHeld(*n);
      n->routes_.clear();
      continue;
    }
    std::vector<Node::RouteTarget> stale;
    for (const Node::RouteTarget& r : n->routes())
      if (r.to->world() != self) stale.push_back(r);
    for (const Node::RouteTarget& r : stale) n->removeRoute(r.fromField, r.to, r.toField);
  }
  dropped.clear();
  --busy;
}

// --- World -----------------------------------------------------------------------------------

World::World() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

World::~World() {
  impl_->reset();
  if (impl_->guard) impl_->guard->detach();
  impl_->loader.reset();
}

Console& World::console() { return impl_->console; }
const Console& World::console() const { return impl_->console; }

void World::setResourceLoader(IResourceLoader* loader) {
  if (!loader) {
    for (auto& s : impl_->requests) s->cancel(impl_->loader.get());
    impl_->requests.clear();
  }
  if (impl_->guard) impl_->guard->detach();
  impl_->guard = nullptr;
  impl_->loader.reset();
  if (loader) {
    auto* guard = new internal::OriginGuard(
        loader, internal::OriginContext{&impl_->console, &impl_->mainUrl, &impl_->trustedSites});
    impl_->guard = guard;
    impl_->loader = ComPtr<IResourceLoader>::Attach(guard);
  }
}
IResourceLoader* World::resourceLoader() const { return impl_->loader.get(); }

void World::setTrustedSites(std::vector<std::string> sites) { impl_->trustedSites = std::move(sites); }

bool World::mayOpen(const std::string& url) {
  return internal::CheckOrigin(internal::OriginContext{&impl_->console, &impl_->mainUrl, &impl_->trustedSites},
                               impl_->mainUrl, url);
}

void World::setScriptEngine(ScriptEngine* engine) {
  Impl& w = *impl_;
  if (w.engine && w.engine != engine)
    for (ScriptNode* s : w.scripts)
      if (s->initialized) {
        w.engine->shutdown(*s, w.now);
        s->initialized = false;
      }
  w.engine = engine;
}
ScriptEngine* World::scriptEngine() const { return impl_->engine; }
void World::setLimits(const ParseLimits& limits) { impl_->limits = limits; }
const ParseLimits& World::limits() const { return impl_->limits; }

bool World::loadBuffer(const void* data, std::size_t size, const std::string& url) {
  return loadText(std::string(static_cast<const char*>(data), size), url);
}

bool World::loadText(std::string text, const std::string& url) {
  Impl& w = *impl_;
  w.reset();
  w.mainUrl = url;
  if (!DecodeWorldText(w, text, url)) {
    w.state = LoadState::Failed;
    return false;
  }
  auto chain = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{url});
  w.main = w.readScene(std::move(text), url, chain, true, false);
  for (int k = 0; k < kBindableKindCount; ++k) {
    BindableNode* n = w.initialBind[static_cast<std::size_t>(k)];
    if (!n) continue;
    w.stacks[static_cast<std::size_t>(k)].push_back(n);
    n->isBound = true;
  }
  w.state = LoadState::Loaded;
  return true;
}

bool World::loadString(std::string_view text, const std::string& url) {
  return loadBuffer(text.data(), text.size(), url);
}

void World::loadUrl(const std::string& url) {
  Impl& w = *impl_;
  w.state = LoadState::Loading;
  w.fetch({}, {url}, [this, url](bool ok, const std::string& got, std::string& data) {
    if (!ok) {
      impl_->reset();
      impl_->mainUrl = url;
      impl_->console.error(url, 0, 0, "the world could not be loaded");
      impl_->state = LoadState::Failed;
      return;
    }
    loadText(std::move(data), got.empty() ? url : got);
  });
}

World::LoadState World::loadState() const { return impl_->state; }

int World::pendingRequests() const {
  int n = 0;
  for (const auto& s : impl_->requests)
    if (!s->finished()) ++n;
  return n;
}

const std::string& World::url() const { return impl_->mainUrl; }

const MFNode& World::rootNodes() const {
  static const MFNode empty;
  return impl_->main ? impl_->main->roots : empty;
}

Node* World::findNode(std::string_view defName) const {
  return impl_->main ? impl_->main->findNode(defName) : nullptr;
}

const Scene* World::scene() const { return impl_->main; }

WorldInfoNode* World::worldInfo() const {
  for (const NodePtr& n : impl_->nodes)
    if (n->kind() == NodeKind::WorldInfo) return static_cast<WorldInfoNode*>(n.get());
  return nullptr;
}

void World::advanceTo(double t) {
  Impl& w = *impl_;
  if (w.started && t < w.now) t = w.now;
  w.now = t;
  w.replaceIfIdle();
  ++w.cascade;
  ++w.busy;
  w.started = true;
  w.sendInitialEvents();
  if (w.engine)
    for (std::size_t i = 0; i < w.scripts.size(); ++i) {
      ScriptNode* s = w.scripts[i];
      if (!s->initialized) {
        s->initialized = true;
        w.engine->initialize(*s, t);
      }
    }
  for (std::size_t i = 0; i < w.timeNodes.size(); ++i) w.timeNodes[i]->tick(t);
  w.runCascade();
  --w.busy;
  w.replaceIfIdle();
}

void World::setRandomSeed(std::uint64_t seed) { impl_->randomSeed = impl_->randomState = seed; }
std::uint64_t World::randomSeed() const { return impl_->randomSeed; }

double World::nextRandom() {
  // SplitMix64: the same numbers on every machine and with every standard library.
  std::uint64_t z = (impl_->randomState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

double World::now() const { return impl_->now; }

double World::nextWake(double now) const {
  const Impl& w = *impl_;
  double wake = std::numeric_limits<double>::infinity();
  for (const TimeDependentNode* n : w.timeNodes) wake = std::min(wake, n->nextWake(now));
  return wake;
}
bool World::started() const { return impl_->started; }
std::uint64_t World::cascadeId() const { return impl_->cascade; }

bool World::sendEvent(Node* node, std::string_view eventIn, const FieldValue& value) {
  Impl& w = *impl_;
  if (!node) return false;
  int i = node->nodeType().findEventIn(eventIn);
  if (i < 0) {
    w.console.error(node->sourceUrl(), 0, 0,
                    node->typeName() + " has no eventIn '" + std::string(eventIn) + "'");
    return false;
  }
  if (node->nodeType().decl(i).type != TypeOf(value)) {
    w.console.error(node->sourceUrl(), 0, 0,
                    "event for " + node->typeName() + "." + std::string(eventIn) + " must be " +
                        FieldTypeName(node->nodeType().decl(i).type) + ", not " +
                        FieldTypeName(TypeOf(value)));
    return false;
  }
  if (w.running) {
    queueEvent(node, i, value);
    return true;
  }
  ++w.cascade;
  ++w.busy;
  queueEvent(node, i, value);
  w.runCascade();
  --w.busy;
  w.replaceIfIdle();
  return true;
}

bool World::addRoute(Node* from, std::string_view eventOut, Node* to, std::string_view eventIn,
                     std::string* error) {
  auto fail = [&](std::string e) {
    if (error) *error = std::move(e);
    return false;
  };
  if (!from || !to) return fail("ROUTE needs two nodes");
  int out = from->nodeType().findEventOut(eventOut);
  if (out < 0) return fail(from->typeName() + " has no eventOut '" + std::string(eventOut) + "'");
  int in = to->nodeType().findEventIn(eventIn);
  if (in < 0) return fail(to->typeName() + " has no eventIn '" + std::string(eventIn) + "'");
  FieldType a = from->nodeType().decl(out).type, b = to->nodeType().decl(in).type;
  if (a != b)
    return fail(std::string("the eventOut is ") + FieldTypeName(a) + " but the eventIn is " +
                FieldTypeName(b));
  from->addRoute(out, to, in);
  return true;
}

bool World::deleteRoute(Node* from, std::string_view eventOut, Node* to, std::string_view eventIn) {
  if (!from || !to) return false;
  int out = from->nodeType().findEventOut(eventOut);
  int in = to->nodeType().findEventIn(eventIn);
  if (out < 0 || in < 0) return false;
  return from->removeRoute(out, to, in);
}

bool World::replaceWorld(const MFNode& nodes) {
  for (const NodePtr& n : nodes)
    if (n && n->world() && n->world() != this) return false;
  Impl& w = *impl_;
  w.replacement = nodes;
  w.replacePending = true;
  return true;
}

bool World::replacementPending() const { return impl_->replacePending; }

void World::setReplacedHandler(ReplacedHandler handler) { impl_->replaced = std::move(handler); }

const std::vector<BindableNode*>& World::bindStack(BindableKind kind) const {
  return impl_->stacks[static_cast<std::size_t>(kind)];
}
BindableNode* World::bound(BindableKind kind) const {
  const auto& s = bindStack(kind);
  return s.empty() ? nullptr : s.back();
}
ViewpointNode* World::boundViewpoint() const {
  return static_cast<ViewpointNode*>(bound(BindableKind::Viewpoint));
}
NavigationInfoNode* World::boundNavigationInfo() const {
  return static_cast<NavigationInfoNode*>(bound(BindableKind::NavigationInfo));
}
BackgroundNode* World::boundBackground() const {
  return static_cast<BackgroundNode*>(bound(BindableKind::Background));
}
FogNode* World::boundFog() const { return static_cast<FogNode*>(bound(BindableKind::Fog)); }
const std::vector<BindableNode*>& World::bindables(BindableKind kind) const {
  return impl_->all[static_cast<std::size_t>(kind)];
}

void World::adopt(const NodePtr& n) {
  if (!n || n->world_ == this) return;
  n->world_ = this;
  impl_->nodes.push_back(n);
  n->attached();
}

void World::adoptTree(const NodePtr& root) {
  // Not into what is in this world already, nor into Inlines (their roots are the
  // world's own once loaded).
  Traverse({root}, {.protoBodies = true, .inlines = false}, [&](const NodePtr& n, const VisitContext&) {
    if (n->world_ == this) return false;
    adopt(n);
    return true;
  });
}

MFNode World::createVrmlFromString(std::string_view text, const std::string& baseUrl) {
  Impl& w = *impl_;
  std::string url = baseUrl.empty() ? w.mainUrl : baseUrl;
  auto chain = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{url});
  internal::SceneImpl* s =
      w.readScene(std::string(text), url, chain, false, false, true, "createVrmlFromString");
  return s->roots;
}

MFNode World::createVrmlFromFile(std::string bytes, const std::string& url) {
  Impl& w = *impl_;
  if (!DecodeWorldText(w, bytes, url)) return {};
  std::string bare = net::IsDataUrl(url) ? url : url.substr(0, url.find('#'));
  auto chain = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{bare});
  return w.readScene(std::move(bytes), bare, chain, false, false, true)->roots;
}

void World::queueEvent(Node* to, int index, const FieldValue& value) {
  if (!to) return;
  impl_->queue.push_back({to, index, value});
}

void World::registerTimeDependent(TimeDependentNode* n) { impl_->timeNodes.push_back(n); }

void World::registerBindable(BindableNode* n) {
  Impl& w = *impl_;
  std::size_t k = static_cast<std::size_t>(n->bindableKind());
  w.all[k].push_back(n);
  if (w.readingMain && !w.initialBind[k]) w.initialBind[k] = n;
}

void World::registerScript(ScriptNode* s) { impl_->scripts.push_back(s); }

void World::bind(BindableNode* n, bool on, double t) {
  auto& st = impl_->stacks[static_cast<std::size_t>(n->bindableKind())];
  auto sendBound = [&](BindableNode* b, bool v) {
    b->emit(b->isBoundIndex(), v);
    if (v && b->kind() == NodeKind::Viewpoint) b->emit(ViewpointNode::kBindTime, t);
  };
  auto it = std::find(st.begin(), st.end(), n);
  if (on) {
    if (!st.empty() && st.back() == n) return;  // already bound
    if (!st.empty()) sendBound(st.back(), false);
    if (it != st.end()) st.erase(it);
    st.push_back(n);
    sendBound(n, true);
  } else {
    if (it == st.end()) return;
    bool wasTop = (it + 1 == st.end());
    st.erase(it);
    if (wasTop) {
      sendBound(n, false);
      if (!st.empty()) sendBound(st.back(), true);
    }
  }
}

void World::requestInline(InlineNode* n) {
  Impl& w = *impl_;
  std::shared_ptr<const std::vector<std::string>> chain;
  auto it = w.inlineChains.find(n);
  if (it != w.inlineChains.end()) chain = it->second;
  if (!chain) chain = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{w.mainUrl});
  if (static_cast<int>(chain->size()) > w.limits.maxInlineDepth) {
    w.console.error(n->sourceUrl(), n->sourceLine(), n->sourceColumn(),
                    "Inline nested more than " + std::to_string(w.limits.maxInlineDepth) +
                        " files deep; not loaded");
    n->loadState = InlineNode::LoadState::Failed;
    return;
  }
  if (n->url.empty()) {
    n->children.clear();
    n->loadState = InlineNode::LoadState::None;
    n->touch();
    return;
  }
  n->loadState = InlineNode::LoadState::Loading;
  std::string base = n->sourceUrl();
  std::string firstUrl = n->url.front();
  int line = n->sourceLine(), col = n->sourceColumn();
  std::weak_ptr<Node> weak = n->weak_from_this();
  w.fetch(base, n->url, [this, weak, chain, base, firstUrl, line, col](bool ok, const std::string& url,
                                                                     std::string& data) {
    Impl& wi = *impl_;
    // The Inline may have left the world (replaceWorld) while its file was on the way.
    NodePtr keep = weak.lock();
    if (!keep || keep->world() != this) return;
    auto* inl = static_cast<InlineNode*>(keep.get());
    if (!ok) {
      wi.console.warning(base, line, col, "Inline: could not load \"" + firstUrl + "\"" +
                                              (inl->url.size() > 1 ? " or its alternatives" : ""));
      inl->loadState = InlineNode::LoadState::Failed;
      return;
    }
    std::string bare = url.substr(0, url.find('#'));
    for (const std::string& anc : *chain)
      if (anc == bare) {
        wi.console.error(base, line, col, "Inline recursion: \"" + bare +
                                              "\" includes itself; not loaded again");
        inl->loadState = InlineNode::LoadState::Failed;
        return;
      }
    if (wi.nodes.size() >= wi.limits.maxNodes) {
      wi.console.error(base, line, col, "Inline \"" + bare + "\" not loaded: the world has reached " +
                                            std::to_string(wi.limits.maxNodes) + " nodes");
      inl->loadState = InlineNode::LoadState::Failed;
      return;
    }
    if (!DecodeWorldText(wi, data, bare)) {
      inl->loadState = InlineNode::LoadState::Failed;
      return;
    }
    std::vector<std::string> next{bare};
    next.insert(next.end(), chain->begin(), chain->end());
    SceneImpl* s = wi.readScene(std::move(data), bare,
                                std::make_shared<const std::vector<std::string>>(std::move(next)),
                                false, false);
    inl->children = s->roots;
    inl->loadedUrl = bare;
    inl->loadState = InlineNode::LoadState::Loaded;
    inl->touch();
  });
}

void World::requestResource(const Node* requester, const MFString& urls, ResourceDone done) {
  Impl& w = *impl_;
  std::vector<std::string> fetchable;
  for (const std::string& u : urls)
    if (u.rfind("javascript:", 0) != 0 && u.rfind("vrmlscript:", 0) != 0 && !u.empty())
      fetchable.push_back(u);
  std::string none;
  if (fetchable.empty()) {
    done(false, {}, none);
    return;
  }
  std::string base = requester ? requester->sourceUrl() : w.mainUrl;
  int line = requester ? requester->sourceLine() : 0;
  int col = requester ? requester->sourceColumn() : 0;
  std::string what = requester ? requester->typeName() : std::string("resource");
  std::string first = fetchable.front();
  std::size_t count = fetchable.size();
  w.fetch(base, fetchable, [this, base, line, col, what, first, count, done = std::move(done)](
                               bool ok, const std::string& url, std::string& data) {
    if (!ok)
      impl_->console.warning(base, line, col, what + ": could not load \"" + first + "\"" +
                                                  (count > 1 ? " or its alternatives" : ""));
    done(ok, url, data);
  });
}

void World::reloadScript(ScriptNode* s) {
  auto& r = impl_->reloads;
  if (std::find(r.begin(), r.end(), s) == r.end()) r.push_back(s);
}

void World::noteScriptEvent(ScriptNode* s) {
  if (!s->eventsPending) {
    s->eventsPending = true;
    impl_->scriptsWithEvents.push_back(s);
  }
}

}  // namespace pavonix
