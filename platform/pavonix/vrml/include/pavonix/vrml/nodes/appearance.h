// Shape and what it looks like: Appearance, Material, the textures (ImageTexture,
// PixelTexture, MovieTexture, a time-dependent node) and TextureTransform.
#pragma once

#include "pavonix/vrml/nodes/time.h"

#include "pavonix/vrml/fields/appearance.h"

namespace pavonix {

class ShapeNode final : public ShapeFields {};
class AppearanceNode final : public AppearanceFields {};
class MaterialNode final : public MaterialFields {};
class ImageTextureNode final : public ImageTextureFields {};
class PixelTextureNode final : public PixelTextureFields {};
class TextureTransformNode final : public TextureTransformFields {};

// Plays as an AudioClip does (sound.h), at speed instead of pitch; a negative speed
// plays backwards.
class MovieTextureNode final : public MovieTextureFields {
 public:
  void tick(double now) override;
  double nextWake(double now) const override;
  void processEvent(int index, const FieldValue& value, double timestamp) override;
  // Joining a world (and every new url) fetches the file through the loader
  // and reads its length from the container (mediaprobe.h).
  void attached() override;
  // The media's length in seconds (sends duration_changed when it changes);
  // -1 while unknown or unreadable. Without it a clip plays until stopTime.
  void setDuration(double seconds);
  double duration = -1;
  // Counts the file requests, so that only the latest one sets the duration.
  unsigned durationRequest = 0;
  // Position in the media at time now, in seconds from its beginning (for the
  // frame or sample to show); 0 when not active.
  double mediaTime(double now) const;
  double activeSince = 0;
};

}  // namespace pavonix
