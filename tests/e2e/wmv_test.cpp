// Windows Media movies from the command line, read back with ffprobe and ffmpeg:
// the streams, their lengths, the movie information, the seek index, where a seek
// lands, and what a refused frame size leaves (nothing).
#include "e2e.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace e2e {
namespace {

class Wmv : public ProgramTest {};

// Returns ffprobe's whole report as one object, or an empty one when the run fails or takes over
// 60 s, so callers can test isEmpty() before reading fields.
QJsonObject ProbeJson(const QString& movie) {
  QProcess ffprobe;
  // -count_frames makes ffprobe decode the streams and fill in nb_read_frames, a count of frames
  // that really came out rather than one claimed by the header.
  ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-show_format", "-show_streams", "-of", "json", movie});
  if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0) return {};
  return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// The ASF file's top-level objects after its data object include a simple index.
bool HasSeekIndex(const QString& movie) {
  const QByteArray bytes = ReadBytes(movie);
  // Both ids are in the byte order the file stores them in, so they compare directly with the 16
  // bytes read at each object's start.
  const QByteArray data = QByteArray::fromHex("3626b2758e66cf11a6d900aa0062ce6c");
  const QByteArray index = QByteArray::fromHex("90080033b1e5cf1189f400a0c90349cb");
  qsizetype at = 0;
  bool afterData = false;
  // Each object opens with a 16-byte id and an 8-byte size, 24 bytes in all. The walk ends once
  // fewer than that remain.
  while (at + 24 <= bytes.size()) {
    quint64 size = 0;
    // The size is little-endian, so the loop goes from the highest byte down: 32 00 00 00 00 00 00
    // 00 gives 0x32, or 50. The cast to unsigned char keeps bytes of 0x80 and up from being
    // sign-extended over the rest.
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[at + 16 + i]);
    // The size counts the header too. A size below 24 could leave the walk stuck (0 would loop
    // forever), and one beyond the bytes left means a cut-off object; either way the file counts
    // as having no index.
    if (size < 24 || size > static_cast<quint64>(bytes.size() - at)) return false;
    const QByteArray id = bytes.mid(at, 16);
    // An index id met before the data object does not count, because the flag is set only once the
    // data object has been passed.
    if (id == data) afterData = true;
    else if (afterData && id == index) return true;
    at += static_cast<qsizetype>(size);
  }
  return false;
}

// The frame checksums of the decoded video (after `seek` seconds when given).
QStringList FrameSums(const QString& movie, const QString& seek = QString(), int frames = -1) {
  QStringList args{"-nostdin", "-v", "error"};
  // Placed before -i, -ss seeks in the input itself and so exercises the movie's own seeking;
  // after -i it would merely decode from the start and drop frames.
  if (!seek.isEmpty()) args << "-ss" << seek;
  // Only the first video stream is mapped. Otherwise the audio would add checksum lines of its own
  // and the list could no longer be indexed by frame number.
  args << "-i" << movie << "-map" << "0:v:0";
  if (frames > 0) args << "-frames:v" << QString::number(frames);
  args << "-f" << "framemd5" << "-";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", args);
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
  QStringList sums;
  // framemd5 writes header lines starting with '#', then one comma-separated line per frame with
  // the checksum as its last field.
  for (const QByteArray& line : ffmpeg.readAllStandardOutput().split('\n'))
    if (!line.isEmpty() && !line.startsWith('#')) sums << QString::fromUtf8(line.split(',').last()).trimmed();
  return sums;
}

// The loudest decoded sample of the audio stream (0 silence, 32767 full scale).
int LoudestSample(const QString& movie) {
  // Decodes to raw 16-bit little-endian samples, mixed down to one channel. A failure gives -1,
  // which can't be mistaken for the 0 of a silent stream.
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", movie, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-"});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return -1;
  const QByteArray pcm = ffmpeg.readAllStandardOutput();
  // No samples at all is a failure as well, not silence.
  if (pcm.size() < 2) return -1;
  int loudest = 0;
  for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
    // Low byte first, then the cast to qint16 restores the sign: FF FF becomes 0xFFFF, which is -1
    // and counts as loudness 1.
    const auto v = static_cast<qint16>(static_cast<unsigned char>(pcm[i]) | (static_cast<unsigned char>(pcm[i + 1]) << 8));
    // Widened to int before abs, so that -32768 has a positive counterpart.
    loudest = std::max(loudest, std::abs(static_cast<int>(v)));
  }
  return loudest;
}

