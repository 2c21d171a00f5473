// FFV1's slice layout, for every writer that codes FFV1 through this system's
// libavcodec (the AVI compressor here, the Matroska writer above).
#pragma once

namespace vfw {

// The most slices, up to `wanted`, that FFV1 can cut a frame of this size into with at
// least two pixels per slice each way (this libavcodec's FFV1 decodes slices one pixel
// wide wrongly); 0 when not even four fit.
inline int Ffv1Slices(int width, int height, int wanted) {
  // FFV1's grids of v rows by h columns (v <= h < 2v), the largest first.
  static constexpr struct {
    int count, rows, columns;
  } grids[] = {{16, 4, 4}, {12, 3, 4}, {9, 3, 3}, {6, 2, 3}, {4, 2, 2}};
  for (const auto& g : grids)
    if (g.count <= wanted && width >= 2 * g.columns && height >= 2 * g.rows) return g.count;
  return 0;
}

}  // namespace vfw
