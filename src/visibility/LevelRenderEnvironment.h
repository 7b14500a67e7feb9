// The loaded level's global look: fog, ambient light and the strengths of
// light halos and flares. Every setter stores its value and re-applies the
// fog, so the state the passes read follows at once: the process-wide fog
// mode (0 while fog is off), the fog distances and density in the global
// property sheet, and the fog colour in the built-in value table. The
// render loop reads the ambient colour through its ambient service, which
// the application points here. Main thread only.
//
// One process-wide instance, reset to the defaults when a level starts; the
// stored per-level form (with the sky material, the default light cookie
// and the global texture) is not read from content yet.
#pragma once

#include <cstdint>

#include "core/math/Color.h"

namespace orrery {

// Property names the passes' fog values follow (their defaults name them).
inline constexpr const char* kFogStartValueName = "orr_FogStart";
inline constexpr const char* kFogEndValueName = "orr_FogEnd";
inline constexpr const char* kFogDensityValueName = "orr_FogDensity";

class LevelRenderEnvironment {
 public:
  static constexpr int32_t kDefaultFogMode = 3;
  static constexpr float kDefaultFogEnd = 300.0f;
  static constexpr float kDefaultFogDensity = 0.01f;
  // What the passes see while fog is off: a range no scene reaches.
  static constexpr float kFogOffStart = 100000.0f;
  static constexpr float kFogOffEnd = 100001.0f;

  // Every value back to its default (references untouched); fog applied.
  void Reset();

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
  // Density and halo strength into [0, 1].
  void CheckConsistency();

 private:
  ColorRGBA ambientLight_{0.2f, 0.2f, 0.2f, 1.0f};
  float haloIntensity_ = 0.5f;
  float flareIntensity_ = 1.0f;
  bool fogEnabled_ = false;
  int32_t fogMode_ = kDefaultFogMode;
  ColorRGBA fogColor_{0.5f, 0.5f, 0.5f, 1.0f};
  float fogStartDistance_ = 0.0f;
  float fogEndDistance_ = kDefaultFogEnd;
  float fogDensity_ = kDefaultFogDensity;
};

// The environment of the loaded level (made on first use).
LevelRenderEnvironment& GetLevelRenderEnvironment();

// SEAM (light halos and flares): run for every light after the halo or
// flare strength changed. None installed: nothing to refresh.
using LightGlowRefreshHook = void (*)();
void SetLightGlowRefreshHook(LightGlowRefreshHook hook);

}  // namespace orrery
