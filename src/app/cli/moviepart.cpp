/*
 * Marks pieces of a movie with the frames they hold, and joins such pieces into the whole movie
 * without encoding again. MoviePartTag writes the mark and ParseMoviePartTag reads it back from a
 * file's comment; ResolveFrameRange works out which frames a piece covers. JoinMovieParts first
 * opens every part and checks that they belong together and cover each frame once, and creates the
 * output after that. It then copies the packets with shifted times into a temporary file, which
 * takes the output's name as the very last step. Frame numbers start at 0 and ranges include their
 * last frame.
 */
#include "app/cli/moviepart.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/cli/clitexts.h"

namespace {

// Has to match the text MoviePartTag prints. %16[0-9a-f] takes up to 16 lowercase hex digits, and
// %n stores how many characters were read without adding to sscanf's result.
constexpr const char* kTagFormat = "Reelwright part %" SCNu32 "-%" SCNu32 " of %" SCNu32 ", movie %16[0-9a-f]%n";

// Nine digits at most keep the sum within 32 bits. `out` is set only when the whole text is a
// number.
bool ParseNumber(const std::string& text, std::uint32_t& out) {
  if (text.empty() || text.size() > 9) return false;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  out = n;
  return true;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

// Changes ASCII letters alone and ignores the locale, so the bytes of UTF-8 names stay as they
// are.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The result keeps its dot and is lowercase. A dot in a folder name does not count:
// "takes.v2/movie" has no extension.
std::string Extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return Lower(path.substr(dot));
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// `video` points into the context that `input` owns and is valid as long as it is. Moving an
// OpenPart moves the pointer, not the context, so sorting the parts keeps `video` good.
struct OpenPart {
  std::string path;
  Input input;
  AVStream* video = nullptr;
  MoviePart part;
};

// Opens a part and reads what it says of itself.
bool OpenMoviePart(const std::string& path, OpenPart& out, std::string* error) {
  AVFormatContext* raw = nullptr;
  // When opening fails, the library leaves `raw` null and there is nothing to close.
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    *error = FormatCliText(clitext::JoinUnreadable, path.c_str(), AvError(rc).c_str());
    return false;
  }
  out.path = path;
  // Ownership passes on before the next call that can fail, so every later return closes the file.
  out.input.reset(raw);
  if ((rc = avformat_find_stream_info(raw, nullptr)) < 0) {
    *error = FormatCliText(clitext::JoinUnreadable, path.c_str(), AvError(rc).c_str());
    return false;
  }
  const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // A part holds one video stream and nothing else; a file with sound is refused, as the join
  // copies a single stream.
  if (index < 0 || raw->nb_streams != 1) {
    *error = FormatCliText(clitext::JoinNotPart, path.c_str());
    return false;
  }
  out.video = raw->streams[index];
  // The mark travels in the file's "comment" entry. A missing one and one that does not parse get
  // the same message.
  const AVDictionaryEntry* tag = av_dict_get(raw->metadata, "comment", nullptr, 0);
  std::optional<MoviePart> part = tag ? ParseMoviePartTag(tag->value) : std::nullopt;
  if (!part) {
    *error = FormatCliText(clitext::JoinNotPart, path.c_str());
    return false;
  }
  out.part = *part;
  return true;
}

// Whether two parts were written alike: the same codec, size and rate.
std::string Difference(const OpenPart& a, const OpenPart& b) {
  // Returns the words for the first difference found, for use in the message, or an empty text
  // when the parts match.
  const AVCodecParameters* p = a.video->codecpar;
  const AVCodecParameters* q = b.video->codecpar;
  if (std::strcmp(a.input->iformat->name, b.input->iformat->name) != 0) return "file formats";
  if (p->codec_id != q->codec_id) return "codecs";
  if (p->width != q->width || p->height != q->height) return "frame sizes";
  // av_cmp_q compares values, so 50/2 equals 25/1. The time bases are compared too and reported
  // under the same words.
  if (av_cmp_q(a.video->avg_frame_rate, b.video->avg_frame_rate) != 0 ||
      av_cmp_q(a.video->time_base, b.video->time_base) != 0)
    return "frame rates";
  return std::string();
}

}  // namespace

// With a 16-digit movie id the text takes at most 75 characters, well inside the buffer. The first
// 100 frames of 300 read "part 0-99 of 300".
std::string MoviePartTag(const MoviePart& part) {
  char text[128];
  std::snprintf(text, sizeof text, "Reelwright part %" PRIu32 "-%" PRIu32 " of %" PRIu32 ", movie %s", part.first,
                part.last, part.total, part.movie.c_str());
  return text;
}

