// Which lights touch each object a camera draws, and how each is applied:
// the camera's visible lights become a per-object, importance-sorted
// candidate list, and then a ForwardLightSet: one main directional light,
// up to the per-pixel budget of per-pixel lights, up to four per-vertex
// lights, and everything else folded into nine spherical-harmonic (SH)
// coefficients per colour channel, with light probes and the ambient
// colour. Lights at the edges of the per-pixel and per-vertex budgets are
// cross-faded so that objects do not pop as lights move. Also the device's
// built-in lighting values for the forward base pass, each additional
// per-pixel light, and the fixed-function vertex-lit path.
//
// Main thread, while a camera renders, after light culling.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/memory/GrowableArray.h"
#include "render/RenderNodeData.h"
#include "render/lighting/LightComponent.h"

namespace orrery {

class LightManager;
class RenderDevice;

struct LightCandidate {
  LightComponent* light = nullptr;
  float key = 0.0f;
  uint8_t onScreen = 0;
};

// Nine SH coefficients of bands 0-2, each stored as (r, g, b).
inline constexpr int32_t kShCoefficientCount = 27;
inline constexpr int32_t kMaxVertexLights = 4;
inline constexpr int32_t kMaxListedLights = 8;

// One object's lights; the light pointers follow the record in its buffer:
// perPixelLightLimit per-pixel lights, then vertexLightCount vertex lights.
struct ForwardLightSet {
  float sh[kShCoefficientCount];
  LightComponent* mainLight;
  int32_t perPixelLightLimit;
  int32_t vertexLightCount;
  float firstVertexFade;
  float lastVertexFade;

