// CameraComponent (class 20): the component that turns an entity into a
// viewpoint. It stores the camera settings (clear mode, background colour,
// normalised viewport, clip planes, field of view or orthographic size,
// depth, layer filter, render path, target texture, high-range switch), the
// run-time state of one rendered frame (cached matrices with dirty marks,
// the cull results, its transient nodes) and its place in the camera
// registry, which it joins while enabled on an active entity.
//
// Matrices and point conversions: CameraMatrices.cpp. Culling:
// CameraCulling.cpp. Main thread only; setters only mark, the matrix getters
// rebuild.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/math/LayerMask.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/archive/StoredMathRecordViews.h"
#include "core/text/LabeledString.h"
#include "render/CullingGeometry.h"
#include "render/CullingParameters.h"
#include "render/StoredLayerMask.h"
#include "render/screen/CameraCullResults.h"

namespace orrery {

class CameraRenderQueues;
struct ImageEffectEntry;
class TransientRenderNode;

// CameraClearMode.
inline constexpr int32_t kClearToSky = 1;
inline constexpr int32_t kClearToColor = 2;
inline constexpr int32_t kClearDepthOnly = 3;
inline constexpr int32_t kClearNone = 4;

// RenderPathKind.
inline constexpr int32_t kRenderPathUseSettings = -1;
inline constexpr int32_t kRenderPathVertexLit = 0;
inline constexpr int32_t kRenderPathForward = 1;
inline constexpr int32_t kRenderPathDeferredLighting = 2;

// TransparentSortRule.
inline constexpr int32_t kSortByProjection = 0;
inline constexpr int32_t kSortByDistance = 1;
inline constexpr int32_t kSortByViewDepth = 2;

// DepthPrepassMask.
inline constexpr int32_t kPrepassDepth = 1;
inline constexpr int32_t kPrepassDepthNormals = 2;

// Defaults and limits of the stored settings.
inline constexpr float kDefaultNearClip = 0.3f;
inline constexpr float kDefaultFarClip = 1000.0f;
inline constexpr float kDefaultFieldOfView = 60.0f;
// The same value as the screen-projection far constant of the pixel
// projections (DeviceMatrixHelpers.h).
inline constexpr float kDefaultOrthoHalfHeight = 100.0f;
inline constexpr ColorRGBA kDefaultBackgroundColor{0.12f, 0.16f, 0.24f, 0.0f};
inline constexpr float kMinimumNearClip = 0.01f;
inline constexpr float kMinimumNearFarGap = 0.01f;
inline constexpr int32_t kCameraStoredVersion = 2;
inline constexpr int32_t kCameraResultsReserve = 200;

class CameraComponent : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(CameraComponent, BehaviourBase, 20)
  ORRERY_DECLARE_TRANSFER(CameraComponent)
 public:
  CameraComponent(AllocationLabel label, ObjectCreationMode mode);
  ~CameraComponent() override;

  static void InitClass();

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  bool CheckConsistency() const override;
  void AttachToManager() override;
  void DetachFromManager() override;
  // Repairs the render path and the clip planes (no report).
  void RepairSettings();

  // --- Setters ---
  void SetFieldOfView(float degrees);
  void SetNearClip(float distance);
  void SetFarClip(float distance);
  void SetOrthoHalfHeight(float halfHeight);
  void SetOrthographic(bool orthographic);
  void SetAspect(float aspect);
  void UseAutomaticAspect();
  void RefreshAutomaticAspect();
  void SetViewportRect(const Rect& rect);
  void SetPixelRect(const Rect& pixels);
  void SetBackgroundColor(const ColorRGBA& color) { backgroundColor_ = color; }
  void SetClearMode(int32_t mode) { clearMode_ = mode; }
  void SetLayerFilter(LayerMask mask) { layerFilter_ = mask; }
  void SetTransparentSortRule(int32_t rule) { transparentSortRule_ = rule; }
  void SetDepthPrepassMask(int32_t mask) { depthPrepassMask_ = mask; }
  void SetDepth(float depth);
  void SetTargetTexture(ObjectBase* texture);
  void AssignReplacementShader(ObjectBase* shader, const char* tag);
  void CopySettingsFrom(CameraComponent& other);
  void SetOcclusionCulling(bool on) { occlusionCulling_ = on ? 1 : 0; }
  void SetPerLayerFarDistances(const float distances[32]);
  void SetPerLayerDistancesSpherical(bool spherical) { perLayerDistancesSpherical_ = spherical ? 1 : 0; }
  void SetRenderPath(int32_t path) { renderPath_ = path; }

