#include "app/base/regkey.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "stringtable.h"

using namespace registry;

RegKey::RegKey(HKEY root, unsigned stringId, bool create) {
  // An id without an entry would name the root itself: stay closed instead.
  if (HasResString(stringId)) Open(root, LoadResString(stringId).c_str(), create);
}

RegKey::RegKey(const RegKey& parent, const char* subKey, bool create) { Open(parent.key_, subKey, create); }

RegKey::RegKey(HKEY root, const char* path, bool create) { Open(root, path, create); }

RegKey::~RegKey() { Close(); }

bool RegKey::Open(HKEY parent, const char* name, bool create) {
  Close();
  if (RegOpenKeyEx(parent, name, 0, KEY_ALL_ACCESS, &key_) == ERROR_SUCCESS) return true;
  key_ = nullptr;
  return create && Create(parent, name);
}

bool RegKey::Create(HKEY parent, const char* name) {
  Close();
  DWORD disposition = 0;
  if (RegCreateKeyEx(parent, name, 0, "", REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_,
                     &disposition) == ERROR_SUCCESS) {
    return true;
  }
  key_ = nullptr;
  return false;
}

void RegKey::Close() {
  if (key_) {
    RegCloseKey(key_);
    key_ = nullptr;
  }
}

bool RegKey::GetString(const char* name, std::string& out) const {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueEx(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
    return false;
  }
  std::vector<std::uint8_t> buffer(size);
  if (size && RegQueryValueEx(key_, name, nullptr, &type, buffer.data(), &size) != ERROR_SUCCESS) return false;
  std::size_t length = 0;
  while (length < size && buffer[length] != 0) ++length;
  out.assign(reinterpret_cast<const char*>(buffer.data()), length);
  return true;
}

bool RegKey::GetDWord(const char* name, std::uint32_t& out) const {
  std::uint8_t bytes[4] = {};
  DWORD size = sizeof bytes;
  // Any type is read; only a value of exactly four bytes gives a number, so a shorter
  // one never leaves a half-written result.
  if (RegQueryValueEx(key_, name, nullptr, nullptr, bytes, &size) != ERROR_SUCCESS || size != sizeof bytes) {
    return false;
  }
  out = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return true;
}

bool RegKey::GetBinary(const char* name, void* buffer, std::uint32_t size) const {
  DWORD got = size;
  return RegQueryValueEx(key_, name, nullptr, nullptr, static_cast<std::uint8_t*>(buffer), &got) == ERROR_SUCCESS;
}

bool RegKey::SetDWord(const char* name, std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return RegSetValueEx(key_, name, 0, REG_DWORD, bytes, sizeof bytes) == ERROR_SUCCESS;
}

bool RegKey::SetString(const char* name, const std::string& text) {
  // The text without its terminating zero; an empty text still stores one (zero) byte.
  const auto size = static_cast<DWORD>(text.size() > 1 ? text.size() : 1);
  return RegSetValueEx(key_, name, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text.c_str()), size) ==
         ERROR_SUCCESS;
}

bool RegKey::SetBinary(const char* name, const void* data, std::uint32_t size) {
  return RegSetValueEx(key_, name, 0, REG_BINARY, static_cast<const std::uint8_t*>(data), size) == ERROR_SUCCESS;
}

bool RegKey::DeleteValue(const char* name) { return RegDeleteValue(key_, name) == ERROR_SUCCESS; }

bool RegKey::DeleteKey(const char* name) {
  RegKey sub;
  if (!sub.Open(key_, name, false)) return false;
  std::string child;
  while (RegEnumKey(sub.key_, 0, &child) == ERROR_SUCCESS) {
    if (!sub.DeleteKey(child.c_str())) return false;
  }
  sub.Close();
  return RegDeleteKey(key_, name) == ERROR_SUCCESS;
}

RegLookupKey::~RegLookupKey() { Close(); }

long RegLookupKey::Open(HKEY root, const char* path, std::uint32_t access) {
  HKEY opened = nullptr;
  const long status = RegOpenKeyEx(root, path, 0, access, &opened);
  if (status == ERROR_SUCCESS) {
    Close();
    key_ = opened;
  }
  return status;
}

long RegLookupKey::QueryValue(char* buffer, const char* name, std::uint32_t* size) const {
  return RegQueryValueEx(key_, name, nullptr, nullptr, reinterpret_cast<std::uint8_t*>(buffer), size);
}

void RegLookupKey::Close() {
  if (key_) {
    RegCloseKey(key_);
    key_ = nullptr;
  }
}

bool EnsureFolder(const std::string& path) {
  // A trailing '/' names the same folder; the root always exists.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;

  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !EnsureFolder(folder.substr(0, slash))) return false;
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  // Someone else may have made it in the meantime.
  return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