TEST_F(Wmv, RecordsAnIndexedMovieWithSilenceTitleAndAuthor) {
  const QString movie = Path("o.wmv");
  const Result r = Run({"--record", "built-in:Orbits", "--format", "wmv", "--frames", "50", "--fps", "25", "--size",
                        "320x240", "--info", "title=T,author=A", "--output", movie});
  ASSERT_EQ(r.status, 0) << r.Describe();
  const QJsonObject probe = ProbeJson(movie);
  ASSERT_FALSE(probe.isEmpty());
  const QJsonObject format = probe["format"].toObject();
  EXPECT_EQ(format["format_name"].toString(), "asf");
  EXPECT_NEAR(format["duration"].toString().toDouble(), 2.0, 0.001);
  const QJsonObject tags = format["tags"].toObject();
  EXPECT_EQ(tags["title"].toString(), "T");
  // The author may be reported under either key, so both are accepted.
  EXPECT_EQ(tags.contains("author") ? tags["author"].toString() : tags["artist"].toString(), "A");
  EXPECT_FALSE(tags.contains("encoder"));  // no library version in the file

  const QJsonArray streams = probe["streams"].toArray();
  ASSERT_EQ(streams.size(), 2);
  double videoLength = 0, audioLength = 0;
  int videos = 0, audios = 0;
  for (const QJsonValue& v : streams) {
    const QJsonObject s = v.toObject();
    if (s["codec_type"] == "video") {
      ++videos;
      EXPECT_TRUE(s["codec_name"] == "wmv2" || s["codec_name"] == "wmv1") << s["codec_name"].toString().toStdString();
      EXPECT_EQ(s["width"].toInt(), 320);
      EXPECT_EQ(s["height"].toInt(), 240);
      // Unlike width and height, this count is a JSON string; toInt() directly on it would give 0.
      EXPECT_EQ(s["nb_read_frames"].toString().toInt(), 50);
      EXPECT_EQ(s["r_frame_rate"].toString(), "25/1");
      videoLength = s["duration"].toString().toDouble();
    } else if (s["codec_type"] == "audio") {
      ++audios;
      EXPECT_TRUE(s["codec_name"] == "wmav2" || s["codec_name"] == "wmav1") << s["codec_name"].toString().toStdString();
      audioLength = s["duration"].toString().toDouble();
    }
  }
  EXPECT_EQ(videos, 1);
  EXPECT_EQ(audios, 1);
  EXPECT_NEAR(videoLength, 2.0, 0.001);
  // Together the two bounds let the audio end up to 1.04 s before the video but not after it: for
  // 2 s of video, between 0.96 s and 2.001 s.
  EXPECT_LE(audioLength, videoLength + 0.001);
  EXPECT_GT(audioLength, videoLength - 1.0 - 0.04);
  EXPECT_EQ(LoudestSample(movie), 0);  // silence

  EXPECT_TRUE(HasSeekIndex(movie));
  const QStringList all = FrameSums(movie);
  ASSERT_EQ(all.size(), 50);
  // 1.2 s x 25 frames per second is frame 30, counted from 0 as in the full list.
  const QStringList seeked = FrameSums(movie, "1.2", 1);
  ASSERT_EQ(seeked.size(), 1);
  EXPECT_EQ(seeked[0], all[30]);  // the seek lands on frame 30's picture
  // Without this, two equal neighbours would let a seek that lands one frame early pass unnoticed.
  EXPECT_NE(all[30], all[29]);
}

TEST_F(Wmv, BothCodecsAndTheirSampleTimes) {
  struct Case {
    const char* codec;
    const char* name;
    const char* fps;
    QList<double> times;  // the first frames' times
  };
  // The times are whole milliseconds, rounded down: at 30 frames per second frame 2 falls at 66.67
  // ms and is expected at 0.066, not 0.067.
  const Case cases[] = {
      {"Windows Media Video 7", "wmv1", "25", {0.0, 0.04, 0.08, 0.12}},
      {"Windows Media Video 8", "wmv2", "30", {0.0, 0.033, 0.066, 0.1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    const QString movie = Path(QString(c.name) + ".wmv");
    const Result r = Run({"--record", "built-in:Orbits", "--format", "wmv", "--codec", c.codec, "--frames", "12",
                          "--fps", c.fps, "--size", "96x64", "--output", movie});
    ASSERT_EQ(r.status, 0) << r.Describe();
    const Probe p = ProbeMovie(movie);
    EXPECT_EQ(p.frames, 12);
    const QJsonObject probe = ProbeJson(movie);
    // This also requires the video to be the file's first stream.
    EXPECT_EQ(probe["streams"].toArray()[0].toObject()["codec_name"].toString(), c.name);
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                              "csv=p=0", movie});
    ASSERT_TRUE(ffprobe.waitForFinished(60000));
    const QList<QByteArray> lines = ffprobe.readAllStandardOutput().trimmed().split('\n');
    // Checked before the loop below indexes the lines by frame.
    ASSERT_GE(lines.size(), c.times.size());
    // The tolerance is under a millisecond, so a time rounded up to 0.067 fails against 0.066.
    for (qsizetype i = 0; i < c.times.size(); ++i) EXPECT_NEAR(lines[i].toDouble(), c.times[i], 0.0005) << i;
  }
}