  // --- Queries ---
  int32_t GetRenderPath() const;
  bool IsHdrActive() const;
  bool NeedsIntermediateTarget();
  ObjectBase* GetSkyMaterial();
  Vector3 GetPosition() const;
  Rect GetTargetRect(bool originAtZero) const;
  Rect GetPixelViewportRect(bool originAtZero) const;
  bool DrawsDirectlyToBackBuffer(bool needsIntermediate) const;

  int32_t GetClearMode() const { return clearMode_; }
  const ColorRGBA& GetBackgroundColor() const { return backgroundColor_; }
  const Rect& GetViewportRect() const { return viewportRect_; }
  LayerMask GetLayerFilter() const { return layerFilter_; }
  float GetDepth() const { return depth_; }
  float GetFieldOfView() const { return fieldOfView_; }
  float GetNearClip() const { return nearClip_; }
  float GetFarClip() const { return farClip_; }
  float GetOrthoHalfHeight() const { return orthoHalfHeight_; }
  bool IsOrthographic() const { return orthographic_ != 0; }
  float GetAspect() const { return aspect_; }
  bool IsAutomaticAspect() const { return automaticAspect_ != 0; }
  int32_t GetStoredRenderPath() const { return renderPath_; }
  int32_t GetTransparentSortRule() const { return transparentSortRule_; }
  int32_t GetDepthPrepassMask() const { return depthPrepassMask_; }
  bool GetHdr() const { return hdr_ != 0; }
  void SetHdr(bool hdr) { hdr_ = hdr ? 1 : 0; }
  bool GetOcclusionCulling() const { return occlusionCulling_ != 0; }
  const float* GetPerLayerFarDistances() const { return perLayerFarDistances_; }
  bool ArePerLayerDistancesSpherical() const { return perLayerDistancesSpherical_ != 0; }
  ObjectRef GetTargetTextureRef() const { return targetTexture_; }
  InstanceId GetReplacementShader() const { return replacementShader_; }
  const LabeledString& GetReplacementTag() const { return replacementTag_; }
  const Vector3& GetVelocity() const { return velocity_; }

  // --- Matrices, projections and conversions (CameraMatrices.cpp) ---
  const Matrix4x4& GetWorldToCameraMatrix();
  void SetWorldToCameraMatrix(const Matrix4x4& m);
  void UseImplicitWorldToCamera();
  Matrix4x4 GetCameraToWorldMatrix();
  const Matrix4x4& GetProjectionMatrix();
  void SetProjectionMatrix(const Matrix4x4& m);
  void UseImplicitProjection();
  const Matrix4x4& GetWorldToClipMatrix();
  void MakeProjectionWithNear(float nearDistance, Matrix4x4& out) const;
  void MakeProjectionWithClip(float nearDistance, float farDistance, Matrix4x4& out) const;
  float GetProjectionNear();
  float GetProjectionFar();
  void CalculateCullingPlanes(const Matrix4x4& m, float far, Plane planes[6], float& base, bool forceAxisPlanes);
  Vector3 WorldToScreen(const Vector3& p, bool* ok = nullptr);
  Vector3 ScreenToWorld(const Vector3& s);
  Vector3 WorldToViewport(const Vector3& p);
  Vector3 ViewportToWorld(const Vector3& v);
  Vector3 ScreenToViewport(const Vector3& s) const;
  Vector3 ViewportToScreen(const Vector3& v) const;
  Ray RayThroughScreen(const Vector3& s);
  Ray RayThroughViewport(const Vector3& v);
  Vector3 ViewportToCameraSpace(const Vector3& v);
  float GetFarPlaneWorldWidth();
  // The world distance between the viewport's left and right edges on the
  // near plane.
  float GetViewportWorldWidthAtNear();
  bool IsWorldToCameraImplicit() const { return implicitWorldToCamera_ != 0; }
  bool IsProjectionImplicit() const { return implicitProjection_ != 0; }
  bool IsProjectionDirty() const { return projectionDirty_ != 0; }
  bool IsWorldToCameraDirty() const { return worldToCameraDirty_ != 0; }
  bool IsWorldToClipDirty() const { return worldToClipDirty_ != 0; }
  // The transform-changed handler.
  void OnTransformChanged();

  // --- Culling (CameraCulling.cpp) ---
  // Empties the cull results; a renderable camera culls the scene into them
  // with the parameters of `cullingCamera` (normally itself).
  void Cull(CameraComponent& cullingCamera, bool force, bool useOcclusion);
  void CullSelf() { Cull(*this, false, occlusionCulling_ != 0); }
  CullResults& GetCullResults() { return cullResults_; }
  GrowableArray<TransientRenderNode*>& GetTransientNodes() { return transientNodes_; }
  CameraCullContext* GetCullContext() const { return cullContext_; }

