// WorldInfo: the world's title and notes (World::worldInfo()).
#pragma once

#include "pavonix/vrml/node.h"

#include "pavonix/vrml/fields/info.h"

namespace pavonix {

class WorldInfoNode final : public WorldInfoFields {};

}  // namespace pavonix
