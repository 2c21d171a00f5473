/*
 * Fetches a control package, compares its SHA-256 digest with the expected one and swaps the
 * unpacked result into the installation folder. Start gives the transfer engine callbacks that
 * hash the bytes as they arrive; Completed compares the digest and calls InstallControlPackage
 * only on a match. Success and failure alike leave through Finish, which drops the transfer and
 * the download folder before it tells the caller. A non-null transfer_ marks a running download,
 * and Start first stops one that still runs.
 */
#include "host/install/controlinstaller.h"

#include <QCryptographicHash>
#include <QStandardPaths>

#include <system_error>

#include "app/base/regkey.h"
#include "host/control/controlregistration.h"
#include "host/install/packageunpack.h"
#include "stringids.h"
#include "stringtable.h"

namespace fs = std::filesystem;

// Defined here so that the header needs no Qt type. The unique_ptr holding it needs the complete
// type where it is destroyed, so the destructor has to stay in this file.
struct ControlInstaller::Hash {
  QCryptographicHash sha{QCryptographicHash::Sha256};
};

namespace {

constexpr unsigned kDownloadFailedId = 24990;
constexpr unsigned kNotInstalledId = 24991;
constexpr unsigned kNoControlId = 24998;
constexpr unsigned kNotWrittenId = 24999;

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// For "\t ab\n" first is 2 and the last kept index is 3, so 3 - 2 + 1 = 2 characters remain. Blank
// text returns early, since npos is no usable start.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The first libpavonix.so below folder, breadth first.
fs::path FindLibrary(const fs::path& folder) {
  // The folder itself is tried first. Below it the iterator enters each subfolder as it meets it,
  // so directory order decides between several deeper copies.
  std::error_code ec;
  if (fs::is_regular_file(folder / kPavonixLibraryName, ec)) return folder / kPavonixLibraryName;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == kPavonixLibraryName && it->is_regular_file(ec)) return it->path();
  return {};
}

}  // namespace

ControlPackage ConfiguredControlPackage() {
  ControlPackage package;
  RegKey key(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
  // A missing key, a missing value and a blank one all fall back to the built-in address. The null
  // test comes first so that GetString is not called on a null key.
  if (key.IsNull() || !key.GetString(kControlPackageUrlValue, package.url) || Trimmed(package.url).empty())
    package.url = LoadResString(IDS_CONTROL_DOWNLOAD_URL);
  package.url = Trimmed(package.url);
  // The digest has no fallback. It is lowered because Completed compares it as plain text with the
  // lower-case output of toHex.
  if (!key.IsNull() && key.GetString(kControlPackageDigestValue, package.sha256))
    package.sha256 = Lower(Trimmed(package.sha256));
  return package;
}

fs::path ControlInstallFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return fs::path(data.toStdString()) / "reelwright" / "pavonix";
}

std::string Sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

bool InstallControlPackage(const fs::path& archive, const fs::path& installFolder, fs::path* library,
                           std::string* error) {
  std::error_code ec;
  const fs::path parent = installFolder.parent_path();
  fs::create_directories(parent, ec);
  // Both are siblings of the target, as "pavonix.new" and "pavonix.old" are of "pavonix", so the
  // renames below stay within one parent folder.
  const fs::path staging = parent / (installFolder.filename().string() + ".new");
  const fs::path old = parent / (installFolder.filename().string() + ".old");
  // Leftovers have to go first: UnpackPackage refuses a folder that exists, and a rename onto a
  // filled folder fails.
  fs::remove_all(staging, ec);
  fs::remove_all(old, ec);
  if (UnpackPackage(archive, staging, error) != UnpackResult::Ok) return false;
  const fs::path found = FindLibrary(staging);
  FileVersion version;
  // Checked while still in staging, so a package without a usable library leaves the previous
  // installation where it is.
  if (found.empty() || !ReadLibraryVersion(found.string(), &version) || version.Major() < kPavonixMinimumMajor) {
    if (error)
      *error = FormatResString(kNoControlId, kPavonixLibraryName, static_cast<unsigned>(kPavonixMinimumMajor));
    fs::remove_all(staging, ec);
    return false;
  }
  // Kept relative because the rename changes the front of the path: "pavonix.new/lib/x" gives
  // "lib/x", which is joined to installFolder afterwards.
  const fs::path relative = found.lexically_relative(staging);
  // The previous installation goes only once the new one is complete.
  if (fs::exists(fs::symlink_status(installFolder, ec))) fs::rename(installFolder, old, ec);
  // Replaces the ec of the rename above. If a filled previous folder could not be moved away, this
  // rename fails too and the branch below covers both.
  fs::rename(staging, installFolder, ec);
  if (ec) {
    if (error) *error = FormatResString(kNotWrittenId, installFolder.c_str());
    fs::remove_all(staging, ec);
    if (fs::exists(old)) fs::rename(old, installFolder, ec);
    return false;
  }
  fs::remove_all(old, ec);
  const fs::path installed = installFolder / relative;
  if (!RegisterControl(installed.string())) {
    if (error) *error = FormatResString(kNotWrittenId, (std::string("the registration of ") + installed.string()).c_str());
    return false;
  }
  if (library) *library = installed;
  return true;
}

