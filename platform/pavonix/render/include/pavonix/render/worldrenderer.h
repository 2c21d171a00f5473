// Renders a world at its current time for the bound (or a given) viewer: walks
// the scene graph into a frame description (shapes with their transforms,
// appearance and lights; Background, Fog, the headlight, Billboard and LOD for
// the current viewer) and draws it into a render target.
//
// GPU buffers and textures are built once per node and rebuilt only when the
// node's revision changes; in the steady state a frame allocates nothing.
// Resources (textures, movies) are fetched through the world's resource loader
// and appear once their requests complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pavonix/vrml/math.h"
#include "pavonix/render/rendertarget.h"

namespace pavonix {

class World;
class BackgroundNode;
class DirectionalLightNode;

struct ViewerOverride {
  bool active = false;     // false: the bound Viewpoint (or the default one)
  Vec3 position{0, 0, 10};
  Rotation orientation{0, 0, 1, 0};
  float fieldOfView = 0.785398f;
};

struct RenderOptions {
  bool accumulate = false;  // add this pass to the running average (jittered)
  // Forces the headlight on or off; -1 follows the bound NavigationInfo.
  int headlight = -1;
  // The colour behind everything when the world binds no Background.
  Vec3 backColor{0, 0, 0};
  // A Background of the host's, used when the world binds none (or, with
  // backgroundFirst, drawn instead of the bound one).
  BackgroundNode* background = nullptr;
  bool backgroundFirst = false;
  // A light of the host's in the viewer's coordinate system (a headlight of
  // its own), lighting everything.
  const DirectionalLightNode* light = nullptr;
};

struct RenderStats {
  int shapes = 0;       // drawn this frame
  int lights = 0;
  int meshBuilds = 0;   // geometry (re)built since the renderer was made
  int textureLoads = 0; // images decoded since the renderer was made
};

class WorldRenderer {
 public:
  WorldRenderer();
  ~WorldRenderer();
  WorldRenderer(const WorldRenderer&) = delete;
  WorldRenderer& operator=(const WorldRenderer&) = delete;

  // Compiles shaders; needs the current context.
  bool Init(std::string* error);

  // Draws `world` as it stands at world.now(). With accumulate, passes at the
  // same time and viewer average together with sub-pixel jitter; the series
  // starts over when the time or the viewer moves.
  void Render(World& world, RenderTarget& target, const RenderOptions& options = {},
              const ViewerOverride& viewer = {});

  // Only the walk of the scene graph into a frame description (what Render
  // does before it draws), for measuring the renderer's own work.
  void Prepare(World& world, const RenderOptions& options = {}, const ViewerOverride& viewer = {});

  // Requests in flight for textures and movies (they complete through the
  // world's resource loader).
  int PendingResources() const;
  const RenderStats& Stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavonix
