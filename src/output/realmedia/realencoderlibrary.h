// Finding and loading the RealMedia encoding SDK from the helix folder beside
// the program: its run-time library, then its encoder library, which gets the
// SDK's access paths and hands out the job factory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "helix/rmsdk.h"

class RealEncoderLibrary {
public:
  static constexpr const char* kRuntimeName = "libpncrt.so";
  static constexpr const char* kEncoderName = "librmse3290.so";
  // What every caller passes as the encoder: the library in the tools folder.
  static constexpr const char* kToolsEncoderName = "tools/librmse3290.so";
  static constexpr const char* kFolderName = "helix";

  RealEncoderLibrary() = default;
  ~RealEncoderLibrary() { Unload(); }
  RealEncoderLibrary(const RealEncoderLibrary&) = delete;
  RealEncoderLibrary& operator=(const RealEncoderLibrary&) = delete;

  // Null arguments take the defaults: kRuntimeName, kEncoderName and the
  // helix folder beside the program. Succeeds at once when already loaded.
  helix::HX_RESULT Load(const char* runtimeName = nullptr, const char* encoderName = nullptr,
                        const char* baseFolder = nullptr);
  // Releases the factory, unloads the encoder library, then the run-time
  // library, and frees the path list.
  void Unload();
  helix::IJobFactory* GetFactory() const { return factory_; }

  // The access-path list handed to the SDK (null until loaded): entries ended
  // by a NUL each, then an empty entry.
  const char* PathList() const { return paths_.get(); }
  std::size_t PathListSize() const { return pathsSize_; }

  // The presence test: the SDK loads with the defaults and starts.
  static bool IsPresent();

private:
  helix::IJobFactory* factory_ = nullptr;
  std::unique_ptr<char[]> paths_;
  std::size_t pathsSize_ = 0;
  void* runtime_ = nullptr;
  void* encoder_ = nullptr;
};
