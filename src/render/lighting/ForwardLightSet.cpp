/*
 * Chooses the lights that affect one object and packs them, with spherical-harmonic (SH) lighting,
 * into a variable-length record in a shared word buffer. CollectObjectLights culls and sorts the
 * candidates; BuildForwardLightSet then splits them into a main light, per-pixel lights, vertex
 * lights and a remainder folded into SH, with fades at the limits. For drawing,
 * SetupForwardBaseLights uploads the main light, vertex lights and SH, and SetupForwardAddLight
 * one further light. Records are addressed by offset because growth can move the buffer, so a
 * record pointer must be fetched again after each Grow.
 */
#include "render/lighting/ForwardLightSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/LayerMask.h"
#include "core/objects/ClassRegistry.h"
#include "core/time/ColorSpaceSetting.h"
#include "render/RendererBase.h"
#include "render/camera/CameraComponent.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/lighting/LightManager.h"

namespace orrery {

namespace {

LightProbeServices gProbes;

constexpr float kSqrtPi = 1.7724538509055160f;
// The SH basis factors of bands 0-2 and the shader constants.
constexpr float kK0 = 1.0f / (2.0f * kSqrtPi);
constexpr float kK1 = 1.7320508075688772f / (2.0f * kSqrtPi);
constexpr float kK2 = 3.8729833462074170f / (2.0f * kSqrtPi);
constexpr float kK3 = 3.0f * 2.2360679774997897f / (4.0f * kSqrtPi);
constexpr float kK4 = 3.8729833462074170f / (4.0f * kSqrtPi);
// The shader constants are the basis factors above times a weight per band: 1 for band 0, 2/3 for
// band 1 and 1/4 for band 2. So kS1 = kK1 x 2/3, kS2 = kK2 / 4 and 3 x kS3 = kK3 / 4. The two
// groups must change together.
constexpr float kS0 = 1.0f / (2.0f * kSqrtPi);
constexpr float kS1 = 1.7320508075688772f / (3.0f * kSqrtPi);
constexpr float kS2 = 3.8729833462074170f / (8.0f * kSqrtPi);
constexpr float kS3 = 2.2360679774997897f / (16.0f * kSqrtPi);

float RenderModeBias(int32_t renderMode) {
  if (renderMode == kLightRenderForcePixel) return kForcePixelBias;
  if (renderMode == kLightRenderForceVertex) return kForceVertexBias;
  return kAutoBias;
}

// A light's own mode counts only once it is baked; a light set to mixed but not baked is treated
// as realtime, and so is not dropped by skipMixed.
int32_t EffectiveLightmappingMode(const LightComponent& light) {
  if (light.GetType() == kLightBaked) return kLightmappingBaked;
  return light.IsBaked() ? light.GetLightmappingMode() : kLightmappingRealtime;
}

float Attenuation(const LightComponent& light, float squaredDistance) {
  const float range = light.GetRange();
  if (!(range > 0.0f)) return 0.0f;
  return 1.0f / (1.0f + kLightAttenuationConstant / (range * range) * squaredDistance);
}

bool PointLightTouches(const LightComponent& light, const VisibleNodeRecord& object) {
  // The light's position in the object's local space: R^T (p - t) x s^-2,
  // R and t the rotation-and-scale part and translation of the world matrix.
  const Matrix4x4& m = object.worldMatrix;
  const Vector3 offset = light.GetWorldPosition() - m.GetPosition();
  const float inverseSquared = object.inverseScale * object.inverseScale;
  // The columns carry the scale s, so the dot products come out s squared times too large. With s
  // = 2 and the light 6 units along the object's x axis, the product is 12 and 12 x 0.25 = 3 local
  // units; a range of 4 becomes a radius of 2. This holds for uniform scale only.
  const Vector3 local(Dot(m.GetAxisColumn(0), offset) * inverseSquared, Dot(m.GetAxisColumn(1), offset) * inverseSquared,
                      Dot(m.GetAxisColumn(2), offset) * inverseSquared);
  const float radius = light.GetRange() * object.inverseScale;
  return SqrDistancePointCenterExtentBox(local, object.localBounds) < radius * radius;
}

// The object's local bounds against the spot's frustum taken into the
// object's space: each world plane (n, d) becomes (R^T n, n . t + d), R and t
// the 3x3 part and translation of the object's world matrix. The test only
// looks at signs, so the planes need no normalising.
bool SpotLightTouches(const LightComponent& light, const VisibleNodeRecord& object) {
  const Matrix4x4& m = object.worldMatrix;
  const Vector3 c0 = m.GetAxisColumn(0);
  const Vector3 c1 = m.GetAxisColumn(1);
  const Vector3 c2 = m.GetAxisColumn(2);
  const Vector3 t = m.GetPosition();
  const Plane* world = light.GetSpotWorldPlanes();
  for (int i = 0; i < 6; ++i) {
    const Vector3 n = world[i].Normal();
    const Plane local{Dot(c0, n), Dot(c1, n), Dot(c2, n), Dot(n, t) + world[i].d};
    if (!CenterExtentBoxIntersectsPlanes(object.localBounds, &local, 1)) return false;
  }
  return true;
}

// Null stands for an object without a renderer component: no node, a transient node, or an owner
// that is missing or of another class. Callers must allow for it; IsProbeLit answers false.
RendererBase* RendererOf(const VisibleNodeRecord& object) {
  if (object.node == nullptr || object.node->kind == kRenderNodeTransient) return nullptr;
  ComponentBase* owner = object.node->GetOwnerComponent();
  if (owner == nullptr || !IsClassDerivedFrom(owner->GetClassId(), RendererBase::kClassId)) return nullptr;
  return static_cast<RendererBase*>(owner);
}

// Room for `words` more words at the end of a buffer (capacity doubled, or
// twice what is needed when doubling is not enough).
uint64_t* Grow(LightSetBuffer& buffer, uint32_t words) {
  const uint32_t size = buffer.Size();
  const uint32_t needed = size + words;
  if (needed > buffer.Capacity()) {
    uint32_t capacity = buffer.Capacity() * 2;
    if (capacity < needed) capacity = needed * 2;
    if (!buffer.Reserve(capacity)) return nullptr;
  }
  buffer.Resize(needed);
  return buffer.Data() + size;
}

constexpr uint32_t kSetWords = sizeof(ForwardLightSet) / sizeof(uint64_t);

// Softens the limits where lights change class. fadeIndex is the candidate that took the last
// per-pixel place, or -1. The share it loses there, 1 - fade, is given back through SH for a
// directional light, or through a second entry as a vertex light. The set is passed by reference
// because the extra entry can move the buffer.
void ApplyLightFades(ForwardLightSet*& set, LightSetBuffer& buffer, uint32_t offset, const LightCandidate* candidates,
                     int32_t count, int32_t fadeIndex, const VisibleNodeRecord& object, bool lightmapped) {
  int32_t last = set->perPixelLightLimit + set->vertexLightCount - 1;
  set->firstVertexFade = 1.0f;
  float fade = 1.0f;
  if (fadeIndex >= 0 && ComputeLightFade(fadeIndex, count, candidates, fade)) {
    set->firstVertexFade = fade;
    if (!lightmapped) {
      LightComponent* light = candidates[fadeIndex].light;
      if (light->GetType() == kLightDirectional) {
        AddLightToSH(object, *light, 1.0f - fade, *set);
      } else if (set->perPixelLightLimit > 0) {
        // The last per-pixel light is listed again as the first vertex light.
        if (Grow(buffer, 1) == nullptr) return;
        set = &LightSetAt(buffer, offset);
        LightComponent** lights = set->Lights();
        const int32_t total = set->perPixelLightLimit + set->vertexLightCount;
        // Opens a gap by shifting from the end. With per-pixel lights A, B and vertex light V, the
        // list A, B, V becomes A, B, B, V, and the raised count makes the second B the first
        // vertex light.
        for (int32_t i = total; i > set->perPixelLightLimit - 1; --i) lights[i] = lights[i - 1];
        set->vertexLightCount += 1;
        // Past the cap the last vertex light falls off the end, so the position its fade is taken
        // from moves back by one.
        if (set->vertexLightCount > kMaxVertexLights) {
          set->vertexLightCount = kMaxVertexLights;
          last -= 1;
        }
      }
    }
  }
  if (set->vertexLightCount > 0) {
    set->lastVertexFade = 1.0f;
    // `last` names a candidate position only in the simple layouts; the
    // fade is taken where it exists.
    if (last >= 0 && ComputeLightFade(last, count, candidates, fade)) set->lastVertexFade = fade;
  }
}

}  // namespace

void SetLightProbeServices(const LightProbeServices& services) { gProbes = services; }

float LightImportanceAt(const LightComponent& light, const Vector3& center) {
  float importance = light.GetLuminance();
  if (light.GetType() == kLightDirectional) {
    if (light.GetShadows().shadowType != kShadowsNone) importance *= kShadowedMainLightFactor;
  } else {
    importance *= Attenuation(light, SqrMagnitude(center - light.GetWorldPosition()));
  }
  // Negative and NaN results become 0, which keeps NaN out of the keys that std::sort compares;
  // the upper cap bounds what brightness can add to the render mode's bias.
  if (!(importance > 0.0f)) return 0.0f;
  return std::min(importance, kMaxImportance);
}

// Appends to candidates and sorts only its own part, so earlier entries keep their place and the
// caller can cut the array back to its old size. The world-box overlap comes before the exact
// shape test to reject distant lights cheaply.
int32_t CollectObjectLights(LightManager& manager, const VisibleNodeRecord& object, uint32_t layerBit,
                            GrowableArray<LightCandidate>& candidates, bool skipMixed) {
  const uint32_t first = candidates.Size();
  for (const VisibleLight& visible : manager.GetVisibleLights()) {
    LightComponent& light = *visible.light;
    if (skipMixed && EffectiveLightmappingMode(light) == kLightmappingMixed) continue;
    if ((layerBit & light.GetLayerFilter().bits) == 0 || !light.HasEffect()) continue;
    const int32_t type = light.GetType();
    if (type == kLightPoint) {
      if (!CenterExtentBoxesOverlap(object.worldBounds, visible.bounds) || !PointLightTouches(light, object)) continue;
    } else if (type == kLightSpot) {
      if (!CenterExtentBoxesOverlap(object.worldBounds, visible.bounds) || !SpotLightTouches(light, object)) continue;
    } else if (type != kLightDirectional) {
      continue;
    }
    const float key = LightImportanceAt(light, object.worldBounds.center) + RenderModeBias(light.GetRenderMode());
    candidates.PushBack(LightCandidate{&light, key, visible.onScreen});
  }
  std::sort(candidates.begin() + first, candidates.end(),
            [](const LightCandidate& a, const LightCandidate& b) { return a.key > b.key; });
  return static_cast<int32_t>(candidates.Size() - first);
}

// Places a light between its neighbours in the sorted list. Keys 0.9, 0.6 and 0.5 give a gap of
// 0.4 and a fade of about 0.1 / 0.4 = 0.25. As the key sinks to the next light's, the fade reaches
// 0, so the two can swap places without a jump. The first and last candidates lack a neighbour and
// get no fade.
bool ComputeLightFade(int32_t index, int32_t count, const LightCandidate* candidates, float& fade) {
  if (index < 1 || index > count - 2) return false;
  const float gap = candidates[index - 1].key - candidates[index + 1].key;
  if (!(gap < kForcePixelBias)) return false;
  fade = std::clamp((candidates[index].key - candidates[index + 1].key) / (gap + kFadeEpsilon), 0.0f, 1.0f);
  return true;
}

namespace {

// Whether the renderer takes probe lighting (and the level has probes).
bool IsProbeLit(const RendererBase* renderer) {
  return renderer != nullptr && renderer->IsProbeLit() && gProbes.hasProbes != nullptr && gProbes.hasProbes();
}

}  // namespace

bool IsProbeLitObject(const VisibleNodeRecord& object) { return IsProbeLit(RendererOf(object)); }

// Adds to sh rather than replacing it; on a false return sh is left as it was.
bool AddProbeLighting(const VisibleNodeRecord& object, float sh[kShCoefficientCount]) {
  RendererBase* renderer = RendererOf(object);
  if (!IsProbeLit(renderer) || gProbes.interpolate == nullptr) return false;
  float anchor[3];
  renderer->GetProbeAnchorPosition(anchor, &object);
  float probes[kShCoefficientCount];
  if (!gProbes.interpolate(Vector3(anchor[0], anchor[1], anchor[2]), renderer, probes)) return false;
  for (int32_t i = 0; i < kShCoefficientCount; ++i) sh[i] += probes[i];
  return true;
}

PlaceFreeLightFacts GetPlaceFreeLightFacts(LightManager& manager) {
  PlaceFreeLightFacts facts;
  facts.allDirectional = true;
  bool everyLayer = true;
  for (const VisibleLight& visible : manager.GetVisibleLights()) {
    if (visible.light->GetType() != kLightDirectional) facts.allDirectional = false;
    if (visible.light->GetLayerFilter().bits != LayerMask::All().bits) everyLayer = false;
  }
  LightComponent* main = manager.GetMainLight();
  if (main != nullptr && main->GetLayerFilter().bits != LayerMask::All().bits) everyLayer = false;
  facts.layersMatter = !everyLayer;
  facts.levelHasProbes = gProbes.hasProbes != nullptr && gProbes.hasProbes();
  return facts;
}

// Here probeLit is the renderer's flag alone; whether the level has probes is reported separately,
// by GetPlaceFreeLightFacts.
bool ProbeLightingIsPlaceFree(const VisibleNodeRecord& object, bool& probeLit) {
  const RendererBase* renderer = RendererOf(object);
  probeLit = renderer != nullptr && renderer->IsProbeLit();
  return !(probeLit && gProbes.interpolate != nullptr);
}

uint64_t PlaceFreeLightSetKey(LightManager& manager, const VisibleNodeRecord& object,
                              const ForwardLightOptions& options) {
  PlaceFreeLightFacts facts = GetPlaceFreeLightFacts(manager);
  facts.layersMatter = true;
  return PlaceFreeLightSetKey(facts, object, options);
}

// Uses scratch as a stack: candidates go on top of what the caller has there, and every return
// path cuts them off again. The returned offset is where the set starts in out; if the header
// cannot be added, it equals out.Size() and no set lies there.
uint32_t BuildForwardLightSet(LightManager& manager, const VisibleNodeRecord& object, const ForwardLightOptions& options,
                              LightSetBuffer& out, GrowableArray<LightCandidate>& scratch) {
  RendererBase* renderer = RendererOf(object);
  const bool probeLit = IsProbeLit(renderer);
  const bool skipMixed = options.lightmapped || (probeLit && !options.noProbes);
  const uint32_t layer = object.node != nullptr ? static_cast<uint32_t>(object.node->GetLayer() & 31) : 0u;
  const uint32_t scratchSize = scratch.Size();
  const int32_t count = CollectObjectLights(manager, object, 1u << layer, scratch, skipMixed);
  const LightCandidate* candidates = scratch.Data() + scratchSize;

  const uint32_t offset = out.Size();
  if (Grow(out, kSetWords) == nullptr) {
    scratch.Resize(scratchSize);
    return offset;
  }
  ForwardLightSet* set = &LightSetAt(out, offset);
  std::memset(set, 0, sizeof(ForwardLightSet));
  set->firstVertexFade = 1.0f;
  set->lastVertexFade = 1.0f;

  if (options.vertexLitFallback) {
    const int32_t limit = std::min({count, kMaxListedLights, std::max(GetGraphicsCapabilities().maxLights, 0)});
    for (int32_t i = 0; i < limit; ++i) {
      uint64_t* word = Grow(out, 1);
      if (word == nullptr) break;
      set = &LightSetAt(out, offset);
      set->Lights()[set->vertexLightCount++] = candidates[i].light;
    }
    scratch.Resize(scratchSize);
    return offset;
  }

  LightComponent* main = manager.GetMainLight();
  if (main != nullptr && (main->GetLayerFilter().bits & (1u << layer)) != 0 && !main->HasCookie() &&
      !(probeLit && !options.noProbes && EffectiveLightmappingMode(*main) == kLightmappingMixed)) {
    set->mainLight = main;
  }
  set->sh[0] = options.ambient.r * kAmbientShScale;
  set->sh[1] = options.ambient.g * kAmbientShScale;
  set->sh[2] = options.ambient.b * kAmbientShScale;

  int32_t fadeIndex = -1;
  for (int32_t i = 0; i < count; ++i) {
    LightComponent* light = candidates[i].light;
    // On a lightmapped object a realtime light is kept for the lists below: it cannot fill an
    // empty main slot, and if it already is the main light it is considered for a per-pixel entry
    // as well.
    const bool own = options.lightmapped && EffectiveLightmappingMode(*light) == kLightmappingRealtime;
    if (light == set->mainLight && !own) continue;
    const int32_t renderMode = light->GetRenderMode();
    if (set->mainLight == nullptr && light->GetType() == kLightDirectional && renderMode != kLightRenderForceVertex &&
        !light->HasCookie() && !own) {
      set->mainLight = light;
      continue;
    }
    // Forced pixel lights ignore the limit; automatic ones stop at it. With maxPixelLights 2, one
    // forced light followed by three automatic ones gives two per-pixel lights, and the last two
    // go on to vertex or SH lighting.
    const bool perVertex = options.allVertex || renderMode == kLightRenderForceVertex ||
                           (renderMode == kLightRenderAuto && set->perPixelLightLimit >= options.maxPixelLights);
    if (!perVertex) {
      // A light not marked as on screen is dropped here and does not use up a per-pixel place.
      if (candidates[i].onScreen != 1) continue;
      if (Grow(out, 1) == nullptr) break;
      set = &LightSetAt(out, offset);
      // New entries go at the end, so per-pixel lights stay ahead of vertex lights only as long as
      // the sort keys bring them first. SetupForwardBaseLights relies on this when it skips
      // perPixelLightLimit entries to find the vertex lights.
      set->Lights()[set->perPixelLightLimit + set->vertexLightCount] = light;
      set->perPixelLightLimit += 1;
      if (set->perPixelLightLimit == options.maxPixelLights && renderMode != kLightRenderForcePixel) fadeIndex = i;
      continue;
    }
    if (options.lightmapped) continue;
    // The vertex light constants hold positions, not directions, so a directional light goes to
    // SH, as does each light that comes after the vertex places are full.
    if (light->GetType() == kLightDirectional || set->vertexLightCount == kMaxVertexLights) {
      AddLightToSH(object, *light, 1.0f, *set);
      continue;
    }
    if (Grow(out, 1) == nullptr) break;
    set = &LightSetAt(out, offset);
    set->Lights()[set->perPixelLightLimit + set->vertexLightCount] = light;
    set->vertexLightCount += 1;
  }
  ApplyLightFades(set, out, offset, candidates, count, fadeIndex, object, options.lightmapped);

  if (probeLit && gProbes.interpolate != nullptr) {
    float anchor[3];
    renderer->GetProbeAnchorPosition(anchor, &object);
    float probes[kShCoefficientCount];
    if (gProbes.interpolate(Vector3(anchor[0], anchor[1], anchor[2]), renderer, probes)) {
      set = &LightSetAt(out, offset);
      for (int32_t i = 0; i < kShCoefficientCount; ++i) set->sh[i] += probes[i];
    }
  }
  scratch.Resize(scratchSize);
  return offset;
}

// Writes a bare list without the ForwardLightSet header: one count word, then one word per light
// pointer. Three lights take four words, the first holding 3.
uint32_t CollectObjectLightList(LightManager& manager, const VisibleNodeRecord& object, bool skipMixed,
                                LightSetBuffer& out, GrowableArray<LightCandidate>& scratch) {
  const uint32_t scratchSize = scratch.Size();
  const uint32_t layer = object.node != nullptr ? static_cast<uint32_t>(object.node->GetLayer() & 31) : 0u;
  const int32_t count = CollectObjectLights(manager, object, 1u << layer, scratch, skipMixed);
  const int32_t n = std::min({count, kMaxListedLights, std::max(GetGraphicsCapabilities().maxLights, 0)});
  const uint32_t offset = out.Size();
  uint64_t* words = Grow(out, 1 + static_cast<uint32_t>(n));
  if (words != nullptr) {
    words[0] = static_cast<uint64_t>(n);
    for (int32_t i = 0; i < n; ++i) words[1 + i] = reinterpret_cast<uintptr_t>(scratch[scratchSize + i].light);
  }
  scratch.Resize(scratchSize);
  return offset;
}

ColorRGBA LightColorAtObject(const VisibleNodeRecord& object, const LightComponent& light) {
  const ColorRGBA color = ColorToActiveSpace(light.GetColor());
  const float intensity = light.GetIntensity();
  if (light.GetType() == kLightDirectional) {
    return ColorRGBA(color.r * intensity, color.g * intensity, color.b * intensity, color.a * intensity);
  }
  const float scale = object.inverseScale != 0.0f ? 1.0f / object.inverseScale : 1.0f;
  const Vector3 e = object.localBounds.extent * scale;
  const float extentSquared = SqrMagnitude(e);
  const float rangeSquared = light.GetRange() * light.GetRange();
  // A light whose range is smaller than the object reaches only part of it, so its intensity is
  // cut by range squared over extent squared: range 2 against an extent length of 4 gives 4 / 16,
  // a quarter.
  const float s = rangeSquared < extentSquared && extentSquared > 0.0f ? intensity * rangeSquared / extentSquared
                                                                         : intensity;
  // The distance is not taken shorter than the object's own extent, so a light inside a large
  // object does not flare up to full strength.
  const float distance = std::max(SqrMagnitude(object.worldBounds.center - light.GetWorldPosition()), extentSquared);
  const float attenuation = rangeSquared > 0.0f ? s / (1.0f + kLightAttenuationConstant / rangeSquared * distance) : 0.0f;
  return ColorRGBA(color.r * attenuation, color.g * attenuation, color.b * attenuation, color.a * attenuation);
}

// The direction must have unit length. Straight along z, out[2] is kK1 = 0.489 and out[6] is kK3 x
// 2/3 = 0.631. The minus signs pair with those in ComputeShShaderVectors and must change together
// with them.
void EvaluateShBasis(const Vector3& d, float out[9]) {
  out[0] = kK0;
  out[1] = -kK1 * d.y;
  out[2] = kK1 * d.z;
  out[3] = -kK1 * d.x;
  out[4] = kK2 * d.x * d.y;
  out[5] = -kK2 * d.y * d.z;
  out[6] = kK3 * (d.z * d.z - 1.0f / 3.0f);
  out[7] = -kK2 * d.x * d.z;
  out[8] = kK4 * (d.x * d.x - d.y * d.y);
}

void AddLightToSH(const VisibleNodeRecord& object, const LightComponent& light, float weight, ForwardLightSet& set) {
  Vector3 direction;
  if (light.GetType() == kLightDirectional) {
    direction = -light.GetForward();
  } else {
    const Vector3 toLight = light.GetWorldPosition() - object.worldBounds.center;
    const float length = Magnitude(toLight);
    // A light at the object's centre has no usable direction, and dividing by its near-zero length
    // would give huge or NaN values.
    direction = length > kVectorTolerance ? toLight / length : kDefaultShDirection;
  }
  ColorRGBA color = LightColorAtObject(object, light);
  const float scale = 2.0f * weight * kLightShScale;
  float basis[9];
  EvaluateShBasis(direction, basis);
  for (int32_t i = 0; i < 9; ++i) {
    set.sh[i * 3 + 0] += basis[i] * color.r * scale;
    set.sh[i * 3 + 1] += basis[i] * color.g * scale;
    set.sh[i * 3 + 2] += basis[i] * color.b * scale;
  }
}

// Arranges the coefficients for evaluation by dot products with a unit normal: vectors 0-2 hold
// the x, y, z and constant terms of one colour each, 3-5 the xy, yz, z squared and xz terms, and 6
// the x squared minus y squared term of all three colours.
void ComputeShShaderVectors(const float sh[kShCoefficientCount], float out[7][4]) {
  for (int32_t ch = 0; ch < 3; ++ch) {
    auto c = [&](int32_t i) { return sh[i * 3 + ch]; };
    out[ch][0] = -kS1 * c(3);
    out[ch][1] = -kS1 * c(1);
    out[ch][2] = kS1 * c(2);
    // The basis term z squared - 1/3 is split: 3 x kS3 goes with z squared in the second group,
    // and the remaining -kS3 joins the constant.
    out[ch][3] = kS0 * c(0) - kS3 * c(6);
    out[3 + ch][0] = kS2 * c(4);
    out[3 + ch][1] = -kS2 * c(5);
    out[3 + ch][2] = 3.0f * kS3 * c(6);
    out[3 + ch][3] = -kS2 * c(7);
  }
  out[6][0] = kS2 * 0.5f * sh[24];
  out[6][1] = kS2 * 0.5f * sh[25];
  out[6][2] = kS2 * 0.5f * sh[26];
  out[6][3] = 1.0f;
}

void SetSHShaderConstants(RenderDevice& device, const float sh[kShCoefficientCount]) {
  float vectors[7][4];
  ComputeShShaderVectors(sh, vectors);
  std::memcpy(device.GetBuiltinValues().vectors[kBuiltinShVectors], vectors, sizeof(vectors));
}

void SetupForwardBaseLights(RenderDevice& device, const ForwardLightSet& set) {
  SetSHShaderConstants(device, set.sh);
  BuiltinShaderValues& values = device.GetBuiltinValues();
  LightComponent* const* vertexLights = set.Lights() + set.perPixelLightLimit;
  const bool linear = GetColorSpaceSetting() == 1;
  for (int32_t i = 0; i < kMaxVertexLights; ++i) {
    float* color = values.vectors[kBuiltinVertexLightColors + i];
    if (i < set.vertexLightCount) {
      const LightComponent& light = *vertexLights[i];
      float a = 2.0f * light.GetIntensity();
      // The first vertex light may be the repeated per-pixel light and then takes the complement:
      // firstVertexFade 0.25 leaves 0.75 here. If it is also the last one, this branch wins and
      // lastVertexFade is not applied.
      if (i == 0 && set.firstVertexFade != 1.0f) {
        a *= 1.0f - set.firstVertexFade;
      } else if (i == set.vertexLightCount - 1) {
        a *= set.lastVertexFade;
      }
      const ColorRGBA& c = light.GetColor();
      color[0] = (linear ? GammaToLinearChannel(c.r) : c.r) * a;
      color[1] = (linear ? GammaToLinearChannel(c.g) : c.g) * a;
      color[2] = (linear ? GammaToLinearChannel(c.b) : c.b) * a;
      color[3] = c.a * a;
      const Vector3 p = light.GetWorldPosition();
      // Positions are stored by axis: one vector holds the x of all vertex lights, with light i in
      // component i.
      values.vectors[kBuiltinVertexLightPositionX][i] = p.x;
      values.vectors[kBuiltinVertexLightPositionY][i] = p.y;
      values.vectors[kBuiltinVertexLightPositionZ][i] = p.z;
      const float range = light.GetRange();
      values.vectors[kBuiltinVertexLightAttenuation][i] =
          range > 0.0f ? kLightAttenuationConstant / (range * range) : 0.0f;
    } else {
      // Unused places are cleared as well, or lights of the previous object would stay in the
      // constants.
      color[0] = color[1] = color[2] = color[3] = 0.0f;
      values.vectors[kBuiltinVertexLightPositionX][i] = 0.0f;
      values.vectors[kBuiltinVertexLightPositionY][i] = 0.0f;
      values.vectors[kBuiltinVertexLightPositionZ][i] = 0.0f;
      values.vectors[kBuiltinVertexLightAttenuation][i] = 1.0f;
    }
  }
  const LightServices& services = GetLightServices();
  if (services.setVertexLightsKeyword != nullptr) services.setVertexLightsKeyword(set.vertexLightCount > 0);
  float* lightColor = values.vectors[kBuiltinLightColorVector];
  if (set.mainLight != nullptr) {
    const Vector3 toLight = -set.mainLight->GetForward();
    float* position = values.vectors[kBuiltinLightPositionVector];
    position[0] = toLight.x;
    position[1] = toLight.y;
    position[2] = toLight.z;
    position[3] = 0.0f;
    Matrix4x4 cookie = Matrix4x4::Identity();
    set.mainLight->GetCookieMatrix(set.mainLight->GetWorldToLight(), cookie);
    std::memcpy(values.matrices[kBuiltinLightMatrix], cookie.m, sizeof(cookie.m));
    set.mainLight->SetKeyword();
    set.mainLight->SetShaderColorAndCookie(device, 1.0f);
  } else {
    lightColor[0] = lightColor[1] = lightColor[2] = lightColor[3] = 0.0f;
  }
}

// Writes the same position and matrix slots as the main light in SetupForwardBaseLights, so each
// light must be drawn before the next is set up. The fourth position component is 0 for a
// direction and 1 for a point.
void SetupForwardAddLight(RenderDevice& device, const LightComponent& light, float fade) {
  BuiltinShaderValues& values = device.GetBuiltinValues();
  float* position = values.vectors[kBuiltinLightPositionVector];
  if (light.GetType() == kLightDirectional) {
    const Vector3 toLight = -light.GetForward();
    position[0] = toLight.x;
    position[1] = toLight.y;
    position[2] = toLight.z;
    position[3] = 0.0f;
  } else {
    const Vector3 p = light.GetWorldPosition();
    position[0] = p.x;
    position[1] = p.y;
    position[2] = p.z;
    position[3] = 1.0f;
  }
  Matrix4x4 cookie = Matrix4x4::Identity();
  light.GetCookieMatrix(light.GetWorldToLight(), cookie);
  std::memcpy(values.matrices[kBuiltinLightMatrix], cookie.m, sizeof(cookie.m));
  light.SetKeyword();
  light.SetShaderColorAndCookie(device, fade);
}

void SetFixedFunctionLightList(RenderDevice& device, int32_t count, LightComponent* const* lights) {
  const int32_t n = std::min(count, std::max(GetGraphicsCapabilities().maxLights, 0));
  for (int32_t i = 0; i < n; ++i) lights[i]->SetOnDevice(device, i);
  // Slots after the last one used are switched off, or lights of an earlier draw would go on
  // shining.
  device.TurnOffLightsFrom(n);
}

}  // namespace orrery
