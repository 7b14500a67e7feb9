// Rendering a camera outside the frame's camera loop: on demand (scripts),
// into the faces of a cube target, and clearing its target now. Each saves
// the device state it changes (viewport, matrices, current camera and its
// target) and puts it back, so a render made from inside another camera's
// render leaves that render undisturbed.
#include <cstring>

#include "core/math/Matrix4x4.h"
#include "core/objects/ClassRegistry.h"
#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

struct SavedRenderState {
  int32_t viewport[4] = {};
  float view[16] = {};
  float world[16] = {};
  float projection[16] = {};
  InstanceId camera = 0;
};

SavedRenderState CaptureRenderState(RenderDevice& device) {
  SavedRenderState saved;
  device.GetViewport(saved.viewport);
  std::memcpy(saved.view, device.GetViewMatrix(), sizeof(saved.view));
  std::memcpy(saved.world, device.GetWorldMatrix(), sizeof(saved.world));
  std::memcpy(saved.projection, device.GetProjectionMatrix(), sizeof(saved.projection));
  CameraComponent* current = GetCameraRegistry().GetCurrentCamera();
  saved.camera = current != nullptr ? current->GetInstanceId() : 0;
  return saved;
}

// The saved camera becomes current again with its own target active (the
// back buffer without one); then the saved viewport and matrices.
void RestoreRenderState(RenderDevice& device, const SavedRenderState& saved) {
  ObjectRef reference(saved.camera);
  ObjectBase* object = saved.camera != 0 ? reference.Resolve() : nullptr;
  CameraComponent* camera =
      object != nullptr && IsClassDerivedFrom(object->GetClassId(), CameraComponent::kClassId)
          ? static_cast<CameraComponent*>(object)
          : nullptr;
  GetCameraRegistry().SetCurrentCamera(camera);
  if (camera != nullptr) camera->SetupRender(kRenderSetupTarget | kRenderEvenWhenDisabled);
  device.SetViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
  device.SetViewMatrix(saved.view);
  device.SetWorldMatrix(saved.world);
  device.SetProjectionMatrix(saved.projection);
}

// Opens a device frame when none is open and closes what it opened.
class DeviceFrameScope {
 public:
  explicit DeviceFrameScope(RenderDevice& device) : device_(device), opened_(!device.IsInsideFrame()) {
    if (opened_) device_.BeginFrame();
  }
  ~DeviceFrameScope() {
    if (opened_) device_.EndFrame();
  }
  DeviceFrameScope(const DeviceFrameScope&) = delete;
  DeviceFrameScope& operator=(const DeviceFrameScope&) = delete;

 private:
  RenderDevice& device_;
  bool opened_;
};

// The faces of a cube, +X, -X, +Y, -Y, +Z, -Z: the direction each looks
// along and the cube's up vector on it.
constexpr float kCubeFaceFieldOfView = 90.0f;
const Vector3 kCubeFaceForward[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
const Vector3 kCubeFaceUp[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};

// The world-to-camera matrix of a view from `position` through face i:
// rows right, up and backward (the camera looks along -z).
Matrix4x4 CubeFaceView(int32_t face, const Vector3& position) {
  const Vector3 forward = kCubeFaceForward[face];
  const Vector3 up = kCubeFaceUp[face];
  const Vector3 right = Cross(forward, up);
  const Vector3 rows[3] = {right, up, -forward};
  Matrix4x4 view = Matrix4x4::Identity();
  for (int32_t row = 0; row < 3; ++row) {
    view.Get(row, 0) = rows[row].x;
    view.Get(row, 1) = rows[row].y;
    view.Get(row, 2) = rows[row].z;
    view.Get(row, 3) = -Dot(rows[row], position);
  }
  return view;
}

}  // namespace

void CameraComponent::RenderOnDemand(int32_t flags, ObjectBase* replacementShader, const char* replacementTag) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  flags |= kRenderEvenWhenDisabled;
  const bool keepState = (flags & kRenderKeepState) != 0;
  SavedRenderState saved;
  if (!keepState) saved = CaptureRenderState(*device);
  GetCameraRegistry().SetCurrentCamera(this);
  RefreshAutomaticAspect();
  Cull(*this, true, occlusionCulling_ != 0);
  DeviceFrameScope frame(*device);
  if (!device->IsDeviceValid()) return;
  Render(flags, replacementShader, replacementTag);
  if (!keepState) RestoreRenderState(*device, saved);
}

