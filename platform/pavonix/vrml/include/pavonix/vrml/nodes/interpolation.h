// Key-frame animation: the six interpolators. Each turns the fraction it receives
// (set_fraction, declaration 0) into value_changed.
#pragma once

#include <cstddef>

#include "pavonix/vrml/node.h"

namespace pavonix {

// The six interpolators: key, and set_fraction (declaration 0).
class InterpolatorNode : public Node {
 public:
  MFFloat key;

 protected:
  using Node::Node;
  // Finds the key interval for fraction f: i and t with value = v[i] + t (v[i+1]-v[i]).
  // With f at or outside the ends, i is the end key and t is 0. False with no keys.
  bool locate(float f, std::size_t valueCount, std::size_t& i, float& t) const;
  // Handles an event: true with the key interval (as locate) for a set_fraction over
  // valueCount key values; false when there is nothing to send (no keys, another
  // event, which then had the default handling).
  bool fraction(int index, const FieldValue& value, double timestamp, std::size_t valueCount,
                std::size_t& i, float& t);
};

}  // namespace pavonix

#include "pavonix/vrml/fields/interpolation.h"

namespace pavonix {

// Linear, per component.
class ScalarInterpolatorNode final : public ScalarInterpolatorFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

class PositionInterpolatorNode final : public PositionInterpolatorFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

// Linear in HSV; the hue goes the shorter way round.
class ColorInterpolatorNode final : public ColorInterpolatorFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

// Spherical, on the shorter arc.
class OrientationInterpolatorNode final : public OrientationInterpolatorFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

// keyValue holds key.size() lists of equal length; each point moves linearly.
class CoordinateInterpolatorNode final : public CoordinateInterpolatorFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

// As CoordinateInterpolator, each normal turning on the sphere (unit length out).
class NormalInterpolatorNode final : public NormalInterpolatorFields {
 public:
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

}  // namespace pavonix
