// A camera culls the renderer scene into its cull results: the renderability
// test, the culling parameters built from the camera (its clip planes, with
// the near and far planes rebuilt from its axis, and the per-layer cull
// distances), and the cull itself through the camera's cull context.
#include <cmath>

#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "render/RenderNames.h"
#include "render/RendererScene.h"
#include "render/camera/BakedCullCountLog.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/camera/DeviceMatrixHelpers.h"

namespace orrery {

// Sent from Cull to the entity of the camera being rendered, before the culling parameters are
// built.
MessageIdentifier kCameraWillCullMessage(kCameraWillCullMessageName, 0, kMessageArgumentNone);

bool IsRenderable(const CameraComponent& camera) {
  const Rect& viewport = camera.GetViewportRect();
  if (!(viewport.width > kViewportEpsilon && viewport.height > kViewportEpsilon)) return false;
  if (!(viewport.x < 1.0f && viewport.x + viewport.width > 0.0f)) return false;
  if (!(viewport.y < 1.0f && viewport.y + viewport.height > 0.0f)) return false;
  if (!(camera.GetNearClip() < camera.GetFarClip())) return false;
  // The absolute value lets a negative half height or field of view through; only sizes too close
  // to zero are refused. An orthographic camera may have a near plane at or behind its position, a
  // perspective one may not.
  if (camera.IsOrthographic()) return std::fabs(camera.GetOrthoHalfHeight()) >= kRenderableMinimum;
  return camera.GetNearClip() > 0.0f && std::fabs(camera.GetFieldOfView()) >= kRenderableMinimum;
}

void BuildCullingParameters(CameraComponent& camera, CullingParameters& params, bool useOcclusion) {
  params.worldToClip = camera.GetWorldToClipMatrix();
  params.cameraPosition = camera.GetPosition();
  float base = 0.0f;
  // Besides the planes this yields base, the offset that turns a distance from the camera into the
  // d of a far plane at that distance; the planar layer distances below depend on it.
  camera.CalculateCullingPlanes(params.worldToClip, camera.GetFarClip(), params.planes, base, false);
  params.lodPosition = params.cameraPosition;
  params.lodFieldOfView = camera.GetFieldOfView();
  params.lodOrthographicSize = camera.GetOrthoHalfHeight();
  // The viewport comes from content and scripts: any value, NaN included.
  params.lodPixelHeight = TruncateSaturated(camera.GetPixelViewportRect(false).height);
  params.planeCount = kFrustumPlaneCount;
  params.layerCullMode = kLayerCullNone;
  params.orthographic = camera.IsOrthographic() ? 1 : 0;
  params.occlusionCullingOn = useOcclusion ? 1 : 0;
  params.layerFilter = camera.GetLayerFilter();
  params.lodMasks = nullptr;
  params.lodMaskCount = 0;
  params.queryResult = nullptr;
  const float* distances = camera.GetPerLayerFarDistances();
  if (camera.ArePerLayerDistancesSpherical()) {
    // Spherical distances are handed over as they are, zeros included, without base or the far
    // clip.
    for (int32_t i = 0; i < kLayerCount; ++i) params.layerFarDistances[i] = distances[i];
    params.layerCullMode = kLayerCullSpherical;
  } else {
    for (int32_t i = 0; i < kLayerCount; ++i) {
      // A zero distance means the camera's far clip. With base 10 and far clip 1000, a layer
      // distance of 50 gives 60 and a zero gives 1010, the d of the far plane itself.
      params.layerFarDistances[i] = base + (distances[i] != 0.0f ? distances[i] : camera.GetFarClip());
    }
    params.layerCullMode = kLayerCullPlanar;
  }
}

// The view comes from cullingCamera, but the renderability test, message, script hook, entity
// state and results belong to this camera. Results are cleared first, so an early return leaves
// them empty.
void CameraComponent::Cull(CameraComponent& cullingCamera, bool force, bool useOcclusion) {
  cullResults_.Clear();
  if (!IsRenderable(*this)) return;
  // Paired with the lowering at the end; a return added in between would leave the depth raised.
  RaiseRenderNestingDepth();
  MessageArgument argument;
  SendMessageToEntity(kCameraWillCullMessage, &argument);
  CullingParameters params;
  // Built after the message, so what a handler changes on the culling camera counts in this cull.
  // The script hook below runs later, and its changes to the camera no longer reach these values.
  BuildCullingParameters(cullingCamera, params, useOcclusion);
  if (layerFilter_.bits != 0) {
    const CameraServices& services = GetCameraServices();
    if (services.scriptCullingHook != nullptr) services.scriptCullingHook(*this, layerFilter_.bits);
  }
  EntityObject* entity = GetEntity();
  // Force overrides a missing or inactive entity and a disabled camera, but not the renderability
  // test above.
  if ((entity != nullptr && entity->IsActiveInHierarchy() && IsEnabled()) || force) {
    // Created at the first cull that gets this far and reused by later ones.
    if (cullContext_ == nullptr) cullContext_ = new CameraCullContext;
    cullContext_->Cull(params, GetRendererScene(), cullResults_, &transientNodes_);
    BakedCullCounts counts;
    if (GetRendererScene().GetLastBakedCullCounts(&counts)) NoteBakedCullCounts(*this, counts);
  }
  LowerRenderNestingDepth();
}

}  // namespace orrery