std::optional<MoviePart> ParseMoviePartTag(const std::string& text) {
  MoviePart part;
  char movie[17] = {0};
  int used = 0;
  if (std::sscanf(text.c_str(), kTagFormat, &part.first, &part.last, &part.total, movie, &used) != 4) return std::nullopt;
  // The length test refuses anything after the id, and the strlen test an id shorter than 16
  // digits, which the format alone would accept.
  if (static_cast<std::size_t>(used) != text.size() || std::strlen(movie) != 16) return std::nullopt;
  // `last` is a frame number counted from 0: of 100 frames, 0-99 is valid and 0-100 is not.
  if (part.first > part.last || part.last >= part.total) return std::nullopt;
  part.movie = movie;
  return part;
}

std::string MovieDigest(const std::vector<std::string>& texts) {
  // FNV-1a over the texts, each closed by a zero so that ("ab","c") and ("a","bc") differ.
  std::uint64_t h = 1469598103934665603ull;
  for (const std::string& t : texts) {
    // Reading the bytes as unsigned char keeps those above 127 from being sign-extended into the
    // upper bits.
    for (unsigned char c : t) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0u) * 1099511628211ull;
  }
  char out[17];
  // Padded with zeros to 16 lowercase digits, the exact form ParseMoviePartTag demands of an id.
  std::snprintf(out, sizeof out, "%016" PRIx64, h);
  return out;
}

// Accepts "0-99", where both ends are included, and "0/4" to "3/4", where the first number counts
// from 0; "4/4" is refused. Mixed forms such as "1-2/3" fail, because neither split leaves two
// plain numbers.
bool IsFrameRangeText(const std::string& text) {
  for (char sep : {'-', '/'}) {
    const std::size_t at = text.find(sep);
    std::uint32_t a = 0, b = 0;
    if (at != std::string::npos && ParseNumber(text.substr(0, at), a) && ParseNumber(text.substr(at + 1), b))
      return sep == '-' ? a <= b : (b >= 1 && a < b);
  }
  return false;
}

std::optional<FrameRange> ResolveFrameRange(const std::string& text, std::uint32_t total) {
  // After this test the ParseNumber calls below cannot fail, which is why their results are not
  // looked at.
  if (!IsFrameRangeText(text) || total == 0) return std::nullopt;
  std::uint32_t a = 0, b = 0;
  if (const std::size_t dash = text.find('-'); dash != std::string::npos) {
    ParseNumber(text.substr(0, dash), a);
    ParseNumber(text.substr(dash + 1), b);
    if (b >= total) return std::nullopt;
    return FrameRange{a, b};
  }
  const std::size_t slash = text.find('/');
  ParseNumber(text.substr(0, slash), a);
  ParseNumber(text.substr(slash + 1), b);
  // Range k of n holds frames [k*total/n, (k+1)*total/n): sizes differ by one at most.
  const std::uint64_t first = static_cast<std::uint64_t>(a) * total / b;
  // The products need 64 bits. For 10 frames in 3 ranges the bounds are 0, 3, 6 and 10, giving
  // 0-2, 3-5 and 6-9; each range starts where the one before it ends, so none overlap. For 2
  // frames, "0/3" is the empty one.
  const std::uint64_t end = static_cast<std::uint64_t>(a + 1) * total / b;
  if (end <= first) return std::nullopt;  // more ranges than frames: this one is empty
  return FrameRange{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - 1)};
}

