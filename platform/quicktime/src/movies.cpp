// Movie files over libavformat's mov muxer. A movie file holds one video
// track; its samples go to the file's media data as they are added, each
// whole on disk before the call returns, and AddMovieResource writes the
// movie atom (the sample tables, then the user data texts) after them.
//
// The file is written through our own I/O so that room for the movie atom is
// held in reserve: the file is grown ahead of the data (allocated, and so
// counted against the disk, quotas and size limits), and a sample that does
// not fit with that room is refused before the muxer sees it. A full disk thus
// still leaves a movie that plays every sample added before it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "roomfile/roomfile.h"
#include "toolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

struct UserDataRecord {
  struct Item {
    OSType type;
    std::int16_t region;
    std::string text;
  };
  std::vector<Item> items;
};

struct MediaRecord;

struct TrackRecord {
  MovieRecord* movie = nullptr;
  Fixed width = 0, height = 0;
  std::unique_ptr<MediaRecord> media;
  TimeValue editDuration = 0;  // of the media inserted into the track
};

struct MediaRecord {
  TrackRecord* track = nullptr;
  TimeScale scale = 0;
  bool editing = false;
  TimeValue duration = 0;
  std::int64_t samples = 0;
  CodecType type = 0;
  std::int16_t width = 0, height = 0;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;  // reused for every sample
  ~MediaRecord() { av_packet_free(&packet); }
};

struct MovieFile;

struct MovieRecord {
  MovieFile* file = nullptr;
  std::unique_ptr<TrackRecord> track;  // one video track
  UserDataRecord userData;
};

struct MovieFile : roomfile::RoomFile {
  std::string path;
  MovieRecord* movie = nullptr;
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  bool headerWritten = false;
  bool movieWritten = false;
};

namespace qt {
namespace {

thread_local OSErr moviesError = noErr;

std::mutex filesLock;
std::map<std::int16_t, std::unique_ptr<MovieFile>> files;
std::int16_t nextRefNum = 1;

// Room held beyond the data for the movie atom's fixed part, besides what
// each sample adds to the sample tables.
constexpr std::int64_t kReserveMargin = 16 << 10;
constexpr std::int64_t kTableBytesPerSample = 32;
using roomfile::kIoBufferSize;
using roomfile::Reserve;
using roomfile::WriteAt;

OSErr Fail(OSErr error) {
  moviesError = error;
  return error;
}

OSErr FromErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return dskFulErr;
    case EACCES:
    case EPERM: return permErr;
    case EROFS: return wrPermErr;
    case ENOENT:
    case ENOTDIR: return dirNFErr;
    default: return ioErr;
  }
}

MovieFile* FindFile(std::int16_t refNum) {
  std::lock_guard<std::mutex> lock(filesLock);
  const auto it = files.find(refNum);
  return it == files.end() ? nullptr : it->second.get();
}

std::int64_t UserDataSize(const UserDataRecord& u) {
  std::int64_t size = 8;
  for (const auto& item : u.items) size += 12 + static_cast<std::int64_t>(item.text.size());
  return size;
}

void PutBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutBE16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

