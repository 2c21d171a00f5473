#include <algorithm>
#include <cmath>
#include <numbers>

#include "pavonix/render/mesh.h"

namespace pavonix {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

void Report(const Diagnostics& diag, const std::string& text) {
  if (diag) diag(text);
}

void AddVertex(MeshData& m, const Vec3& p, const Vec3& n, Vec2 t) {
  m.positions.push_back(p);
  m.normals.push_back(n);
  m.texCoords.push_back(t);
}

void AddQuad(MeshData& m, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
}

// Signed area of a 2D polygon (positive: counter-clockwise).
float SignedArea(std::span<const Vec2> p) {
  double a = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    const Vec2& u = p[i];
    const Vec2& v = p[(i + 1) % n];
    a += static_cast<double>(u.x) * v.y - static_cast<double>(v.x) * u.y;
  }
  return static_cast<float>(a / 2);
}

float Cross2(const Vec2& o, const Vec2& a, const Vec2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool InTriangle(const Vec2& p, const Vec2& a, const Vec2& b, const Vec2& c) {
  float d1 = Cross2(a, b, p), d2 = Cross2(b, c, p), d3 = Cross2(c, a, p);
  return d1 >= 0 && d2 >= 0 && d3 >= 0;
}

// Newell's method: the (unnormalised) normal of a polygon, pointing to where
// its vertices run counter-clockwise.
Vec3 NewellNormal(std::span<const Vec3> coord, std::span<const std::int32_t> corners) {
  Vec3 n;
  for (size_t i = 0, k = corners.size(); i < k; ++i) {
    const Vec3& a = coord[static_cast<size_t>(corners[i])];
    const Vec3& b = coord[static_cast<size_t>(corners[(i + 1) % k])];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

}  // namespace

void MeshData::ComputeBounds() {
  if (positions.empty()) {
    boundsMin = boundsMax = Vec3{};
    return;
  }
  boundsMin = boundsMax = positions[0];
  for (const Vec3& p : positions) {
    boundsMin = {std::min(boundsMin.x, p.x), std::min(boundsMin.y, p.y), std::min(boundsMin.z, p.z)};
    boundsMax = {std::max(boundsMax.x, p.x), std::max(boundsMax.y, p.y), std::max(boundsMax.z, p.z)};
  }
}

bool TriangulatePolygon(std::span<const Vec2> points, std::vector<std::uint32_t>* out) {
  size_t n = points.size();
  if (n < 3) return false;
  float area = SignedArea(points);
  if (!(std::fabs(area) > 0)) return false;
  // Ear clipping on a counter-clockwise copy of the index ring.
  std::vector<std::uint32_t> ring(n);
  for (size_t i = 0; i < n; ++i) ring[i] = static_cast<std::uint32_t>(area > 0 ? i : n - 1 - i);
  auto emit = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    if (area > 0) out->insert(out->end(), {a, b, c});
    else out->insert(out->end(), {a, c, b});  // back to the polygon's own winding
  };
  size_t guard = 0;
  size_t i = 0;
  while (ring.size() > 3 && guard < 4 * n * n) {
    ++guard;
    size_t m = ring.size();
    std::uint32_t ia = ring[(i + m - 1) % m], ib = ring[i % m], ic = ring[(i + 1) % m];
    const Vec2 &a = points[ia], &b = points[ib], &c = points[ic];
    bool ear = Cross2(a, b, c) > 0;
    if (ear) {
      for (size_t k = 0; k < m && ear; ++k) {
        std::uint32_t v = ring[k];
        if (v == ia || v == ib || v == ic) continue;
        const Vec2& p = points[v];
        if ((p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y) || (p.x == c.x && p.y == c.y))
          continue;
        if (InTriangle(p, a, b, c)) ear = false;
      }
    }
    if (ear) {
      emit(ia, ib, ic);
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i % m));
      i = i % ring.size();
      guard = 0;
    } else {
      i = (i + 1) % m;
      if (guard > 2 * m) {
        // Self-intersecting or numerically flat: drop a collinear vertex or
        // fall back to a fan for the rest.
        emit(ia, ib, ic);
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i == 0 ? m - 1 : i - 1));
        i = 0;
        guard = 0;
      }
    }
  }
  if (ring.size() == 3) emit(ring[0], ring[1], ring[2]);
  return true;
}

