/*
 * Gives a terrain its collision: one engine shape over the height grid and, while the game runs,
 * an upright capsule actor for each tree whose prefab has a capsule collider. Work passes through
 * Rebuild, which tears down what exists, makes sure the engine's grid is there, attaches a shape
 * to it and joins the heightfield's user list. That link brings later grid changes back through
 * RebuildFromHeightfield. DestroyShapes undoes all of it and must run before the grid or this
 * collider goes away.
 */
#include "terrain/HeightfieldCollider.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/math/FiniteValues.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "physics/PhysicsMessages.h"
#include "physics/PhysicsWorld.h"
#include "physics/PrimitiveColliders.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimulationLayer.h"
#include "terrain/TerrainDataAsset.h"

namespace orrery {

namespace {

// The cast holds because InitClass registers this handler under the collider's own class id, with
// an integer argument to match GetInt.
int32_t OnTerrainChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  // Height changes arrive through the heightfield's users; only the asset's
  // destruction concerns the collider here.
  if (argument != nullptr && argument->GetInt() == kTerrainChangedDestroyed)
    static_cast<HeightfieldCollider*>(receiver)->DestroyShapes();
  return 1;
}

// 1 / extent, kept finite for the tiny scales a repaired grid may hold.
float FiniteInverse(float extent) {
  // Written as a negated test so that NaN, as well as zero and negative extents, gives 1.
  if (!(extent > 0.0f)) return 1.0f;
  const float inverse = 1.0f / extent;
  // A positive extent can still overflow here: 1e-39 has the inverse 1e39, beyond the float limit
  // of about 3.4e38, and gives the largest float instead.
  return std::isfinite(inverse) ? inverse : std::numeric_limits<float>::max();
}

// A capsule size the engine takes: `bound` when the value is smaller or not
// a number, kMaxExtent at most.
float BoundedExtent(float value, float bound) {
  if (std::isnan(value)) return bound;
  return std::min(std::max(bound, value), ColliderBase::kMaxExtent);
}

// The engine material index of the heightfield's surface material (0 when
// it names none).
uint16_t SurfaceMaterialIndex(const Heightfield& heightfield) {
  ObjectRef reference;
  reference.instanceId = heightfield.GetPhysicsMaterial();
  auto* material = reference.ResolveAs<SurfaceMaterial>();
  if (material == nullptr) return 0;
  // A material without an engine material yet is put through its load step first, so that the
  // index read below can be a real one.
  if (material->GetSdkMaterial() == nullptr) material->AfterLoad(kAfterLoadDefault);
  const int32_t index = material->GetSdkMaterialIndex();
  // The range test comes before the narrowing, which would otherwise wrap: 65537 would become
  // material 1.
  return index > 0 && index <= 0xFFFF ? static_cast<uint16_t>(index) : 0;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(HeightfieldCollider)

void HeightfieldCollider::RegisterClass() { RegisterConcreteClass<HeightfieldCollider>(); }

void HeightfieldCollider::InitClass() {
  RegisterMessageHandler(kClassId, kTerrainChangedMessage, &OnTerrainChanged, kMessageArgumentInt);
}

bool HeightfieldCollider::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != kClassId) return false;
  entry = ClassInitEntry{&HeightfieldCollider::RegisterClass, &HeightfieldCollider::InitClass, nullptr, nullptr};
  return true;
}

HeightfieldCollider::HeightfieldCollider(AllocationLabel label, ObjectCreationMode mode) : ColliderBase(label, mode) {}

// Also takes the collider out of the heightfield's user list, which would otherwise keep a pointer
// to a dead object.
HeightfieldCollider::~HeightfieldCollider() { DestroyShapes(); }

TerrainDataAsset* HeightfieldCollider::GetTerrainData() {
  return terrainData.ResolveAs<TerrainDataAsset>(ReferenceSite{this, kHeightfieldColliderTerrainDataField});
}

void HeightfieldCollider::SetTerrainData(const ObjectRef& reference) {
  if (reference.instanceId == terrainData.instanceId) return;
  terrainData = reference;
  Rebuild(nullptr);
}