bool ReadAt(int fd, std::int64_t at, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        pread(fd, static_cast<char*>(buffer) + done, size - done, at + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The language of a text atom: a packed ISO 639-2 code, which tells readers
// the text is UTF-8 (the older Macintosh codes below 0x400 would mean Mac
// Roman). The US region writes English, any other "undetermined".
std::uint16_t LanguageOf(std::int16_t region) {
  const char* code = region == 0 ? "eng" : "und";
  return static_cast<std::uint16_t>(((code[0] - 0x60) << 10) | ((code[1] - 0x60) << 5) | (code[2] - 0x60));
}

// Appends the user data atom as the last child of the movie atom, which the
// muxer wrote last in the file.
OSErr AppendUserData(MovieFile& f, const UserDataRecord& u) {
  if (u.items.empty()) return noErr;
  std::int64_t at = 0, moovAt = -1, moovSize = 0;
  bool wide = false;
  while (at + 8 <= f.end) {
    std::uint8_t header[16];
    if (!ReadAt(f.fd, at, header, 8)) return ioErr;
    std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                         (std::uint64_t{header[2]} << 8) | header[3];
    bool isWide = false;
    if (size == 1) {
      if (!ReadAt(f.fd, at + 8, header + 8, 8)) return ioErr;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
      isWide = true;
    } else if (size == 0) {
      size = static_cast<std::uint64_t>(f.end - at);
    }
    if (size < 8) return badPublicMovieAtom;
    if (std::memcmp(header + 4, "moov", 4) == 0) {
      moovAt = at;
      moovSize = static_cast<std::int64_t>(size);
      wide = isWide;
    }
    at += static_cast<std::int64_t>(size);
  }
  if (moovAt < 0 || moovAt + moovSize != f.end) return badPublicMovieAtom;

  std::vector<std::uint8_t> atom;
  PutBE32(atom, static_cast<std::uint32_t>(UserDataSize(u)));
  PutBE32(atom, FOUR_CHAR_CODE('u', 'd', 't', 'a'));
  for (const auto& item : u.items) {
    PutBE32(atom, static_cast<std::uint32_t>(12 + item.text.size()));
    PutBE32(atom, item.type);
    PutBE16(atom, static_cast<std::uint16_t>(item.text.size()));
    PutBE16(atom, LanguageOf(item.region));
    atom.insert(atom.end(), item.text.begin(), item.text.end());
  }
  if (!Reserve(f, f.end + static_cast<std::int64_t>(atom.size())) ||
      !WriteAt(f, f.end, atom.data(), atom.size()))
    return FromErrno(f.lastErrno);
  const std::uint64_t newSize = static_cast<std::uint64_t>(moovSize) + atom.size();
  std::vector<std::uint8_t> size;
  if (wide) {
    PutBE32(size, static_cast<std::uint32_t>(newSize >> 32));
    PutBE32(size, static_cast<std::uint32_t>(newSize));
    if (!WriteAt(f, moovAt + 8, size.data(), size.size())) return FromErrno(f.lastErrno);
  } else {
    if (newSize > 0xFFFFFFFFu) return badPublicMovieAtom;
    PutBE32(size, static_cast<std::uint32_t>(newSize));
    if (!WriteAt(f, moovAt, size.data(), size.size())) return FromErrno(f.lastErrno);
  }
  return noErr;
}

struct CodecMapping {
  CodecType type;
  AVCodecID id;
};

AVCodecID CodecIdFor(CodecType type) {
  static const CodecMapping table[] = {
      {FOUR_CHAR_CODE('r', 'a', 'w', ' '), AV_CODEC_ID_RAWVIDEO},
      {FOUR_CHAR_CODE('j', 'p', 'e', 'g'), AV_CODEC_ID_MJPEG},
      {FOUR_CHAR_CODE('p', 'n', 'g', ' '), AV_CODEC_ID_PNG},
      {FOUR_CHAR_CODE('r', 'l', 'e', ' '), AV_CODEC_ID_QTRLE},
      {FOUR_CHAR_CODE('m', 'p', '4', 'v'), AV_CODEC_ID_MPEG4},
      {FOUR_CHAR_CODE('a', 'v', 'c', '1'), AV_CODEC_ID_H264},
      {FOUR_CHAR_CODE('S', 'V', 'Q', '1'), AV_CODEC_ID_SVQ1},
      {FOUR_CHAR_CODE('a', 'p', 'c', 'n'), AV_CODEC_ID_PRORES},
      {FOUR_CHAR_CODE('c', 'v', 'i', 'd'), AV_CODEC_ID_CINEPAK},
  };
  for (const auto& m : table)
    if (m.type == type) return m.id;
  return AV_CODEC_ID_NONE;
}

std::uint32_t MuxerTag(CodecType type) {
  return ((type >> 24) & 0xFF) | (((type >> 16) & 0xFF) << 8) | (((type >> 8) & 0xFF) << 16) |
         ((type & 0xFF) << 24);
}

std::uint32_t BE32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

// Creates the media's stream from the first sample's description and writes
// the file's header.
OSErr StartStream(MovieFile& f, MediaRecord& m, ImageDescriptionHandle descHandle) {
  const Size descSize = GetHandleSize(reinterpret_cast<Handle>(descHandle));
  if (descSize < static_cast<Size>(sizeof(ImageDescription))) return invalidSampleDesc;
  ImageDescription d;
  std::memcpy(&d, *descHandle, sizeof d);
  const AVCodecID id = CodecIdFor(d.cType);
  if (id == AV_CODEC_ID_NONE || d.width <= 0 || d.height <= 0) return invalidSampleDesc;
  AVStream* st = avformat_new_stream(f.fmt, nullptr);
  if (!st) return memFullErr;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = id;
  par->codec_tag = MuxerTag(d.cType);
  par->width = d.width;
  par->height = d.height;
  par->bits_per_coded_sample = d.depth;
  if (id == AV_CODEC_ID_RAWVIDEO) par->format = d.depth == 32 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGB24;
  // Extensions after the fixed part: the decoder configuration.
  const char* base = *reinterpret_cast<Handle>(descHandle);
  for (Size at = sizeof(ImageDescription); at + 8 <= descSize;) {
    const std::uint32_t size = BE32(base + at);
    if (size < 8 || size > static_cast<std::uint32_t>(descSize - at)) return invalidSampleDesc;
    if (BE32(base + at + 4) == kImageDescriptionExtradata && size > 8) {
      par->extradata = static_cast<std::uint8_t*>(av_mallocz(size - 8 + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!par->extradata) return memFullErr;
      std::memcpy(par->extradata, base + at + 8, size - 8);
      par->extradata_size = static_cast<int>(size - 8);
    }
    at += static_cast<Size>(size);
  }
  st->time_base = AVRational{1, m.scale};
  st->avg_frame_rate = AVRational{m.scale, 1};
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "video_track_timescale", m.scale, 0);
  const int rc = avformat_write_header(f.fmt, &options);
  av_dict_free(&options);
  if (rc >= 0) avio_flush(f.io);
  if (f.failed) return FromErrno(f.lastErrno);
  if (rc < 0) return invalidSampleDesc;
  m.stream = st;
  m.type = d.cType;
  m.width = d.width;
  m.height = d.height;
  f.headerWritten = true;
  return noErr;
}

void FreeMuxer(MovieFile& f) {
  if (f.io) {
    av_freep(&f.io->buffer);
    avio_context_free(&f.io);
  }
  if (f.fmt) {
    f.fmt->pb = nullptr;
    avformat_free_context(f.fmt);
    f.fmt = nullptr;
  }
  if (f.movie && f.movie->track && f.movie->track->media) f.movie->track->media->stream = nullptr;
}

}  // namespace

void SetMoviesError(OSErr error) { moviesError = error; }

}  // namespace qt

