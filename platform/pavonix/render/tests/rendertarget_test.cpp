// The render target, its pixel formats and the accumulation of jittered
// passes, drawn through the frame renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "gl_fixture.h"
#include "pavonix/render/mesh.h"
#include "pavonix/render/renderer.h"
#include "pavonix/render/rendertarget.h"

namespace pavonix {
namespace {

// A square of side `size` facing +Z at depth z, centred on (cx, cy).
MeshData Square(float cx, float cy, float z, float size) {
  float h = size / 2;
  const Vec3 coord[] = {{cx - h, cy - h, z}, {cx + h, cy - h, z}, {cx + h, cy + h, z}, {cx - h, cy + h, z}};
  const std::int32_t index[] = {0, 1, 2, 3, -1};
  FaceSetInput in;
  in.coord = coord;
  in.coordIndex = index;
  return BuildIndexedFaceSet(in, nullptr);
}

struct Pixel {
  int b, g, r;
};

Pixel At(const std::uint8_t* bits, int stride, int x, int y) {
  const std::uint8_t* p = bits + static_cast<size_t>(y) * stride + 4 * x;
  return {p[0], p[1], p[2]};
}

class RenderTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PAVONIX_REQUIRE_GL();
    std::string error;
    ASSERT_TRUE(renderer_.Init(&error)) << error;
  }
  void Background(Vec3 c) {
    frame_.background.skyCount = 1;
    frame_.background.skyColor[0] = c;
  }
  Renderer renderer_;
  RenderTarget target_;
  FrameDesc frame_;
};

TEST(RenderGlContextTest, SurfacelessCoreContext) {
  GlContext* ctx = testing::SharedContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_FALSE(ctx->RendererName().empty());
  EXPECT_FALSE(ctx->PlatformName().empty());
}

TEST_F(RenderTargetTest, RowsAreBottomUpAtEveryDepthWithPaddedStride) {
  std::string error;
  ASSERT_TRUE(target_.Resize(401, 300, &error)) << error;
  // Orange sky with an unlit green square over the lower half of the view.
  Background({1.0f, 0.5f, 0.0f});
  GpuMesh mesh;
  mesh.Upload(Square(0, -50, -10, 100));
  DrawItem item;
  item.mesh = &mesh;
  item.lit = false;
  frame_.items.push_back(item);
  renderer_.Draw(frame_, target_);
  target_.EndPass(false, false);

  int stride = 0;
  const std::uint8_t* b24 = target_.Bits(24, &stride);
  ASSERT_NE(b24, nullptr);
  EXPECT_EQ(stride, 1204);
  // First row in memory is the bottom of the frame: the square (white, unlit).
  EXPECT_EQ(b24[0], 255);
  EXPECT_EQ(b24[1], 255);
  EXPECT_EQ(b24[2], 255);
  const std::uint8_t* top = b24 + 299 * stride;
  EXPECT_EQ(top[0], 0);
  EXPECT_NEAR(top[1], 128, 1);
  EXPECT_EQ(top[2], 255);

  const std::uint8_t* b32 = target_.Bits(32, &stride);
  ASSERT_NE(b32, nullptr);
  EXPECT_EQ(stride, 401 * 4);
  for (int i = 0; i < 401 * 300; ++i) ASSERT_EQ(b32[4 * i + 3], 255) << "pixel " << i;

  const std::uint8_t* b16 = target_.Bits(16, &stride);
  ASSERT_NE(b16, nullptr);
  EXPECT_EQ(stride, 804);
  const std::uint8_t* t16 = b16 + 299 * stride;
  EXPECT_EQ(t16[0] | (t16[1] << 8), 0xFC00);  // R 0xF8, G 0x80, B 0 as 5-6-5
  EXPECT_EQ(b16[0] | (b16[1] << 8), 0xFFFF);

  EXPECT_EQ(target_.Bits(8, &stride), nullptr);
  EXPECT_FALSE(target_.Resize(0, 10, &error));
}