MeshData BuildBox(const Vec3& size) {
  MeshData m;
  float x = size.x / 2, y = size.y / 2, z = size.z / 2;
  struct Face {
    Vec3 n, u, v;  // normal, direction of s, direction of t
  };
  // Each face shows the whole texture upright as the standard describes.
  const Face faces[6] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    // front
      {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},  // back
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // right
      {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},   // left
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   // top
      {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   // bottom
  };
  for (const Face& f : faces) {
    auto base = static_cast<std::uint32_t>(m.positions.size());
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : st) {
      Vec3 d = f.n + f.u * (2 * c[0] - 1) + f.v * (2 * c[1] - 1);
      AddVertex(m, {d.x * x, d.y * y, d.z * z}, f.n, {c[0], c[1]});
    }
    AddQuad(m, base, base + 1, base + 2, base + 3);
  }
  m.ComputeBounds();
  return m;
}

namespace {

constexpr int kSlices = 32;

// Point on the unit circle for the s coordinate: s = 0 at the back (-Z),
// running counter-clockwise seen from above.
Vec3 RingPoint(float s) { return {-std::sin(2 * kPi * s), 0, -std::cos(2 * kPi * s)}; }

void AddDisc(MeshData& m, float radius, float y, bool top) {
  auto center = static_cast<std::uint32_t>(m.positions.size());
  Vec3 n{0, top ? 1.0f : -1.0f, 0};
  AddVertex(m, {0, y, 0}, n, {0.5f, 0.5f});
  for (int i = 0; i <= kSlices; ++i) {
    Vec3 r = RingPoint(static_cast<float>(i) / kSlices);
    AddVertex(m, {r.x * radius, y, r.z * radius}, n,
              {0.5f + r.x / 2, top ? 0.5f - r.z / 2 : 0.5f + r.z / 2});
  }
  for (int i = 0; i < kSlices; ++i) {
    auto a = center + 1 + static_cast<std::uint32_t>(i);
    // The ring runs counter-clockwise seen from above.
    if (top) m.indices.insert(m.indices.end(), {center, a, a + 1});
    else m.indices.insert(m.indices.end(), {center, a + 1, a});
  }
}

}  // namespace

MeshData BuildCone(float bottomRadius, float height, bool side, bool bottom) {
  MeshData m;
  float h = height / 2;
  if (side) {
    float slope = bottomRadius / height;
    for (int i = 0; i < kSlices; ++i) {
      float s0 = static_cast<float>(i) / kSlices, s1 = static_cast<float>(i + 1) / kSlices;
      float sm = (s0 + s1) / 2;
      Vec3 r0 = RingPoint(s0), r1 = RingPoint(s1), rm = RingPoint(sm);
      auto base = static_cast<std::uint32_t>(m.positions.size());
      Vec3 n0 = Normalize({r0.x, slope, r0.z}), n1 = Normalize({r1.x, slope, r1.z});
      Vec3 nm = Normalize({rm.x, slope, rm.z});
      AddVertex(m, {r0.x * bottomRadius, -h, r0.z * bottomRadius}, n0, {s0, 0});
      AddVertex(m, {r1.x * bottomRadius, -h, r1.z * bottomRadius}, n1, {s1, 0});
      AddVertex(m, {0, h, 0}, nm, {sm, 1});
      m.indices.insert(m.indices.end(), {base, base + 1, base + 2});
    }
  }
  if (bottom) AddDisc(m, bottomRadius, -h, false);
  m.ComputeBounds();
  return m;
}

