// Packages for the installation tests: archives made in memory with libarchive, and
// a registry and data folder of the test's own.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tempregistry.h"

namespace packages {

struct Entry {
  enum Kind { File, Folder, Symlink, Hardlink, Fifo } kind = File;
  std::string path;
  std::string content;  // a file's bytes, a link's target
};

enum class Format { TarGz, Tar, Zip };

inline std::string MakeArchive(const std::vector<Entry>& entries, Format format = Format::TarGz) {
  archive* a = archive_write_new();
  if (format == Format::Zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    if (format == Format::TarGz) archive_write_add_filter_gzip(a);
  }
  // Room for every entry with its headers (a sanitizer build's engine is large).
  std::size_t room = 1 << 20;
  for (const Entry& e : entries) room += e.content.size() + e.path.size() + 4096;
  std::vector<char> buffer(room);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, 0644);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Folder: archive_entry_set_filetype(entry, AE_IFDIR); archive_entry_set_perm(entry, 0755); break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A built control of the given version (the presence tests' fixtures), as a package
// holding it as libpavonix.so.
inline std::string FixtureLibrary(const char* version) {
  return ReadAll(std::string(CONTROL_FIXTURE_DIR) + "/libpavonix_v" + version + ".so");
}
inline std::string BuiltEngine() { return ReadAll(std::string(REELWRIGHT_BIN_DIR) + "/libpavonix.so"); }

// Every file and link below `root`, relative, sorted.
inline std::vector<std::string> FilesBelow(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The test's own registry and data folder (XDG_DATA_HOME), inside one temporary folder.
class Sandbox {
 public:
  Sandbox() {
    data_ = std::filesystem::path(registry_.folder()) / "data";
    std::filesystem::create_directories(data_);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Top() const { return registry_.folder(); }
  const std::filesystem::path& Data() const { return data_; }

 private:
  testsupport::TempRegistry registry_;
  std::filesystem::path root_;
  std::filesystem::path data_;
};

}  // namespace packages
