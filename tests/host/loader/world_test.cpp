// The engine's world and renderer fetching through the loader: inline scenes and
// textures over HTTP and from data: URLs, candidates after a 404, relative URLs
// against each file's own address, the busy state while a texture downloads, and a
// replaced world cancelling its downloads.
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include <optional>

#include "loadertest.h"
#include "pavonix/render/context.h"
#include "pavonix/render/rendertarget.h"
#include "pavonix/render/worldrenderer.h"
#include "pavonix/vrml/world.h"

using namespace loadertest;

namespace {

// Encodes a 4 by 4 image of one colour entirely in memory; the buffer writes straight into bytes,
// so no file is involved.
std::string Png(QRgb colour) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

std::string Base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// Joins a real renderer and world to a loader whose idle turns the test gives itself. Nothing
// moves on by itself: a test has to call Frame repeatedly, and each test must leave no loader
// object behind.
class WorldTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Static, so one context is made on first use and shared by the tests in this process, which
    // are skipped where none can be had.
    static std::unique_ptr<pavonix::GlContext> context = pavonix::GlContext::Create(&error);
    if (!context) GTEST_SKIP() << "no OpenGL context: " << error;
    context->MakeCurrent();
    renderer.emplace();
    ASSERT_TRUE(renderer->Init(&error)) << error;
    ASSERT_TRUE(target.Resize(32, 32, &error)) << error;
    // Counted before the fixture makes its loader, so the equality in TearDown covers the loader
    // as well as each request made through it.
    objectsBefore_ = LoaderObjectCount();
    f.emplace();
    world.emplace();
    world->setResourceLoader(f->loader.get());
  }
  void TearDown() override {
    // The world and renderer go while the loader they fetch through still exists; the fixture goes
    // last, and only then is the count compared.
    world.reset();
    renderer.reset();
    f.reset();
    EXPECT_EQ(LoaderObjectCount(), objectsBefore_);
  }

  // One pass of the application: the control renders, the loader gets its turn.
  void Frame() {
    // Rendering comes first because it is what asks for textures; the turn that follows can then
    // start a download in the same pass.
    renderer->Render(*world, target);
    IdleTurn(f->loader.get());
  }
  bool Busy() { return f->loader->IsBusy(nullptr) == hr::S_OK; }
  pavonix::InlineNode* Inline(const char* name) {
    // The cast is unchecked, so the name must belong to an Inline node. An unknown name stays
    // null.
    return static_cast<pavonix::InlineNode*>(world->findNode(name));
  }

  std::optional<pavonix::WorldRenderer> renderer;
  pavonix::RenderTarget target;
  std::optional<LoaderFixture> f;
  std::optional<pavonix::World> world;

 private:
  int objectsBefore_ = 0;
};

