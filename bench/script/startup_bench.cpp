// Start-up and frame cost of a world with twelve Script nodes.
//
//   bench_script [--benchmark_filter=...]
//   bench_script --once load|frame [N]     N loads (or N later frames) outside the
//                                           benchmark library, for callgrind
//
// Load_Scripts: a fresh World reads the scene and runs its first frame (advanceTo(0):
// every script set up, its source run and initialize() called). Load_Baseline: the
// same scene in a World without a script engine (the Script nodes load and keep their
// interface, nothing runs), so Load_Scripts / Load_Baseline is what the scripts add.
// Frame_Scripts: one later frame (advanceTo by 1/25 s, every script gets its
// set_fraction and sends two eventOuts); Frame_Baseline: the same scene with the
// scripts' work done by interpolators, the least a frame of this animation costs.
//
// For instruction counts (reliable on a busy machine), run the --once mode under
// callgrind and count only the measured part:
//   valgrind --tool=callgrind --toggle-collect='*MeasuredLoads*' build/bin/bench_script --once load 10
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pavonix/script/ecmascript.h"
#include "pavonix/vrml/world.h"

using namespace pavonix;

namespace {

constexpr int kScripts = 12;

// Twelve animated boxes, each moved and turned by a script of its own driven by a
// TimeSensor; `interpolators` replaces every script by two interpolators.
std::string Scene(bool interpolators) {
  std::string s = "#VRML V2.0 utf8\nNavigationInfo { type \"EXAMINE\" }\n";
  for (int i = 0; i < kScripts; ++i) {
    std::string n = std::to_string(i);
    s += "DEF T" + n + " Transform { translation " + n + " 0 0 children Shape { geometry Box { } } }\n";
    s += "DEF C" + n + " TimeSensor { cycleInterval " + std::to_string(2 + i) + " loop TRUE }\n";
    if (interpolators) {
      s += "DEF P" + n + " PositionInterpolator { key [ 0 0.5 1 ] keyValue [ 0 0 0, 3 1 -5, 0 0 0 ] }\n";
      s += "DEF O" + n +
           " OrientationInterpolator { key [ 0 0.5 1 ] keyValue [ 0 1 0 0, 0 1 0 3.14, 0 1 0 6.28 ] }\n";
      s += "ROUTE C" + n + ".fraction_changed TO P" + n + ".set_fraction\n";
      s += "ROUTE C" + n + ".fraction_changed TO O" + n + ".set_fraction\n";
      s += "ROUTE P" + n + ".value_changed TO T" + n + ".set_translation\n";
      s += "ROUTE O" + n + ".value_changed TO T" + n + ".set_rotation\n";
      continue;
    }
    // @ stands for the script's number, % for its speed.
    const std::string script =
        "DEF S@ Script {\n"
        "  eventIn SFFloat set_fraction\n"
        "  field SFFloat speed %\n"
        "  field SFNode target USE T@\n"
        "  eventOut SFVec3f position_changed\n"
        "  eventOut SFRotation rotation_changed\n"
        "  url \"javascript:\n"
        "    var phase = 0, frames = 0;\n"
        "    var axis = new SFVec3f(0, 1, 0);\n"
        "    var home = new SFVec3f(@, 0, 0);\n"
        "    function wave(a) { return new SFVec3f(Math.cos(a) * 3, Math.sin(a), -5); }\n"
        "    function initialize() {\n"
        "      phase = Math.random() * 6.2831853;\n"
        "      position_changed = home;\n"
        "    }\n"
        "    function set_fraction(f, ts) {\n"
        "      frames++;\n"
        "      var a = phase + f * 6.2831853 * speed;\n"
        "      position_changed = home.add(wave(a));\n"
        "      rotation_changed = new SFRotation(axis, a);\n"
        "    }\n"
        "  \"\n"
        "}\n";
    for (char c : script) {
      if (c == '@') s += n;
      else if (c == '%') s += std::to_string(1 + i % 3);
      else s += c;
    }
    s += "ROUTE C" + n + ".fraction_changed TO S" + n + ".set_fraction\n";
    s += "ROUTE S" + n + ".position_changed TO T" + n + ".set_translation\n";
    s += "ROUTE S" + n + ".rotation_changed TO T" + n + ".set_rotation\n";
  }
  return s;
}

const std::string& ScriptScene() {
  static const std::string s = Scene(false);
  return s;
}
const std::string& InterpolatorScene() {
  static const std::string s = Scene(true);
  return s;
}

// The engine outlives every world it runs (as the browser control's does).
EcmaScriptEngine& Engine() {
  static EcmaScriptEngine* e = new EcmaScriptEngine();
  return *e;
}

std::unique_ptr<World> Load(const std::string& text, bool scripts) {
  auto w = std::make_unique<World>();
  if (scripts) w->setScriptEngine(&Engine());
  w->loadString(text, "file:///bench/twelve.wrl");
  w->advanceTo(0);
  return w;
}

// Fails loudly when the scripts did not run as the scene means them to.
bool Check(World& w) {
  bool ok = w.console().count(Severity::Error) == 0;
  for (int i = 0; ok && i < kScripts; ++i) {
    Node* t = w.findNode("T" + std::to_string(i));
    SFVec3f* p = t ? t->get<SFVec3f>("translation") : nullptr;
    ok = p && p->z == -5.f;
  }
  if (!ok) {
    std::fprintf(stderr, "bench_script: the scripts did not run as expected\n");
    for (const ConsoleMessage& m : w.console().messages())
      std::fprintf(stderr, "%s\n", FormatMessage(m).c_str());
  }
  return ok;
}

void Load_Scripts(benchmark::State& state) {
  for (auto _ : state) {
    auto w = Load(ScriptScene(), true);
    benchmark::DoNotOptimize(w.get());
    state.PauseTiming();
    w.reset();  // shutting the scripts down is not part of the start
    state.ResumeTiming();
  }
  state.counters["scripts"] = kScripts;
}

void Load_Baseline(benchmark::State& state) {
  for (auto _ : state) {
    auto w = Load(ScriptScene(), false);
    benchmark::DoNotOptimize(w.get());
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
}

void Frames(benchmark::State& state, const std::string& text, bool scripts) {
  auto w = Load(text, scripts);
  double t = 0;
  w->advanceTo(t += 0.04);
  if (scripts && !Check(*w)) {
    state.SkipWithError("the scripts did not run");
    return;
  }
  for (auto _ : state) w->advanceTo(t += 0.04);
}

void Frame_Scripts(benchmark::State& state) { Frames(state, ScriptScene(), true); }
void Frame_Baseline(benchmark::State& state) { Frames(state, InterpolatorScene(), false); }

BENCHMARK(Load_Scripts)->Unit(benchmark::kMicrosecond);
BENCHMARK(Load_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame_Scripts)->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace

// Outside the anonymous namespace and not inlined, so callgrind's --toggle-collect
// finds them by name.
[[gnu::noinline]] void MeasuredLoads(int n) {
  for (int i = 0; i < n; ++i) Load(ScriptScene(), true);
}
[[gnu::noinline]] void MeasuredFrames(World& w, double& t, int n) {
  for (int i = 0; i < n; ++i) w.advanceTo(t += 0.04);
}

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--once") == 0) {
    int n = argc > 3 ? std::atoi(argv[3]) : 1;
    // One unmeasured load first: what every process pays once (the application
    // object, the engine's own start) stays out of the count.
    auto w = Load(ScriptScene(), true);
    double t = 0;
    w->advanceTo(t += 0.04);
    if (!Check(*w) || n <= 0) return 1;
    if (std::strcmp(argv[2], "load") == 0) MeasuredLoads(n);
    else if (std::strcmp(argv[2], "frame") == 0) MeasuredFrames(*w, t, n);
    else return 2;
    return Check(*w) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  {
    auto w = Load(ScriptScene(), true);
    w->advanceTo(0.04);
    if (!Check(*w)) return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
