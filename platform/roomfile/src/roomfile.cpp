/*
 * Moves bytes with pwrite at explicit offsets, so the descriptor's own file offset plays no part.
 * Two lengths are kept apart: `end` grows with the data written by WriteAt or WritePacket,
 * `reserved` with the room added by Reserve. The muxer's callbacks share `position`, which WriteAt
 * leaves alone. GiveBackRoom belongs after the last write, since it cuts the file at `end`.
 */
#include "roomfile/roomfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace roomfile {

namespace {

// Fills [from, to) of the file with zeros; false with errno set when not all
// of it could be written (what was written stays counted in `f.reserved`).
bool WriteZeros(RoomFile& f, std::int64_t from, std::int64_t to) {
  static const std::vector<char> zeros(kIoBufferSize, 0);
  while (from < to) {
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(to - from, kIoBufferSize));
    const ssize_t n = pwrite(f.fd, zeros.data(), chunk, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    from += n;
    f.reserved = std::max(f.reserved, from);
  }
  return true;
}

}  // namespace

bool Reserve(RoomFile& f, std::int64_t size) {
  if (size <= f.reserved) return true;
  // A first request for 1 byte asks for 65537, one for 4 MiB asks for 5 MiB.
  const std::int64_t step = std::clamp<std::int64_t>(size / 4, kIoBufferSize, std::int64_t{256} << 20);
  for (const std::int64_t want : {size + step, size}) {
    if (f.canAllocate) {
      if (fallocate(f.fd, 0, 0, want) == 0) {
        f.reserved = want;
        return true;
      }
      // Where the file system cannot allocate, or the output is a device, the room is
      // written instead (a device that is full says so then).
      if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENODEV || errno == ESPIPE) f.canAllocate = false;
    }
    // Starts after the data as well as the room, because writes can take `end` past `reserved` and
    // zeros there would wipe data. Zeros left by a failed larger try count towards the second one.
    if (!f.canAllocate && WriteZeros(f, std::max(f.reserved, f.end), want)) return true;
    f.lastErrno = errno;
  }
  return false;
}

bool WriteAt(RoomFile& f, std::int64_t at, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(f.fd, static_cast<const char*>(data) + done, size - done,
                             at + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      f.lastErrno = n == 0 ? ENOSPC : errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  f.end = std::max<std::int64_t>(f.end, at + static_cast<std::int64_t>(size));
  return true;
}

bool GiveBackRoom(RoomFile& f) {
  if (f.fd < 0 || f.reserved <= f.end) return true;
  if (ftruncate(f.fd, f.end) != 0) return false;
  // Lowered only after the cut succeeded, so a failed call can be repeated.
  f.reserved = f.end;
  return true;
}

int WritePacket(void* opaque, std::uint8_t* buf, int size) {
  auto& f = *static_cast<RoomFile*>(opaque);
  // AVERROR(0) is 0 and would not read as an error, hence EIO.
  if (f.failed) return AVERROR(f.lastErrno ? f.lastErrno : EIO);
  int done = 0;
  while (done < size) {
    const ssize_t n = pwrite(f.fd, buf + done, static_cast<std::size_t>(size - done), f.position);
    if (n < 0) {
      if (errno == EINTR) continue;
      f.failed = true;
      f.lastErrno = errno;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
    // Advances by what each call wrote, so `end` also counts the part that landed before a later
    // failure.
    f.position += n;
    f.end = std::max(f.end, f.position);
  }
  return size;
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
  auto& f = *static_cast<RoomFile*>(opaque);
  // Room held after the data stays hidden from the muxer: SEEK_END and AVSEEK_SIZE both go by
  // `end`, and a size query leaves `position` where it was.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: f.position = offset; break;
    case SEEK_CUR: f.position += offset; break;
    case SEEK_END: f.position = f.end + offset; break;
    case AVSEEK_SIZE: return f.end;
    default: return AVERROR(EINVAL);
  }
  return f.position;
}

}  // namespace roomfile
