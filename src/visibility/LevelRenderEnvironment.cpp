/*
 * Holds a level's fog, ambient, halo and flare settings and pushes the fog into process-wide
 * state: the fog mode, the global property sheet and the built-in shader value table. Fog setters
 * store their value and then run ApplyFog, which hands over the whole fog state from the fields;
 * the halo and flare setters run the glow hook instead. Values read from content pass through
 * ValidateSettings, and AfterLoad publishes them. Callers that need an environment whether or not
 * a level has one use GetLevelRenderEnvironment, which falls back on a detached instance.
 */
#include "visibility/LevelRenderEnvironment.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/archive/NamedFieldReader.h"
#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/text/FormatString.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/GlobalFogMode.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/ColorSpaceConversion.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/assets/MaterialAsset.h"
#include "texture/BuiltinTextures.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

// The built-in vector the passes' default fog colour names.
constexpr int32_t kFogColorBuiltinIndex = 116;

// Null until a hook is installed, so each use tests it before the call.
LightGlowRefreshHook gGlowRefresh = nullptr;

// The test is negated because every comparison with NaN is false: a plain value <= 0 would let NaN
// through to the result. For example -0.5 gives 0, 0.25 stays as it is, and 7 or infinity gives 1.
float ClampUnit(float value) {
  if (!(value > 0.0f)) return 0.0f;  // negatives and NaN
  return std::min(value, 1.0f);
}

// The built-in spot cookie's id, looked up again whenever it stops
// resolving.
InstanceId gBuiltinCookieId = 0;

// An object of another class reads as null, the same as a reference that does not resolve, so a
// caller may downcast a non-null result to the class it asked for.
ObjectBase* ResolveOfClass(const ObjectRef& reference, int32_t classId) {
  ObjectBase* object = reference.Resolve();
  return object != nullptr && IsObjectOfClass(object, classId) ? object : nullptr;
}

// Null and objects of the wrong class both become id 0, the empty reference, so a setter given
// either clears its field.
ObjectRef RefOfClass(ObjectBase* object, int32_t classId) {
  return ObjectRef(object != nullptr && IsObjectOfClass(object, classId) ? object->GetInstanceId() : 0);
}

// One NaN or infinite channel rejects the whole colour. Ranges are not tested: channels below 0 or
// above 1 pass.
bool IsFiniteColor(const ColorRGBA& color) {
  return std::isfinite(color.r) && std::isfinite(color.g) && std::isfinite(color.b) && std::isfinite(color.a);
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(LevelRenderEnvironment)

void LevelRenderEnvironment::RegisterClass() { RegisterConcreteClass<LevelRenderEnvironment>(); }

// Level files that store the ambient colour under its former name are read into the field Transfer
// calls ambientLight. The alias has to be registered before such a file is read.
void LevelRenderEnvironment::InitClass() {
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kFormerAmbientFieldName, "ambientLight");
}

LevelRenderEnvironment::LevelRenderEnvironment(AllocationLabel label, ObjectCreationMode mode)
    : LevelManagerBase(label, mode) {}

// The fields are written directly rather than through the setters, so the fog is handed over once,
// with the complete set of defaults, instead of once for each value.
void LevelRenderEnvironment::Reset() {
  LevelManagerBase::Reset();
  ambientLight_ = kDefaultAmbientLight;
  haloIntensity_ = kDefaultHaloIntensity;
  flareIntensity_ = kDefaultFlareIntensity;
  fogEnabled_ = false;
  fogMode_ = kDefaultFogMode;
  fogColor_ = kDefaultFogColor;
  fogStartDistance_ = 0.0f;
  fogEndDistance_ = kDefaultFogEnd;
  fogDensity_ = kDefaultFogDensity;
  ApplyFog();
}

void LevelRenderEnvironment::AfterLoad(int32_t mode) {
  LevelManagerBase::AfterLoad(mode);
  MaterialPropertySheet* sheet = GetGlobalPropertySheet();
  if (sheet != nullptr) {
    if (ImageTexture* lookup = GetBuiltinTextureB())
      sheet->SetTexture(MakePropertyNameId(kLevelAttenuationTextureName), lookup);
  }
  // Runs even without a property sheet, because the fog mode and the fog colour do not go through
  // it.
  ApplyFog();
  if (sheet != nullptr) {
    // The cast holds because GetGlobalTexture returns either null or an object of class
    // TextureBase. A level without a usable texture binds the built-in one instead.
    auto* own = static_cast<TextureBase*>(GetGlobalTexture());
    TextureBase* bound = own != nullptr ? own : GetBuiltinTextureA();
    if (bound != nullptr) sheet->SetTexture(MakePropertyNameId(kLevelGlobalTextureName), bound);
  }
  if (RenderDevice* device = GetRenderDevice()) device->TurnOffLightsFrom(0);
  if ((mode & 1) == 0 && gGlowRefresh != nullptr) gGlowRefresh();
}

