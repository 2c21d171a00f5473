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
constexpr unsigned RangeOnlyRecord = 34116;   // %s: the option
// 34300 - 34319: hostile scenes and shared outputs.
constexpr unsigned OutputBusy = 34300;        // %s: the movie file
constexpr unsigned WorldReplaced = 34301;     // %s new world, %u frames written, %u wanted
constexpr unsigned StoppedBySignal = 34302;   // %s: the signal's name and meaning
constexpr unsigned FileSizeLimit = 34303;
// 34200 - 34299: messages that say what would be right, the command line's defaults,
// viewpoints and frame sizes.
constexpr unsigned NeedsValue = 34200;        // %s option, %s what its value is
constexpr unsigned BadValueFor = 34201;       // %s option, %s value, %s what its value is
constexpr unsigned UnknownOptionNear = 34202; // %s given, %s the nearest option
constexpr unsigned UnknownOptionHelp = 34203; // %s given
constexpr unsigned NoDisplay = 34204;         // %s scene, %s scene
constexpr unsigned StrayArgument = 34205;     // %s
constexpr unsigned TakesNoValue = 34206;      // %s option, %s the value given
constexpr unsigned NeedsWatermark = 34207;    // %s option
constexpr unsigned UnknownCodecIn = 34208;    // %s codec, %s format, %s the codecs there are
constexpr unsigned SceneUnreadable = 34209;   // %s scene, %s why
constexpr unsigned NoSuchFile = 34210;
constexpr unsigned IsAFolder = 34211;
constexpr unsigned DefaultLength = 34212;     // %s seconds, %u frames, %u rate
constexpr unsigned DefaultCodec = 34213;      // %s codec, %s format
constexpr unsigned NoSuchViewpoint = 34214;   // %s description, %s the viewpoints there are
constexpr unsigned NoViewpoints = 34215;      // (the list when the scene has none)
constexpr unsigned TooShort = 34216;          // %s seconds, %u rate
constexpr unsigned SizeMultiple = 34217;      // %s codec, %d multiple, %u x %u size, two sizes
constexpr unsigned NotAFile = 34218;
// What an option's value is, for the messages above.
constexpr unsigned ValueScene = 34250;
constexpr unsigned ValueOutput = 34251;
constexpr unsigned ValueFormat = 34252;
constexpr unsigned ValueCodec = 34253;
constexpr unsigned ValueFrames = 34254;
constexpr unsigned ValueSeconds = 34255;
constexpr unsigned ValueFps = 34256;
constexpr unsigned ValueSize = 34257;
constexpr unsigned ValueTime = 34258;
constexpr unsigned ValueQuality = 34259;
constexpr unsigned ValueKeyframes = 34260;
constexpr unsigned ValueWatermark = 34261;
constexpr unsigned ValuePosition = 34262;
constexpr unsigned ValueAlpha = 34263;
constexpr unsigned ValueInfo = 34264;
constexpr unsigned ValueViewpoint = 34265;
constexpr unsigned ValueParts = 34266;
constexpr unsigned ValueRange = 34267;
constexpr unsigned ValueEpoch = 34268;
// The file --output names.
constexpr unsigned UnknownExtension = 34219;  // %s extension, %s the extensions there are
constexpr unsigned ExtensionMismatch = 34220; // %s format, %s its extension, %s given, %s the format it names
constexpr unsigned ImageNeedsPattern = 34221; // %s output, %s extension
constexpr unsigned PatternType = 34222;       // %s output
constexpr unsigned PatternFormat = 34223;     // %s output, %s format
constexpr unsigned CodecForExtension = 34224; // %s codec, %s extension, %s the codec it takes
constexpr unsigned UnknownFormatIn = 34225;   // %s given, %s the formats there are
constexpr unsigned RateTooHigh = 34226;       // %s codec, %u its highest rate, %u asked for, %u again
constexpr unsigned StoredRateTooHigh = 34227; // the same, for the rate of the settings
constexpr unsigned QuickTimeAvailable = 34061;  // %d.%d.%d version, %s the library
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
