// The control's own settings in the host's registry: the values its settings pages
// apply, under the key "Pavonix" below the application key the host names
// (IHostSettings::GetAppKeyPath, below the user hive).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pavonix::browser {

inline constexpr const char* kSettingsKeyName = "Pavonix";

class SettingsKey {
 public:
  // The control's key below appKeyPath; with create false only when it exists. Null
  // when it can't be opened (no path, no access, a damaged name).
  static std::unique_ptr<SettingsKey> Open(const std::string& appKeyPath, bool create);
  ~SettingsKey();  // closing the key writes its changes to disk
  SettingsKey(const SettingsKey&) = delete;
  SettingsKey& operator=(const SettingsKey&) = delete;

  // A 32-bit number value; nothing when missing or of another type or size.
  std::optional<std::uint32_t> Number(const char* name) const;
  // A string value (at most 4 KB); nothing when missing or of another type.
  std::optional<std::string> Text(const char* name) const;
  bool SetNumber(const char* name, std::uint32_t value);
  bool SetText(const char* name, const std::string& value);

 private:
  explicit SettingsKey(void* key) : key_(key) {}
  void* key_;
};

}  // namespace pavonix::browser
