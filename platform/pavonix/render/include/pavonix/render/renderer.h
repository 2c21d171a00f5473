// The frame renderer: draws a frame description (camera, lights, shapes,
// background, fog) into a render target with the VRML97 lighting model,
// evaluated per pixel. Lights live in a buffer texture, so a shape may be lit
// by any number of them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pavonix/vrml/math.h"
#include "pavonix/render/mesh.h"
#include "pavonix/render/rendertarget.h"
#include "pavonix/render/texture.h"

namespace pavonix {

// Geometry in GPU buffers, built once from MeshData and replaced on change.
class GpuMesh {
 public:
  GpuMesh() = default;
  ~GpuMesh();
  GpuMesh(const GpuMesh&) = delete;
  GpuMesh& operator=(const GpuMesh&) = delete;

  void Upload(const MeshData& data);
  bool Empty() const { return count_ == 0; }
  Primitive primitive() const { return primitive_; }
  bool HasColors() const { return hasColors_; }
  bool Solid() const { return solid_; }
  Vec3 BoundsMin() const { return min_; }
  Vec3 BoundsMax() const { return max_; }
  void Draw() const;

 private:
  unsigned vao_ = 0, vbo_ = 0, ibo_ = 0;
  int count_ = 0;
  Primitive primitive_ = Primitive::Triangles;
  bool hasColors_ = false, hasTexCoords_ = false, solid_ = true;
  Vec3 min_, max_;
  std::vector<float> staging_;
};

struct MaterialParams {
  Vec3 diffuseColor{0.8f, 0.8f, 0.8f};
  Vec3 specularColor{0, 0, 0};
  Vec3 emissiveColor{0, 0, 0};
  float ambientIntensity = 0.2f;
  float shininess = 0.2f;
  float transparency = 0;
};

enum class LightType { Directional = 0, Point = 1, Spot = 2 };

// A light in world coordinates (or, with viewerRelative, in the viewer's).
struct LightParams {
  LightType type = LightType::Directional;
  Vec3 color{1, 1, 1};
  float intensity = 1;
  float ambientIntensity = 0;
  Vec3 location{0, 0, 0};
  Vec3 direction{0, 0, -1};
  Vec3 attenuation{1, 0, 0};
  float radius = 100;
  float beamWidth = 1.570796f;
  float cutOffAngle = 0.785398f;
  bool viewerRelative = false;
};

struct DrawItem {
  const GpuMesh* mesh = nullptr;
  Mat4 model;
  bool lit = true;             // a Material is present
  MaterialParams material;     // for unlit lines and points: emissiveColor is the colour
  const Texture* texture = nullptr;
  bool repeatS = true, repeatT = true;
  Mat4 textureTransform;
  std::uint32_t lightFirst = 0, lightCount = 0;  // into FrameDesc::lightIndices
};

constexpr int kMaxBackgroundColors = 32;

struct BackgroundParams {
  int skyCount = 1;  // colours; angles are one fewer
  std::array<Vec3, kMaxBackgroundColors> skyColor{};
  std::array<float, kMaxBackgroundColors> skyAngle{};
  int groundCount = 0;
  std::array<Vec3, kMaxBackgroundColors> groundColor{};
  std::array<float, kMaxBackgroundColors> groundAngle{};
  // front, back, left, right, top, bottom; null where there is no image.
  std::array<const Texture*, 6> panorama{};
  Mat4 orientation;  // rotation of the background's coordinate system
};

enum class FogType { None, Linear, Exponential };

struct FogParams {
  FogType type = FogType::None;
  Vec3 color{1, 1, 1};
  float visibilityRange = 0;
};

struct FrameDesc {
  Mat4 view;               // world to viewer
  float fieldOfView = 0.785398f;
  float nearPlane = 0.125f, farPlane = 1000.0f;
  std::vector<LightParams> lights;
  std::vector<std::uint32_t> lightIndices;
  std::vector<DrawItem> items;
  BackgroundParams background;
  FogParams fog;

  // Empties the lists but keeps their memory, so a steady frame allocates nothing.
  void Clear() {
    lights.clear();
    lightIndices.clear();
    items.clear();
    background = BackgroundParams{};
    fog = FogParams{};
  }
};

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Compiles the shaders; needs a current context.
  bool Init(std::string* error);

  // Draws one pass into the target's pass buffer, offset by (jitterX,
  // jitterY) pixels. The caller ends the pass on the target.
  void Draw(const FrameDesc& frame, RenderTarget& target, float jitterX = 0, float jitterY = 0);

  // The sub-pixel offset of pass n of an accumulated series: 0 for the first,
  // then a Halton (2, 3) sequence spread over the pixel.
  static void JitterForPass(int n, float* dx, float* dy);

 private:
  void DrawBackground(const FrameDesc& frame, const Mat4& projection);
  void UploadLights(const FrameDesc& frame);

  unsigned program_ = 0, backgroundProgram_ = 0, emptyVao_ = 0;
  unsigned lightBuffer_ = 0, lightTexture_ = 0, indexBuffer_ = 0, indexTexture_ = 0;
  size_t lightCapacity_ = 0, indexCapacity_ = 0;
  std::vector<float> lightStaging_;
  std::vector<float> lightsUploaded_;            // what the light buffer holds
  std::vector<std::uint32_t> indicesUploaded_;  // what the index buffer holds
  std::vector<std::uint32_t> order_;
  std::vector<float> depth_;
  struct Locations;
  std::unique_ptr<Locations> loc_;
};

}  // namespace pavonix