using namespace qt;

OSErr GetMoviesError() { return moviesError; }

OSErr CreateMovieFile(const FSSpec* fileSpec, OSType, ScriptCode, std::int32_t flags, std::int16_t* resRefNum,
                      Movie* newMovie) {
  if (resRefNum) *resRefNum = 0;
  if (newMovie) *newMovie = nullptr;
  if (!MoviesStarted()) return Fail(movieToolboxUninitialized);
  if (!fileSpec || !fileSpec->path[0] || !resRefNum || !newMovie) return Fail(paramErr);
  const std::string path(fileSpec->path, strnlen(fileSpec->path, sizeof fileSpec->path));
  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(paramErr);
  if (exists && !(flags & createMovieFileDeleteCurFile)) return Fail(-48);  // dupFNErr
  // The old file goes (a link is removed, not followed); devices are written as they are.
  if (exists && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && ::unlink(path.c_str()) != 0)
    return Fail(FromErrno(errno));
  auto f = std::make_unique<MovieFile>();
  f->path = path;
  f->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f->fd < 0) return Fail(FromErrno(errno));
  auto fail = [&](OSErr error) {
    FreeMuxer(*f);
    ::close(f->fd);
    return Fail(error);
  };
  if (avformat_alloc_output_context2(&f->fmt, nullptr, "mov", nullptr) < 0 || !f->fmt)
    return fail(memFullErr);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  f->io =
      buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, static_cast<roomfile::RoomFile*>(f.get()), nullptr,
                                  roomfile::WritePacket, roomfile::Seek) : nullptr;
  if (!f->io) {
    av_free(buffer);
    return fail(memFullErr);
  }
  f->io->seekable = AVIO_SEEKABLE_NORMAL;
  f->fmt->pb = f->io;
  // No creation time and no library version in the file: the same recording
  // gives the same bytes on every machine.
  f->fmt->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
  if (!Reserve(*f, 1)) return fail(FromErrno(f->lastErrno));
  auto movie = std::make_unique<MovieRecord>();
  movie->file = f.get();
  f->movie = movie.get();
  std::lock_guard<std::mutex> lock(filesLock);
  const std::int16_t refNum = nextRefNum;
  nextRefNum = static_cast<std::int16_t>(nextRefNum == 0x7FFF ? 1 : nextRefNum + 1);
  files[refNum] = std::move(f);
  *resRefNum = refNum;
  *newMovie = movie.release();
  moviesError = noErr;
  return noErr;
}

