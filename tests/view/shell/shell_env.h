// A temporary folder for one test, with the registry's hives inside it.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <QString>
#include <QStringList>

#include <ostream>

#include "registry/registry.h"

// Readable failures for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << "{";
  for (const auto& s : l) *os << " \"" << s.toStdString() << "\"";
  *os << " }";
}

// Owns one directory for its own lifetime: the constructor creates it and the destructor deletes
// it with its contents. Don't copy an object, since the copy would delete the same directory at
// its own end.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/rw-shell-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable array and not a string literal.
    folder_ = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::filesystem::remove_all(folder_, ec);
  }
  const std::string& path() const { return folder_; }
  std::string operator/(const std::string& name) const { return folder_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string file = *this / name;
    // The unnamed stream is flushed and closed at the end of this statement, so callers can open
    // the file as soon as they have its path.
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::string folder_;
};

// The user hive in a temporary folder.
class TempRegistry : public TempFolder {
 public:
  TempRegistry() {
    ::setenv("XDG_CONFIG_HOME", (*this / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (*this / "system").c_str(), 1);
    // The reset comes after both variables are set, so registry state from before the test isn't
    // carried into the new folder.
    registry::RegResetForTesting();
  }
  // This body runs before the base destructor, so the registry is reset while the folder still
  // exists.
  ~TempRegistry() { registry::RegResetForTesting(); }
};
