// Geometry nodes (Box, Cone, Cylinder, ElevationGrid, Extrusion, IndexedFaceSet,
// IndexedLineSet, PointSet, Sphere, Text with its FontStyle) and the geometric
// properties they share (Color, Coordinate, Normal, TextureCoordinate). A renderer
// rebuilds a geometry when its revision() or one of its property nodes' changes.
#pragma once

#include "pavonix/vrml/node.h"

#include "pavonix/vrml/fields/geometry.h"

namespace pavonix {

class BoxNode final : public BoxFields {};
class ConeNode final : public ConeFields {};
class CylinderNode final : public CylinderFields {};
class PointSetNode final : public PointSetFields {};
class SphereNode final : public SphereFields {};
class TextNode final : public TextFields {};
class FontStyleNode final : public FontStyleFields {};
class ColorNode final : public ColorFields {};
class CoordinateNode final : public CoordinateFields {};
class NormalNode final : public NormalFields {};
class TextureCoordinateNode final : public TextureCoordinateFields {};

// The set_ eventIns of these nodes assign their field without an event out.
class ElevationGridNode final : public ElevationGridFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

class ExtrusionNode final : public ExtrusionFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

class IndexedFaceSetNode final : public IndexedFaceSetFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

class IndexedLineSetNode final : public IndexedLineSetFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

}  // namespace pavonix