MeshData BuildCylinder(float radius, float height, bool bottom, bool side, bool top) {
  MeshData m;
  float h = height / 2;
  if (side) {
    auto base = static_cast<std::uint32_t>(m.positions.size());
    for (int i = 0; i <= kSlices; ++i) {
      float s = static_cast<float>(i) / kSlices;
      Vec3 r = RingPoint(s);
      AddVertex(m, {r.x * radius, -h, r.z * radius}, r, {s, 0});
      AddVertex(m, {r.x * radius, h, r.z * radius}, r, {s, 1});
    }
    for (std::uint32_t i = 0; i < kSlices; ++i) {
      std::uint32_t a = base + 2 * i;
      AddQuad(m, a, a + 2, a + 3, a + 1);
    }
  }
  if (bottom) AddDisc(m, radius, -h, false);
  if (top) AddDisc(m, radius, h, true);
  m.ComputeBounds();
  return m;
}

MeshData BuildSphere(float radius) {
  MeshData m;
  const int stacks = kSlices / 2;
  for (int j = 0; j <= stacks; ++j) {
    float t = static_cast<float>(j) / stacks;
    float phi = kPi * (t - 0.5f);  // -pi/2 at the bottom
    float ring = std::cos(phi), y = std::sin(phi);
    for (int i = 0; i <= kSlices; ++i) {
      float s = static_cast<float>(i) / kSlices;
      Vec3 r = RingPoint(s);
      Vec3 n{r.x * ring, y, r.z * ring};
      AddVertex(m, n * radius, n, {s, t});
    }
  }
  const auto row = static_cast<std::uint32_t>(kSlices + 1);
  for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(stacks); ++j)
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(kSlices); ++i) {
      std::uint32_t a = j * row + i;
      AddQuad(m, a, a + 1, a + 1 + row, a + row);
    }
  m.ComputeBounds();
  return m;
}