  // --- Rendering (CameraRender.cpp) ---
  // Draws the camera's cull results (flags: kRender... of CameraRegistry.h);
  // a replacement shader (null: the camera's own) draws every object with
  // that shader's passes of the matching tag.
  void Render(int32_t flags, ObjectBase* replacementShader, const char* replacementTag);
  // Chooses the target, sets viewport and matrices, publishes the camera's
  // built-in shader values.
  void SetupRender(int32_t flags);
  void SetupRenderAsCurrent();
  void DrawScene(bool skipMessages, ObjectBase* replacementShader, const char* replacementTag);
  // Clears the camera's target rectangle now, with the stored colour.
  void Clear();
  void DrawSky();
  // The target being drawn into (null: the back buffer).
  ObjectBase* GetCurrentTarget() const { return currentTarget_; }
  Rect GetCurrentTargetRect() const;
  CameraRenderQueues& GetRenderQueues() { return *renderQueues_; }
  void SetCurrentTarget(ObjectBase* target) { currentTarget_ = target; }
  // The camera's image effects (ImageEffectChain.cpp).
  void AddImageEffect(const ImageEffectEntry& entry);
  void RemoveImageEffect(const ImageEffectEntry& entry);

  // --- Rendering outside the camera loop (CameraOnDemand.cpp) ---
  // Renders once now (flags as for Render; kRenderKeepState skips saving
  // and restoring the device state around it): makes the camera current,
  // refreshes an automatic aspect, culls with the camera's occlusion flag,
  // then renders.
  void RenderOnDemand(int32_t flags, ObjectBase* replacementShader, const char* replacementTag);
  // Clears the camera's target rectangle now by its clear mode and
  // background colour (the sky for the sky mode); the device state around
  // it is kept.
  void ClearNow();
  // Renders the camera's view from its position into the faces of a cube
  // render target (bit i of faceMask: face i, in +X, -X, +Y, -Y, +Z, -Z
  // order) with a square 90-degree view each; the camera's settings are
  // restored afterwards. False when the device cannot render into cube
  // maps or is not ready. The caller makes sure the target is a cube.
  bool RenderToCubeFaces(ObjectBase* cubeTarget, int32_t faceMask);
  // The cube face being drawn (-1 outside RenderToCubeFaces).
  int32_t GetCurrentCubeFace() const { return currentCubeFace_; }
  // The same views, each drawn into a pooled square target and read back
  // into that face of a cube texture held in memory (CameraCubeImage.cpp);
  // faces outside the mask keep their pixels. False, with one report, for
  // no texture, a pixel format faces cannot be read into, pixels not kept,
  // no pooled target or a camera that draws nothing; false without one when
  // the device cannot render into cube maps or is not ready.
  bool RenderToCubeImage(ObjectBase* cubeImage, int32_t faceMask);

 private:
  void MarkProjection() {
    projectionDirty_ = 1;
    worldToClipDirty_ = 1;
  }
  void ReAddToRegistry();
  float ComputeAutomaticAspect() const;
  // The face loop of the cube renders: each masked face's view drawn into
  // `target` (that face of it when `cubeFaces`), then `afterFace` called;
  // the camera's settings are put back afterwards.
  bool RenderFaceViews(ObjectBase* target, bool cubeFaces, int32_t faceMask, void (*afterFace)(void*, int32_t),
                       void* context);

  CullResults cullResults_{kLabelCullNotifyList};
  int32_t currentCubeFace_ = -1;
  int32_t clearMode_ = kClearToSky;
  ColorRGBA backgroundColor_ = kDefaultBackgroundColor;
  Rect viewportRect_{0.0f, 0.0f, 1.0f, 1.0f};
  GrowableArray<TransientRenderNode*> transientNodes_{44};
  LayerMask layerFilter_ = LayerMask::All();
  float depth_ = 0.0f;
  Vector3 velocity_;
  Vector3 previousPosition_;
  float orthoHalfHeight_ = kDefaultOrthoHalfHeight;
  float fieldOfView_ = kDefaultFieldOfView;
  float nearClip_ = kDefaultNearClip;
  float farClip_ = kDefaultFarClip;
  int32_t renderPath_ = kRenderPathUseSettings;
  float perLayerFarDistances_[32] = {};
  uint8_t perLayerDistancesSpherical_ = 0;
  float aspect_ = 1.0f;
  int32_t transparentSortRule_ = kSortByProjection;
  CameraCullContext* cullContext_ = nullptr;
  Matrix4x4 worldToCamera_ = Matrix4x4::Identity();
  Matrix4x4 projection_ = Matrix4x4::Identity();
  Matrix4x4 worldToClip_ = Matrix4x4::Identity();
  // GetCameraToWorldMatrix's inverse and the world-to-camera matrix it was
  // made from (valid once kept).
  Matrix4x4 cameraToWorld_ = Matrix4x4::Identity();
  Matrix4x4 cameraToWorldSource_ = Matrix4x4::Identity();
  uint8_t cameraToWorldKept_ = 0;
  uint8_t worldToCameraDirty_ = 1;
  uint8_t projectionDirty_ = 1;
  uint8_t worldToClipDirty_ = 1;
  uint8_t implicitWorldToCamera_ = 1;
  uint8_t implicitProjection_ = 1;
  uint8_t automaticAspect_ = 1;
  uint8_t orthographic_ = 0;
  uint8_t occlusionCulling_ = 1;
  ObjectRef targetTexture_;
  uint8_t hdr_ = 0;
  uint8_t hdrActive_ = 0;
  InstanceId replacementShader_ = 0;
  LabeledString replacementTag_{kLabelString};
  int32_t depthPrepassMask_ = 0;
  ObjectBase* currentTarget_ = nullptr;
  CameraRenderQueues* renderQueues_ = nullptr;
};

