// Public scenes written by others (skipped when the shared folder is absent): the
// parser suites' files that must load and those with deliberate errors, scenes with
// scripts, prototypes and inlines. Each records a few frames or fails with status 1;
// none crashes or hangs, and deliberate errors are reported with their file.
// tests/e2e/scenes_report.py sweeps every shared scene the same way.
#include "e2e.h"

#include <QDirIterator>

#include <deque>
#include <memory>

namespace e2e {
namespace {

QString Scenes(const char* folder) { return QString(REELWRIGHT_SHARED_DIR) + "/scenes/" + folder; }

QStringList SceneFiles(const QString& folder, QDirIterator::IteratorFlags flags = QDirIterator::NoIteratorFlags) {
  QStringList files;
  QDirIterator it(folder, {"*.wrl", "*.wrz"}, QDir::Files, flags);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

class SharedScenes : public ProgramTest {
protected:
  void SetUp() override {
    if (!SharedScenesPresent()) GTEST_SKIP() << "no shared scenes at " << REELWRIGHT_SHARED_DIR;
    ProgramTest::SetUp();
  }

  // Records 3 frames of each scene, a few programs at a time; results in scene order.
  std::vector<Result> RecordAll(const QStringList& scenes) {
    struct Job {
      QString scene, movie;
      std::unique_ptr<QProcess> process;
      Result result;
    };
    std::vector<Job> jobs(static_cast<size_t>(scenes.size()));
    std::deque<size_t> waiting;
    for (size_t i = 0; i < jobs.size(); ++i) {
      jobs[i].scene = scenes[static_cast<int>(i)];
      jobs[i].movie = Path(QString("scene-%1.avi").arg(i));
      waiting.push_back(i);
    }
    std::vector<size_t> running;
    while (!waiting.empty() || !running.empty()) {
      while (!waiting.empty() && running.size() < 3) {
        Job& job = jobs[waiting.front()];
        job.process = std::make_unique<QProcess>();
        Start(*job.process, {"--record", job.scene, "--frames", "3", "--size", "64x48", "--output", job.movie});
        if (HasFatalFailure()) return {};
        running.push_back(waiting.front());
        waiting.pop_front();
      }
      // The oldest run finishes first as often as not; each has 60 s.
      const size_t index = running.front();
      running.erase(running.begin());
      jobs[index].result = Finish(*jobs[index].process, 60000);
    }
    std::vector<Result> results;
    for (Job& job : jobs) results.push_back(job.result);
    return results;
  }

  int Frames(size_t index) const { return ProbeMovie(Path(QString("scene-%1.avi").arg(index))).frames; }
};

TEST_F(SharedScenes, ParserSuiteGoodFilesRecordWithoutErrors) {
  QStringList scenes = SceneFiles(Scenes("openvrml/tests/good"));
  // Compressed although its name says .wrl: told apart by its content.
  scenes << Scenes("castle/vrml_2/cones_gzipped_but_with_normal_extension.wrl");
  ASSERT_GE(scenes.size(), 5);
  const std::vector<Result> results = RecordAll(scenes);
  ASSERT_EQ(results.size(), static_cast<size_t>(scenes.size()));
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(scenes[static_cast<int>(i)].toStdString());
    ASSERT_EQ(results[i].status, 0) << results[i].Describe();
    EXPECT_EQ(Frames(i), 3);
    // A Script without a source is reported and goes on; nothing else in these files is an error.
    for (const QString& line : QString::fromStdString(results[i].err).split('\n')) {
      if (line.contains(": error: ")) {
        EXPECT_TRUE(line.contains("gives no script source")) << line.toStdString();
      }
    }
  }
}

TEST_F(SharedScenes, DeliberateErrorsAreReportedWithTheirFile) {
  QStringList scenes = SceneFiles(Scenes("openvrml/tests/bad"));
  scenes += SceneFiles(Scenes("castle/vrml_2/warnings/errors"));
  scenes += SceneFiles(Scenes("castle/prototypes/warnings"), QDirIterator::Subdirectories);
  ASSERT_GE(scenes.size(), 5);
  const std::vector<Result> results = RecordAll(scenes);
  ASSERT_EQ(results.size(), static_cast<size_t>(scenes.size()));
  for (size_t i = 0; i < results.size(); ++i) {
    const QString& scene = scenes[static_cast<int>(i)];
    SCOPED_TRACE(scene.toStdString());
    const Result& r = results[i];
    ASSERT_FALSE(r.crashed || r.timedOut) << r.Describe();
    // Either the world is refused, or it records and the error is reported.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.Describe();
    EXPECT_NE(r.err.find(QFileInfo(scene).fileName().toStdString() + ":"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": error: "), std::string::npos) << r.err;
    if (r.status == 0) {
      EXPECT_EQ(Frames(i), 3);
    }
  }
}

// Faults a browser reads past (indexes beyond their lists, nodes where they may not
// stand) record and are reported as warnings.
TEST_F(SharedScenes, SceneWarningsAreReportedWithTheirFile) {
  const QStringList scenes = SceneFiles(Scenes("castle/vrml_2/warnings"));
  ASSERT_GE(scenes.size(), 3);
  const std::vector<Result> results = RecordAll(scenes);
  ASSERT_EQ(results.size(), static_cast<size_t>(scenes.size()));
  for (size_t i = 0; i < results.size(); ++i) {
    const QString& scene = scenes[static_cast<int>(i)];
    SCOPED_TRACE(scene.toStdString());
    ASSERT_EQ(results[i].status, 0) << results[i].Describe();
    EXPECT_EQ(Frames(i), 3);
    EXPECT_NE(results[i].err.find(QFileInfo(scene).fileName().toStdString() + ":"), std::string::npos)
        << results[i].err;
  }
}

TEST_F(SharedScenes, ScriptsPrototypesAndInlinesRecord) {
  QStringList scenes = SceneFiles(Scenes("openvrml/models"));
  scenes += SceneFiles(Scenes("freewrl/Javascript_tests"));
  ASSERT_GE(scenes.size(), 5);
  const std::vector<Result> results = RecordAll(scenes);
  ASSERT_EQ(results.size(), static_cast<size_t>(scenes.size()));
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(scenes[static_cast<int>(i)].toStdString());
    ASSERT_EQ(results[i].status, 0) << results[i].Describe();
    EXPECT_EQ(Frames(i), 3);
  }
}

}  // namespace
}  // namespace e2e
