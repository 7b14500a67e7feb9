/*
 * Keeps the cameras in drawing order and walks them, culling and rendering one after another.
 * AddCamera files a camera by whether its target texture resolves and, inside that list, by depth.
 * RenderTargetCameras and RenderCameras set iterating_ for their walk, during which additions and
 * removals only queue up, and ApplyPendingChanges merges them once the flag is cleared. The
 * current camera is held as an id that the walks set and CameraComponent::Render sets again. Queue
 * hooks and script behaviours are kept beside the cameras, and the behaviours run when Render
 * calls RunCameraScriptHooks.
 */
#include "render/camera/CameraRegistry.h"

#include <algorithm>
#include <cstring>

#include "core/objects/ObjectRef.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/screen/CameraCullResults.h"

namespace orrery {

namespace {

// Replaced as a whole by SetCameraScriptHookServices; while invoke is null, RunCameraScriptHooks
// still passes over its list but calls nothing.
CameraScriptHookServices gScriptHooks;

CameraComponent* ResolveCamera(InstanceId id) {
  ObjectRef reference(id);
  return reference.ResolveAs<CameraComponent>();
}

// Removes each occurrence and keeps the order of the rest; an absent id changes nothing, so
// callers need not look first.
void Erase(std::vector<InstanceId>& list, InstanceId id) { list.erase(std::remove(list.begin(), list.end(), id), list.end()); }

// Ids that no longer resolve take no slot: with ids 5, 9 and 12, 9 dead and a capacity of 2, out
// receives 5 and 12 and the result is 2.
int32_t CopyLive(const std::vector<InstanceId>& list, CameraComponent** out, int32_t capacity) {
  int32_t count = 0;
  for (InstanceId id : list) {
    if (count >= capacity) break;
    if (CameraComponent* camera = ResolveCamera(id)) out[count++] = camera;
  }
  return count;
}

// An enabled camera culls; one still enabled after its cull handlers is
// drawn with its own settings.
void CullAndRender(CameraComponent* camera) {
  if (camera == nullptr || !camera->IsEnabled()) return;
  camera->CullSelf();
  // With no shader passed, Render takes the camera's own shader and tag, so the empty tag goes
  // unused. The even-when-disabled flag is left out, so a camera disabled while it draws skips its
  // later passes.
  if (camera->IsEnabled()) camera->Render(kRenderSetupTarget, nullptr, "");
}

}  // namespace

CameraRegistry& GetCameraRegistry() {
  static CameraRegistry registry;
  return registry;
}

// Pending additions are included so that a camera added during a walk has the room before it joins
// a list.
void CameraRegistry::ReserveQueuesForEntryRoom(uint32_t room) {
  for (const std::vector<InstanceId>* list : {&screenCameras_, &targetCameras_, &pendingAdds_}) {
    for (InstanceId id : *list) {
      if (CameraComponent* camera = ResolveCamera(id)) camera->GetRenderQueues().ReserveForEntryRoom(room);
    }
  }
}

void ReserveCameraQueuesForEntryRoom(uint32_t room) {
  CameraRegistry& registry = GetCameraRegistry();
  registry.ReserveQueuesForEntryRoom(room);
}

void SetCameraScriptHookServices(const CameraScriptHookServices& services) { gScriptHooks = services; }

// Render raises the nesting depth for its duration, so a camera that merely stayed current after
// its render does not count. The output is left unwritten when the result is false.
bool CurrentRegistryCameraView(float worldToCamera[16]) {
  if (GetRenderNestingDepth() == 0) return false;
  CameraComponent* camera = GetCameraRegistry().GetCurrentCamera();
  if (camera == nullptr) return false;
  std::memcpy(worldToCamera, camera->GetWorldToCameraMatrix().m, 16 * sizeof(float));
  return true;
}

void CameraRegistry::AddCamera(CameraComponent* camera) {
  const InstanceId id = camera != nullptr ? camera->GetInstanceId() : 0;
  if (iterating_ != 0) {
    // The last request of a walk wins: an addition cancels a queued removal of the same camera,
    // and RemoveCamera cancels a queued addition.
    Erase(pendingRemovals_, id);
    pendingAdds_.push_back(id);
    return;
  }
  // Leaving both lists first makes a repeated call a re-sort: a camera whose depth or target
  // changed moves to its new place and is never listed twice.
  Erase(pendingAdds_, id);
  Erase(pendingRemovals_, id);
  Erase(screenCameras_, id);
  Erase(targetCameras_, id);
  if (camera == nullptr) return;
  ObjectRef target = camera->GetTargetTextureRef();
  std::vector<InstanceId>& list = target.Resolve() != nullptr ? targetCameras_ : screenCameras_;
  auto position = list.begin();
  // Inserts before the first deeper camera, so equal depths keep the order they were added in: a
  // new depth 1 among 0, 1, 2 lands between 1 and 2. Ids that do not resolve are stepped over.
  for (; position != list.end(); ++position) {
    CameraComponent* other = ResolveCamera(*position);
    if (other != nullptr && other->GetDepth() > camera->GetDepth()) break;
  }
  list.insert(position, id);
}

void CameraRegistry::RemoveCamera(CameraComponent* camera) {
  const InstanceId id = camera != nullptr ? camera->GetInstanceId() : 0;
  Erase(pendingAdds_, id);
  Erase(pendingRemovals_, id);
  if (iterating_ != 0) {
    pendingRemovals_.push_back(id);
  } else {
    Erase(screenCameras_, id);
    Erase(targetCameras_, id);
  }
  if (id != 0 && currentCamera_ == id) currentCamera_ = screenCameras_.empty() ? 0 : screenCameras_.front();
}

// Removals go by id: a camera destroyed during the walk no longer resolves
// but must still leave the lists.
void CameraRegistry::ApplyPendingChanges() {
  std::vector<InstanceId> removals;
  removals.swap(pendingRemovals_);
  for (InstanceId id : removals) {
    Erase(screenCameras_, id);
    Erase(targetCameras_, id);
  }
  // AddCamera erases the id from pendingAdds_, so the loop must run over a list of its own.
  std::vector<InstanceId> additions;
  additions.swap(pendingAdds_);
  for (InstanceId id : additions) {
    if (CameraComponent* camera = ResolveCamera(id)) AddCamera(camera);
  }
}

// The walks index the live lists: while iterating, every change waits in
// the pending lists, so the lists do not change under the walk.
void CameraRegistry::RenderTargetCameras() {
  iterating_ = 1;
  // SetupRender writes the current viewport for each camera drawn, so the value from before the
  // target cameras is put back after them.
  const ViewportRect savedViewport = currentViewport_;
  RendererScene& scene = GetRendererScene();
  // Bracketed like the screen cameras, so that removals queued while these
  // cameras draw are applied at once, not a frame later.
  for (size_t i = 0; i < targetCameras_.size(); ++i) {
    scene.BeginCamera();
    CameraComponent* camera = ResolveCamera(targetCameras_[i]);
    currentCamera_ = camera != nullptr ? camera->GetInstanceId() : 0;
    CullAndRender(camera);
    scene.EndCamera();
  }
  currentViewport_ = savedViewport;
  // Cleared before the pending changes are applied; with it still set, AddCamera would queue the
  // additions again instead of inserting them.
  iterating_ = 0;
  ApplyPendingChanges();
}

void CameraRegistry::RenderCameras() {
  iterating_ = 1;
  RendererScene& scene = GetRendererScene();
  for (size_t i = 0; i < screenCameras_.size(); ++i) {
    scene.BeginCamera();
    CameraComponent* camera = ResolveCamera(screenCameras_[i]);
    currentCamera_ = camera != nullptr ? camera->GetInstanceId() : 0;
    CullAndRender(camera);
    scene.EndCamera();
  }
  iterating_ = 0;
  ApplyPendingChanges();
}

void CameraRegistry::SetScreenRect(const Rect& rect) {
  screenRect_ = rect;
  // Only listed screen cameras with an automatic aspect are refreshed; target cameras are left
  // alone.
  for (InstanceId id : screenCameras_) {
    if (CameraComponent* camera = ResolveCamera(id)) {
      if (camera->IsAutomaticAspect()) camera->RefreshAutomaticAspect();
    }
  }
}

CameraComponent* CameraRegistry::GetCurrentCamera() const { return ResolveCamera(currentCamera_); }

void CameraRegistry::SetCurrentCamera(CameraComponent* camera) {
  currentCamera_ = camera != nullptr ? camera->GetInstanceId() : 0;
}

void CameraRegistry::AddQueueHook(RenderQueueHook* hook, int32_t queue) {
  if (hook == nullptr) return;
  // A multimap inserts after the entries of an equal key.
  queueHooks_.emplace(queue, hook);
}

// A hook may be registered at several queues and leaves all of them here. The registry never
// deletes hooks, so an owner must remove its hook before destroying it.
void CameraRegistry::RemoveQueueHook(RenderQueueHook* hook) {
  for (auto it = queueHooks_.begin(); it != queueHooks_.end();) {
    it = it->second == hook ? queueHooks_.erase(it) : std::next(it);
  }
}

void CameraRegistry::AddCameraScriptHook(InstanceId behaviour) {
  if (std::find(cameraScriptHooks_.begin(), cameraScriptHooks_.end(), behaviour) == cameraScriptHooks_.end()) {
    cameraScriptHooks_.push_back(behaviour);
  }
}

// During a pass the id may sit in either list, depending on whether its call has come yet.
void CameraRegistry::RemoveCameraScriptHook(InstanceId behaviour) {
  Erase(cameraScriptHooks_, behaviour);
  Erase(scriptPass_, behaviour);
}

// The pass takes the list over; each behaviour goes back to the list just
// before its call, so one that leaves during a call is not called again and
// one added meanwhile waits for the next camera.
void CameraRegistry::RunCameraScriptHooks() {
  if (cameraScriptHooks_.empty()) return;
  scriptPass_.swap(cameraScriptHooks_);
  cameraScriptHooks_.clear();
  while (!scriptPass_.empty()) {
    const InstanceId behaviour = scriptPass_.front();
    scriptPass_.erase(scriptPass_.begin());
    cameraScriptHooks_.push_back(behaviour);
    if (gScriptHooks.invoke != nullptr) gScriptHooks.invoke(behaviour);
  }
}

int32_t CameraRegistry::GetScreenCameras(CameraComponent** out, int32_t capacity) const {
  return CopyLive(screenCameras_, out, capacity);
}

int32_t CameraRegistry::GetTargetCameras(CameraComponent** out, int32_t capacity) const {
  return CopyLive(targetCameras_, out, capacity);
}

// The screen rectangle and the current viewport keep their values.
void CameraRegistry::Clear() {
  currentCamera_ = 0;
  screenCameras_.clear();
  targetCameras_.clear();
  pendingAdds_.clear();
  pendingRemovals_.clear();
  queueHooks_.clear();
  cameraScriptHooks_.clear();
  scriptPass_.clear();
  iterating_ = 0;
}

}  // namespace orrery
