/*
 * Keeps a light's settings within their ranges and turns them into the values that rendering
 * reads: final colour, effective cookie, spot planes, keyword and device description. Most setters
 * store and repair a value, then clear descValid_ and run UpdateDerived, which also refreshes the
 * halo and flare; the device description is refilled only when SetOnDevice next needs it.
 * Transform changes go through RefreshTransform first, because planes, halo and flare are computed
 * from the cached matrix and position. Textures, glows, flares and keywords are reached through
 * optional callbacks, each tested for null before use.
 */
#include "render/lighting/LightComponent.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log/Log.h"
#include "core/math/MathConstants.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "render/RenderNames.h"
#include "render/RenderNodeData.h"
#include "render/device/RenderDevice.h"
#include "render/lighting/LightManager.h"

namespace orrery {

namespace {

LightServices gServices;

int32_t HandleLightTransformChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  static_cast<LightComponent*>(receiver)->OnTransformChanged();
  return 1;
}

// Clamps a value into [low, high]; a value that is not a number takes the
// fallback. Answers whether it changed.
bool Repair(float& value, float low, float high, float fallback) {
  // With a range of [0, 1], positive infinity becomes 1, negative infinity 0, and NaN the
  // fallback. NaN must be caught before the clamp, whose comparisons are all false for it and
  // would let it through.
  if (!std::isfinite(value)) {
    // Infinities clamp; NaN takes the fallback.
    if (value != value) {
      value = fallback;
      return true;
    }
  }
  const float repaired = std::clamp(value, low, high);
  if (repaired == value) return false;
  value = repaired;
  return true;
}

// An out-of-range choice takes the fallback, not the nearest bound, since neighbouring enum values
// have unrelated meanings.
bool RepairChoice(int32_t& value, int32_t low, int32_t high, int32_t fallback) {
  if (value >= low && value <= high) return false;
  value = fallback;
  return true;
}

}  // namespace

void SetLightServices(const LightServices& services) { gServices = services; }
const LightServices& GetLightServices() { return gServices; }

ORRERY_IMPLEMENT_TRANSFER(LightComponent)

void LightComponent::RegisterClass() { RegisterConcreteClass<LightComponent>(); }

void LightComponent::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleLightTransformChanged, kMessageArgumentInt);
  // The manager lives as long as the class registration, so the code below tests GetLightManager
  // for null before each use.
  LightManager::Create();
}

void LightComponent::CleanupClass() { LightManager::Destroy(); }

LightComponent::LightComponent(AllocationLabel label, ObjectCreationMode mode) : BehaviourBase(label, mode) {
  link_.owner = this;
  // FillDeviceDesc writes no position or direction for a baked light, so these starting values
  // stay in the description until another type fills them.
  deviceDesc_.position[3] = 1.0f;
  deviceDesc_.spotDirection[2] = 1.0f;
  deviceDesc_.spotDirection[3] = 1.0f;
  deviceDesc_.color[3] = 1.0f;
  deviceDesc_.lightType = 1;
  RecomputeSpotTerms();
}

LightComponent::~LightComponent() {
  if (IsListed()) {
    if (LightManager* manager = GetLightManager()) {
      manager->RemoveLight(*this);
    } else {
      // Without a manager the light unlinks itself, so that its neighbours in the list do not keep
      // pointers to a destroyed node.
      link_.previous->next = link_.next;
      link_.next->previous = link_.previous;
      link_.previous = link_.next = nullptr;
    }
  }
  if (haloHandle_ != 0 && gServices.removeGlow != nullptr) gServices.removeGlow(haloHandle_);
  if (flareIndex_ != -1 && gServices.freeFlare != nullptr) gServices.freeFlare(flareIndex_);
}

void LightComponent::Reset() {
  BehaviourBase::Reset();
  shadows_ = LightShadowSettings{};
  color_ = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
  flare_ = ObjectRef();
  cookie_ = ObjectRef();
  layerFilter_ = LayerMask::All();
  intensity_ = 1.0f;
  range_ = kDefaultLightRange;
  spotAngle_ = kDefaultSpotAngle;
  cookieExtent_ = kDefaultLightRange;
  renderMode_ = kLightRenderAuto;
  lightmappingMode_ = kLightmappingMixed;
  type_ = kLightPoint;
  drawHalo_ = 0;
  // Only the spot terms are rebuilt here. The final colour, effective cookie and device
  // description follow when AfterLoad or a setter runs UpdateDerived.
  RecomputeSpotTerms();
}

