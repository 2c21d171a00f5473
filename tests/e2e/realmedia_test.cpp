// RealMedia movies from the command line, through the encoding SDK built into
// the helix folder beside the program, read back with FFmpeg's tools.
#include <QFile>
#include <QRegularExpression>
#include <map>

#include "e2e.h"

namespace e2e {
namespace {

// Records short movies by running the program and checks the results from outside: exit status,
// messages, and what ffprobe and the decoder find in the file. Each test records into its own
// paths, then compares frame counts, key-frame positions, tags or raw bytes with values worked out
// from the command line. Settings that have no option here go through a stored hive file, so
// StoreSettings must come before the Run that is to use them. The static helpers start ffprobe
// themselves for facts that ProbeMovie is not used for here.
class RealMedia : public ProgramTest {
protected:
  // ffprobe's key=value lines for the movie's first video stream and its format.
  static std::map<std::string, std::string> Fields(const QString& movie) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name:format=format_name,duration:format_tags", "-of", "default=nw=1",
                              movie});
    std::map<std::string, std::string> fields;
    // On a timeout or failed start the map stays empty; a later f["..."] then yields an empty
    // string, so the comparison fails instead of crashing.
    if (!ffprobe.waitForFinished(60000)) return fields;
    for (const QString& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n')) {
      const auto eq = line.indexOf('=');
      // Splits at the first equals sign only, so a value may itself contain one; the empty piece
      // after the last newline has no sign and is dropped. Tags keep ffprobe's prefix, as in
      // TAG:title.
      if (eq > 0) fields[line.left(eq).toStdString()] = line.mid(eq + 1).trimmed().toStdString();
    }
    return fields;
  }

  // The key-frame flags of the video packets in order, "K" or "_" each.
  static std::string KeyFlags(const QString& movie) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of",
                              "csv=p=0", movie});
    std::string flags;
    if (!ffprobe.waitForFinished(60000)) return flags;
    for (const QString& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n'))
      if (!line.isEmpty()) flags += line.startsWith('K') ? 'K' : '_';
    return flags;
  }

  // Stores RealMedia settings (the 16-byte value of the G2 codec) for the program.
  void StoreSettings(const char* hexBytes) {
    ASSERT_TRUE(QDir().mkpath(SettingsFolder()));
    QFile hive(SettingsFolder() + "/user.hive");
    ASSERT_TRUE(hive.open(QIODevice::WriteOnly));
    // Opening for writing only truncates the file, so each call replaces all stored settings.
    // Every parent key is listed before its child, and hexBytes is pasted in unchanged as
    // comma-separated byte pairs.
    hive.write(QByteArray("REGHIVE 1\n[SOFTWARE]\n[SOFTWARE\\Marrowline]\n[SOFTWARE\\Marrowline\\Reelwright]\n"
                          "[SOFTWARE\\Marrowline\\Reelwright\\RealMedia]\n"
                          "[SOFTWARE\\Marrowline\\Reelwright\\RealMedia\\rvg2svt]\n\"Settings\"=hex:") +
               hexBytes + "\nEND\n");
  }
};

TEST_F(RealMedia, RecordsRealVideoWithTheMoviesTitle) {
  const QString movie = Path("w.rm");
  const Result r = Run({"--record", "built-in:Waves", "--format", "realmedia", "--frames", "30", "--fps", "15",
                        "--size", "320x240", "--info", "title=T", "--output", movie});
  ASSERT_EQ(r.status, 0) << r.Describe();
  const Probe p = ProbeMovie(movie);
  ASSERT_TRUE(p.ok) << p.errors.toStdString();
  EXPECT_EQ(p.frames, 30);
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_EQ(p.rate, "15/1");
  auto f = Fields(movie);
  EXPECT_EQ(f["format_name"], "rm");
  EXPECT_EQ(f["codec_name"], "rv20");
  // 30 frames at 15 per second last 2 seconds.
  EXPECT_NEAR(QString::fromStdString(f["duration"]).toDouble(), 2.0, 0.01);
  EXPECT_EQ(f["TAG:title"], "T");
  QString complaints;
  EXPECT_TRUE(DecodesCleanly(movie, &complaints)) << complaints.toStdString();
  EXPECT_GT(DistinctFrames(movie), 20) << "the waves move";
}

