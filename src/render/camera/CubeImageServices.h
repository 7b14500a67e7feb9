// What a camera's render into a cube texture held in memory asks of the
// texture subsystem, which sits above the render pipeline and installs these
// entries with its classes: the texture's side, pixel format and pixels,
// the read-back of the rendered face into one of its six images, and the
// upload of the finished picture. Each render also borrows a pooled square
// target through the shadow services' render-texture entries. An empty entry
// makes the render refuse (reported). Main thread only.
#pragma once

#include <cstdint>

namespace orrery {

class ObjectBase;

struct CubeImageServices {
  // False when the object is no cube texture with pixels in memory;
  // otherwise its face side, its pixel format and whether its pixels can be
  // written (kept in memory and readable).
  bool (*describe)(ObjectBase* texture, int32_t& side, int32_t& format, bool& writable) = nullptr;
  // Reads the active target's pixels (0, 0, side, side) into image `face`
  // of the texture, turned upside down when `flip`.
  void (*readFace)(ObjectBase* texture, int32_t face, int32_t side, bool flip) = nullptr;
  // The faces are written: the texture takes the colour space of rendered
  // pictures, rebuilds its mip levels and uploads.
  void (*finish)(ObjectBase* texture) = nullptr;
};

void SetCubeImageServices(const CubeImageServices& services);
const CubeImageServices& GetCubeImageServices();

// The pixel formats a rendered face can be read into: 8-bit channels, with
// and without alpha.
inline constexpr int32_t kCubeImageFormatRGB = 3;
inline constexpr int32_t kCubeImageFormatARGB = 5;

// Messages of the refused renders (one error report each).
inline constexpr const char* kCubeImageMissingText = "A camera renders into a cube texture only when one is given.";
inline constexpr const char* kCubeImageFormatText =
    "A camera renders into a cube texture only in 8-bit RGB or ARGB pixels (the texture's format is %d).";
inline constexpr const char* kCubeImageUnwritableText =
    "A camera renders into a cube texture only when its pixels are kept in memory and readable.";
inline constexpr const char* kCubeImageTargetText =
    "A camera could not get a %d x %d render target to draw the cube texture's faces into.";
inline constexpr const char* kCubeImageCameraText =
    "A camera whose viewport, clip planes or field of view leave nothing to draw cannot render into a cube texture.";

}  // namespace orrery