void CameraComponent::ClearNow() {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr || !IsRenderable(*this)) return;
  const SavedRenderState saved = CaptureRenderState(*device);
  GetCameraRegistry().SetCurrentCamera(this);
  DeviceFrameScope frame(*device);
  if (!device->IsDeviceValid()) return;
  SetupRender(kRenderSetupTarget | kRenderEvenWhenDisabled);
  ObjectBase* sky = GetSkyMaterial();
  ClearCamera(clearMode_, GetCurrentTargetRect(), ColorToActiveSpace(backgroundColor_), sky != nullptr, 1.0f, 0);
  if (clearMode_ == kClearToSky && sky != nullptr) DrawSky();
  currentTarget_ = nullptr;
  RestoreRenderState(*device, saved);
}

bool CameraComponent::RenderToCubeFaces(ObjectBase* cubeTarget, int32_t faceMask) {
  if (cubeTarget == nullptr) return false;
  return RenderFaceViews(cubeTarget, true, faceMask, nullptr, nullptr);
}

bool CameraComponent::RenderFaceViews(ObjectBase* target, bool cubeFaces, int32_t faceMask,
                                      void (*afterFace)(void*, int32_t), void* context) {
  RenderDevice* device = GetRenderDevice();
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (device == nullptr || target == nullptr || caps.hasCubeRenderTargets == 0 || caps.hasCubeMaps == 0) {
    return false;
  }
  const SavedRenderState saved = CaptureRenderState(*device);
  GetCameraRegistry().SetCurrentCamera(this);
  // The settings a face view changes, put back afterwards as they were.
  const ObjectRef oldTarget = targetTexture_;
  const float oldFieldOfView = fieldOfView_;
  const float oldAspect = aspect_;
  const uint8_t oldAutomaticAspect = automaticAspect_;
  const int32_t oldRenderPath = renderPath_;
  const bool oldImplicitView = implicitWorldToCamera_ != 0;
  const Matrix4x4 oldView = worldToCamera_;

  targetTexture_ = ObjectRef(target->GetInstanceId());
  fieldOfView_ = kCubeFaceFieldOfView;
  automaticAspect_ = 0;
  aspect_ = 1.0f;
  MarkProjection();
  // Cube faces are drawn forward; deferred lighting has no cube targets.
  if (GetRenderPath() == kRenderPathDeferredLighting) renderPath_ = kRenderPathForward;

  bool rendered = false;
  {
    DeviceFrameScope frame(*device);
    if (device->IsDeviceValid()) {
      const Vector3 position = GetPosition();
      // The faces' views are mirrored against the screen's, so the front
      // faces wind the other way.
      device->SetReverseWinding(true);
      for (int32_t face = 0; face < 6; ++face) {
        if ((faceMask & (1 << face)) == 0) continue;
        // A flat target is drawn whole for every face.
        currentCubeFace_ = cubeFaces ? face : -1;
        SetWorldToCameraMatrix(CubeFaceView(face, position));
        Cull(*this, true, occlusionCulling_ != 0);
        Render(kRenderEvenWhenDisabled | kRenderSetupTarget, nullptr, "");
        if (afterFace != nullptr) afterFace(context, face);
      }
      device->SetReverseWinding(false);
      rendered = true;
    }
  }
  currentCubeFace_ = -1;
  fieldOfView_ = oldFieldOfView;
  renderPath_ = oldRenderPath;
  aspect_ = oldAspect;
  automaticAspect_ = oldAutomaticAspect;
  MarkProjection();
  if (oldImplicitView) {
    UseImplicitWorldToCamera();
  } else {
    SetWorldToCameraMatrix(oldView);
  }
  targetTexture_ = oldTarget;
  RestoreRenderState(*device, saved);
  return rendered;
}

}  // namespace orrery
