#include "pavonix/render/meshinput.h"

#include <cmath>

// The engine's inline accessors trip GCC's flow-based null check once inlined
// here (every pointer is tested before use).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include "pavonix/vrml/nodes.h"
#pragma GCC diagnostic pop

namespace pavonix {
namespace {

std::vector<Vec3>& Copy(const MFVec3f& in, std::vector<Vec3>& out) {
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = V(in[i]);
  return out;
}
std::vector<Vec3>& Copy(const MFColor& in, std::vector<Vec3>& out) {
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = V(in[i]);
  return out;
}
std::vector<Vec2>& Copy(const MFVec2f& in, std::vector<Vec2>& out) {
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = {in[i].x, in[i].y};
  return out;
}

const MFVec3f* CoordOf(const SFNode& n) {
  auto* c = As<CoordinateNode>(n);
  return c ? &c->point : nullptr;
}

void Say(const Diagnostics& diag, const char* text) {
  if (diag) diag(text);
}

}  // namespace

bool MeshInputBuilder::Build(Node* g, const Diagnostics& diag, MeshData* out, const Options& options) {
  static const MFVec3f kNoPoints;
  static const MFColor kNoColors;
  auto colorOf = [&options](const SFNode& n) -> const MFColor* {
    auto* c = options.colors ? As<ColorNode>(n) : nullptr;
    return c ? &c->color : nullptr;
  };
  MeshData m;
  if (auto* box = As<BoxNode>(g)) {
    Vec3 s = V(box->size);
    if (!(s.x > 0 && s.y > 0 && s.z > 0) || !IsFinite(s)) Say(diag, "Box: size must be positive; skipped");
    else m = BuildBox(s);
  } else if (auto* cone = As<ConeNode>(g)) {
    if (!(cone->bottomRadius > 0 && cone->height > 0)) Say(diag, "Cone: size must be positive; skipped");
    else m = BuildCone(cone->bottomRadius, cone->height, cone->side, cone->bottom);
  } else if (auto* cyl = As<CylinderNode>(g)) {
    if (!(cyl->radius > 0 && cyl->height > 0)) Say(diag, "Cylinder: size must be positive; skipped");
    else m = BuildCylinder(cyl->radius, cyl->height, cyl->bottom, cyl->side, cyl->top);
  } else if (auto* sph = As<SphereNode>(g)) {
    if (!(sph->radius > 0) || !std::isfinite(sph->radius)) Say(diag, "Sphere: radius must be positive; skipped");
    else m = BuildSphere(sph->radius);
  } else if (auto* ifs = As<IndexedFaceSetNode>(g)) {
    const MFVec3f* coord = CoordOf(ifs->coord);
    FaceSetInput in;
    in.coord = Copy(coord ? *coord : kNoPoints, coord_);
    in.coordIndex = ifs->coordIndex;
    if (const MFColor* color = colorOf(ifs->color)) in.color = Copy(*color, color_);
    in.colorIndex = ifs->colorIndex;
    in.colorPerVertex = ifs->colorPerVertex;
    if (auto* nn = As<NormalNode>(ifs->normal)) in.normal = Copy(nn->vector, normal_);
    in.normalIndex = ifs->normalIndex;
    in.normalPerVertex = ifs->normalPerVertex;
    if (auto* tc = As<TextureCoordinateNode>(ifs->texCoord)) in.texCoord = Copy(tc->point, texCoord_);
    in.texCoordIndex = ifs->texCoordIndex;
    in.ccw = ifs->ccw;
    in.solid = ifs->solid;
    in.convex = ifs->convex;
    in.creaseAngle = ifs->creaseAngle;
    m = BuildIndexedFaceSet(in, diag);
  } else if (auto* eg = As<ElevationGridNode>(g)) {
    ElevationGridInput in;
    in.xDimension = eg->xDimension;
    in.zDimension = eg->zDimension;
    in.xSpacing = eg->xSpacing;
    in.zSpacing = eg->zSpacing;
    in.height = eg->height;
    if (const MFColor* color = colorOf(eg->color)) in.color = Copy(*color, color_);
    in.colorPerVertex = eg->colorPerVertex;
    if (auto* nn = As<NormalNode>(eg->normal)) in.normal = Copy(nn->vector, normal_);
    in.normalPerVertex = eg->normalPerVertex;
    if (auto* tc = As<TextureCoordinateNode>(eg->texCoord)) in.texCoord = Copy(tc->point, texCoord_);
    in.ccw = eg->ccw;
    in.solid = eg->solid;
    in.creaseAngle = eg->creaseAngle;
    m = BuildElevationGrid(in, diag);
  } else if (auto* ex = As<ExtrusionNode>(g)) {
    ExtrusionInput in;
    in.spine = Copy(ex->spine, spine_);
    in.crossSection = Copy(ex->crossSection, crossSection_);
    in.scale = Copy(ex->scale, scale_);
    orientation_.assign(ex->orientation.begin(), ex->orientation.end());
    in.orientation = orientation_;
    in.beginCap = ex->beginCap;
    in.endCap = ex->endCap;
    in.ccw = ex->ccw;
    in.solid = ex->solid;
    in.convex = ex->convex;
    in.creaseAngle = ex->creaseAngle;
    m = BuildExtrusion(in, diag);
  } else if (auto* ils = As<IndexedLineSetNode>(g)) {
    const MFVec3f* coord = CoordOf(ils->coord);
    LineSetInput in;
    in.coord = Copy(coord ? *coord : kNoPoints, coord_);
    in.coordIndex = ils->coordIndex;
    if (const MFColor* color = colorOf(ils->color)) in.color = Copy(*color, color_);
    in.colorIndex = ils->colorIndex;
    in.colorPerVertex = ils->colorPerVertex;
    m = BuildIndexedLineSet(in, diag);
  } else if (auto* ps = As<PointSetNode>(g)) {
    const MFVec3f* coord = CoordOf(ps->coord);
    const MFColor* color = colorOf(ps->color);
    m = BuildPointSet(Copy(coord ? *coord : kNoPoints, coord_), Copy(color ? *color : kNoColors, color_), diag);
  } else {
    return false;
  }
  *out = std::move(m);
  return true;
}

}  // namespace pavonix
