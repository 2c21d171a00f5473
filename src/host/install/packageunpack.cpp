/*
 * Unpacks an archive read through libarchive into a new folder and removes that folder again on
 * failure. UnpackPackage turns away an existing folder, then an Unpacker runs once: Run reads the
 * headers in order, and Entry checks each name and makes the folder, link or file. Two sets of
 * normalised relative paths carry what earlier entries did: links_ bars later paths through a
 * symbolic link, and written_ holds the files a hard link may name. Both depend on entries being
 * handled strictly in archive order. Errors go through Fail, which stores the reason and clears
 * the folder.
 */
#include "host/install/packageunpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "stringtable.h"

namespace fs = std::filesystem;

namespace {

// Why a package is refused (the table's texts; each takes the path or the reason).
constexpr unsigned kNotArchive = 24992;
constexpr unsigned kOutside = 24993;
constexpr unsigned kThroughLink = 24994;
constexpr unsigned kLinkOutside = 24995;
constexpr unsigned kTwice = 24996;
constexpr unsigned kNoFile = 24997;
constexpr unsigned kNotWritten = 24999;

std::string Text(unsigned id, const std::string& what) { return FormatResString(id, what.c_str()); }

// libarchive may have no text for an error, and the callers build a std::string from the result,
// which must not be null.
const char* ErrorOf(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown format";
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Splits a relative archive path into its components, dropping "." and empty ones.
// False for an absolute path or one with a ".." component.
bool SafeComponents(const std::string& path, std::vector<std::string>& parts) {
  // "a//b/./c" gives a, b, c, and a trailing slash adds only an empty part that is dropped. The
  // components are what Join turns back into one spelling, so the sets can compare paths as
  // strings.
  parts.clear();
  if (path.empty() || path.front() == '/') return false;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  // A path such as "./" leaves no component and is refused as well.
  return !parts.empty();
}

// Joins the first count components, so a smaller count yields a parent path: 2 of a, b, c gives
// "a/b".
std::string Join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// A link target relative to the link's folder that stays inside the root.
bool TargetStaysInside(const std::vector<std::string>& linkParts, const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  // For a link at "a/b/l" depth starts at 2. The target "../../x" takes it to 1, 0 and back to 1
  // and passes; "../../../x" reaches -1 and is refused. The test runs at each step, so a target
  // that climbs out and comes back in is refused too.
  int depth = static_cast<int>(linkParts.size()) - 1;  // folders above the link
  std::size_t at = 0;
  while (at <= target.size()) {
    std::size_t end = target.find('/', at);
    if (end == std::string::npos) end = target.size();
    const std::string part = target.substr(at, end - at);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    at = end + 1;
  }
  return true;
}

class Unpacker {
 public:
  Unpacker(const fs::path& folder, std::string* error) : folder_(folder), error_(error) {}

  UnpackResult Run(const fs::path& archivePath) {
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (!a) return Fail(UnpackResult::WriteFailed, Text(kNotWritten, folder_.string()));
    archive_read_support_filter_all(a.get());
    archive_read_support_format_all(a.get());
    if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
      return Fail(UnpackResult::NotArchive, Text(kNotArchive, ErrorOf(a.get())));
    std::error_code ec;
    // create_directories returns false for a folder that is already there, so this insists on
    // having made it.
    if (!fs::create_directories(folder_, ec) || ec)
      return Fail(UnpackResult::WriteFailed, Text(kNotWritten, folder_.string()));
    archive_entry* entry = nullptr;
    int entries = 0;
    for (;;) {
      const int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      // A warning still delivers a usable entry, so only worse results end the run.
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return Fail(UnpackResult::NotArchive, Text(kNotArchive, ErrorOf(a.get())));
      ++entries;
      const UnpackResult one = Entry(a.get(), entry);
      // Entry has already called Fail, so the reason is stored and the folder gone.
      if (one != UnpackResult::Ok) return one;
    }
    // A file can open as an archive and still yield no entry; that counts as no archive rather
    // than as an empty installation.
    if (entries == 0) return Fail(UnpackResult::NotArchive, Text(kNotArchive, "it holds no entries"));
    return UnpackResult::Ok;
  }

 private:
  // Each caller returns this result at once, since nothing may be written after the folder is
  // removed.
  UnpackResult Fail(UnpackResult result, const std::string& why) {
    if (error_) *error_ = why;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    return result;
  }

  UnpackResult Entry(archive* a, archive_entry* entry) {
    const char* rawName = archive_entry_pathname(entry);
    const std::string name = rawName ? rawName : "";
    std::vector<std::string> parts;
    if (!SafeComponents(name, parts))
      return Fail(UnpackResult::HostilePath, Text(kOutside, name));
    // No path may pass through a link the archive made: what lies behind it is not
    // what the path says.
    for (std::size_t n = 1; n < parts.size(); ++n)
      if (links_.count(Join(parts, n)))
        return Fail(UnpackResult::HostilePath, Text(kThroughLink, name));
    const std::string relative = Join(parts, parts.size());
    const fs::path target = folder_ / relative;
    std::error_code ec;
    // Archives may list a file before its folder or leave the folder out, so the parents are made
    // here.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail(UnpackResult::WriteFailed, Text(kNotWritten, target.parent_path().string()));

    // Tested before the file type, so an entry with a hard link target is linked and its type is
    // not looked at.
    if (const char* hard = archive_entry_hardlink(entry)) {
      std::vector<std::string> to;
      // The target has to be a file or hard link that an earlier entry made. One that comes later
      // in the archive, a folder or a symbolic link is not in written_ and is refused.
      if (!SafeComponents(hard, to) || !written_.count(Join(to, to.size())))
        return Fail(UnpackResult::HostilePath, Text(kLinkOutside, name));
      if (::link((folder_ / Join(to, to.size())).c_str(), target.c_str()) != 0)
        return Fail(UnpackResult::WriteFailed, Text(kNotWritten, target.string()));
      written_.insert(relative);
      return UnpackResult::Ok;
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        // A folder listed twice is accepted, but not one whose name belongs to a link or file.
        // symlink_status looks at the name itself, where status would follow a link.
        if (links_.count(relative) || (fs::exists(fs::symlink_status(target)) && !fs::is_directory(fs::symlink_status(target))))
          return Fail(UnpackResult::HostilePath, Text(kTwice, name));
        fs::create_directories(target, ec);
        if (ec) return Fail(UnpackResult::WriteFailed, Text(kNotWritten, target.string()));
        return UnpackResult::Ok;
      case AE_IFLNK: {
        const char* to = archive_entry_symlink(entry);
        if (!to || !TargetStaysInside(parts, to))
          return Fail(UnpackResult::HostilePath, Text(kLinkOutside, name));
        // symlink does not replace an existing name, so a repeated path fails here.
        if (::symlink(to, target.c_str()) != 0)
          return Fail(UnpackResult::HostilePath, Text(kTwice, name));
        links_.insert(relative);
        return UnpackResult::Ok;
      }
      case AE_IFREG:
        return WriteFile(a, entry, target, relative, name);
      default:
        return Fail(UnpackResult::HostilePath, Text(kNoFile, name));
    }
  }

  UnpackResult WriteFile(archive* a, archive_entry* entry, const fs::path& target, const std::string& relative,
                         const std::string& name) {
    // A new file only: never through a link, never over an entry written before.
    const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
    // O_EXCL makes the open fail when the name exists, even as a dangling link.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Fail(UnpackResult::HostilePath, Text(kTwice, name));
    bool ok = true;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int r = archive_read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        ::close(fd);
        return Fail(UnpackResult::NotArchive, Text(kNotArchive, ErrorOf(a)));
      }
      const char* p = static_cast<const char*>(block);
      std::size_t left = size;
      // Blocks carry their own offset because sparse files skip their holes; seeking past a gap
      // leaves it reading as zeros.
      if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) ok = false;
      while (ok && left > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
          ok = false;
          break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      if (!ok) break;
    }
    // Some write errors are reported only by close, so its result counts too.
    if (::close(fd) != 0) ok = false;
    if (!ok) return Fail(UnpackResult::WriteFailed, Text(kNotWritten, target.string()));
    // Recorded only once complete, so a hard link cannot name a partial file.
    written_.insert(relative);
    return UnpackResult::Ok;
  }

  fs::path folder_;
  std::string* error_;
  std::set<std::string> links_;
  std::set<std::string> written_;
};

}  // namespace

UnpackResult UnpackPackage(const fs::path& archive, const fs::path& folder, std::string* error) {
  std::error_code ec;
  // Returns without Fail, which would delete a folder this call did not make. symlink_status makes
  // a dangling link count as existing.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    if (error) *error = Text(kNotWritten, folder.string());
    return UnpackResult::WriteFailed;
  }
  return Unpacker(folder, error).Run(archive);
}
