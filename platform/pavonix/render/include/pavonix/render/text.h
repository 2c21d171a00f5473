// Text layout for the Text node: the standard's families (SERIF, SANS, TYPEWRITER)
// and styles are fixed font files (DejaVu Serif, Sans and Sans Mono, installed with
// the project's packages), so text looks the same on every machine whatever other
// fonts it has; fontconfig finds a font name, and stands in when a fixed file is
// missing. Glyphs are
// rasterised by FreeType into a coverage atlas, laid out as textured
// quads in the text's local plane (z = 0, facing +Z).
#pragma once

#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pavonix/render/mesh.h"
#include "pavonix/render/texture.h"

namespace pavonix {

struct TextStyle {
  std::vector<std::string> family{"SERIF"};
  std::string style = "PLAIN";
  float size = 1;
  float spacing = 1;
  std::vector<std::string> justify{"BEGIN"};
  bool horizontal = true, leftToRight = true, topToBottom = true;
};

class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // Where the fixed font files are looked for, in order (Debian's DejaVu folder by default).
  static const char* const kDefaultFontFolder;
  void SetFontFolders(std::vector<std::string> folders);

  // The fixed file of a family and style (a name of the three families' files, such as
  // "DejaVuSansMono-Bold.ttf"), or "" for a font name.
  static std::string FixedFontName(const std::vector<std::string>& family, const std::string& style);

  // The font file for a family and style ("" when none): the fixed file of the three
  // families, else the one fontconfig picks. When a fixed file is missing, fontconfig's
  // pick stands in and, the first time for that file, *warning says so and names it.
  std::string FontFileFor(const std::vector<std::string>& family, const std::string& style,
                          std::string* warning = nullptr);

  // Lays out the strings; the mesh's texture coordinates index *atlas, a
  // two-component image (intensity 255, alpha = glyph coverage). False with a
  // message when no font can be loaded. *warning as for FontFileFor.
  bool BuildText(std::span<const std::string> strings, std::span<const float> length, float maxExtent,
                 const TextStyle& style, MeshData* mesh, Image* atlas, std::string* error,
                 std::string* warning = nullptr);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pavonix
