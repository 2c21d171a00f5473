// Downloading and installing the browser control when it is missing: the package
// named in the settings is fetched, checked against the SHA-256 digest the settings
// hold beside its address before anything is unpacked, unpacked into the user's data
// folder and registered, so that the start-up presence check then finds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "net/transfer.h"

// Values of the application key: the package's address (string 150 when unset) and
// its SHA-256 digest in hex (none when unset: then no download is trusted).
inline constexpr char kControlPackageUrlValue[] = "ControlPackageUrl";
inline constexpr char kControlPackageDigestValue[] = "ControlPackageSha256";
// The largest package accepted.
inline constexpr std::int64_t kMaxControlPackageBytes = 256ll << 20;

struct ControlPackage {
  std::string url;
  std::string sha256;  // lower-case hex, 64 digits; empty when the settings hold none
};

// The package the settings name.
ControlPackage ConfiguredControlPackage();

// Where installed controls live: "reelwright/pavonix" in the user's data folder.
std::filesystem::path ControlInstallFolder();

// SHA-256 of bytes as lower-case hex.
std::string Sha256Hex(const std::string& bytes);

enum class InstallOutcome {
  Installed,
  Untrusted,  // the digest differs from the settings' (or they hold none): nothing kept
  Aborted,    // stopped by Abort
  Failed,     // the download or the unpacking failed, or the package holds no control
};

class ControlInstaller {
 public:
  struct Callbacks {
    // Data began to arrive.
    std::function<void()> beginData;
    // expected is -1 while unknown.
    std::function<void(std::int64_t received, std::int64_t expected)> progress;
    std::function<void()> endData;
    // Once per Start that returned true, never from inside Start or Abort. The
    // message says what went wrong for Failed.
    std::function<void(InstallOutcome outcome, const std::string& message)> finished;
  };

  // options: the download's limits (the tests shorten the stall time).
  explicit ControlInstaller(Callbacks callbacks, net::TransferOptions options = {});
  ~ControlInstaller();

  // Starts downloading `package` into `installFolder`; false (nothing started) when
  // its address is not one this program downloads.
  bool Start(const ControlPackage& package, const std::filesystem::path& installFolder = ControlInstallFolder());
  // Stops a running download, keeping nothing; reports nothing more.
  void Abort();
  bool Downloading() const { return transfer_ != nullptr; }
  // The library registered by the last successful installation.
  const std::filesystem::path& InstalledLibrary() const { return library_; }

 private:
  void Completed(net::Result result, const std::string& message);
  void Finish(InstallOutcome outcome, const std::string& message);
  void RemoveDownloads();

  Callbacks callbacks_;
  net::TransferOptions options_;
  std::unique_ptr<net::TransferEngine> engine_;
  std::unique_ptr<net::Transfer> transfer_;
  struct Hash;
  std::unique_ptr<Hash> hash_;
  ControlPackage package_;
  std::filesystem::path folder_;
  std::filesystem::path downloads_;
  std::filesystem::path library_;
  bool dataBegun_ = false;
};

// Unpacks a downloaded package whose digest has been checked into installFolder
// (replacing a previous installation only once the new one is complete) and
// registers the control it holds. False with the reason when it is no archive, names
// a path outside the folder, or holds no libpavonix.so of version 4 or later.
bool InstallControlPackage(const std::filesystem::path& archive, const std::filesystem::path& installFolder,
                           std::filesystem::path* library, std::string* error);
