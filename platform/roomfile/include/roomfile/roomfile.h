// A movie file written through FFmpeg's I/O callbacks with room held ahead of
// the data. The file is grown in steps before the muxer writes into it
// (allocated where the file system can, written as zeros where it cannot), so a
// full disk, a quota or a file size limit shows up when room is asked for,
// while the muxer's state still matches the file, and never halfway through a
// packet. Closing gives back the room the data did not use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace roomfile {

// The I/O buffer size the muxers are given and the smallest growth step.
constexpr int kIoBufferSize = 1 << 16;

struct RoomFile {
  int fd = -1;
  bool failed = false;        // a write failed: the file can no longer be finished safely
  int lastErrno = 0;          // of the last failed write or reservation
  std::int64_t position = 0;  // of the I/O context, for seeks
  std::int64_t end = 0;       // bytes of data in the file
  std::int64_t reserved = 0;  // the file's length on disk: the data and the room held after it
  bool canAllocate = true;    // false: the file system cannot allocate, room is written as zeros
};

// Makes sure the file holds at least `size` bytes. Grows in steps (a quarter
// of the file, 64 KB to 256 MB), not frame by frame; when there is no room for
// a whole step, takes just what is needed. False with `lastErrno` set when even
// that does not fit.
bool Reserve(RoomFile& f, std::int64_t size);

// Writes `size` bytes at `at` (past the end too); false with `lastErrno` set
// when not all of them could be written.
bool WriteAt(RoomFile& f, std::int64_t at, const void* data, std::size_t size);

// Cuts the file back to its data when room is left after it; false with errno
// set when that fails.
bool GiveBackRoom(RoomFile& f);

// The write and seek callbacks for avio_alloc_context; `opaque` is the
// RoomFile. A failed write marks the file failed and every later one fails.
int WritePacket(void* opaque, std::uint8_t* buf, int size);
std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

}  // namespace roomfile