UserData GetMovieUserData(Movie movie) {
  if (!movie) {
    Fail(invalidMovie);
    return nullptr;
  }
  moviesError = noErr;
  return &movie->userData;
}

OSErr AddUserDataText(UserData userData, Handle data, OSType udType, std::int32_t index,
                      std::int16_t itlRegionTag) {
  if (!userData || !data || index < 1) return Fail(paramErr);
  const Size size = GetHandleSize(data);
  if (size < 0 || size > 0xFFFF) return Fail(paramErr);
  std::string text(*data, static_cast<std::size_t>(size));
  // Index n replaces the n-th text of the type; one past the last appends.
  std::int32_t seen = 0;
  for (auto& item : userData->items) {
    if (item.type != udType) continue;
    if (++seen == index) {
      item.text = std::move(text);
      item.region = itlRegionTag;
      moviesError = noErr;
      return noErr;
    }
  }
  if (index != seen + 1) return Fail(paramErr);
  userData->items.push_back({udType, itlRegionTag, std::move(text)});
  moviesError = noErr;
  return noErr;
}

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, std::int16_t) {
  if (!movie) {
    Fail(invalidMovie);
    return nullptr;
  }
  if (movie->track || width <= 0 || height <= 0) {
    Fail(paramErr);
    return nullptr;
  }
  movie->track = std::make_unique<TrackRecord>();
  movie->track->movie = movie;
  movie->track->width = width;
  movie->track->height = height;
  moviesError = noErr;
  return movie->track.get();
}

Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle, OSType) {
  if (!track) {
    Fail(invalidTrack);
    return nullptr;
  }
  if (track->media || mediaType != VideoMediaType || timeScale <= 0) {
    Fail(paramErr);
    return nullptr;
  }
  auto media = std::make_unique<MediaRecord>();
  media->track = track;
  media->scale = timeScale;
  media->packet = av_packet_alloc();
  if (!media->packet) {
    Fail(memFullErr);
    return nullptr;
  }
  track->media = std::move(media);
  moviesError = noErr;
  return track->media.get();
}

OSErr BeginMediaEdits(Media media) {
  if (!media) return Fail(invalidMedia);
  media->editing = true;
  return Fail(noErr);
}

OSErr EndMediaEdits(Media media) {
  if (!media) return Fail(invalidMedia);
  media->editing = false;
  return Fail(noErr);
}

