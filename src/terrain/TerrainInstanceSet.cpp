/*
 * Keeps a terrain's placed instances valid against their prototypes and the ground, and turns each
 * prototype into a run-time record the drawing side can read. The edits follow one path: change
 * the list, run ValidateInstances, then notify the owner's users with a flag for what changed. A
 * prototype change also rebuilds prototypeRuntime, which then runs parallel to prototypes, so one
 * index serves both. The records hold the ids of material clones made here, and those clones must
 * be destroyed before the records are dropped. Instance positions are fractions of the terrain
 * size, while TerrainHeightAtWorldPosition takes world coordinates.
 */
#include "terrain/TerrainInstanceSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "render/RendererBase.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery {

namespace {

// Id 0 stands for no object and is answered without a lookup. Callers must test the result, since
// an object behind a kept id may have been destroyed in the meantime.
template <class T>
T* ResolveId(InstanceId id) {
  return id != 0 ? ObjectCast<T>(ObjectRef(id).Resolve()) : nullptr;
}

// Does nothing for 0 or for a clone that is already gone, so callers can pass any slot of a record
// without checking it first.
void DestroyClone(InstanceId id) {
  if (MaterialAsset* material = ResolveId<MaterialAsset>(id)) DestroyObjectAndFree(material);
}

// Into [0, 1]; NaN (which a clamp would keep) becomes 0.
float ClampUnit(float value) {
  // The negated comparison catches NaN as well as negative values, because every comparison with
  // NaN is false. Positive infinity passes on to the next line and becomes 1.
  if (!(value >= 0.0f)) return 0.0f;
  return value > 1.0f ? 1.0f : value;
}

// A missing owner, a null name and an empty name all give the placeholder, so the reports' %s
// never receives a null pointer.
const char* AssetName(const TerrainDataAsset* asset) {
  const char* name = asset != nullptr ? asset->GetName() : nullptr;
  return name != nullptr && name[0] != '\0' ? name : "(unnamed)";
}

}  // namespace

MaterialAsset* TerrainInstancePrototypeRuntime::GetMeshMaterial(size_t i) const {
  return i < meshMaterials.size() ? ResolveId<MaterialAsset>(meshMaterials[i]) : nullptr;
}

MaterialAsset* TerrainInstancePrototypeRuntime::GetAtlasMaterial(size_t i) const {
  return i < atlasMaterials.size() ? ResolveId<MaterialAsset>(atlasMaterials[i]) : nullptr;
}

// Releases the clones without a notification, unlike the edits.
TerrainInstanceSet::~TerrainInstanceSet() { ReleasePrototypeRuntime(); }

void TerrainInstanceSet::Notify(int32_t flags) {
  if (owner_ != nullptr) owner_->NotifyUsers(flags);
}

// --- Run-time records ---

void TerrainInstanceSet::ReleasePrototypeRuntime() {
  // The ids in the records are the set's only hold on its clones, so the clones go first and the
  // records are cleared after. Clearing alone would leave the materials alive with nobody to
  // destroy them.
  for (TerrainInstancePrototypeRuntime& record : prototypeRuntime) {
    for (InstanceId id : record.atlasMaterials) DestroyClone(id);
    for (InstanceId id : record.meshMaterials) DestroyClone(id);
  }
  prototypeRuntime.clear();
}

void TerrainInstanceSet::RefreshPrototypeRuntime() {
  // The release empties the vector, so the resize below makes every record afresh with its
  // defaults. InitPrototypeRuntime relies on that: it may return early and leaves whatever it did
  // not reach untouched.
  ReleasePrototypeRuntime();
  prototypeRuntime.resize(prototypes.size());
  for (size_t i = 0; i < prototypes.size(); ++i) InitPrototypeRuntime(prototypeRuntime[i], prototypes[i]);
  Notify(kTerrainChangedPrototypes);
}

