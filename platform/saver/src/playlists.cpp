/*
 * Reads the saver's playlists from the current user's registry hive and writes nothing back. Each
 * method opens its keys afresh and Key closes them on return, so no handle outlives a call.
 * ReadPlaylist needs a readable scene count before it looks at the numbered scene values.
 * ReadString and ReadNumber check a value's type and size before they touch the caller's variable,
 * so what can't be read ends as an empty result, a skipped scene or false.
 */
#include "saver/playlists.h"

#include <algorithm>
#include <string_view>

#include "registry/registry.h"

namespace saver {
namespace {

using namespace registry;

// An open key, closed when it goes.
class Key {
 public:
  Key(HKEY parent, const char* path) {
    if (RegOpenKeyEx(parent, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

// A string value up to its first zero byte; false when it is missing, not a string
// or longer than `limit`.
bool ReadString(HKEY key, const char* name, std::uint32_t limit, std::string& text) {
  DWORD type = 0, size = 0;
  // Asked without a buffer, the query gives only type and size, so the limit is checked before any
  // memory is set aside.
  if (RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
      size > limit)
    return false;
  std::string bytes(size, '\0');
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<std::uint8_t*>(bytes.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  bytes.resize(std::min<std::size_t>(size, bytes.size()));
  text = bytes.substr(0, bytes.find('\0'));
  return true;
}

// Takes only a REG_DWORD of exactly four bytes, lowest first: 2A 01 00 00 gives 0x12A, 298. On
// failure value stays as it was.
bool ReadNumber(HKEY key, const char* name, DWORD& value) {
  DWORD type = 0, size = sizeof value;
  std::uint8_t data[4] = {};
  if (RegQueryValueEx(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS || type != REG_DWORD ||
      size != sizeof data)
    return false;
  value = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 | static_cast<DWORD>(data[2]) << 16 |
          static_cast<DWORD>(data[3]) << 24;
  return true;
}

}  // namespace

std::string PlaylistReader::CurrentPlaylistName() const {
  Key saver(HKEY_CURRENT_USER, kSaverKey);
  std::string name;
  if (!saver || !ReadString(saver.get(), kCurrentPlaylistValue, kMaxSceneName, name)) return {};
  return name;
}

std::vector<std::string> PlaylistReader::PlaylistNames() const {
  std::vector<std::string> names;
  Key playlists(HKEY_CURRENT_USER, kPlaylistsKey);
  if (!playlists) return names;
  std::string name;
  // A name that is empty or too long is skipped, but the index still moves on to the next key.
  for (DWORD i = 0; RegEnumKey(playlists.get(), i, &name) == ERROR_SUCCESS; ++i)
    if (!name.empty() && name.size() <= kMaxPlaylistName) names.push_back(name);
  return names;
}

bool PlaylistReader::ReadPlaylist(const std::string& name, std::vector<std::string>& scenes) const {
  scenes.clear();
  // The name is one key below the playlists key, never a path of its own.
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  Key playlists(HKEY_CURRENT_USER, kPlaylistsKey);
  if (!playlists) return false;
  Key playlist(playlists.get(), name.c_str());
  DWORD count = 0;
  if (!playlist || !ReadNumber(playlist.get(), kSceneCountValue, count)) return false;
  // Besides limiting the work, this lets the loop end: with a count of 0xFFFFFFFF, i <= count
  // would hold for every DWORD.
  if (count > kMaxPlaylistScenes) count = kMaxPlaylistScenes;
  for (DWORD i = 1; i <= count; ++i) {
    const std::string value = "Scene" + std::to_string(i);
    std::string scene;
    if (ReadString(playlist.get(), value.c_str(), kMaxSceneName, scene)) scenes.push_back(std::move(scene));
  }
  return true;
}

}  // namespace saver