MeshData BuildIndexedFaceSet(const FaceSetInput& in, const Diagnostics& diag) {
  MeshData m;
  m.solid = in.solid;
  const size_t ncoord = in.coord.size();

  // Split the faces and check them.
  struct Face {
    size_t first, count;  // into coordIndex
    Vec3 normal;          // unit, facing where the front is
    size_t number;        // face number among all faces (for per-face data)
  };
  std::vector<Face> faces;
  size_t skipped = 0, number = 0;
  for (size_t i = 0, n = in.coordIndex.size(); i < n;) {
    size_t j = i;
    while (j < n && in.coordIndex[j] >= 0) ++j;
    // A face is every run ended by -1 or by the end of the list.
    bool ok = j - i >= 3;
    for (size_t k = i; ok && k < j; ++k) {
      auto ci = static_cast<size_t>(in.coordIndex[k]);
      if (ci >= ncoord || !IsFinite(in.coord[ci])) ok = false;
    }
    if (j < n || j > i) {
      if (ok) {
        Vec3 nn = NewellNormal(in.coord, in.coordIndex.subspan(i, j - i));
        float len = Length(nn);
        if (len > 0 && std::isfinite(len)) {
          nn = nn * (1 / len);
          faces.push_back({i, j - i, in.ccw ? nn : -nn, number});
        } else {
          ok = false;
        }
      }
      if (!ok) ++skipped;
      ++number;
    }
    i = j + 1;
  }
  for (size_t k = 0; k < in.coordIndex.size(); ++k) {
    if (in.coordIndex[k] < -1) {
      ++skipped;
      break;
    }
  }
  if (skipped)
    Report(diag, "IndexedFaceSet: skipped " + std::to_string(skipped) +
                     " degenerate face(s) (too few vertices, bad index, NaN or zero area)");
  if (faces.empty()) return m;

  // Smooth normals: faces around each coordinate.
  const bool generate = in.normal.empty();
  const float cosCrease = std::cos(std::clamp(in.creaseAngle, 0.0f, kPi));
  std::vector<std::uint32_t> adjStart, adjFaces;
  if (generate && in.creaseAngle > 0) {
    adjStart.assign(ncoord + 1, 0);
    for (const Face& f : faces)
      for (size_t k = 0; k < f.count; ++k) ++adjStart[static_cast<size_t>(in.coordIndex[f.first + k]) + 1];
    for (size_t c = 0; c < ncoord; ++c) adjStart[c + 1] += adjStart[c];
    adjFaces.resize(adjStart[ncoord]);
    std::vector<std::uint32_t> fill(adjStart.begin(), adjStart.end() - 1);
    for (size_t fi = 0; fi < faces.size(); ++fi) {
      const Face& f = faces[fi];
      for (size_t k = 0; k < f.count; ++k)
        adjFaces[fill[static_cast<size_t>(in.coordIndex[f.first + k])]++] = static_cast<std::uint32_t>(fi);
    }
  }

  // Default texture coordinates from the bounding box.
  Vec3 bmin, bmax;
  const bool defaultTex = in.texCoord.empty();
  int sAxis = 0, tAxis = 1;
  float sSize = 1;
  if (defaultTex) {
    bool first = true;
    for (const Face& f : faces)
      for (size_t k = 0; k < f.count; ++k) {
        const Vec3& p = in.coord[static_cast<size_t>(in.coordIndex[f.first + k])];
        if (first) {
          bmin = bmax = p;
          first = false;
        }
        bmin = {std::min(bmin.x, p.x), std::min(bmin.y, p.y), std::min(bmin.z, p.z)};
        bmax = {std::max(bmax.x, p.x), std::max(bmax.y, p.y), std::max(bmax.z, p.z)};
      }
    Vec3 size = bmax - bmin;
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return size[a] > size[b]; });
    sAxis = order[0];
    tAxis = order[1];
    sSize = size[sAxis] > 0 ? size[sAxis] : 1;
  }

  auto lookup = [](std::span<const std::int32_t> index, size_t pos, size_t fallback) -> long {
    if (index.empty()) return static_cast<long>(fallback);
    return pos < index.size() ? index[pos] : -1;
  };
  bool badAttr = false;
  std::vector<Vec2> poly;
  std::vector<std::uint32_t> tris;
  const bool useColor = !in.color.empty();
  for (const Face& f : faces) {
    auto base = static_cast<std::uint32_t>(m.positions.size());
    for (size_t k = 0; k < f.count; ++k) {
      size_t pos = f.first + k;
      auto ci = static_cast<size_t>(in.coordIndex[pos]);
      m.positions.push_back(in.coord[ci]);
      // Normal.
      Vec3 n = f.normal;
      if (!generate) {
        long ni = in.normalPerVertex ? lookup(in.normalIndex, pos, ci)
                                     : lookup(in.normalIndex, f.number, f.number);
        if (ni >= 0 && static_cast<size_t>(ni) < in.normal.size() && IsFinite(in.normal[static_cast<size_t>(ni)]))
          n = Normalize(in.normal[static_cast<size_t>(ni)]);
        else
          badAttr = true;
      } else if (in.creaseAngle > 0) {
        Vec3 sum;
        for (std::uint32_t a = adjStart[ci]; a < adjStart[ci + 1]; ++a) {
          const Vec3& fn = faces[adjFaces[a]].normal;
          if (Dot(fn, f.normal) >= cosCrease - 1e-6f) sum += fn;
        }
        Vec3 s = Normalize(sum);
        if (Length(s) > 0) n = s;
      }
      m.normals.push_back(n);
      // Colour.
      if (useColor) {
        long ki = in.colorPerVertex ? lookup(in.colorIndex, pos, ci)
                                    : lookup(in.colorIndex, f.number, f.number);
        if (ki >= 0 && static_cast<size_t>(ki) < in.color.size()) {
          m.colors.push_back(in.color[static_cast<size_t>(ki)]);
        } else {
          m.colors.push_back({1, 1, 1});
          badAttr = true;
        }
      }
      // Texture coordinate.
      if (defaultTex) {
        const Vec3& p = in.coord[ci];
        m.texCoords.push_back({(p[sAxis] - bmin[sAxis]) / sSize, (p[tAxis] - bmin[tAxis]) / sSize});
      } else {
        long ti = lookup(in.texCoordIndex, pos, ci);
        if (ti >= 0 && static_cast<size_t>(ti) < in.texCoord.size()) {
          m.texCoords.push_back(in.texCoord[static_cast<size_t>(ti)]);
        } else {
          m.texCoords.push_back({0, 0});
          badAttr = true;
        }
      }
    }
    // Triangles.
    tris.clear();
    if (in.convex || f.count == 3) {
      for (size_t k = 1; k + 1 < f.count; ++k)
        tris.insert(tris.end(), {0, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1)});
    } else {
      // Project on the plane across the normal's largest axis.
      Vec3 nn = in.ccw ? f.normal : -f.normal;
      int drop = std::fabs(nn.x) > std::fabs(nn.y) ? (std::fabs(nn.x) > std::fabs(nn.z) ? 0 : 2)
                                                   : (std::fabs(nn.y) > std::fabs(nn.z) ? 1 : 2);
      poly.clear();
      for (size_t k = 0; k < f.count; ++k) {
        const Vec3& p = in.coord[static_cast<size_t>(in.coordIndex[f.first + k])];
        poly.push_back(drop == 0 ? Vec2{p.y, p.z} : drop == 1 ? Vec2{p.z, p.x} : Vec2{p.x, p.y});
      }
      if (!TriangulatePolygon(poly, &tris)) {
        for (size_t k = 1; k + 1 < f.count; ++k)
          tris.insert(tris.end(), {0, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1)});
      }
    }
    for (size_t k = 0; k + 2 < tris.size(); k += 3) {
      // Front faces run counter-clockwise in the output.
      if (in.ccw) m.indices.insert(m.indices.end(), {base + tris[k], base + tris[k + 1], base + tris[k + 2]});
      else m.indices.insert(m.indices.end(), {base + tris[k], base + tris[k + 2], base + tris[k + 1]});
    }
  }
  if (badAttr)
    Report(diag, "IndexedFaceSet: colour, normal or texture coordinate indices out of range");
  m.ComputeBounds();
  return m;
}