// Gathers the names of all repaired fields first, so that one report covers them. A stored fogMode
// of 7 with a fogDensity of 2 becomes mode 3 and density 1, reported as "fogMode, fogDensity".
// Only the fields change here; nothing is applied to the passes.
bool LevelRenderEnvironment::ValidateSettings(bool report) {
  std::string repaired;
  auto note = [&](bool changed, const char* what) {
    if (!changed) return;
    if (!repaired.empty()) repaired += ", ";
    repaired += what;
  };
  // Replaces only NaN and infinity. Any finite distance or flare strength is kept, negative ones
  // included.
  auto fix = [&](float& value, float fallback, const char* what) {
    const bool bad = !std::isfinite(value);
    if (bad) value = fallback;
    note(bad, what);
  };
  // Noted before the repair, since the test reads the value that the next line replaces.
  note(fogMode_ < 1 || fogMode_ > 3, "fogMode");
  if (fogMode_ < 1 || fogMode_ > 3) fogMode_ = kDefaultFogMode;
  if (!IsFiniteColor(fogColor_)) {
    fogColor_ = kDefaultFogColor;
    note(true, "fogColor");
  }
  if (!IsFiniteColor(ambientLight_)) {
    ambientLight_ = kDefaultAmbientLight;
    note(true, "ambientLight");
  }
  fix(fogStartDistance_, 0.0f, "fogStartDistance");
  fix(fogEndDistance_, kDefaultFogEnd, "fogEndDistance");
  fix(flareIntensity_, kDefaultFlareIntensity, "flareIntensity");
  const float density = ClampUnit(fogDensity_);
  // Compared before the clamped value is stored. NaN equals nothing, so a NaN density, clamped to
  // 0, is noted just as 1.5 clamped to 1 is.
  note(!(density == fogDensity_), "fogDensity");
  fogDensity_ = density;
  const float halo = ClampUnit(haloIntensity_);
  note(!(halo == haloIntensity_), "haloIntensity");
  haloIntensity_ = halo;
  if (repaired.empty()) return true;
  if (report) {
    ReportErrorString(FormatString("The level render environment %s held values out of range (%s); they were repaired",
                                   GetName(), repaired.c_str()),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
  }
  return false;
}

ObjectBase* LevelRenderEnvironment::GetSkyboxMaterial() { return ResolveOfClass(skyboxMaterial_, MaterialAsset::kClassId); }

void LevelRenderEnvironment::SetSkyboxMaterial(ObjectBase* material) {
  skyboxMaterial_ = RefOfClass(material, MaterialAsset::kClassId);
}

ObjectBase* LevelRenderEnvironment::GetGlobalTexture() { return ResolveOfClass(globalTexture_, TextureBase::kClassId); }

void LevelRenderEnvironment::SetGlobalTexture(ObjectBase* texture) {
  globalTexture_ = RefOfClass(texture, TextureBase::kClassId);
}

ObjectBase* LevelRenderEnvironment::GetDefaultLightCookie() {
  if (ObjectBase* own = ResolveOfClass(defaultLightCookie_, TextureBase::kClassId)) return own;
  ObjectBase* builtin = ResolveHandle(&gBuiltinCookieId);
  if (builtin == nullptr) {
    builtin = GetBuiltinResources().Find(ImageTexture::kClassId, kBuiltinSpotCookieName);
    // A failed search leaves 0 here, so the next call searches again instead of holding on to an
    // id that no longer resolves.
    gBuiltinCookieId = builtin != nullptr ? builtin->GetInstanceId() : 0;
  }
  return builtin;
}

void LevelRenderEnvironment::SetDefaultLightCookie(ObjectBase* texture) {
  defaultLightCookie_ = RefOfClass(texture, TextureBase::kClassId);
}

// Switching fog off leaves the stored mode, distances and density alone; ApplyFog substitutes the
// off values, so switching it on again brings the old look back.
void LevelRenderEnvironment::SetFogEnabled(bool enabled) {
  fogEnabled_ = enabled;
  ApplyFog();
}

void LevelRenderEnvironment::SetFogMode(int32_t mode) {
  fogMode_ = mode;
  ApplyFog();
}

void LevelRenderEnvironment::SetFogColor(const ColorRGBA& color) {
  fogColor_ = color;
  ApplyFog();
}

// Stored as given: the clamp into [0, 1] happens in ValidateSettings and CheckConsistency, not
// here.
void LevelRenderEnvironment::SetFogDensity(float density) {
  fogDensity_ = density;
  ApplyFog();
}

void LevelRenderEnvironment::SetFogStartDistance(float distance) {
  fogStartDistance_ = distance;
  ApplyFog();
}

void LevelRenderEnvironment::SetFogEndDistance(float distance) {
  fogEndDistance_ = distance;
  ApplyFog();
}

void LevelRenderEnvironment::SetAmbientLight(const ColorRGBA& color) {
  ambientLight_ = color;
  ApplyFog();
}

void LevelRenderEnvironment::SetHaloIntensity(float value) {
  haloIntensity_ = value;
  if (gGlowRefresh != nullptr) gGlowRefresh();
}

void LevelRenderEnvironment::SetFlareIntensity(float value) {
  flareIntensity_ = value;
  if (gGlowRefresh != nullptr) gGlowRefresh();
}

// Const because it writes only to state outside the object. With fog off the passes get mode 0,
// density 0 and a range from 100000 to 100001, which keeps the end above the start.
void LevelRenderEnvironment::ApplyFog() const {
  SetGlobalFogMode(fogEnabled_ ? fogMode_ : 0);
  const float start = fogEnabled_ ? fogStartDistance_ : kFogOffStart;
  const float end = fogEnabled_ ? fogEndDistance_ : kFogOffEnd;
  const float density = fogEnabled_ ? fogDensity_ : 0.0f;
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet()) {
    sheet->SetFloat(MakePropertyNameId(kFogStartValueName), start);
    sheet->SetFloat(MakePropertyNameId(kFogEndValueName), end);
    sheet->SetFloat(MakePropertyNameId(kFogDensityValueName), density);
  }
  // The colour is converted straight into the shader table, whether fog is on or off.
  const float color[4] = {fogColor_.r, fogColor_.g, fogColor_.b, fogColor_.a};
  ColorToActiveSpace(color, ProcessBuiltinShaderValues().vectors[kFogColorBuiltinIndex]);
}

