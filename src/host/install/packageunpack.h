// Unpacking a downloaded control package into one folder, with no path leaving it.
#pragma once

#include <filesystem>
#include <string>

enum class UnpackResult {
  Ok,
  NotArchive,   // not an archive this program reads, or a damaged one
  HostilePath,  // an absolute path, a ".." component, a link leading out, a device...
  WriteFailed,  // the folder could not be written
};

// Unpacks `archive` into `folder`, which must not exist yet (it is created). Every
// entry must name a path inside the folder: no absolute path, no ".." component, no
// path through a symbolic link of the archive, symbolic links only with relative
// targets that stay inside, hard links only to entries inside; only files, folders
// and such links. On any failure the folder is removed again and *error says why.
UnpackResult UnpackPackage(const std::filesystem::path& archive, const std::filesystem::path& folder,
                           std::string* error);
