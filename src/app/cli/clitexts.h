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
// 34100 - 34199: messages that say what would be right, the command line's defaults,
// viewpoints and frame sizes.
constexpr unsigned NeedsValue = 34100;        // %s option, %s what its value is
constexpr unsigned BadValueFor = 34101;       // %s option, %s value, %s what its value is
constexpr unsigned UnknownOptionNear = 34102; // %s given, %s the nearest option
constexpr unsigned UnknownOptionHelp = 34103; // %s given
constexpr unsigned NoDisplay = 34104;         // %s scene, %s scene
constexpr unsigned StrayArgument = 34105;     // %s
constexpr unsigned TakesNoValue = 34106;      // %s option, %s the value given
constexpr unsigned NeedsWatermark = 34107;    // %s option
constexpr unsigned UnknownCodecIn = 34108;    // %s codec, %s format, %s the codecs there are
constexpr unsigned SceneUnreadable = 34109;   // %s scene, %s why
constexpr unsigned NoSuchFile = 34110;
constexpr unsigned IsAFolder = 34111;
constexpr unsigned DefaultLength = 34112;     // %s seconds, %u frames, %u rate
constexpr unsigned DefaultCodec = 34113;      // %s codec, %s format
constexpr unsigned NoSuchViewpoint = 34114;   // %s description, %s the viewpoints there are
constexpr unsigned NoViewpoints = 34115;      // (the list when the scene has none)
constexpr unsigned TooShort = 34116;          // %s seconds, %u rate
constexpr unsigned SizeMultiple = 34117;      // %s codec, %d multiple, %u x %u size, two sizes
constexpr unsigned NotAFile = 34118;
// What an option's value is, for the messages above.
constexpr unsigned ValueScene = 34150;
constexpr unsigned ValueOutput = 34151;
constexpr unsigned ValueFormat = 34152;
constexpr unsigned ValueCodec = 34153;
constexpr unsigned ValueFrames = 34154;
constexpr unsigned ValueSeconds = 34155;
constexpr unsigned ValueFps = 34156;
constexpr unsigned ValueSize = 34157;
constexpr unsigned ValueTime = 34158;
constexpr unsigned ValueQuality = 34159;
constexpr unsigned ValueKeyframes = 34160;
constexpr unsigned ValueWatermark = 34161;
constexpr unsigned ValuePosition = 34162;
constexpr unsigned ValueAlpha = 34163;
constexpr unsigned ValueInfo = 34164;
constexpr unsigned ValueViewpoint = 34165;
// Frame ranges and joining their parts (34200-34249).
constexpr unsigned RangeSyntax = 34200;       // %s: the value
constexpr unsigned RangeOutside = 34201;      // %s range, %u frames, %u last frame
constexpr unsigned RangeNoJoin = 34202;       // %s: the format
constexpr unsigned JoinUsage = 34203;
constexpr unsigned JoinUnreadable = 34204;    // %s part, %s reason
constexpr unsigned JoinNotPart = 34205;       // %s part
constexpr unsigned JoinOtherMovie = 34206;    // %s part, %s first part
constexpr unsigned JoinMismatch = 34207;      // %s part, %s first part, %s what differs
constexpr unsigned JoinMissing = 34208;       // %u first, %u last missing frame
constexpr unsigned JoinOverlap = 34209;       // %s, %s parts, %u first, %u last doubled frame
constexpr unsigned JoinShort = 34210;         // %s part, %u frames, %u-%u range, %u frames wanted
constexpr unsigned JoinFailed = 34211;        // %s output, %s reason
constexpr unsigned Joined = 34212;            // %u parts, %u frames, %s output
constexpr unsigned JoinExtension = 34213;     // %s output, %s extension of the parts
constexpr unsigned JoinNoKeyFrame = 34214;    // %s part
constexpr unsigned RangeEmpty = 34215;        // %s range, %u frames
constexpr unsigned RangeOnlyRecord = 34216;   // %s: the option
constexpr unsigned ValueRange = 34217;
constexpr unsigned ValueEpoch = 34218;
constexpr unsigned ValueParts = 34219;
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
