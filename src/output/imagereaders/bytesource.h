// A sequential byte source over a file or a block of memory, for the readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class ByteSource {
public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; fewer only at the end of the data or on an error.
  virtual std::size_t Read(void* out, std::size_t size) = 0;

  bool ReadExact(void* out, std::size_t size) { return Read(out, size) == size; }
  bool ReadByte(std::uint8_t& out) { return Read(&out, 1) == 1; }
};

class FileByteSource final : public ByteSource {
public:
  // Only a regular file opens: a FIFO or a device would block or never end. The
  // open never waits.
  explicit FileByteSource(const std::string& path) : file_(OpenRegular(path)) {}
  ~FileByteSource() override {
    if (file_) std::fclose(file_);
  }
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  std::size_t Read(void* out, std::size_t size) override {
    return file_ ? std::fread(out, 1, size, file_) : 0;
  }

private:
  static std::FILE* OpenRegular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    std::FILE* f = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "rb") : nullptr;
    if (!f) ::close(fd);
    return f;
  }

  std::FILE* file_;
};

class MemoryByteSource final : public ByteSource {
public:
  MemoryByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Read(void* out, std::size_t size) override;

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};