MeshData BuildElevationGrid(const ElevationGridInput& in, const Diagnostics& diag) {
  const int nx = in.xDimension, nz = in.zDimension;
  if (nx < 2 || nz < 2 || static_cast<size_t>(nx) * static_cast<size_t>(nz) > in.height.size()) {
    if (nx != 0 || nz != 0)
      Report(diag, "ElevationGrid: dimensions do not match the heights; skipped");
    return {};
  }
  std::vector<Vec3> coord;
  std::vector<Vec2> tex;
  coord.reserve(static_cast<size_t>(nx) * nz);
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nx; ++i) {
      coord.push_back({in.xSpacing * i, in.height[static_cast<size_t>(i + j * nx)], in.zSpacing * j});
      tex.push_back({static_cast<float>(i) / (nx - 1), static_cast<float>(j) / (nz - 1)});
    }
  std::vector<std::int32_t> index;
  std::vector<std::int32_t> faceIndex;  // per-quad colour/normal number
  for (int j = 0; j + 1 < nz; ++j)
    for (int i = 0; i + 1 < nx; ++i) {
      std::int32_t a = i + j * nx;
      index.insert(index.end(), {a, a + nx, a + nx + 1, a + 1, -1});
    }
  FaceSetInput f;
  f.coord = coord;
  f.coordIndex = index;
  f.color = in.color;
  f.colorPerVertex = in.colorPerVertex;
  f.normal = in.normal;
  f.normalPerVertex = in.normalPerVertex;
  f.texCoord = in.texCoord.empty() ? std::span<const Vec2>(tex) : in.texCoord;
  f.ccw = in.ccw;
  f.solid = in.solid;
  f.convex = true;
  f.creaseAngle = in.creaseAngle;
  return BuildIndexedFaceSet(f, [&](const std::string& t) {
    Report(diag, "ElevationGrid: " + t.substr(t.find(':') + 2));
  });
}