void HeightfieldCollider::RebuildFromHeightfield(int32_t) {
  // The heightfield rebuilds every linked collider; one that is disabled or
  // whose entity went inactive since only leaves.
  EntityObject* entity = GetEntity();
  // DestroyShapes unlinks as well, so a collider that leaves here hears of no further grid changes
  // until a later Rebuild links it again.
  if (entity == nullptr || !entity->IsActiveInHierarchy() || enabled == 0) {
    DestroyShapes();
    return;
  }
  // This unlinks the collider and, on success, links it again at the front, so the user list
  // changes while the heightfield is still notifying its users.
  Rebuild(nullptr);
}

void HeightfieldCollider::Rebuild(RigidBodyComponent* excluded) {
  // Must come first: the old shape and link belong to the heightfield they were made from, which
  // need not be the one terrainData names now.
  DestroyShapes();
  TerrainDataAsset* terrain = GetTerrainData();
  if (terrain == nullptr) return;
  Heightfield& heightfield = terrain->GetHeightfield();
  // Called only when there is no grid, because on an existing one it would load the samples again.
  if (heightfield.GetPhysicsHeightfield() == nullptr) heightfield.EnsurePhysicsHeightfield();
  SimHeightfield* engineField = heightfield.GetPhysicsHeightfield();
  if (engineField == nullptr) return;

  const Vector3 size = heightfield.GetSize();
  inverseSize_ = Vector3(FiniteInverse(size.x), FiniteInverse(size.y), FiniteInverse(size.z));

  const Vector3& scale = heightfield.GetScale();
  SimShapeDesc desc;
  desc.kind = SimShapeKind::kHeightfield;
  desc.flags = kShapeFlags;
  desc.heightfield = engineField;
  desc.heightScale = scale.y / kHeightSampleDivisor;
  // Samples are stored x-major, so a row step moves along world x and a column step along world z.
  desc.rowScale = scale.x;
  desc.columnScale = scale.z;
  // The samples carry the low 7 bits of the surface material's index.
  desc.materialIndexHighBits = static_cast<uint16_t>(SurfaceMaterialIndex(heightfield) & ~kSampleMaterialMask);
  desc.holeMaterial = kSimHeightfieldHoleMaterial;
  desc.meshFlags = kMeshFlags;
  AttachShape(desc, true, excluded);
  // Only a collider that got its shape joins the user list; DestroyShapes has already cleared any
  // earlier link, so it is never linked twice.
  if (shape_ != nullptr) {
    ++buildCount_;
    heightfield.LinkUser(*this);
  }
  if (createTreeColliders != 0 && IsRuntimePlaying()) CreateTreeColliders(*terrain);
}

// The shape goes before the link, since the link is how the heightfield warns this collider before
// releasing the grid the shape uses.
void HeightfieldCollider::DestroyShapes() {
  ColliderBase::DestroyShape();
  ReleaseTreeActors();
  if (Heightfield* heightfield = GetLinkedHeightfield()) heightfield->UnlinkUser(*this);
}

void HeightfieldCollider::ReleaseTreeActors() {
  // Each actor is released through its own scene, so this works without the entity or the main
  // scene.
  for (SimActor* actor : instanceActors_) actor->GetScene().ReleaseActor(actor);
  instanceActors_.clear();
}

void HeightfieldCollider::OnTransformChanged(int32_t flags) {
  ColliderBase::OnTransformChanged(flags);
  if (shape_ != nullptr) UpdateShapePose();
}

// Only the position is taken; turning or scaling the entity does not turn or stretch the grid.
SimPose HeightfieldCollider::ComputeWorldPose(TransformComponent& transform) const {
  SimPose pose;
  pose.position = transform.GetWorldPosition();
  return pose;
}

