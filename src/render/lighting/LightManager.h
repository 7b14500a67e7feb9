// The process-wide registry of the lights enabled on active entities: one
// circular list (in order of the last attach), the main directional light
// (the brightest eligible directional light), and the per-camera array of
// VisibleLight records that CullLightsForCamera produces, each visited
// light also getting its screen rectangle on the camera. The per-camera
// inputs are gathered once in a LightCullContext.
//
// Culling runs on the calling thread, or as one JobQueue job (the
// deferred path) collected by FinishLightCulling; between the two the main
// thread must not change lights or the list.
#pragma once

#include <cstdint>

#include "core/math/Bounds.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "render/CullingGeometry.h"
#include "render/lighting/LightComponent.h"

namespace orrery {

class CameraComponent;

struct VisibleLight {
  LightComponent* light = nullptr;
  uint8_t shadowVisible = 0;
  uint8_t onScreen = 0;
  float viewDepth = 0.0f;
  CenterExtentBox bounds;
};

// Constants of light culling.
inline constexpr float kLightIntensityThreshold = 0.001f;
inline constexpr float kScreenRectThreshold = 0.00001f;
inline constexpr float kNearPlanePush = 0.001f;
inline constexpr float kFrustumCornerLimit = 0.001f;
inline constexpr float kShadowSphereFovLimit = 180.0f;
inline constexpr float kShadowSphereFactor = 0.5f;
// Larger than any view depth: directional lights sit at -L.
inline constexpr float kFarViewDepth = 1e30f;
// The box that encloses everything (directional lights' bounds).
inline constexpr float kEverythingExtent = 1e30f;

struct LightCullContext {
  CameraComponent* camera = nullptr;
  Matrix4x4 clipToWorld = Matrix4x4::Identity();
  Matrix4x4 worldToClip = Matrix4x4::Identity();
  Vector3 position;
  Vector3 viewDirection;
  float viewportWidth = 0.0f;
  float viewportHeight = 0.0f;
  float perLayerFarDistances[32] = {};
  uint8_t sphericalCulling = 0;
  float planeOffset = 0.0f;
  Plane cullPlanes[6];
  Plane shadowPlanes[6];
  Vector3 shadowSphereCenter;
  float shadowSphereRadius = 0.0f;
  float shadowSphereRadiusSquared = 0.0f;
  uint8_t shadowSphereValid = 0;
  float shadowDistance = 0.0f;
  float nearDistance = 0.0f;
  float farDistance = 0.0f;
  float shadowFarRatio = 0.0f;
  // Cascade data, filled by the shadow code.
  int32_t cascadeCount = 0;
  float splitDistances[5] = {};
  float splitRatios[5] = {};
  float cascadeSpheres[4][4] = {};
  int32_t sizeShift = 0;

  void Clear();
};

class LightManager {
 public:
  static void Create();
  static void Destroy();

  void AddLight(LightComponent& light);
  void RemoveLight(LightComponent& light);
  void UpdateMainLight(LightComponent& light);
  void RecomputeMainLight();

  LightComponent* GetMainLight() const { return mainLight_; }
  float GetMainScore() const { return mainScore_; }
  // The lights in list order.
  template <class Visit>
  void ForEachLight(Visit&& visit) {
    for (LightComponent::ListLink* link = head_.next; link != &head_;) {
      LightComponent::ListLink* next = link->next;
      visit(*link->owner);
      link = next;
    }
  }
  int32_t CountLights() const;

  GrowableArray<VisibleLight>& GetVisibleLights() { return visible_; }
  bool IsCullStarted() const { return cullStarted_ != 0; }
  bool IsCullDone() const { return cullDone_ != 0; }
  bool IsCullThreaded() const { return cullThreaded_ != 0; }

 private:
  friend void StartLightCulling(LightManager& manager, const LightCullContext& context, bool threaded);
  friend void FinishLightCulling(LightManager& manager);
  friend void ResetLightCulling(LightManager& manager);

  LightManager();
  ~LightManager();

  LightComponent::ListLink head_;
  GrowableArray<VisibleLight> visible_;
  GrowableArray<VisibleLight> threadedVisible_;
  LightComponent* mainLight_ = nullptr;
  float mainScore_ = 0.0f;
  uint8_t cullStarted_ = 0;
  uint8_t cullThreaded_ = 0;
  uint8_t cullDone_ = 0;
  int32_t cullGroup_ = -1;
  const LightCullContext* context_ = nullptr;
};

LightManager* GetLightManager();

void StartLightCulling(LightManager& manager, const LightCullContext& context, bool threaded);
void FinishLightCulling(LightManager& manager);
void ResetLightCulling(LightManager& manager);
// Appends one record per visited light of the manager's list.
void CullLightsForCamera(const LightCullContext& context, LightManager& manager, GrowableArray<VisibleLight>& out);
void BuildLightCullContext(CameraComponent& camera, const Vector3& cameraPosition, LightCullContext& out);
float GetEffectiveShadowDistance(CameraComponent& camera);
// The share of the shadow distance by which the shadow culling sphere sits
// ahead of the camera: wide views pull it back towards the camera. The
// culling sphere and the stable cascade fit both take it from here.
float ShadowCullSphereFraction(const CameraComponent& camera);
bool GetShadowCullSphere(CameraComponent& camera, Vector3& center, float& radius);
bool IsInShadowRange(const CenterExtentBox& bounds, const LightCullContext& context);
// The light's rectangle on the viewport of worldToClip, normalised.
Rect ComputeLightScreenRect(const Matrix4x4& worldToClip, const LightComponent& light);
// The five points of a spot light's cone: its position and the four far
// corners.
void GetSpotConePoints(const LightComponent& light, Vector3 out[5]);
void SetScissorForLight(const Rect& rect, const Rect& viewport, bool relative, RenderDevice& device);
void RestoreScissor(bool enable, const int32_t pixelRect[4], RenderDevice& device);

}  // namespace orrery
