// CameraRegistry: the active cameras in two lists ordered by depth (those
// drawing into a texture and those drawing to the screen), rendered every
// frame, target cameras first; the current camera; the screen rectangle;
// and the objects that draw at a render-queue position. Lists hold
// instance ids, resolved on every walk, so a camera destroyed meanwhile is
// skipped; changes requested while a list is walked wait for its end.
//
// One registry per process (the global manager of slot 6). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/CoreTypes.h"
#include "core/math/Rect.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class CameraComponent;

// The default screen rectangle's side (pixels).
inline constexpr float kDefaultScreenSide = 640.0f;

// Render flags of CameraComponent::Render and SetupRender.
inline constexpr int32_t kRenderEvenWhenDisabled = 1;
inline constexpr int32_t kRenderSetupTarget = 2;
inline constexpr int32_t kRenderPrepareImageEffects = 4;
inline constexpr int32_t kRenderKeepState = 8;
inline constexpr int32_t kRenderAlternativeSource = 16;

// Something that draws when the drawn render queue passes its number.
class RenderQueueHook {
 public:
  virtual ~RenderQueueHook() = default;
  virtual void DrawAtQueue() = 0;
};

using RenderQueueHookMap = std::multimap<int32_t, RenderQueueHook*>;

// The per-camera script calls (the script bridge installs them): one call
// per registered behaviour after each camera.
struct CameraScriptHookServices {
  // Calls the behaviour's per-camera method.
  void (*invoke)(InstanceId behaviour) = nullptr;
};

class CameraRegistry {
 public:
  void AddCamera(CameraComponent* camera);
  // Room for `room` entries in the render queues of every camera listed.
  void ReserveQueuesForEntryRoom(uint32_t room);
  void RemoveCamera(CameraComponent* camera);
  void ApplyPendingChanges();
  void RenderTargetCameras();
  void RenderCameras();
  void SetScreenRect(const Rect& rect);
  const Rect& GetScreenRect() const { return screenRect_; }
  CameraComponent* GetCurrentCamera() const;
  void SetCurrentCamera(CameraComponent* camera);
  ViewportRect& CurrentViewport() { return currentViewport_; }
  bool IsIterating() const { return iterating_ != 0; }

  void AddQueueHook(RenderQueueHook* hook, int32_t queue);
  void RemoveQueueHook(RenderQueueHook* hook);
  const RenderQueueHookMap& GetQueueHooks() const { return queueHooks_; }

  void AddCameraScriptHook(InstanceId behaviour);
  void RemoveCameraScriptHook(InstanceId behaviour);
  void RunCameraScriptHooks();

  // The cameras of a list in order (dead ids skipped); count written.
  int32_t GetScreenCameras(CameraComponent** out, int32_t capacity) const;
  int32_t GetTargetCameras(CameraComponent** out, int32_t capacity) const;
  // Forgets every camera, hook and pending change (engine clean-up).
  void Clear();

 private:
  InstanceId currentCamera_ = 0;
  std::vector<InstanceId> screenCameras_;
  std::vector<InstanceId> targetCameras_;
  std::vector<InstanceId> pendingAdds_;
  std::vector<InstanceId> pendingRemovals_;
  uint8_t iterating_ = 0;
  Rect screenRect_{0.0f, 0.0f, kDefaultScreenSide, kDefaultScreenSide};
  ViewportRect currentViewport_{0, 0, 128, 128};
  RenderQueueHookMap queueHooks_;
  std::vector<InstanceId> cameraScriptHooks_;
  std::vector<InstanceId> scriptPass_;
};

CameraRegistry& GetCameraRegistry();
// Gives every registered camera's render queues room for `room` entries;
// the renderer scene calls it when its entry room grows.
void ReserveCameraQueuesForEntryRoom(uint32_t room);
void SetCameraScriptHookServices(const CameraScriptHookServices& services);
// The current camera's world-to-camera matrix while a camera renders (the
// source of CurrentCameraView.h that the program installs); false outside a
// camera's render or without a current camera.
bool CurrentRegistryCameraView(float worldToCamera[16]);

}  // namespace orrery
