// Lights: DirectionalLight, PointLight and SpotLight (the renderer reads their fields).
#pragma once

#include "pavonix/vrml/node.h"

#include "pavonix/vrml/fields/lighting.h"

namespace pavonix {

class DirectionalLightNode final : public DirectionalLightFields {};
class PointLightNode final : public PointLightFields {};
class SpotLightNode final : public SpotLightFields {};

}  // namespace pavonix
