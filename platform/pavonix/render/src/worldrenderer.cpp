#include "pavonix/render/worldrenderer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "pavonix/render/mesh.h"
#include "pavonix/render/meshinput.h"
#include "pavonix/render/movie.h"
#include "pavonix/render/renderer.h"
#include "pavonix/render/text.h"
#include "pavonix/render/texture.h"
// The engine's inline accessors trip GCC's flow-based null check once inlined
// here (every pointer is tested before use).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include "pavonix/vrml/world.h"
#include "pavonix/vrml/fetch.h"
#pragma GCC diagnostic pop

namespace pavonix {
namespace {

// Combined revision of a node and the nodes its geometry reads from.
struct Revision {
  const Node* parts[5] = {};
  std::uint64_t revs[5] = {};
  bool operator==(const Revision&) const = default;
};

void AddPart(Revision& r, int i, Node* n) {
  Node* p = n ? n->primary() : nullptr;
  r.parts[i] = p;
  r.revs[i] = p ? p->revision() : 0;
}

}  // namespace

struct WorldRenderer::Impl {
  Renderer renderer;
  FontLibrary fonts;
  FrameDesc frame;
  RenderStats stats;

  struct MeshEntry {
    std::weak_ptr<Node> owner;
    Revision revision;
    GpuMesh mesh;
    std::unique_ptr<Texture> textTexture;  // glyph atlas of a Text node
    bool valid = false;
    std::size_t vertices = 0;  // counted against the world's budget
  };
  std::unordered_map<const Node*, std::unique_ptr<MeshEntry>> meshes;

  struct Resource {
    ~Resource() {
      if (fetch) fetch->cancel();
    }
    ComPtr<ResourceFetch> fetch;
    bool fetched = false, fetchedOk = false;
    std::vector<std::uint8_t> data;
    bool decoded = false, failed = false;
    std::string name;  // the first URL, for messages
    Texture texture;
    std::unique_ptr<MovieDecoder> movie;
    double movieTime = -1;
    Image scratch;
  };
  struct TextureEntry {
    std::weak_ptr<Node> owner;
    std::uint64_t revision = ~0ull;
    Resource* resource = nullptr;       // ImageTexture, MovieTexture, Background faces
    std::unique_ptr<Texture> own;        // PixelTexture
    MFString urls;                       // MovieTexture: the urls fetched
  };
  std::unordered_map<std::string, std::unique_ptr<Resource>> resources;
  std::unordered_map<const Node*, std::unique_ptr<TextureEntry>> textures;
  struct BackgroundEntry {
    std::weak_ptr<Node> owner;
    std::uint64_t revision = ~0ull;
    Resource* faces[6] = {};
  };
  BackgroundEntry background;

  // Traversal state.
  struct Scope {
    int parent;
    std::uint32_t firstLight, lightCount;  // directional lights of this group
    std::uint32_t rangeFirst = 0, rangeCount = 0;
  };
  std::vector<Scope> scopes;
  std::vector<std::uint32_t> scopedLights;  // indices into frame.lights
  std::vector<std::uint32_t> globalLights;
  std::vector<int> itemScope;
  MeshInputBuilder meshInput;
  Vec3 viewerWorld, viewerUpWorld;
  Mat4 viewMatrix;
  World* world = nullptr;
  const Scene* scene = nullptr;

  // Accumulation series.
  double seriesTime = 0;
  Mat4 seriesView;
  int seriesPasses = 0;
  bool seriesValid = false;

  void Message(const Node* n, const std::string& text) {
    if (!world) return;
    world->console().warning(n ? n->sourceUrl() : std::string(), n ? n->sourceLine() : 0,
                             n ? n->sourceColumn() : 0, text);
  }