// --- Free helpers of the camera matrices ---
// Left, right, bottom, top, near, far of a clip matrix, normalised.
void ExtractFrustumPlanes(const Matrix4x4& m, Plane out[6]);
void ExtractNearPlane(const Matrix4x4& m, Plane& out);
// World point to screen point within the viewport; false (zero) when the
// point lies in the camera plane.
bool ProjectPoint(const Vector3& p, const Matrix4x4& cameraToWorld, const Matrix4x4& worldToClip,
                  const Rect& viewport, Vector3& out);
bool UnprojectPoint(const Vector3& s, const Matrix4x4& cameraToWorld, const Matrix4x4& clipToWorld,
                    const Rect& viewport, Vector3& out);
bool HasOffDiagonal3x3(const Matrix4x4& m);
ColorRGBA ColorRGBA32ToColorRGBA(const ColorRGBA32& color);
// The clip-space depth UnprojectPoint starts from and the offset of the
// second point of RayThroughScreen.
inline constexpr float kUnprojectClipDepth = 0.95f;
inline constexpr float kRayProbeOffset = 1.0f;
inline constexpr float kUnprojectEpsilon = 1e-6f;

// --- Culling (CameraCulling.cpp) ---
bool IsRenderable(const CameraComponent& camera);
void BuildCullingParameters(CameraComponent& camera, CullingParameters& params, bool useOcclusion);
// The smallest |field of view| and |orthographic size| a renderable camera
// has, and the smallest viewport side.
inline constexpr float kRenderableMinimum = 1e-5f;
inline constexpr float kViewportEpsilon = 1e-5f;

// Sent to the camera's entity before it culls, before and after it draws.
extern MessageIdentifier kCameraWillCullMessage;
extern MessageIdentifier kCameraWillDrawMessage;
extern MessageIdentifier kCameraDidDrawMessage;

// --- Drawing (CameraRender.cpp) ---
// Clears the rectangle (pixels of the active target) by clear mode: sky
// mode with a sky clears depth and stencil, sky mode without one, colour
// mode and unknown modes everything, depth mode depth and stencil, none
// nothing.
void ClearCamera(int32_t clearMode, const Rect& pixelRect, const ColorRGBA& color, bool hasSky, float depth,
                 int32_t stencil);
// The clear bits ClearCamera uses (0: no clear).
int32_t ClearFlagsForMode(int32_t clearMode, bool hasSky);

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void CameraComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kCameraStoredVersion);
  uint32_t clearMode = static_cast<uint32_t>(clearMode_);
  transfer.Transfer(clearMode, "clearMode", 0x800);
  clearMode_ = static_cast<int32_t>(clearMode);
  StoredColorView background{&backgroundColor_};
  transfer.Transfer(background, "backgroundColor", 0x800);
  StoredRectView viewport{&viewportRect_};
  transfer.Transfer(viewport, "viewportRect");
  transfer.Transfer(nearClip_, "nearClip");
  transfer.Transfer(farClip_, "farClip");
  transfer.Transfer(fieldOfView_, "fieldOfView", 0x800);
  transfer.Transfer(orthographic_, "orthographic");
  transfer.Align();
  transfer.Transfer(orthoHalfHeight_, "orthoHalfHeight");
  transfer.Transfer(depth_, "depth");
  StoredLayerMask layers{&layerFilter_};
  transfer.Transfer(layers, "layerFilter");
  transfer.Transfer(renderPath_, "renderPath");
  transfer.Transfer(targetTexture_, "targetTexture");
  transfer.Transfer(hdr_, "hdr");
  // Settings from content are repaired as soon as they are read.
  if constexpr (TransferFunction::kIsReading) RepairSettings();
}

}  // namespace orrery
