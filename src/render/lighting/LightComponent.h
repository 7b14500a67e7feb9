// LightComponent (class 108): the light source attached to an entity. It
// stores the light's authored settings (kind, colour, intensity, range,
// spot angle, cookie, shadow settings, render and lightmapping modes, layer
// filter), keeps values derived from them and from the entity's transform,
// and is listed in the LightManager while it is enabled on an active entity.
// It may own a halo and a lens-flare entry, and describes itself to the
// device's fixed-function lighting.
//
// Settings read from content are checked as they are read: values out of
// range are reported with the light and repaired.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/math/LayerMask.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/math/Vector3.h"
#include "core/objects/BehaviourBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/archive/StoredMathRecordViews.h"
#include "render/CullingGeometry.h"
#include "render/StoredLayerMask.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class RenderDevice;

// LightType.
inline constexpr int32_t kLightSpot = 0;
inline constexpr int32_t kLightDirectional = 1;
inline constexpr int32_t kLightPoint = 2;
inline constexpr int32_t kLightBaked = 3;
// LightRenderMode.
inline constexpr int32_t kLightRenderAuto = 0;
inline constexpr int32_t kLightRenderForcePixel = 1;
inline constexpr int32_t kLightRenderForceVertex = 2;
// LightmappingMode.
inline constexpr int32_t kLightmappingRealtime = 0;
inline constexpr int32_t kLightmappingMixed = 1;
inline constexpr int32_t kLightmappingBaked = 2;
// Shadow types.
inline constexpr int32_t kShadowsNone = 0;
inline constexpr int32_t kShadowsHard = 1;
inline constexpr int32_t kShadowsSoft = 2;

// The constants of the light's settings.
inline constexpr float kDefaultLightRange = 10.0f;
// The farthest range and cookie extent: beyond it (infinity included) the
// attenuation K / range^2 and the cookie scale 1 / range lose every bit,
// and culling spheres stop being finite.
inline constexpr float kMaxLightRange = 1e9f;
inline constexpr float kDefaultSpotAngle = 30.0f;
inline constexpr float kMinSpotAngle = 1.0f;
inline constexpr float kMaxSpotAngle = 179.0f;
inline constexpr float kLightIntensityLimit = 8.0f;
inline constexpr float kDefaultShadowBias = 0.05f;
inline constexpr float kMaxShadowBias = 10.0f;
inline constexpr float kDefaultShadowSoftness = 4.0f;
inline constexpr float kMinSoftnessFade = 0.01f;
inline constexpr float kMaxSoftnessFade = 4.0f;
// HasEffect: ranges and angles below these light nothing.
inline constexpr float kEffectThreshold = 0.0001f;
// The spot angle that marks a light without a cone.
inline constexpr float kNoConeSpotAngle = -1.0f;
// The attenuation constant K: quadratic coefficient K / range^2.
inline constexpr float kLightAttenuationConstant = 25.0f;
// Luminance weights and the factor of shadowed directional lights.
inline constexpr float kLuminanceRed = 0.3f;
inline constexpr float kLuminanceGreen = 0.59f;
inline constexpr float kLuminanceBlue = 0.11f;
inline constexpr float kShadowedMainLightFactor = 16.0f;
// The near plane of a spot light's frustum: range x factor when above the
// threshold, else the minimum.
inline constexpr float kSpotNearFactor = 0.001f;
inline constexpr float kSpotNearThreshold = 0.0001f;
inline constexpr float kSpotNearMinimum = 0.0001f;
// Cookie matrix constants: the spot projection's w factor and the offset
// that centres a directional cookie.
inline constexpr float kSpotCookieProjection = 2.0f;
inline constexpr float kDirectionalCookieOffset = 0.5f;
inline constexpr int32_t kLightStoredVersion = 3;
// Built-in values written by the light.
inline constexpr int32_t kBuiltinLightColorVector = 34;
inline constexpr int32_t kBuiltinLightPositionVector = 33;
inline constexpr int32_t kBuiltinLightMatrix = 14;

struct LightShadowSettings {
  static constexpr const char* kStoredTypeName = "ShadowSettings";
  int32_t shadowType = kShadowsNone;
  int32_t resolution = -1;
  float strength = 1.0f;
  float bias = kDefaultShadowBias;
  float softness = kDefaultShadowSoftness;
  float softnessFade = 1.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(shadowType, "shadowType", 0x800);
    transfer.Transfer(resolution, "resolution");
    transfer.Transfer(strength, "strength");
    transfer.Transfer(bias, "bias");
    transfer.Transfer(softness, "softness");
    transfer.Transfer(softnessFade, "softnessFade");
  }
};

class LightComponent : public BehaviourBase {
  ORRERY_DECLARE_OBJECT_CLASS(LightComponent, BehaviourBase, 108)
  ORRERY_DECLARE_TRANSFER(LightComponent)
 public:
  // The node of the light in the LightManager's circular list.
  struct ListLink {
    ListLink* previous = nullptr;
    ListLink* next = nullptr;
    LightComponent* owner = nullptr;
  };

