// Outputs that cannot be written: a full disk (a file-size limit on the program, so
// writes fail with EFBIG), folders nobody may write, formats whose platform libraries
// are absent. Each ends with exit status 3 and the writer's message, never a success.
#include "e2e.h"

#include <QImage>
#include <QRegularExpression>

namespace e2e {
namespace {

class Output : public ProgramTest {};

struct FullDiskCase {
  const char* what;
  rlim_t limit;
  QStringList options;
  const char* file = "full.avi";  // a movie's name; image sequences go to "frames"
};

std::vector<FullDiskCase> FullDiskCases() {
  return {
      {"AVI full during the movie", 300000, {"--codec", "None"}},
      {"AVI full at its header", 5000, {"--codec", "None"}},
      {"QuickTime full during the movie", 300000, {"--codec", "None"}, "full.mov"},
      {"Matroska full during the movie", 60000, {"--codec", "FFV1"}, "full.mkv"},
      {"Windows Media full during the movie", 20000, {}, "full.wmv"},
      {"JPEG sequence full at the first image", 3000, {"--format", "images", "--codec", "JPEG"}},
      {"BMP sequence full at the first image", 3000, {"--format", "images", "--codec", "BMP"}},
  };
}

QString FullDiskOutput(const FullDiskCase& c) { return c.options.contains("images") ? "frames" : c.file; }

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST_F(Output, FullDiskExitsThreeWithTheWritersMessage) {
  for (const FullDiskCase& c : FullDiskCases()) {
    SCOPED_TRACE(c.what);
    const QString output = Path(FullDiskOutput(c));
    const Result r = Run(QStringList{"--record", "built-in:Orbits", "--frames", "50", "--size", "160x120", "--output",
                                     output} +
                             c.options,
                         {.fileSizeLimit = c.limit});
    EXPECT_EQ(r.status, 3) << r.Describe();
    // Once, however many frames were under way when the disk filled.
    EXPECT_EQ(Occurrences(r.err, "An error occured while making the movie."), 1) << r.err;
  }
}

// What a full disk leaves: a movie that reads back whole with as many frames as the
// message says were written, or nothing.
TEST_F(Output, FullDiskLeavesAReadableMovieOrNone) {
  static const QRegularExpression stopped("stopped after (\\d+) frames");
  for (const FullDiskCase& c : FullDiskCases()) {
    SCOPED_TRACE(c.what);
    const bool images = c.options.contains("images");
    const QString output = Path(FullDiskOutput(c));
    const Result r = Run(QStringList{"--record", "built-in:Orbits", "--frames", "50", "--size", "160x120", "--output",
                                     output} +
                             c.options,
                         {.fileSizeLimit = c.limit});
    ASSERT_EQ(r.status, 3) << r.Describe();
    const auto m = stopped.match(QString::fromStdString(r.err));
    const int written = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (images) {
      int whole = 0;
      const QStringList folders = QDir(output).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
      for (const QString& folder : folders)
        for (const QFileInfo& file : QDir(output + "/" + folder).entryInfoList(QDir::Files)) {
          QString complaints;
          EXPECT_TRUE(DecodesCleanly(file.filePath(), &complaints)) << complaints.toStdString();
          EXPECT_EQ(QImage(file.filePath()).size(), QSize(160, 120)) << file.filePath().toStdString();
          ++whole;
        }
      EXPECT_EQ(whole, written);
    } else if (QFileInfo::exists(output)) {
      QString complaints;
      EXPECT_TRUE(DecodesCleanly(output, &complaints)) << complaints.toStdString();
      EXPECT_EQ(ProbeMovie(output).frames, written);
    }
  }
}

// An MP4 whose frames fit but whose index (written last) does not: a failed run, not a
// success with a message, and no movie is named as written.
TEST_F(Output, AnMp4WhoseIndexDoesNotFitIsAFailure) {
  const QString movie = Path("index.mp4");
  const QStringList args{"--record", "built-in:Orbits", "--frames", "20",       "--size",
                         "160x120",  "--codec",         "H.264",    "--output", movie};
  const Result whole = Run(args);
  ASSERT_EQ(whole.status, 0) << whole.Describe();
  const qint64 size = QFileInfo(movie).size();
  ASSERT_TRUE(QFile::remove(movie));
  const Result r = Run(args, {.fileSizeLimit = static_cast<rlim_t>(size - 64)});
  EXPECT_EQ(r.status, 3) << r.Describe();
  EXPECT_NE(r.err.find("could not be finished"), std::string::npos) << r.err;
  EXPECT_FALSE(QFileInfo::exists(movie));
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// A single exported frame that does not fit leaves no cut image, and an image already
// at that path stays as it was.
TEST_F(Output, ExportOnAFullDiskKeepsWhatWasThere) {
  for (const char* name : {"new.png", "new.jpg", "new.bmp", "old.png"}) {
    SCOPED_TRACE(name);
    const QString image = Path(name);
    const bool existed = QByteArray(name).startsWith("old");
    if (existed) {
      ASSERT_TRUE(WriteBytes(image, "an earlier image"));
    }
    const Result r = Run({"--export", "built-in:Orbits", "--time", "1", "--size", "320x240", "--output", image},
                         {.fileSizeLimit = 1000});
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_NE(r.err.find(image.toStdString()), std::string::npos) << r.err;
    if (existed) {
      EXPECT_EQ(ReadBytes(image), "an earlier image");
    } else {
      EXPECT_FALSE(QFileInfo::exists(image));
    }
  }
}

// A compressor that cannot take the frame size refuses it at the start, by name, and
// leaves no file behind.
TEST_F(Output, CompressorRefusingTheSizeLeavesNoFile) {
  const QString movie = Path("odd.avi");
  const Result r = Run({"--record", "built-in:Orbits", "--frames", "2", "--size", "97x61", "--codec", "MPEG-4 Part 2",
                        "--output", movie});
  EXPECT_EQ(r.status, 3) << r.Describe();
  EXPECT_NE(r.err.find("An error occured while making the movie."), std::string::npos) << r.err;
  EXPECT_FALSE(QFileInfo::exists(movie));
}

TEST_F(Output, UnwritablePlacesExitThree) {
  ASSERT_TRUE(WriteBytes(Path("a-file"), "a file, not a folder"));
  struct Case {
    QString output;
    QStringList options;
  };
  std::vector<Case> cases = {
      {"/proc/rw-e2e.avi", {}},
      {"/proc/no-folder/rw-e2e.avi", {}},
      {Path("a-file/movie.avi"), {}},
      {"/proc", {"--format", "images", "--codec", "PNG"}},
      {Path("a-file"), {"--format", "images", "--codec", "PNG"}},
  };
  if (::geteuid() != 0) {  // permissions do not hold the superuser back
    QDir().mkpath(Path("read-only"));
    QFile::setPermissions(Path("read-only"), QFile::ReadOwner | QFile::ExeOwner);
    cases.push_back({Path("read-only/movie.avi"), {}});
    cases.push_back({Path("read-only"), {"--format", "images", "--codec", "PNG"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.toStdString());
    const Result r = Run(QStringList{"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48", "--output",
                                     c.output} +
                         c.options);
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_NE(r.err.find(c.output.toStdString()), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadBytes(Path("a-file")), "a file, not a folder");
}

// Formats whose platform libraries are absent say so by name and write nothing: a
// copy of the program in a folder of its own, with the engine and the scene module
// beside it but none of the libraries of QuickTime, Windows Media and RealMedia.
TEST_F(Output, FormatsThatAreNotAvailableSaySoAndWriteNothing) {
  ASSERT_TRUE(QDir().mkpath(Path("bare")));
  const QString program = Path("bare/reelwright");
  ASSERT_TRUE(QFile::copy(Program(), program));
  ASSERT_TRUE(QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner));
  for (const QString name : {"libpavonix.so", "Pavonix Saver.scr"})
    ASSERT_TRUE(QFile::link(QString(REELWRIGHT_BIN_DIR) + "/" + name, Path("bare/" + name))) << name.toStdString();
  // The engine as an installed copy is registered, for the user of the test's settings.
  const QString bin = QString(REELWRIGHT_BIN_DIR);
  const Result registered = Run({bin + "/libpavonix.so"}, {.program = bin + "/pavonix-register"});
  ASSERT_EQ(registered.status, 0) << registered.Describe();
  const QStringList cases[] = {
      {"--format", "quicktime", "--output", Path("movie")}, {"--format", "wmv", "--output", Path("movie")},
      {"--format", "realmedia", "--output", Path("movie")}, {"--output", Path("movie.mov")},
      {"--output", Path("movie.wmv")},                       {"--output", Path("movie.rm")},
  };
  for (const QStringList& options : cases) {
    SCOPED_TRACE(options.join(' ').toStdString());
    const Result r = Run(QStringList{"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48"} + options,
                         {.program = program});
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_NE(r.err.find("is not available on this system"), std::string::npos) << r.err;
    EXPECT_TRUE(QDir(Path()).entryList({"movie*"}).isEmpty()) << QDir(Path()).entryList().join(' ').toStdString();
  }
}

}  // namespace
}  // namespace e2e
