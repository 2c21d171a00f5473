/*
 * Checks the string table in two ways: sweeps over its entries test rules they must keep, and
 * comparisons for chosen ids pin exact texts and formatted results. The sweeps rest on two
 * helpers, one that decodes UTF-8 strictly and one that reduces a printf format to its
 * conversions. The conversion checks matter because the compiler cannot compare a call's arguments
 * with a text that is looked up by id at run time. The tests only read the table, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "stringids.h"
#include "stringtable.h"

namespace {

TEST(StringTable, LooksUpAndFormatsEntries) {
  EXPECT_EQ(LoadResString(57344), "Reelwright");
  EXPECT_EQ(LoadResString(129), "SOFTWARE\\Marrowline\\Reelwright");
  EXPECT_TRUE(HasResString(129));
  EXPECT_FALSE(HasResString(4000000000u));
  // An unknown id gives an empty text rather than a failure, so HasResString is the way to tell
  // whether an entry exists.
  EXPECT_EQ(LoadResString(4000000000u), "");
}

TEST(StringTable, EveryIdAppearsOnceInIdOrder) {
  std::set<unsigned> seen;
  unsigned previous = 0;
  for (const ResStringEntry& e : ResStringEntries()) {
    EXPECT_TRUE(seen.insert(e.id).second) << "id " << e.id << " appears twice";
    // Strictly greater, so a repeated id fails here as well; starting from 0 also rules out an
    // entry with id 0.
    EXPECT_GT(e.id, previous) << "id " << e.id << " is out of order";
    previous = e.id;
    EXPECT_TRUE(HasResString(e.id));
    EXPECT_EQ(LoadResString(e.id), e.text);
  }
  // Keeps the sweeps meaningful: with an empty or badly shortened table the loops would pass
  // without checking much.
  EXPECT_GT(seen.size(), 300u);
}

// True when `s` is well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsUtf8(const std::string& s) {
  // Each lead byte gives the number of continuation bytes and the first bits of the code point;
  // each continuation byte adds six more. For C3 A9 that is 3 << 6 | 0x29 = 0xE9.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int extra;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so this refuses a text that ends inside
    // a character before the loop reads past its end.
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by the number of continuation bytes and refuses longer forms than needed: C0
    // AF decodes to 0x2F, below 0x80. ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives
    // 0x110000, above the last code point.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

TEST(StringTable, TextsAreNonEmptyUtf8WithoutControlCharacters) {
  // The helper is tried on known good and bad texts first, since a version that accepts everything
  // would make the sweep below worthless.
  EXPECT_TRUE(IsUtf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5"));
  for (const char* bad : {"\xC3", "\xC3(", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
    EXPECT_FALSE(IsUtf8(bad)) << bad;

  for (const ResStringEntry& e : ResStringEntries()) {
    std::string text = e.text;
    EXPECT_FALSE(text.empty()) << e.id;
    EXPECT_TRUE(IsUtf8(text)) << e.id;
    for (char c : text) {
      // Where char is signed, the bytes of multi-byte characters are negative; without the cast
      // they would be taken for control characters.
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') << e.id;
    }
  }
}

// The conversions of a printf format, each as its length modifier and letter ("s",
// "lx", ".2f" reduced to "f"); "?" marks a malformed one.
std::vector<std::string> Conversions(const std::string& format) {
  std::vector<std::string> out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    // "%%" prints a percent sign and takes no argument. Moving i to the second sign keeps it from
    // being read as the start of a conversion.
    if (j < format.size() && format[j] == '%') {
      i = j;
      continue;
    }
    while (j < format.size() && std::strchr("-+ #0", format[j])) ++j;
    while (j < format.size() && (std::isdigit(static_cast<unsigned char>(format[j])) || format[j] == '.')) ++j;
    std::string length;
    while (j < format.size() && std::strchr("hlLqjzt", format[j])) length += format[j++];
    // Reached with no valid letter, for example when the text ends after the percent sign or uses
    // "*" as a width. The scan stops there, as the rest can no longer be matched to arguments.
    if (j >= format.size() || !std::strchr("diouxXeEfgGcsp", format[j])) {
      out.push_back("?");
      break;
    }
    // Flags, width and precision are dropped because they do not change the argument's type:
    // "%08lx" becomes "lx". The length modifier stays, as it does change it.
    out.push_back(length + format[j]);
    i = j;
  }
  return out;
}

TEST(StringTable, FormatEntriesUseOnlyWellFormedConversions) {
  // "?" is not in the set, so a malformed conversion fails here too.
  const std::set<std::string> allowed = {"d", "u", "s", "x", "lx", "f", "c"};
  for (const ResStringEntry& e : ResStringEntries()) {
    for (const std::string& conv : Conversions(e.text)) {
      EXPECT_TRUE(allowed.count(conv)) << "id " << e.id << ": conversion '" << conv << "' in \"" << e.text << "\"";
    }
  }

  // The conversions of the messages other code formats, with the arguments it passes.
  const std::pair<unsigned, std::vector<std::string>> signatures[] = {
      {IDS_ABOUT_VERSION, {"d", "d", "d", "d"}},
      {IDS_MSG_ERROR_CODE, {"lx"}},
      {IDS_MSG_QUICKTIME_ERROR, {"d"}},
      {IDS_MSG_CANNOT_CREATE_AVI_FILE, {"s"}},
      {IDS_MSG_CANNOT_CREATE_QUICKTIME, {"s"}},
      {IDS_MSG_CANNOT_CREATE_OUTPUT_FOLDER, {"s"}},
      {IDS_MSG_INDEX_ERROR, {"x"}},
      {IDS_MSG_CANNOT_CREATE_WMV_FILE, {"s"}},
      {IDS_MSG_CANNOT_CREATE_RM_FILE, {"s"}},
      {IDS_MSG_IMAGE_INVALID, {"s"}},
      {IDS_MSG_IMAGE_MISSING, {"s"}},
      {IDS_UNNAMED_VIEWPOINT, {"d"}},
      {IDS_TIME_FORMAT, {"d", "d", "d", "d"}},
      {IDS_PERCENT_FORMAT, {"d"}},
      {IDS_BITRATE_KBPS, {"d"}},
      {IDS_BITRATE_MBPS, {"d"}},
      {IDS_BITRATE_KBPS_FRACTION, {"f"}},
      {IDS_BITRATE_MBPS_FRACTION, {"f"}},
  };
  // Compares number, order and types together; a text with one conversion more than its callers
  // pass would read an argument that is not there.
  for (const auto& [id, want] : signatures) EXPECT_EQ(Conversions(LoadResString(id)), want) << id;
}

TEST(StringTable, KeyMessagesFormatWithTheirArguments) {
  // The quotes and the percent sign belong to the argument and must come through untouched, so the
  // result may not be used as a format again.
  const std::string path = "/home/me/movies/a \"b\" 100%.avi";
  EXPECT_EQ(FormatResString(IDS_MSG_IMAGE_INVALID, path.c_str()),
            "Cannot read \"" + path + "\".\nThe image format is invalid or unsupported.");
  EXPECT_EQ(FormatResString(IDS_MSG_IMAGE_MISSING, path.c_str()),
            "Cannot read \"" + path + "\".\nThe file does not exist.");
  EXPECT_EQ(FormatResString(IDS_MSG_CANNOT_CREATE_OUTPUT_FOLDER, "/tmp/x"), "Cannot create output folder \"/tmp/x\" ");
  // The argument is an unsigned long to match "lx". The code is padded to eight digits, as the
  // next case shows with 1.
  EXPECT_EQ(FormatResString(IDS_MSG_ERROR_CODE, 0x80004005ul), "Error code 80004005.");
  EXPECT_EQ(FormatResString(IDS_MSG_ERROR_CODE, 0x1ul), "Error code 00000001.");
  EXPECT_EQ(FormatResString(IDS_MSG_INDEX_ERROR, 0xC00D0011u),
            "An error occurred while creating index. Error code c00d0011.");
  EXPECT_EQ(FormatResString(IDS_MSG_QUICKTIME_ERROR, -43), "QuickTime error -43.");
  EXPECT_EQ(FormatResString(IDS_ABOUT_VERSION, 7, 0, 2, 54), ", version 7.0.2.54");
  EXPECT_EQ(FormatResString(IDS_UNNAMED_VIEWPOINT, 3), "Unnamed (3)");
  EXPECT_EQ(FormatResString(IDS_TIME_FORMAT, 1, 2, 5, 50), "01:02:05.50");
  EXPECT_EQ(FormatResString(IDS_PERCENT_FORMAT, 75), "75%");
  EXPECT_EQ(FormatResString(IDS_BITRATE_MBPS_FRACTION, 1.5), "1.50 Mbps");
  // Long arguments are not cut.
  std::string longPath(5000, 'x');
  EXPECT_EQ(FormatResString(IDS_MSG_CANNOT_CREATE_AVI_FILE, longPath.c_str()),
            "Cannot create AVI file \"" + longPath + "\"");
}

TEST(StringTable, TextsKeepTheirExactCharacters) {
  // Escapes, blanks at the ends and the texts' own spelling survive.
  const std::pair<unsigned, const char*> cases[] = {
      {IDS_APP_KEY_PATH, "SOFTWARE\\Marrowline\\Reelwright"},
      {IDS_SAVER_PLAYLISTS_KEY, "SOFTWARE\\Marrowline\\Pavonix Screen Saver\\Playlists"},
      {IDS_DOC_TEMPLATE,
       "Reelwright\n\nVRML\nVRML Files (*.wrl, *.wrz)\n.wrl;*.wrz\nReelwright.Document\nVRML Document"},
      {IDS_MSG_MOVIE_ERROR, "An error occured while making the movie.\n"},
      {IDS_NOT_AVAILABLE_SUFFIX, "  (Not available)"},
      {IDS_ABOUT_NOT_FOUND, " not found"},
      {IDS_AVI_MOVIE, "AVI Movie"},
      {IDS_QUICKTIME_MOVIE, "QuickTime Movie"},
      {IDS_WINDOWS_MEDIA, "Windows Media"},
      {IDS_REALMEDIA, "RealMedia"},
      {IDS_IMAGE_SEQUENCE, "Image Sequence"},
      {IDS_AVI_FILE_FILTER, "AVI File (*.avi)|*.avi|"},
      {IDS_WATERMARK_FILE_FILTER,
       "All Supported Formats (*.gif; *.png)|*.gif;*.png|GIF Images (*.gif)|*.gif|PNG Images (*.png)|*.png|All "
       "Files (*.*)|*.*|"},
      {32801, "Restores camera position\nRestore"},
      {21205, "&Baseline (\"Standard\")"},
      {23073, "&Previous Viewpoint\tPage Up"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(LoadResString(id), text) << id;
}

TEST(StringTable, CommandStringsCarryATip) {
  // Toolbar labels and tool tips are the text after the line break of a command string.
  for (const ResStringEntry& e : ResStringEntries()) {
    // Picks the command strings by their id ranges; 57616 lies inside the second range but is
    // exempt from the rule.
    bool command = (e.id >= 32776 && e.id <= 32822) || (e.id >= 57600 && e.id <= 57666 && e.id != 57616);
    if (!command) continue;
    std::string text = e.text;
    size_t br = text.find('\n');
    // Fatal, because the checks below calculate with the position. They require text on both sides
    // of exactly one line break.
    ASSERT_NE(br, std::string::npos) << e.id;
    EXPECT_GT(br, 0u) << e.id;
    EXPECT_LT(br + 1, text.size()) << e.id;
    EXPECT_EQ(text.find('\n', br + 1), std::string::npos) << e.id;
  }
  EXPECT_EQ(LoadResString(32792).substr(LoadResString(32792).find('\n') + 1), "Walk");
}

}  // namespace
