// The client layer: loads the toolbox library on the first InitializeQTML and
// forwards every call to it.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

#include "quicktime/QTMLClient.h"

namespace {

struct Entries {
  OSErr (*InitializeQTML)(std::int32_t) = nullptr;
  void (*TerminateQTML)() = nullptr;
#define QT_CALL(result, name, params, args, fail) result(*name) params = nullptr;
#define QT_VOID(name, params, args) void(*name) params = nullptr;
#include "calls.inc"
#undef QT_CALL
#undef QT_VOID
};

std::mutex lock;
Entries entries;
bool loaded = false;
std::string overridePath;
std::string loadedPath;

std::string DefaultPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "libQuickTime.so";
  std::string folder(path, static_cast<std::size_t>(n));
  return folder.substr(0, folder.rfind('/') + 1) + "libQuickTime.so";
}

std::string PathToLoad() { return overridePath.empty() ? DefaultPath() : overridePath; }

template <typename F>
bool Bind(void* module, const char* name, F& entry) {
  entry = reinterpret_cast<F>(dlsym(module, name));
  return entry != nullptr;
}

// Loads and binds everything, or nothing.
OSErr Load() {
  std::lock_guard<std::mutex> guard(lock);
  if (loaded) return noErr;
  const std::string path = PathToLoad();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return qtmlDllLoadErr;
  Entries e;
  bool ok =
      Bind(module, "InitializeQTML", e.InitializeQTML) && Bind(module, "TerminateQTML", e.TerminateQTML);
#define QT_CALL(result, name, params, args, fail) ok = Bind(module, #name, e.name) && ok;
#define QT_VOID(name, params, args) ok = Bind(module, #name, e.name) && ok;
#include "calls.inc"
#undef QT_CALL
#undef QT_VOID
  if (!ok) {
    dlclose(module);
    return qtmlDllEntryNotFoundErr;
  }
  // Kept until the program ends: compressors' dialogs and codecs live in it.
  entries = e;
  loadedPath = path;
  loaded = true;
  return noErr;
}

const Entries* Bound() {
  std::lock_guard<std::mutex> guard(lock);
  return loaded ? &entries : nullptr;
}

}  // namespace

void QTMLClientSetLibraryPath(const char* path) {
  std::lock_guard<std::mutex> guard(lock);
  overridePath = path ? path : "";
}

const char* QTMLClientLibraryPath() {
  static thread_local std::string path;
  std::lock_guard<std::mutex> guard(lock);
  path = loaded ? loadedPath : PathToLoad();
  return path.c_str();
}

bool QTMLClientLoaded() { return Bound() != nullptr; }

OSErr InitializeQTML(std::int32_t flags) {
  const OSErr error = Load();
  if (error != noErr) return error;
  return Bound()->InitializeQTML(flags);
}

void TerminateQTML() {
  if (const Entries* e = Bound()) e->TerminateQTML();
}

#define QT_CALL(result, name, params, args, fail) \
  result name params {                            \
    const Entries* e = Bound();                   \
    return e ? e->name args : fail;               \
  }
#define QT_VOID(name, params, args)               \
  void name params {                              \
    if (const Entries* e = Bound()) e->name args; \
  }
#include "calls.inc"
#undef QT_CALL
#undef QT_VOID
