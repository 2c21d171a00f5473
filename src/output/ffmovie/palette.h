// One palette for a whole animation: the colours of every frame are counted as the
// frames come, then cut into at most 255 boxes of similar colours (median cut), so
// a GIF shows each movie with the colours it really has. A movie of 255 colours or
// fewer keeps them exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

class ColourHistogram {
public:
  ColourHistogram();
  // `pixels` colours as R, G, B bytes.
  void Add(const std::uint8_t* rgb, std::size_t pixels);
  // At most `colours` entries, 0xRRGGBB each, most used first.
  std::vector<std::uint32_t> Palette(std::size_t colours) const;
  // Whether Palette(colours) holds every colour counted exactly.
  bool Exact(std::size_t colours) const { return !overflow_ && exact_.size() <= colours; }

private:
  struct Bin {
    std::uint64_t count = 0, r = 0, g = 0, b = 0;
  };
  std::vector<Bin> bins_;  // 5 bits a channel
  std::unordered_set<std::uint32_t> exact_;
  bool overflow_ = false;  // more distinct colours than a palette holds
};

// The nearest palette entry of a colour, remembered for colours seen before.
class PaletteMapper {
public:
  explicit PaletteMapper(std::vector<std::uint32_t> palette);
  std::uint8_t Index(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // `pixels` R, G, B colours to palette indices.
  void Map(const std::uint8_t* rgb, std::size_t pixels, std::uint8_t* out);
  // The same for row `y` with a 4 x 4 ordered dither: smooth shades become fine,
  // still patterns instead of bands, the same in every frame where the picture holds.
  void MapDithered(const std::uint8_t* rgb, std::size_t pixels, int y, std::uint8_t* out);

private:
  std::vector<std::uint32_t> palette_;
  std::vector<std::uint32_t> cache_;  // key: 24-bit colour hash slot -> colour << 8 | index
  std::vector<std::uint8_t> used_;
};
