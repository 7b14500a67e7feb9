/*
 * Holds a camera's settings, keeps its place in the camera registry and answers questions that
 * depend on the device and the installed services. Setters that affect the projection store the
 * value and mark the cached matrices dirty, and a transform message does the same for the view
 * side. While the aspect is automatic it is derived from the viewport's pixel size, which in turn
 * comes from the target texture or the screen. Depth and target changes take a registered camera
 * out of the registry and add it again. The render path is lowered on each query to what the
 * device supports, so the stored choice stays untouched.
 */
#include "render/camera/CameraComponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/transform/TransformComponent.h"
#include "core/archive/NamedFieldReader.h"
#include "render/RenderNames.h"
#include "render/camera/CameraServices.h"
#include "render/camera/TransientRenderNode.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/RendererScene.h"
#include "render/camera/CameraRegistry.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery {

namespace {

int32_t HandleCameraTransformChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<CameraComponent*>(receiver)->OnTransformChanged();
  return 1;
}

// Zero without the service, which callers read as no anti-aliasing.
int32_t AntiAliasingSamples() {
  const CameraServices& services = GetCameraServices();
  return services.antiAliasingSamples != nullptr ? services.antiAliasingSamples() : 0;
}

// An installed service has the last word; the device capability counts only without one.
bool RenderTargetsAvailable() {
  const CameraServices& services = GetCameraServices();
  if (services.renderTargetsAvailable != nullptr) return services.renderTargetsAvailable();
  return GetGraphicsCapabilities().hasFramebufferObjects != 0;
}

// The multisample restriction: some devices cannot resolve a multisampled
// back buffer into a texture.
bool MultisampleRestricted() { return GetGraphicsCapabilities().depthTargetNeedsColor != 0; }

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(CameraComponent)

void CameraComponent::RegisterClass() { RegisterConcreteClass<CameraComponent>(); }

void CameraComponent::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleCameraTransformChanged, kMessageArgumentInt);
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kCameraOrthographicFormerName, "orthographic");
}