OSErr AddMediaSample(Media media, Handle dataIn, std::int32_t inOffset, std::uint32_t size,
                     TimeValue durationPerSample, SampleDescriptionHandle sampleDescription,
                     std::int32_t numberOfSamples, std::int16_t sampleFlags, TimeValue* sampleTime) {
  if (sampleTime) *sampleTime = -1;
  if (!media) return Fail(invalidMedia);
  if (!media->editing) return Fail(paramErr);
  MovieFile* file = media->track->movie->file;
  if (!file || file->movieWritten) return Fail(invalidMovie);
  if (!dataIn || inOffset < 0 || numberOfSamples != 1 || durationPerSample <= 0) return Fail(paramErr);
  const Size handleSize = GetHandleSize(dataIn);
  if (static_cast<std::uint64_t>(inOffset) + size > static_cast<std::uint64_t>(std::max<Size>(handleSize, 0)))
    return Fail(paramErr);
  MovieFile& f = *file;
  if (f.failed) return Fail(FromErrno(f.lastErrno));
  if (!media->stream) {
    if (!sampleDescription) return Fail(invalidSampleDesc);
    const OSErr error = StartStream(f, *media, sampleDescription);
    if (error != noErr) return Fail(error);
  } else if (sampleDescription) {
    ImageDescription d;
    if (GetHandleSize(reinterpret_cast<Handle>(sampleDescription)) < static_cast<Size>(sizeof d))
      return Fail(invalidSampleDesc);
    std::memcpy(&d, *sampleDescription, sizeof d);
    // One description a track: samples of another kind cannot join it.
    if (d.cType != media->type || d.width != media->width || d.height != media->height)
      return Fail(invalidSampleDesc);
  }
  // Room for this sample and for everything the movie atom will need.
  const std::int64_t needed = f.end + static_cast<std::int64_t>(size) + 64 +
                              (media->samples + 1) * kTableBytesPerSample + kReserveMargin +
                              UserDataSize(media->track->movie->userData);
  if (!Reserve(f, needed)) return Fail(FromErrno(f.lastErrno));

  AVPacket* packet = media->packet;
  av_packet_unref(packet);
  packet->data = reinterpret_cast<std::uint8_t*>(*dataIn + inOffset);
  packet->size = static_cast<int>(size);
  packet->stream_index = media->stream->index;
  packet->pts = packet->dts =
      av_rescale_q(media->duration, AVRational{1, media->scale}, media->stream->time_base);
  packet->duration = av_rescale_q(durationPerSample, AVRational{1, media->scale}, media->stream->time_base);
  packet->flags = (sampleFlags & mediaSampleNotSync) ? 0 : AV_PKT_FLAG_KEY;
  const int rc = av_write_frame(f.fmt, packet);
  packet->data = nullptr;
  packet->size = 0;
  // Whole on disk before the next sample is taken.
  if (rc >= 0) avio_flush(f.io);
  if (f.failed) return Fail(FromErrno(f.lastErrno));
  if (rc < 0) return Fail(ioErr);
  if (sampleTime) *sampleTime = media->duration;
  media->duration += durationPerSample;
  media->samples++;
  return Fail(noErr);
}

TimeValue GetMediaDuration(Media media) {
  if (!media) {
    Fail(invalidMedia);
    return 0;
  }
  moviesError = noErr;
  return media->duration;
}

OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate) {
  if (!track || !track->media) return Fail(invalidTrack);
  // The movie plays its media once, from its start, at its own rate.
  if (trackStart != 0 || mediaTime != 0 || mediaRate != fixed1 || mediaDuration < 0 ||
      mediaDuration > track->media->duration)
    return Fail(paramErr);
  track->editDuration = mediaDuration;
  return Fail(noErr);
}

OSErr AddMovieResource(Movie movie, std::int16_t resRefNum, std::int16_t* resId, ConstStr255Param) {
  if (!movie) return Fail(invalidMovie);
  MovieFile* file = FindFile(resRefNum);
  if (!file || file->movie != movie) return Fail(paramErr);
  if (resId) *resId = movieInDataForkResID;
  MovieFile& f = *file;
  if (f.movieWritten) return Fail(noErr);
  // Without a sample the track has no description, and there is no movie to write.
  if (!f.headerWritten) return Fail(invalidMedia);
  const int rc = av_write_trailer(f.fmt);
  avio_flush(f.io);
  if (f.failed) return Fail(FromErrno(f.lastErrno));
  if (rc < 0) return Fail(ioErr);
  f.movieWritten = true;
  return Fail(AppendUserData(f, movie->userData));
}

OSErr CloseMovieFile(std::int16_t resRefNum) {
  std::unique_ptr<MovieFile> file;
  {
    std::lock_guard<std::mutex> lock(filesLock);
    const auto it = files.find(resRefNum);
    if (it == files.end()) return Fail(paramErr);
    file = std::move(it->second);
    files.erase(it);
  }
  MovieFile& f = *file;
  if (f.io) avio_flush(f.io);
  FreeMuxer(f);
  OSErr result = noErr;
  // Give back the room the movie did not use.
  if (!roomfile::GiveBackRoom(f)) result = FromErrno(errno);
  if (::close(f.fd) != 0 && result == noErr) result = FromErrno(errno);
  if (f.movie) f.movie->file = nullptr;
  return Fail(result);
}

void DisposeMovie(Movie movie) {
  if (!movie) return;
  if (movie->file) {
    // The file stays open; its muxer no longer has a track to write.
    FreeMuxer(*movie->file);
    movie->file->movie = nullptr;
  }
  delete movie;
}
