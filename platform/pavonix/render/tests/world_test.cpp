// Whole worlds rendered off-screen and compared with reviewed images, plus
// the properties a frame must have: the standard's lights and texture rules,
// bad textures shown untextured, the same pixels for the same time, smooth
// edges from accumulated passes, geometry rebuilt only when it changes.
//
// Set PAVONIX_UPDATE_EXPECTED=1 to write the expected images anew (then look
// at each one before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "other_fonts.h"
#include "pavonix/render/rendertarget.h"
#include "pavonix/render/texture.h"
#include "pavonix/render/worldrenderer.h"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include "pavonix/vrml/world.h"
#pragma GCC diagnostic pop

namespace pavonix {
namespace {

constexpr int kW = 160, kH = 120;

std::string Data(const std::string& name) { return std::string(REELWRIGHT_TEST_DATA) + "/" + name; }

struct Rgb {
  int r, g, b;
};

class Scene {
 public:
  explicit Scene(const std::string& world) : Scene(world, {}) {}
  // A world given as text (the file name only names it), for fixtures built by a test.
  Scene(const std::string& world, const std::string& text) {
    loader_ = CreateLocalResourceLoader();
    world_.setResourceLoader(loader_);
    if (text.empty()) world_.loadUrl(Data("worlds/" + world));
    else world_.loadString(text, "file:///test/" + world);
    for (int i = 0; i < 100 && world_.loadState() == World::LoadState::Loading; ++i) DeliverAll(loader_);
    std::string error;
    ok_ = world_.loadState() == World::LoadState::Loaded && target_.Resize(kW, kH, &error) &&
          renderer_.Init(&error);
    if (ok_) world_.advanceTo(0);
  }
  ~Scene() {
    world_.setResourceLoader(nullptr);
    loader_->Release();
  }
  bool ok() const { return ok_; }
  World& world() { return world_; }
  WorldRenderer& renderer() { return renderer_; }
  RenderTarget& target() { return target_; }

  // Renders at time t (after the world's resources arrived) with `passes`
  // accumulated passes (1: a plain frame); returns 24-bit bottom-up rows.
  const std::uint8_t* Frame(double t = 0, int passes = 1, RenderOptions options = {}) {
    if (t > world_.now()) world_.advanceTo(t);
    for (int i = 0; i < 20; ++i) {
      renderer_.Render(world_, target_, options);
      if (renderer_.PendingResources() == 0 && world_.pendingRequests() == 0) break;
      DeliverAll(loader_);
    }
    if (passes > 1) {
      options.accumulate = true;
      for (int p = 0; p < passes; ++p) renderer_.Render(world_, target_, options);
    }
    int stride = 0;
    bits_ = target_.Bits(24, &stride);
    stride_ = stride;
    return bits_;
  }
  // Pixel at (x, y) counted from the top left, as the image shows it.
  Rgb At(int x, int y) const {
    const std::uint8_t* p = bits_ + static_cast<size_t>(kH - 1 - y) * stride_ + 3 * x;
    return {p[2], p[1], p[0]};
  }
  int stride() const { return stride_; }

  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    for (const ConsoleMessage& m : world_.console().messages()) out.push_back(m.text);
    return out;
  }

