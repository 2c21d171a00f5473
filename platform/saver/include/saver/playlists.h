// The screen saver's playlists, as its playlist component reads them: each playlist
// is a sub-key of the playlists key in the user's registry hive, holding its scenes
// in order; the saver's own key names the current playlist.
//
//   HKEY_CURRENT_USER\SOFTWARE\Marrowline\Pavonix Screen Saver
//       "Current Playlist"  string  the name of the current playlist
//   ...\Pavonix Screen Saver\Playlists\<playlist name>
//       "Count"             number  how many scenes the playlist has
//       "Scene1".."SceneN"  string  each scene's name: a file, an address, or
//                                   "built-in:" and the name of a built-in scene
//
// Everything here is read as it is found: a value of another type, or one missing,
// counts as a scene that can't be read; a playlist without a readable count can't be
// read at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace saver {

inline constexpr char kSaverKey[] = "SOFTWARE\\Marrowline\\Pavonix Screen Saver";
inline constexpr char kPlaylistsKey[] = "SOFTWARE\\Marrowline\\Pavonix Screen Saver\\Playlists";
inline constexpr char kCurrentPlaylistValue[] = "Current Playlist";
inline constexpr char kSceneCountValue[] = "Count";
// A count beyond this is damage, not a playlist: no more scenes than this are read.
inline constexpr std::uint32_t kMaxPlaylistScenes = 10000;
// Longer playlist names are not listed (the import dialog's limit).
inline constexpr std::size_t kMaxPlaylistName = 260;
// A scene name longer than this can't be read.
inline constexpr std::uint32_t kMaxSceneName = 32768;

class PlaylistReader {
 public:
  // The current playlist's name; empty when none is set or it can't be read.
  std::string CurrentPlaylistName() const;
  // The playlists' names in the order the playlists key enumerates its sub-keys;
  // empty when there is no playlists key.
  std::vector<std::string> PlaylistNames() const;
  // The scene names of playlist `name` (found as key names are, in any case), in
  // order, leaving out those that can't be read. False when there is no such
  // playlist or its count can't be read.
  bool ReadPlaylist(const std::string& name, std::vector<std::string>& scenes) const;
};

}  // namespace saver
