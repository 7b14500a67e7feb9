// The shadow side of the forward path: while the path prepares an opaque
// list it collects, per shadow-casting light, the bounds of the objects that
// receive that light's shadow; before it draws, it renders each such
// light's shadow map fitted to those receivers (for the main directional
// light, optionally collected into a screen-size texture by the receivers'
// shadow-collector passes and blurred into soft shadows); while drawing,
// each shadowed pass gets the shadow texture and the values its shader
// reads (SetupShadowReceiver).
//
// Main thread, while a camera renders.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/memory/GrowableArray.h"
#include "render/lighting/LightManager.h"

namespace orrery {

class CameraComponent;
class LightComponent;
class ObjectBase;
struct ForwardLightSet;
struct ForwardPathState;

// One additional light whose shadow is drawn for the list.
struct ActiveLight {
  Matrix4x4 shadowMatrix = Matrix4x4::Identity();
  MinMaxBox receiverBox;
  LightComponent* light = nullptr;
  ObjectBase* shadowMap = nullptr;
  // The map is a collected screen-space texture.
  uint8_t collected = 0;
};

// Receiver boxes are widened by this on every side before a map is fitted.
inline constexpr float kShadowReceiverWidening = 0.01f;

void AddAdditionalLightReceivers(const CenterExtentBox& bounds, GrowableArray<ActiveLight>& activeLights,
                                 const ForwardLightSet& set, const Matrix4x4& worldToCamera, float shadowDistance);

// The light's shadow map (or, for a directional light on a device that
// collects, its screen-space shadow texture); null when none could be
// made. `collected` tells which.
ObjectBase* RenderShadowMap(ForwardPathState& state, LightCullContext& cullCopy, LightComponent& light,
                            Matrix4x4& outMatrix, const MinMaxBox& receiverBox, bool softAllowed, bool dualLightmaps,
                            bool& collected);
ObjectBase* CollectScreenSpaceShadows(ForwardPathState& state, ObjectBase* shadowMap, LightComponent& light,
                                      const Matrix4x4 matrices[4], const LightCullContext& cascades,
                                      bool softAllowed, bool dualLightmaps);
void SetupShadowReceiver(ObjectBase* texture, CameraComponent& camera, const Matrix4x4& matrix, float strength,
                         bool dualLightmaps);

// The fade that lightmapped passes blend dual lightmaps by (from near map
// to far map over the last stretch before the shadow distance; built-in
// vector 41, which SetupShadowReceiver writes as well): the camera's
// shadow fade when the level's dual lightmaps are drawn, else z = w = 1,
// which makes them read the first lightmap alone.
void ComputeLightmapFade(CameraComponent& camera, bool dualLightmaps, float fade[4]);
void SetLightmapFade(const float fade[4]);

// Whether the device collects the main directional light's shadow into a
// screen-space texture (the shadow services can draw it and the device
// allows it).
bool CollectsScreenSpaceShadows();

// A light whose map could not be made says so once (until it is destroyed
// or made again), then draws unshadowed.
void ReportShadowMapFailureOnce(const LightComponent& light);
void ForgetShadowMapFailures();

}  // namespace orrery
