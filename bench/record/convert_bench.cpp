// The capture's pixel conversions on a 640 x 480 frame, each set against copying
// the same number of destination bytes with memcpy in the same run: the copy is
// the floor no conversion can beat. Every repetition times the copy and the
// conversion back to back; the counters give the median of each and the median
// of the per-repetition ratios (conversion / copy), so that load elsewhere on the
// machine falls on both sides of a ratio alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kReps = 41;

std::size_t Stride(unsigned depth) { return (depth / 8 * kWidth + 3) & ~std::size_t{3}; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double Time(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Convert(benchmark::State& state, unsigned from, unsigned to) {
  std::vector<std::uint8_t> src(Stride(from) * kHeight), dst(Stride(to) * kHeight), copy(dst.size());
  std::mt19937 random(7);
  for (auto& b : src) b = static_cast<std::uint8_t>(random());
  const std::vector<std::uint8_t> copySource(dst.size(), 0x5A);
  for (auto _ : state) {
    std::vector<double> convert, floor, ratio;
    for (int rep = 0; rep < kReps; ++rep) {
      const double c = Time([&] {
        std::memcpy(copy.data(), copySource.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      });
      const double t = Time([&] {
        ConvertFramePixels(dst.data(), Stride(to), to, src.data(), Stride(from), from, kWidth, kHeight);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
      });
      floor.push_back(c);
      convert.push_back(t);
      ratio.push_back(t / c);
    }
    state.SetIterationTime(Median(convert) * kReps);
    state.counters["convert_us"] = Median(convert) * 1e6;
    state.counters["memcpy_us"] = Median(floor) * 1e6;
    state.counters["ratio_to_memcpy"] = Median(ratio);
  }
}

void RegisterCases() {
  const unsigned pairs[][2] = {{32, 24}, {32, 32}, {32, 16}, {24, 32}, {24, 24}, {24, 16}, {16, 24}, {16, 32}};
  for (const auto& p : pairs) {
    const std::string name = "BM_Convert/" + std::to_string(p[0]) + "to" + std::to_string(p[1]);
    const unsigned from = p[0], to = p[1];
    benchmark::RegisterBenchmark(name.c_str(), [from, to](benchmark::State& state) { BM_Convert(state, from, to); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterCases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
