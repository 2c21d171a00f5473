// Antialias passes against a recording world: how many passes are drawn and in which
// mode, the scene time held still around them, the stand-in Background coloured after
// the control's background colour, and the program's render hook taking the place of
// the control's while a capture waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/antialias.h"

namespace {

using namespace pavonix;

// Interfaces the test owns: references are counted but never free anything.
template <class Base>
struct Owned : Base {
  HResult QueryInterface(InterfaceId, void**) override { return hr::E_NOINTERFACE; }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  std::uint32_t refs = 1;
};

struct FakeField final : Owned<IField> {
  bool value = false;
  int boolSets = 0;
  std::vector<std::vector<float>> colours;  // (index, r, g, b) per SetColor
  HResult GetBool(bool* v) override {
    *v = value;
    return hr::S_OK;
  }
  HResult SetBool(bool v) override {
    value = v;
    ++boolSets;
    return hr::S_OK;
  }
  HResult SetColor(int index, float r, float g, float b) override {
    colours.push_back({static_cast<float>(index), r, g, b});
    return hr::S_OK;
  }
  HResult GetType(int*) override { return hr::E_NOTIMPL; }
};

struct FakeNode final : Owned<INode> {
  std::string type;
  FakeField sky, bind;
  int commits = 0;
  HResult GetTypeName(std::string* name) override {
    *name = type;
    return hr::S_OK;
  }
  HResult GetField(const char* name, IField** field) override {
    FakeField* f = std::string(name) == "skyColor" ? &sky : std::string(name) == "set_bind" ? &bind : nullptr;
    if (!f) return hr::E_INVALIDARG;
    f->AddRef();
    *field = f;
    return hr::S_OK;
  }
  HResult GetFields(IFieldCollection**) override { return hr::E_NOTIMPL; }
  HResult Commit() override {
    ++commits;
    return hr::S_OK;
  }
};

struct FakeView final : Owned<IRenderView> {
  std::uint32_t flags = 0;
  HResult SetFlags(std::uint32_t mask, std::uint32_t value) override {
    flags = (flags & ~mask) | (value & mask);
    return hr::S_OK;
  }
  HResult GetFlags(std::uint32_t* f) override {
    *f = flags;
    return hr::S_OK;
  }
};

struct FakeHook final : Owned<IRenderHook> {
  std::vector<std::uint32_t> calls;
  HResult Render(std::uint32_t flags) override {
    calls.push_back(flags);
    return 1;
  }
};

struct Pass {
  INode* background;
  INode* light;
  bool accumulate;
  bool frozen;
};

struct FakeWorld final : Owned<IWorld> {
  FakeView* view = nullptr;
  const bool* frozen = nullptr;
  INode* bound = nullptr;      // the scene's bound Background
  INode* refused = nullptr;    // a background RenderPass turns down
  std::vector<Pass> passes;
  std::vector<IRenderHook*> hooks;
  HResult PrepareLoad() override { return hr::E_NOTIMPL; }
  HResult LoadFromStream(IStream*, char*, std::uint32_t*) override { return hr::E_NOTIMPL; }
  HResult AddRenderHook(IRenderHook* hook) override {
    hooks.push_back(hook);
    return hr::S_OK;
  }
  HResult RemoveRenderHook(IRenderHook* hook) override {
    for (auto it = hooks.begin(); it != hooks.end(); ++it)
      if (*it == hook) {
        hooks.erase(it);
        return hr::S_OK;
      }
    return hr::E_INVALIDARG;
  }
  HResult RenderPass(IRenderView*, INode* background, INode* light) override {
    if (background && background == refused) return hr::E_INVALIDARG;
    passes.push_back({background, light, (view->flags & kViewAccumulate) != 0, *frozen});
    return hr::S_OK;
  }
  HResult GetBoundBackground(INode** background) override {
    *background = bound;
    if (!bound) return hr::S_FALSE;
    bound->AddRef();
    return hr::S_OK;
  }
};

struct FakeScene final : Owned<ISceneService> {
  std::vector<FakeNode*> made;
  HResult GetWorld(IWorld**) override { return hr::E_NOTIMPL; }
  HResult CreateNode(const char* typeName, int, INode** node) override {
    auto* n = new FakeNode;
    n->type = typeName;
    made.push_back(n);
    *node = n;
    return hr::S_OK;
  }
  HResult GetResourceLoader(IResourceLoader**) override { return hr::E_NOTIMPL; }
  HResult SetResourceLoader(IResourceLoader*) override { return hr::E_NOTIMPL; }
  ~FakeScene() override {
    for (FakeNode* n : made) delete n;
  }
};

class Antialias : public ::testing::Test {
protected:
  void SetUp() override {
    world.view = &view;
    world.frozen = &frozen;
    world.hooks.push_back(&controlHook);
    passes.Attach(&world, &view, &scene, &controlHook);
  }
  void Run(unsigned n, std::int32_t colour = 0, bool headlight = false) {
    passes.Run(n, colour, headlight, [this](bool on) {
      frozen = on;
      freezes.push_back(on);
    });
  }
  FakeScene scene;
  FakeView view;
  FakeHook controlHook;
  FakeWorld world;
  bool frozen = false;
  std::vector<bool> freezes;
  AntialiasPasses passes;
};

TEST_F(Antialias, PassesAreDrawnAccumulatedWhileTheTimeStandsStill) {
  struct Case {
    unsigned passes;
    std::uint32_t flagsBefore;
    unsigned drawn;
  } cases[] = {{10, 0, 10},
               {3, kViewAccumulate | 0x0001, 3},
               {1, 0x0001, 1},
               {0, 0, 0},
               {65536, 0, AntialiasPasses::kMaxPasses}};  // a hand-set count beyond reason
  for (const Case& c : cases) {
    world.passes.clear();
    freezes.clear();
    view.flags = c.flagsBefore;
    Run(c.passes);
    ASSERT_EQ(world.passes.size(), c.drawn) << c.passes;
    for (const Pass& p : world.passes) {
      EXPECT_TRUE(p.accumulate);
      EXPECT_TRUE(p.frozen);
    }
    EXPECT_EQ(freezes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(frozen);
    EXPECT_EQ(view.flags, c.flagsBefore) << "the view's flags are as they were";
  }
}

TEST_F(Antialias, ProgramBackgroundFollowsTheControlColourWhenTheSceneBindsNone) {
  Run(2, 0x00336699, true);
  ASSERT_EQ(scene.made.size(), 2u);
  FakeNode* background = scene.made[0];
  EXPECT_EQ(background->type, "Background");
  EXPECT_EQ(scene.made[1]->type, "DirectionalLight");
  ASSERT_EQ(background->sky.colours.size(), 1u);
  // 0x00BBGGRR: red 0x99, green 0x66, blue 0x33.
  EXPECT_EQ(background->sky.colours[0], (std::vector<float>{0, 0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f}));
  EXPECT_TRUE(background->bind.value);
  EXPECT_EQ(background->commits, 1);
  ASSERT_EQ(world.passes.size(), 2u);
  EXPECT_EQ(world.passes[0].background, background);
  EXPECT_EQ(world.passes[0].light, scene.made[1]);

  // The same colour again: nothing to set; another colour: set, and the bind stays.
  Run(1, 0x00336699);
  EXPECT_EQ(background->commits, 1);
  EXPECT_EQ(world.passes.back().light, nullptr);
  Run(1, 0x00000000);
  EXPECT_EQ(background->sky.colours.size(), 2u);
  EXPECT_EQ(background->bind.boolSets, 1);
  EXPECT_EQ(scene.made.size(), 2u) << "nodes are made once";

  // A Background the renderer turns down: the pass is drawn with the bound one.
  world.refused = background;
  world.passes.clear();
  Run(2);
  ASSERT_EQ(world.passes.size(), 2u);
  EXPECT_EQ(world.passes[0].background, nullptr);

  // The scene's own bound Background is used as it is.
  FakeNode sceneBackground;
  world.bound = &sceneBackground;
  world.passes.clear();
  Run(1, 0x00FFFFFF);
  ASSERT_EQ(world.passes.size(), 1u);
  EXPECT_EQ(world.passes[0].background, &sceneBackground);
  EXPECT_EQ(background->sky.colours.size(), 2u);
  world.bound = nullptr;
}

TEST_F(Antialias, ProgramHookStandsInWhileACaptureWaits) {
  bool recording = true;
  passes.SetForwardCondition([&] { return passes.IsPending() && recording; });

  passes.SetPending(true, false);  // without the swap only the state changes
  EXPECT_EQ(world.hooks, (std::vector<IRenderHook*>{&controlHook}));
  passes.SetPending(false, false);

  passes.SetPending(true, true);
  EXPECT_TRUE(passes.HooksSwapped());
  EXPECT_EQ(world.hooks, (std::vector<IRenderHook*>{passes.Hook()}));
  // A frame pass reaches the control's hook without its frame bit; nothing else changes.
  EXPECT_EQ(passes.Hook()->Render(kHookFramePass | kHookAccumulate | kHookHeadlight | 0x0003), 1);
  ASSERT_EQ(controlHook.calls.size(), 1u);
  EXPECT_EQ(controlHook.calls[0], kHookAccumulate | kHookHeadlight | 0x0003);
  recording = false;
  EXPECT_EQ(passes.Hook()->Render(kHookFramePass), 0);
  EXPECT_EQ(controlHook.calls.size(), 1u);

  passes.SetPending(false, true);
  EXPECT_FALSE(passes.HooksSwapped());
  EXPECT_EQ(world.hooks, (std::vector<IRenderHook*>{&controlHook}));
  recording = true;
  EXPECT_EQ(passes.Hook()->Render(kHookFramePass), 0) << "forwards only while pending";

  // Letting go while swapped puts the control's hook back.
  passes.SetPending(true, true);
  passes.Detach();
  EXPECT_EQ(world.hooks, (std::vector<IRenderHook*>{&controlHook}));
}

}  // namespace
