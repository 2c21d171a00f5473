// Where the browser control lives and whether it is good enough: its registration in
// the classes hive (the in-process server entry names libpavonix.so), the version the
// library file carries, and the start-up presence check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

inline constexpr char kPavonixClassId[] = "{86A88967-7A20-11D2-8EDA-00600818EDB1}";
inline constexpr char kPavonixServerKey[] =
    "CLSID\\{86A88967-7A20-11D2-8EDA-00600818EDB1}\\InprocServer32";
inline constexpr char kPavonixLibraryName[] = "libpavonix.so";
// The oldest major version the program works with.
inline constexpr std::uint32_t kPavonixMinimumMajor = 4;

struct FileVersion {
  std::uint32_t ms = 0;  // major << 16 | minor
  std::uint32_t ls = 0;  // build << 16 | revision
  std::uint32_t Major() const { return ms >> 16; }
  std::uint32_t Minor() const { return ms & 0xFFFF; }
};

// The control library in use: the default value of the control's in-process server
// key (or the build tree's library, see UseBuildTreeControl); false when missing.
bool RegisteredControlPath(std::string* path);

// Reads the version note of a shared library without loading it. False when the file
// can't be read, is no ELF file, or carries no version note.
bool ReadLibraryVersion(const std::string& path, FileVersion* version);

// The presence test: registered, its file's version readable, major version 4 or more.
bool IsControlPresent();

// Start-up step: true when the control is present; otherwise runs the installation
// dialog and returns whether it reported a successful installation (false ends the
// program).
bool EnsureControlPresent(const std::function<bool()>& runInstallDialog);

// Writes the registration: the in-process server key's default value = libraryPath.
bool RegisterControl(const std::string& libraryPath);

// When the program runs from a build tree (its folder holds libpavonix.so and the
// folder above it a CMakeCache.txt), this process uses that build's library: from now
// on RegisteredControlPath names it. Nothing is written: the user's registration, and
// so what an installed program loads, stays as it was. Returns whether the build's
// library is the one in use now.
bool UseBuildTreeControl(const std::string& programFolder);