 private:
  World world_;
  IResourceLoader* loader_ = nullptr;
  WorldRenderer renderer_;
  RenderTarget target_;
  bool ok_ = false;
  const std::uint8_t* bits_ = nullptr;
  int stride_ = 0;
};

// Pixels whose channels differ by more than 8 (a driver's rounding and edge
// coverage stay below it) may make up at most 0.3% of the frame.
void ExpectLooksLike(const std::uint8_t* bits, int stride, const std::string& name) {
  std::string path = Data("expected/" + name + ".png");
  const char* update = std::getenv("PAVONIX_UPDATE_EXPECTED");
  if (update && *update == '1') {
    std::string error;
    ASSERT_TRUE(SaveFramePng(path, bits, stride, kW, kH, &error)) << error;
    GTEST_SKIP() << "wrote " << path;
  }
  Image ref;
  std::string error;
  ASSERT_TRUE(LoadImageFile(path, &ref, &error)) << path << ": " << error;
  ASSERT_EQ(ref.width, kW);
  ASSERT_EQ(ref.height, kH);
  ASSERT_EQ(ref.components, 3);
  int differing = 0;
  double total = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::uint8_t* e = ref.pixels.data() + (static_cast<size_t>(y) * kW + x) * 3;
      const std::uint8_t* a = bits + static_cast<size_t>(y) * stride + 3 * x;
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        int d = std::abs(int{e[c]} - int{a[2 - c]});
        worst = std::max(worst, d);
        total += d;
      }
      differing += worst > 8;
    }
  EXPECT_LE(differing, kW * kH * 3 / 1000) << name << ": " << differing << " pixels differ";
  EXPECT_LT(total / (kW * kH * 3), 1.5) << name;
}

class RenderWorldTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { PAVONIX_REQUIRE_GL(); }
};

