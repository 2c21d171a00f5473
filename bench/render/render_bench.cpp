// Renderer benchmarks at 640 x 480 on five worlds (a simple one, 100,000
// triangles, 20 textured shapes, 8 lights, 1,001 Text labels from one PROTO):
//   BM_Frame     a whole frame: traversal, drawing and the 32-bit read-back the
//                recording path makes (frames per second as items/s, wall clock);
//   BM_Traverse  the walk of the scene graph into a frame description only: the
//                CPU time our own code spends per frame outside the driver;
//   BM_Baseline  clearing and reading back the target, the least a frame costs,
//                to compare BM_Frame with side by side;
//   BM_FirstFrame a world loaded and drawn once, as a recording's first frame is:
//                the 1,001 labels against 1,001 boxes from the same kind of PROTO
//                (the baseline), and REELWRIGHT_TEXT_SCENE=FILE when it names a
//                scene (skipped otherwise);
//   BM_Antialias the simple and the textured world at 320 x 240 as a recording's
//                antialiased frame: world, then 0 for a plain frame (the
//                baseline) or 10 for 10 passes averaged and read back.
// Each reports allocs_per_frame: operator new calls per steady-state frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "pavonix/render/context.h"
#include "pavonix/render/renderer.h"
#include "pavonix/render/rendertarget.h"
#include "pavonix/render/worldrenderer.h"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include "pavonix/vrml/world.h"
#pragma GCC diagnostic pop

namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

// The counting operators pair malloc with free; GCC cannot see that the
// replaced operator new is what feeds them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::string SimpleWorld() {
  return R"(#VRML V2.0 utf8
Viewpoint { position 0 0 10 }
Transform { translation -2 0 0 children Shape { appearance Appearance { material Material { diffuseColor 1 0 0 } } geometry Box { } } }
Transform { translation 2 0 0 children Shape { appearance Appearance { material Material { } } geometry Sphere { } } }
)";
}

// An ElevationGrid of 225 x 225 heights: 2 x 224 x 224 = 100,352 triangles.
std::string TrianglesWorld() {
  std::string s = "#VRML V2.0 utf8\nViewpoint { position 0 30 60 orientation 1 0 0 -0.5 }\n"
                  "Transform { translation -56 0 -56 children Shape { appearance Appearance { material Material { } }\n"
                  "geometry ElevationGrid { xDimension 225 zDimension 225 xSpacing 0.5 zSpacing 0.5 creaseAngle 1 height [\n";
  for (int j = 0; j < 225; ++j)
    for (int i = 0; i < 225; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.3f ", 2 * std::sin(i * 0.1) * std::cos(j * 0.13));
      s += buf;
    }
  return s + "] } } }\n";
}

// 20 boxes, each with its own 16 x 16 RGB PixelTexture.
std::string TexturedWorld() {
  std::string s = "#VRML V2.0 utf8\nViewpoint { position 0 0 14 }\n";
  for (int k = 0; k < 20; ++k) {
    char head[160];
    std::snprintf(head, sizeof head, "Transform { translation %d %d 0 children Shape { appearance Appearance { "
                  "material Material { } texture PixelTexture { image 16 16 3 ", (k % 5) * 2 - 4, (k / 5) * 2 - 3);
    s += head;
    for (int p = 0; p < 256; ++p) {
      char px[16];
      std::snprintf(px, sizeof px, "0x%06X ", (p * 997 + k * 7919) & 0xFFFFFF);
      s += px;
    }
    s += "} } geometry Box { size 1.5 1.5 1.5 } } }\n";
  }
  return s;
}

