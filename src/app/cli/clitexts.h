// The command line's own texts, kept in the string table under these ids.
#pragma once

#include <cstdio>
#include <string>

namespace clitext {
constexpr unsigned Usage = 34000;
constexpr unsigned BadOption = 34001;         // %s: the option
constexpr unsigned MissingValue = 34002;      // %s: the option
constexpr unsigned BadValue = 34003;          // %s option, %s value
constexpr unsigned NoAction = 34004;
constexpr unsigned SceneNotFound = 34005;     // %s: the scene
constexpr unsigned SceneTimeout = 34006;      // %s scene, %d seconds
constexpr unsigned SceneFailed = 34007;       // %s: the scene
constexpr unsigned NoControl = 34008;         // %s: the reason
constexpr unsigned UnknownCodec = 34009;      // %s codec, %s format
constexpr unsigned FormatUnavailable = 34010; // %s: the format
constexpr unsigned Progress = 34011;          // %u frame, %u of
constexpr unsigned Written = 34012;           // %s: the file or folder
constexpr unsigned Interrupted = 34013;
constexpr unsigned MovieNotOpened = 34014;
constexpr unsigned ExportFailed = 34015;      // %s: the file
constexpr unsigned CodecLine = 34016;         // %s name, %s depths, %s quality, %s key frames
constexpr unsigned Yes = 34017;
constexpr unsigned No = 34018;
constexpr unsigned UnknownFormat = 34019;     // %s
constexpr unsigned NotAvailable = 34020;
constexpr unsigned RecordingStopped = 34021;  // %u frames written
constexpr unsigned ExportType = 34022;        // %s: the file
constexpr unsigned Exclusive = 34023;         // %s, %s: the two options
constexpr unsigned Seeking = 34024;           // %f time, %f target (seconds)
constexpr unsigned Repeated = 34025;          // %s message, %u times given
constexpr unsigned NothingWrittenRemoved = 34026;
constexpr unsigned NothingWritten = 34027;
constexpr unsigned NoMovieInfo = 34028;       // %s: the format
// Frame ranges and joining their parts (34100-34149).
constexpr unsigned RangeSyntax = 34100;       // %s: the value
constexpr unsigned RangeOutside = 34101;      // %s range, %u frames, %u last frame
constexpr unsigned RangeNoJoin = 34102;       // %s: the format
constexpr unsigned JoinUsage = 34103;
constexpr unsigned JoinUnreadable = 34104;    // %s part, %s reason
constexpr unsigned JoinNotPart = 34105;       // %s part
constexpr unsigned JoinOtherMovie = 34106;    // %s part, %s first part
constexpr unsigned JoinMismatch = 34107;      // %s part, %s first part, %s what differs
constexpr unsigned JoinMissing = 34108;       // %u first, %u last missing frame
constexpr unsigned JoinOverlap = 34109;       // %s, %s parts, %u first, %u last doubled frame
constexpr unsigned JoinShort = 34110;         // %s part, %u frames, %u-%u range, %u frames wanted
constexpr unsigned JoinFailed = 34111;        // %s output, %s reason
constexpr unsigned Joined = 34112;            // %u parts, %u frames, %s output
constexpr unsigned JoinExtension = 34113;     // %s output, %s extension of the parts
constexpr unsigned JoinNoKeyFrame = 34114;    // %s part
constexpr unsigned RangeEmpty = 34115;        // %s range, %u frames
}  // namespace clitext

// The text of id from the string table.
const std::string& CliText(unsigned id);

template <class... Args>
std::string FormatCliText(unsigned id, Args... args) {
  const std::string& format = CliText(id);
  if constexpr (sizeof...(Args) == 0) {
    return format;
  } else {
    int n = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (n <= 0) return std::string();
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}