// Fills one record in stages and stops at the first thing that does not resolve. The record keeps
// its place in the vector either way, so later prototypes keep their indices. A record that
// stopped early has zero bounds and sizes of 1, and InstanceWorldBox then gives its instances a
// box that is just their position.
void TerrainInstanceSet::InitPrototypeRuntime(TerrainInstancePrototypeRuntime& record,
                                              const TerrainInstancePrototype& prototype) {
  const InstanceId context = owner_ != nullptr ? owner_->GetInstanceId() : 0;
  const char* asset = AssetName(owner_);
  const auto warn = [&](const char* what) {
    ReportErrorString(FormatString("terrain data \"%s\": tree prototype: %s", asset, what), 0, __FILE__, __LINE__,
                      kReportWarning, context);
  };
  record.prototypeEntity = prototype.prototype.instanceId;
  auto* entity = ResolveId<EntityObject>(record.prototypeEntity);
  if (entity == nullptr) {
    ReportErrorString(FormatString("terrain data \"%s\": a tree prototype's entity does not resolve", asset), 0,
                      __FILE__, __LINE__, kReportError, context);
    return;
  }
  auto* holder = static_cast<MeshHolderComponent*>(entity->FindComponentOfClass(MeshHolderComponent::kClassId));
  MeshAsset* mesh = holder != nullptr ? ResolveId<MeshAsset>(holder->GetMeshRef()) : nullptr;
  auto* renderer = static_cast<RendererBase*>(entity->FindComponentOfClass(RendererBase::kClassId));
  if (mesh == nullptr || renderer == nullptr) {
    warn(mesh == nullptr ? "the entity has no mesh holder with a mesh" : "the entity has no renderer");
    return;
  }
  // Set before the materials are checked, so a record can name a mesh and still have empty
  // material lists.
  record.mesh = mesh->GetInstanceId();
  const int32_t count = renderer->GetMaterialCount();
  // All materials are resolved before any list is sized or any clone is made. One failure
  // therefore leaves the four per-material lists empty together, never filled in part.
  std::vector<MaterialAsset*> materials(static_cast<size_t>(std::max(count, 0)), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    materials[static_cast<size_t>(i)] = ResolveId<MaterialAsset>(renderer->GetMaterialId(i));
    if (materials[static_cast<size_t>(i)] == nullptr) {
      warn(FormatString("material %d of the renderer does not resolve", i).CStr());
      return;
    }
  }
  record.materialFactors.assign(materials.size(), 1.0f);
  record.meshMaterials.assign(materials.size(), 0);
  record.materialColors.assign(materials.size(), ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
  record.atlasMaterials.assign(materials.size(), 0);
  for (size_t i = 0; i < materials.size(); ++i) {
    // A failure here only warns: the remaining materials and the sizes below are still set up.
    if (!SetupPrototypeMaterial(record, i, *materials[i]))
      warn(FormatString("the shader of material %zu (\"%s\") has no billboard-atlas shader under \"%s\"", i,
                        materials[i]->GetName(), kTreeAtlasDependency)
               .CStr());
  }
  const CenterExtentBox& bounds = mesh->GetLocalBounds();
  const Vector3& c = bounds.center;
  const Vector3& e = bounds.extent;
  record.boundsCenter = c;
  record.boundsExtent = e;
  // Height is the full extent of the mesh, top is measured from its pivot. With a centre y of 3
  // and an extent y of 4, height is 8 and top is 7, so the mesh reaches 1 below the pivot.
  record.height = 2.0f * e.y;
  record.top = c.y + e.y;
  // The largest horizontal reach from the pivot, not from the centre of the bounds, so an
  // off-centre mesh gets a wider radius. Centre x 0.5 and extent x 1.5 reach 2 to one side and 1
  // to the other; with z reaching 1, the radius is 2 times the factor.
  record.billboardRadius = std::max({std::fabs(c.x + e.x), std::fabs(c.x - e.x), std::fabs(c.z + e.z),
                                     std::fabs(c.z - e.z)}) *
                           kBillboardRadiusFactor;
  record.radiusToHeight = record.billboardRadius / record.height;
  record.swayFactor = prototype.extraFactor;
}

// Fills slot i of the per-material lists, which must already be sized. Returns false when the
// atlas clone could not be made or its shader has no atlas dependency; in the second case the
// clone stays in the record with the shader it was copied with.
bool TerrainInstanceSet::SetupPrototypeMaterial(TerrainInstancePrototypeRuntime& record, size_t i,
                                                MaterialAsset& material) {
  static KeptPropertyId colorId(kTreeMaterialColorProperty);
  static KeptPropertyId floatId(kTreeMaterialFloatProperty);
  const int32_t color = colorId.Get();
  if (material.HasProperty(color)) {
    float value[4];
    material.GetColor(color, value);
    record.materialColors[i] = ColorRGBA(value[0], value[1], value[2], value[3]);
  } else {
    record.materialColors[i] = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
  }
  record.materialFactors[i] = 1.0f;
  const int32_t factor = floatId.Get();
  if (material.HasProperty(factor)) record.materialFactors[i] = kTreeMaterialFactorNumerator / material.GetFloat(factor);
  // Overwriting an id would lose the clone behind it, so whatever the slot holds is destroyed
  // first. On a fresh record both ids are 0 and nothing happens.
  DestroyClone(record.meshMaterials[i]);
  DestroyClone(record.atlasMaterials[i]);
  // Two separate copies, because the atlas clone's shader is replaced below while the mesh clone
  // must keep the original one. The prototype's own material is only read.
  MaterialAsset* meshClone = MaterialAsset::CreateCopy(&material, kTreeMaterialObjectFlags);
  MaterialAsset* atlasClone = MaterialAsset::CreateCopy(&material, kTreeMaterialObjectFlags);
  record.meshMaterials[i] = meshClone != nullptr ? meshClone->GetInstanceId() : 0;
  record.atlasMaterials[i] = atlasClone != nullptr ? atlasClone->GetInstanceId() : 0;
  if (atlasClone == nullptr) return false;
  ShaderAsset* shader = atlasClone->GetShader();
  ShaderAsset* atlasShader = shader != nullptr ? shader->FindDependencyShader(kTreeAtlasDependency) : nullptr;
  if (atlasShader == nullptr) return false;
  atlasClone->SetShader(atlasShader);
  return true;
}

// --- Edits ---

void TerrainInstanceSet::SetPrototypes(const std::vector<TerrainInstancePrototype>& values) {
  prototypes = values;
  // The indices are brought into the new list's range before RefreshPrototypeRuntime notifies, so
  // users that react to the notification find no index past the end.
  ValidateInstances();
  RefreshPrototypeRuntime();
}

int32_t TerrainInstanceSet::ValidateInstances() {
  // With three prototypes last is 2, so index 7 becomes 2 and index -4 becomes 0. Without
  // prototypes last is -1: the first test raises a negative index to 0 and the second lowers it to
  // -1, so the order of the two tests matters.
  const auto last = static_cast<int32_t>(std::min<size_t>(prototypes.size(), INT32_MAX)) - 1;
  int32_t changed = 0;
  for (TerrainInstanceRecord& instance : instances) {
    const TerrainInstanceRecord before = instance;
    instance.position = Vector3(ClampUnit(instance.position.x), ClampUnit(instance.position.y),
                                ClampUnit(instance.position.z));
    if (!std::isfinite(instance.scaleXZ)) instance.scaleXZ = kRepairedInstanceScale;
    if (!std::isfinite(instance.scaleY)) instance.scaleY = kRepairedInstanceScale;
    if (instance.prototypeIndex < 0) instance.prototypeIndex = 0;
    if (instance.prototypeIndex > last) instance.prototypeIndex = last;
    // Bitwise: a NaN compares unequal to itself.
    if (std::memcmp(&before, &instance, sizeof(instance)) != 0) ++changed;
  }
  return changed;
}

void TerrainInstanceSet::ValidateAndNotify() {
  ValidateInstances();
  Notify(kTerrainChangedInstances);
}

// Turns the ground height into the fraction an instance stores: a height of 150 on a terrain 600
// high gives 0.25. Without an owner, or with a vertical size that is zero, negative, NaN or
// infinite, the answer is 0 instead of a division by that size.
float TerrainInstanceSet::GroundFraction(float x, float z) const {
  if (owner_ == nullptr) return 0.0f;
  const Heightfield& field = owner_->GetHeightfield();
  const float sizeY = field.GetSize().y;
  if (!(sizeY > 0.0f) || !std::isfinite(sizeY)) return 0.0f;
  return field.GetInterpolatedHeight(x, z) / sizeY;
}

void TerrainInstanceSet::AddInstance(const TerrainInstanceRecord& instance) {
  instances.push_back(instance);
  // The ground is read at the position the instance keeps (x and z already
  // in range).
  TerrainInstanceRecord& added = instances.back();
  added.position.x = ClampUnit(added.position.x);
  added.position.z = ClampUnit(added.position.z);
  added.position.y = GroundFraction(added.position.x, added.position.z);
  // Runs over the whole set, not just the new instance, and also brings the added y, scales and
  // prototype index into range.
  ValidateInstances();
  Notify(kTerrainChangedInstances);
}

void TerrainInstanceSet::SnapInstancesToHeightfield() {
  for (TerrainInstanceRecord& instance : instances) {
    instance.position.x = ClampUnit(instance.position.x);
    instance.position.z = ClampUnit(instance.position.z);
    // Must follow the two clamps, so the height belongs to the position that is stored.
    instance.position.y = GroundFraction(instance.position.x, instance.position.z);
  }
  ValidateInstances();
  Notify(kTerrainChangedInstances);
}

int32_t TerrainInstanceSet::RemoveInstancesInCircle(float centerX, float centerZ, float radius,
                                                    int32_t prototypeIndex) {
  const float squared = radius * radius;
  std::vector<TerrainInstanceRecord> kept;
  kept.reserve(instances.size());
  for (const TerrainInstanceRecord& instance : instances) {
    const float dx = instance.position.x - centerX;
    const float dz = instance.position.z - centerZ;
    const bool otherPrototype = prototypeIndex != -1 && instance.prototypeIndex != prototypeIndex;
    // Written as a negated test so that a NaN distance keeps the instance.
    if (otherPrototype || !(dx * dx + dz * dz <= squared)) kept.push_back(instance);
  }
  const auto removed = static_cast<int32_t>(instances.size() - kept.size());
  if (removed == 0) return 0;
  instances.swap(kept);
  ValidateInstances();
  Notify(kTerrainChangedInstances);
  return removed;
}

void TerrainInstanceSet::RepairLoaded(const char* file, const char* asset, InstanceId context) {
  // Only what no later step could use: indices that name no prototype stay
  // (drawing leaves those instances out), positions outside [0, 1] are
  // clamped by the next edit.
  int32_t changed = 0;
  for (TerrainInstanceRecord& instance : instances) {
    bool repaired = false;
    for (float* value : {&instance.position.x, &instance.position.y, &instance.position.z}) {
      if (std::isfinite(*value)) continue;
      *value = 0.0f;
      repaired = true;
    }
    for (float* value : {&instance.scaleXZ, &instance.scaleY}) {
      if (std::isfinite(*value)) continue;
      *value = kRepairedInstanceScale;
      repaired = true;
    }
    // Counts instances, not values: one with three bad components adds 1.
    changed += repaired ? 1 : 0;
  }
  if (changed == 0) return;
  ReportErrorString(FormatString("%s: terrain data \"%s\": %s: %d instances held positions or scales that are not "
                                 "finite (positions set to 0, scales to 1)",
                                 file, asset, kDetailInstancesField, changed),
                    0, __FILE__, __LINE__, kReportError, context);
}

// --- Height at a world position ---

bool TerrainHeightAtWorldPosition(ObjectBase* object, const Vector3& terrainOrigin, const Vector3& position,
                                  float& height) {
  if (!IsKindOf(object, TerrainDataAsset::kClassId)) return false;
  const Heightfield& field = static_cast<TerrainDataAsset*>(object)->GetHeightfield();
  if (field.GetSamples().empty()) return false;
  const Vector3 extent = field.GetSize();
  // An origin x of 100, an extent of 500 and a position of 350 give u = 0.5. A zero extent gives
  // an infinite or NaN u, which the range test below rejects.
  const float u = (position.x - terrainOrigin.x) * (1.0f / extent.x);
  const float v = (position.z - terrainOrigin.z) * (1.0f / extent.z);
  // On every false return height keeps the caller's value.
  if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) return false;
  height = field.GetInterpolatedHeight(u, v) + terrainOrigin.y;
  return true;
}

}  // namespace orrery
