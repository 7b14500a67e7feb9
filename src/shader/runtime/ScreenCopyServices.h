// What screen-copy passes need of the cameras and the render textures. The
// texture system and the render pipeline sit above the shader runtime, so
// they install these functions at start-up; until then screen copies are
// unavailable (passes that copy the screen count as unsupported) and nothing
// is copied.
#pragma once

#include <cstdint>

namespace orrery {

class BindableTexture;

struct ScreenCopyServices {
  // Render textures can be made on this device.
  bool (*renderTargetsAvailable)();
  // The camera being rendered, or null outside camera rendering.
  void* (*currentCamera)();
  // The size of the render texture being rendered into; false when the
  // window is the target.
  bool (*activeTargetSize)(int32_t* width, int32_t* height);
  // The camera's pixel viewport (x, y, width, height), clipped to its target.
  void (*cameraPixelViewport)(void* camera, float rect[4]);
  // The part of the framebuffer the camera covers (its target's full size
  // when it renders into a target other than the active one).
  void (*cameraScreenRect)(void* camera, float rect[4]);
  bool (*cameraHighRange)(void* camera);
  void (*cameraProjection)(void* camera, float out[16]);
  // The temporary render-texture pool.
  BindableTexture* (*getTemporary)(int32_t width, int32_t height, int32_t depth, int32_t format, int32_t flags,
                                   int32_t colorSpace);
  void (*releaseTemporary)(BindableTexture* texture);
  // Copies the rectangle of the framebuffer into the texture (clipped).
  void (*copyFromFramebuffer)(BindableTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
  void (*setTexelSizeYFlipped)(BindableTexture* texture, bool flipped);
  void (*setFilterMode)(BindableTexture* texture, int32_t mode);
};

// Installs the services (null puts the defaults back).
void SetScreenCopyServices(const ScreenCopyServices* services);
const ScreenCopyServices& GetScreenCopyServices();

}  // namespace orrery
