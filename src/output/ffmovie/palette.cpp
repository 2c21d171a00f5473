/*
 * Counts the colours of RGB pixels, reduces them to a short palette and turns pixels into palette
 * indices. ColourHistogram::Add fills two records side by side, coarse bins and a set of distinct
 * colours; Palette answers from the set while it is small enough, otherwise by cutting the bins
 * into boxes. Pixels added after a call to Palette have no part in the list it returned.
 * PaletteMapper keeps its own palette, and the indices it returns are positions in that list.
 */
#include "output/ffmovie/palette.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr std::size_t kBins = 1 << 15;
constexpr std::size_t kCacheSize = 1 << 18;

// Keeps the top 5 bits of each channel: (255, 128, 8) gives 31 << 10 | 16 << 5 | 1 = 32257, so an
// index is always below kBins.
std::size_t BinOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (std::size_t(r >> 3) << 10) | (std::size_t(g >> 3) << 5) | std::size_t(b >> 3);
}

}  // namespace

ColourHistogram::ColourHistogram() : bins_(kBins) {}

void ColourHistogram::Add(const std::uint8_t* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
    Bin& bin = bins_[BinOf(rgb[0], rgb[1], rgb[2])];
    ++bin.count;
    bin.r += rgb[0];
    bin.g += rgb[1];
    bin.b += rgb[2];
    if (!overflow_) {
      exact_.insert(std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2]);
      // The 256th distinct colour ends the exact record for good and empties the set; the bins go
      // on counting.
      if (exact_.size() > 255) {
        overflow_ = true;
        exact_.clear();
      }
    }
  }
}

std::vector<std::uint32_t> ColourHistogram::Palette(std::size_t colours) const {
  if (!overflow_ && exact_.size() <= colours) {
    std::vector<std::uint32_t> exact(exact_.begin(), exact_.end());
    // Sorted by value, so the result does not depend on the iteration order of the hash set.
    std::sort(exact.begin(), exact.end());
    return exact;
  }
  struct Entry {
    std::array<std::uint8_t, 3> c;  // the bin's mean colour
    std::uint64_t count;
    const Bin* bin;
  };
  std::vector<Entry> entries;
  for (const Bin& bin : bins_) {
    if (bin.count == 0) continue;
    entries.push_back({{std::uint8_t(bin.r / bin.count), std::uint8_t(bin.g / bin.count),
                        std::uint8_t(bin.b / bin.count)},
                       bin.count, &bin});
  }
  struct Box {
    std::size_t begin, end;
    std::uint64_t count;
    int channel;        // the widest channel
    int range;          // its extent
  };
  auto measure = [&](std::size_t begin, std::size_t end) {
    // The range starts at -1 so that the first channel always replaces it, even with an extent of
    // 0; on a tie the earlier channel stays.
    Box box{begin, end, 0, 0, -1};
    std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
    for (std::size_t i = begin; i < end; ++i) {
      box.count += entries[i].count;
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min<int>(lo[k], entries[i].c[k]);
        hi[k] = std::max<int>(hi[k], entries[i].c[k]);
      }
    }
    for (int k = 0; k < 3; ++k)
      if (hi[k] - lo[k] > box.range) box = Box{begin, end, box.count, k, hi[k] - lo[k]};
    return box;
  };
  std::vector<Box> boxes;
  if (!entries.empty()) boxes.push_back(measure(0, entries.size()));
  while (boxes.size() < colours) {
    // The box that spreads the most pixels over the widest range is cut next.
    std::size_t pick = boxes.size();
    double best = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      // A box of one entry cannot be cut further.
      if (boxes[i].end - boxes[i].begin < 2 || boxes[i].range <= 0) continue;
      const double score = double(boxes[i].range) * double(boxes[i].count);
      if (score > best) {
        best = score;
        pick = i;
      }
    }
    // Nothing is left to cut, so the palette comes out shorter than asked.
    if (pick == boxes.size()) break;
    const Box box = boxes[pick];
    const int k = box.channel;
    // Only this box's slice is reordered, so the index ranges of the other boxes stay valid.
    std::sort(entries.begin() + std::ptrdiff_t(box.begin), entries.begin() + std::ptrdiff_t(box.end),
              [k](const Entry& a, const Entry& b) { return a.c[k] < b.c[k]; });
    // Cut at the weighted median, leaving each side at least one entry.
    std::uint64_t half = box.count / 2, sum = 0;
    std::size_t cut = box.begin + 1;
    // Stopping before the last entry keeps the right side filled: counts 1, 1, 10 have half = 6,
    // the sum only reaches 2, and the cut falls before the 10.
    for (std::size_t i = box.begin; i < box.end - 1; ++i) {
      sum += entries[i].count;
      cut = i + 1;
      if (sum >= half) break;
    }
    boxes[pick] = measure(box.begin, cut);
    boxes.push_back(measure(cut, box.end));
  }
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.count > b.count; });
  std::vector<std::uint32_t> palette;
  for (const Box& box : boxes) {
    std::uint64_t n = 0, r = 0, g = 0, b = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      n += entries[i].bin->count;
      r += entries[i].bin->r;
      g += entries[i].bin->g;
      b += entries[i].bin->b;
    }
    if (n == 0) continue;
    // Averages the full channel sums rather than the truncated bin means; adding n / 2 rounds to
    // nearest, so a sum of 5 over 2 pixels gives 3.
    palette.push_back(std::uint32_t((r + n / 2) / n) << 16 | std::uint32_t((g + n / 2) / n) << 8 |
                      std::uint32_t((b + n / 2) / n));
  }
  return palette;
}