  LightComponent* const* Lights() const { return reinterpret_cast<LightComponent* const*>(this + 1); }
  LightComponent** Lights() { return reinterpret_cast<LightComponent**>(this + 1); }
};
static_assert(sizeof(ForwardLightSet) % sizeof(void*) == 0, "light pointers follow the record aligned");

// Buffers of light sets and lists, in 8-byte words so that the records and
// the pointers after them stay aligned.
using LightSetBuffer = GrowableArray<uint64_t>;

// The render-mode biases of candidate keys, and the bound of importances
// (keys of different modes stay apart).
inline constexpr float kAutoBias = 0.0f;
inline constexpr float kForcePixelBias = 1000.0f;
inline constexpr float kForceVertexBias = -1000.0f;
inline constexpr float kMaxImportance = 999.0f;
// SH scales of the ambient term and of folded lights.
inline constexpr float kAmbientShScale = 3.5449077f;  // 2 sqrt(pi): the shader gives the ambient back
inline constexpr float kLightShScale = 1.0f;
inline constexpr float kFadeEpsilon = 0.0001f;
// Light direction used when the object's centre and the light coincide.
inline constexpr Vector3 kDefaultShDirection{0.0f, 1.0f, 0.0f};
// Built-in values written here.
inline constexpr int32_t kBuiltinVertexLightColors = 0;  // vectors 0-3
inline constexpr int32_t kBuiltinVertexLightPositionX = 68;
inline constexpr int32_t kBuiltinVertexLightPositionY = 69;
inline constexpr int32_t kBuiltinVertexLightPositionZ = 70;
inline constexpr int32_t kBuiltinVertexLightAttenuation = 71;
inline constexpr int32_t kBuiltinShVectors = 56;  // vectors 56-62

// The importance of a light at a point: luminance, attenuated for point and
// spot lights, raised for shadowed directional lights; bounded.
float LightImportanceAt(const LightComponent& light, const Vector3& center);

// Appends the object's candidates to `candidates` and sorts the appended
// range, most important first; returns how many were appended.
int32_t CollectObjectLights(LightManager& manager, const VisibleNodeRecord& object, uint32_t layerBit,
                            GrowableArray<LightCandidate>& candidates, bool skipMixed);

struct ForwardLightOptions {
  bool lightmapped = false;
  bool noProbes = false;
  bool vertexLitFallback = false;
  int32_t maxPixelLights = 0;
  bool allVertex = false;
  ColorRGBA ambient;
};

// What the object's ForwardLightSet depends on when it does not depend on
// the object's place: every light the camera sees is directional and the
// object takes no probe lighting. Then two objects of equal keys get equal
// sets (within one light culling, with the same ambient colour). 0: the
// set depends on the place.
uint64_t PlaceFreeLightSetKey(LightManager& manager, const VisibleNodeRecord& object,
                              const ForwardLightOptions& options);
// What those keys ask of the camera's lights and the level, the same for
// every object of one list (nothing changes a light or the level's probes
// while a list is prepared): worked out once per list.
struct PlaceFreeLightFacts {
  // Every light the camera sees is directional.
  bool allDirectional = false;
  // Some visible light or the main light does not light every layer: the
  // object's layer is part of its key.
  bool layersMatter = true;
  bool levelHasProbes = false;
};
PlaceFreeLightFacts GetPlaceFreeLightFacts(LightManager& manager);
// Whether an object of a level with probes can have a place-free key (it
// is not lit by interpolated probes), and whether it is probe-lit.
bool ProbeLightingIsPlaceFree(const VisibleNodeRecord& object, bool& probeLit);
// The key from facts of the current light culling; when no light picks
// layers, objects of every layer share their keys (their sets are equal).
// In line: the forward path asks it for every object it draws.
// The bits of such a key that the options give: the same for every object
// drawn with the same options, so a caller may work them out once.
inline uint64_t PlaceFreeOptionBits(const ForwardLightOptions& options) {
  const uint64_t flags = (options.lightmapped ? 1u : 0u) | (options.noProbes ? 2u : 0u) |
                         (options.vertexLitFallback ? 4u : 0u) | (options.allVertex ? 8u : 0u);
  return 1u | (flags << 8) | (static_cast<uint64_t>(static_cast<uint32_t>(options.maxPixelLights)) << 32);
}
inline uint64_t PlaceFreeLightSetKey(const PlaceFreeLightFacts& facts, const VisibleNodeRecord& object,
                                     uint64_t optionBits) {
  // Probe coefficients are taken at the object's place.
  bool probeLit = false;
  if (facts.levelHasProbes && !ProbeLightingIsPlaceFree(object, probeLit)) return 0;
  // Point and spot lights are chosen, ordered and weighted by the
  // object's place; directional ones by their own values only.
  if (!facts.allDirectional) return 0;
  const uint64_t layer =
      facts.layersMatter && object.node != nullptr ? static_cast<uint64_t>(object.node->GetLayer() & 31) : 0u;
  return optionBits | (layer << 1) | (probeLit ? uint64_t{16} << 8 : 0u);
}
inline uint64_t PlaceFreeLightSetKey(const PlaceFreeLightFacts& facts, const VisibleNodeRecord& object,
                                     const ForwardLightOptions& options) {
  return PlaceFreeLightSetKey(facts, object, PlaceFreeOptionBits(options));
}
// Appends the object's ForwardLightSet to `out`; returns its word offset.
uint32_t BuildForwardLightSet(LightManager& manager, const VisibleNodeRecord& object, const ForwardLightOptions& options,
                              LightSetBuffer& out, GrowableArray<LightCandidate>& scratch);
inline ForwardLightSet& LightSetAt(LightSetBuffer& buffer, uint32_t offset) {
  return *reinterpret_cast<ForwardLightSet*>(buffer.Data() + offset);
}
// The vertex-lit path's list: a count, then that many lights.
uint32_t CollectObjectLightList(LightManager& manager, const VisibleNodeRecord& object, bool skipMixed,
                                LightSetBuffer& out, GrowableArray<LightCandidate>& scratch);

// (ok, fade) of the candidate at `index` against its neighbours.
bool ComputeLightFade(int32_t index, int32_t count, const LightCandidate* candidates, float& fade);
void AddLightToSH(const VisibleNodeRecord& object, const LightComponent& light, float weight, ForwardLightSet& set);
ColorRGBA LightColorAtObject(const VisibleNodeRecord& object, const LightComponent& light);
// The nine real SH basis values at a unit direction.
void EvaluateShBasis(const Vector3& direction, float out[9]);
// The seven SH vectors of the shaders, from the coefficients.
void ComputeShShaderVectors(const float sh[kShCoefficientCount], float out[7][4]);
void SetSHShaderConstants(RenderDevice& device, const float sh[kShCoefficientCount]);
void SetupForwardBaseLights(RenderDevice& device, const ForwardLightSet& set);
void SetupForwardAddLight(RenderDevice& device, const LightComponent& light, float fade);
void SetFixedFunctionLightList(RenderDevice& device, int32_t count, LightComponent* const* lights);

// What the light selection asks of the light probes (seam until the probe
// set lands): whether the level has probes, and the interpolated
// coefficients at a position for a renderer.
struct LightProbeServices {
  bool (*hasProbes)() = nullptr;
  bool (*interpolate)(const Vector3& position, ComponentBase* renderer, float out[kShCoefficientCount]) = nullptr;
};
void SetLightProbeServices(const LightProbeServices& services);
// Adds the probe lighting at the object's probe anchor to `sh` when its
// renderer is probe-lit and the level has probes; false when nothing was
// added.
bool AddProbeLighting(const VisibleNodeRecord& object, float sh[kShCoefficientCount]);
// Whether the object's renderer takes probe lighting and the level has probes.
bool IsProbeLitObject(const VisibleNodeRecord& object);

}  // namespace orrery