// Repairs the settings in place whatever `report` says; the flag only decides whether the repaired
// fields are logged. Returns true when nothing had to change. A light with a NaN range and a
// shadow strength of 2 gets the default range and strength 1, and the message lists "range,
// shadowStrength".
bool LightComponent::ValidateSettings(bool report) {
  std::string repaired;
  auto note = [&](bool changed, const char* field) {
    if (!changed) return;
    if (!repaired.empty()) repaired += ", ";
    repaired += field;
  };
  note(RepairChoice(type_, kLightSpot, kLightBaked, kLightPoint), "type");
  note(RepairChoice(renderMode_, kLightRenderAuto, kLightRenderForceVertex, kLightRenderAuto), "renderMode");
  note(RepairChoice(lightmappingMode_, kLightmappingRealtime, kLightmappingBaked, kLightmappingMixed),
       "lightmappingMode");
  note(RepairChoice(shadows_.shadowType, kShadowsNone, kShadowsSoft, kShadowsNone), "shadowType");
  // -1 is a legal resolution: it defers to the quality setting in GetShadowResolution.
  note(RepairChoice(shadows_.resolution, -1, 3, -1), "shadowResolution");
  note(Repair(range_, 0.0f, kMaxLightRange, kDefaultLightRange), "range");
  note(Repair(spotAngle_, kMinSpotAngle, kMaxSpotAngle, kDefaultSpotAngle), "spotAngle");
  note(Repair(cookieExtent_, 0.0f, kMaxLightRange, kDefaultLightRange), "cookieExtent");
  note(Repair(intensity_, 0.0f, kLightIntensityLimit, 1.0f), "intensity");
  note(Repair(shadows_.strength, 0.0f, 1.0f, 1.0f), "shadowStrength");
  note(Repair(shadows_.bias, 0.0f, kMaxShadowBias, kDefaultShadowBias), "shadowBias");
  note(Repair(shadows_.softness, 1.0f, kLightIntensityLimit, kDefaultShadowSoftness), "shadowSoftness");
  note(Repair(shadows_.softnessFade, kMinSoftnessFade, kMaxSoftnessFade, 1.0f), "shadowSoftnessFade");
  bool colorBad = false;
  // The bounds are infinite, so only a NaN channel is replaced; negative and very bright colours
  // pass. The |= evaluates Repair for every channel, where a short-circuiting || would stop at the
  // first bad one.
  for (float* channel : {&color_.r, &color_.g, &color_.b, &color_.a}) colorBad |= Repair(*channel, -kFloatInfinity, kFloatInfinity, 1.0f);
  note(colorBad, "color");
  if (repaired.empty()) return true;
  if (report) {
    ReportErrorString(FormatString(kLightSettingsRepairedText, GetName(), repaired.c_str()), 0, __FILE__, __LINE__,
                      kReportError, GetInstanceId());
  }
  return false;
}

// Although const, this repairs the settings and may drop the cookie. False means that something
// was changed, so callers run it before UpdateDerived.
bool LightComponent::CheckConsistency() const {
  auto* self = const_cast<LightComponent*>(this);
  bool sound = self->ValidateSettings(false);
  ObjectRef cookie = cookie_;
  ObjectBase* texture = cookie.Resolve();
  // A cookie that does not resolve is left in place, and the result then depends on the settings
  // alone.
  if (texture == nullptr) return sound;
  const bool isTexture = gServices.isTexture == nullptr || gServices.isTexture(texture);
  const bool isCube = gServices.isCubeTexture != nullptr && gServices.isCubeTexture(texture);
  // A point light needs a cube texture, the other types a texture that is not a cube. A mismatch
  // drops the cookie without a message.
  const bool wrongKind = !isTexture || (type_ == kLightPoint ? !isCube : isCube);
  if (wrongKind) {
    self->cookie_ = ObjectRef();
    return false;
  }
  int32_t width = 0;
  int32_t height = 0;
  // The square test applies to spot lights only and is skipped when the size cannot be read: 256
  // by 128 is reported and dropped, 256 by 256 is kept.
  if (type_ == kLightSpot && gServices.getTextureSize != nullptr && gServices.getTextureSize(texture, width, height) &&
      width != height) {
    ReportErrorString(FormatString(kSpotCookieNotSquareText, GetName()), 0, __FILE__, __LINE__, kReportError,
                      GetInstanceId());
    self->cookie_ = ObjectRef();
    return false;
  }
  return sound;
}

