// How the document names what it opens: local files by their absolute path whatever
// the working folder, and the watermark image it is given, told when unreadable.
#include <QImage>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/base/userinterface.h"
#include "recording.h"
#include "stringtable.h"

using doctest::Data;
using doctest::Recorder;

namespace {

// The working folder for one test, put back afterwards.
class WorkingFolder {
public:
  // The member initialiser saves the old folder before the body changes it. The working folder
  // belongs to the whole process, so every relative path used while this object lives is affected.
  explicit WorkingFolder(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingFolder() { std::filesystem::current_path(previous_); }

private:
  std::filesystem::path previous_;
};

TEST(SceneNames, ARelativeNameLoadsTheFileOfTheWorkingFolderAndKeepsItsAbsolutePath) {
  Recorder r;
  const std::string folder = r.folder() + "/scenes";
  std::filesystem::create_directories(folder + "/sub");
  std::filesystem::copy_file(Data("slider.wrl"), folder + "/slider.wrl");
  const std::string absolute = folder + "/slider.wrl";
  // All four spellings reduce to the same file. The sub folder exists on disk, so the names with
  // ".." resolve whether the path is tidied as text or walked through the file system.
  for (const char* name : {"slider.wrl", "./slider.wrl", "sub/../slider.wrl", "sub//..//./slider.wrl"}) {
    SCOPED_TRACE(name);
    {
      // The inner scope ends before the checks, so the stored path is compared once the old
      // working folder is back. A failed assertion returns from the test, and the destructor
      // restores the folder then too.
      WorkingFolder here(folder);
      ASSERT_TRUE(r.Load(name));
    }
    EXPECT_EQ(r.doc().PathName(), absolute);
    EXPECT_EQ(r.doc().Title(), "slider.wrl");
    EXPECT_EQ(r.doc().GetSceneKind(), CReelwrightDoc::LocalFile);
  }
  // Elsewhere, the scene is still that file: a change to it is noticed, and Reset
  // reads it again.
  std::filesystem::last_write_time(absolute,
                                   std::filesystem::last_write_time(absolute) - std::chrono::hours(24));
  // The file's time was moved back a day, so the question must come for a time that differs, not
  // just for a later one.
  r.doc().CheckSceneFile(false);
  ASSERT_EQ(r.host().reloadQuestions.size(), 1u);
  // rfind with position 0 can match only at the start, so a result of 0 means the question begins
  // with the absolute path and a blank line.
  EXPECT_EQ(r.host().reloadQuestions[0].rfind(absolute + "\n\n", 0), 0u) << r.host().reloadQuestions[0];
  r.doc().Reset();
  EXPECT_EQ(r.doc().PathName(), absolute);
  EXPECT_TRUE(r.PumpUntil([&] { return r.doc().GetSceneKind() == CReelwrightDoc::LocalFile; }));
  // The recorder sets this flag on a failed load and never clears it, so the check covers every
  // load in this test.
  EXPECT_FALSE(r.failed());
}

TEST(SceneNames, AFileAddressOfThisMachineLoadsItsDecodedPath) {
  Recorder r;
  const std::string folder = r.folder() + "/my scenes";
  std::filesystem::create_directories(folder);
  const std::string absolute = folder + "/slide 100%.wrl";
  std::filesystem::copy_file(Data("slider.wrl"), absolute);
  // "slide%20100%25.wrl" holds two escapes: %20 is the space, the digits 100 stand as they are,
  // and %25 is the percent sign, giving "slide 100%.wrl".
  const std::string encoded = r.folder() + "/my%20scenes/slide%20100%25.wrl";
  // The encoded path starts with a slash, so the first form has an empty host. The last one checks
  // that the scheme's case does not matter.
  for (const std::string& url : {"file://" + encoded, "file://localhost" + encoded, "FILE://" + encoded}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(r.Load(url));
    EXPECT_EQ(r.doc().PathName(), absolute);
    EXPECT_EQ(r.doc().Title(), "slide 100%.wrl");
    EXPECT_EQ(r.doc().GetSceneKind(), CReelwrightDoc::LocalFile);
  }
  // The file's time is read by the path, so a change is noticed.
  std::filesystem::last_write_time(absolute,
                                   std::filesystem::last_write_time(absolute) - std::chrono::hours(24));
  r.doc().CheckSceneFile(false);
  EXPECT_EQ(r.host().reloadQuestions.size(), 1u);
}

TEST(SceneNames, NamesOfNoLocalFileAreRefused) {
  Recorder r;
  // Declared after the recorder and so destroyed first: the working folder is left before the
  // recorder deletes it.
  WorkingFolder here(r.folder());
  for (const std::string& name : std::vector<std::string>{"missing.wrl", ".", "file://elsewhere" + r.folder() + "/a.wrl",
                                 "file://" + r.folder() + "/missing.wrl", "file:relative.wrl"})
    EXPECT_FALSE(r.doc().OnOpenDocument(name)) << name;
}

// Messages shown, with their icons; every question gets its default answer.
class MessageLog final : public UserInterface {
public:
  MessageLog() { SetAppUI(this); }
  // This clears the interface instead of restoring an earlier one, so two logs must not overlap in
  // time.
  ~MessageLog() override { SetAppUI(nullptr); }
  Answer MessageBox(const std::string& text, Icon icon, Buttons) override {
    texts.push_back(text);
    icons.push_back(icon);
    return Answer::Ok;
  }
  std::vector<std::string> texts;
  std::vector<Icon> icons;
};

TEST(WatermarkImage, AnImageThatCannotBeReadIsToldAndLeavesNoWatermark) {
  Recorder r;
  const std::string good = r.folder() + "/mark.png";
  QImage mark(4, 4, QImage::Format_RGB32);
  mark.fill(QColor(255, 0, 0));
  ASSERT_TRUE(mark.save(QString::fromStdString(good)));
  std::ifstream in(good, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = r.folder() + "/" + name;
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  struct Case {
    std::string path;
    unsigned message;  // 0: none, the image is read
  };
  // A missing file gets message 201; one that exists but gives no image gets 200. The readable
  // image comes last, so a watermark is loaded when the loop ends.
  const Case cases[] = {
      {r.folder() + "/none.png", 201},
      {write("empty.png", ""), 200},
      {write("text.png", "not an image\n"), 200},
      {write("cut.png", png.substr(0, png.size() / 2)), 200},
      {r.folder(), 200},  // a folder
      {good, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new log for each case, so the count of one message below is that case's alone.
    MessageLog log;
    r.doc().SetWatermarkImagePath(c.path);
    EXPECT_EQ(r.doc().Settings().GetWatermarkImagePath(), c.path);  // kept either way
    EXPECT_EQ(r.doc().Watermark().IsLoaded(), c.message == 0);
    if (c.message == 0) {
      EXPECT_TRUE(log.texts.empty());
      continue;
    }
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0], FormatResString(c.message, c.path.c_str()));
    EXPECT_EQ(log.icons[0], UserInterface::Icon::Exclamation);
  }
  // No path: no watermark and nothing to tell.
  MessageLog log;
  // The last case left its image loaded, so this also shows that an empty path removes a
  // watermark.
  r.doc().SetWatermarkImagePath("");
  EXPECT_FALSE(r.doc().Watermark().IsLoaded());
  EXPECT_TRUE(log.texts.empty());
}

}  // namespace
