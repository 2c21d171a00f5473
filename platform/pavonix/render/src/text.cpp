/*
 * Turns strings into a flat mesh of textured quads and the glyph atlas they sample. A family and
 * style are resolved to a font file, by fixed name in the configured folders or else through
 * fontconfig. BuildText then renders the distinct characters into the atlas, lays the lines out
 * from 0 in object units, scales and justifies them, and emits the quads. Opened faces, the
 * fontconfig setup and the record of warnings stay in Impl between calls without a lock, so calls
 * on one library must not overlap.
 */
#include "pavonix/render/text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace pavonix {
namespace {

// Glyphs are rendered at this height whatever the text size; the size only scales the quads.
constexpr int kPixelsPerEm = 48;
constexpr int kAtlasWidth = 1024;
// Free pixels around each glyph, so that sampling at its edge does not pick up a neighbour.
constexpr int kPad = 2;

// UTF-8 to code points; bad bytes become U+FFFD.
void DecodeUtf8(const std::string& s, std::vector<char32_t>* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes the lead byte asks for; -1 for a byte that cannot start a
    // sequence.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A sequence cut off by the end of the string costs one byte here, so the loop still advances
    // and the reads below stay inside the string.
    if (n < 0 || i + static_cast<size_t>(n) >= s.size()) {
      out->push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask drops the length bits of the lead byte. E2 82 AC has n = 2: E2 & 0F gives 2, then
    // 82 makes it 0x82 and AC makes it 0x20AC.
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    out->push_back(ok ? cp : 0xFFFD);
    i += static_cast<size_t>(n) + 1;
  }
}

}  // namespace

struct FontLibrary::Impl {
  FT_Library library = nullptr;
  FcConfig* config = nullptr;  // our own, so that nothing outlives the library
  std::map<std::string, FT_Face> faces;
  std::vector<std::string> folders{kDefaultFontFolder};
  std::set<std::string> missingTold;  // fixed files whose stand-in was warned about
  // Faces belong to the library, and FT_Done_FreeType would free them too, so they must go first.
  ~Impl() {
    for (auto& [path, face] : faces) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
    if (config) FcConfigDestroy(config);
  }
};

FontLibrary::FontLibrary() : impl_(std::make_unique<Impl>()) {
  // A failed start leaves a null library, which BuildText reports as an error.
  if (FT_Init_FreeType(&impl_->library)) impl_->library = nullptr;
}

// Defined here because deleting Impl needs its complete type.
FontLibrary::~FontLibrary() = default;

const char* const FontLibrary::kDefaultFontFolder = "/usr/share/fonts/truetype/dejavu";

// The folders are searched in the order given, from the next lookup on. Faces already open stay
// cached under their paths.
void FontLibrary::SetFontFolders(std::vector<std::string> folders) { impl_->folders = std::move(folders); }

namespace {

// The family the list names: the first of the three families or a font name (the
// first entry that is not empty); SERIF when it names nothing.
std::string FamilyOf(const std::vector<std::string>& family) {
  for (const std::string& f : family)
    if (!f.empty()) return f;
  return "SERIF";
}

}  // namespace

// Gives an empty string for a family other than the three generic ones, and the regular face for
// an unknown style. The serif files say Italic where the others say Oblique: SANS with BOLDITALIC
// gives DejaVuSans-BoldOblique.ttf.
std::string FontLibrary::FixedFontName(const std::vector<std::string>& family, const std::string& style) {
  const std::string f = FamilyOf(family);
  const bool bold = style == "BOLD" || style == "BOLDITALIC";
  const bool italic = style == "ITALIC" || style == "BOLDITALIC";
  if (f == "SERIF")
    return std::string("DejaVuSerif") + (bold && italic ? "-BoldItalic" : bold ? "-Bold" : italic ? "-Italic" : "") +
           ".ttf";
  if (f != "SANS" && f != "TYPEWRITER") return {};
  return std::string(f == "SANS" ? "DejaVuSans" : "DejaVuSansMono") +
         (bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "") + ".ttf";
}