TEST_P(RenderWorldTest, MatchesItsReviewedImage) {
  Scene scene(std::string(GetParam()) + ".wrl");
  ASSERT_TRUE(scene.ok());
  const std::uint8_t* bits = scene.Frame(0);
  ASSERT_NE(bits, nullptr);
  ExpectLooksLike(bits, scene.stride(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RenderWorldTest,
                         ::testing::Values("primitives", "faces", "lines_points_text", "lights", "textures",
                                           "bad_textures", "background_fog", "billboard_lod_transparency",
                                           "panorama"));

class RenderFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { PAVONIX_REQUIRE_GL(); }
};

TEST_F(RenderFrameTest, TextLooksTheSameWhateverOtherFontsTheMachineHas) {
  // fontconfig's best match for every family would be this one font here.
  testing::OtherFonts other({testing::kStrangerFont});
  Scene scene("lines_points_text.wrl");
  ASSERT_TRUE(scene.ok());
  const std::uint8_t* bits = scene.Frame(0);
  ASSERT_NE(bits, nullptr);
  ExpectLooksLike(bits, scene.stride(), "lines_points_text");
}

TEST_F(RenderFrameTest, LightsFollowTheStandard) {
  Scene scene("lights.wrl");
  ASSERT_TRUE(scene.ok());
  scene.Frame();
  // Under the point light: red only. Under the spot light: green only.
  Rgb red = scene.At(42, 57), green = scene.At(117, 59);
  EXPECT_GT(red.r, 100);
  EXPECT_LT(red.g + red.b, 10);
  EXPECT_GT(green.g, 100);
  EXPECT_LT(green.r + green.b, 10);
  // The front sphere shares a group with the blue directional light; the one
  // behind it does not, and the ground outside both lights stays black.
  Rgb front = scene.At(80, 61), back = scene.At(80, 36);
  EXPECT_GT(front.b, 100);
  EXPECT_LT(back.b, 60);
  // The point light reaches the front sphere's left side, inside its radius.
  EXPECT_GT(scene.At(69, 62).r, 10);
  Rgb far = scene.At(150, 20);
  EXPECT_LT(far.r + far.g + far.b, 10);
}

TEST_F(RenderFrameTest, NearerShapesHideFartherOnesWhateverTheirOrder) {
  Scene scene("occlusion.wrl");
  ASSERT_TRUE(scene.ok());
  scene.Frame();
  Rgb overlap = scene.At(62, 60);  // the green box in front of the red one
  EXPECT_GT(overlap.g, 100);
  EXPECT_LT(overlap.r, 30);
  Rgb red = scene.At(82, 48);  // the red box where nothing is in front
  EXPECT_GT(red.r, 100);
  Rgb face = scene.At(118, 60);  // the grey face in front of the blue sphere
  EXPECT_NEAR(face.r, face.b, 3);
  EXPECT_GT(face.r, 100);
}

TEST_F(RenderFrameTest, NavigationInfoSetsTheClippingPlanes) {
  Scene scene("clipping.wrl");
  ASSERT_TRUE(scene.ok());
  scene.Frame();
  // Where each box would be: before the near plane, inside, beyond the far plane.
  const struct {
    int x, y;
    Rgb colour;
  } at[] = {{20, 60, {0, 0, 255}}, {80, 60, {0, 255, 0}}, {120, 60, {0, 0, 255}}};
  for (const auto& a : at) {
    Rgb p = scene.At(a.x, a.y);
    EXPECT_NEAR(p.r, a.colour.r, 3) << a.x;
    EXPECT_NEAR(p.g, a.colour.g, 3) << a.x;
    EXPECT_NEAR(p.b, a.colour.b, 3) << a.x;
  }
}

TEST_F(RenderFrameTest, BadTexturesLeaveTheMaterialWithAMessage) {
  Scene scene("bad_textures.wrl");
  ASSERT_TRUE(scene.ok());
  scene.Frame();
  // Straight-on white light: each box shows its full diffuse colour.
  const struct {
    int x, y;
    Rgb colour;
  } boxes[] = {{32, 60, {255, 0, 0}}, {80, 60, {0, 255, 0}}, {128, 60, {0, 0, 255}}, {80, 14, {255, 255, 0}}};
  for (const auto& b : boxes) {
    Rgb p = scene.At(b.x, b.y);
    EXPECT_NEAR(p.r, b.colour.r, 3) << b.x << "," << b.y;
    EXPECT_NEAR(p.g, b.colour.g, 3) << b.x << "," << b.y;
    EXPECT_NEAR(p.b, b.colour.b, 3) << b.x << "," << b.y;
  }
  std::string all;
  for (const std::string& w : scene.Warnings()) all += w + "\n";
  for (const char* name : {"missing.png", "truncated.png", "not_an_image.png", "40000 x 40000"})
    EXPECT_NE(all.find(name), std::string::npos) << name << " not reported in:\n" << all;
}

TEST_F(RenderFrameTest, SameTimeGivesTheSamePixels) {
  auto frameAt = [](double t) {
    Scene scene("animated.wrl");
    EXPECT_TRUE(scene.ok());
    const std::uint8_t* bits = scene.Frame(t);
    return std::vector<std::uint8_t>(bits, bits + static_cast<size_t>(scene.stride()) * kH);
  };
  std::vector<std::uint8_t> a = frameAt(1.3), b = frameAt(1.3), c = frameAt(2.9);
  EXPECT_TRUE(a == b) << "two runs at t = 1.3 differ";
  EXPECT_FALSE(a == c) << "the box did not move between t = 1.3 and 2.9";
  // Reached in steps or at once, t = 1.3 looks the same.
  Scene stepped("animated.wrl");
  ASSERT_TRUE(stepped.ok());
  for (double t = 0.1; t < 1.25; t += 0.1) stepped.Frame(t);
  const std::uint8_t* bits = stepped.Frame(1.3);
  EXPECT_TRUE(std::vector<std::uint8_t>(bits, bits + a.size()) == a);
}

TEST_F(RenderFrameTest, MovieTextureShowsTheFrameOfTheSceneTime) {
  // Frame n of the movie is grey 20 n x 255 / 219; it loops every second.
  const struct {
    double t;
    int frame;
  } cases[] = {{0.05, 0}, {0.35, 3}, {1.72, 7}, {2.5, 5}};  // the world's time only goes forward
  Scene scene("movie.wrl");
  ASSERT_TRUE(scene.ok());
  for (const auto& c : cases) {
    scene.Frame(c.t);
    EXPECT_NEAR(scene.At(80, 60).g, 20 * c.frame * 255 / 219, 3) << "t = " << c.t;
  }
}

TEST_F(RenderFrameTest, TenAccumulatedPassesGiveGreyEdgesAndOneGivesNone) {
  auto levels = [](int passes) {
    Scene scene("black_box.wrl");
    EXPECT_TRUE(scene.ok());
    scene.Frame(0, passes);
    std::set<int> found;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) found.insert(scene.At(x, y).g);
    return found;
  };
  EXPECT_EQ(levels(1), (std::set<int>{0, 255}));
  EXPECT_GE(levels(10).size(), 8u);

  // A series restarts when the time moves on.
  Scene scene("animated.wrl");
  ASSERT_TRUE(scene.ok());
  scene.Frame(0, 10);
  EXPECT_EQ(scene.target().AccumulatedPasses(), 10);
  RenderOptions accumulate;
  accumulate.accumulate = true;
  scene.world().advanceTo(0.5);
  scene.renderer().Render(scene.world(), scene.target(), accumulate);
  EXPECT_EQ(scene.target().AccumulatedPasses(), 1);
}