// Returns Refused when the parts or the output name do not fit, and WriteFailed when the new file
// cannot be written. In both cases a movie already at `output` stays as it was.
JoinResult JoinMovieParts(const std::vector<std::string>& paths, const std::string& output, std::string* error,
                    std::uint32_t* frames) {
  std::string ignored;
  // A caller that wants no message gets a local string, so the code below writes through `error`
  // without testing it.
  if (!error) error = &ignored;
  if (paths.empty()) {
    *error = CliText(clitext::JoinUsage);
    return JoinResult::Refused;
  }
  std::vector<OpenPart> parts(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (!OpenMoviePart(paths[i], parts[i], error)) return JoinResult::Refused;

  // One movie, written alike, in order, every frame once.
  const OpenPart& lead = parts.front();
  // The first part is also compared with itself, which always passes.
  for (const OpenPart& p : parts) {
    if (p.part.movie != lead.part.movie || p.part.total != lead.part.total) {
      *error = FormatCliText(clitext::JoinOtherMovie, p.path.c_str(), lead.path.c_str());
      return JoinResult::Refused;
    }
    if (const std::string what = Difference(lead, p); !what.empty()) {
      *error = FormatCliText(clitext::JoinMismatch, p.path.c_str(), lead.path.c_str(), what.c_str());
      return JoinResult::Refused;
    }
  }
  // Parts may be given in any order. `lead` refers to the first slot, so from here on it is the
  // part with the lowest first frame.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const OpenPart& a, const OpenPart& b) { return a.part.first < b.part.first; });
  // `next` is the first frame not covered yet.
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const MoviePart& p = parts[i].part;
    // With 0-99 and 50-149, `next` is 100 and frames 50 to 99 are reported as double. This cannot
    // happen for the first part, where `next` is 0, so parts[i - 1] exists.
    if (p.first < next) {
      *error = FormatCliText(clitext::JoinOverlap, parts[i - 1].path.c_str(), parts[i].path.c_str(), p.first,
                             std::min(p.last, next - 1));
      return JoinResult::Refused;
    }
    // With 0-99 and 150-199, frames 100 to 149 are reported missing.
    if (p.first > next) {
      *error = FormatCliText(clitext::JoinMissing, next, p.first - 1);
      return JoinResult::Refused;
    }
    next = p.last + 1;
  }
  // Catches a missing end. `next` cannot exceed the total, because each part's last frame lies
  // below it.
  if (next != lead.part.total) {
    *error = FormatCliText(clitext::JoinMissing, next, lead.part.total - 1);
    return JoinResult::Refused;
  }
  const std::string partExtension = Extension(lead.path);
  // The container is chosen from the output's extension below, so it has to be that of the parts.
  if (Extension(output) != partExtension) {
    *error = FormatCliText(clitext::JoinExtension, output.c_str(), partExtension.c_str());
    return JoinResult::Refused;
  }

  // Written under a name of its own beside the movie, which it replaces only once whole.
  const std::size_t slash = output.find_last_of('/');
  // The temporary file goes into the same folder because rename cannot cross file systems. Without
  // a slash, find_last_of gives npos, and npos + 1 wraps to 0, so substr takes the whole name.
  const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
  const std::string temporary =
      folder + ".joining-" + std::to_string(::getpid()) + "-" + output.substr(slash + 1);
  const AVOutputFormat* muxer = av_guess_format(nullptr, output.c_str(), nullptr);
  AVFormatContext* out = nullptr;
  if (!muxer || avformat_alloc_output_context2(&out, muxer, nullptr, temporary.c_str()) < 0 || !out) {
    *error = FormatCliText(clitext::JoinExtension, output.c_str(), partExtension.c_str());
    return JoinResult::Refused;
  }
  // Cleans up on every return from here on: closes the file, frees the context and deletes the
  // temporary file unless `keep` is set.
  struct OutputCloser {
    AVFormatContext* c;
    std::string path;
    bool keep = false;
    ~OutputCloser() {
      if (c->pb) avio_closep(&c->pb);
      avformat_free_context(c);
      if (!keep) ::unlink(path.c_str());
    }
  } closer{out, temporary};

  auto fail = [&](int code) {
    *error = FormatCliText(clitext::JoinFailed, output.c_str(), AvError(code).c_str());
    return JoinResult::WriteFailed;
  };
  AVStream* st = avformat_new_stream(out, nullptr);
  if (!st) return fail(AVERROR(ENOMEM));
  int rc = avcodec_parameters_copy(st->codecpar, lead.video->codecpar);
  if (rc < 0) return fail(rc);
  // The codec's tag goes along where the muxer knows it for this codec.
  const AVCodecParameters* in = lead.video->codecpar;
  // A tag of 0 leaves the choice to the muxer; a tag foreign to this container could make it
  // refuse the stream.
  if (!out->oformat->codec_tag || av_codec_get_id(out->oformat->codec_tag, in->codec_tag) != in->codec_id)
    st->codecpar->codec_tag = 0;
  // This is a wish: avformat_write_header may change the time base, so the copying below reads it
  // from the stream again.
  st->time_base = lead.video->time_base;
  st->avg_frame_rate = lead.video->avg_frame_rate;
  st->r_frame_rate = lead.video->r_frame_rate;
  av_dict_copy(&st->metadata, lead.video->metadata, 0);
  av_dict_copy(&out->metadata, lead.input->metadata, 0);
  // A null value removes the entry. If it stayed, the joined movie would still pass for its first
  // part.
  av_dict_set(&out->metadata, "comment", nullptr, 0);  // the whole movie is no part
  av_dict_set(&out->metadata, "encoder", nullptr, 0);
  if ((rc = avio_open(&out->pb, temporary.c_str(), AVIO_FLAG_WRITE)) < 0) return fail(rc);
  // An MP4 movie keeps its index before the media, as its recording does, so that a
  // browser plays the joined movie at once.
  AVDictionary* muxerOptions = nullptr;
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);  // no muxer chatter on the terminal
  if (std::strcmp(out->oformat->name, "mp4") == 0) av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
  rc = avformat_write_header(out, &muxerOptions);
  // Freed before the result is tested, so both outcomes release it.
  av_dict_free(&muxerOptions);
  if (rc < 0) return fail(rc);

  const AVRational frameDuration = av_inv_q(lead.video->avg_frame_rate);
  AVPacket* packet = av_packet_alloc();
  if (!packet) return fail(AVERROR(ENOMEM));
  struct PacketFree {
    AVPacket* p;
    ~PacketFree() { av_packet_free(&p); }
  } packetFree{packet};
  std::uint32_t written = 0;
  for (OpenPart& p : parts) {
    // Both ends count: part 100-199 holds 100 frames.
    const std::uint32_t wanted = p.part.last - p.part.first + 1;
    // The part's place in time, taken from its frame number and not from the end of the part
    // before, so rounding does not add up. Frame 100 at 25 fps is 4 s, or 51200 in a time base of
    // 1/12800.
    const std::int64_t offset = av_rescale_q(p.part.first, frameDuration, st->time_base);
    std::int64_t start = AV_NOPTS_VALUE;
    std::uint32_t count = 0;
    while ((rc = av_read_frame(p.input.get(), packet)) >= 0) {
      if (packet->stream_index != p.video->index) {
        av_packet_unref(packet);
        continue;
      }
      // A part must open with a key frame: any other frame would need pictures that came before
      // it, and in the joined movie those belong to another part.
      if (count == 0 && !(packet->flags & AV_PKT_FLAG_KEY)) {
        av_packet_unref(packet);
        *error = FormatCliText(clitext::JoinNoKeyFrame, p.path.c_str());
        return JoinResult::Refused;
      }
      // A packet with one of its two times missing takes the other.
      if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
      if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
      av_packet_rescale_ts(packet, p.video->time_base, st->time_base);
      // A part begins with its key frame, the first frame it shows: that frame goes to
      // the part's place in the movie, and the frames the codec decodes ahead of
      // showing them keep their lead (a negative decoding time in the first part).
      if (start == AV_NOPTS_VALUE) start = packet->pts == AV_NOPTS_VALUE ? 0 : packet->pts;
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset - start;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset - start;
      packet->stream_index = st->index;
      // The position in the old file means nothing in the new one; -1 stands for unknown.
      packet->pos = -1;
      // Frames past the part's range are counted, not written: the part is refused.
      if (++count > wanted) {
        av_packet_unref(packet);
        continue;
      }
      // The write call takes over the packet's data, so no unref follows here, unlike on the paths
      // that skip a packet.
      if ((rc = av_interleaved_write_frame(out, packet)) < 0) return fail(rc);
    }
    // The loop ends on a negative code; the end of the file is the normal one, and anything else
    // is a read error.
    if (rc < 0 && rc != AVERROR_EOF) {
      *error = FormatCliText(clitext::JoinUnreadable, p.path.c_str(), AvError(rc).c_str());
      return JoinResult::Refused;
    }
    // Catches too many frames as well as too few, since the surplus was counted above.
    if (count != wanted) {
      *error = FormatCliText(clitext::JoinShort, p.path.c_str(), count, p.part.first, p.part.last, wanted);
      return JoinResult::Refused;
    }
    written += count;
  }
  if ((rc = av_write_trailer(out)) < 0) return fail(rc);
  // Writes are buffered, so an earlier failure may show up here or when closing; both are tested
  // before the file gets its final name.
  if (out->pb->error < 0) return fail(out->pb->error);
  if ((rc = avio_closep(&out->pb)) < 0) return fail(rc);
  // On POSIX systems rename replaces an existing file in one step, so the output is the old movie
  // or the complete new one.
  if (std::rename(temporary.c_str(), output.c_str()) != 0) return fail(AVERROR(errno));
  // Set after the rename has succeeded; on any earlier failure the closer still deletes the
  // temporary file.
  closer.keep = true;
  if (frames) *frames = written;
  return JoinResult::Joined;
}
