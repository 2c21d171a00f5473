/*
 * Loads the two SDK libraries, passes the encoder its access paths and obtains the job factory.
 * Load either completes every step or undoes them through Unload, so a non-null factory marks the
 * loaded state.
 */
#include "output/realmedia/realencoderlibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

#include "output/platformlibrary.h"

using namespace helix;

HX_RESULT RealEncoderLibrary::Load(const char* runtimeName, const char* encoderName, const char* baseFolder) {
  if (factory_) return hxr::OK;
  std::string base;
  if (baseFolder) {
    base = baseFolder;
    if (base.empty() || base.back() != '/') base += '/';
  } else {
    base = ProgramFolder();
    if (base.size() < 2) return hxr::INVALID_PATH;
    base += std::string(kFolderName) + '/';
  }

  const std::string entries[] = {"DT_Plugins=" + base + "plugins", "DT_Codecs=" + base + "codecs",
                                 "DT_EncSDK=" + base + "tools", "DT_Common=" + base + "common"};
  // Four terminating NULs plus the one that forms the closing empty entry. With base "/a/" the
  // entries have 21, 19, 18 and 19 characters, giving 77 + 5 = 82 bytes.
  std::size_t size = 5;
  for (const std::string& e : entries) size += e.size();
  std::unique_ptr<char[]> paths(new (std::nothrow) char[size]);
  if (!paths) return hxr::OUTOFMEMORY;
  char* p = paths.get();
  for (const std::string& e : entries) {
    std::memcpy(p, e.c_str(), e.size() + 1);
    p += e.size() + 1;
  }
  *p = '\0';
  paths_ = std::move(paths);
  pathsSize_ = size;

  runtime_ = dlopen((base + (runtimeName ? runtimeName : kRuntimeName)).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (runtime_) encoder_ = dlopen((base + (encoderName ? encoderName : kEncoderName)).c_str(), RTLD_NOW | RTLD_LOCAL);
  // Also covers a run-time library that failed to load, since the encoder is then not tried.
  if (!encoder_) {
    Unload();
    return hxr::FAIL;
  }
  HX_RESULT result = hxr::FAIL;
  if (auto setPath = reinterpret_cast<SetDLLAccessPathFn>(dlsym(encoder_, "SetDLLAccessPath")))
    result = setPath(paths_.get());
  if (hxr::Succeeded(result)) {
    result = hxr::FAIL;
    if (auto create = reinterpret_cast<RMACreateRMJobFactoryFn>(dlsym(encoder_, "RMACreateRMJobFactory")))
      result = create(&factory_);
    // Success reported without a factory counts as failure, because callers use the pointer
    // unchecked after a good result.
    if (hxr::Succeeded(result) && !factory_) result = hxr::FAIL;
  }
  if (hxr::Failed(result)) Unload();
  return result;
}

// The factory goes first because its code must still be mapped when Release runs. The path list
// goes last, as the SDK was given a raw pointer into it. Safe to repeat, since each member is
// cleared.
void RealEncoderLibrary::Unload() {
  if (factory_) {
    factory_->Release();
    factory_ = nullptr;
  }
  if (encoder_) {
    dlclose(encoder_);
    encoder_ = nullptr;
  }
  if (runtime_) {
    dlclose(runtime_);
    runtime_ = nullptr;
  }
  paths_.reset();
  pathsSize_ = 0;
}

bool RealEncoderLibrary::IsPresent() {
  // The local object's destructor unloads everything again, so the test leaves nothing loaded
  // through it.
  RealEncoderLibrary library;
  return hxr::Succeeded(library.Load(nullptr, kToolsEncoderName, nullptr));
}
