// What a camera asks of the subsystems around it: the application's render
// path setting, the quality level's anti-aliasing, the texture subsystem's
// render targets, the image-effect chain and the level's sky. Those sit
// above the render pipeline (or are not built yet) and install their
// answers at start-up; an empty entry answers the value noted beside it.
//
#pragma once

#include <cstdint>

#include "core/math/Rect.h"
#include "render/camera/CameraRegistry.h"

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
  // The sky material of the camera (its entity's sky behaviour, else the
  // level's), and drawing one around the camera; the visibility subsystem
  // installs both. Empty: no sky (sky cameras clear to their colour).
  ObjectBase* (*getSkyMaterial)(CameraComponent& camera) = nullptr;
  void (*drawSkyMaterial)(ObjectBase* material, CameraComponent& camera) = nullptr;
  // The scripts' culling hook: called with the camera and its layer mask
  // before the camera culls (when the mask is not 0), so that scripts can
  // submit one-frame render nodes to it (the script bridge's bindings
  // install it). Empty: nothing.
  void (*scriptCullingHook)(CameraComponent& camera, uint32_t layerMask) = nullptr;
  // The current quality level turns the scene-depth keyword on for cameras
  // that have a depth texture. Empty: off.
  bool (*sceneDepthKeywordLevel)() = nullptr;
  // The size of the window cameras draw into; false while there is none.
  // The registry's screen rectangle follows it whenever it is asked for, so
  // that cameras see the window's size before the first frame draws.
  // Empty: the rectangle the frame loop last set.
  bool (*screenSize)(int32_t& width, int32_t& height) = nullptr;
};
void SetCameraServices(const CameraServices& services);
const CameraServices& GetCameraServices();

// Shorthands of the camera registry (CameraRegistry.h).
inline void RegistryAddCamera(CameraComponent* camera) { GetCameraRegistry().AddCamera(camera); }
inline void RegistryRemoveCamera(CameraComponent* camera) { GetCameraRegistry().RemoveCamera(camera); }
// The screen rectangle, brought up to the window's size first.
Rect GetRegistryScreenRect();
inline void SetRegistryScreenRect(const Rect& rect) { GetCameraRegistry().SetScreenRect(rect); }
inline CameraComponent* GetCurrentCamera() { return GetCameraRegistry().GetCurrentCamera(); }
inline void SetCurrentCamera(CameraComponent* camera) { GetCameraRegistry().SetCurrentCamera(camera); }
inline int32_t GetRegistryScreenCameras(CameraComponent** out, int32_t capacity) {
  return GetCameraRegistry().GetScreenCameras(out, capacity);
}
inline int32_t GetRegistryTargetCameras(CameraComponent** out, int32_t capacity) {
  return GetCameraRegistry().GetTargetCameras(out, capacity);
}
inline void ClearCameraRegistry() { GetCameraRegistry().Clear(); }
// The frame's camera walks: target cameras, then screen cameras.
inline void RenderTargetCameras() { GetCameraRegistry().RenderTargetCameras(); }
inline void RenderScreenCameras() { GetCameraRegistry().RenderCameras(); }

}  // namespace orrery