// 8 lights (3 point, 3 spot, 2 directional) over 20 spheres.
std::string LightsWorld() {
  std::string s = "#VRML V2.0 utf8\nNavigationInfo { headlight FALSE }\nViewpoint { position 0 0 14 }\n"
                  "DirectionalLight { direction 0 0 -1 intensity 0.3 }\nDirectionalLight { direction 1 -1 0 color 1 0.8 0.6 }\n";
  for (int k = 0; k < 3; ++k) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "PointLight { location %d 2 3 color 0.%d 0.5 0.5 attenuation 1 0.1 0 }\n", k * 4 - 4, k + 3);
    s += buf;
    std::snprintf(buf, sizeof buf, "SpotLight { location %d -2 4 direction 0 0 -1 color 0.5 0.%d 1 cutOffAngle 0.5 }\n", k * 4 - 4, k + 3);
    s += buf;
  }
  for (int k = 0; k < 20; ++k) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "Transform { translation %d %d 0 children Shape { appearance Appearance { "
                  "material Material { specularColor 1 1 1 shininess 0.4 } } geometry Sphere { radius 0.8 } } }\n",
                  (k % 5) * 2 - 4, (k / 5) * 2 - 3);
    s += buf;
  }
  return s;
}

// 1,001 labels (or boxes) from one PROTO on a 40 x 26 grid, with 35 different
// texts among them.
std::string LabelsWorld(bool text) {
  std::string s = "#VRML V2.0 utf8\nViewpoint { position 0 0 40 }\n";
  s += text ? "PROTO Label [ field MFString text [] field SFVec3f at 0 0 0 ] { Transform { translation IS at "
              "children Shape { appearance Appearance { material Material { } } geometry Text { string IS text "
              "fontStyle FontStyle { size 0.4 } } } } }\n"
            : "PROTO Label [ field MFString text [] field SFVec3f at 0 0 0 ] { Transform { translation IS at "
              "children Shape { appearance Appearance { material Material { } } geometry Box { size 0.8 0.3 0.1 } "
              "} } }\n";
  const char* words[] = {"tower", "gate", "keep", "wall", "moat"};
  for (int i = 0; i < 1001; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "Label { text \"%s %d\" at %d %d 0 }\n", words[i % 5], i % 7, i % 40 - 20,
                  i / 40 - 12);
    s += line;
  }
  return s;
}

std::string WorldText(int which) {
  switch (which) {
    case 0: return SimpleWorld();
    case 1: return TrianglesWorld();
    case 2: return TexturedWorld();
    case 3: return LightsWorld();
    case 4: return LabelsWorld(true);
    default: return LabelsWorld(false);
  }
}
const char* kNames[] = {"simple", "triangles_100k", "textured_20", "lights_8", "text_1001", "boxes_1001"};

struct Fixture {
  std::unique_ptr<pavonix::GlContext> context;
  pavonix::RenderTarget target;
  pavonix::WorldRenderer renderer;
  pavonix::World world;
  bool ok = false;

  explicit Fixture(int which) {
    std::string error;
    context = pavonix::GlContext::Create(&error);
    if (!context) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    ok = target.Resize(640, 480, &error) && renderer.Init(&error) && world.loadString(WorldText(which), "bench.wrl");
    if (!ok) std::fprintf(stderr, "setup failed: %s\n", error.c_str());
    world.advanceTo(0);
  }
};

