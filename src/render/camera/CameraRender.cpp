// A camera turned into pixels: the render target and viewport chosen, the
// camera's built-in shader values published, the clear, the scene drawn
// through the render path, and the after-camera passes.
#include <cmath>
#include <cstring>

#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/time/ColorSpaceSetting.h"
#include "core/time/FrameTimeManager.h"
#include "render/RenderNames.h"
#include "render/RenderNodeData.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraDepthTextures.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/camera/ImageEffectChain.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/loop/CameraRenderQueues.h"
#include "render/loop/RenderLoopServices.h"
#include "render/loop/ReplacementShaderRendering.h"
#include "render/screen/CameraCullResults.h"
#include "render/screen/FlareList.h"
#include "render/screen/ScreenElements.h"

namespace orrery {

// DrawScene sends these to the camera's entity, one before the clear and one after the drawing,
// without an argument. A render whose caller passed a shader sends neither.
MessageIdentifier kCameraWillDrawMessage(kCameraWillDrawMessageName, 0, kMessageArgumentNone);
MessageIdentifier kCameraDidDrawMessage(kCameraDidDrawMessageName, 0, kMessageArgumentNone);

namespace {

// Built-in vectors and matrices the camera publishes (vectors 73-81: the
// lights and shadows write 33-55 while the camera's values must stay).
constexpr int32_t kCameraPositionVector = 73;
constexpr int32_t kProjectionInfoVector = 74;
constexpr int32_t kScreenInfoVector = 75;
constexpr int32_t kDepthBufferInfoVector = 76;
constexpr int32_t kTimeValuesVector = 77;
constexpr int32_t kTimeSineVector = 78;
constexpr int32_t kTimeCosineVector = 79;
constexpr int32_t kFrameDeltaVector = 81;
constexpr int32_t kCameraToWorldMatrix = 3;
constexpr int32_t kWorldToCameraMatrix = 4;
// The time values: (t / 20, t, 2t, 3t) and the sine and cosine rates.
constexpr float kTimeSlowFactor = 1.0f / 20.0f;
constexpr float kTimeFastFactor = 3.0f;
constexpr float kSineRateA = 1.0f / 8.0f;
constexpr float kSineRateB = 1.0f / 4.0f;
// Bounds of the published delta times.
constexpr float kMinimumPublishedDelta = 1e-4f;
constexpr float kMaximumPublishedDelta = 1.0f;

void SetVector(BuiltinShaderValues& values, int32_t index, float x, float y, float z, float w) {
  float* v = values.vectors[index];
  v[0] = x;
  v[1] = y;
  v[2] = z;
  v[3] = w;
}

// The negated comparison also catches NaN. A delta of 0 becomes 0.0001, which keeps the published
// reciprocal at 10000 at most, and 2.5 becomes 1.
float ClampDelta(float delta) {
  if (!(delta >= kMinimumPublishedDelta)) return kMinimumPublishedDelta;
  return delta > kMaximumPublishedDelta ? kMaximumPublishedDelta : delta;
}

// The camera's transform from its position and rotation only (no scale).
Matrix4x4 UnscaledCameraToWorld(CameraComponent& camera) {
  // Elements are stored by column, so each of the first three columns is one axis and is divided
  // by its length: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The position in the fourth
  // column stays, and a zero axis is left as it is to avoid dividing by zero.
  Matrix4x4 m = camera.GetCameraToWorldMatrix();
  for (int32_t column = 0; column < 3; ++column) {
    float length = 0.0f;
    for (int32_t row = 0; row < 3; ++row) length += m.m[column * 4 + row] * m.m[column * 4 + row];
    length = std::sqrt(length);
    if (length > 0.0f) {
      for (int32_t row = 0; row < 3; ++row) m.m[column * 4 + row] /= length;
    }
  }
  return m;
}

// SetupRender calls this last, when the target, viewport and matrices are already set on the
// device, whose projection flip is read here.
void PublishCameraValues(CameraComponent& camera, RenderDevice& device) {
  BuiltinShaderValues& values = device.GetBuiltinValues();
  const Vector3 position = camera.GetPosition();
  SetVector(values, kCameraPositionVector, position.x, position.y, position.z, 0.0f);
  const Matrix4x4 cameraToWorld = UnscaledCameraToWorld(camera);
  // Inverted from the scale-free matrix above, not taken from GetWorldToCameraMatrix, which
  // SetupRender gives the device as its view matrix.
  Matrix4x4 worldToCamera = Matrix4x4::Identity();
  (void)InvertMatrix4x4Affine(cameraToWorld, worldToCamera);
  std::memcpy(values.matrices[kCameraToWorldMatrix], cameraToWorld.m, sizeof(cameraToWorld.m));
  std::memcpy(values.matrices[kWorldToCameraMatrix], worldToCamera.m, sizeof(worldToCamera.m));

  // Without a time manager the time stays 0 and both deltas are raised to the lower bound.
  float t = 0.0f;
  float dt = 0.0f;
  float sdt = 0.0f;
  if (FrameTimeManager* time = GetFrameTimeManager()) {
    t = static_cast<float>(time->GetTimeSinceLevelLoad());
    dt = time->GetFrame().delta;
    sdt = time->GetFrame().smoothDelta;
  }
  // At t = 40 this holds (2, 40, 80, 120).
  SetVector(values, kTimeValuesVector, t * kTimeSlowFactor, t, 2.0f * t, t * kTimeFastFactor);
  SetVector(values, kTimeSineVector, std::sin(t * kSineRateA), std::sin(t * kSineRateB), std::sin(t * 0.5f),
            std::sin(t));
  SetVector(values, kTimeCosineVector, std::cos(t * kSineRateA), std::cos(t * kSineRateB), std::cos(t * 0.5f),
            std::cos(t));
  // Clamped before the reciprocals are taken, so neither divides by zero.
  dt = ClampDelta(dt);
  sdt = ClampDelta(sdt);
  SetVector(values, kFrameDeltaVector, dt, 1.0f / dt, sdt, 1.0f / sdt);

  const float nearPlane = camera.GetProjectionNear();
  const float farPlane = camera.GetProjectionFar();
  SetVector(values, kProjectionInfoVector, device.GetFlipProjectionY() ? -1.0f : 1.0f, nearPlane, farPlane,
            farPlane != 0.0f ? 1.0f / farPlane : 0.0f);
  const Rect pixels = camera.GetPixelViewportRect(true);
  // An empty rectangle is published with its real size, but the reciprocals use 1 in its place.
  // For 800 by 600 the last two values are 1.00125 and about 1.00167.
  const float w = pixels.width > 0.0f ? pixels.width : 1.0f;
  const float h = pixels.height > 0.0f ? pixels.height : 1.0f;
  SetVector(values, kScreenInfoVector, pixels.width, pixels.height, 1.0f + 1.0f / w, 1.0f + 1.0f / h);
  // Factors that turn a depth z, 0 at the near plane and 1 at the far plane, back into distance.
  // With near 0.5 and far 100 the ratio is 200 and the vector (-199, 200, -1.99, 2). Then 1 /
  // (-199z + 200) is the distance as a fraction of far, 0.005 at z = 0 and 1 at z = 1, and 1 /
  // (-1.99z + 2) is the distance itself, 0.5 and 100.
  const float ratio = nearPlane != 0.0f ? farPlane / nearPlane : 0.0f;
  const float inverseFar = farPlane != 0.0f ? 1.0f / farPlane : 0.0f;
  SetVector(values, kDepthBufferInfoVector, 1.0f - ratio, ratio, (1.0f - ratio) * inverseFar, ratio * inverseFar);
  UpdateDeviceFrustum(device);
}

// Makes the texture (null: the back buffer) the active target.
void ActivateTarget(RenderDevice& device, ObjectBase* texture, int32_t face) {
  const RenderLoopServices& services = GetRenderLoopServices();
  if (texture != nullptr && services.activateRenderTarget != nullptr && services.activateRenderTarget(texture, face)) {
    return;
  }
  // Reached for a null texture and also for one the service could not activate, so drawing falls
  // back to the back buffer. Without the service, or if it declines, the device is bound directly.
  if (services.activateRenderTarget != nullptr && services.activateRenderTarget(nullptr, -1)) return;
  device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device.SetActiveRenderTexture(nullptr);
}

bool TargetWritesSrgb(ObjectBase* target) {
  // For the back buffer the colour space setting decides; a texture is asked about through the
  // service, and without that service it counts as not sRGB.
  if (target == nullptr) return GetColorSpaceSetting() == 1;
  const RenderLoopServices& services = GetRenderLoopServices();
  return services.isSrgbRenderTarget != nullptr && services.isSrgbRenderTarget(target);
}

}  // namespace

int32_t ClearFlagsForMode(int32_t clearMode, bool hasSky) {
  constexpr int32_t kAll = kClearColor | kClearDepth | kClearStencil;
  switch (clearMode) {
    // Colour is left alone because the sky will cover it. Without a sky nothing would, so the mode
    // then clears everything, as unknown modes do.
    case kClearToSky: return hasSky ? kClearDepth | kClearStencil : kAll;
    case kClearDepthOnly: return kClearDepth | kClearStencil;
    case kClearNone: return 0;
    default: return kAll;
  }
}

void ClearCamera(int32_t clearMode, const Rect& pixelRect, const ColorRGBA& color, bool hasSky, float depth,
                 int32_t stencil) {
  const int32_t flags = ClearFlagsForMode(clearMode, hasSky);
  RenderDevice* device = GetRenderDevice();
  // Leaves before the scissor is touched when the mode clears nothing.
  if (flags == 0 || device == nullptr) return;
  ViewportRect rect{};
  RoundRectToViewport(pixelRect, rect);
  MirrorViewportForBackBuffer(*device, rect);
  // The scissor confines the clear to the camera's rectangle, so a camera covering part of a
  // target leaves the rest of it intact. It is switched off afterwards so that later draws are not
  // cut.
  device->SetScissorRect(rect.x, rect.y, rect.width, rect.height);
  const float rgba[4] = {color.r, color.g, color.b, color.a};
  device->Clear(flags, rgba, depth, stencil);
  device->DisableScissor();
}

Rect CameraComponent::GetCurrentTargetRect() const {
  // An intermediate texture is the camera's alone and drawn whole; the
  // camera's own target texture is drawn only in its viewport.
  ObjectRef own = targetTexture_;
  // A camera with a 400 by 300 viewport at (100, 50) gets (0, 0, 400, 300) in an intermediate
  // texture of that size, but keeps its offset in its own texture or the back buffer. If the size
  // cannot be had, the viewport is used as well.
  if (currentTarget_ != nullptr && currentTarget_ != own.Resolve()) {
    int32_t width = 0;
    int32_t height = 0;
    const CameraServices& services = GetCameraServices();
    if (services.getRenderTargetSize != nullptr && services.getRenderTargetSize(currentTarget_, width, height)) {
      return Rect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    }
  }
  return GetPixelViewportRect(false);
}

void CameraComponent::SetupRender(int32_t flags) {
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  // Refreshed first, because PrepareTargets below is given the result.
  hdrActive_ = IsHdrActive() ? 1 : 0;
  const bool needsIntermediate = NeedsIntermediateTarget();
  ImageEffectChain& effects = renderQueues_->GetImageEffects();
  if ((flags & kRenderPrepareImageEffects) != 0) effects.PrepareTargets(needsIntermediate, hdrActive_ != 0);
  ObjectRef target = targetTexture_;
  ObjectBase* targetTexture = target.Resolve();
  // These cameras draw straight to the back buffer even if the effect chain holds a target. A
  // clear mode that keeps colour relies on what is already there, which an intermediate texture
  // would not show.
  if (!needsIntermediate && targetTexture == nullptr &&
      ((GetGraphicsCapabilities().depthTargetNeedsColor != 0 &&
        GetCameraServices().antiAliasingSamples != nullptr && GetCameraServices().antiAliasingSamples() > 1) ||
       (clearMode_ != kClearToSky && clearMode_ != kClearToColor))) {
    currentTarget_ = nullptr;
  } else {
    // The chain's target takes precedence over the camera's own texture. If both are null, the
    // camera draws to the back buffer.
    ObjectBase* effectTarget =
        (flags & kRenderAlternativeSource) != 0 ? effects.GetAlternativeTarget() : effects.GetSceneTarget();
    currentTarget_ = effectTarget != nullptr ? effectTarget : targetTexture;
  }
  CameraRegistry& registry = GetCameraRegistry();
  // Recorded in the registry even when the flags do not ask for the target to be set up.
  RoundRectToViewport(GetPixelViewportRect(false), registry.CurrentViewport());
  if ((flags & kRenderSetupTarget) != 0) {
    // A face applies only to a texture; currentCubeFace_ is set by RenderFaceViews and goes back
    // to -1 when it ends.
    ActivateTarget(*device, currentTarget_, currentTarget_ != nullptr ? currentCubeFace_ : -1);
    ViewportRect viewport = registry.CurrentViewport();
    // Only the local copy changes to the target's rectangle; the registry keeps the camera's own
    // viewport. Mirroring comes last, so it works on the rectangle finally chosen.
    if (currentTarget_ != nullptr) RoundRectToViewport(GetCurrentTargetRect(), viewport);
    MirrorViewportForBackBuffer(*device, viewport);
    device->SetViewport(viewport.x, viewport.y, viewport.width, viewport.height);
  }
  device->SetProjectionMatrix(GetProjectionMatrix().m);
  device->SetViewMatrix(GetWorldToCameraMatrix().m);
  PublishCameraValues(*this, *device);
}

// Leaves this camera current; putting the earlier one back is up to the caller.
void CameraComponent::SetupRenderAsCurrent() {
  GetCameraRegistry().SetCurrentCamera(this);
  SetupRender(kRenderEvenWhenDisabled | kRenderSetupTarget);
}

void CameraComponent::DrawSky() {
  if (clearMode_ != kClearToSky) return;
  ObjectBase* sky = GetSkyMaterial();
  const CameraServices& services = GetCameraServices();
  if (sky != nullptr && services.drawSkyMaterial != nullptr) services.drawSkyMaterial(sky, *this);
}

void CameraComponent::Clear() {
  ClearCamera(clearMode_, GetCurrentTargetRect(), backgroundColor_, GetSkyMaterial() != nullptr, 1.0f, 0);
  // With a sky present the clear above leaves colour untouched, so the sky has to follow it.
  if (clearMode_ == kClearToSky && GetSkyMaterial() != nullptr) DrawSky();
}

// Draws from cullResults_, so the camera must be culled before Render is called, as CullAndRender,
// RenderOnDemand and RenderFaceViews do.
void CameraComponent::DrawScene(bool skipMessages, ObjectBase* replacementShader, const char* replacementTag) {
  RenderDevice* device = GetRenderDevice();
  if (!IsRenderable(*this) || device == nullptr) return;
  MessageArgument argument;
  if (!skipMessages) SendMessageToEntity(kCameraWillDrawMessage, &argument);
  device->SetFramebufferSrgbConversion(TargetWritesSrgb(currentTarget_));
  // With a replacement shader the sky counts as absent, so the sky mode also clears colour to the
  // background.
  ObjectBase* sky = replacementShader != nullptr ? nullptr : GetSkyMaterial();
  ClearCamera(clearMode_, GetCurrentTargetRect(), ColorToActiveSpace(backgroundColor_), sky != nullptr, 1.0f, 0);
  // The conversion is on for the clear only; the drawing that follows starts with it off.
  device->SetFramebufferSrgbConversion(false);
  if (replacementShader != nullptr) {
    RenderWithReplacementShader(cullResults_, replacementShader, replacementTag);
  } else {
    RenderCameraQueues(*renderQueues_, GetRenderPath(), cullResults_, false);
  }
  device->SetNormalizationMode(0, false);
  if (!skipMessages) SendMessageToEntity(kCameraDidDrawMessage, &argument);
}

void CameraComponent::Render(int32_t flags, ObjectBase* replacementShader, const char* replacementTag) {
  if (!IsRenderable(*this) || GetRenderDevice() == nullptr) return;
  // Tells a shader passed by the caller from the camera's own. The caller's turns off messages,
  // image effects, flares, script hooks and screen elements; the camera's own skips only the
  // flares and script hooks.
  const bool shaderGiven = replacementShader != nullptr;
  if (!shaderGiven) {
    ObjectRef own(replacementShader_);
    replacementShader = own.Resolve();
    replacementTag = replacementTag_.CStr();
  }
  // Must be matched by the lowering below, so no return may be added between them:
  // CurrentRegistryCameraView relies on the depth being 0 outside a render.
  RaiseRenderNestingDepth();
  const Vector3 position = GetPosition();
  if (FrameTimeManager* time = GetFrameTimeManager()) {
    // A move of 0.5 units with an inverse delta of 60 gives a speed of 30 units per second.
    // Without a time manager the old velocity stays.
    velocity_ = (position - previousPosition_) * time->GetFrame().inverseDelta;
  }
  previousPosition_ = position;
  CameraRegistry& registry = GetCameraRegistry();
  registry.SetCurrentCamera(this);
  // Comes before SetupRender, so that the target, viewport and matrices set there are the ones
  // DrawScene starts with.
  RenderCameraDepthTextures(*this);
  SetupRender(flags | (shaderGiven ? 0 : kRenderPrepareImageEffects));
  DrawScene(shaderGiven, replacementShader, replacementTag);
  // Held as a reference and resolved at each use, not kept as a pointer across the script calls
  // below.
  ObjectRef target = targetTexture_;
  // Enabled is tested again here and before the screen elements, since handlers and scripts run in
  // between may disable the camera; the flag overrides both tests.
  if ((flags & kRenderEvenWhenDisabled) != 0 || IsEnabled()) {
    if (replacementShader == nullptr) {
      DrawFlaresOfCamera(*this);
      registry.RunCameraScriptHooks();
    }
    if (!shaderGiven) RunImageEffectStage(*renderQueues_, target.Resolve(), false);
  }
  // Targets of a render that ran no final stage go back to the pool.
  renderQueues_->GetImageEffects().ReleaseAll();
  // The chain's targets have just been released, so currentTarget_ must stop pointing at one. The
  // screen elements are drawn with the camera's own texture, or the back buffer, as the current
  // target.
  currentTarget_ = target.Resolve();
  if (((flags & kRenderEvenWhenDisabled) != 0 || IsEnabled()) && !shaderGiven) DrawScreenElementsOfCamera(*this);
  LowerRenderNestingDepth();
  // Transient nodes and queue temporaries are given up only after the last pass that could draw
  // from them.
  DestroyTransientNodes(transientNodes_, 0);
  renderQueues_->ReleaseTemporaries();
}

}  // namespace orrery
