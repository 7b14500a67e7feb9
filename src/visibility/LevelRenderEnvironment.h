// The loaded level's global look: fog, ambient light, the strengths of
// light halos and flares, the sky material, a texture bound globally while
// the level is loaded and the default cookie of spot lights. A stored
// per-level manager (class 104, manager slot 19): each level file may hold
// one, and a level without one gets one with the defaults.
//
// Every setter stores its value and re-applies the fog, so the state the
// passes read follows at once: the process-wide fog mode (0 while fog is
// off), the fog distances and density in the global property sheet, and the
// fog colour in the built-in value table. The render loop reads the ambient
// colour through its ambient service, which the application points here.
// Values read from content are checked as they are read (density and halo
// strength into [0, 1], a fog mode outside 1..3 back to the default, NaN
// values back to their defaults, each with one report). Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectRef.h"
#include "core/archive/StoredMathRecordViews.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

// Property names the passes' fog values follow (their defaults name them).
inline constexpr const char* kFogStartValueName = "orr_FogStart";
inline constexpr const char* kFogEndValueName = "orr_FogEnd";
inline constexpr const char* kFogDensityValueName = "orr_FogDensity";
// The two global texture properties a loaded level binds: the light
// attenuation lookup and the level's own global texture.
inline constexpr const char* kLevelAttenuationTextureName = "orr_AttenuationLookup";
inline constexpr const char* kLevelGlobalTextureName = "orr_LevelTexture";
// The built-in texture spot lights without a cookie of their own (and no
// level default) take.
inline constexpr const char* kBuiltinSpotCookieName = "Spot Cookie";
// The ambient colour's field name in older level files.
inline constexpr const char* kFormerAmbientFieldName = "ambientColor";

struct ClassInitEntry;

class LevelRenderEnvironment final : public LevelManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(LevelRenderEnvironment, LevelManagerBase, 104)
  ORRERY_DECLARE_TRANSFER(LevelRenderEnvironment)
 public:
  LevelRenderEnvironment(AllocationLabel label, ObjectCreationMode mode);

  static void InitClass();

  static constexpr ColorRGBA kDefaultAmbientLight{0.2f, 0.2f, 0.2f, 1.0f};
  static constexpr ColorRGBA kDefaultFogColor{0.5f, 0.5f, 0.5f, 1.0f};
  static constexpr float kDefaultHaloIntensity = 0.5f;
  static constexpr float kDefaultFlareIntensity = 1.0f;
  static constexpr int32_t kDefaultFogMode = 3;
  static constexpr float kDefaultFogEnd = 300.0f;
  static constexpr float kDefaultFogDensity = 0.01f;
  // What the passes see while fog is off: a range no scene reaches.
  static constexpr float kFogOffStart = 100000.0f;
  static constexpr float kFogOffEnd = 100001.0f;

  // Every value back to its default (references untouched); fog applied.
  void Reset() override;
  // Binds the attenuation lookup and the global texture, applies the fog,
  // turns the device's lights off and, unless bit 0 of the mode is set,
  // refreshes every light's halo and flare.
  void AfterLoad(int32_t mode) override;

  bool GetFogEnabled() const { return fogEnabled_; }
  int32_t GetFogMode() const { return fogMode_; }
  ColorRGBA GetFogColor() const { return fogColor_; }
  float GetFogDensity() const { return fogDensity_; }
  float GetFogStartDistance() const { return fogStartDistance_; }
  float GetFogEndDistance() const { return fogEndDistance_; }
  ColorRGBA GetAmbientLight() const { return ambientLight_; }
  float GetHaloIntensity() const { return haloIntensity_; }
  float GetFlareIntensity() const { return flareIntensity_; }

  void SetFogEnabled(bool enabled);
  void SetFogMode(int32_t mode);
  void SetFogColor(const ColorRGBA& color);
  void SetFogDensity(float density);
  void SetFogStartDistance(float distance);
  void SetFogEndDistance(float distance);
  void SetAmbientLight(const ColorRGBA& color);
  // Store, then refresh every light's halo and flare (through the hook).
  void SetHaloIntensity(float value);
  void SetFlareIntensity(float value);

  // Hands the fog to the passes (see the file comment).
  void ApplyFog() const;
  // 0 while fog is off, else 1 - e^(-(density x distance)^2).
  float GetFogFactor(float distance) const;
  // Density and halo strength into [0, 1]; true when nothing changed.
  bool CheckConsistency() const override;
  // Checks what content stored (see the file comment); reports each
  // repaired value with the manager when asked. True when all was sound.
  bool ValidateSettings(bool report);

  // The sky material (class MaterialAsset) or null; anything else stored
  // there counts as none.
  ObjectBase* GetSkyboxMaterial();
  // Stores the material's reference; null (or an object that is not a
  // material) clears it.
  void SetSkyboxMaterial(ObjectBase* material);
  // The level's texture bound to the global texture property, or null.
  ObjectBase* GetGlobalTexture();
  void SetGlobalTexture(ObjectBase* texture);
  // The level's default spot cookie when it resolves to a texture, else
  // the built-in one (looked up again whenever the kept id no longer
  // resolves); null when neither exists.
  ObjectBase* GetDefaultLightCookie();
  void SetDefaultLightCookie(ObjectBase* texture);

 private:
  ColorRGBA ambientLight_ = kDefaultAmbientLight;
  float haloIntensity_ = kDefaultHaloIntensity;
  float flareIntensity_ = kDefaultFlareIntensity;
  bool fogEnabled_ = false;
  int32_t fogMode_ = kDefaultFogMode;
  ColorRGBA fogColor_ = kDefaultFogColor;
  float fogStartDistance_ = 0.0f;
  float fogEndDistance_ = kDefaultFogEnd;
  float fogDensity_ = kDefaultFogDensity;
  ObjectRef defaultLightCookie_;
  ObjectRef globalTexture_;
  ObjectRef skyboxMaterial_;
};

