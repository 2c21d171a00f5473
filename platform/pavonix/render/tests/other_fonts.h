// A machine with other fonts, for the length of a test: fontconfig sees only the font
// files given (links to real files in a folder of its own), so its best match for
// every family is one of them.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pavonix::testing {

class OtherFonts {
 public:
  explicit OtherFonts(const std::vector<std::string>& files) {
    char pattern[] = "/tmp/pavonix-fonts-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder_ + "/fonts");
    for (const std::string& f : files)
      std::filesystem::create_symlink(f, folder_ + "/fonts/" + std::filesystem::path(f).filename().string());
    std::ofstream(folder_ + "/fonts.conf")
        << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << folder_ << "/fonts</dir>\n  <cachedir>"
        << folder_ << "/cache</cachedir>\n</fontconfig>\n";
    const char* old = std::getenv("FONTCONFIG_FILE");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("FONTCONFIG_FILE", (folder_ + "/fonts.conf").c_str(), 1);
  }
  ~OtherFonts() {
    if (had_) ::setenv("FONTCONFIG_FILE", old_.c_str(), 1);
    else ::unsetenv("FONTCONFIG_FILE");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  OtherFonts(const OtherFonts&) = delete;
  OtherFonts& operator=(const OtherFonts&) = delete;

 private:
  std::string folder_;
  bool had_ = false;
  std::string old_;
};

// A font file of the system that is none of the three families' fixed files.
inline const char* kStrangerFont = "/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed-BoldItalic.ttf";
inline const char* kStrangerName = "DejaVuSerifCondensed-BoldItalic.ttf";

// Whether fontconfig's answer is the stranger font (by its link's name).
inline bool IsStranger(const std::string& file) {
  return std::filesystem::path(file).filename() == kStrangerName;
}

}  // namespace pavonix::testing