PaletteMapper::PaletteMapper(std::vector<std::uint32_t> palette)
    : palette_(std::move(palette)), cache_(kCacheSize, 0), used_(kCacheSize, 0) {
  // With at least one entry, black here, index 0 is valid whatever palette was passed.
  if (palette_.empty()) palette_.push_back(0);
}

std::uint8_t PaletteMapper::Index(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint32_t colour = std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | b;
  // The 32-bit product wraps and its top 18 bits pick the slot, which matches kCacheSize = 1 <<
  // 18; the two must change together.
  const std::size_t slot = (colour * 2654435761u) >> (32 - 18);
  // Colours can share a slot, so the whole colour is compared. used_ tells an empty slot from
  // black stored with index 0, which is also the value 0.
  if (used_[slot] && (cache_[slot] >> 8) == colour) return std::uint8_t(cache_[slot] & 0xFF);
  std::uint32_t bestDistance = std::numeric_limits<std::uint32_t>::max();
  std::uint8_t best = 0;
  for (std::size_t i = 0; i < palette_.size(); ++i) {
    const int dr = int(palette_[i] >> 16 & 0xFF) - r, dg = int(palette_[i] >> 8 & 0xFF) - g,
              db = int(palette_[i] & 0xFF) - b;
    // Weighted as the eye weighs the three.
    const std::uint32_t d = std::uint32_t(2 * dr * dr + 4 * dg * dg + 3 * db * db);
    if (d < bestDistance) {
      bestDistance = d;
      best = std::uint8_t(i);
      if (d == 0) break;
    }
  }
  cache_[slot] = colour << 8 | best;
  used_[slot] = 1;
  return best;
}

void PaletteMapper::Map(const std::uint8_t* rgb, std::size_t pixels, std::uint8_t* out) {
  for (std::size_t i = 0; i < pixels; ++i, rgb += 3) out[i] = Index(rgb[0], rgb[1], rgb[2]);
}

void PaletteMapper::MapDithered(const std::uint8_t* rgb, std::size_t pixels, int y, std::uint8_t* out) {
  static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (std::size_t x = 0; x < pixels; ++x, rgb += 3) {
    // An offset from -8 to +7: about half the distance between neighbouring colours.
    const int d = kBayer[y & 3][x & 3] - 8;
    // Clamping keeps dark and bright values from wrapping round: 5 shifted by -8 becomes 0, not
    // 253.
    auto shift = [d](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v + d, 0, 255)); };
    out[x] = Index(shift(rgb[0]), shift(rgb[1]), shift(rgb[2]));
  }
}