CameraComponent::CameraComponent(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {
  cullResults_.Reserve(kCameraResultsReserve);
  // The queues keep hold of this camera, which owns them and deletes them in its destructor.
  renderQueues_ = new CameraRenderQueues(*this);
  // The scene's growth reaches the cameras' lists in the request that grew it.
  RendererScene::SetEntryRoomListener(&ReserveCameraQueuesForEntryRoom);
}

// The registry entry goes first, so the registry no longer lists the camera while its parts are
// torn down. The transient nodes are destroyed before the array that holds their pointers is
// released.
CameraComponent::~CameraComponent() {
  RegistryRemoveCamera(this);
  DestroyTransientNodes(transientNodes_, 0);
  transientNodes_.Release();
  delete cullContext_;
  cullContext_ = nullptr;
  cullResults_.Release();
  delete renderQueues_;
  renderQueues_ = nullptr;
}

// Restores the view settings but leaves the target texture, the layer filter and the
// automatic-aspect flag as they are. The dirty marks are set by hand because the fields are
// written without their setters.
void CameraComponent::Reset() {
  BehaviourBase::Reset();
  viewportRect_ = Rect(0.0f, 0.0f, 1.0f, 1.0f);
  backgroundColor_ = kDefaultBackgroundColor;
  nearClip_ = kDefaultNearClip;
  farClip_ = kDefaultFarClip;
  fieldOfView_ = kDefaultFieldOfView;
  orthoHalfHeight_ = kDefaultOrthoHalfHeight;
  orthographic_ = 0;
  hdr_ = 0;
  depth_ = 0.0f;
  transparentSortRule_ = kSortByProjection;
  renderPath_ = kRenderPathUseSettings;
  clearMode_ = kClearToSky;
  aspect_ = 1.0f;
  worldToCameraDirty_ = 1;
  projectionDirty_ = 1;
  worldToClipDirty_ = 1;
}

void CameraComponent::RepairSettings() {
  // Limits the path to -1..2: a stored 7 becomes deferred lighting, and -5 becomes the value that
  // defers to the application settings.
  renderPath_ = std::clamp(renderPath_, kRenderPathUseSettings, kRenderPathDeferredLighting);
  // Non-finite clip planes from content become the defaults: every later
  // comparison would pass them through.
  if (!std::isfinite(nearClip_)) nearClip_ = kDefaultNearClip;
  if (!std::isfinite(farClip_)) farClip_ = kDefaultFarClip;
  if (!std::isfinite(fieldOfView_)) fieldOfView_ = kDefaultFieldOfView;
  if (!std::isfinite(orthoHalfHeight_)) orthoHalfHeight_ = kDefaultOrthoHalfHeight;
  if (!std::isfinite(depth_)) depth_ = 0.0f;
  // One non-finite component discards the whole rectangle, since the other three mean little
  // without it.
  if (!std::isfinite(viewportRect_.x) || !std::isfinite(viewportRect_.y) || !std::isfinite(viewportRect_.width) ||
      !std::isfinite(viewportRect_.height)) {
    viewportRect_ = Rect(0.0f, 0.0f, 1.0f, 1.0f);
  }
  // The near plane is raised first because the far plane is measured from it: a perspective camera
  // with both at 0 ends with 0.01 and 0.02. Orthographic cameras keep a zero or negative near
  // plane.
  if (orthographic_ == 0 && nearClip_ < kMinimumNearClip) nearClip_ = kMinimumNearClip;
  if (farClip_ < nearClip_ + kMinimumNearFarGap) farClip_ = nearClip_ + kMinimumNearFarGap;
}

// Corrects the settings in place, hence the cast on a const method, and so has nothing to reject:
// the result is true whatever was stored.
bool CameraComponent::CheckConsistency() const {
  auto* self = const_cast<CameraComponent*>(this);
  self->CheckAttachment();
  self->RepairSettings();
  return true;
}

void CameraComponent::AfterLoad(int32_t mode) {
  UpdateAddedState();
  // Loading can change the depth or the target of a camera that is already registered. With bit 0
  // of the mode clear, it is removed and added again so that the registry sees the new values.
  if ((mode & 1) == 0 && IsAddedToManager()) ReAddToRegistry();
  // Loading writes the fields without the setters, so the cached matrices have to be marked here.
  worldToCameraDirty_ = 1;
  projectionDirty_ = 1;
  worldToClipDirty_ = 1;
  if (automaticAspect_ != 0) RefreshAutomaticAspect();
  // These checks only warn. The switch stays on, and IsHdrActive decides anew on each query
  // whether it takes effect.
  if (hdr_ != 0) {
    if (AntiAliasingSamples() > 0 && GetRenderPath() == kRenderPathForward) {
      ReportError(kHdrWithAntiAliasingText, 0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    }
    RenderDevice* device = GetRenderDevice();
    const int32_t format = device != nullptr ? device->GetDefaultHighRangeTargetFormat() : -1;
    // No device yields -1, which counts as unsupported; the range is tested before the format
    // indexes the table.
    if (format < 0 || format >= kRenderTargetFormatSlots || GetGraphicsCapabilities().renderTextureFormats[format] == 0) {
      ReportError(kHdrFormatUnsupportedText, 0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    }
  }
}

void CameraComponent::ReAddToRegistry() {
  RegistryRemoveCamera(this);
  RegistryAddCamera(this);
}

void CameraComponent::AttachToManager() {
  RegistryAddCamera(this);
  if (automaticAspect_ != 0) RefreshAutomaticAspect();
  // Motion starts afresh on each attach, so a velocity from before a detach is not carried over.
  previousPosition_ = GetPosition();
  velocity_ = Vector3::Zero();
}

void CameraComponent::DetachFromManager() {
  if (cullContext_ == nullptr) cullContext_ = new CameraCullContext;
  // Asked before ClearResults, so the test sees the context as it was before the detach. The
  // camera's own results are emptied here only when the context holds none.
  if (cullContext_->GetResults() == nullptr) cullResults_.Clear();
  cullContext_->ClearResults();
  RegistryRemoveCamera(this);
}

// --- Setters ---

void CameraComponent::SetFieldOfView(float degrees) {
  fieldOfView_ = degrees;
  MarkProjection();
}

void CameraComponent::SetNearClip(float distance) {
  nearClip_ = distance;
  MarkProjection();
}

void CameraComponent::SetFarClip(float distance) {
  farClip_ = distance;
  MarkProjection();
}

void CameraComponent::SetOrthoHalfHeight(float halfHeight) {
  orthoHalfHeight_ = halfHeight;
  MarkProjection();
}

void CameraComponent::SetOrthographic(bool orthographic) {
  orthographic_ = orthographic ? 1 : 0;
  MarkProjection();
}

// An explicit aspect switches the automatic one off, so later viewport changes leave it alone
// until UseAutomaticAspect is called.
void CameraComponent::SetAspect(float aspect) {
  aspect_ = aspect;
  MarkProjection();
  automaticAspect_ = 0;
}

float CameraComponent::ComputeAutomaticAspect() const {
  const Rect pixels = GetPixelViewportRect(true);
  // A 1920 by 1080 viewport gives about 1.78; a viewport without height gives 1 instead of
  // dividing by zero.
  return pixels.height != 0.0f ? pixels.width / pixels.height : 1.0f;
}

void CameraComponent::UseAutomaticAspect() {
  aspect_ = ComputeAutomaticAspect();
  MarkProjection();
  automaticAspect_ = 1;
}

void CameraComponent::RefreshAutomaticAspect() {
  if (automaticAspect_ != 0) UseAutomaticAspect();
}

void CameraComponent::SetViewportRect(const Rect& rect) {
  viewportRect_ = rect;
  // A fixed aspect does not depend on the viewport, so in that case the projection needs no mark.
  if (automaticAspect_ != 0) UseAutomaticAspect();
}

void CameraComponent::SetPixelRect(const Rect& pixels) {
  const Rect target = GetTargetRect(true);
  Rect normalised;
  // On an 800 by 600 target, pixels (200, 150, 400, 300) become (0.25, 0.25, 0.5, 0.5). A target
  // without area would divide by zero, so the rectangle then keeps its default value.
  if (target.width > 0.0f && target.height > 0.0f) {
    normalised = Rect(pixels.x / target.width, pixels.y / target.height, pixels.width / target.width,
                      pixels.height / target.height);
  }
  SetViewportRect(normalised);
}

void CameraComponent::SetDepth(float depth) {
  depth_ = depth;
  EntityObject* entity = GetEntity();
  // Going through detach and attach registers the camera under its new depth, but also drops cull
  // results, zeroes the velocity and refreshes an automatic aspect. An inactive or disabled camera
  // just stores the value.
  if (entity != nullptr && entity->IsActiveInHierarchy() && IsEnabled()) {
    DetachFromManager();
    AttachToManager();
  }
}

void CameraComponent::SetTargetTexture(ObjectBase* texture) {
  const InstanceId id = texture != nullptr ? texture->GetInstanceId() : 0;
  // Compares ids, with 0 for no texture, so setting the same target again does not disturb the
  // registry.
  if (id == targetTexture_.instanceId) return;
  const bool hadTarget = !targetTexture_.IsNull();
  // Read before the camera leaves the registry, because removal can change the answer.
  const bool wasCurrent = GetCurrentCamera() == this;
  targetTexture_ = ObjectRef(id);
  if (IsAddedToManager()) {
    ReAddToRegistry();
    // Removing the current camera hands the role on; a target camera that
    // only changes its target keeps it.
    if (wasCurrent && hadTarget && id != 0) SetCurrentCamera(this);
  }
}

void CameraComponent::AssignReplacementShader(ObjectBase* shader, const char* tag) {
  replacementShader_ = shader != nullptr ? shader->GetInstanceId() : 0;
  replacementTag_.Assign(tag != nullptr ? tag : "");
}

void CameraComponent::SetPerLayerFarDistances(const float distances[32]) {
  std::memcpy(perLayerFarDistances_, distances, sizeof(perLayerFarDistances_));
}

// Copies the pose, the entity's layer and the view settings. This camera's stored render path,
// high-range switch, occlusion flag and per-layer distances stay as they were.
void CameraComponent::CopySettingsFrom(CameraComponent& other) {
  EntityObject* entity = GetEntity();
  EntityObject* otherEntity = other.GetEntity();
  TransformComponent* transform =
      entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
                        : nullptr;
  TransformComponent* otherTransform =
      otherEntity != nullptr
          ? static_cast<TransformComponent*>(otherEntity->FindComponentExactClass(TransformComponent::kClassId))
          : nullptr;
  // Position and rotation are taken in world space, so the two entities may have different
  // parents; the scale is the local one.
  if (transform != nullptr && otherTransform != nullptr) {
    transform->SetLocalScale(otherTransform->GetLocalScale());
    transform->SetWorldPosition(otherTransform->GetWorldPosition());
    transform->SetWorldRotation(otherTransform->GetWorldRotation());
  }
  if (entity != nullptr && otherEntity != nullptr) entity->SetLayer(static_cast<uint32_t>(otherEntity->GetLayer()));
  clearMode_ = other.clearMode_;
  backgroundColor_ = other.backgroundColor_;
  viewportRect_ = other.viewportRect_;
  layerFilter_ = other.layerFilter_;
  depth_ = other.depth_;
  velocity_ = other.velocity_;
  previousPosition_ = other.previousPosition_;
  orthoHalfHeight_ = other.orthoHalfHeight_;
  fieldOfView_ = other.fieldOfView_;
  nearClip_ = other.nearClip_;
  farClip_ = other.farClip_;
  aspect_ = other.aspect_;
  // The matrices travel with their dirty marks, so one that is stale in the other camera is
  // rebuilt here as well. This comes after the transform writes, whose own marks are thereby
  // replaced.
  worldToCamera_ = other.worldToCamera_;
  projection_ = other.projection_;
  worldToClip_ = other.worldToClip_;
  worldToCameraDirty_ = other.worldToCameraDirty_;
  projectionDirty_ = other.projectionDirty_;
  worldToClipDirty_ = other.worldToClipDirty_;
  implicitWorldToCamera_ = other.implicitWorldToCamera_;
  automaticAspect_ = other.automaticAspect_;
  orthographic_ = other.orthographic_;
  targetTexture_ = other.targetTexture_;
  replacementShader_ = other.replacementShader_;
  replacementTag_.Assign(other.replacementTag_.View());
  depthPrepassMask_ = other.depthPrepassMask_;
}

// --- Queries ---

// The render-texture format of depth textures: the desktop devices report
// depth textures through it, the OpenGL ES devices through their own flag.
constexpr int32_t kDepthTargetFormat = 1;

// Lowers the wanted path step by step, from deferred lighting to forward to vertex lit. An
// orthographic camera set to deferred gets forward at shader level 30, and one at shader level 10
// falls through to vertex lit.
int32_t CameraComponent::GetRenderPath() const {
  int32_t path = renderPath_;
  if (path == kRenderPathUseSettings) {
    const CameraServices& services = GetCameraServices();
    path = services.applicationRenderPath != nullptr ? services.applicationRenderPath() : kRenderPathForward;
  }
  const GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (path == kRenderPathDeferredLighting) {
    const bool deferredOk = orthographic_ == 0 && caps.shaderLevel >= 30 && RenderTargetsAvailable() &&
                            (caps.hasDepthTextures != 0 || caps.renderTextureFormats[kDepthTargetFormat] != 0) &&
                            caps.hasFramebufferObjects != 0 &&
                            caps.hasFragmentPrograms != 0 && caps.hasVertexPrograms != 0 &&
                            caps.maxDrawBuffers >= 1;
    if (!deferredOk) path = kRenderPathForward;
  }
  // A separate test rather than an else, so a path just lowered from deferred is checked too.
  if (path == kRenderPathForward) {
    if (!(caps.shaderLevel >= 20 && caps.hasFragmentPrograms != 0)) path = kRenderPathVertexLit;
  }
  return path;
}

bool CameraComponent::IsHdrActive() const {
  if (hdr_ == 0) return false;
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return false;
  const int32_t format = device->GetDefaultHighRangeTargetFormat();
  if (format < 0 || format >= kRenderTargetFormatSlots || GetGraphicsCapabilities().renderTextureFormats[format] == 0) {
    return false;
  }
  // Multisampling rules out high range except with deferred lighting: 4 samples on the forward
  // path give false.
  return AntiAliasingSamples() == 0 || GetRenderPath() == kRenderPathDeferredLighting;
}

bool CameraComponent::NeedsIntermediateTarget() {
  if (GetRenderPath() == kRenderPathDeferredLighting) return true;
  // Comes after the deferred test, so deferred lighting gets its intermediate target even here,
  // while effects after the opaque pass do not bring one about.
  if (MultisampleRestricted() && AntiAliasingSamples() > 1) return false;
  return renderQueues_ != nullptr && !renderQueues_->GetImageEffects().AfterOpaqueEffects().empty();
}

ObjectBase* CameraComponent::GetSkyMaterial() {
  const CameraServices& services = GetCameraServices();
  // A sky nobody can draw counts as none: the camera then clears its colour.
  if (services.getSkyMaterial == nullptr || services.drawSkyMaterial == nullptr) return nullptr;
  return services.getSkyMaterial(*this);
}

Vector3 CameraComponent::GetPosition() const {
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return Vector3::Zero();
  auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId));
  return transform != nullptr ? transform->GetWorldPosition() : Vector3::Zero();
}

// A target texture with a known size gives a rectangle at the origin whatever originAtZero says.
// With no target, one that no longer resolves or one whose size is not reported, the screen
// rectangle is used.
Rect CameraComponent::GetTargetRect(bool originAtZero) const {
  ObjectRef target = targetTexture_;
  if (ObjectBase* texture = target.Resolve()) {
    int32_t width = 0;
    int32_t height = 0;
    const CameraServices& services = GetCameraServices();
    if (services.getRenderTargetSize != nullptr && services.getRenderTargetSize(texture, width, height)) {
      return Rect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    }
  }
  Rect screen = GetRegistryScreenRect();
  if (originAtZero) {
    screen.x = 0.0f;
    screen.y = 0.0f;
  }
  return screen;
}

Rect CameraComponent::GetPixelViewportRect(bool originAtZero) const {
  const Rect target = GetTargetRect(originAtZero);
  Rect pixels(target.x + viewportRect_.x * target.width, target.y + viewportRect_.y * target.height,
              viewportRect_.width * target.width, viewportRect_.height * target.height);
  // Cuts off what reaches past the target: a viewport of (0.5, 0, 1, 1) on 800 by 600 starts as
  // 800 wide at x 400 and ends 400 wide. The automatic aspect uses this cut size.
  pixels.Intersect(target);
  return pixels;
}

bool CameraComponent::DrawsDirectlyToBackBuffer(bool needsIntermediate) const {
  if (needsIntermediate) return false;
  ObjectRef target = targetTexture_;
  if (target.Resolve() != nullptr) return false;
  // A multisampled back buffer that cannot be resolved into a texture leaves direct drawing as the
  // way out, whatever the clear mode.
  if (MultisampleRestricted() && AntiAliasingSamples() > 1) return true;
  // Depth-only and no clear keep the colour already in the back buffer, so such cameras draw
  // straight onto it.
  return clearMode_ != kClearToSky && clearMode_ != kClearToColor;
}

// The projection does not depend on the transform and stays valid; the clip matrix combines both
// and has to follow.
void CameraComponent::OnTransformChanged() {
  worldToCameraDirty_ = 1;
  worldToClipDirty_ = 1;
}

}  // namespace orrery