// Three textures are wanted: check.png after a 404, grid.png from within the inlined box, and one
// from a data: URL. The box lies in /scenes/parts/, so its "../textures/grid.png" has to become
// /scenes/textures/grid.png; resolved against the main scene it would miss.
TEST_F(WorldTest, InlinesAndTexturesComeOverHttpAndFromDataUrls) {
  HttpServer server;
  const std::string fromData = "#VRML V2.0 utf8\nDEF FROM_DATA Transform {}\n";
  server.Add("/scenes/main.wrl",
             {200, "model/vrml",
              "#VRML V2.0 utf8\n"
              "DEF NET Inline { url [ \"missing.wrl\" \"parts/box.wrl\" ] }\n"
              "DEF MEM Inline { url \"data:model/vrml;base64," + Base64(fromData) + "\" }\n"
              "Shape { appearance Appearance { texture ImageTexture {\n"
              "  url [ \"textures/none.png\" \"textures/check.png\" ] } } geometry Box {} }\n"
              "Shape { appearance Appearance { texture ImageTexture {\n"
              "  url \"data:image/png;base64," + Base64(Png(qRgb(0, 0, 255))) + "\" } } geometry Sphere {} }\n"});
  server.Add("/scenes/parts/box.wrl",
             {200, "model/vrml",
              "#VRML V2.0 utf8\n"
              "Shape { appearance Appearance { texture ImageTexture { url \"../textures/grid.png\" } }\n"
              "  geometry Box {} }\n"});
  server.Add("/scenes/textures/check.png", {200, "image/png", Png(qRgb(255, 0, 0))});
  server.Add("/scenes/textures/grid.png", {200, "image/png", Png(qRgb(0, 255, 0))});

  world->loadUrl(server.Url("/scenes/main.wrl"));
  EXPECT_TRUE(Busy());
  const bool settled = WaitFor([&] {
    Frame();
    // Both conditions are needed. The loader can be idle for a moment before a newly arrived
    // inline has had its texture asked for, and the count alone says nothing of requests still
    // running.
    return renderer->Stats().textureLoads == 3 && !Busy();
  });
  EXPECT_TRUE(settled) << "textures decoded: " << renderer->Stats().textureLoads;
  ASSERT_EQ(world->loadState(), pavonix::World::LoadState::Loaded);
  EXPECT_EQ(world->url(), server.Url("/scenes/main.wrl"));
  ASSERT_TRUE(Inline("NET") && Inline("MEM"));
  EXPECT_EQ(Inline("NET")->loadState, pavonix::InlineNode::LoadState::Loaded);
  EXPECT_EQ(Inline("NET")->loadedUrl, server.Url("/scenes/parts/box.wrl"));
  EXPECT_EQ(Inline("NET")->children.size(), 1u);
  EXPECT_EQ(Inline("MEM")->loadState, pavonix::InlineNode::LoadState::Loaded);
  EXPECT_EQ(Inline("MEM")->children.size(), 1u);

  std::vector<std::string> got = server.Requests();
  std::vector<std::string> sorted = got;
  // Separate requests may reach the server in varying order, so the full set is compared sorted:
  // six addresses, once each, and none for data: URLs. Order is checked only between candidates of
  // the same node.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"/scenes/main.wrl", "/scenes/missing.wrl", "/scenes/parts/box.wrl",
                                              "/scenes/textures/check.png", "/scenes/textures/grid.png",
                                              "/scenes/textures/none.png"}));
  auto at = [&](const std::string& p) { return std::find(got.begin(), got.end(), p) - got.begin(); };
  EXPECT_LT(at("/scenes/missing.wrl"), at("/scenes/parts/box.wrl"));
  EXPECT_LT(at("/scenes/textures/none.png"), at("/scenes/textures/check.png"));
  EXPECT_EQ(world->pendingRequests(), 0);
  EXPECT_EQ(renderer->PendingResources(), 0);
}

TEST_F(WorldTest, BusyWhileATextureDownloads) {
  HttpServer server;
  server.Add("/slow/tex.png",
             {.status = 200, .contentType = "image/png", .body = Png(qRgb(9, 9, 9)), .delayMs = 400});
  ASSERT_TRUE(world->loadString("#VRML V2.0 utf8\n"
                                "Shape { appearance Appearance { texture ImageTexture { url \"tex.png\" } }\n"
                                "  geometry Box {} }\n",
                                server.Url("/slow/world.wrl")));
  // Loading the scene does not ask for its textures; the first render does.
  EXPECT_FALSE(Busy());
  Frame();  // the renderer asks for the texture
  EXPECT_TRUE(Busy());
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(WaitFor([&] {
    Frame();
    return !Busy();
  }));
  // Busy the whole time the server kept the texture back.
  EXPECT_GE(clock.elapsed(), 350) << "idle too early";
  // One more render, for a texture whose data came in after the last one.
  Frame();
  EXPECT_EQ(renderer->Stats().textureLoads, 1);
  EXPECT_FALSE(Busy());
}

// The download must be under way at the server before the world is replaced. The loader has to be
// idle as soon as loadString returns, with the answer still held, and the late answer must not
// bring its scene back.
TEST_F(WorldTest, ReplacingTheWorldCancelsItsDownloads) {
  HttpServer server;
  server.Add("/held.wrl", {.status = 200,
                           .contentType = "model/vrml",
                           .body = "#VRML V2.0 utf8\nDEF LATE Transform {}\n",
                           .held = true});
  world->loadUrl(server.Url("/held.wrl"));
  Frame();
  ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 1; }));
  EXPECT_TRUE(Busy());
  ASSERT_TRUE(world->loadString("#VRML V2.0 utf8\nDEF NOW Transform {}\n", "memory:now.wrl"));
  EXPECT_FALSE(Busy());
  server.Release("/held.wrl");
  // Together with the frame after it, this gives the released scene every chance to arrive
  // wrongly.
  Spin(100);
  Frame();
  EXPECT_NE(world->findNode("NOW"), nullptr);
  EXPECT_EQ(world->findNode("LATE"), nullptr);
}

}  // namespace
