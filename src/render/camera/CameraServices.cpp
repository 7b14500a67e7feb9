#include "render/camera/CameraServices.h"

#include <algorithm>
#include <vector>

#include "core/objects/InstanceIdTable.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"

namespace orrery {

namespace {

CameraServices gServices;
CameraRenderHook gRenderHook = nullptr;

struct LeastRegistry {
  std::vector<InstanceId> screenCameras;
  std::vector<InstanceId> targetCameras;
  Rect screenRect{0.0f, 0.0f, kDefaultScreenSide, kDefaultScreenSide};
  InstanceId currentCamera = 0;
};

LeastRegistry& Registry() {
  static LeastRegistry registry;
  return registry;
}

CameraComponent* ResolveCamera(InstanceId id) {
  ObjectRef reference(id);
  return reference.ResolveAs<CameraComponent>();
}

void Erase(std::vector<InstanceId>& list, InstanceId id) { list.erase(std::remove(list.begin(), list.end(), id), list.end()); }

int32_t Copy(const std::vector<InstanceId>& list, CameraComponent** out, int32_t capacity) {
  int32_t count = 0;
  for (InstanceId id : list) {
    if (count >= capacity) break;
    if (CameraComponent* camera = ResolveCamera(id)) out[count++] = camera;
  }
  return count;
}

}  // namespace

void SetCameraServices(const CameraServices& services) { gServices = services; }
const CameraServices& GetCameraServices() { return gServices; }

void RegistryAddCamera(CameraComponent* camera) {
  if (camera == nullptr) return;
  LeastRegistry& registry = Registry();
  const InstanceId id = camera->GetInstanceId();
  Erase(registry.screenCameras, id);
  Erase(registry.targetCameras, id);
  ObjectRef target = camera->GetTargetTextureRef();
  std::vector<InstanceId>& list = target.Resolve() != nullptr ? registry.targetCameras : registry.screenCameras;
  auto position = list.begin();
  for (; position != list.end(); ++position) {
    CameraComponent* other = ResolveCamera(*position);
    if (other != nullptr && other->GetDepth() > camera->GetDepth()) break;
  }
  list.insert(position, id);
}

void RegistryRemoveCamera(CameraComponent* camera) {
  if (camera == nullptr) return;
  LeastRegistry& registry = Registry();
  const InstanceId id = camera->GetInstanceId();
  Erase(registry.screenCameras, id);
  Erase(registry.targetCameras, id);
  if (registry.currentCamera == id) {
    registry.currentCamera = registry.screenCameras.empty() ? 0 : registry.screenCameras.front();
  }
}

Rect GetRegistryScreenRect() { return Registry().screenRect; }

void SetRegistryScreenRect(const Rect& rect) {
  LeastRegistry& registry = Registry();
  registry.screenRect = rect;
  for (InstanceId id : registry.screenCameras) {
    if (CameraComponent* camera = ResolveCamera(id)) camera->RefreshAutomaticAspect();
  }
}

CameraComponent* GetCurrentCamera() { return ResolveCamera(Registry().currentCamera); }

void SetCurrentCamera(CameraComponent* camera) { Registry().currentCamera = camera != nullptr ? camera->GetInstanceId() : 0; }

int32_t GetRegistryScreenCameras(CameraComponent** out, int32_t capacity) {
  return Copy(Registry().screenCameras, out, capacity);
}

int32_t GetRegistryTargetCameras(CameraComponent** out, int32_t capacity) {
  return Copy(Registry().targetCameras, out, capacity);
}

void ClearCameraRegistry() {
  LeastRegistry& registry = Registry();
  registry.screenCameras.clear();
  registry.targetCameras.clear();
  registry.currentCamera = 0;
}

void SetCameraRenderHook(CameraRenderHook hook) { gRenderHook = hook; }

namespace {

void CullAndRender(CameraComponent* camera) {
  SetCurrentCamera(camera);
  if (camera == nullptr || !camera->IsEnabled()) return;
  camera->CullSelf();
  if (camera->IsEnabled() && gRenderHook != nullptr) gRenderHook(*camera);
}

}  // namespace

// The walks go over copies of the id lists and resolve each id when its
// turn comes, so cameras that come, go or are destroyed during a walk are
// safe.
void RenderTargetCameras() {
  const std::vector<InstanceId> ids = Registry().targetCameras;
  for (InstanceId id : ids) CullAndRender(ResolveCamera(id));
}

void RenderScreenCameras() {
  const std::vector<InstanceId> ids = Registry().screenCameras;
  RendererScene& scene = GetRendererScene();
  for (InstanceId id : ids) {
    scene.BeginCamera();
    CullAndRender(ResolveCamera(id));
    scene.EndCamera();
  }
}

}  // namespace orrery