// The width, 321, is odd, while the other recordings in these tests have even sizes. Both the
// general error and its specific reason must be printed.
TEST_F(Wmv, AFrameSizeTheCodecRefusesWritesNothing) {
  const QString movie = Path("odd.wmv");
  const Result r = Run({"--record", "built-in:Orbits", "--format", "wmv", "--frames", "5", "--size", "321x240",
                        "--output", movie});
  EXPECT_EQ(r.status, 3) << r.Describe();
  EXPECT_NE(r.err.find("Codec compression error."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unable to support the requested frame size"), std::string::npos) << r.err;
  EXPECT_FALSE(QFileInfo::exists(movie));
}

// A movie with no room for its first frame is a failed movie, said with the words of
// the size limit it met.
TEST_F(Wmv, AMovieWithoutRoomExitsThree) {
  // 1024 bytes is too little for even one frame, unlike the larger limit in
  // AFullDiskIsAnErrorAndLeavesAReadableMovie, which lets some frames through.
  const Result r = Run({"--record", "built-in:Orbits", "--format", "wmv", "--frames", "2", "--size", "64x48",
                        "--output", Path("cut.wmv")},
                       {.fileSizeLimit = 1024});
  EXPECT_EQ(r.status, 3) << r.Describe();
  EXPECT_NE(r.err.find("An error occured while making the movie."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Error code 800700df."), std::string::npos) << r.err;  // file too large
  // The system's own wording comes from strerror rather than from a fixed text, so the check
  // follows the C library in use.
  EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
}

// Key frames every N seconds with --keyframes N, else every 4 seconds.
TEST_F(Wmv, KeyFramesFollowTheIntervalInSeconds) {
  struct Case {
    QStringList options;
    const char* frames;
    QList<double> keys;
  };
  // At 25 frames per second the movies last 3, 5 and 10 s. Each ends before or between key frames:
  // with an interval of 1 s the next would be at 3.0 s, which is frame 75, one past the last
  // frame, 74.
  const Case cases[] = {
      {{"--keyframes", "1"}, "75", {0.0, 1.0, 2.0}},
      {{"--keyframes", "2"}, "125", {0.0, 2.0, 4.0}},
      {{}, "250", {0.0, 4.0, 8.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.join(' ').toStdString());
    const QString movie = Path("keys.wmv");
    QFile::remove(movie);
    const Result r = Run(QStringList{"--record", "built-in:Orbits", "--format", "wmv", "--frames", c.frames, "--fps",
                                     "25", "--size", "96x64", "--output", movie} +
                         c.options);
    ASSERT_EQ(r.status, 0) << r.Describe();
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                              "-of", "csv=p=0", movie});
    ASSERT_TRUE(ffprobe.waitForFinished(60000));
    QList<double> keys;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().trimmed().split('\n')) {
      // A line holds the packet's time and then its flags, where a leading K marks a key frame.
      // The size check passes over lines without both fields.
      const QList<QByteArray> fields = line.split(',');
      if (fields.size() >= 2 && fields[1].startsWith('K')) keys << fields[0].toDouble();
    }
    // The whole list is compared, so an extra key frame fails the test just as a missing one does.
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_F(Wmv, TheSameRecordingTwiceGivesTheSameFile) {
  QByteArray files[2];
  for (int i = 0; i < 2; ++i) {
    const QString movie = Path(QString("same%1.wmv").arg(i));
    const Result r = Run({"--record", "built-in:Orbits", "--format", "wmv", "--frames", "30", "--size", "160x120",
                          "--info", "title=Same", "--output", movie});
    ASSERT_EQ(r.status, 0) << r.Describe();
    files[i] = ReadBytes(movie);
  }
  // Two empty files would also be equal, so the size is checked first.
  EXPECT_GT(files[0].size(), 1000);
  EXPECT_TRUE(files[0] == files[1]);
}

TEST_F(Wmv, ListsItsCodecs) {
  const Result r = Run({"--list-codecs", "wmv"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // The exit status alone proves little: WithoutRuntime gets 0 from the same command when the
  // codecs are missing. The text has to be checked.
  EXPECT_NE(r.out.find("Windows Media:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Windows Media Video 7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Windows Media Video 8"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Not available"), std::string::npos) << r.out;
}

TEST_F(Wmv, AFullDiskIsAnErrorAndLeavesAReadableMovie) {
  const QString movie = Path("full.wmv");
  // A file size limit stands in for the full disk. It has to be large enough for some frames and
  // too small for all 400, which the two frame counts at the end confirm.
  const Result r = Run({"--record", "built-in:Orbits", "--format", "wmv", "--frames", "400", "--size", "320x240",
                        "--quality", "10000", "--output", movie},
                       {.fileSizeLimit = 150000});
  EXPECT_EQ(r.status, 3) << r.Describe();
  EXPECT_NE(r.err.find("An error occured while making the movie."), std::string::npos) << r.err;
  const Probe p = ProbeMovie(movie);
  ASSERT_TRUE(p.ok) << p.errors.toStdString();
  EXPECT_GT(p.frames, 0);
  EXPECT_LT(p.frames, 400);
}


// The program in a folder of its own, with its engine and scene module and only
// some of the Windows Media libraries.
class WithoutRuntime : public ProgramTest {
protected:
  // Builds the folder and returns options that run the program from it. The folder must not hold
  // files from an earlier call, since neither linking nor copying here replaces an existing file.
  RunOptions ProgramWith(const std::vector<const char*>& libraries) {
    QDir().mkpath(Path("tree/bin"));
    // The folder above the program looks like a build tree, so the program
    // registers the engine beside it as a build does.
    WriteBytes(Path("tree/CMakeCache.txt"), "");
    std::vector<const char*> names = {"reelwright", "libpavonix.so", "Pavonix Saver.scr"};
    names.insert(names.end(), libraries.begin(), libraries.end());
    for (const char* name : names) {
      const std::filesystem::path from = std::filesystem::path(REELWRIGHT_BIN_DIR) / name;
      const std::filesystem::path to = std::filesystem::path(Path("tree/bin").toStdString()) / name;
      std::error_code ec;
      // A hard link saves copying but fails across file systems, so a copy is the fallback. The
      // copy sets ec afresh, and the check below therefore judges whichever attempt came last.
      std::filesystem::create_hard_link(from, to, ec);
      if (ec) std::filesystem::copy_file(from, to, ec);
      EXPECT_FALSE(ec) << ec.message();
    }
    RunOptions options;
    options.program = Path("tree/bin/reelwright");
    return options;
  }
};

TEST_F(WithoutRuntime, WindowsMediaIsNotAvailableAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::vector<const char*> libraries;
  };
  const Case setups[] = {
      {"no factory library", {"libwmvcore.so"}},
      {"the factory library without the runtime it needs", {"libsorrelkit.so"}},
      {"neither", {}},
  };
  for (const Case& setup : setups) {
    SCOPED_TRACE(setup.what);
    // A library left over from the previous setup would make the next one test the wrong
    // combination.
    std::filesystem::remove_all(Path("tree").toStdString());
    const RunOptions options = ProgramWith(setup.libraries);
    // The format can be asked for by name or through the .wmv extension; both ways must be refused
    // alike.
    const QStringList cases[] = {
        {"--format", "wmv", "--output", Path("movie")},
        {"--output", Path("movie.wmv")},
    };
    for (const QStringList& args : cases) {
      SCOPED_TRACE(args.join(' ').toStdString());
      const Result r =
          Run(QStringList{"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48"} + args, options);
      EXPECT_EQ(r.status, 3) << r.Describe();
      EXPECT_NE(r.err.find("is not available on this system"), std::string::npos) << r.err;
      // ... and says where to look for what would make it available.
      EXPECT_NE(r.err.find("--list-codecs shows the formats that can be written"), std::string::npos) << r.err;
      // The pattern covers both output names, with or without an extension added, and doesn't
      // match other.avi from an earlier setup.
      EXPECT_TRUE(QDir(Path()).entryList({"movie*"}).isEmpty()) << QDir(Path()).entryList().join(' ').toStdString();
    }
    const Result list = Run({"--list-codecs", "wmv"}, options);
    // Listing still succeeds when Windows Media is missing; only the codec names are gone.
    EXPECT_EQ(list.status, 0) << list.Describe();
    EXPECT_EQ(list.out.find("Windows Media Video"), std::string::npos) << list.out;
    // Other formats still record.
    const Result avi = Run({"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48", "--output",
                            Path("other.avi")},
                           options);
    EXPECT_EQ(avi.status, 0) << avi.Describe();
    EXPECT_EQ(ProbeMovie(Path("other.avi")).frames, 2);
  }
}

}  // namespace
}  // namespace e2e
