// saver-pack: files become resources named by their upper-cased stems (or the name
// given), compressed unless told to store; a run that fails leaves the module that
// was there untouched and no temporary file behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "saver/module.h"

namespace {

// Runs the packer as a child process and returns its exit status: 127 when it can't be started, -1
// when fork or waitpid fails or a signal ended it.
int Pack(std::vector<std::string> args) {
  args.insert(args.begin(), SAVER_PACK);
  std::vector<char*> argv;
  // The pointers are taken only after the program's name is inserted, because the insert moves the
  // strings. execv needs the null pointer at the end.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class Packer : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rw-saver-pack-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Write(const char* name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return (folder_ / name).string();
  }
  std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path folder_;
};

TEST_F(Packer, NamesResourcesAndStoresOrCompressesThem) {
  const std::string sky = Write("blue sky.wrl", "#VRML V2.0 utf8\n# sky\n");
  const std::string other = Write("other.wrl", "#VRML V2.0 utf8\n# other\n");
  const std::string module = (folder_ / "m.scr").string();

  ASSERT_EQ(Pack({"--output", module, "--store", sky, "Custom_Name=" + other}), 0);
  saver::SceneModule m;
  std::string error;
  ASSERT_EQ(m.Open(module, &error), saver::ReadStatus::Ok) << error;
  ASSERT_EQ(m.Entries().size(), 2u);
  // The blank in the file's stem has become an underscore, while a name given with = keeps its
  // case.
  EXPECT_EQ(m.Entries()[0].name, "BLUE_SKY");
  EXPECT_EQ(m.Entries()[1].name, "Custom_Name");
  for (const auto& e : m.Entries()) {
    EXPECT_EQ(e.type, "VRML");
    EXPECT_EQ(e.encoding, saver::Encoding::Stored);
  }
  EXPECT_EQ(m.Payload(m.Entries()[0]), Read(sky));

  // Writes to the same output again. The single entry afterwards shows that a run replaces the
  // module and adds nothing to the old one.
  ASSERT_EQ(Pack({"--output", module, "--type", "TEXT", sky}), 0);
  ASSERT_EQ(m.Open(module, &error), saver::ReadStatus::Ok) << error;
  ASSERT_EQ(m.Entries().size(), 1u);
  EXPECT_NE(m.Find("text", "blue_sky"), nullptr);
  EXPECT_EQ(m.Entries()[0].encoding, saver::Encoding::Gzip);
  // Made twice from the same files, the module is the same bytes.
  const std::string once = Read(module);
  ASSERT_EQ(Pack({"--output", module, "--type", "TEXT", sky}), 0);
  // A gzip header has a field for a modification time; a changing time there would make the two
  // runs differ.
  EXPECT_EQ(Read(module), once);
}

TEST_F(Packer, AFailedRunKeepsTheOldModule) {
  const std::string a = Write("a.wrl", "#VRML V2.0 utf8\n");
  const std::string module = (folder_ / "m.scr").string();
  ASSERT_EQ(Pack({"--output", module, a}), 0);
  const std::string before = Read(module);
  // The runs fail over different things: an input that is missing or is a folder, a name used
  // twice or holding a tab, no input at all, and an unknown option. In the third, a.wrl gives the
  // name A, which clashes with a because case is ignored.
  const std::vector<std::vector<std::string>> failing = {
      {"--output", module, (folder_ / "missing.wrl").string()},
      {"--output", module, folder_.string()},
      {"--output", module, a, "a=" + a},  // the same name twice
      {"--output", module, "bad\tname=" + a},
      {"--output", module},
      {"--output", module, "--bogus", a},
  };
  for (const auto& args : failing) {
    // Any status but 0 will do, even that of a program that didn't start; the successful run above
    // rules that out.
    EXPECT_NE(Pack(args), 0) << args.back();
    EXPECT_EQ(Read(module), before) << args.back();
  }
  // A module that can't be written: its folder is missing.
  EXPECT_NE(Pack({"--output", (folder_ / "no" / "m.scr").string(), a}), 0);
  int files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(folder_)) ++files;
  // A temporary file left by any of the failed runs would raise this count.
  EXPECT_EQ(files, 2);  // a.wrl and m.scr
}

}  // namespace