  LightComponent(AllocationLabel label, ObjectCreationMode mode);
  ~LightComponent() override;

  static void InitClass();
  static void CleanupClass();

  void Reset() override;
  void AfterLoad(int32_t mode) override;
  bool CheckConsistency() const override;
  void AttachToManager() override;
  void DetachFromManager() override;
  void OnTransformChanged();

  // Checks and repairs the settings; with `report`, each repaired value is
  // reported with the light. Answers whether everything was sound.
  bool ValidateSettings(bool report);

  // --- Setters ---
  void SetType(int32_t type);
  void SetColor(const ColorRGBA& color);
  void SetIntensity(float intensity);
  // Shadow settings, clamped to the ranges a loaded light is repaired to
  // (NaN takes the default).
  void SetShadowStrength(float strength);
  void SetShadowBias(float bias);
  void SetShadowSoftness(float softness);
  void SetShadowSoftnessFade(float fade);
  void SetShadowType(int32_t shadowType);
  void SetCookie(ObjectBase* texture);
  void SetFlare(ObjectBase* flare);
  void SetRange(float range);
  void SetSpotAngle(float degrees);
  void SetCookieExtent(float extent);
  void SetRenderMode(int32_t mode) { renderMode_ = mode; }
  void SetLightmappingMode(int32_t mode) { lightmappingMode_ = mode; }
  void SetLayerFilter(LayerMask mask) { layerFilter_ = mask; }
  void SetBaked(bool baked) { baked_ = baked ? 1 : 0; }
  void SetDrawHalo(bool draw);
  LightShadowSettings& Shadows() { return shadows_; }

  // --- Queries ---
  int32_t GetType() const { return type_; }
  const ColorRGBA& GetColor() const { return color_; }
  const ColorRGBA& GetFinalColor() const { return finalColor_; }
  float GetIntensity() const { return intensity_; }
  float GetRange() const { return range_; }
  float GetSpotAngle() const { return spotAngle_; }
  float GetCookieExtent() const { return cookieExtent_; }
  float GetSpotCotangent() const { return spotCotangent_; }
  float GetSpotInverseCosine() const { return spotInverseCosine_; }
  int32_t GetRenderMode() const { return renderMode_; }
  int32_t GetLightmappingMode() const { return lightmappingMode_; }
  LayerMask GetLayerFilter() const { return layerFilter_; }
  bool IsBaked() const { return baked_ != 0; }
  bool GetDrawHalo() const { return drawHalo_ != 0; }
  const LightShadowSettings& GetShadows() const { return shadows_; }
  ObjectRef GetCookieRef() const { return cookie_; }
  ObjectRef GetFlareRef() const { return flare_; }
  InstanceId GetEffectiveCookie() const { return effectiveCookie_; }
  bool HasCookie() const { return !cookie_.IsNull(); }
  int32_t GetProjectionKind() const { return projectionKind_; }
  int32_t GetLightKeyword() const { return lightKeyword_; }
  const Matrix4x4& GetWorldToLight() const { return worldToLight_; }
  const Vector3& GetWorldPosition() const { return worldPosition_; }
  // The entity's +Z axis in world space (the direction the light shines).
  Vector3 GetForward() const;
  int32_t GetShadowResolution() const;
  bool HasEffect() const;
  // The main-light score (0 for lights that cannot be the main light).
  float GetMainLightScore() const;
  // Luminance of the colour times the intensity.
  float GetLuminance() const;
  bool IsListed() const { return link_.previous != nullptr; }
  // The planes of a spot light's frustum in world space (kept current with
  // the transform, range and angle): near and far as in the spot cookie's
  // projection.
  const Plane* GetSpotWorldPlanes() const { return spotWorldPlanes_; }
  ListLink& Link() { return link_; }
  const Rect& GetScreenRect() const { return screenRect_; }
  void SetScreenRect(const Rect& rect) { screenRect_ = rect; }
  int32_t GetHaloHandle() const { return haloHandle_; }
  int32_t GetFlareIndex() const { return flareIndex_; }

  // --- Device ---
  void FillDeviceDesc(FixedLightDesc& out) const;
  void SetOnDevice(RenderDevice& device, int32_t index);
  void GetCookieMatrix(const Matrix4x4& worldToLight, Matrix4x4& out) const;
  void SetKeyword() const;
  void SetShaderColorAndCookie(RenderDevice& device, float fade) const;

  void UpdateDerived();
  void RecomputeSpotTerms();
  void UpdateSpotPlanes();
  void UpdateHalo();
  void UpdateFlare();

 private:
  bool IsEnabledOnActiveEntity() const;
  void RefreshTransform();
  void AfterSettingChange();