bool LightComponent::IsEnabledOnActiveEntity() const {
  EntityObject* entity = GetEntity();
  return IsEnabled() && entity != nullptr && entity->IsActiveInHierarchy();
}

void LightComponent::RefreshTransform() {
  EntityObject* entity = GetEntity();
  auto* transform =
      entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
                        : nullptr;
  // Without a transform the last matrix, position and planes stay in use.
  if (transform == nullptr) return;
  // The matrix leaves out scale, which keeps its rows unit length; GetForward returns one of them
  // as a direction without normalising it.
  transform->GetWorldToLocalMatrixNoScale(worldToLight_);
  worldPosition_ = transform->GetWorldPosition();
  UpdateSpotPlanes();
}

Vector3 LightComponent::GetForward() const {
  // worldToLight's upper 3x3 is the transpose of the world rotation: its
  // third row is the entity's +Z axis in world space.
  return Vector3(worldToLight_.m[2], worldToLight_.m[6], worldToLight_.m[10]);
}

void LightComponent::AfterLoad(int32_t mode) {
  UpdateAddedState();
  // When bit 0 of the mode is set, the refresh of transform, main light, halo and flare is skipped
  // here; the checks and derived values below run in either case.
  if ((mode & 1) == 0 && IsEnabledOnActiveEntity()) {
    RefreshTransform();
    if (LightManager* manager = GetLightManager(); manager != nullptr && IsListed()) manager->UpdateMainLight(*this);
    UpdateHalo();
    UpdateFlare();
  }
  descValid_ = 0;
  // The check has to come before UpdateDerived: it may clear the cookie or clamp range and angle,
  // and the derived values must be built from the repaired settings.
  CheckConsistency();
  UpdateDerived();
}

void LightComponent::AttachToManager() {
  // The position is refreshed first because the halo and flare below are placed from the cached
  // values.
  RefreshTransform();
  if (LightManager* manager = GetLightManager()) manager->AddLight(*this);
  UpdateHalo();
  UpdateFlare();
}

void LightComponent::DetachFromManager() {
  if (LightManager* manager = GetLightManager()) manager->RemoveLight(*this);
  if (haloHandle_ != 0 && gServices.removeGlow != nullptr) gServices.removeGlow(haloHandle_);
  // Zero means no glow and -1 no flare slot. Resetting both makes the next UpdateHalo and
  // UpdateFlare request new ones instead of updating released handles.
  haloHandle_ = 0;
  if (flareIndex_ != -1 && gServices.freeFlare != nullptr) gServices.freeFlare(flareIndex_);
  flareIndex_ = -1;
}

void LightComponent::OnTransformChanged() {
  // A light outside the manager only invalidates its description; AttachToManager reads the
  // transform when the light is added.
  if (IsAddedToManager()) {
    RefreshTransform();
    UpdateDerived();
  }
  descValid_ = 0;
}

// --- Setters ---

void LightComponent::AfterSettingChange() {
  // Shared by the setters of type, colour and intensity, which all feed GetMainLightScore; hence
  // the manager is asked to look at its main light again. Setters of values outside that score
  // call UpdateDerived directly.
  descValid_ = 0;
  UpdateDerived();
  if (IsAddedToManager()) {
    if (LightManager* manager = GetLightManager()) manager->UpdateMainLight(*this);
  }
}

void LightComponent::SetType(int32_t type) {
  type_ = type;
  AfterSettingChange();
}

void LightComponent::SetColor(const ColorRGBA& color) {
  color_ = color;
  AfterSettingChange();
}

void LightComponent::SetIntensity(float intensity) {
  intensity_ = intensity;
  // An intensity of -2 becomes 0 and NaN becomes 1. The repair precedes AfterSettingChange so that
  // the final colour never multiplies by a bad value.
  Repair(intensity_, 0.0f, kLightIntensityLimit, 1.0f);
  AfterSettingChange();
}

void LightComponent::SetShadowStrength(float strength) {
  // Neither UpdateDerived nor FillDeviceDesc reads shadow strength, bias, softness or softness
  // fade, so these four setters have nothing to refresh.
  shadows_.strength = strength;
  Repair(shadows_.strength, 0.0f, 1.0f, 1.0f);
}

