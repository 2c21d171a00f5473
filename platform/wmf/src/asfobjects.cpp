#include "asfobjects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

namespace wmf::detail {

const GUID kAsfHeaderObject = {0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const GUID kAsfDataObject = {0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}};
const GUID kAsfSimpleIndexObject = {0x33000890, 0xE5B1, 0x11CF, {0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}};
const GUID kAsfIndexObject = {0xD6E229D3, 0x35DA, 0x11D1, {0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE}};
const GUID kAsfFilePropertiesObject = {0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}};

namespace {

std::uint64_t Le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void PutLe(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

GUID ReadGuid(const std::uint8_t* p) {
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(Le(p, 4));
  g.Data2 = static_cast<std::uint16_t>(Le(p + 4, 2));
  g.Data3 = static_cast<std::uint16_t>(Le(p + 6, 2));
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, std::uint64_t offset, const std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadObjects(int fd, std::uint64_t fileSize, std::vector<AsfObject>& objects) {
  objects.clear();
  std::uint64_t offset = 0;
  while (offset + 24 <= fileSize) {
    std::uint8_t head[24];
    if (!ReadAt(fd, offset, head, sizeof head)) return false;
    const std::uint64_t size = Le(head + 16, 8);
    if (size < 24 || size > fileSize - offset) return false;
    objects.push_back(AsfObject{ReadGuid(head), offset, size});
    offset += size;
  }
  return !objects.empty() && objects.front().id == kAsfHeaderObject;
}

}  // namespace

HRESULT ResultFromErrno(int error) {
  switch (error) {
    case ENOSPC: return HRESULT_DISK_FULL;
    // ERROR_FILE_TOO_LARGE: the errno's own number would read as another error.
    case EFBIG: return static_cast<HRESULT>(0x800700DFu);
    case ENOENT: return HRESULT_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return HRESULT_ACCESS_DENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return HResultFromErrno(error);
  }
}

HRESULT ResultFromAv(int error, HRESULT fallback) {
  if (error < 0 && error > -4096) return ResultFromErrno(-error);
  return fallback;
}

bool ReadAsfObjects(const std::string& path, std::vector<AsfObject>& objects) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0 && ReadObjects(fd, static_cast<std::uint64_t>(st.st_size), objects);
  close(fd);
  return ok;
}

bool AsfHasIndex(const std::string& path) {
  std::vector<AsfObject> objects;
  if (!ReadAsfObjects(path, objects)) return false;
  bool afterData = false;
  for (const AsfObject& o : objects) {
    if (o.id == kAsfDataObject) afterData = true;
    else if (afterData && (o.id == kAsfSimpleIndexObject || o.id == kAsfIndexObject)) return true;
  }
  return false;
}

HRESULT StripAsfIndex(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return ResultFromErrno(errno);
  struct stat st {};
  std::vector<AsfObject> objects;
  HRESULT result = S_FALSE;
  if (fstat(fd, &st) != 0 || !ReadObjects(fd, static_cast<std::uint64_t>(st.st_size), objects)) {
    close(fd);
    return NS_E_INVALID_DATA;
  }
  std::uint64_t dataEnd = 0;
  for (const AsfObject& o : objects)
    if (o.id == kAsfDataObject) dataEnd = o.offset + o.size;
  if (dataEnd == 0) {
    close(fd);
    return NS_E_INVALID_DATA;
  }
  if (dataEnd < static_cast<std::uint64_t>(st.st_size)) {
    // The file properties object sits inside the header: 30 bytes of header
    // fields, then sub-objects.
    const AsfObject& header = objects.front();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(header.size));
    if (!ReadAt(fd, header.offset, block.data(), block.size())) {
      close(fd);
      return NS_E_INVALID_DATA;
    }
    std::size_t at = 30;
    while (at + 24 <= block.size()) {
      const std::uint64_t size = Le(block.data() + at + 16, 8);
      if (size < 24 || size > block.size() - at) break;
      if (ReadGuid(block.data() + at) == kAsfFilePropertiesObject && size >= 104) {
        std::uint8_t* p = block.data() + at;
        PutLe(p + 40, dataEnd, 8);                          // file size
        PutLe(p + 88, Le(p + 88, 4) & ~std::uint64_t{2}, 4);  // no longer seekable
        if (!WriteAt(fd, header.offset + at, p, static_cast<std::size_t>(size))) result = ResultFromErrno(errno);
        break;
      }
      at += static_cast<std::size_t>(size);
    }
    if (result == S_FALSE) {
      if (ftruncate(fd, static_cast<off_t>(dataEnd)) != 0) result = ResultFromErrno(errno);
      else result = S_OK;
    }
  }
  if (close(fd) != 0 && Succeeded(result)) result = ResultFromErrno(errno);
  return result;
}

}  // namespace wmf::detail
