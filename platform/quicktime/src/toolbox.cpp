// Starting and stopping the toolbox, its facts, graphics worlds over the
// caller's memory, and file specifications.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "pavonix/browser/versionnote.h"
#include "toolbox.h"

// The file's version, in the note this platform's libraries carry, so a host
// reads it without loading the library.
PAVONIX_VERSION_NOTE(7, 0, 0, 0);

// Counts the starts of the toolbox and of its movie calls, wraps the caller's pixels as graphics
// worlds, and turns paths into file specifications. EnterMovies needs a positive toolbox count,
// but the two counts go up and down separately. A world holds both its pixel map and the pointer
// that the map's handle refers to, so the handle dies with the world. Both makers of a file
// specification share FillSpec, which requires the folder to exist but not the file.
struct GWorldRecord {
  PixMap pixMap;
  PixMapPtr master;  // what the pixel map handle points at
};

namespace qt {
namespace {

std::atomic<int> qtmlCount{0};
std::atomic<int> moviesCount{0};

// The version this toolbox answers to gestaltQuickTime: 7.0.0.
constexpr std::int32_t kVersion = 0x07008000;

}  // namespace

bool QtmlStarted() { return qtmlCount.load() > 0; }
bool MoviesStarted() { return moviesCount.load() > 0; }

}  // namespace qt

using namespace qt;

OSErr InitializeQTML(std::int32_t) {
  ++qtmlCount;
  return noErr;
}

void TerminateQTML() {
  int count = qtmlCount.load();
  // A failed exchange reloads the count, so the loop retries with the current value and stops at
  // 0. A plain decrement on a surplus call would give -1, and the next start would only reach 0,
  // which QtmlStarted reads as not started.
  while (count > 0 && !qtmlCount.compare_exchange_weak(count, count - 1)) {
  }
}

OSErr EnterMovies() {
  if (!QtmlStarted()) {
    SetMoviesError(qtmlUninitialized);
    return qtmlUninitialized;
  }
  ++moviesCount;
  SetMoviesError(noErr);
  return noErr;
}

void ExitMovies() {
  int count = moviesCount.load();
  while (count > 0 && !moviesCount.compare_exchange_weak(count, count - 1)) {
  }
}

OSErr Gestalt(OSType selector, std::int32_t* response) {
  if (!response) return paramErr;
  if (selector != gestaltQuickTime) return -5551;  // gestaltUndefSelectorErr
  *response = kVersion;
  return noErr;
}

std::int32_t GetScriptManagerVariable(std::int16_t) {
  // smRegionCode is verUS, the one region of this toolbox; it knows no other
  // variable (0).
  return 0;
}

// ---------------------------------------------------------------------------
// Graphics worlds

OSErr NewGWorldFromPtr(GWorldPtr* world, OSType pixelFormat, const Rect* bounds, CTabHandle, GDHandle,
                       GWorldFlags, Ptr buffer, std::int32_t rowBytes) {
  if (!world) return paramErr;
  *world = nullptr;
  if (!bounds || !buffer || pixelFormat != k32BGRAPixelFormat) return paramErr;
  const int width = bounds->right - bounds->left;
  const int height = bounds->bottom - bounds->top;
  // A pixel takes 4 bytes, so a 64-pixel row needs at least 256; longer, padded rows are accepted.
  if (width <= 0 || height <= 0 || rowBytes < width * 4) return paramErr;
  auto* g = new (std::nothrow) GWorldRecord;
  if (!g) return memFullErr;
  // The pixel map keeps the caller's pointer and copies no pixels, so the buffer must outlive the
  // world.
  g->pixMap = PixMap{buffer, rowBytes, *bounds, pixelFormat, 32};
  g->master = &g->pixMap;
  *world = g;
  return noErr;
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? &world->master : nullptr; }

void DisposeGWorld(GWorldPtr world) { delete world; }

// ---------------------------------------------------------------------------
// File specifications

namespace {

OSErr FillSpec(const std::string& path, FSSpec* spec) {
  std::memset(spec, 0, sizeof *spec);
  // A path that fills the whole array is refused too, because the last byte must stay the zero
  // that memset put there.
  if (path.empty() || path.size() >= sizeof spec->path) return paramErr;
  std::memcpy(spec->path, path.data(), path.size());
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name is a Pascal string whose first byte is its length, so it is cut at 255 bytes; the
  // full path is kept beside it.
  const std::size_t length = std::min<std::size_t>(name.size(), 255);
  spec->name[0] = static_cast<unsigned char>(length);
  std::memcpy(spec->name + 1, name.data(), length);
  // "a.mov" checks ".", "/a.mov" checks "/", and "/tmp/a.mov" checks "/tmp".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dirNFErr;
  return noErr;
}

}  // namespace

OSErr NativePathNameToFSSpec(char* path, FSSpec* spec, std::int32_t) {
  if (!path || !spec) return paramErr;
  return FillSpec(path, spec);
}

OSErr FSMakeFSSpec(std::int16_t vRefNum, std::int32_t dirID, ConstStr255Param fileName, FSSpec* spec) {
  if (!fileName || !spec || vRefNum != 0 || dirID != 0) return paramErr;
  const std::string path(reinterpret_cast<const char*>(fileName + 1), fileName[0]);
  const OSErr error = FillSpec(path, spec);
  if (error != noErr) return error;
  struct stat st;
  // The specification is already filled when fnfErr comes back, so it still names the absent file.
  return ::stat(path.c_str(), &st) == 0 ? noErr : fnfErr;
}