void LightComponent::SetShadowBias(float bias) {
  shadows_.bias = bias;
  Repair(shadows_.bias, 0.0f, kMaxShadowBias, kDefaultShadowBias);
}

void LightComponent::SetShadowSoftness(float softness) {
  shadows_.softness = softness;
  Repair(shadows_.softness, 1.0f, kLightIntensityLimit, kDefaultShadowSoftness);
}

void LightComponent::SetShadowSoftnessFade(float fade) {
  shadows_.softnessFade = fade;
  Repair(shadows_.softnessFade, kMinSoftnessFade, kMaxSoftnessFade, 1.0f);
}

void LightComponent::SetShadowType(int32_t shadowType) {
  shadows_.shadowType = shadowType;
  // Having shadows multiplies the main light score, so switching them on or off can change which
  // directional light is the main one. No derived value depends on the shadow type.
  if (IsAddedToManager()) {
    if (LightManager* manager = GetLightManager()) manager->UpdateMainLight(*this);
  }
}

void LightComponent::SetCookie(ObjectBase* texture) {
  const InstanceId id = texture != nullptr ? texture->GetInstanceId() : 0;
  if (id == cookie_.instanceId) return;
  cookie_ = ObjectRef(id);
  // The new cookie is judged before UpdateDerived. A rejected one leaves cookie_ null, and a spot
  // or point light then falls back to its default cookie.
  CheckConsistency();
  descValid_ = 0;
  UpdateDerived();
}

void LightComponent::SetFlare(ObjectBase* flare) {
  const InstanceId id = flare != nullptr ? flare->GetInstanceId() : 0;
  if (id == flare_.instanceId) return;
  flare_ = ObjectRef(id);
  // Runs for a null flare too: UpdateFlare then frees the slot held for the old one.
  if (IsEnabledOnActiveEntity()) UpdateFlare();
}

void LightComponent::SetRange(float range) {
  range_ = range;
  Repair(range_, 0.0f, kMaxLightRange, kDefaultLightRange);
  // Range enters the device attenuation, the spot planes and the halo size, but not the main light
  // score, so the manager is not told.
  descValid_ = 0;
  UpdateDerived();
}

void LightComponent::SetSpotAngle(float degrees) {
  spotAngle_ = degrees;
  Repair(spotAngle_, kMinSpotAngle, kMaxSpotAngle, kDefaultSpotAngle);
  descValid_ = 0;
  UpdateDerived();
}

void LightComponent::SetCookieExtent(float extent) {
  cookieExtent_ = extent;
  // The device description does not contain the cookie extent, so descValid_ may stay set;
  // GetCookieMatrix reads the extent directly.
  Repair(cookieExtent_, 0.0f, kMaxLightRange, kDefaultLightRange);
  UpdateDerived();
}

void LightComponent::SetDrawHalo(bool draw) {
  drawHalo_ = draw ? 1 : 0;
  UpdateHalo();
}

// --- Queries ---

int32_t LightComponent::GetShadowResolution() const {
  if (shadows_.resolution != -1) return shadows_.resolution;
  return gServices.qualityShadowResolution != nullptr ? gServices.qualityShadowResolution() : 0;
}

bool LightComponent::HasEffect() const {
  // A spot needs both reach and cone width. Directional and baked lights have no such limit and
  // count as having an effect.
  if (type_ == kLightSpot) return range_ >= kEffectThreshold && spotAngle_ >= kEffectThreshold;
  if (type_ == kLightPoint) return range_ >= kEffectThreshold;
  return true;
}

float LightComponent::GetLuminance() const {
  // Weighs the colour as set, before the conversion to the active colour space that finalColor_
  // has gone through.
  return (kLuminanceRed * color_.r + kLuminanceGreen * color_.g + kLuminanceBlue * color_.b) * intensity_;
}

float LightComponent::GetMainLightScore() const {
  // Zero marks a light that does not qualify: one that is not directional, is forced to vertex
  // lighting, or is already baked in baked-only mode.
  if (type_ != kLightDirectional || renderMode_ == kLightRenderForceVertex) return 0.0f;
  if (baked_ != 0 && lightmappingMode_ == kLightmappingBaked) return 0.0f;
  const float score = GetLuminance();
  return shadows_.shadowType != kShadowsNone ? score * kShadowedMainLightFactor : score;
}