// Depends on the density alone; the mode and the start and end distances play no part. With a
// density of 0.01, a distance of 100 gives x = 1 and a factor of about 0.63, and a distance of 300
// gives x = 3 and about 0.9999.
float LevelRenderEnvironment::GetFogFactor(float distance) const {
  if (!fogEnabled_) return 0.0f;
  const float x = fogDensity_ * distance;
  return 1.0f - std::exp(-(x * x));
}

// The override is const yet repairs the two fields, hence the const_cast. The verdict is taken
// before the stores, which would otherwise make both comparisons true.
bool LevelRenderEnvironment::CheckConsistency() const {
  auto* self = const_cast<LevelRenderEnvironment*>(this);
  const float density = ClampUnit(fogDensity_);
  const float halo = ClampUnit(haloIntensity_);
  const bool sound = density == fogDensity_ && halo == haloIntensity_;
  self->fogDensity_ = density;
  self->haloIntensity_ = halo;
  return sound;
}

// The lookup asks for this exact class, which is what makes the downcast valid.
LevelRenderEnvironment* FindLevelRenderEnvironment() {
  return static_cast<LevelRenderEnvironment*>(
      GetManagerByIndexOfExactClass(kManagerSlotRenderEnvironment, LevelRenderEnvironment::kClassId));
}

// The detached instance is created on first need, takes its values from the member initialisers
// and is never deleted. It is a separate object, so settings made on it do not carry over to the
// environment of a level loaded later.
LevelRenderEnvironment& GetLevelRenderEnvironment() {
  if (LevelRenderEnvironment* stored = FindLevelRenderEnvironment()) return *stored;
  // Made outside the object store: no instance id, no manager slot.
  static LevelRenderEnvironment* detached = new LevelRenderEnvironment(0, ObjectCreationMode::kDefault);
  return *detached;
}

bool GetLevelRenderEnvironmentClassEntry(ClassInitEntry& entry) {
  entry = ClassInitEntry{&LevelRenderEnvironment::RegisterClass, &LevelRenderEnvironment::InitClass, nullptr, nullptr};
  return true;
}

// Replaces any earlier hook, and null turns the refresh off. The new hook is not run until the
// next load or strength change.
void SetLightGlowRefreshHook(LightGlowRefreshHook hook) { gGlowRefresh = hook; }

}  // namespace orrery
