// Benchmarks of navigation in a 100,000-triangle world.
//
//   bench_navigate [--benchmark_filter=...]
//
// The world: an ElevationGrid of 224 x 224 heights (99,458 triangles) with rolling
// hills and a ring of 64 walls (768 triangles) across the walker's path.
//
// Walk_Collision: one frame (Navigator::advanceTo, 1/30 s) of a walker going round
// in a circle with collision, gravity and terrain following; Walk_NoCollision: the
// same with the collision switch off (terrain following stays). Pick_Pointer: one
// pointer move over the terrain (a ray through the whole world).
// Baseline_WorldFrame: World::advanceTo alone, the frame without navigation.
// Baseline_BruteForceSphere: the avatar's sphere tested against every triangle,
// what one collision test costs without a hierarchy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry.h"  // the navigator's own triangle test, so the baseline differs only in the search
#include "pavonix/navigate/navigator.h"
#include "pavonix/render/mesh.h"
#include "pavonix/vrml/world.h"

using namespace pavonix;

namespace {

constexpr int kGrid = 224;
constexpr float kSpacing = 0.5f;

float Height(int i, int j) { return 0.6f * std::sin(i * 0.11f) * std::cos(j * 0.07f); }

const std::string& WorldText() {
  static const std::string text = [] {
    std::string s = "#VRML V2.0 utf8\nNavigationInfo { type \"WALK\" speed 3 }\n";
    float mid = (kGrid - 1) * kSpacing / 2;
    s += "Viewpoint { position " + std::to_string(mid) + " 3 " + std::to_string(mid + 20) + " }\n";
    s += "Shape { geometry ElevationGrid { xDimension " + std::to_string(kGrid) + " zDimension " +
         std::to_string(kGrid) + " xSpacing " + std::to_string(kSpacing) + " zSpacing " +
         std::to_string(kSpacing) + "\n height [\n";
    for (int j = 0; j < kGrid; ++j) {
      for (int i = 0; i < kGrid; ++i) s += std::to_string(Height(i, j)) + ' ';
      s += '\n';
    }
    s += "] } }\n";
    for (int k = 0; k < 64; ++k) {
      float a = k * 6.2831853f / 64;
      s += "Transform { translation " + std::to_string(mid + 26 * std::cos(a)) + " 1 " +
           std::to_string(mid + 26 * std::sin(a)) + " rotation 0 1 0 " + std::to_string(-a) +
           " children Shape { geometry Box { size 0.3 2 1.2 } } }\n";
    }
    return s;
  }();
  return text;
}

struct Walker {
  World world;
  Navigator nav{world};
  double t = 0;
  explicit Walker(bool collision) {
    world.loadString(WorldText(), "bench.wrl");
    nav.setViewportSize(640, 480);
    nav.setCollision(collision);
    nav.advanceTo(0);
    nav.keyPress(Navigator::Key::Up);
    nav.keyPress(Navigator::Key::Left);
  }
};

void Walk(benchmark::State& state, bool collision) {
  Walker w(collision);
  for (int i = 0; i < 30; ++i) w.nav.advanceTo(w.t += 1.0 / 30);  // settle onto the ground
  for (auto _ : state) {
    w.nav.advanceTo(w.t += 1.0 / 30);
    benchmark::DoNotOptimize(w.nav.camera());
  }
  state.counters["triangles"] = 2.0 * (kGrid - 1) * (kGrid - 1) + 64 * 12;
  state.counters["mesh_builds"] = w.nav.meshBuilds();
}

void Walk_Collision(benchmark::State& state) { Walk(state, true); }
void Walk_NoCollision(benchmark::State& state) { Walk(state, false); }

void Pick_Pointer(benchmark::State& state) {
  Walker w(true);
  w.nav.keyRelease(Navigator::Key::Up);
  w.nav.keyRelease(Navigator::Key::Left);
  int x = 0;
  for (auto _ : state) {
    w.nav.pointerMove(100 + (x++ % 440), 300);
    benchmark::DoNotOptimize(w.nav.overSensor());
  }
}

void Baseline_WorldFrame(benchmark::State& state) {
  World world;
  world.loadString(WorldText(), "bench.wrl");
  double t = 0;
  world.advanceTo(t);
  for (auto _ : state) {
    world.advanceTo(t += 1.0 / 30);
    benchmark::DoNotOptimize(world.now());
  }
}

void Baseline_BruteForceSphere(benchmark::State& state) {
  std::vector<float> heights(kGrid * kGrid);
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) heights[static_cast<std::size_t>(j * kGrid + i)] = Height(i, j);
  ElevationGridInput in;
  in.xDimension = in.zDimension = kGrid;
  in.xSpacing = in.zSpacing = kSpacing;
  in.height = heights;
  MeshData m = BuildElevationGrid(in, nullptr);
  float mid = (kGrid - 1) * kSpacing / 2;
  Vec3 p{mid, 1.6f, mid};
  for (auto _ : state) {
    float best = 1e30f;
    for (std::size_t k = 0; k + 2 < m.indices.size(); k += 3) {
      Vec3 q = nav::ClosestOnTriangle(p, m.positions[m.indices[k]], m.positions[m.indices[k + 1]], m.positions[m.indices[k + 2]]);
      best = std::min(best, Length(p - q));
    }
    benchmark::DoNotOptimize(best);
  }
  state.counters["triangles"] = static_cast<double>(m.indices.size() / 3);
}

}  // namespace

BENCHMARK(Walk_Collision)->Unit(benchmark::kMicrosecond);
BENCHMARK(Walk_NoCollision)->Unit(benchmark::kMicrosecond);
BENCHMARK(Pick_Pointer)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_WorldFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_BruteForceSphere)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
