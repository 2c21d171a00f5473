// A registry of a test's own: the user and system hives in a fresh temporary
// folder for as long as the object lives, removed with it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "registry/registry.h"

namespace testsupport {

class TempRegistry {
public:
  TempRegistry() {
    char pattern[] = "/tmp/rw-registry-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder_ + "/system").c_str(), 1);
    registry::RegResetForTesting();
  }
  ~TempRegistry() {
    registry::RegResetForTesting();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  const std::string& folder() const { return folder_; }

private:
  std::string folder_;
};

}  // namespace testsupport