TEST_F(RenderFrameTest, GeometryIsBuiltOnceAndRebuiltOnChange) {
  Scene scene("animated.wrl");
  ASSERT_TRUE(scene.ok());
  scene.Frame(0);
  int built = scene.renderer().Stats().meshBuilds;
  EXPECT_EQ(built, 1);
  scene.Frame(1);
  scene.Frame(2);
  EXPECT_EQ(scene.renderer().Stats().meshBuilds, built) << "moving a Transform rebuilt geometry";
  // Changing the box itself rebuilds it.
  auto* mover = scene.world().findNode("Mover");
  ASSERT_NE(mover, nullptr);
  auto* shape = As<ShapeNode>(static_cast<TransformNode*>(mover)->children.at(0));
  ASSERT_NE(shape, nullptr);
  auto* box = As<BoxNode>(shape->geometry);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->setField(BoxNode::kSize, FieldValue(SFVec3f{3, 3, 3})));
  scene.Frame(2.5);
  EXPECT_EQ(scene.renderer().Stats().meshBuilds, built + 1);
}

// Tiny files that ask for huge geometry: each costly shape is refused with a console
// message before anything of it is built, and the rest of the world is drawn.
TEST(RenderBudgets, CostlyShapesAreRefusedAndTheRestIsDrawn) {
  PAVONIX_REQUIRE_GL();
  std::string spine, cross;
  for (int i = 0; i < 3000; ++i) spine += "0 " + std::to_string(i * 0.001) + " -5 ";
  for (int i = 0; i < 1000; ++i) cross += std::to_string(i * 0.001) + " 0 ";
  const std::string text =
      "#VRML V2.0 utf8\n"
      "Shape { geometry Extrusion { spine [ " + spine + " ] crossSection [ " + cross + " ] } }\n"
      "Shape { geometry ElevationGrid { xDimension 100000 zDimension 100000 } }\n"
      "Shape { geometry Text { string [ \"" + std::string(150000, 'W') + "\" ] } }\n"
      "Shape { appearance Appearance { material Material { emissiveColor 1 0 0 diffuseColor 0 0 0 } }\n"
      "  geometry Box { size 3 3 3 } }\n";
  Scene scene("budgets.wrl", text);
  ASSERT_TRUE(scene.ok());
  scene.Frame(0);
  const Rgb centre = scene.At(kW / 2, kH / 2);
  EXPECT_GT(centre.r, 200);
  EXPECT_LT(centre.g, 60);
  std::string all;
  for (const std::string& m : scene.Warnings()) all += m + "\n";
  EXPECT_NE(all.find("Extrusion: 3000 spine points and 1000 cross-section points make 3000000 vertices, more than "
                     "the 2000000 one shape may have; skipped"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("ElevationGrid: 100000 by 100000 points make 10000000000 vertices"), std::string::npos) << all;
  EXPECT_NE(all.find("Text: 150000 bytes of text, more than the 100000 one Text node may show; skipped"),
            std::string::npos)
      << all;
}

}  // namespace
}  // namespace pavonix
