// Parts of one movie: a recording of a frame range says in its file which part
// it is, and --join puts the parts back together without re-encoding them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which frames of which movie a part holds. `movie` tells movies apart: a
// digest of the scene and of every setting that shapes the frames.
struct MoviePart {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t total = 0;  // frames of the whole movie
  std::string movie;        // 16 hexadecimal digits
};

// The text a part keeps in its file ("Reelwright part 20-34 of 50, movie ...").
std::string MoviePartTag(const MoviePart& part);
// The part a kept text describes; nothing when it is not such a text.
std::optional<MoviePart> ParseMoviePartTag(const std::string& text);

// A digest of the given texts, in order, as 16 hexadecimal digits.
std::string MovieDigest(const std::vector<std::string>& texts);

// Frames FIRST..LAST of a movie of `total` frames for "FIRST-LAST", or the K-th
// (0-based) of N nearly equal ranges for "K/N"; nothing when the text is neither
// or the range does not lie inside the movie.
struct FrameRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};
std::optional<FrameRange> ResolveFrameRange(const std::string& text, std::uint32_t total);
// Whether `text` has one of the two forms at all (before the movie's length is known).
bool IsFrameRangeText(const std::string& text);

// Joins the parts into `output`, in frame order whatever order they are given
// in. Refused, with a message in *error, when a part cannot be read, belongs to
// another movie, does not fit the others (codec, size, rate), or when frames
// are missing, doubled or cut short; WriteFailed when the joined movie cannot
// be written. Either way nothing is left at `output` (a file that was there
// stays as it was). `frames` receives the joined movie's frames.
enum class JoinResult { Joined, Refused, WriteFailed };
JoinResult JoinMovieParts(const std::vector<std::string>& parts, const std::string& output, std::string* error,
                    std::uint32_t* frames = nullptr);
