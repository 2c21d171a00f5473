// AVI files over libavformat's AVI muxer (which switches to OpenDML RIFF-AVIX
// pieces past the first gigabyte). The file is written through our own I/O
// context so that room for the index is held in reserve: the file is grown
// ahead of the data (allocated and counted against every limit, the size limit
// included), each frame goes out whole before the next is taken, and a frame
// that does not fit is refused before the muxer sees it. Releasing the file
// then writes a complete index into the room held back and cuts the file to
// its real end, so what was recorded stays playable. A file this code made
// that never got its header is removed again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "roomfile/roomfile.h"
#include "vfw/vfw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

namespace vfw {

struct AviFile : roomfile::RoomFile {
  std::string path;
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  AviStream* stream = nullptr;  // one video stream
  bool headerWritten = false;
  bool created = false;       // the file did not exist before it was opened here
  std::uint64_t frames = 0;
  int refs = 1;
};

struct AviStream {
  AviFile* file = nullptr;
  AVISTREAMINFOA info{};
  AVStream* st = nullptr;
  bool raw = false;  // uncompressed frames: every one is a key frame
  int refs = 1;
};

namespace {

thread_local HRESULT lastError = AVIERR_OK;

// Bytes held beyond the data for what finishing the file writes besides the
// indexes (16 + 8 bytes a frame): the closing chunks of the last RIFF piece.
// The headers are rewritten in place.
constexpr std::int64_t kReserveMargin = 16 << 10;
using roomfile::kIoBufferSize;
using roomfile::Reserve;

HRESULT FromErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return HRESULT_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS: return HResultFromSystem(5);
    case ENOENT:
    case ENOTDIR: return HResultFromSystem(3);
    default: return AVIERR_FILEWRITE;
  }
}

// Writes headers, index and trailer and closes the file.
HRESULT Finish(AviFile& f) {
  HRESULT result = AVIERR_OK;
  if (f.fmt && f.headerWritten) {
    const int rc = av_write_trailer(f.fmt);
    if (rc < 0 || f.failed) result = FromErrno(f.lastErrno);
  }
  if (f.io) {
    avio_flush(f.io);
    if (f.failed && result == AVIERR_OK) result = FromErrno(f.lastErrno);
    av_freep(&f.io->buffer);
    avio_context_free(&f.io);
  }
  if (f.fmt) {
    f.fmt->pb = nullptr;
    avformat_free_context(f.fmt);
    f.fmt = nullptr;
  }
  if (f.fd >= 0) {
    // Give back the room the file did not use.
    if (!roomfile::GiveBackRoom(f) && result == AVIERR_OK)
      result = FromErrno(errno);
    if (close(f.fd) != 0 && result == AVIERR_OK) result = FromErrno(errno);
    f.fd = -1;
    // Without its header the file is no movie at all; one that was there
    // before is left to its owner.
    if (f.created && !f.headerWritten) ::unlink(f.path.c_str());
  }
  return result;
}

AVCodecID CodecFor(FOURCC tag) {
  return av_codec_get_id(std::vector<const AVCodecTag*>{avformat_get_riff_video_tags(), nullptr}.data(), tag);
}

}  // namespace

void AVIFileInit() {}
void AVIFileExit() {}
HRESULT AVIFileLastError() { return lastError; }

HRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, void*) {
  if (!file || !path) return AVIERR_BADPARAM;
  *file = nullptr;
  if (!(mode & OF_CREATE) || !(mode & OF_WRITE)) return AVIERR_UNSUPPORTED;
  auto f = std::make_unique<AviFile>();
  f->path = path;
  f->fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  f->created = f->fd >= 0;
  if (f->fd < 0 && errno == EEXIST) f->fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f->fd < 0) return FromErrno(errno);
  if (avformat_alloc_output_context2(&f->fmt, nullptr, "avi", nullptr) < 0 || !f->fmt) {
    Finish(*f);
    return AVIERR_MEMORY;
  }
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  f->io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, static_cast<roomfile::RoomFile*>(f.get()), nullptr,
                                                 roomfile::WritePacket, roomfile::Seek)
                 : nullptr;
  if (!f->io) {
    av_free(buffer);
    Finish(*f);
    return AVIERR_MEMORY;
  }
  f->io->seekable = AVIO_SEEKABLE_NORMAL;
  f->fmt->pb = f->io;
  f->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (!Reserve(*f, 1)) {
    const HRESULT r = FromErrno(f->lastErrno);
    Finish(*f);
    return r;
  }
  *file = f.release();
  return AVIERR_OK;
}

HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info) {
  if (!file || !stream || !info) return AVIERR_BADPARAM;
  *stream = nullptr;
  if (file->stream || file->headerWritten) return AVIERR_UNSUPPORTED;  // one video stream
  if (info->fccType != streamtypeVIDEO || info->dwRate == 0 || info->dwScale == 0)
    return AVIERR_BADFORMAT;
  auto* s = new AviStream;
  s->file = file;
  s->info = *info;
  file->stream = s;
  file->refs++;  // the stream keeps its file
  *stream = s;
  return AVIERR_OK;
}

HRESULT AVIFileWriteData(PAVIFILE file, DWORD ckid, const void* data, LONG size) {
  if (!file || size < 0 || (size > 0 && !data) || size > 65536) return AVIERR_BADPARAM;
  if (file->headerWritten) return AVIERR_UNSUPPORTED;  // the list is part of the header
  const char* key = ckid == ckidINFO_COMMENT ? "comment"
                    : ckid == ckidINFO_NAME   ? "title"
                    : ckid == ckidINFO_SOFTWARE ? "encoder"
                                                : nullptr;
  if (!key) return AVIERR_UNSUPPORTED;
  std::string text(static_cast<const char*>(data), static_cast<std::size_t>(size));
  if (!text.empty() && text.back() == '\0') text.pop_back();
  if (text.find('\0') != std::string::npos) return AVIERR_BADPARAM;
  return av_dict_set(&file->fmt->metadata, key, text.c_str(), 0) < 0 ? AVIERR_MEMORY : AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, const void* format, LONG size) {
  if (!stream || !format || size < static_cast<LONG>(sizeof(BITMAPINFOHEADER)) || position != 0)
    return AVIERR_BADPARAM;
  AviFile& f = *stream->file;
  if (f.headerWritten) return AVIERR_UNSUPPORTED;  // the format is fixed once frames follow
  BITMAPINFOHEADER h;
  std::memcpy(&h, format, sizeof h);
  if (h.biWidth <= 0 || h.biHeight == 0) return AVIERR_BADFORMAT;

  // Everything is checked before the stream exists, so a refused format
  // leaves nothing behind and another may follow.
  AVCodecID codec = AV_CODEC_ID_RAWVIDEO;
  if (h.biCompression == BI_RGB) {
    if (h.biBitCount != 24 && h.biBitCount != 32) return AVIERR_BADFORMAT;
  } else {
    codec = CodecFor(h.biCompression);
    if (codec == AV_CODEC_ID_NONE) return AVIERR_BADFORMAT;
  }
  if (stream->st) return AVIERR_UNSUPPORTED;

  AVStream* st = avformat_new_stream(f.fmt, nullptr);
  if (!st) return AVIERR_MEMORY;
  stream->st = st;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = codec;
  par->width = h.biWidth;
  par->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  par->bits_per_coded_sample = h.biBitCount;
  const unsigned char* extra = static_cast<const unsigned char*>(format) + sizeof h;
  std::size_t extraSize = static_cast<std::size_t>(size) - sizeof h;
  AVDictionary* options = nullptr;
  if (h.biCompression == BI_RGB) {
    // Bottom-up rows as they come; the marker keeps the muxer from declaring
    // them top-down.
    stream->raw = true;
    par->codec_tag = 0;
    par->format = h.biBitCount == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
    static const char kBottomUp[] = "BottomUp";
    extra = reinterpret_cast<const unsigned char*>(kBottomUp);
    extraSize = sizeof kBottomUp;
    av_dict_set(&options, "flipped_raw_rgb", "1", 0);
  } else {
    par->codec_tag = h.biCompression;
  }
  if (extraSize) {
    par->extradata = static_cast<uint8_t*>(av_mallocz(extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) {
      av_dict_free(&options);
      return AVIERR_MEMORY;
    }
    std::memcpy(par->extradata, extra, extraSize);
    par->extradata_size = static_cast<int>(extraSize);
  }
  const AVISTREAMINFOA& info = stream->info;
  st->time_base = AVRational{static_cast<int>(info.dwScale), static_cast<int>(info.dwRate)};
  st->avg_frame_rate = AVRational{static_cast<int>(info.dwRate), static_cast<int>(info.dwScale)};
  st->r_frame_rate = st->avg_frame_rate;
  if (info.szName[0]) {
    char name[sizeof info.szName + 1] = {0};
    std::memcpy(name, info.szName, sizeof info.szName);
    av_dict_set(&st->metadata, "title", name, 0);
  }
  const int rc = avformat_write_header(f.fmt, &options);
  av_dict_free(&options);
  if (rc < 0 && !f.failed) return AVIERR_BADFORMAT;
  // The header on disk, and room to close the movie without a frame.
  if (rc >= 0) avio_flush(f.io);
  if (f.failed) return FromErrno(f.lastErrno);
  if (!Reserve(f, f.end + kReserveMargin)) return FromErrno(f.lastErrno);
  f.headerWritten = true;
  return AVIERR_OK;
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, const void* data,
                       LONG length, DWORD flags, LONG* samplesWritten, LONG* bytesWritten) {
  if (samplesWritten) *samplesWritten = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (!stream || start < 0 || samples != 1 || length < 0 || (length > 0 && !data))
    return AVIERR_BADPARAM;
  AviFile& f = *stream->file;
  if (!f.headerWritten) return AVIERR_BADFORMAT;
  if (f.failed) return FromErrno(f.lastErrno);
  // Room for this chunk (with the pieces a new RIFF part starts with) and
  // for everything finishing the file will write.
  const std::int64_t needed = f.end + length + 64 +
                              static_cast<std::int64_t>(f.frames + 1) * 24 + kReserveMargin;
  if (!Reserve(f, needed)) return FromErrno(f.lastErrno);

  AVPacket* packet = av_packet_alloc();
  if (!packet) return AVIERR_MEMORY;
  packet->data = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  packet->size = length;
  packet->stream_index = stream->st->index;
  packet->pts = packet->dts = av_rescale_q(
      start,
      AVRational{static_cast<int>(stream->info.dwScale), static_cast<int>(stream->info.dwRate)},
      stream->st->time_base);
  packet->duration = 0;
  if ((flags & AVIIF_KEYFRAME) || stream->raw) packet->flags |= AV_PKT_FLAG_KEY;
  const int rc = av_write_frame(f.fmt, packet);
  av_packet_free(&packet);
  // Whole on disk before the next frame is taken.
  if (rc >= 0) avio_flush(f.io);
  if (rc < 0 || f.failed) return f.failed ? FromErrno(f.lastErrno) : AVIERR_FILEWRITE;
  f.frames++;
  if (samplesWritten) *samplesWritten = 1;
  if (bytesWritten) *bytesWritten = length;
  return AVIERR_OK;
}

namespace {

DWORD ReleaseFile(AviFile* file) {
  if (--file->refs > 0) return static_cast<DWORD>(file->refs);
  lastError = Finish(*file);
  delete file;
  return 0;
}

}  // namespace

DWORD AVIStreamRelease(PAVISTREAM stream) {
  if (!stream) return 0;
  if (--stream->refs > 0) return static_cast<DWORD>(stream->refs);
  AviFile* file = stream->file;
  file->stream = nullptr;
  delete stream;
  ReleaseFile(file);
  return 0;
}

DWORD AVIFileRelease(PAVIFILE file) {
  if (!file) return 0;
  return ReleaseFile(file);
}

}  // namespace vfw
