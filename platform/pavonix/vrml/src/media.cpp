// Lengths of sound and movie files for AudioClip and MovieTexture: libavformat reads
// the container (header, else packet time stamps; nothing is decoded), and a small
// reader of its own covers Standard MIDI Files, which libavformat does not open.
#include "media.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "pavonix/vrml/mediaprobe.h"
#include "pavonix/vrml/world.h"
#include "world_impl.h"

namespace pavonix {

namespace {

// --- Standard MIDI Files ---------------------------------------------------------------

class Bytes {
 public:
  Bytes(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
  bool has(std::size_t n) const { return static_cast<std::size_t>(end_ - p_) >= n; }
  bool atEnd() const { return p_ >= end_; }
  std::uint8_t u8() { return atEnd() ? 0 : *p_++; }
  std::uint32_t be(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | u8();
    return v;
  }
  // A variable-length quantity (at most four bytes).
  std::uint32_t vlq() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && !atEnd(); ++i) {
      std::uint8_t b = u8();
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return v;
  }
  void skip(std::size_t n) { p_ += std::min(n, static_cast<std::size_t>(end_ - p_)); }
  const std::uint8_t* pos() const { return p_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

bool IsMidi(const std::uint8_t* p, std::size_t n) { return n >= 14 && std::memcmp(p, "MThd", 4) == 0; }

// Seconds from the first event to the last track's end, following the tempo map.
double MidiDuration(const std::uint8_t* data, std::size_t size, std::string* why) {
  Bytes in(data, size);
  in.skip(4);
  std::uint32_t headerLength = in.be(4);
  if (headerLength < 6 || !in.has(headerLength)) {
    if (why) *why = "its MIDI header is damaged";
    return -1;
  }
  in.be(2);  // format: tracks play together (1), alone (0) or one after another (2)
  std::uint32_t tracks = in.be(2);
  std::uint32_t division = in.be(2);
  in.skip(headerLength - 6);
  if (division == 0) {
    if (why) *why = "its MIDI header gives no time division";
    return -1;
  }
  double smpteSecondsPerTick = 0;
  if (division & 0x8000) {
    int fps = -static_cast<std::int8_t>(division >> 8);
    int perFrame = static_cast<int>(division & 0xFF);
    if (fps <= 0 || perFrame <= 0) {
      if (why) *why = "its MIDI time division is invalid";
      return -1;
    }
    smpteSecondsPerTick = 1.0 / (fps == 29 ? 29.97 * perFrame : double(fps) * perFrame);
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;  // tick, microseconds per quarter
  std::uint64_t lastTick = 0;
  std::uint32_t read = 0;
  while (read < tracks && in.has(8)) {
    bool isTrack = std::memcmp(in.pos(), "MTrk", 4) == 0;
    in.skip(4);
    std::uint32_t length = in.be(4);
    std::size_t available = in.has(length) ? length : static_cast<std::size_t>(data + size - in.pos());
    if (!isTrack) {  // chunks of other kinds are skipped
      in.skip(available);
      continue;
    }
    ++read;
    Bytes track(in.pos(), available);
    in.skip(available);
    std::uint64_t tick = 0;
    std::uint8_t status = 0;
    while (!track.atEnd()) {
      tick += track.vlq();
      std::uint8_t b = track.u8();
      if (b == 0xFF) {
        std::uint8_t type = track.u8();
        std::uint32_t len = track.vlq();
        if (type == 0x51 && len == 3 && track.has(3)) tempos.emplace_back(tick, track.be(3));
        else track.skip(len);
        if (type == 0x2F) break;  // end of track
      } else if (b == 0xF0 || b == 0xF7) {
        track.skip(track.vlq());
      } else if (b > 0xF0) {  // system common and real-time messages
        track.skip(b == 0xF2 ? 2 : (b == 0xF1 || b == 0xF3) ? 1 : 0);
      } else {
        bool running = !(b & 0x80);  // b is already the first data byte
        if (!running) status = b;
        else if (!status) break;  // data without a status: damaged
        std::uint8_t kind = status & 0xF0;
        int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        track.skip(static_cast<std::size_t>(dataBytes - (running ? 1 : 0)));
      }
    }
    lastTick = std::max(lastTick, tick);
  }
  if (read == 0) {
    if (why) *why = "the MIDI file has no tracks";
    return -1;
  }
  if (smpteSecondsPerTick > 0) return static_cast<double>(lastTick) * smpteSecondsPerTick;
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  double seconds = 0;
  std::uint64_t at = 0;
  std::uint32_t tempo = 500000;  // 120 beats a minute until told otherwise
  for (const auto& [t, uspq] : tempos) {
    if (t >= lastTick) break;
    seconds += static_cast<double>(t - at) * tempo / (1e6 * division);
    at = t;
    tempo = uspq;
  }
  seconds += static_cast<double>(lastTick - at) * tempo / (1e6 * division);
  return seconds;
}

// --- libavformat -------------------------------------------------------------------------

struct Memory {
  const std::uint8_t* data;
  std::int64_t size;
  std::int64_t pos = 0;
};

int ReadMemory(void* opaque, std::uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  std::int64_t left = m->size - m->pos;
  if (left <= 0) return AVERROR_EOF;
  int n = static_cast<int>(std::min<std::int64_t>(left, size));
  std::memcpy(buf, m->data + m->pos, static_cast<std::size_t>(n));
  m->pos += n;
  return n;
}

std::int64_t SeekMemory(void* opaque, std::int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  if (whence & AVSEEK_SIZE) return m->size;
  whence &= ~AVSEEK_FORCE;
  std::int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->pos + offset : m->size + offset;
  if (to < 0 || to > m->size) return -1;
  m->pos = to;
  return to;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

double ContainerDuration(const std::uint8_t* data, std::size_t size, std::string* why) {
  constexpr int kBuffer = 1 << 15;
  Memory source{data, static_cast<std::int64_t>(size)};
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
  AVIOContext* io = buffer ? avio_alloc_context(buffer, kBuffer, 0, &source, ReadMemory, nullptr, SeekMemory)
                           : nullptr;
  AVFormatContext* format = io ? avformat_alloc_context() : nullptr;
  if (!format) {
    if (io) av_freep(&io->buffer);
    else av_free(buffer);
    avio_context_free(&io);
    if (why) *why = "out of memory";
    return -1;
  }
  format->pb = io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  double seconds = -1;
  int r = avformat_open_input(&format, nullptr, nullptr, nullptr);  // frees format on failure
  if (r < 0) {
    if (why) *why = "no sound or movie format could read it (" + AvError(r) + ")";
  } else {
    // What the container says.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
      seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* st = format->streams[i];
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.den > 0)
        seconds = std::max(seconds, static_cast<double>(st->duration) * av_q2d(st->time_base));
    }
    if (seconds <= 0) {
      // Else the packets' time stamps, from the first to the end of the last. Streams
      // may appear while reading (formats without a header).
      std::vector<double> first, last;
      AVPacket* packet = av_packet_alloc();
      while (packet && av_read_frame(format, packet) >= 0) {
        auto s = static_cast<unsigned>(packet->stream_index);
        std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (s < format->nb_streams && ts != AV_NOPTS_VALUE) {
          if (s >= first.size()) {
            first.resize(s + 1, std::numeric_limits<double>::infinity());
            last.resize(s + 1, -std::numeric_limits<double>::infinity());
          }
          double tb = av_q2d(format->streams[s]->time_base);
          first[s] = std::min(first[s], static_cast<double>(ts) * tb);
          last[s] = std::max(last[s], static_cast<double>(ts + std::max<std::int64_t>(packet->duration, 0)) * tb);
        }
        av_packet_unref(packet);
      }
      av_packet_free(&packet);
      for (std::size_t s = 0; s < first.size(); ++s)
        if (last[s] > first[s]) seconds = std::max(seconds, last[s] - first[s]);
    }
    if (seconds <= 0) {
      seconds = -1;
      if (why) *why = "it gives no length";
    }
    avformat_close_input(&format);
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return seconds;
}

}  // namespace

double ProbeMediaDuration(const void* data, std::size_t size, std::string* why) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (!p || size == 0) {
    if (why) *why = "the file is empty";
    return -1;
  }
  if (IsMidi(p, size)) return MidiDuration(p, size, why);
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);  // reasons go to the console, not to standard error
    return true;
  }();
  (void)quiet;
  return ContainerDuration(p, size, why);
}

namespace internal {

namespace {

template <class N> void SetDuration(World& world, N& node, double seconds) {
  if (seconds == node.duration) return;
  World::Impl& w = world.impl();
  if (w.running || w.reading > 0) {
    // Inside a cascade, or a loader that answered while the file is being read: the
    // event waits in the queue for the cascade that is running or comes next.
    node.setDuration(seconds);
    return;
  }
  // An event of its own, as if from outside, with the cascade that follows.
  w.runOutside([&] { node.setDuration(seconds); });
}

template <class N> void Request(N& node) {
  World* world = node.world();
  if (!world) return;
  unsigned ticket = ++node.durationRequest;
  if (node.url.empty()) {
    SetDuration(*world, node, -1);
    return;
  }
  std::weak_ptr<Node> weak = node.weak_from_this();
  world->requestResource(&node, node.url, [world, weak, ticket](bool ok, const std::string& url,
                                                               std::string& bytes) {
    NodePtr keep = weak.lock();
    if (!keep || keep->world() != world) return;
    auto& n = static_cast<N&>(*keep);
    if (n.durationRequest != ticket) return;  // the url changed again meanwhile
    double seconds = -1;
    if (ok) {
      std::string why;
      seconds = ProbeMediaDuration(bytes.data(), bytes.size(), &why);
      if (seconds < 0)
        world->console().warning(n.sourceUrl(), n.sourceLine(), n.sourceColumn(),
                                 n.typeName() + ": \"" + url + "\" has no readable length (" + why +
                                     "); duration_changed is -1");
    }
    SetDuration(*world, n, seconds);
  });
}

}  // namespace

void RequestDuration(MediaClip<AudioClipFields>& n) { Request(n); }
void RequestDuration(MediaClip<MovieTextureFields>& n) { Request(n); }

}  // namespace internal
}  // namespace pavonix