ControlInstaller::ControlInstaller(Callbacks callbacks, net::TransferOptions options)
    : callbacks_(std::move(callbacks)), options_(std::move(options)) {}

ControlInstaller::~ControlInstaller() { Abort(); }

bool ControlInstaller::Start(const ControlPackage& package, const fs::path& installFolder) {
  // Runs before the address is checked, so even a refused Start ends the earlier download.
  Abort();
  if (!net::IsFetchableUrl(package.url)) return false;
  if (!engine_) engine_ = std::make_unique<net::TransferEngine>();
  package_ = package;
  folder_ = installFolder;
  // The download stays in the user's data folder too, and goes with the outcome.
  downloads_ = installFolder.parent_path() / (installFolder.filename().string() + ".download");
  std::error_code ec;
  fs::create_directories(downloads_, ec);
  net::TransferOptions options = options_;
  options.cacheDir = downloads_.string();
  // A limit of 0 is replaced by 256 << 20 = 268435456 bytes.
  if (options.maxBytes == 0) options.maxBytes = kMaxControlPackageBytes;
  // A fresh hash for each download, or bytes of an earlier one would count towards the digest.
  hash_ = std::make_unique<Hash>();
  dataBegun_ = false;
  net::TransferCallbacks cb;
  cb.progress = [this](net::Transfer&, std::int64_t received, std::int64_t expected) {
    // Progress that comes before the first data is dropped, so beginData precedes it.
    if (!dataBegun_) return;
    if (callbacks_.progress) callbacks_.progress(received, expected);
  };
  cb.data = [this](net::Transfer& t, const char* bytes, std::size_t count) {
    if (!dataBegun_) {
      dataBegun_ = true;
      if (callbacks_.beginData) callbacks_.beginData();
    }
    hash_->sha.addData(QByteArrayView(bytes, static_cast<qsizetype>(count)));
    if (callbacks_.progress) callbacks_.progress(t.BytesReceived(), t.BytesExpected());
  };
  cb.completed = [this](net::Transfer&, net::Result result, const std::string& message) {
    Completed(result, message);
  };
  transfer_ = engine_->Start(package.url, std::move(cb), options);
  return true;
}

void ControlInstaller::Abort() {
  if (!transfer_) return;
  transfer_->Abort();
  transfer_.reset();
  RemoveDownloads();
}

void ControlInstaller::RemoveDownloads() {
  std::error_code ec;
  if (!downloads_.empty()) fs::remove_all(downloads_, ec);
}

void ControlInstaller::Completed(net::Result result, const std::string& message) {
  if (dataBegun_ && callbacks_.endData) callbacks_.endData();
  const std::string path = transfer_ ? transfer_->CacheFilePath() : std::string();
  if (result != net::Result::Success) {
    Finish(result == net::Result::Aborted ? InstallOutcome::Aborted : InstallOutcome::Failed,
           FormatResString(kDownloadFailedId, package_.url.c_str(), net::ResultName(result), message.c_str()));
    return;
  }
  const std::string digest = hash_->sha.result().toHex().toStdString();
  // An empty expected digest is refused outright, whatever arrived.
  if (package_.sha256.empty() || digest != package_.sha256) {
    Finish(InstallOutcome::Untrusted, {});
    return;
  }
  std::string error;
  if (!InstallControlPackage(path, folder_, &library_, &error)) {
    Finish(InstallOutcome::Failed, FormatResString(kNotInstalledId, package_.url.c_str(), error.c_str()));
    return;
  }
  Finish(InstallOutcome::Installed, {});
}

void ControlInstaller::Finish(InstallOutcome outcome, const std::string& message) {
  // A transfer may be destroyed from inside its own completion callback.
  transfer_.reset();
  RemoveDownloads();
  if (callbacks_.finished) callbacks_.finished(outcome, message);
}