// --- Derived values ---

void LightComponent::RecomputeSpotTerms() {
  // A spot angle of 60 degrees gives a half angle of 30, a cotangent of about 1.732 and an inverse
  // cosine of about 1.155. The sine is zero at 0 degrees and the cosine at 180, so the angle must
  // be within its repaired range before this runs.
  const float half = spotAngle_ * 0.5f * kDegreesToRadians;
  spotCotangent_ = std::cos(half) / std::sin(half);
  spotInverseCosine_ = 1.0f / std::cos(half);
  UpdateSpotPlanes();
}

void LightComponent::UpdateSpotPlanes() {
  float nearPlane = range_ * kSpotNearFactor;
  // Written as a negated comparison so that a NaN near distance also takes the minimum.
  if (!(nearPlane > kSpotNearThreshold)) nearPlane = kSpotNearMinimum;
  Matrix4x4 projection;
  // Far must lie beyond near or the projection has no depth. If near were 0.25 and the range 0.1,
  // far would become 0.5.
  projection.SetPerspectiveCotangent(spotCotangent_, nearPlane, range_ > nearPlane ? range_ : nearPlane * 2.0f);
  Matrix4x4 flip;
  // The light shines along its +Z axis; negating z turns that into the -Z view direction before
  // the projection is applied.
  flip.SetScale(Vector3(1.0f, 1.0f, -1.0f));
  Matrix4x4 view;
  MultiplyMatrix4x4(flip, worldToLight_, view);
  Matrix4x4 clip;
  MultiplyMatrix4x4(projection, view, clip);
  // Rows of the clip matrix, as the frustum extraction takes them.
  auto row = [&](int r, float sign) {
    // Indices 3, 7, 11 and 15 are the fourth row, which yields clip w. Each plane evaluates to w
    // plus or minus one clip coordinate, and is non-negative for a point inside. With x = 2 and w
    // = 1, w - x is -1, so the point is outside that side. The coefficients are not normalised, so
    // the results give a side, not a distance.
    return Plane{clip.m[3] + sign * clip.m[r], clip.m[7] + sign * clip.m[4 + r], clip.m[11] + sign * clip.m[8 + r],
                 clip.m[15] + sign * clip.m[12 + r]};
  };
  spotWorldPlanes_[0] = row(0, 1.0f);
  spotWorldPlanes_[1] = row(0, -1.0f);
  spotWorldPlanes_[2] = row(1, 1.0f);
  spotWorldPlanes_[3] = row(1, -1.0f);
  spotWorldPlanes_[4] = row(2, 1.0f);
  spotWorldPlanes_[5] = row(2, -1.0f);
}

// Rebuilds what depends on the type, cookie and colour. Projection kind selects the matrix in
// GetCookieMatrix: 0 spot, 1 point, 2 directional with a cookie, 3 directional without one.
void LightComponent::UpdateDerived() {
  const bool hasCookie = !cookie_.IsNull();
  switch (type_) {
    case kLightSpot:
      effectiveCookie_ = hasCookie ? cookie_.instanceId
                                   : (gServices.defaultSpotCookie != nullptr ? gServices.defaultSpotCookie() : 0);
      projectionKind_ = 0;
      lightKeyword_ = 0;
      break;
    case kLightDirectional:
      effectiveCookie_ = hasCookie ? cookie_.instanceId : 0;
      projectionKind_ = hasCookie ? 2 : 3;
      lightKeyword_ = hasCookie ? 2 : 1;
      break;
    case kLightPoint:
      effectiveCookie_ = hasCookie ? cookie_.instanceId
                                   : (gServices.defaultPointCookie != nullptr ? gServices.defaultPointCookie() : 0);
      projectionKind_ = 1;
      // The keyword follows the light's own cookie, not the default: a point light using the
      // default cookie still gets 3.
      lightKeyword_ = hasCookie ? 4 : 3;
      break;
    default:
      // Baked and unknown types keep the cookie, projection kind and keyword of the previous type.
      break;
  }
  const ColorRGBA linear = ColorToActiveSpace(color_);
  // Intensity scales the already converted colour, so doubling it doubles the result in either
  // colour space. Alpha is scaled as well.
  finalColor_ = ColorRGBA(linear.r * intensity_, linear.g * intensity_, linear.b * intensity_, linear.a * intensity_);
  RecomputeSpotTerms();
  UpdateHalo();
  // Must follow the assignment of finalColor_, which is handed to the flare.
  UpdateFlare();
}

