/*
 * Holds the stored values of a physics material and mirrors them into a material record of the
 * main simulation scene. AfterLoad builds a repaired description from the fields and creates or
 * reloads the record; the setters then update field and record together. If the material is the
 * world's default, its values are also copied to the scene's material 0. Repairs affect the
 * description alone, while the stored fields keep what was loaded. Around a scene rebuild the
 * release must come before the recreation, which needs the description saved by it.
 */
#include "physics/SurfaceMaterial.h"
#include "core/math/FiniteValues.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "physics/PhysicsWorld.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// Frictions above this make contact impulses without bound.
constexpr float kMaxFriction = 1000.0f;


// A friction the engine can take; `repaired` tells whether it changed.
float UsableFriction(float value, bool& repaired) {
  // NaN is handled apart because clamp would let it through. Thus -2 becomes 0, 5000 and infinity
  // become 1000, and NaN becomes the default. The flag is only ever raised, so a caller who wants
  // a verdict per value has to clear it in between.
  float usable = value;
  if (std::isnan(value)) usable = SurfaceMaterial::kDefaultFriction;
  else usable = std::clamp(value, 0.0f, kMaxFriction);
  repaired = repaired || usable != value;
  return usable;
}

int32_t UsableCombineMode(int32_t mode, bool& repaired) {
  if (mode >= 0 && mode < kSimCombineModeCount) return mode;
  repaired = true;
  return kSimCombineAverage;
}

void AppendName(std::string& list, bool repaired, const char* name) {
  if (!repaired) return;
  if (!list.empty()) list += ", ";
  list += name;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(SurfaceMaterial)

void SurfaceMaterial::RegisterClass() { RegisterConcreteClass<SurfaceMaterial>(); }

// Lets data stored under the former bounciness field name load into the present field. The static
// flag keeps repeated calls from registering the alias twice.
void SurfaceMaterial::InitClass() {
  static bool aliasRegistered = false;
  if (aliasRegistered) return;
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kMaterialFormerBouncinessField,
                                           kMaterialBouncinessField);
  aliasRegistered = true;
}

SurfaceMaterial::SurfaceMaterial(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}

SurfaceMaterial::~SurfaceMaterial() {
  if (PhysicsWorld* world = GetPhysicsWorld()) {
    // The world keeps a plain pointer here, which would dangle after the destruction.
    if (world->resolvedDefaultMaterial == this) world->resolvedDefaultMaterial = nullptr;
    // The scene's material 0 goes back to the built-in default.
    if (IsWorldDefault()) world->ApplyBuiltInDefaultMaterial();
  }
  // The remembered scene may be gone already, so its pointer is compared with the current main
  // scene before it is used.
  if (sdkMaterial != nullptr && sdkScene_ != nullptr && sdkScene_ == GetMainScene())
    sdkScene_->ReleaseMaterial(static_cast<uint16_t>(sdkMaterialIndex));
  sdkMaterial = nullptr;
  sdkMaterialIndex = kNoSdkMaterial;
}

// Changes the stored fields but not an existing engine record, which follows at the next
// AfterLoad.
void SurfaceMaterial::Reset() {
  NamedAssetBase::Reset();
  anisotropyDirection = Vector3::Zero();
  frictionCombine = kSimCombineAverage;
  bounceCombine = kSimCombineAverage;
  dynamicFriction = kDefaultFriction;
  staticFriction = kDefaultFriction;
  bounciness = 0.0f;
  dynamicFriction2 = 0.0f;
  staticFriction2 = 0.0f;
}

// Turns the fields into values within the engine's ranges without changing them. What was repaired
// is not reported from here, since this runs on many paths; ReportRepairs does that once per load.
SimMaterialDesc SurfaceMaterial::BuildDesc() const {
  bool repaired = false;
  SimMaterialDesc desc;
  desc.dynamicFriction = UsableFriction(dynamicFriction, repaired);
  desc.staticFriction = UsableFriction(staticFriction, repaired);
  desc.restitution = std::isnan(bounciness) ? 0.0f : std::clamp(bounciness, 0.0f, 1.0f);
  desc.dynamicFrictionV = UsableFriction(dynamicFriction2, repaired);
  desc.staticFrictionV = UsableFriction(staticFriction2, repaired);
  desc.frictionCombineMode = UsableCombineMode(frictionCombine, repaired);
  desc.restitutionCombineMode = UsableCombineMode(bounceCombine, repaired);
  desc.flags = 0;
  // Two checks are needed, as finite but very large components can still overflow the length to
  // infinity. The minimum length avoids dividing by almost nothing. A direction that passes is
  // normalised, so (3, 0, 4) with length 5 becomes (0.6, 0, 0.8); otherwise the material stays
  // isotropic.
  const float length = IsFinite(anisotropyDirection) ? Magnitude(anisotropyDirection) : 0.0f;
  if (std::isfinite(length) && length >= kMinAnisotropyLength) {
    desc.anisotropyDirection = anisotropyDirection / length;
    desc.flags |= kSimMaterialAnisotropic;
  } else {
    desc.anisotropyDirection = Vector3::Zero();
  }
  return desc;
}

