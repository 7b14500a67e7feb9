// What a camera asks of the subsystems around it: the application's render
// path setting, the quality level's anti-aliasing, the texture subsystem's
// render targets, the image-effect chain and the level's sky. Those sit
// above the render pipeline (or are not built yet) and install their
// answers at start-up; an empty entry answers the value noted beside it.
//
// The camera registry (manager slot 6) comes with the render loop: until it
// does, the least registry below keeps the cameras in depth order, the
// screen rectangle and the current camera.
#pragma once

#include <cstdint>

#include "core/math/Rect.h"

namespace orrery {

class CameraComponent;
class ObjectBase;

struct CameraServices {
  // The application settings' render path. Empty: 1 (forward).
  int32_t (*applicationRenderPath)() = nullptr;
  // The current quality level's anti-aliasing sample count. Empty: 0.
  int32_t (*antiAliasingSamples)() = nullptr;
  // Whether render targets can be made now. Empty: the device's
  // framebuffer-object capability.
  bool (*renderTargetsAvailable)() = nullptr;
  // The pixel size of a render-target texture; false when the object is
  // not one. Empty: false.
  bool (*getRenderTargetSize)(ObjectBase* texture, int32_t& width, int32_t& height) = nullptr;
  // SEAM (image effects): how many after-opaque effects the camera has.
  int32_t (*afterOpaqueImageEffectCount)(CameraComponent& camera) = nullptr;
  // SEAM (sky): the sky material of the camera (its entity's sky behaviour,
  // else the level's). Empty: none.
  ObjectBase* (*getSkyMaterial)(CameraComponent& camera) = nullptr;
  // SEAM (scripts): the script manager's culling hook, with the layer mask.
  void (*scriptCullingHook)(uint32_t layerMask) = nullptr;
};
void SetCameraServices(const CameraServices& services);
const CameraServices& GetCameraServices();

// SEAM (camera registry): the least registry. Cameras are kept by instance
// id in two lists (with and without a target texture), each in ascending
// depth, equal depths in the order added; ids that no longer resolve are
// skipped.
void RegistryAddCamera(CameraComponent* camera);
void RegistryRemoveCamera(CameraComponent* camera);
Rect GetRegistryScreenRect();
void SetRegistryScreenRect(const Rect& rect);
CameraComponent* GetCurrentCamera();
void SetCurrentCamera(CameraComponent* camera);
// The screen cameras (no target texture) in their order; count written.
int32_t GetRegistryScreenCameras(CameraComponent** out, int32_t capacity);
int32_t GetRegistryTargetCameras(CameraComponent** out, int32_t capacity);
void ClearCameraRegistry();

// SEAM (camera registry's render walks): each camera of a list in order,
// bracketed by the scene's BeginCamera and EndCamera (screen cameras): an
// enabled camera is made current and culled, and a camera still enabled
// after its cull is handed to the render hook with its cull results (the
// render loop installs the hook; without one nothing is drawn).
using CameraRenderHook = void (*)(CameraComponent& camera);
void SetCameraRenderHook(CameraRenderHook hook);
void RenderTargetCameras();
void RenderScreenCameras();

// The default screen rectangle's side (pixels).
inline constexpr float kDefaultScreenSide = 640.0f;

}  // namespace orrery
