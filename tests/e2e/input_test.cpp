// Input from outside that misbehaves: scenes that are not there or not VRML, hostile
// addresses, bad option values, damaged settings hives and watermark images. Each one
// gives its exit status and a message on standard error, and loses nothing: a movie
// already at the output path stays as it was.
#include "e2e.h"

#include <QBuffer>
#include <QImage>

#include <zlib.h>

namespace e2e {
namespace {

// Runs the program on bad input and judges each run from outside, by its exit status, its standard
// error and the files it leaves. Status 1 means the scene could not be loaded, 2 that an option or
// watermark was refused, and 0 that a movie was made, whose frames or rate ProbeMovie() then
// checks. The helpers build gzip data, PNG data and broken watermarks in memory, and the tests
// write them under Path() before calling Run(). Many loops share one output path, so a pass
// restores or removes the old file first, or relies on no run having made one.
class Input : public ProgramTest {
protected:
  // An earlier movie at the output path that a failed run must not touch.
  QString KeptMovie() {
    const QString path = Path("kept.avi");
    // Written anew on each call, so a pass that damages the file cannot affect the check of the
    // next one.
    WriteBytes(path, kKept);
    return path;
  }
  static constexpr const char* kKept = "an earlier movie";
};

// Packs the data as one complete gzip stream, which the tests then use whole or cut short.
QByteArray Gzip(const QByteArray& data) {
  // The single deflate() call below has to fit its whole output here. compressBound() reckons with
  // the 6 byte zlib wrapper, while gzip's header and trailer take 18, so the extra 32 bytes cover
  // the difference.
  QByteArray out(static_cast<int>(compressBound(static_cast<uLong>(data.size()))) + 32, '\0');
  z_stream z{};
  // A window size of 15 bits plus 16 tells zlib to write a gzip wrapper instead of its own.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // zlib declares its input pointer non-const by default but only reads through it, so the
  // caller's data stays unchanged.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // The buffer was sized for the worst case; without this cut, unused zero bytes would follow the
  // gzip trailer.
  out.resize(static_cast<int>(z.total_out));
  deflateEnd(&z);
  return out;
}

TEST_F(Input, ScenesThatCannotBeLoadedExitOneAndLeaveTheOutputAlone) {
  const QByteArray scene = MovingBoxScene();
  const QByteArray wrz = Gzip(scene);
  ASSERT_TRUE(WriteBytes(Path("empty.wrl"), ""));
  // The start of the program's own executable serves as real binary data, so no sample file is
  // needed.
  ASSERT_TRUE(WriteBytes(Path("binary.wrl"), ReadBytes(Program()).left(4096)));
  ASSERT_TRUE(WriteBytes(Path("truncated.wrz"), wrz.left(12)));  // its gzip header and no more
  // The gzip layer is sound here, so the refusal has to come from the unpacked text.
  ASSERT_TRUE(WriteBytes(Path("gzipped-text.wrz"), Gzip("plain text, not a scene\n")));
  // The first line is a marker: finding it on standard error would show that the file's content
  // was echoed.
  ASSERT_TRUE(WriteBytes(Path("secret.wrl"), "secret-first-line-7731\nsecond line\n"));
  ASSERT_TRUE(QDir().mkpath(Path("folder.wrl")));
  // The long host name is a single label of 10240 letters, far over the 63 that DNS allows, so it
  // cannot resolve.
  const QStringList scenes = {
      Path("missing.wrl"),
      Path("folder.wrl"),
      Path("empty.wrl"),
      Path("binary.wrl"),
      Path("truncated.wrz"),
      Path("gzipped-text.wrz"),
      Path("secret.wrl"),
      "http://127.0.0.1:1/",                      // nothing listens there
      "http://127.0.0.1:1/scene\x01.wrl\r\nX: y",  // control characters
      "http://" + QString(10240, 'a') + ".example/scene.wrl",
      "file:///etc/shadow",
      "data:text/plain,not%20a%20scene",
      "built-in:No Such Scene",
  };
  for (const QString& name : scenes) {
    // Cut short because the long host name would otherwise fill the trace.
    SCOPED_TRACE(name.left(120).toStdString());
    const QString kept = KeptMovie();
    const Result r = Run({"--record", name, "--frames", "2", "--size", "64x48", "--output", kept});
    EXPECT_EQ(r.status, 1) << r.Describe().substr(0, 2000);
    EXPECT_NE(r.err.find("reelwright: "), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(ReadBytes(kept), kKept);
    // A refused file is named, never shown.
    EXPECT_EQ(r.err.find("secret-first-line"), std::string::npos) << r.err;
    // The root account's entry in /etc/shadow begins this way, so it would appear if that file
    // were read and quoted.
    EXPECT_EQ(r.err.find("root:"), std::string::npos) << r.err;
  }
}

// Damage past the first line is reported and what could be read records, as a browser
// keeps going over the errors of a scene.
TEST_F(Input, DamagedScenesRecordWhatCouldBeReadAndReportTheRest) {
  const QByteArray wrz = Gzip(MovingBoxScene());
  // The first half still unpacks to some scene text, then the stream ends without its trailer.
  ASSERT_TRUE(WriteBytes(Path("half.wrz"), wrz.left(wrz.size() / 2)));
  ASSERT_TRUE(WriteBytes(Path("badfield.wrl"), "#VRML V2.0 utf8\nShape { geometry Box { size x 1 1 } }\n"));
  ASSERT_TRUE(WriteBytes(Path("unclosed.wrl"), "#VRML V2.0 utf8\nTransform { children [ Shape { geometry Box {\n"));
  for (const char* name : {"half.wrz", "badfield.wrl", "unclosed.wrl"}) {
    SCOPED_TRACE(name);
    const QString movie = Path("damaged.avi");
    // A movie left by the previous pass could otherwise satisfy the frame count.
    QFile::remove(movie);
    const Result r = Run({"--record", Path(name), "--frames", "2", "--size", "64x48", "--output", movie});
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_NE(r.err.find(": error: "), std::string::npos) << r.err;
    EXPECT_EQ(ProbeMovie(movie).frames, 2);
  }
}

// A scene whose textures and inlines cannot be fetched still records; each failure is
// reported with its address.
TEST_F(Input, FailedResourcesAreReportedAndTheSceneStillRecords) {
  // Both shapes keep their geometry when their textures fail, so there is still something to draw.
  ASSERT_TRUE(WriteBytes(Path("resources.wrl"),
                         "#VRML V2.0 utf8\n"
                         "Shape { appearance Appearance { texture ImageTexture { url \"http://127.0.0.1:1/t.png\" } }\n"
                         "  geometry Box {} }\n"
                         "Shape { appearance Appearance { texture ImageTexture { url \"no-such-image.png\" } }\n"
                         "  geometry Sphere {} }\n"
                         "Inline { url \"no-such-inline.wrl\" }\n"));
  const QString movie = Path("resources.avi");
  const Result r = Run({"--record", Path("resources.wrl"), "--frames", "3", "--size", "64x48", "--output", movie});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(ProbeMovie(movie).frames, 3);
  for (const char* address : {"http://127.0.0.1:1/t.png", "no-such-image.png", "no-such-inline.wrl"})
    EXPECT_NE(r.err.find(address), std::string::npos) << address << "\n" << r.err;
}

TEST_F(Input, BadOptionValuesExitTwoAndLeaveTheOutputAlone) {
  // Each entry is a full set of extra arguments, so clashing options can be tried together.
  // 4294967298 is 2^32 + 2: cut to 32 bits it would become 2, a valid frame count, so it shows
  // that the range is checked before any narrowing.
  const QStringList cases[] = {
      {"--fps", "0"},          {"--fps", "101"},           {"--fps", "2.5"},       {"--size", "0x0"},
      {"--size", "99999x99999"}, {"--size", "31x48"},       {"--size", "64"},       {"--size", "-64x-48"},
      {"--frames", "-1"},      {"--frames", "0"},          {"--frames", "32001"},  {"--frames", "4294967298"},
      {"--seconds", "nan"},    {"--frames", "2", "--seconds", "1"},                {"--codec", "NOPE"},
      {"--format", "nope"},    {"--format", "images", "--codec", "NOPE"},          {"--quality", "10001"},
      {"--keyframes", "0"},    {"--start", "-1"},          {"--start", "inf"},     {"--start", "360000"},     {"--watermark-alpha", "257"},
      {"--watermark-pos", "a,b"}, {"--info", "bogus=1"},   {"--frames"},           {"--antialias", "extra"},
  };
  for (const QStringList& options : cases) {
    SCOPED_TRACE(options.join(' ').toStdString());
    const QString kept = KeptMovie();
    // The case goes last, so a lone "--frames" ends the command line with no value after it.
    const Result r = Run(QStringList{"--record", "built-in:Orbits", "--output", kept} + options);
    EXPECT_EQ(r.status, 2) << r.Describe();
    EXPECT_NE(r.err.find("reelwright: "), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(kept), kKept);
  }
}

// A damaged settings hive never stops a run: it is moved aside byte for byte, the run
// goes on with the defaults, and a fresh hive takes its place when one is written.
TEST_F(Input, DamagedSettingsHiveIsMovedAsideAndTheRunGoesOn) {
  struct Case {
    const char* file;
    QByteArray bytes;
  };
  QByteArray noise(5000, '\0');
  // A fixed formula gives the same bytes on every run: 13, 252, 235 and so on. The multiplier is
  // odd, so each stretch of 256 bytes holds every byte value once.
  for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) & 0xff);
  // Besides noise there is an empty file, a number that is not hexadecimal, a hive without its END
  // line and a very long key name whose bracket never closes.
  const Case cases[] = {
      {"user.hive", noise},
      {"classes.hive", noise},
      {"user.hive", ""},
      {"user.hive", "REGHIVE 1\n[SOFTWARE\\Marrowline\\Reelwright]\n\"FrameRate\"=dword:zz\n"},
      {"user.hive", "REGHIVE 1\n[SOFTWARE\\Marrowline\\Reelwright]\n\"FrameRate\"=dword:0000000a\n"},  // no END
      {"user.hive", "REGHIVE 1\n[" + QByteArray(100000, 'k') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.bytes.left(60).toStdString());
    // Clears copies set aside by earlier passes, since exactly one is expected below.
    std::filesystem::remove_all(SettingsFolder().toStdString());
    ASSERT_TRUE(QDir().mkpath(SettingsFolder()));
    ASSERT_TRUE(WriteBytes(SettingsFolder() + "/" + c.file, c.bytes));
    const QString movie = Path("settings.avi");
    QFile::remove(movie);
    const Result r = Run({"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48", "--output", movie});
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(ProbeMovie(movie).frames, 2);
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    // The end of the name is left open, so the test does not depend on how the program makes it
    // unique.
    const QStringList aside = QDir(SettingsFolder()).entryList({QString(c.file) + ".damaged-*"}, QDir::Files);
    // This has to stop the test on failure, because the next line reads the first entry.
    ASSERT_EQ(aside.size(), 1) << QDir(SettingsFolder()).entryList().join(' ').toStdString();
    EXPECT_EQ(ReadBytes(SettingsFolder() + "/" + aside[0]), c.bytes);
  }
}

// What the hive cannot be read through never takes the run down either.
TEST_F(Input, SettingsThatCannotBeOpenedAreSkipped) {
  // Three obstacles: a folder under the hive's name, a link to a device whose bytes never end, and
  // a plain file in place of the settings folder.
  const std::function<void()> setups[] = {
      [this] { QDir().mkpath(SettingsFolder() + "/user.hive"); },
      [this] { QFile::link("/dev/zero", SettingsFolder() + "/user.hive"); },
      [this] {
        // The loop has just created the folder, and a file cannot take its name until it is gone.
        std::filesystem::remove_all(SettingsFolder().toStdString());
        WriteBytes(SettingsFolder(), "a file where the settings folder belongs");
      },
  };
  for (size_t i = 0; i < std::size(setups); ++i) {
    SCOPED_TRACE(i);
    // Undoes the previous setup; remove_all() deletes a link itself and does not follow it to
    // /dev/zero.
    std::filesystem::remove_all(SettingsFolder().toStdString());
    ASSERT_TRUE(QDir().mkpath(SettingsFolder()));
    setups[i]();
    const QString movie = Path("settings.avi");
    QFile::remove(movie);
    // With the time limit, a read of /dev/zero that never ends shows up as a failed run and not as
    // a hung test.
    const Result r = Run({"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48", "--output", movie},
                         {.timeoutMs = 30000});
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(ProbeMovie(movie).frames, 2);
    EXPECT_NE(r.err.find("registry: "), std::string::npos) << r.err;
  }
}

TEST_F(Input, StoredSettingsAreUsedAndNotRewritten) {
  // Same content as the hive without END in the damaged cases, but complete, so it has to be
  // accepted.
  const QByteArray hive = "REGHIVE 1\n[SOFTWARE\\Marrowline\\Reelwright]\n\"FrameRate\"=dword:0000000a\nEND\n";
  ASSERT_TRUE(QDir().mkpath(SettingsFolder()));
  ASSERT_TRUE(WriteBytes(SettingsFolder() + "/user.hive", hive));
  const QString movie = Path("stored.avi");
  const Result r = Run({"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48", "--output", movie});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // Hexadecimal 0000000a is 10, so the stored value has reached the movie as 10 frames per second.
  EXPECT_EQ(ProbeMovie(movie).rate, "10/1");
  EXPECT_EQ(ReadBytes(SettingsFolder() + "/user.hive"), hive);
}

// Encodes a small red image through a memory buffer, giving valid PNG bytes to damage.
QByteArray Png8x8() {
  QByteArray png;
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

struct WatermarkCase {
  const char* name;
  QByteArray bytes;  // null: no file; "dir": a folder
};

// Builds the cases shared by both watermark tests, so the two judge the same set of files.
std::vector<WatermarkCase> BadWatermarks() {
  const QByteArray png = Png8x8();
  // A PNG starts with 8 signature bytes, then the header chunk's length at 8, its type at 12, the
  // width at 16 and the height at 20.
  QByteArray hugePng = png;
  // Width and height 0x7fffffff in the header, its checksum made right.
  hugePng.replace(16, 8, QByteArray("\x7f\xff\xff\xff\x7f\xff\xff\xff", 8));
  // The checksum covers the 4 type bytes and 13 data bytes, offsets 12 to 28. With it correct, a
  // decoder gets as far as the size and does not stop at a checksum error.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(hugePng.constData() + 12), 17);
  // PNG stores the checksum with its highest byte first: i = 0 shifts by 24 and fills offset 29, i
  // = 3 shifts by 0 and fills offset 32.
  for (int i = 0; i < 4; ++i) hugePng[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
  // The 40 bytes of the truncated PNG hold the signature and header chunk, 33 bytes, and 7 of what
  // follows. The GIF data is given with explicit lengths because it contains zero bytes, which
  // would otherwise end it early.
  return {
      {"missing.png", QByteArray()},
      {"empty.png", QByteArray("")},
      {"truncated.png", png.left(40)},
      {"text.png", "not an image\n"},
      {"huge.png", hugePng},
      {"bad.gif", QByteArray("GIF89a\x08\x00\x08\x00\xf7\x00\x00", 13) + QByteArray(20, '\0')},
      {"huge.gif", QByteArray("GIF89a\xff\xff\xff\xff\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\xff\xff\xff\xff"
                              "\x00\x02\x02\x44\x01\x00;",
                              35)},
      {"folder.png", "dir"},
  };
}

void MakeWatermark(const QString& path, const QByteArray& bytes) {
  // Only a default QByteArray() is null and makes no file; QByteArray("") is empty but not null,
  // so it still writes a file of zero length.
  if (bytes == "dir")
    QDir().mkpath(path);
  else if (!bytes.isNull())
    WriteBytes(path, bytes);
}

// Damaged images are outside input: the run never crashes on them and any movie it
// writes is whole.
TEST_F(Input, DamagedWatermarkNeverBreaksTheRun) {
  for (const WatermarkCase& c : BadWatermarks()) {
    SCOPED_TRACE(c.name);
    MakeWatermark(Path(c.name), c.bytes);
    const QString movie = Path("marked.avi");
    QFile::remove(movie);
    const Result r = Run({"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48", "--output", movie,
                          "--watermark", Path(c.name)},
                         {.timeoutMs = 30000});
    ASSERT_FALSE(r.crashed || r.timedOut) << r.Describe();
    // Either outcome passes here, refusal or a finished movie; UnreadableWatermarkIsReported holds
    // the same cases to status 2.
    ASSERT_TRUE(r.status == 0 || r.status == 2) << r.Describe();
    if (r.status == 0) {
      EXPECT_EQ(ProbeMovie(movie).frames, 2);
    }
  }
}

TEST_F(Input, UnreadableWatermarkIsReported) {
  for (const WatermarkCase& c : BadWatermarks()) {
    SCOPED_TRACE(c.name);
    MakeWatermark(Path(c.name), c.bytes);
    const Result r = Run({"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48", "--output",
                          Path("marked.avi"), "--watermark", Path(c.name)});
    // The watermark asked for cannot be had: the run stops before any movie is made.
    EXPECT_EQ(r.status, 2) << r.Describe();
    EXPECT_NE(r.err.find("Cannot read \"" + Path(c.name).toStdString() + "\""), std::string::npos) << r.Describe();
    // The file is not removed between passes, so a movie made by one case would fail the later
    // ones too.
    EXPECT_FALSE(QFileInfo::exists(Path("marked.avi")));
  }
}

TEST_F(Input, RelativeSceneNameRecords) {
  // Called only for the box.wrl it leaves in the test's folder; the run then names that file
  // relative to its working directory.
  SceneFile();
  const Result r = Run({"--record", "box.wrl", "--frames", "2", "--size", "64x48", "--output", Path("relative.avi")},
                       {.workingDirectory = Path()});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(ProbeMovie(Path("relative.avi")).frames, 2);
}

TEST_F(Input, FileUrlOfALocalSceneRecords) {
  // File addresses are accepted as such, so the /etc/shadow case above is not refused merely for
  // its scheme.
  const Result r = Run({"--record", "file://" + SceneFile(), "--frames", "2", "--size", "64x48", "--output",
                        Path("url.avi")});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(ProbeMovie(Path("url.avi")).frames, 2);
}

}  // namespace
}  // namespace e2e