void LightComponent::UpdateHalo() {
  // A disabled light or one with its halo switched off falls through to the removal below, so
  // calling this after any change is enough to add, update or remove the glow.
  if (drawHalo_ != 0 && IsEnabledOnActiveEntity() && gServices.addGlow != nullptr && gServices.updateGlow != nullptr) {
    const float strength = gServices.haloStrength != nullptr ? gServices.haloStrength() : 1.0f;
    if (haloHandle_ == 0) {
      haloHandle_ = gServices.addGlow();
      if (haloHandle_ == 0) return;
    }
    const float scale = intensity_ * strength * color_.a;
    // Alpha enters through the scale and again in its own channel. Intensity 1, strength 0.5, red
    // 1 and alpha 0.5 give a scale of 0.25, glow red 0.25 and glow alpha 0.125.
    const ColorRGBA glow(color_.r * scale, color_.g * scale, color_.b * scale, color_.a * scale);
    EntityObject* entity = GetEntity();
    // The entity is non-null here because IsEnabledOnActiveEntity has passed. The mask keeps the
    // shift below 32.
    const uint32_t layerBit = 1u << (entity->GetLayer() & 31);
    gServices.updateGlow(haloHandle_, worldPosition_, ToColorRGBA32(glow), range_ * strength, layerBit);
    return;
  }
  if (haloHandle_ != 0 && gServices.removeGlow != nullptr) gServices.removeGlow(haloHandle_);
  haloHandle_ = 0;
}

void LightComponent::UpdateFlare() {
  if (!flare_.IsNull() && IsEnabledOnActiveEntity() && gServices.addFlare != nullptr && gServices.setFlare != nullptr) {
    const bool directional = type_ == kLightDirectional;
    // A directional light has no place, so the position argument carries its direction and the
    // flag beside it tells the two apart.
    const Vector3 position = directional ? GetForward() : worldPosition_;
    if (flareIndex_ == -1) flareIndex_ = gServices.addFlare();
    // If no slot was granted the index stays -1, and the next update asks again.
    if (flareIndex_ == -1) return;
    const float brightness = gServices.flareBrightness != nullptr ? gServices.flareBrightness() : 1.0f;
    const uint32_t layerBit = 1u << (GetEntity()->GetLayer() & 31);
    gServices.setFlare(flareIndex_, flare_.instanceId, position, directional, brightness, finalColor_, layerBit, 6);
    return;
  }
  if (flareIndex_ != -1 && gServices.freeFlare != nullptr) gServices.freeFlare(flareIndex_);
  flareIndex_ = -1;
}

// --- Device ---

void LightComponent::FillDeviceDesc(FixedLightDesc& out) const {
  // Attenuation falls with the square of the range: range 10 gives a hundredth of the constant. A
  // zero range gives 0 instead of a division by zero.
  const float attenuation = range_ > 0.0f ? kLightAttenuationConstant / (range_ * range_) : 0.0f;
  const Vector3 forward = GetForward();
  switch (type_) {
    case kLightSpot:
      out.position[0] = worldPosition_.x;
      out.position[1] = worldPosition_.y;
      out.position[2] = worldPosition_.z;
      out.position[3] = 1.0f;
      out.spotDirection[0] = forward.x;
      out.spotDirection[1] = forward.y;
      out.spotDirection[2] = forward.z;
      out.spotDirection[3] = 0.0f;
      out.spotAngle = spotAngle_;
      out.attenuation = attenuation;
      break;
    case kLightDirectional:
      out.position[0] = forward.x;
      out.position[1] = forward.y;
      out.position[2] = forward.z;
      // A fourth component of 0 marks the position as a direction; spot and point lights write 1
      // for a real place.
      out.position[3] = 0.0f;
      out.attenuation = 0.0f;
      out.spotAngle = kNoConeSpotAngle;
      out.spotDirection[0] = 1.0f;
      out.spotDirection[1] = out.spotDirection[2] = out.spotDirection[3] = 0.0f;
      break;
    case kLightPoint:
      out.position[0] = worldPosition_.x;
      out.position[1] = worldPosition_.y;
      out.position[2] = worldPosition_.z;
      out.position[3] = 1.0f;
      out.attenuation = attenuation;
      out.spotAngle = kNoConeSpotAngle;
      out.spotDirection[0] = 1.0f;
      out.spotDirection[1] = out.spotDirection[2] = out.spotDirection[3] = 0.0f;
      break;
    case kLightBaked:
      // Only colour and type are written for a baked light; the other fields keep what they held.
      break;
    default:
      ReportErrorString(FormatString(kLightTypeUnknownText, GetName(), type_), 0, __FILE__, __LINE__, kReportError,
                        GetInstanceId());
      break;
  }
  out.color[0] = finalColor_.r;
  out.color[1] = finalColor_.g;
  out.color[2] = finalColor_.b;
  out.color[3] = finalColor_.a;
  out.lightType = type_;
}