MeshData BuildExtrusion(const ExtrusionInput& in, const Diagnostics& diag) {
  const size_t ns = in.spine.size(), nc = in.crossSection.size();
  if (ns < 2 || nc < 2) {
    Report(diag, "Extrusion: needs two spine points and two cross-section points; skipped");
    return {};
  }
  for (const Vec3& p : in.spine)
    if (!IsFinite(p)) {
      Report(diag, "Extrusion: spine has NaN coordinates; skipped");
      return {};
    }
  auto same = [](const Vec3& a, const Vec3& b) { return Length(a - b) < 1e-6f; };
  const bool closed = same(in.spine[0], in.spine[ns - 1]);
  // Spine-aligned cross-section planes.
  std::vector<Vec3> xs(ns), ys(ns), zs(ns);
  for (size_t i = 0; i < ns; ++i) {
    Vec3 y;
    if (closed && (i == 0 || i == ns - 1)) y = in.spine[1] - in.spine[ns - 2];
    else if (i == 0) y = in.spine[1] - in.spine[0];
    else if (i == ns - 1) y = in.spine[ns - 1] - in.spine[ns - 2];
    else y = in.spine[i + 1] - in.spine[i - 1];
    ys[i] = Normalize(y);
    Vec3 z;
    if (closed && (i == 0 || i == ns - 1)) z = Cross(in.spine[1] - in.spine[0], in.spine[ns - 2] - in.spine[0]);
    else if (i > 0 && i < ns - 1) z = Cross(in.spine[i + 1] - in.spine[i], in.spine[i - 1] - in.spine[i]);
    zs[i] = Normalize(z);
  }
  // Ends of an open spine take their neighbours' Z; collinear points take
  // the previous one; a straight spine rotates the standard frame.
  bool anyZ = false;
  for (size_t i = 0; i < ns; ++i) anyZ = anyZ || Length(zs[i]) > 0;
  if (!anyZ) {
    Vec3 y{0, 1, 0};
    Vec3 dir;
    for (size_t i = 0; i < ns; ++i) {
      if (Length(ys[i]) > 0) {
        dir = ys[i];
        break;
      }
    }
    if (Length(dir) == 0) {
      Report(diag, "Extrusion: all spine points coincide; skipped");
      return {};
    }
    Vec3 axis = Cross(y, dir);
    float ang = std::acos(std::clamp(Dot(y, dir), -1.0f, 1.0f));
    Mat4 r = Length(axis) > 1e-6f ? Mat4::Rotate({axis.x, axis.y, axis.z, ang})
                                  : (Dot(y, dir) < 0 ? Mat4::Rotate({1, 0, 0, kPi}) : Mat4{});
    for (size_t i = 0; i < ns; ++i) {
      ys[i] = dir;
      zs[i] = r.TransformVector({0, 0, 1});
    }
  } else {
    Vec3 last;
    for (size_t i = 0; i < ns; ++i) {
      if (Length(zs[i]) == 0) zs[i] = last;
      else last = zs[i];
    }
    for (size_t i = ns; i-- > 0;) {
      if (Length(zs[i]) == 0) zs[i] = last;
      else last = zs[i];
    }
    for (size_t i = 1; i < ns; ++i)
      if (Dot(zs[i], zs[i - 1]) < 0) zs[i] = -zs[i];
  }
  std::vector<Vec3> coord;
  coord.reserve(ns * nc);
  for (size_t i = 0; i < ns; ++i) {
    if (Length(ys[i]) == 0) ys[i] = i > 0 ? ys[i - 1] : Vec3{0, 1, 0};
    xs[i] = Normalize(Cross(ys[i], zs[i]));
    Vec2 sc = in.scale.empty() ? Vec2{1, 1} : in.scale[std::min(i, in.scale.size() - 1)];
    Rotation ro = in.orientation.empty() ? Rotation{} : in.orientation[std::min(i, in.orientation.size() - 1)];
    Mat4 rot = Mat4::Rotate(ro);
    for (size_t j = 0; j < nc; ++j) {
      Vec3 local = rot.TransformVector({in.crossSection[j].x * sc.x, 0, in.crossSection[j].y * sc.y});
      coord.push_back(in.spine[i] + xs[i] * local.x + ys[i] * local.y + zs[i] * local.z);
    }
  }
  // Texture coordinates by accumulated lengths.
  std::vector<float> sLen(nc, 0), tLen(ns, 0);
  for (size_t j = 1; j < nc; ++j) {
    Vec2 a = in.crossSection[j - 1], b = in.crossSection[j];
    sLen[j] = sLen[j - 1] + std::hypot(b.x - a.x, b.y - a.y);
  }
  for (size_t i = 1; i < ns; ++i) tLen[i] = tLen[i - 1] + Length(in.spine[i] - in.spine[i - 1]);
  std::vector<Vec2> tex;
  for (size_t i = 0; i < ns; ++i)
    for (size_t j = 0; j < nc; ++j)
      tex.push_back({sLen[nc - 1] > 0 ? sLen[j] / sLen[nc - 1] : 0, tLen[ns - 1] > 0 ? tLen[i] / tLen[ns - 1] : 0});
  // Where the surface closes on itself (the last ring of a closed spine on the first,
  // the last point of a closed cross-section on the first), the sides share the
  // points, so smoothing by the crease angle goes across the closure as anywhere else.
  // Texture coordinates keep their own seam.
  std::vector<std::int32_t> shared(ns * nc);
  for (size_t k = 0; k < shared.size(); ++k) shared[k] = static_cast<std::int32_t>(k);
  bool ringsMeet = closed;
  for (size_t j = 0; ringsMeet && j < nc; ++j) ringsMeet = same(coord[(ns - 1) * nc + j], coord[j]);
  if (ringsMeet)
    for (size_t j = 0; j < nc; ++j) shared[(ns - 1) * nc + j] = static_cast<std::int32_t>(j);
  for (size_t i = 0; i < ns; ++i)
    if (same(coord[i * nc + nc - 1], coord[i * nc])) shared[i * nc + nc - 1] = shared[i * nc];
  std::vector<std::int32_t> index, texIndex;
  for (size_t i = 0; i + 1 < ns; ++i)
    for (size_t j = 0; j + 1 < nc; ++j) {
      auto a = static_cast<std::int32_t>(i * nc + j), c = static_cast<std::int32_t>(nc);
      std::int32_t quad[4] = {a, a + 1, a + c + 1, a + c};
      // Skip the sides that collapse (scale 0 or coinciding points).
      std::int32_t uniq[4];
      int k = 0;
      for (std::int32_t q : quad) {
        bool dup = false;
        for (int u = 0; u < k; ++u) dup = dup || same(coord[static_cast<size_t>(uniq[u])], coord[static_cast<size_t>(q)]);
        if (!dup) uniq[k++] = q;
      }
      if (k < 3) continue;
      for (int u = 0; u < k; ++u) {
        index.push_back(shared[static_cast<size_t>(uniq[u])]);
        texIndex.push_back(uniq[u]);
      }
      index.push_back(-1);
      texIndex.push_back(-1);
    }
  // Caps, textured by the cross-section's bounding box.
  const bool csClosed = std::hypot(in.crossSection[0].x - in.crossSection[nc - 1].x,
                                   in.crossSection[0].y - in.crossSection[nc - 1].y) < 1e-6f;
  const size_t capCount = csClosed ? nc - 1 : nc;
  float minx = in.crossSection[0].x, maxx = minx, minz = in.crossSection[0].y, maxz = minz;
  for (const Vec2& c : in.crossSection) {
    minx = std::min(minx, c.x); maxx = std::max(maxx, c.x);
    minz = std::min(minz, c.y); maxz = std::max(maxz, c.y);
  }
  float capSize = std::max(maxx - minx, maxz - minz);
  if (capSize <= 0) capSize = 1;
  auto capTexBase = static_cast<std::int32_t>(tex.size());
  for (size_t j = 0; j < nc; ++j)
    tex.push_back({(in.crossSection[j].x - minx) / capSize, (in.crossSection[j].y - minz) / capSize});
  if (capCount >= 3) {
    if (in.beginCap) {
      for (size_t j = capCount; j-- > 0;) {
        index.push_back(static_cast<std::int32_t>(j));
        texIndex.push_back(capTexBase + static_cast<std::int32_t>(j));
      }
      index.push_back(-1);
      texIndex.push_back(-1);
    }
    if (in.endCap) {
      for (size_t j = 0; j < capCount; ++j) {
        index.push_back(static_cast<std::int32_t>((ns - 1) * nc + j));
        texIndex.push_back(capTexBase + static_cast<std::int32_t>(j));
      }
      index.push_back(-1);
      texIndex.push_back(-1);
    }
  }
  FaceSetInput f;
  f.coord = coord;
  f.coordIndex = index;
  f.texCoord = tex;
  f.texCoordIndex = texIndex;
  f.ccw = in.ccw;
  f.solid = in.solid;
  f.convex = in.convex;
  f.creaseAngle = in.creaseAngle;
  // Collapsed caps and sides are expected (a scale of 0 closes an end).
  return BuildIndexedFaceSet(f, nullptr);
}