// The environment in manager slot 19, or null while no level has one.
LevelRenderEnvironment* FindLevelRenderEnvironment();
// The environment of the loaded level; while no level has one, a detached
// environment with the defaults (never stored, never in the manager table)
// stands in, so that the render loop and scripts always find one.
LevelRenderEnvironment& GetLevelRenderEnvironment();

// The class entry of class 104 (the visibility subsystem's class source
// gives it).
bool GetLevelRenderEnvironmentClassEntry(ClassInitEntry& entry);

// SEAM (light halos and flares): run for every light after the halo or
// flare strength changed. None installed: nothing to refresh.
using LightGlowRefreshHook = void (*)();
void SetLightGlowRefreshHook(LightGlowRefreshHook hook);

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void LevelRenderEnvironment::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(fogEnabled_, "fogEnabled", 0x800);
  transfer.Align();
  StoredColorView fogColor{&fogColor_};
  transfer.Transfer(fogColor, "fogColor", 0x800);
  transfer.Transfer(fogMode_, "fogMode", 0x800);
  transfer.Transfer(fogDensity_, "fogDensity", 0x800);
  transfer.Transfer(fogStartDistance_, "fogStartDistance", 0x800);
  transfer.Transfer(fogEndDistance_, "fogEndDistance", 0x800);
  StoredColorView ambient{&ambientLight_};
  transfer.Transfer(ambient, "ambientLight", 0x800);
  transfer.Transfer(skyboxMaterial_, "skyboxMaterial", 0x800);
  transfer.Transfer(haloIntensity_, "haloIntensity");
  transfer.Transfer(flareIntensity_, "flareIntensity");
  transfer.Transfer(globalTexture_, "globalTexture");
  transfer.Transfer(defaultLightCookie_, "defaultLightCookie");
  // Values from content are checked as they are read (nothing resolved
  // here: the references' classes are checked where they are used).
  if constexpr (TransferFunction::kIsReading) ValidateSettings(true);
}

}  // namespace orrery