void HeightfieldCollider::CreateTreeColliders(TerrainDataAsset& terrain) {
  SimScene* scene = GetMainScene();
  TransformComponent* transform = GetTransform();
  EntityObject* owner = GetEntity();
  if (scene == nullptr || transform == nullptr || owner == nullptr) return;
  const Vector3 origin = transform->GetWorldPosition();
  const Vector3 extent = terrain.GetHeightfield().GetSize();
  const float bound = kMinExtent;
  const uint16_t material = GetMaterialIndex();
  const uint16_t actorGroup = ActorGroupForEventMask(owner->GetEventMask());
  TerrainInstanceSet& set = terrain.GetInstanceSet();
  const size_t prototypeCount = set.prototypes.size();

  SimActorDesc actor;
  actor.group = actorGroup;
  SimShapeDesc capsule;
  capsule.kind = SimShapeKind::kCapsule;
  capsule.materialIndex = material;
  // The actors point back at this collider, so they must be released before it is destroyed.
  capsule.userData = this;
  actor.shapes.push_back(capsule);

  for (size_t i = 0; i < set.instances.size(); ++i) {
    const TerrainInstanceRecord& tree = set.instances[i];
    if (tree.prototypeIndex < 0 || static_cast<size_t>(tree.prototypeIndex) >= prototypeCount) {
      ReportErrorString(FormatString("Heightfield collider of \"%s\": tree %zu names prototype %d, which the "
                                     "terrain does not have; it gets no capsule",
                                     GetName(), i, tree.prototypeIndex),
                        1, __FILE__, __LINE__, kReportError, GetInstanceId());
      continue;
    }
    // Tree positions are fractions of the terrain's size: with origin 100 and width 1000, a
    // position of 0.25 lands at 350.
    const Vector3 world(origin.x + tree.position.x * extent.x, origin.y + tree.position.y * extent.y,
                        origin.z + tree.position.z * extent.z);
    ObjectRef prefabReference = set.prototypes[static_cast<size_t>(tree.prototypeIndex)].prototype;
    auto* prefab = prefabReference.ResolveAs<EntityObject>();
    if (prefab == nullptr) continue;
    auto* source = static_cast<CapsuleColliderComponent*>(prefab->FindComponentOfClass(CapsuleColliderComponent::kClassId));
    if (source == nullptr) continue;

    // Upright whatever the prefab's direction; sizes scaled by the tree's
    // magnitudes, the centre by its signed scales.
    const float fullHeight = BoundedExtent(std::fabs(source->height * tree.scaleY), bound);
    const auto scaledRadius = static_cast<float>(source->radius * std::fabs(tree.scaleXZ));
    SimShapeDesc& shape = actor.shapes[0];
    shape.radius = BoundedExtent(scaledRadius, bound);
    // The height excludes the two round caps. A prefab of height 2 and radius 0.5, scaled by 3
    // upwards and 2 sideways, has full height 6 and radius 1, leaving 4. A radius too large for
    // the height makes this negative, and the lower bound applies.
    shape.height = BoundedExtent(fullHeight - 2.0f * (std::isnan(scaledRadius) ? 0.0f : scaledRadius), bound);
    const int32_t layer = prefab->GetLayer();
    shape.group = static_cast<uint16_t>(layer >= 0 && layer < kSimGroupCount ? layer : 0);
    const Vector3 centre = UsableCenter(Vector3(source->center.x * tree.scaleXZ, source->center.y * tree.scaleY,
                                                source->center.z * tree.scaleXZ));
    actor.globalPose.position = world + centre;
    actor.globalPose.rotation = Quaternion::Identity();

    // A position that is not finite never reaches the engine and counts as a refusal.
    SimActor* made = IsFinite(actor.globalPose.position) ? scene->CreateActor(actor) : nullptr;
    if (made == nullptr) {
      ReportErrorString(FormatString("Heightfield collider of \"%s\": the physics scene refused the capsule of tree "
                                     "%zu; the terrain has no tree capsules",
                                     GetName(), i),
                        1, __FILE__, __LINE__, kReportError, GetInstanceId());
      // One refusal also removes the capsules already made, so the terrain is not left with
      // collision on only the first trees.
      ReleaseTreeActors();
      return;
    }
    instanceActors_.push_back(made);
  }
}

}  // namespace orrery
