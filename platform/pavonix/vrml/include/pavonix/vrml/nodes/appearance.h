// Shape and what it looks like: Appearance, Material, the textures (ImageTexture,
// PixelTexture, MovieTexture, a MediaClip) and TextureTransform.
#pragma once

#include "pavonix/vrml/nodes/mediaclip.h"

#include "pavonix/vrml/fields/appearance.h"

namespace pavonix {

class ShapeNode final : public ShapeFields {};
class AppearanceNode final : public AppearanceFields {};
class MaterialNode final : public MaterialFields {};
class ImageTextureNode final : public ImageTextureFields {};
class PixelTextureNode final : public PixelTextureFields {};
class TextureTransformNode final : public TextureTransformFields {};

// A MediaClip (mediaclip.h) at speed times the normal speed; a negative speed plays
// backwards.
extern template class MediaClip<MovieTextureFields>;
class MovieTextureNode final : public MediaClip<MovieTextureFields> {};

}  // namespace pavonix
