// The built-in node types as C++ classes, one header per component under nodes/.
// Each class derives from a field base generated from tools/nodes.txt (typed members
// and declaration indices, e.g. TransformNode::kTranslation) and adds its behaviour;
// the base classes GroupingNode, BindableNode, TimeDependentNode and InterpolatorNode
// are in their components' headers. Prototype instances are in nodes/prototype.h.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pavonix/vrml/field.h"
#include "pavonix/vrml/math.h"
#include "pavonix/vrml/node.h"
#include "pavonix/vrml/nodes/appearance.h"
#include "pavonix/vrml/nodes/bindable.h"
#include "pavonix/vrml/nodes/geometry.h"
#include "pavonix/vrml/nodes/grouping.h"
#include "pavonix/vrml/nodes/info.h"
#include "pavonix/vrml/nodes/interpolation.h"
#include "pavonix/vrml/nodes/lighting.h"
#include "pavonix/vrml/nodes/prototype.h"
#include "pavonix/vrml/nodes/script.h"
#include "pavonix/vrml/nodes/sensors.h"
#include "pavonix/vrml/nodes/sound.h"
#include "pavonix/vrml/nodes/time.h"