  ListLink link_;
  Matrix4x4 worldToLight_ = Matrix4x4::Identity();
  Vector3 worldPosition_;
  LightShadowSettings shadows_;
  ColorRGBA color_{1.0f, 1.0f, 1.0f, 1.0f};
  ColorRGBA finalColor_{1.0f, 1.0f, 1.0f, 1.0f};
  ObjectRef flare_;
  ObjectRef cookie_;
  LayerMask layerFilter_ = LayerMask::All();
  float intensity_ = 1.0f;
  float range_ = kDefaultLightRange;
  float spotAngle_ = kDefaultSpotAngle;
  float cookieExtent_ = kDefaultLightRange;
  float spotCotangent_ = 0.0f;
  float spotInverseCosine_ = 0.0f;
  int32_t renderMode_ = kLightRenderAuto;
  int32_t lightmappingMode_ = kLightmappingMixed;
  int32_t type_ = kLightPoint;
  uint8_t drawHalo_ = 0;
  uint8_t baked_ = 0;
  InstanceId effectiveCookie_ = 0;
  int32_t projectionKind_ = 1;
  int32_t lightKeyword_ = 1;
  int32_t haloHandle_ = 0;
  int32_t flareIndex_ = -1;
  Plane spotWorldPlanes_[6];
  FixedLightDesc deviceDesc_{};
  uint8_t descValid_ = 0;
  Rect screenRect_;
};

// The services a light asks of the subsystems around it (the level render
// environment, glows and flares, textures, shader keywords, the quality
// level). Empty entries: no halo and no flare, no default cookies, cookies
// of any class accepted, keywords and cookie bindings skipped, the quality
// level's shadow resolution 0.
struct LightServices {
  // SEAM (level render environment): halo strength and flare brightness.
  float (*haloStrength)() = nullptr;
  float (*flareBrightness)() = nullptr;
  // SEAM (level render environment / built-in textures): the default spot
  // cookie and the built-in default point-light cookie.
  InstanceId (*defaultSpotCookie)() = nullptr;
  InstanceId (*defaultPointCookie)() = nullptr;
  // SEAM (glow manager): a handle (0: none), its update and removal.
  int32_t (*addGlow)() = nullptr;
  void (*updateGlow)(int32_t handle, const Vector3& position, const ColorRGBA32& color, float size,
                     uint32_t layerBit) = nullptr;
  void (*removeGlow)(int32_t handle) = nullptr;
  // SEAM (flare list): an entry index (-1: none), its update and release.
  int32_t (*addFlare)() = nullptr;
  void (*setFlare)(int32_t index, InstanceId flare, const Vector3& position, bool directional, float brightness,
                   const ColorRGBA& color, uint32_t layerBit, int32_t ignoreLayers) = nullptr;
  void (*freeFlare)(int32_t index) = nullptr;
  // Textures: whether an object is a cube texture, and a 2-D texture's size.
  bool (*isCubeTexture)(ObjectBase* texture) = nullptr;
  bool (*isTexture)(ObjectBase* texture) = nullptr;
  bool (*getTextureSize)(ObjectBase* texture, int32_t& width, int32_t& height) = nullptr;
  // SEAM (shader keywords and the global property sheet).
  void (*setLightKindKeyword)(int32_t keyword) = nullptr;
  void (*setVertexLightsKeyword)(bool on) = nullptr;
  void (*bindLightCookie)(InstanceId texture) = nullptr;
  // SEAM (quality level): shadow resolution 0..3, shadow distance,
  // shadow projection (0 close fit, 1 stable fit), pixel light count.
  int32_t (*qualityShadowResolution)() = nullptr;
  float (*qualityShadowDistance)() = nullptr;
  int32_t (*qualityShadowProjection)() = nullptr;
  // SEAM (level render environment): the ambient colour.
  ColorRGBA (*ambientColor)() = nullptr;
};
void SetLightServices(const LightServices& services);
const LightServices& GetLightServices();

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void LightComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kLightStoredVersion);
  transfer.Transfer(type_, "type", 0x800);
  StoredColorView color{&color_};
  transfer.Transfer(color, "color", 0x800);
  transfer.Transfer(intensity_, "intensity");
  transfer.Transfer(range_, "range", 0x800);
  transfer.Transfer(spotAngle_, "spotAngle", 0x800);
  transfer.Transfer(cookieExtent_, "cookieExtent");
  transfer.Transfer(shadows_, "shadows");
  transfer.Transfer(cookie_, "cookie");
  transfer.Transfer(drawHalo_, "drawHalo", 0x800);
  transfer.Transfer(baked_, "baked");
  transfer.Align();
  transfer.Transfer(flare_, "flare");
  transfer.Transfer(renderMode_, "renderMode");
  StoredLayerMask layers{&layerFilter_};
  transfer.Transfer(layers, "layerFilter");
  transfer.Transfer(lightmappingMode_, "lightmappingMode");
  if constexpr (requires { transfer.StoredVersionAtMost(2); }) {
    // Data of layout 2 or older has no cookie extent of its own.
    if (transfer.StoredVersionAtMost(2)) cookieExtent_ = 2.0f * spotAngle_;
  }
  // Numbers from content are checked as they are read (possibly on the
  // loader thread: nothing is resolved here; the cookie's kind is checked
  // after load).
  if constexpr (TransferFunction::kIsReading) {
    ValidateSettings(true);
    RecomputeSpotTerms();
  }
}

}  // namespace orrery
