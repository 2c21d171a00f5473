// Geometry nodes: the set_ eventIns that assign a field without an event out.
#include "pavonix/vrml/nodes/geometry.h"

namespace pavonix {

namespace {
// Gives geometry nodes their set_ eventIns, which write straight into the matching field. Each
// override picks out its own indices and passes them to one shared helper, which assigns the value
// and then touches the node; nothing is emitted on that path. Other events go to the base class.
template <class N> bool SetFrom(N& n, void* dst, FieldType t, const FieldValue& v) {
  // The field is reached through an untyped pointer, so the FieldType passed in must be that
  // member's real type; the compiler cannot check it. A refused value returns before touch,
  // leaving the node unmarked.
  if (!AssignField(FieldRef{t, dst}, v)) return false;
  n.touch();
  return true;
}
}  // namespace

void ElevationGridNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index == kSetHeight) {
    SetFrom(*this, &height, FieldType::MFFloat, value);
    return;
  }
  Node::processEvent(index, value, timestamp);
}

void ExtrusionNode::processEvent(int index, const FieldValue& value, double timestamp) {
  switch (index) {
    case kSetCrossSection: SetFrom(*this, &crossSection, FieldType::MFVec2f, value); return;
    case kSetOrientation: SetFrom(*this, &orientation, FieldType::MFRotation, value); return;
    case kSetScale: SetFrom(*this, &scale, FieldType::MFVec2f, value); return;
    case kSetSpine: SetFrom(*this, &spine, FieldType::MFVec3f, value); return;
    // Only indices without a case reach the base class, since each case above returns.
    default: Node::processEvent(index, value, timestamp);
  }
}

void IndexedFaceSetNode::processEvent(int index, const FieldValue& value, double timestamp) {
  switch (index) {
    case kSetColorIndex: SetFrom(*this, &colorIndex, FieldType::MFInt32, value); return;
    case kSetCoordIndex: SetFrom(*this, &coordIndex, FieldType::MFInt32, value); return;
    case kSetNormalIndex: SetFrom(*this, &normalIndex, FieldType::MFInt32, value); return;
    case kSetTexCoordIndex: SetFrom(*this, &texCoordIndex, FieldType::MFInt32, value); return;
    default: Node::processEvent(index, value, timestamp);
  }
}

void IndexedLineSetNode::processEvent(int index, const FieldValue& value, double timestamp) {
  switch (index) {
    case kSetColorIndex: SetFrom(*this, &colorIndex, FieldType::MFInt32, value); return;
    case kSetCoordIndex: SetFrom(*this, &coordIndex, FieldType::MFInt32, value); return;
    default: Node::processEvent(index, value, timestamp);
  }
}

}  // namespace pavonix