MeshData BuildIndexedLineSet(const LineSetInput& in, const Diagnostics& diag) {
  MeshData m;
  m.primitive = Primitive::Lines;
  bool bad = false;
  size_t line = 0;
  for (size_t i = 0, n = in.coordIndex.size(); i < n;) {
    size_t j = i;
    while (j < n && in.coordIndex[j] >= 0) ++j;
    std::uint32_t prev = UINT32_MAX;
    for (size_t k = i; k < j; ++k) {
      auto ci = static_cast<size_t>(in.coordIndex[k]);
      if (ci >= in.coord.size() || !IsFinite(in.coord[ci])) {
        bad = true;
        prev = UINT32_MAX;
        continue;
      }
      auto v = static_cast<std::uint32_t>(m.positions.size());
      m.positions.push_back(in.coord[ci]);
      if (!in.color.empty()) {
        size_t key = in.colorPerVertex ? (in.colorIndex.empty() ? ci : k) : line;
        long idx = in.colorPerVertex
                       ? (in.colorIndex.empty() ? static_cast<long>(key)
                                                : (key < in.colorIndex.size() ? in.colorIndex[key] : -1))
                       : (in.colorIndex.empty() ? static_cast<long>(key)
                                                : (key < in.colorIndex.size() ? in.colorIndex[key] : -1));
        if (idx >= 0 && static_cast<size_t>(idx) < in.color.size()) m.colors.push_back(in.color[static_cast<size_t>(idx)]);
        else {
          m.colors.push_back({1, 1, 1});
          bad = true;
        }
      }
      if (prev != UINT32_MAX) m.indices.insert(m.indices.end(), {prev, v});
      prev = v;
    }
    ++line;
    i = j + 1;
  }
  if (bad) Report(diag, "IndexedLineSet: indices out of range or NaN coordinates skipped");
  m.ComputeBounds();
  return m;
}

MeshData BuildPointSet(std::span<const Vec3> coord, std::span<const Vec3> color,
                       const Diagnostics& diag) {
  MeshData m;
  m.primitive = Primitive::Points;
  bool bad = !color.empty() && color.size() < coord.size();
  for (size_t i = 0; i < coord.size(); ++i) {
    if (!IsFinite(coord[i])) {
      bad = true;
      continue;
    }
    m.indices.push_back(static_cast<std::uint32_t>(m.positions.size()));
    m.positions.push_back(coord[i]);
    if (!color.empty()) m.colors.push_back(i < color.size() ? color[i] : Vec3{1, 1, 1});
  }
  if (bad) Report(diag, "PointSet: NaN coordinates or too few colours");
  m.ComputeBounds();
  return m;
}

}  // namespace pavonix