std::string FontLibrary::FontFileFor(const std::vector<std::string>& family, const std::string& style,
                                     std::string* warning) {
  const std::string fixed = FixedFontName(family, style);
  if (!fixed.empty()) {
    for (const std::string& folder : impl_->folders) {
      std::string path = folder + "/" + fixed;
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
  }
  // Loaded only when a lookup first gets past the folders, then kept for later ones.
  if (!impl_->config) impl_->config = FcInitLoadConfigAndFonts();
  if (!impl_->config) return {};
  std::string name = FamilyOf(family);
  // The generic names become fontconfig's own aliases; a real font name goes through unchanged.
  if (name == "SERIF") name = "serif";
  else if (name == "SANS") name = "sans-serif";
  else if (name == "TYPEWRITER") name = "monospace";
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  bool bold = style == "BOLD" || style == "BOLDITALIC";
  bool italic = style == "ITALIC" || style == "BOLDITALIC";
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // FcFontMatch expects both substitutions to have been made on the pattern.
  FcConfigSubstitute(impl_->config, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcPattern* match = FcFontMatch(impl_->config, pat, &result);
  std::string file;
  if (match) {
    FcChar8* path = nullptr;
    // The path points into the match, so it is copied before the match is destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
      file = reinterpret_cast<const char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  // The insert succeeds once per file name, so the warning is not repeated for each text. A font
  // asked for by its own name has no fixed file and gives no warning.
  if (!fixed.empty() && impl_->missingTold.insert(fixed).second && warning)
    *warning = "the font file " + fixed + " is missing (Debian's fonts-dejavu-core and fonts-dejavu-extra have it); " +
               FamilyOf(family) + " text uses " + (file.empty() ? std::string("no font") : file) +
               " instead and may look different on other machines";
  return file;
}

bool FontLibrary::BuildText(std::span<const std::string> strings, std::span<const float> length, float maxExtent,
                            const TextStyle& style, MeshData* mesh, Image* atlas, std::string* error,
                            std::string* warning) {
  *mesh = MeshData{};
  *atlas = Image{};
  mesh->solid = false;
  if (strings.empty()) return true;
  if (!impl_->library) {
    if (error) *error = "FreeType is not available";
    return false;
  }
  std::string file = FontFileFor(style.family, style.style, warning);
  if (file.empty()) {
    if (error) *error = "no font found";
    return false;
  }
  // A reference to the map entry: a new path starts as null and FT_New_Face fills it in place, so
  // later texts reuse the face.
  FT_Face& face = impl_->faces[file];
  if (!face) {
    if (FT_New_Face(impl_->library, file.c_str(), 0, &face)) {
      face = nullptr;
      // The reference dangles after this, so face must not be used again on this path.
      impl_->faces.erase(file);
      if (error) *error = "cannot load font " + file;
      return false;
    }
  }
  FT_Set_Pixel_Sizes(face, 0, kPixelsPerEm);
  const float size = style.size > 0 ? style.size : 1;
  const float s = size / kPixelsPerEm;  // object units per pixel
  // FreeType metrics are in 1/64 pixel: 2880 is 45 pixels, or 0.9375 units at size 1.
  const float ascent = static_cast<float>(face->size->metrics.ascender) / 64 * s;
  const float descent = static_cast<float>(face->size->metrics.descender) / 64 * s;  // negative

  // Rasterise every distinct glyph into the atlas (top-down while packing).
  struct Glyph {
    int x = 0, y = 0, w = 0, h = 0, left = 0, top = 0;
    float advance = 0;
  };
  // The quads keep pointers to these entries, which a map does not move when it grows.
  std::map<char32_t, Glyph> glyphs;
  std::vector<std::vector<char32_t>> lines(strings.size());
  std::vector<std::uint8_t> coverage;
  int penX = kPad, penY = kPad, rowH = 0, atlasH = 0;
  for (size_t i = 0; i < strings.size(); ++i) {
    DecodeUtf8(strings[i], &lines[i]);
    for (char32_t cp : lines[i]) {
      if (glyphs.count(cp)) continue;
      Glyph g;
      // Outlines only, rendered one byte a pixel: an embedded bitmap strike of the
      // font may be one bit a pixel, which the copy below cannot read.
      if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP) == 0) {
        const FT_Bitmap& bm = face->glyph->bitmap;
        // Another pixel format leaves an empty box but keeps its advance, so the text after it
        // stays in place.
        const bool bytes = bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.pitch >= static_cast<int>(bm.width);
        g.w = bytes ? static_cast<int>(bm.width) : 0;
        g.h = bytes ? static_cast<int>(bm.rows) : 0;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.advance = static_cast<float>(face->glyph->advance.x) / 64;
        if (g.w > kAtlasWidth - 2 * kPad) g.w = kAtlasWidth - 2 * kPad;
        // Shelf packing: a glyph that does not fit starts a new row below the tallest one so far.
        // With penX 1000 and width 30, 1032 exceeds 1024; from penY 2 and rowH 40 the next row
        // starts at 44.
        if (penX + g.w + kPad > kAtlasWidth) {
          penX = kPad;
          penY += rowH + kPad;
          rowH = 0;
        }
        g.x = penX;
        g.y = penY;
        penX += g.w + kPad;
        rowH = std::max(rowH, g.h);
        atlasH = std::max(atlasH, penY + g.h + kPad);
        // The atlas width is fixed, so growing only adds rows and the offsets of glyphs already
        // copied stay right. Doubling keeps the resizes few.
        if (static_cast<size_t>(atlasH) * kAtlasWidth > coverage.size())
          coverage.resize(static_cast<size_t>(atlasH) * kAtlasWidth * 2, 0);
        for (int y = 0; y < g.h; ++y)
          for (int x = 0; x < g.w; ++x)
            coverage[static_cast<size_t>(g.y + y) * kAtlasWidth + static_cast<size_t>(g.x + x)] =
                bm.buffer[y * bm.pitch + x];
      }
      // Stored even when loading failed, so the character is not tried again and the layout finds
      // an entry with no size or advance.
      glyphs[cp] = g;
    }
  }
  // No glyph was loaded; one blank row keeps the image from having zero height.
  if (atlasH == 0) atlasH = 1;
  atlas->width = kAtlasWidth;
  atlas->height = atlasH;
  atlas->components = 2;
  atlas->pixels.assign(static_cast<size_t>(kAtlasWidth) * atlasH * 2, 0);
  for (int y = 0; y < atlasH; ++y)
    for (int x = 0; x < kAtlasWidth; ++x) {
      // Packing counts rows from the top, the image from the bottom: with height 100, packed row 0
      // lands in row 99. The v coordinates below are flipped to match.
      std::uint8_t* p = atlas->pixels.data() + (static_cast<size_t>(atlasH - 1 - y) * kAtlasWidth + x) * 2;
      p[0] = 255;
      size_t at = static_cast<size_t>(y) * kAtlasWidth + x;
      p[1] = at < coverage.size() ? coverage[at] : 0;
    }

  // Lay out each line (or column) from 0 along its direction.
  struct Quad {
    float x0, y0, x1, y1;
    const Glyph* g;
  };
  std::vector<std::vector<Quad>> quads(lines.size());
  std::vector<float> extent(lines.size(), 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    float pen = 0;
    FT_UInt prev = 0;
    for (char32_t cp : lines[i]) {
      const Glyph& g = glyphs[cp];
      if (style.horizontal) {
        FT_UInt index = FT_Get_Char_Index(face, cp);
        // Kerning needs two known glyphs; index 0 means the line start or a character the font
        // lacks.
        if (prev && index && FT_HAS_KERNING(face)) {
          FT_Vector k;
          if (FT_Get_Kerning(face, prev, index, FT_KERNING_DEFAULT, &k) == 0) pen += static_cast<float>(k.x) / 64 * s;
        }
        prev = index;
        float x0 = pen + static_cast<float>(g.left) * s;
        float y1 = static_cast<float>(g.top) * s;
        quads[i].push_back({x0, y1 - static_cast<float>(g.h) * s, x0 + static_cast<float>(g.w) * s, y1, &g});
        pen += g.advance * s;
      } else {
        // Columns: one em per glyph, glyphs centred in the column.
        float cellTop = -pen;
        // The baseline lies one ascent below the top of the cell. Advance and kerning play no part
        // in a column.
        float x0 = (size - static_cast<float>(g.w) * s) / 2;
        float y1 = cellTop - ascent + static_cast<float>(g.top) * s;
        quads[i].push_back({x0, y1 - static_cast<float>(g.h) * s, x0 + static_cast<float>(g.w) * s, y1, &g});
        pen += size;
      }
    }
    extent[i] = pen;
  }
  // length scales a line to that length; maxExtent limits the longest.
  std::vector<float> scale(lines.size(), 1);
  float longest = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // A missing or zero length keeps the natural extent, and an empty line is not divided by.
    if (i < length.size() && length[i] > 0 && extent[i] > 0) scale[i] = length[i] / extent[i];
    longest = std::max(longest, extent[i] * scale[i]);
  }
  // All lines shrink by one factor, so their proportions hold. A line of extent 4 with length 6
  // gets scale 1.5; a limit of 3 then halves it to 0.75.
  if (maxExtent > 0 && longest > maxExtent)
    for (float& k : scale) k *= maxExtent / longest;

  const std::string major = style.justify.empty() ? "BEGIN" : style.justify[0];
  const std::string minor = style.justify.size() > 1 ? style.justify[1] : "FIRST";
  const float step = size * style.spacing;
  const float n = static_cast<float>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    float len = extent[i] * scale[i];
    float along = major == "MIDDLE" ? -len / 2 : major == "END" ? -len : 0;
    for (Quad& q : quads[i]) {
      if (style.horizontal) {
        // Only the direction of writing is scaled; glyph heights stay as they are.
        float a0 = q.x0 * scale[i], a1 = q.x1 * scale[i];
        // The box is mirrored about 0, not the glyph: 0.1 to 0.6 becomes -0.6 to -0.1, and the
        // swap keeps x0 the left edge. The line now runs towards negative x, so the justification
        // changes sign too.
        if (!style.leftToRight) {
          std::swap(a0, a1);
          a0 = -a0;
          a1 = -a1;
          along = major == "MIDDLE" ? len / 2 : major == "END" ? len : 0;
        }
        float line = static_cast<float>(i) * step * (style.topToBottom ? -1.0f : 1.0f);
        q.x0 = a0 + along;
        q.x1 = a1 + along;
        q.y0 += line;
        q.y1 += line;
      } else {
        float a0 = q.y0 * scale[i], a1 = q.y1 * scale[i];
        if (!style.topToBottom) {
          std::swap(a0, a1);
          a0 = -a0;
          a1 = -a1;
        }
        // A column runs down from 0 to -len, so MIDDLE lifts it by half: length 4 then spans 2 to
        // -2.
        float shift = major == "MIDDLE" ? len / 2 : major == "END" ? len : 0;
        if (!style.topToBottom) shift = -shift;
        float column = static_cast<float>(i) * step * (style.leftToRight ? 1.0f : -1.0f);
        q.y0 = a0 + shift;
        q.y1 = a1 + shift;
        q.x0 += column;
        q.x1 += column;
      }
    }
  }
  // Minor alignment across lines.
  float shift = 0;
  if (style.horizontal) {
    float dir = style.topToBottom ? -1.0f : 1.0f;
    float lastBase = (n - 1) * step * dir;
    // The extremes over the first and last line hold for either line order. With ascent 0.9,
    // descent -0.2 and three lines going down by 1, they are 0.9 and -2.2, so MIDDLE shifts by
    // 0.65 and END by 2.2.
    float top = std::max(ascent, lastBase + ascent), bottom = std::min(descent, lastBase + descent);
    if (minor == "BEGIN") shift = style.topToBottom ? -ascent : -descent;
    else if (minor == "END") shift = style.topToBottom ? -(lastBase + descent) : -(lastBase + ascent);
    else if (minor == "MIDDLE") shift = -(top + bottom) / 2;
  } else {
    float dir = style.leftToRight ? 1.0f : -1.0f;
    float lastCol = (n - 1) * step * dir;
    // Columns are one size wide. For size 1, step 1.5 and three columns to the right, the block
    // spans 0 to 4: MIDDLE shifts by -2, END by -4.
    float lo = std::min(0.0f, lastCol), hi = std::max(0.0f, lastCol) + size;
    if (minor == "END") shift = style.leftToRight ? -(lastCol + size) : -lastCol;
    else if (minor == "MIDDLE") shift = -(lo + hi) / 2;
  }
  for (auto& line : quads) {
    for (const Quad& q : line) {
      float x0 = q.x0, x1 = q.x1, y0 = q.y0, y1 = q.y1;
      if (style.horizontal) {
        y0 += shift;
        y1 += shift;
      } else {
        x0 += shift;
        x1 += shift;
      }
      // Spaces have already moved the pen and need no quad.
      if (q.g->w == 0 || q.g->h == 0) continue;
      auto base = static_cast<std::uint32_t>(mesh->positions.size());
      float u0 = static_cast<float>(q.g->x) / kAtlasWidth, u1 = static_cast<float>(q.g->x + q.g->w) / kAtlasWidth;
      float v1 = 1.0f - static_cast<float>(q.g->y) / static_cast<float>(atlasH);
      float v0 = 1.0f - static_cast<float>(q.g->y + q.g->h) / static_cast<float>(atlasH);
      // Corners go counter-clockwise from the lower left, seen from +z, to agree with the normal.
      // This relies on the swaps above keeping x0 and y0 the smaller ends.
      const Vec3 pos[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
      const Vec2 tex[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
      for (int k = 0; k < 4; ++k) {
        mesh->positions.push_back(pos[k]);
        mesh->normals.push_back({0, 0, 1});
        mesh->texCoords.push_back(tex[k]);
      }
      mesh->indices.insert(mesh->indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }
  mesh->ComputeBounds();
  return true;
}

}  // namespace pavonix
