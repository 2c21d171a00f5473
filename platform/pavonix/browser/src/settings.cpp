#include "settings.h"

#include <vector>

#include "registry/registry.h"

namespace pavonix::browser {

namespace {

// This library carries a copy of the registry code of its own (the host has
// another), with its own cache of hive files. It follows the configuration folder
// the environment names now, as the host's copy does after a reset: hives read from
// another folder are written out and dropped first.
void FollowEnvironment() {
  static std::string used;
  std::string now = registry::RegUserHivePath();
  if (!used.empty() && now != used) {
    registry::RegFlush();
    registry::RegResetForTesting();
  }
  used = now;
}

registry::HKEY Key(void* k) { return static_cast<registry::HKEY>(k); }

}  // namespace

std::unique_ptr<SettingsKey> SettingsKey::Open(const std::string& appKeyPath, bool create) {
  if (appKeyPath.empty()) return nullptr;
  FollowEnvironment();
  std::string path = appKeyPath + "\\" + kSettingsKeyName;
  registry::HKEY key = nullptr;
  registry::LONG r =
      create ? registry::RegCreateKeyEx(registry::HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                        registry::REG_OPTION_NON_VOLATILE, registry::KEY_ALL_ACCESS,
                                        nullptr, &key, nullptr)
             : registry::RegOpenKeyEx(registry::HKEY_CURRENT_USER, path.c_str(), 0, registry::KEY_READ, &key);
  if (r != registry::ERROR_SUCCESS || !key) return nullptr;
  return std::unique_ptr<SettingsKey>(new SettingsKey(key));
}

SettingsKey::~SettingsKey() { registry::RegCloseKey(Key(key_)); }

std::optional<std::uint32_t> SettingsKey::Number(const char* name) const {
  registry::DWORD type = 0, size = 4;
  std::uint8_t bytes[4] = {};
  if (registry::RegQueryValueEx(Key(key_), name, nullptr, &type, bytes, &size) != registry::ERROR_SUCCESS ||
      type != registry::REG_DWORD || size != 4)
    return std::nullopt;
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                    static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::optional<std::string> SettingsKey::Text(const char* name) const {
  registry::DWORD type = 0, size = 0;
  if (registry::RegQueryValueEx(Key(key_), name, nullptr, &type, nullptr, &size) != registry::ERROR_SUCCESS ||
      type != registry::REG_SZ || size > 4096)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  if (size > 0 && registry::RegQueryValueEx(Key(key_), name, nullptr, &type, bytes.data(), &size) !=
                      registry::ERROR_SUCCESS)
    return std::nullopt;
  std::string s(bytes.begin(), bytes.begin() + size);
  // A terminating zero (as other writers store one) is not part of the text.
  if (std::size_t z = s.find('\0'); z != std::string::npos) s.resize(z);
  return s;
}

bool SettingsKey::SetNumber(const char* name, std::uint32_t value) {
  std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return registry::RegSetValueEx(Key(key_), name, 0, registry::REG_DWORD, bytes, 4) == registry::ERROR_SUCCESS;
}

bool SettingsKey::SetText(const char* name, const std::string& value) {
  // Stored as the program stores its own texts: without a terminating zero (an empty
  // text as one zero byte).
  auto size = static_cast<registry::DWORD>(value.empty() ? 1 : value.size());
  return registry::RegSetValueEx(Key(key_), name, 0, registry::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(value.c_str()), size) ==
         registry::ERROR_SUCCESS;
}

}  // namespace pavonix::browser
