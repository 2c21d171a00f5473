/*
 * Looks up the factory exports of a shared library with dlopen and dlsym and forwards the create
 * calls to them. A factory first calls Ensure, which takes the mutex and loads on demand, and then
 * calls through the pointer kept in the one process-wide Binding.
 */
#include "output/wmv/sorrelkitbinding.h"

#include <dlfcn.h>

#include <mutex>

#include "output/platformlibrary.h"

namespace sorrelkit {
namespace {

using CreateManagerFn = wmf::HRESULT (*)(wmf::IWMProfileManager**);
using CreateWriterFn = wmf::HRESULT (*)(wmf::IUnknown*, wmf::IWMWriter**);
using CreateIndexerFn = wmf::HRESULT (*)(wmf::IWMIndexer**);

struct Binding {
  std::mutex mutex;
  std::string testPath;
  void* module = nullptr;
  CreateManagerFn createManager = nullptr;
  CreateWriterFn createWriter = nullptr;
  CreateIndexerFn createIndexer = nullptr;
};

// Never destroyed: objects of the library may outlive every static of the
// program, and the process's end frees the library.
Binding& TheBinding() {
  static Binding* binding = new Binding;
  return *binding;
}

// The caller holds b.mutex. The binding is filled in only after all three exports have been found,
// so a non-null module means that every pointer can be called. A library with a missing export is
// closed again and leaves the binding empty.
bool EnsureLocked(Binding& b) {
  if (b.module) return true;
  const std::string path = b.testPath.empty() ? ProgramFolder() + "libsorrelkit.so" : b.testPath;
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols from resolving those of libraries loaded later.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  auto manager = reinterpret_cast<CreateManagerFn>(dlsym(module, "DllCreateProfileManager"));
  auto writer = reinterpret_cast<CreateWriterFn>(dlsym(module, "DllCreateWriter"));
  auto indexer = reinterpret_cast<CreateIndexerFn>(dlsym(module, "DllCreateIndexer"));
  if (!manager || !writer || !indexer) {
    dlclose(module);
    return false;
  }
  b.module = module;
  b.createManager = manager;
  b.createWriter = writer;
  b.createIndexer = indexer;
  return true;
}

}  // namespace

bool Ensure() {
  Binding& b = TheBinding();
  std::lock_guard lock(b.mutex);
  return EnsureLocked(b);
}

wmf::HRESULT CreateProfileManager(wmf::IWMProfileManager** manager) {
  if (!Ensure()) return wmf::E_UNEXPECTED;
  return TheBinding().createManager(manager);
}

wmf::HRESULT CreateWriter(wmf::IWMWriter** writer) {
  if (!Ensure()) return wmf::E_UNEXPECTED;
  return TheBinding().createWriter(nullptr, writer);
}

wmf::HRESULT CreateIndexer(wmf::IWMIndexer** indexer) {
  if (!Ensure()) return wmf::E_UNEXPECTED;
  return TheBinding().createIndexer(indexer);
}

// Clearing the module is what makes the next EnsureLocked load again, this time from the new path.
void SetLibraryPathForTesting(const std::string& path) {
  Binding& b = TheBinding();
  std::lock_guard lock(b.mutex);
  b.testPath = path;
  b.module = nullptr;  // left loaded: objects made by it may still be alive
  b.createManager = nullptr;
  b.createWriter = nullptr;
  b.createIndexer = nullptr;
}

}  // namespace sorrelkit