// Runs the same helpers as BuildDesc and discards their results, so the warning names what the
// description really replaces. Bounciness is listed only when it is NaN; a value such as 1.5 is
// clamped to 1 without a message.
void SurfaceMaterial::ReportRepairs() const {
  std::string repaired;
  bool changed = false;
  UsableFriction(dynamicFriction, changed);
  AppendName(repaired, changed, kMaterialDynamicFrictionField);
  changed = false;
  UsableFriction(staticFriction, changed);
  AppendName(repaired, changed, kMaterialStaticFrictionField);
  AppendName(repaired, std::isnan(bounciness), kMaterialBouncinessField);
  changed = false;
  UsableFriction(dynamicFriction2, changed);
  AppendName(repaired, changed, kMaterialDynamicFrictionAlongField);
  changed = false;
  UsableFriction(staticFriction2, changed);
  AppendName(repaired, changed, kMaterialStaticFrictionAlongField);
  changed = false;
  UsableCombineMode(frictionCombine, changed);
  AppendName(repaired, changed, kMaterialFrictionCombineField);
  changed = false;
  UsableCombineMode(bounceCombine, changed);
  AppendName(repaired, changed, kMaterialBounceCombineField);
  AppendName(repaired, !IsFinite(anisotropyDirection), kMaterialAnisotropyField);
  if (repaired.empty()) return;
  ReportErrorString(FormatString("Surface material \"%s\": values the physics engine cannot take were repaired (%s)",
                                 GetName(), repaired.c_str()),
                    0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
}

void SurfaceMaterial::AfterLoad(int32_t mode) {
  NamedAssetBase::AfterLoad(mode);
  ReportRepairs();
  const SimMaterialDesc desc = BuildDesc();
  // A record in the current main scene is reloaded in place, which keeps its index valid for
  // whoever refers to it. Otherwise a new one is created, and the members are set only if the
  // scene returned an index.
  if (sdkMaterial != nullptr && sdkScene_ == GetMainScene()) {
    sdkMaterial->LoadFromDesc(desc);
  } else if (SimScene* main = GetMainScene()) {
    const uint16_t index = main->CreateMaterial(desc);
    if (index != kSimNoMaterial) {
      sdkScene_ = main;
      sdkMaterial = main->GetMaterial(index);
      sdkMaterialIndex = index;
    }
  }
  ApplyAnisotropy();
  // Comes last because CopyToSceneDefault reads the values back from the engine record.
  if (IsWorldDefault()) CopyToSceneDefault();
}

void SurfaceMaterial::ApplyAnisotropy() {
  if (sdkMaterial == nullptr) return;
  const SimMaterialDesc desc = BuildDesc();
  sdkMaterial->SetAnisotropyDirection(desc.anisotropyDirection);
  // Only the anisotropic bit is changed; the record's other flags are carried over.
  const uint32_t flags = sdkMaterial->GetFlags();
  sdkMaterial->SetFlags((desc.flags & kSimMaterialAnisotropic) != 0 ? (flags | kSimMaterialAnisotropic)
                                                                     : (flags & ~kSimMaterialAnisotropic));
}

bool SurfaceMaterial::IsWorldDefault() const {
  PhysicsWorld* world = GetPhysicsWorld();
  // Id 0 is ruled out so that an unset default reference does not match an object that has no id.
  return world != nullptr && GetInstanceId() != 0 && world->defaultMaterial.instanceId == GetInstanceId();
}

void SurfaceMaterial::CopyToSceneDefault() {
  SimScene* main = GetMainScene();
  SimMaterial* sceneDefault = main != nullptr ? main->GetMaterial(0) : nullptr;
  if (sceneDefault == nullptr) return;
  // The stored fields serve as the source when there is no engine record. With one, SaveToDesc
  // puts the record's live values over them.
  SimMaterialDesc desc = BuildDesc();
  if (sdkMaterial != nullptr) sdkMaterial->SaveToDesc(desc);
  sceneDefault->LoadFromDesc(desc);
}

void SurfaceMaterial::RefreshSceneDefault() {
  if (IsWorldDefault()) CopyToSceneDefault();
}

// --- Setters ---

void SurfaceMaterial::SetDynamicFriction(float value) {
  dynamicFriction = value;
  if (sdkMaterial != nullptr) sdkMaterial->SetDynamicFriction(value);
}

void SurfaceMaterial::SetStaticFriction(float value) {
  staticFriction = value;
  if (sdkMaterial != nullptr) sdkMaterial->SetStaticFriction(value);
}

void SurfaceMaterial::SetBounciness(float value) {
  bounciness = value;
  if (sdkMaterial != nullptr) sdkMaterial->SetRestitution(value);
  // The record has to be updated before this call, since the copy to material 0 is taken from it.
  RefreshSceneDefault();
}

void SurfaceMaterial::SetDynamicFriction2(float value) {
  dynamicFriction2 = value;
  if (sdkMaterial != nullptr) sdkMaterial->SetDynamicFrictionV(value);
  RefreshSceneDefault();
}

void SurfaceMaterial::SetStaticFriction2(float value) {
  staticFriction2 = value;
  if (sdkMaterial != nullptr) sdkMaterial->SetStaticFrictionV(value);
  RefreshSceneDefault();
}

void SurfaceMaterial::SetFrictionCombine(int32_t mode) {
  frictionCombine = mode;
  if (sdkMaterial != nullptr) sdkMaterial->SetFrictionCombineMode(mode);
  RefreshSceneDefault();
}

void SurfaceMaterial::SetBounceCombine(int32_t mode) {
  bounceCombine = mode;
  if (sdkMaterial != nullptr) sdkMaterial->SetRestitutionCombineMode(mode);
  RefreshSceneDefault();
}

void SurfaceMaterial::SetAnisotropyDirection(const Vector3& direction) {
  anisotropyDirection = direction;
  // Goes through BuildDesc, so the record receives the unit direction or none, while the field
  // keeps the vector as given.
  ApplyAnisotropy();
  RefreshSceneDefault();
}

// --- Copies for colliders ---

SurfaceMaterial* SurfaceMaterial::GetInstanceForCollider(SurfaceMaterial* shared, ObjectBase* collider) {
  const InstanceId colliderId = collider != nullptr ? collider->GetInstanceId() : 0;
  // A collider that already owns this material gets it back, so repeated requests do not pile up
  // copies. Any other collider receives its own copy, and changes to that leave the shared
  // material untouched. With no shared material the copy has the Reset values.
  if (shared != nullptr && shared->ownerColliderId == colliderId) return shared;
  auto* copy = ProduceObjectOfClass<SurfaceMaterial>();
  if (copy == nullptr) return nullptr;
  copy->Reset();
  if (shared != nullptr) {
    copy->SetName(std::string(shared->GetName()) + kMaterialColliderCopySuffix);
    copy->frictionCombine = shared->frictionCombine;
    copy->bounceCombine = shared->bounceCombine;
    copy->dynamicFriction = shared->dynamicFriction;
    copy->staticFriction = shared->staticFriction;
    copy->bounciness = shared->bounciness;
    copy->dynamicFriction2 = shared->dynamicFriction2;
    copy->staticFriction2 = shared->staticFriction2;
    copy->anisotropyDirection = shared->anisotropyDirection;
  } else {
    copy->SetName(kMaterialUnnamedName);
  }
  // The owner id is what lets the next request recognise this copy. AfterLoad must follow all the
  // assignments, because it builds the engine record from the fields.
  copy->ownerColliderId = colliderId;
  copy->AfterLoad(kAfterLoadCreatedAtRuntime);
  return copy;
}

// --- Scene rebuilds ---

void SurfaceMaterial::ReleaseSdkMaterialForSceneRebuild() {
  // The live values are saved before the index is given back, as the record must not be read
  // afterwards. Without a record nothing is saved, and the recreation then does nothing.
  if (sdkMaterial == nullptr) return;
  sdkMaterial->SaveToDesc(savedDesc_);
  saved_ = true;
  if (sdkScene_ != nullptr) sdkScene_->ReleaseMaterial(static_cast<uint16_t>(sdkMaterialIndex));
  sdkMaterial = nullptr;
  sdkScene_ = nullptr;
  sdkMaterialIndex = kNoSdkMaterial;
}

void SurfaceMaterial::RecreateSdkMaterialAfterSceneRebuild() {
  SimScene* main = GetMainScene();
  // While there is no main scene the saved state is kept, so a later call can still use it.
  if (main == nullptr || !saved_) return;
  saved_ = false;
  const uint16_t index = main->CreateMaterial(savedDesc_);
  if (index != kSimNoMaterial) {
    sdkScene_ = main;
    sdkMaterial = main->GetMaterial(index);
    sdkMaterialIndex = index;
  }
  // Reloads the new record from the stored fields, so these have the final say over the saved
  // description. If the creation above failed, this tries once more, and it also refreshes
  // material 0 for the world's default.
  AfterLoad(kAfterLoadDefault);
}

}  // namespace orrery