void LightComponent::SetOnDevice(RenderDevice& device, int32_t index) {
  // Several setting changes between draws cost one refill, since they only clear the flag. Any new
  // setting that FillDeviceDesc reads must clear it too.
  if (descValid_ == 0) {
    FillDeviceDesc(deviceDesc_);
    descValid_ = 1;
  }
  device.SetLight(index, &deviceDesc_);
}

void LightComponent::GetCookieMatrix(const Matrix4x4& worldToLight, Matrix4x4& out) const {
  // A zero range collapses the scaled coordinates to zero rather than dividing by it.
  const float inverseRange = range_ > 0.0f ? 1.0f / range_ : 0.0f;
  Matrix4x4 scale;
  switch (projectionKind_) {
    case 0: {
      Matrix4x4 projection = Matrix4x4::Identity();
      projection.m[3] = 0.0f;
      projection.m[7] = 0.0f;
      // Replaces the fourth row, so w becomes z times the constant times the tangent of the half
      // angle. On the cone's edge x equals z times that tangent, so x / w is the same at every
      // depth and the cookie spans the whole cone.
      projection.m[11] = spotCotangent_ != 0.0f ? kSpotCookieProjection / spotCotangent_ : 0.0f;
      projection.m[15] = 0.0f;
      scale.SetScale(Vector3(inverseRange, inverseRange, inverseRange));
      Matrix4x4 scaled;
      MultiplyMatrix4x4(scale, worldToLight, scaled);
      MultiplyMatrix4x4(projection, scaled, out);
      break;
    }
    case 1:
      // Light-space position in units of the range: with range 10, a point 5 away has length 0.5
      // and one at the limit has length 1.
      scale.SetScale(Vector3(inverseRange, inverseRange, inverseRange));
      MultiplyMatrix4x4(scale, worldToLight, out);
      break;
    case 2: {
      const float inverseExtent = cookieExtent_ > 0.0f ? 1.0f / cookieExtent_ : 0.0f;
      // Depth is flattened, as a directional cookie looks the same at any distance. With extent
      // 10, x runs over one unit per 10 units across the light, before the offset shifts it.
      scale.SetScale(Vector3(inverseExtent, inverseExtent, 0.0f));
      Matrix4x4 offset;
      offset.SetTranslate(Vector3(kDirectionalCookieOffset, kDirectionalCookieOffset, 0.0f));
      Matrix4x4 scaled;
      MultiplyMatrix4x4(scale, worldToLight, scaled);
      MultiplyMatrix4x4(offset, scaled, out);
      break;
    }
    default:
      // Kind 3 has no cookie and leaves `out` untouched, so the caller must not rely on it being
      // written.
      break;
  }
}

void LightComponent::SetKeyword() const {
  if (gServices.setLightKindKeyword != nullptr) gServices.setLightKindKeyword(lightKeyword_);
}

void LightComponent::SetShaderColorAndCookie(RenderDevice& device, float fade) const {
  float* color = device.GetBuiltinValues().vectors[kBuiltinLightColorVector];
  // The fade scales a copy in the device's built-in values; finalColor_ stays whole for the next
  // object.
  color[0] = finalColor_.r * fade;
  color[1] = finalColor_.g * fade;
  color[2] = finalColor_.b * fade;
  color[3] = finalColor_.a * fade;
  // The effective cookie includes the spot and point defaults. A directional light without a
  // cookie binds nothing, leaving the earlier binding as it was.
  if (effectiveCookie_ != 0 && gServices.bindLightCookie != nullptr) gServices.bindLightCookie(effectiveCookie_);
}

}  // namespace orrery
