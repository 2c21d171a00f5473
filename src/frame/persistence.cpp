#include "frame/persistence.h"

#include <cinttypes>
#include <cstdio>

std::string FormatWindowPos(const WindowPos& pos) {
  char text[128];
  std::snprintf(text, sizeof text, "%u,%ld,%ld,%ld,%ld", pos.showState, pos.left, pos.top, pos.right, pos.bottom);
  return text;
}

std::optional<WindowPos> ParseWindowPos(const std::string& text) {
  WindowPos pos;
  if (std::sscanf(text.c_str(), "%u,%ld,%ld,%ld,%ld", &pos.showState, &pos.left, &pos.top, &pos.right,
                  &pos.bottom) != 5)
    return std::nullopt;
  return pos;
}

QRect RestoredRect(const WindowPos& pos, QPoint workOrigin, QSize screen) {
  long left = pos.left + workOrigin.x();
  long right = pos.right + workOrigin.x();
  long top = pos.top + workOrigin.y();
  long bottom = pos.bottom + workOrigin.y();
  if (right > screen.width()) {
    const long excess = right - screen.width();
    left -= excess;
    right -= excess;
    if (left < 0) left = 0;
  }
  if (bottom > screen.height()) {
    const long excess = bottom - screen.height();
    top -= excess;
    bottom -= excess;
    if (top < 0) top = 0;
  }
  return QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
               QSize(static_cast<int>(right - left), static_cast<int>(bottom - top)));
}

namespace {

void Put(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t Get(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<std::uint8_t> EncodeBarLayout(const BarLayout& layout) {
  std::vector<std::uint8_t> out;
  out.reserve(8 + 12 * layout.bands.size());
  Put(out, layout.locked ? 1 : 0);
  Put(out, static_cast<std::uint32_t>(layout.bands.size()));
  for (const BandLayout& band : layout.bands) {
    Put(out, band.id);
    Put(out, band.width);
    Put(out, band.style);
  }
  return out;
}

std::optional<BarLayout> DecodeBarLayout(const std::uint8_t* data, std::size_t size) {
  if (!data || size < 20) return std::nullopt;
  BarLayout layout;
  layout.locked = Get(data) != 0;
  const std::size_t stored = Get(data + 4);
  const std::size_t complete = (size - 8) / 12;
  const std::size_t count = stored < complete ? stored : complete;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = data + 8 + 12 * i;
    layout.bands.push_back({Get(entry), Get(entry + 4), Get(entry + 8)});
  }
  return layout;
}