TEST_F(RealMedia, ListsItsCodecAndTakesItByName) {
  const Result list = Run({"--list-codecs", "realmedia"});
  ASSERT_EQ(list.status, 0) << list.Describe();
  EXPECT_NE(list.out.find("RealMedia:"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("RealVideo G2 with SVT"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("not available"), std::string::npos) << list.out;
  // No --format here: the codec name and the .rm extension have to be enough.
  const Result r = Run({"--record", "built-in:Orbits", "--codec", "RealVideo G2 with SVT", "--frames", "3",
                        "--size", "64x48", "--output", Path("named.rm")});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(ProbeMovie(Path("named.rm")).frames, 3);
}

TEST_F(RealMedia, TheSameRecordingGivesTheSameFile) {
  // The two runs differ only in the output name, so equal bytes also show that the name is not
  // stored in the file.
  for (const char* name : {"a.rm", "b.rm"}) {
    const Result r = Run({"--record", "built-in:Waves", "--frames", "12", "--size", "160x120", "--info",
                          "title=T,author=A", "--output", Path(name)});
    ASSERT_EQ(r.status, 0) << r.Describe();
  }
  QFile a(Path("a.rm")), b(Path("b.rm"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  const QByteArray bytesA = a.readAll(), bytesB = b.readAll();
  // Keeps two empty or stub files from passing as equal.
  EXPECT_GT(bytesA.size(), 1000);
  EXPECT_TRUE(bytesA == bytesB) << "the file depends on nothing but the scene and the settings";
}

TEST_F(RealMedia, KeyFramesComeAtTheIntervalInSeconds) {
  const QString movie = Path("k.rm");
  const Result r = Run({"--record", "built-in:Orbits", "--format", "realmedia", "--frames", "25", "--fps", "10",
                        "--size", "160x120", "--keyframes", "1", "--output", movie});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // One second at 10 frames per second is 10 frames, so keys fall on packets 0, 10 and 20, and the
  // last group has only 5 of the 25 frames.
  EXPECT_EQ(KeyFlags(movie), "K_________K_________K____");
}

TEST_F(RealMedia, VariableBitRateSettingsMakeAnRmvbFile) {
  // Encoding type 2 (by quality), 56000 / 112000 bit/s, startup latency 4 s.
  StoreSettings("00,02,4b,00,c0,da,00,00,80,b5,01,00,00,00,80,40");
  // The output name has no extension, so the program picks it, and the stored settings decide
  // which.
  const Result r = Run({"--record", "built-in:Orbits", "--format", "realmedia", "--frames", "10", "--size",
                        "160x120", "--output", Path("movie")});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_TRUE(QFileInfo::exists(Path("movie.rmvb"))) << QDir(Path()).entryList().join(' ').toStdString();
  EXPECT_EQ(ProbeMovie(Path("movie.rmvb")).frames, 10);
}

TEST_F(RealMedia, ConstantBitRateSettingsMakeAnRmFile) {
  // Nothing is stored first, so the same command as in the variable-rate test runs on the default
  // settings and must end in .rm.
  const Result r = Run({"--record", "built-in:Orbits", "--format", "realmedia", "--frames", "10", "--size",
                        "160x120", "--output", Path("movie")});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(ProbeMovie(Path("movie.rm")).frames, 10) << QDir(Path()).entryList().join(' ').toStdString();
}

TEST_F(RealMedia, AFullDiskLeavesTheWholeFramesReadable) {
  const QString movie = Path("full.rm");
  // High quality and busy frames reach the limit within the movie.
  StoreSettings("00,02,64,00,c0,da,00,00,80,b5,01,00,00,00,80,40");
  const Result r = Run({"--record", "built-in:Waves", "--format", "realmedia", "--frames", "200", "--size",
                        "320x240", "--output", movie},
                       {.fileSizeLimit = 60000});
  ASSERT_EQ(r.status, 3) << r.Describe();
  EXPECT_NE(r.err.find("An error occured while making the movie."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("disk"), std::string::npos) << r.err;
  // The name given with its .rm extension is kept, although variable-rate settings turn a bare
  // name into .rmvb.
  ASSERT_TRUE(QFileInfo::exists(movie));
  QString complaints;
  EXPECT_TRUE(DecodesCleanly(movie, &complaints)) << complaints.toStdString();
  static const QRegularExpression stopped("stopped after (\\d+) frames");
  const auto m = stopped.match(QString::fromStdString(r.err));
  // Must stop the test here: without a match the captured text is empty and would read as 0
  // frames.
  ASSERT_TRUE(m.hasMatch()) << r.err;
  const Probe p = ProbeMovie(movie);
  // Together these bounds show that the limit struck partway, so the count compared below is
  // neither zero nor that of a complete recording.
  EXPECT_GT(p.frames, 0);
  EXPECT_LT(p.frames, 200);
  EXPECT_EQ(p.frames, m.captured(1).toInt()) << "the count said is the count in the file";
}

}  // namespace
}  // namespace e2e