// A background of one colour fills the frame with that colour rounded to the nearest
// 8-bit value, whatever the colour: every step of 1/255, the points halfway between
// two steps and just either side of them, and values past the ends. A ground of one
// colour shows nowhere, as in a background drawn with several colours.
TEST_F(RenderTargetTest, OneColourBackgroundIsTheColourRoundedToEightBits) {
  std::string error;
  ASSERT_TRUE(target_.Resize(16, 16, &error)) << error;
  std::vector<float> values;
  for (int i = 0; i <= 255; ++i) {
    values.push_back(static_cast<float>(i) / 255.0f);
    if (i < 255) {
      const float half = (static_cast<float>(i) + 0.5f) / 255.0f;
      values.push_back(half);
      values.push_back(std::nextafter(half, 0.0f));
      values.push_back(std::nextafter(half, 1.0f));
    }
  }
  values.insert(values.end(), {-0.5f, 1.5f, 1.0f / 3.0f, 0.2f, 0.7f});
  auto expected = [](float v) { return static_cast<int>(std::nearbyint(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  int wrong = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Vec3 c{values[i], values[(i * 7 + 3) % values.size()], values[(i * 13 + 5) % values.size()]};
    frame_ = FrameDesc{};
    Background(c);
    frame_.background.groundCount = i % 2;  // one ground colour changes nothing
    frame_.background.groundColor[0] = {1, 0, 1};
    renderer_.Draw(frame_, target_);
    target_.EndPass(false, false);
    int stride = 0;
    const std::uint8_t* bits = target_.Bits(32, &stride);
    ASSERT_NE(bits, nullptr);
    for (int y = 0; y < 16; y += 5)
      for (int x = 0; x < 16; x += 5) {
        const Pixel p = At(bits, stride, x, y);
        if (p.r != expected(c.x) || p.g != expected(c.y) || p.b != expected(c.z)) {
          if (++wrong <= 5)
            ADD_FAILURE() << "colour " << c.x << " " << c.y << " " << c.z << " gave " << p.r << " " << p.g << " "
                          << p.b << " at " << x << "," << y;
        }
      }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(RenderTargetTest, AccumulatedPassesSmoothEdgesAndOnePassDoesNot) {
  std::string error;
  ASSERT_TRUE(target_.Resize(64, 48, &error)) << error;
  Background({1, 1, 1});
  GpuMesh mesh;
  // A black box edge at a slant so that edges cross pixels at many offsets.
  MeshData square = Square(0, 0, -10, 6);
  mesh.Upload(square);
  DrawItem item;
  item.mesh = &mesh;
  item.material.diffuseColor = {0, 0, 0};
  item.model = Mat4::Rotate({0, 0, 1, 0.3f});
  frame_.items.push_back(item);

  auto greys = [&](int passes) {
    for (int p = 0; p < passes; ++p) {
      float dx, dy;
      Renderer::JitterForPass(p, &dx, &dy);
      renderer_.Draw(frame_, target_, dx, dy);
      target_.EndPass(true, p == 0);
    }
    EXPECT_EQ(target_.AccumulatedPasses(), passes);
    int stride = 0;
    const std::uint8_t* bits = target_.Bits(32, &stride);
    std::set<int> levels;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) levels.insert(At(bits, stride, x, y).g);
    return levels;
  };
  std::set<int> one = greys(1);
  EXPECT_EQ(one, (std::set<int>{0, 255}));
  std::set<int> ten = greys(10);
  EXPECT_GE(ten.size(), 6u) << "intermediate grey levels on the edges";
  EXPECT_TRUE(ten.count(0) && ten.count(255));
}

// The average of accumulated passes is each pass rounded to 8 bits, added up in
// float in the order the passes were drawn and scaled once: computed here from the
// same passes drawn as plain frames. Counts below, at and past the pass buffers the
// target keeps, with the frame read halfway through a series that then goes on.
TEST_F(RenderTargetTest, AccumulatedAverageIsTheOrderedFloatSumOfEightBitPasses) {
  constexpr int kW = 64, kH = 48;
  std::string error;
  ASSERT_TRUE(target_.Resize(kW, kH, &error)) << error;
  Background({0.9f, 0.85f, 0.8f});
  GpuMesh mesh;
  mesh.Upload(Square(0, 0, -10, 6));
  DrawItem item;
  item.mesh = &mesh;
  item.lit = false;
  item.material.emissiveColor = {0.13f, 0.47f, 0.71f};
  item.model = Mat4::Rotate({0, 0, 1, 0.3f});
  frame_.items.push_back(item);
  LightParams light;
  frame_.lights.push_back(light);
  frame_.lightIndices.push_back(0);
  DrawItem lit = item;
  lit.lit = true;
  lit.lightCount = 1;
  lit.material.diffuseColor = {0.7f, 0.2f, 0.4f};
  lit.model = Mat4::Translate({2.5f, 1, 0.5f}) * Mat4::Rotate({1, 1, 0, 0.6f});
  frame_.items.push_back(lit);
  DrawItem glass = lit;  // drawn blended, over both
  glass.material.transparency = 0.6f;
  glass.model = Mat4::Translate({-1, -1, 1});
  frame_.items.push_back(glass);

  constexpr int kMost = 3 * RenderTarget::kMaxPendingPasses + 1;
  std::vector<std::vector<std::uint8_t>> plain;
  for (int p = 0; p < kMost; ++p) {
    float dx, dy;
    Renderer::JitterForPass(p, &dx, &dy);
    renderer_.Draw(frame_, target_, dx, dy);
    target_.EndPass(false, false);
    int stride = 0;
    const std::uint8_t* bits = target_.Bits(32, &stride);
    ASSERT_NE(bits, nullptr);
    ASSERT_EQ(stride, kW * 4);
    for (int i = 0; i < kW * kH; ++i) ASSERT_EQ(bits[4 * i + 3], 255) << "pass " << p << ", pixel " << i;
    plain.emplace_back(bits, bits + static_cast<size_t>(stride) * kH);
  }
  auto expected = [&](int passes) {
    std::vector<std::uint8_t> out(plain[0].size());
    const float scale = 1.0f / static_cast<float>(passes);
    for (size_t i = 0; i < out.size(); ++i) {
      float sum = 0;
      // The driver reads an 8-bit value as value * (1 / 255) and writes the nearest.
      for (int p = 0; p < passes; ++p) sum += static_cast<float>(plain[static_cast<size_t>(p)][i]) * (1.0f / 255.0f);
      out[i] = static_cast<std::uint8_t>(std::nearbyint(std::clamp(sum * scale, 0.0f, 1.0f) * 255.0f));
    }
    return out;
  };
  auto compare = [&](int passes) {
    int stride = 0;
    const std::uint8_t* bits = target_.Bits(32, &stride);
    ASSERT_NE(bits, nullptr);
    const std::vector<std::uint8_t> want = expected(passes);
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      // Alpha is 255 in every frame, whatever the average of the passes' alpha.
      const int w = i % 4 == 3 ? 255 : want[i];
      if (bits[i] != w && ++wrong <= 5)
        ADD_FAILURE() << passes << " passes: byte " << i << " is " << int(bits[i]) << ", not " << w;
    }
    EXPECT_EQ(wrong, 0) << passes << " passes";
  };
  const int series[][2] = {{1, 0}, {3, 0}, {RenderTarget::kMaxPendingPasses, 0},
                           {RenderTarget::kMaxPendingPasses + 1, 0}, {kMost, 5}, {kMost, 17}};
  for (const auto& c : series) {
    const int passes = c[0], readAt = c[1];
    SCOPED_TRACE(::testing::Message() << passes << " passes, read after " << readAt);
    for (int p = 0; p < passes; ++p) {
      float dx, dy;
      Renderer::JitterForPass(p, &dx, &dy);
      renderer_.Draw(frame_, target_, dx, dy);
      target_.EndPass(true, p == 0);
      if (p + 1 == readAt) compare(readAt);
    }
    EXPECT_EQ(target_.AccumulatedPasses(), passes);
    compare(passes);
  }
  EXPECT_LE(target_.PassBuffers(), RenderTarget::kMaxPendingPasses);
}

// Lighting of a square facing the viewer, checked against the standard's
// equations computed by hand for the centre pixel.
TEST_F(RenderTargetTest, LightingModelMatchesTheEquations) {
  std::string error;
  ASSERT_TRUE(target_.Resize(32, 32, &error)) << error;
  GpuMesh mesh;
  mesh.Upload(Square(0, 0, -4, 40));
  MaterialParams mat;
  mat.diffuseColor = {0.8f, 0.4f, 0.2f};
  mat.ambientIntensity = 0.2f;

  LightParams dir;  // straight on: N.L = 1
  dir.intensity = 0.6f;
  dir.ambientIntensity = 0.5f;
  LightParams point;
  point.type = LightType::Point;
  point.location = {0, 0, -2};  // 2 in front of the square
  point.attenuation = {0, 0, 0.5f};
  LightParams farPoint = point;
  farPoint.radius = 1.5f;
  LightParams spotIn = point;
  spotIn.type = LightType::Spot;
  spotIn.direction = {0, 0, -1};
  LightParams spotOut = spotIn;
  spotOut.direction = {0, 1, -0.2f};  // centre far outside the cut-off
  LightParams spotEdge = spotIn;      // centre between beam width and cut-off
  spotEdge.direction = Normalize({0, std::tan(0.5f), -1});
  spotEdge.beamWidth = 0.25f;
  spotEdge.cutOffAngle = 1.0f;
  LightParams colored = dir;
  colored.color = {0, 1, 0};

  struct Case {
    const char* name;
    LightParams light;
    Vec3 emissive;
    Vec3 expected;
  };
  const Vec3 d = mat.diffuseColor;
  const Case cases[] = {
      {"directional", dir, {0, 0, 0}, d * (0.5f * 0.2f + 0.6f)},
      {"point, attenuation 1/max(0.5 d^2, 1)", point, {0, 0, 0}, d * 0.5f},
      {"point beyond its radius", farPoint, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},
      {"spot inside the beam", spotIn, {0, 0, 0}, d * 0.5f},
      {"spot outside the cut-off", spotOut, {0, 0, 0}, {0, 0, 0}},
      {"spot between beam and cut-off",
       spotEdge,
       {0, 0, 0},
       d * (0.5f * (0.5f - 1.0f) / (0.25f - 1.0f))},
      {"coloured light", colored, {0, 0, 0}, Vec3{0, d.y, 0} * 0.7f},
      {"emissive adds", dir, {0.3f, 0.3f, 0.3f}, d * 0.7f + Vec3{0.3f, 0.3f, 0.3f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_.Clear();
    Background({0, 0, 1});
    frame_.lights.push_back(c.light);
    frame_.lightIndices.push_back(0);
    DrawItem item;
    item.mesh = &mesh;
    item.material = mat;
    item.material.emissiveColor = c.emissive;
    item.lightFirst = 0;
    item.lightCount = 1;
    frame_.items.push_back(item);
    renderer_.Draw(frame_, target_);
    target_.EndPass(false, false);
    int stride = 0;
    const std::uint8_t* bits = target_.Bits(32, &stride);
    Pixel p = At(bits, stride, 16, 16);
    auto byte = [](float v) { return static_cast<int>(std::lround(std::min(v, 1.0f) * 255)); };
    // The centre pixel looks half a pixel off the axis.
    const int tol = 3;
    EXPECT_NEAR(p.r, byte(c.expected.x), tol);
    EXPECT_NEAR(p.g, byte(c.expected.y), tol);
    EXPECT_NEAR(p.b, byte(c.expected.z), tol);
  }
}

TEST_F(RenderTargetTest, EveryLightOfAShapeCounts) {
  std::string error;
  ASSERT_TRUE(target_.Resize(16, 16, &error)) << error;
  GpuMesh mesh;
  mesh.Upload(Square(0, 0, -4, 40));
  // 40 straight-on lights of intensity 0.02 add up to 0.8 on a white surface.
  for (int i = 0; i < 40; ++i) {
    LightParams l;
    l.intensity = 0.02f;
    frame_.lights.push_back(l);
    frame_.lightIndices.push_back(static_cast<std::uint32_t>(i));
  }
  DrawItem item;
  item.mesh = &mesh;
  item.material.diffuseColor = {1, 1, 1};
  item.lightCount = 40;
  frame_.items.push_back(item);
  renderer_.Draw(frame_, target_);
  target_.EndPass(false, false);
  int stride = 0;
  const std::uint8_t* bits = target_.Bits(32, &stride);
  EXPECT_NEAR(At(bits, stride, 8, 8).g, 204, 2);
}

// One renderer drawing frame after frame: each frame is lit by its own lights
// and light lists, whether the lights, the lists or both changed since the last.
TEST_F(RenderTargetTest, EachFrameUsesItsOwnLightsAndLightLists) {
  std::string error;
  ASSERT_TRUE(target_.Resize(16, 16, &error)) << error;
  GpuMesh mesh;
  mesh.Upload(Square(0, 0, -4, 40));
  auto light = [](Vec3 color) {
    LightParams l;
    l.color = color;
    return l;
  };
  const Vec3 red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1};
  struct Case {
    const char* name;
    std::vector<LightParams> lights;
    std::vector<std::uint32_t> indices;
    Vec3 expected;
  };
  const Case cases[] = {
      {"first", {light(red), light(green)}, {0}, red},
      {"same lights, another list", {light(red), light(green)}, {1}, green},
      {"other lights, same list", {light(green), light(blue)}, {1}, blue},
      {"the same again", {light(green), light(blue)}, {1}, blue},
      {"fewer lights", {light(red)}, {0}, red},
      {"more lights and a longer list", {light(red), light(green), light(blue)}, {1, 2}, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame_.Clear();
    frame_.lights = c.lights;
    frame_.lightIndices = c.indices;
    DrawItem item;
    item.mesh = &mesh;
    item.material.diffuseColor = {1, 1, 1};
    item.material.ambientIntensity = 0;
    item.lightCount = static_cast<std::uint32_t>(c.indices.size());
    frame_.items.push_back(item);
    renderer_.Draw(frame_, target_);
    target_.EndPass(false, false);
    int stride = 0;
    const Pixel p = At(target_.Bits(32, &stride), stride, 8, 8);
    EXPECT_NEAR(p.r, 255 * c.expected.x, 2);
    EXPECT_NEAR(p.g, 255 * c.expected.y, 2);
    EXPECT_NEAR(p.b, 255 * c.expected.z, 2);
  }
}

TEST_F(RenderTargetTest, FogBlendsByDistance) {
  std::string error;
  ASSERT_TRUE(target_.Resize(16, 16, &error)) << error;
  GpuMesh mesh;
  mesh.Upload(Square(0, 0, -5, 40));
  struct Case {
    FogType type;
    float expected;  // share of the shape's colour left at distance 5 of 10
  };
  const Case cases[] = {{FogType::None, 1.0f},
                        {FogType::Linear, 0.5f},
                        {FogType::Exponential, std::exp(-5.0f / 5.0f)}};
  for (const Case& c : cases) {
    frame_.Clear();
    frame_.fog.type = c.type;
    frame_.fog.color = {0, 0, 1};
    frame_.fog.visibilityRange = 10;
    DrawItem item;
    item.mesh = &mesh;
    item.material.diffuseColor = {0, 0, 0};
    item.material.emissiveColor = {1, 0, 0};
    frame_.items.push_back(item);
    renderer_.Draw(frame_, target_);
    target_.EndPass(false, false);
    int stride = 0;
    const std::uint8_t* bits = target_.Bits(32, &stride);
    Pixel p = At(bits, stride, 8, 8);
    // The centre pixel is 5.0 away within a fraction of a pixel.
    EXPECT_NEAR(p.r, 255 * c.expected, 2) << static_cast<int>(c.type);
    EXPECT_NEAR(p.b, 255 * (1 - c.expected), 2) << static_cast<int>(c.type);
  }
}

}  // namespace
}  // namespace pavonix