  Resource* Fetch(const std::string& base, const MFString& urls, const Node* owner);
  void Poll(Resource& r, const Node* owner, bool movie);
  const Texture* TextureFor(Node* textureNode, bool* repeatS, bool* repeatT);
  MeshEntry* MeshFor(Node* geometry);
  bool BuildMesh(Node* geometry, MeshEntry& e);
  // What one world may cost the GPU and the memory behind it.
  static constexpr std::size_t kMaxShapeVertices = 2'000'000;
  static constexpr std::size_t kMaxWorldVertices = 8'000'000;
  static constexpr std::size_t kMaxTextBytes = 100'000;  // all strings of one Text node
  // Why the geometry may not be built at all (empty: it may).
  static std::string OverBudget(Node* geometry);
  std::size_t WorldVertices() const;
  void Traverse(Node* n, const Mat4& model, int scope);
  void AddShape(ShapeNode* shape, const Mat4& model, int scope);
  bool FindTransform(Node* n, const Node* target, const Mat4& model, Mat4* out);
  void SetupBackground(BackgroundNode* bg, const RenderOptions& options);
  void FinishLights();
};

WorldRenderer::WorldRenderer() : impl_(std::make_unique<Impl>()) {}
WorldRenderer::~WorldRenderer() = default;

bool WorldRenderer::Init(std::string* error) { return impl_->renderer.Init(error); }

const RenderStats& WorldRenderer::Stats() const { return impl_->stats; }

int WorldRenderer::PendingResources() const {
  int n = 0;
  for (const auto& [url, r] : impl_->resources)
    if (r->fetch && !r->fetched) ++n;
  return n;
}

WorldRenderer::Impl::Resource* WorldRenderer::Impl::Fetch(const std::string& base, const MFString& urls,
                                                          const Node* owner) {
  if (urls.empty()) return nullptr;
  std::string key = base + '\n';
  for (const std::string& u : urls) key += u + '\n';
  auto it = resources.find(key);
  if (it != resources.end()) return it->second.get();
  auto r = std::make_unique<Resource>();
  r->name = urls[0];
  IResourceLoader* loader = world ? world->resourceLoader() : nullptr;
  if (!loader) {
    Message(owner, "no resource loader for \"" + urls[0] + "\"; shown untextured");
    r->failed = true;
  } else {
    Resource* raw = r.get();
    r->fetch = ComPtr<ResourceFetch>::Attach(new ResourceFetch([raw](bool ok, const std::string&, std::string& data) {
      raw->fetched = true;
      raw->fetchedOk = ok;
      raw->data.assign(data.begin(), data.end());
    }));
    if (!r->fetch->start(loader, base, urls)) {
      Message(owner, "cannot request \"" + urls[0] + "\"; shown untextured");
      r->failed = true;
      r->fetch.reset();
    }
  }
  Resource* raw = r.get();
  resources.emplace(std::move(key), std::move(r));
  return raw;
}

void WorldRenderer::Impl::Poll(Resource& r, const Node* owner, bool movie) {
  if (r.decoded || r.failed || !r.fetch || !r.fetched) return;
  if (!r.fetchedOk) {
    r.failed = true;
    Message(owner, "\"" + r.name + "\" could not be fetched; shown untextured");
    r.data.clear();
    return;
  }
  std::string error;
  if (movie) {
    r.movie = std::make_unique<MovieDecoder>();
    if (!r.movie->Open(std::move(r.data), &error)) {
      r.failed = true;
      r.movie.reset();
      Message(owner, "\"" + r.name + "\" is not a decodable movie (" + error + "); shown untextured");
      return;
    }
    r.decoded = true;
    return;
  }
  Image img;
  if (!DecodeImage(r.data, &img, &error) || !r.texture.Upload(img)) {
    r.failed = true;
    Message(owner, "\"" + r.name + "\" is not a decodable image (" + error + "); shown untextured");
  } else {
    r.decoded = true;
    ++stats.textureLoads;
  }
  r.data.clear();
  r.data.shrink_to_fit();
}

const Texture* WorldRenderer::Impl::TextureFor(Node* node, bool* repeatS, bool* repeatT) {
  Node* n = node ? node->primary() : nullptr;
  if (!n) return nullptr;
  auto& slot = textures[n];
  if (!slot) slot = std::make_unique<TextureEntry>();
  TextureEntry& e = *slot;
  bool stale = e.owner.expired() || e.owner.lock().get() != n || e.revision != n->revision();
  if (auto* it = As<ImageTextureNode>(n)) {
    *repeatS = it->repeatS;
    *repeatT = it->repeatT;
    if (stale) {
      e.owner = n->weak_from_this();
      e.revision = n->revision();
      e.resource = Fetch(n->sourceUrl(), it->url, n);
    }
    if (!e.resource) return nullptr;
    Poll(*e.resource, n, false);
    return e.resource->decoded ? &e.resource->texture : nullptr;
  }
  if (auto* pt = As<PixelTextureNode>(n)) {
    *repeatS = pt->repeatS;
    *repeatT = pt->repeatT;
    if (stale) {
      e.owner = n->weak_from_this();
      e.revision = n->revision();
      e.own.reset();
      const SFImage& im = pt->image;
      Image img;
      std::string error;
      size_t need = static_cast<size_t>(std::max(im.width, 0)) * static_cast<size_t>(std::max(im.height, 0)) *
                    static_cast<size_t>(std::max(im.components, 0));
      if (im.width > 0 && im.height > 0 && im.components >= 1 && im.components <= 4 &&
          im.width <= kMaxImageSide && im.height <= kMaxImageSide && im.pixels.size() >= need) {
        img.width = im.width;
        img.height = im.height;
        img.components = im.components;
        img.pixels.assign(im.pixels.begin(), im.pixels.begin() + static_cast<std::ptrdiff_t>(need));
        e.own = std::make_unique<Texture>();
        if (!e.own->Upload(img)) e.own.reset();
      } else if (im.width != 0 || im.height != 0) {
        Message(n, "PixelTexture: image does not match its size; shown untextured");
      }
    }
    return e.own.get();
  }
  if (auto* mt = As<MovieTextureNode>(n)) {
    *repeatS = mt->repeatS;
    *repeatT = mt->repeatT;
    // The node's revision moves with its events while it plays; only a new
    // url means another movie.
    if (stale && (e.revision == ~0ull || mt->url != e.urls)) {
      e.owner = n->weak_from_this();
      e.urls = mt->url;
      e.resource = Fetch(n->sourceUrl(), mt->url, n);
    }
    e.revision = n->revision();
    if (!e.resource) return nullptr;
    Resource& r = *e.resource;
    Poll(r, n, true);
    if (!r.decoded || !r.movie) return nullptr;
    // The movie time follows the scene time: before startTime the first frame,
    // while active (now - startTime) x speed, looping over the duration.
    double now = world ? world->now() : 0;
    double dur = r.movie->Duration();
    double t = 0;
    if (now > mt->startTime) {
      double elapsed = (now - mt->startTime) * mt->speed;
      if (mt->stopTime > mt->startTime && now >= mt->stopTime) elapsed = (mt->stopTime - mt->startTime) * mt->speed;
      if (dur > 0) {
        if (mt->loop) {
          t = std::fmod(elapsed, dur);
          if (t < 0) t += dur;
        } else {
          t = std::clamp(elapsed, 0.0, dur);
          if (mt->speed < 0) t = dur + elapsed < 0 ? 0 : dur + elapsed;
        }
      }
    } else if (mt->speed < 0) {
      t = dur;
    }
    if (t != r.movieTime) {
      if (r.movie->FrameAt(t, &r.scratch)) r.texture.Upload(r.scratch);
      r.movieTime = t;
    }
    return r.texture.Id() ? &r.texture : nullptr;
  }
  return nullptr;
}

WorldRenderer::Impl::MeshEntry* WorldRenderer::Impl::MeshFor(Node* geometry) {
  auto& slot = meshes[geometry];
  if (!slot) slot = std::make_unique<MeshEntry>();
  MeshEntry& e = *slot;
  Revision rev;
  AddPart(rev, 0, geometry);
  if (auto* ifs = As<IndexedFaceSetNode>(geometry)) {
    AddPart(rev, 1, ifs->coord.get());
    AddPart(rev, 2, ifs->color.get());
    AddPart(rev, 3, ifs->normal.get());
    AddPart(rev, 4, ifs->texCoord.get());
  } else if (auto* eg = As<ElevationGridNode>(geometry)) {
    AddPart(rev, 2, eg->color.get());
    AddPart(rev, 3, eg->normal.get());
    AddPart(rev, 4, eg->texCoord.get());
  } else if (auto* ils = As<IndexedLineSetNode>(geometry)) {
    AddPart(rev, 1, ils->coord.get());
    AddPart(rev, 2, ils->color.get());
  } else if (auto* ps = As<PointSetNode>(geometry)) {
    AddPart(rev, 1, ps->coord.get());
    AddPart(rev, 2, ps->color.get());
  } else if (auto* tx = As<TextNode>(geometry)) {
    AddPart(rev, 1, tx->fontStyle.get());
  }
  bool alive = !e.owner.expired() && e.owner.lock().get() == geometry;
  if (!alive || !(e.revision == rev)) {
    e.owner = geometry->weak_from_this();
    e.revision = rev;
    e.valid = BuildMesh(geometry, e);
    ++stats.meshBuilds;
  }
  return &e;
}

bool WorldRenderer::Impl::BuildMesh(Node* g, MeshEntry& e) {
  MeshData m;
  auto diag = [&](const std::string& t) { Message(g, t); };
  e.textTexture.reset();
  e.vertices = 0;
  // What one shape may cost, checked before anything is built: a few kilobytes of
  // file can ask for an Extrusion of millions of vertices or a Text of megabytes.
  const std::string over = OverBudget(g);
  if (!over.empty()) {
    diag(over);
    e.mesh.Upload(MeshData{});
    return false;
  }
  if (auto* tx = As<TextNode>(g)) {
    TextStyle style;
    if (auto* fs = As<FontStyleNode>(tx->fontStyle)) {
      style.family = fs->family;
      style.style = fs->style;
      style.size = fs->size;
      style.spacing = fs->spacing;
      style.justify = fs->justify;
      style.horizontal = fs->horizontal;
      style.leftToRight = fs->leftToRight;
      style.topToBottom = fs->topToBottom;
    }
    Image atlas;
    std::string error, warning;
    const bool built = fonts.BuildText(tx->string, tx->length, tx->maxExtent, style, &m, &atlas, &error, &warning);
    if (!warning.empty()) diag("Text: " + warning);
    if (!built) {
      diag("Text: " + error);
    } else if (!atlas.Empty()) {
      e.textTexture = std::make_unique<Texture>();
      if (!e.textTexture->Upload(atlas)) e.textTexture.reset();
    }
  } else if (!meshInput.Build(g, diag, &m)) {
    return false;
  }
  const std::size_t n = m.positions.size();
  if (n > kMaxShapeVertices) {
    diag(g->typeName() + ": " + std::to_string(n) + " vertices, more than the " + std::to_string(kMaxShapeVertices) +
         " one shape may have; skipped");
    e.mesh.Upload(MeshData{});
    return false;
  }
  if (WorldVertices() + n > kMaxWorldVertices) {
    diag(g->typeName() + ": its " + std::to_string(n) + " vertices would take the world past the " +
         std::to_string(kMaxWorldVertices) + " vertices it may have; skipped");
    e.mesh.Upload(MeshData{});
    return false;
  }
  e.vertices = n;
  e.mesh.Upload(m);
  return !m.Empty();
}

std::size_t WorldRenderer::Impl::WorldVertices() const {
  std::size_t total = 0;
  for (const auto& [node, entry] : meshes)
    if (entry && !entry->owner.expired()) total += entry->vertices;
  return total;
}

std::string WorldRenderer::Impl::OverBudget(Node* g) {
  const auto tooMany = [](std::uint64_t n, const std::string& what) {
    return what + " make " + std::to_string(n) + " vertices, more than the " + std::to_string(kMaxShapeVertices) +
           " one shape may have; skipped";
  };
  if (auto* x = As<ExtrusionNode>(g)) {
    const std::uint64_t n = std::uint64_t(x->spine.size()) * x->crossSection.size();
    if (n > kMaxShapeVertices)
      return "Extrusion: " + std::to_string(x->spine.size()) + " spine points and " +
             std::to_string(x->crossSection.size()) + " cross-section points" + tooMany(n, "");
  } else if (auto* eg = As<ElevationGridNode>(g)) {
    const std::uint64_t n =
        std::uint64_t(std::max(eg->xDimension, 0)) * static_cast<std::uint64_t>(std::max(eg->zDimension, 0));
    if (n > kMaxShapeVertices)
      return "ElevationGrid: " + std::to_string(eg->xDimension) + " by " + std::to_string(eg->zDimension) +
             " points" + tooMany(n, "");
  } else if (auto* tx = As<TextNode>(g)) {
    std::uint64_t chars = 0;
    for (const std::string& line : tx->string) chars += line.size();
    if (chars > kMaxTextBytes)
      return "Text: " + std::to_string(chars) + " bytes of text, more than the " + std::to_string(kMaxTextBytes) +
             " one Text node may show; skipped";
  }
  return {};
}

bool WorldRenderer::Impl::FindTransform(Node* node, const Node* target, const Mat4& model, Mat4* out) {
  Node* n = node ? node->primary() : nullptr;
  if (!n) return false;
  if (n == target) {
    *out = model;
    return true;
  }
  Mat4 local = model;
  if (auto* t = As<TransformNode>(n)) local = model * t->matrix();
  if (auto* sw = As<SwitchNode>(n)) return FindTransform(sw->chosen(), target, local, out);
  if (auto* lod = As<LODNode>(n)) {
    for (const NodePtr& c : lod->level)
      if (FindTransform(c.get(), target, local, out)) return true;
    return false;
  }
  const MFNode* children = ChildrenOf(n);
  if (!children) return false;
  for (const NodePtr& c : *children)
    if (FindTransform(c.get(), target, local, out)) return true;
  return false;
}

void WorldRenderer::Impl::AddShape(ShapeNode* shape, const Mat4& model, int scope) {
  Node* geometry = shape->geometry ? shape->geometry->primary() : nullptr;
  if (!geometry) return;
  MeshEntry* e = MeshFor(geometry);
  if (!e->valid) return;
  DrawItem item;
  item.mesh = &e->mesh;
  item.model = model;
  item.lit = false;
  if (auto* app = As<AppearanceNode>(shape->appearance)) {
    if (auto* mat = As<MaterialNode>(app->material)) {
      item.lit = true;
      item.material.diffuseColor = V(mat->diffuseColor);
      item.material.specularColor = V(mat->specularColor);
      item.material.emissiveColor = V(mat->emissiveColor);
      item.material.ambientIntensity = std::clamp(mat->ambientIntensity, 0.0f, 1.0f);
      item.material.shininess = std::clamp(mat->shininess, 0.0f, 1.0f);
      item.material.transparency = std::clamp(mat->transparency, 0.0f, 1.0f);
    }
    item.texture = TextureFor(app->texture.get(), &item.repeatS, &item.repeatT);
    if (auto* tt = As<TextureTransformNode>(app->textureTransform)) {
      Vec3 c{tt->center.x, tt->center.y, 0};
      // Translation first, then rotation and scale about the centre.
      item.textureTransform = Mat4::Translate(c) * Mat4::Scale({tt->scale.x, tt->scale.y, 1}) *
                              Mat4::Rotate({0, 0, 1, tt->rotation}) * Mat4::Translate(-c) *
                              Mat4::Translate({tt->translation.x, tt->translation.y, 0});
    }
  }
  if (e->textTexture) {
    // Glyph coverage; a texture of the appearance does not apply to text.
    item.texture = e->textTexture.get();
    item.repeatS = item.repeatT = false;
    item.textureTransform = Mat4{};
  }
  frame.items.push_back(item);
  itemScope.push_back(scope);
}

void WorldRenderer::Impl::Traverse(Node* node, const Mat4& model, int scope) {
  Node* n = node ? node->primary() : nullptr;
  if (!n) return;
  switch (n->kind()) {
    case NodeKind::Shape:
      AddShape(static_cast<ShapeNode*>(n), model, scope);
      return;
    case NodeKind::Switch:
      Traverse(static_cast<SwitchNode*>(n)->chosen(), model, scope);
      return;
    case NodeKind::LOD: {
      auto* lod = static_cast<LODNode*>(n);
      Vec3 local = model.Inverse().TransformPoint(viewerWorld);
      int level = lod->levelFor({local.x, local.y, local.z});
      if (level >= 0 && static_cast<size_t>(level) < lod->level.size())
        Traverse(lod->level[static_cast<size_t>(level)].get(), model, scope);
      return;
    }
    case NodeKind::PointLight:
    case NodeKind::SpotLight: {
      LightParams l;
      if (auto* p = As<PointLightNode>(n)) {
        if (!p->on) return;
        l.type = LightType::Point;
        l.color = V(p->color);
        l.intensity = std::clamp(p->intensity, 0.0f, 1.0f);
        l.ambientIntensity = std::clamp(p->ambientIntensity, 0.0f, 1.0f);
        l.location = model.TransformPoint(V(p->location));
        l.attenuation = V(p->attenuation);
        // The radius is measured in the light's own coordinate system.
        l.radius = p->radius * Length(model.TransformVector({1, 0, 0}));
      } else {
        auto* s = static_cast<SpotLightNode*>(n);
        if (!s->on) return;
        l.type = LightType::Spot;
        l.color = V(s->color);
        l.intensity = std::clamp(s->intensity, 0.0f, 1.0f);
        l.ambientIntensity = std::clamp(s->ambientIntensity, 0.0f, 1.0f);
        l.location = model.TransformPoint(V(s->location));
        l.direction = Normalize(model.TransformVector(V(s->direction)));
        l.attenuation = V(s->attenuation);
        l.radius = s->radius * Length(model.TransformVector({1, 0, 0}));
        l.beamWidth = s->beamWidth;
        l.cutOffAngle = s->cutOffAngle;
      }
      globalLights.push_back(static_cast<std::uint32_t>(frame.lights.size()));
      frame.lights.push_back(l);
      return;
    }
    default:
      break;
  }
  const MFNode* children = ChildrenOf(n);
  if (!children) return;
  Mat4 local = model;
  if (auto* t = As<TransformNode>(n)) {
    local = model * t->matrix();
  } else if (auto* b = As<BillboardNode>(n)) {
    Mat4 inv = model.Inverse();
    Vec3 eye = inv.TransformPoint(viewerWorld);
    Vec3 up = Normalize(inv.TransformVector(viewerUpWorld));
    local = model * Mat4::Rotate(b->rotationFor({eye.x, eye.y, eye.z}, {up.x, up.y, up.z}));
  }
  // DirectionalLights light only their siblings and what lies below them.
  int inner = scope;
  for (const NodePtr& c : *children) {
    auto* dl = As<DirectionalLightNode>(c);
    if (!dl || !dl->on) continue;
    if (inner == scope) {
      scopes.push_back({scope, static_cast<std::uint32_t>(scopedLights.size()), 0});
      inner = static_cast<int>(scopes.size()) - 1;
    }
    LightParams l;
    l.type = LightType::Directional;
    l.color = V(dl->color);
    l.intensity = std::clamp(dl->intensity, 0.0f, 1.0f);
    l.ambientIntensity = std::clamp(dl->ambientIntensity, 0.0f, 1.0f);
    l.direction = Normalize(local.TransformVector(V(dl->direction)));
    scopedLights.push_back(static_cast<std::uint32_t>(frame.lights.size()));
    ++scopes[static_cast<size_t>(inner)].lightCount;
    frame.lights.push_back(l);
  }
  for (const NodePtr& c : *children) Traverse(c.get(), local, inner);
}

void WorldRenderer::Impl::FinishLights() {
  // Each scope's light list: every point and spot light and the headlight,
  // then the directional lights of the scope and its ancestors.
  for (Scope& s : scopes) {
    s.rangeFirst = static_cast<std::uint32_t>(frame.lightIndices.size());
    frame.lightIndices.insert(frame.lightIndices.end(), globalLights.begin(), globalLights.end());
    for (int p = static_cast<int>(&s - scopes.data()); p >= 0; p = scopes[static_cast<size_t>(p)].parent) {
      const Scope& a = scopes[static_cast<size_t>(p)];
      for (std::uint32_t k = 0; k < a.lightCount; ++k) frame.lightIndices.push_back(scopedLights[a.firstLight + k]);
    }
    s.rangeCount = static_cast<std::uint32_t>(frame.lightIndices.size()) - s.rangeFirst;
  }
  for (size_t i = 0; i < frame.items.size(); ++i) {
    const Scope& s = scopes[static_cast<size_t>(itemScope[i])];
    frame.items[i].lightFirst = s.rangeFirst;
    frame.items[i].lightCount = s.rangeCount;
  }
}

void WorldRenderer::Impl::SetupBackground(BackgroundNode* bg, const RenderOptions& options) {
  BackgroundParams& p = frame.background;
  if (!bg) {
    p.skyCount = 1;
    p.skyColor[0] = options.backColor;
    return;
  }
  int sky = static_cast<int>(std::min<size_t>(bg->skyColor.size(), kMaxBackgroundColors));
  p.skyCount = std::max(sky, 1);
  p.skyColor[0] = Vec3{0, 0, 0};
  for (int i = 0; i < sky; ++i) p.skyColor[static_cast<size_t>(i)] = V(bg->skyColor[static_cast<size_t>(i)]);
  for (int i = 0; i + 1 < sky && static_cast<size_t>(i) < bg->skyAngle.size(); ++i)
    p.skyAngle[static_cast<size_t>(i)] = bg->skyAngle[static_cast<size_t>(i)];
  // Colours without an angle of their own are ignored.
  p.skyCount = std::min(p.skyCount, static_cast<int>(bg->skyAngle.size()) + 1);
  int ground = static_cast<int>(std::min<size_t>(bg->groundColor.size(), kMaxBackgroundColors));
  p.groundCount = std::min(ground, static_cast<int>(bg->groundAngle.size()) + 1);
  for (int i = 0; i < p.groundCount; ++i) p.groundColor[static_cast<size_t>(i)] = V(bg->groundColor[static_cast<size_t>(i)]);
  for (int i = 0; i + 1 < p.groundCount; ++i) p.groundAngle[static_cast<size_t>(i)] = bg->groundAngle[static_cast<size_t>(i)];
  Mat4 where;
  bool found = false;
  for (const NodePtr& r : world->rootNodes())
    if (FindTransform(r.get(), bg, Mat4{}, &where)) {
      found = true;
      break;
    }
  p.orientation = found ? where : Mat4{};
  bool stale = background.owner.expired() || background.owner.lock().get() != bg ||
               background.revision != bg->revision();
  if (stale) {
    background.owner = bg->weak_from_this();
    background.revision = bg->revision();
    const MFString* urls[6] = {&bg->frontUrl, &bg->backUrl, &bg->leftUrl, &bg->rightUrl, &bg->topUrl, &bg->bottomUrl};
    for (int i = 0; i < 6; ++i) background.faces[i] = Fetch(bg->sourceUrl(), *urls[i], bg);
  }
  for (int i = 0; i < 6; ++i) {
    Resource* r = background.faces[i];
    if (!r) continue;
    Poll(*r, bg, false);
    if (r->decoded) p.panorama[static_cast<size_t>(i)] = &r->texture;
  }
}

void WorldRenderer::Render(World& world, RenderTarget& target, const RenderOptions& options,
                           const ViewerOverride& viewer) {
  Prepare(world, options, viewer);
  Impl& d = *impl_;
  FrameDesc& f = d.frame;
  // Accumulation: passes at the same time and viewer form one series.
  float jx = 0, jy = 0;
  bool restart = false;
  if (options.accumulate) {
    bool same = d.seriesValid && d.seriesTime == world.now() &&
                std::equal(std::begin(d.seriesView.m), std::end(d.seriesView.m), std::begin(f.view.m));
    if (!same) {
      d.seriesPasses = 0;
      d.seriesTime = world.now();
      d.seriesView = f.view;
      d.seriesValid = true;
      restart = true;
    }
    Renderer::JitterForPass(d.seriesPasses, &jx, &jy);
    ++d.seriesPasses;
  } else {
    d.seriesValid = false;
  }
  d.renderer.Draw(f, target, jx, jy);
  target.EndPass(options.accumulate, restart);
}

void WorldRenderer::Prepare(World& world, const RenderOptions& options, const ViewerOverride& viewer) {
  Impl& d = *impl_;
  // A new world (or a new scene in it) leaves nothing of the old one behind.
  if (d.world != &world || d.scene != world.scene()) {
    d.meshes.clear();
    d.textures.clear();
    d.background = Impl::BackgroundEntry{};
    d.resources.clear();
    d.seriesValid = false;
    d.scene = world.scene();
  }
  d.world = &world;
  FrameDesc& f = d.frame;
  f.Clear();
  d.scopes.clear();
  d.scopedLights.clear();
  d.globalLights.clear();
  d.itemScope.clear();

  // The viewer.
  Vec3 position{0, 0, 10};
  Rotation orientation{0, 0, 1, 0};
  float fov = 0.785398f;
  Mat4 vpModel;
  if (viewer.active) {
    position = viewer.position;
    orientation = viewer.orientation;
    fov = viewer.fieldOfView;
  } else if (ViewpointNode* vp = world.boundViewpoint()) {
    position = V(vp->position);
    orientation = vp->orientation;
    fov = vp->fieldOfView;
    for (const NodePtr& r : world.rootNodes())
      if (d.FindTransform(r.get(), vp, Mat4{}, &vpModel)) break;
  }
  if (!(fov > 0 && fov < 3.14159f)) fov = 0.785398f;
  Mat4 camera = vpModel * Mat4::Translate(position) * Mat4::Rotate(orientation);
  f.view = camera.Inverse();
  f.fieldOfView = fov;
  d.viewerWorld = camera.TransformPoint({0, 0, 0});
  d.viewerUpWorld = Normalize(camera.TransformVector({0, 1, 0}));

  NavigationInfoNode* nav = world.boundNavigationInfo();
  float avatar = nav && !nav->avatarSize.empty() ? nav->avatarSize[0] : 0.25f;
  if (!(avatar > 0)) avatar = 0.25f;
  f.nearPlane = avatar / 2;
  float visibility = nav ? nav->visibilityLimit : 0;
  bool headlight = options.headlight >= 0 ? options.headlight != 0 : (nav ? nav->headlight : true);

  // The root scope holds the headlight and every point and spot light.
  d.scopes.push_back({-1, 0, 0});
  if (headlight) {
    LightParams h;
    h.type = LightType::Directional;
    h.direction = {0, 0, -1};
    h.viewerRelative = true;
    d.globalLights.push_back(static_cast<std::uint32_t>(f.lights.size()));
    f.lights.push_back(h);
  }
  if (const DirectionalLightNode* dl = options.light; dl && dl->on) {
    LightParams l;
    l.color = V(dl->color);
    l.intensity = std::clamp(dl->intensity, 0.0f, 1.0f);
    l.ambientIntensity = std::clamp(dl->ambientIntensity, 0.0f, 1.0f);
    l.direction = Normalize(V(dl->direction));
    l.viewerRelative = true;
    d.globalLights.push_back(static_cast<std::uint32_t>(f.lights.size()));
    f.lights.push_back(l);
  }
  for (const NodePtr& r : world.rootNodes()) {
    // Top-level directional lights light the whole file.
    if (auto* dl = As<DirectionalLightNode>(r)) {
      if (!dl->on) continue;
      LightParams l;
      l.color = V(dl->color);
      l.intensity = std::clamp(dl->intensity, 0.0f, 1.0f);
      l.ambientIntensity = std::clamp(dl->ambientIntensity, 0.0f, 1.0f);
      l.direction = Normalize(V(dl->direction));
      d.globalLights.push_back(static_cast<std::uint32_t>(f.lights.size()));
      f.lights.push_back(l);
    }
  }
  for (const NodePtr& r : world.rootNodes()) d.Traverse(r.get(), Mat4{}, 0);
  d.FinishLights();

  // The far plane: the visibility limit, else just beyond the farthest shape.
  if (visibility > 0) {
    f.farPlane = visibility;
  } else {
    float farthest = 0;
    for (const DrawItem& it : f.items) {
      Mat4 mv = f.view * it.model;
      Vec3 lo = it.mesh->BoundsMin(), hi = it.mesh->BoundsMax();
      for (int k = 0; k < 8; ++k) {
        Vec3 c{(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z};
        farthest = std::max(farthest, Length(mv.TransformPoint(c)));
      }
    }
    f.farPlane = std::max(farthest * 1.05f + 1.0f, f.nearPlane * 16);
  }
  f.farPlane = std::max(f.farPlane, f.nearPlane * 2);

  BackgroundNode* bg = options.background;
  if (!(bg && options.backgroundFirst) && world.boundBackground()) bg = world.boundBackground();
  d.SetupBackground(bg, options);
  if (FogNode* fog = world.boundFog()) {
    if (fog->visibilityRange > 0) {
      f.fog.type = fog->fogType == "EXPONENTIAL" ? FogType::Exponential : FogType::Linear;
      f.fog.color = V(fog->color);
      f.fog.visibilityRange = fog->visibilityRange;
    }
  }
  d.stats.shapes = static_cast<int>(f.items.size());
  d.stats.lights = static_cast<int>(f.lights.size());
}

}  // namespace pavonix