void ReportAllocations(benchmark::State& state, long long before) {
  state.counters["allocs_per_frame"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}

void BM_Frame(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  if (!f.ok) {
    state.SkipWithError("no renderer");
    return;
  }
  state.SetLabel(kNames[state.range(0)]);
  int stride = 0;
  for (int i = 0; i < 3; ++i) {  // warm up: buffers and textures built
    f.renderer.Render(f.world, f.target);
    f.target.Bits(32, &stride);
  }
  long long before = g_allocations.load();
  for (auto _ : state) {
    f.renderer.Render(f.world, f.target);
    benchmark::DoNotOptimize(f.target.Bits(32, &stride));
  }
  ReportAllocations(state, before);
  state.SetItemsProcessed(state.iterations());
}

void BM_Traverse(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  if (!f.ok) {
    state.SkipWithError("no renderer");
    return;
  }
  state.SetLabel(kNames[state.range(0)]);
  f.renderer.Render(f.world, f.target);
  f.renderer.Prepare(f.world);
  long long before = g_allocations.load();
  for (auto _ : state) f.renderer.Prepare(f.world);
  ReportAllocations(state, before);
  state.SetItemsProcessed(state.iterations());
}

void BM_Baseline(benchmark::State& state) {
  Fixture f(0);
  if (!f.ok) {
    state.SkipWithError("no renderer");
    return;
  }
  pavonix::Renderer renderer;
  std::string error;
  renderer.Init(&error);
  pavonix::FrameDesc empty;
  int stride = 0;
  for (int i = 0; i < 3; ++i) {  // warm up: the driver compiles its shaders
    renderer.Draw(empty, f.target);
    f.target.EndPass(false, false);
    f.target.Bits(32, &stride);
  }
  long long before = g_allocations.load();
  for (auto _ : state) {
    renderer.Draw(empty, f.target);
    f.target.EndPass(false, false);
    benchmark::DoNotOptimize(f.target.Bits(32, &stride));
  }
  ReportAllocations(state, before);
  state.SetItemsProcessed(state.iterations());
}

// Loading a world and drawing its first frame: geometry, glyphs and textures all
// made. 0: the 1,001 labels, 1: the 1,001 boxes, 2: REELWRIGHT_TEXT_SCENE.
void BM_FirstFrame(benchmark::State& state) {
  std::string text, url = "bench.wrl";
  if (state.range(0) == 2) {
    const char* file = std::getenv("REELWRIGHT_TEXT_SCENE");
    std::ifstream in(file ? file : "", std::ios::binary);
    if (!file || !in) {
      state.SkipWithError("skipped: REELWRIGHT_TEXT_SCENE names no readable scene");
      return;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    url = std::string("file://") + file;
    state.SetLabel(file);
  } else {
    text = WorldText(state.range(0) == 0 ? 4 : 5);
    state.SetLabel(kNames[state.range(0) == 0 ? 4 : 5]);
  }
  std::string error;
  auto context = pavonix::GlContext::Create(&error);
  pavonix::RenderTarget target;
  if (!context || !target.Resize(640, 480, &error)) {
    state.SkipWithError(("no renderer: " + error).c_str());
    return;
  }
  int stride = 0;
  for (auto _ : state) {
    pavonix::WorldRenderer renderer;
    pavonix::World world;
    if (!renderer.Init(&error) || !world.loadString(text, url)) {
      state.SkipWithError(("the world does not load: " + error).c_str());
      return;
    }
    world.advanceTo(0);
    renderer.Render(world, target);
    benchmark::DoNotOptimize(target.Bits(32, &stride));
    state.counters["text_layouts"] = renderer.Stats().textLayouts;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Antialias(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Fixture f(which);
  std::string error;
  if (!f.ok || !f.target.Resize(320, 240, &error)) {
    state.SkipWithError("no renderer");
    return;
  }
  const int passes = static_cast<int>(state.range(1));
  state.SetLabel(std::string(kNames[which]) + ", " + (passes ? std::to_string(passes) + " passes" : "plain"));
  pavonix::RenderOptions accumulate;
  accumulate.accumulate = true;
  int stride = 0;
  double t = 0;
  auto frame = [&] {
    // Every frame at its own time, so the passes start a new average each time.
    f.world.advanceTo(t += 0.04);
    if (passes == 0) f.renderer.Render(f.world, f.target);
    for (int p = 0; p < passes; ++p) f.renderer.Render(f.world, f.target, accumulate);
    benchmark::DoNotOptimize(f.target.Bits(32, &stride));
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations());
}

// Frames per second are counted in wall-clock time: the driver draws on
// threads of its own.
BENCHMARK(BM_Antialias)
    ->Args({0, 0})
    ->Args({0, 10})
    ->Args({2, 0})
    ->Args({2, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Frame)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Traverse)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
