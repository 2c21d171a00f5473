// A render farm on one machine: a 2-second, 640x480 antialiased movie recorded by one
// reelwright process (the baseline), and as 2, 4 and 8 frame ranges recorded by as
// many processes at once and joined with --join. Each run reports its wall time; the
// ratio to the single run shows how far the ranges use the machine's cores.
//
//   build/bin/bench_farm --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QStringList kMovie = {"--record", "built-in:Orbits", "--seconds", "2", "--fps", "25",
                            "--size",   "640x480",         "--antialias", "--codec", "FFV1"};

QProcessEnvironment Environment(const QString& folder) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", folder + "/config");
  env.insert("HOME", folder);
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  return env;
}

// Starts the program; the caller waits.
std::unique_ptr<QProcess> Start(const QString& folder, const QStringList& args) {
  auto p = std::make_unique<QProcess>();
  p->setProcessEnvironment(Environment(folder));
  p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p->setStandardOutputFile(QProcess::nullDevice());
  p->start(QString(REELWRIGHT_BIN_DIR) + "/reelwright", args);
  return p;
}

bool Finished(QProcess& p) { return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0; }

void Farm(benchmark::State& state) {
  const int ranges = static_cast<int>(state.range(0));
  QTemporaryDir folder;
  for (auto _ : state) {
    std::vector<std::unique_ptr<QProcess>> tasks;
    QStringList parts;
    for (int k = 0; k < ranges; ++k) {
      const QString part = folder.path() + QString("/part-%1.avi").arg(k);
      QStringList args = kMovie + QStringList{"--output", part};
      if (ranges > 1) args += {"--range", QString("%1/%2").arg(k).arg(ranges)};
      tasks.push_back(Start(folder.path(), args));
      parts << part;
    }
    for (auto& t : tasks) {
      if (!Finished(*t)) {
        state.SkipWithError("a range did not record");
        return;
      }
    }
    if (ranges > 1) {
      auto join = Start(folder.path(), QStringList{"--join"} + parts + QStringList{"--output", folder.path() + "/movie.avi"});
      if (!Finished(*join)) {
        state.SkipWithError("the parts did not join");
        return;
      }
    }
  }
  state.counters["processes"] = ranges;
}
BENCHMARK(Farm)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
