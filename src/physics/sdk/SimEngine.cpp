/*
 * Sets up the physics engine object on top of Bullet and owns the scenes and cooked meshes made
 * through it. Creating an engine first routes Bullet's allocations to an allocator and registers
 * global contact and child-pair callbacks, then builds the object with its default parameters.
 * During stepping Bullet calls those callbacks, which walk from its collision wrappers back to the
 * layer's shapes to fix heightfield contacts, mix materials and filter compound children.
 * Parameter changes are checked, stored and then passed on to each live scene.
 */
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <LinearMath/btAlignedAllocator.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "physics/sdk/SimBullet.h"

#include "core/memory/ScriptAllocationScope.h"

namespace orrery {

namespace {

// Bullet's allocation hook is process-wide: the first engine's allocator
// serves every Bullet allocation from then on.
std::atomic<SimAllocator*> gBulletAllocator{nullptr};

// One counter per thread, so no locking is needed. It only grows: frees do not lower it, so the
// count for an interval is the difference between two readings.
constinit thread_local uint64_t tEngineBlocks = 0;

// Blocks requested while an allocation failure would be returned to script are left out of the
// count.
void CountEngineBlock() {
  if (!AllocationFailureReturnsToScript()) ++tEngineBlocks;
}

// An alignment of zero or less becomes 16. The allocator pointer is used without a null check
// because the hooks are installed only after it has been published.
void* BulletAlignedAllocate(size_t size, int alignment) {
  CountEngineBlock();
  return gBulletAllocator.load(std::memory_order_acquire)
      ->Allocate(size, alignment > 0 ? static_cast<size_t>(alignment) : 16);
}
// Serves as the free hook for both the aligned and the plain allocations, so both kinds must come
// from the same allocator.
void BulletAlignedFree(void* block) {
  if (block != nullptr) gBulletAllocator.load(std::memory_order_acquire)->Free(block);
}
void* BulletAllocate(size_t size) {
  CountEngineBlock();
  return gBulletAllocator.load(std::memory_order_acquire)->Allocate(size, 16);
}

// Only the first call swaps the pointer from null; later engines leave it alone, and nothing
// resets it. That first allocator must therefore outlive every Bullet block, even after its own
// engine is released.
void InstallBulletHooks(SimAllocator* allocator) {
  SimAllocator* expected = nullptr;
  if (gBulletAllocator.compare_exchange_strong(expected, allocator, std::memory_order_acq_rel)) {
    btAlignedAllocSetCustomAligned(&BulletAlignedAllocate, &BulletAlignedFree);
    btAlignedAllocSetCustom(&BulletAllocate, &BulletAlignedFree);
  }
  gDeactivationTime = kSimSleepDelaySeconds;
}

// The engine's defaults (SetParameter may change them).
void SetDefaultParameters(float* parameters) {
  parameters[kSimParamContactOffset] = 0.01f;
  // Sleep speeds are stored squared: 0.15 is kept as 0.0225.
  parameters[kSimParamSleepLinearVelocitySquared] = 0.15f * 0.15f;
  parameters[kSimParamSleepAngularVelocitySquared] = 0.14f * 0.14f;
  parameters[kSimParamBounceThresholdNegated] = -2.0f;
  parameters[kSimParamMaxAngularVelocity] = 7.0f;
  parameters[kSimParamContinuousCollision] = 0.0f;
  parameters[kSimParamContinuousCollisionEpsilon] = 0.01f;
  parameters[kSimParamLegacySolverSwitch] = 1.0f;
}

// Expects a number already checked against the parameter count. Parameters without a case accept
// any finite value, which lets the negated bounce threshold stay below zero.
bool ParameterValueAllowed(int32_t number, float value) {
  if (!IsFinite(value)) return false;
  switch (number) {
    case kSimParamContactOffset:
    case kSimParamMaxAngularVelocity:
      return value > 0.0f;
    case kSimParamSleepLinearVelocitySquared:
    case kSimParamSleepAngularVelocitySquared:
    case kSimParamContinuousCollisionEpsilon:
      return value >= 0.0f;
    default:
      return true;
  }
}

// --- Material combining (gContactAddedCallback) ---

float Combine(float a, float b, int32_t mode) {
  // Any mode without a case gives the average. For 0.2 and 0.8, multiply gives 0.16 and the
  // average 0.5.
  switch (mode) {
    case kSimCombineMinimum: return std::min(a, b);
    case kSimCombineMultiply: return a * b;
    case kSimCombineMaximum: return std::max(a, b);
    default: return 0.5f * (a + b);
  }
}

// The material of one side of a contact at `point` (world space).
const SimMaterial* MaterialOf(const btCollisionObjectWrapper* wrapper, const btVector3& point) {
  // A mesh or heightfield contact names a triangle Bullet made on the fly:
  // the shape is the nearest wrapper above it whose geometry is ours.
  const SimShape* shape = nullptr;
  const btCollisionObjectWrapper* at = wrapper;
  // The step expression stops moving once a shape is found, so `at` still names the matching
  // wrapper when its geometry and transform are read below.
  for (; at != nullptr && shape == nullptr; at = shape == nullptr ? at->m_parent : at)
    shape = SimInternals::ShapeOfGeometry(at->getCollisionShape());
  if (shape == nullptr) return nullptr;
  SimScene& scene = SimInternals::SceneOf(*shape);
  uint16_t number = SimInternals::ShapeMaterial(*shape);
  // Only number 0 on a heightfield defers to the material of the cell; any other number covers the
  // whole field.
  if (shape->GetKind() == SimShapeKind::kHeightfield && number == 0) {
    // The cell under the contact, found from its place (Bullet's own
    // triangle numbers differ between its walks).
    const bool bullets = SimInternals::IsInnerGeometry(*shape, at->getCollisionShape());
    const uint32_t face = SimInternals::HeightfieldFace(*shape, point, bullets ? &at->getWorldTransform() : nullptr,
                                                        bullets);
    const uint32_t cellsPerRow = shape->GetHeightfield()->GetColumns() - 1;
    // Two faces make one cell, and the low bit picks the triangle. With 5 columns there are 4
    // cells per row, so face 13 is cell 6: row 1, column 2, odd triangle. The field needs at least
    // two columns for the division.
    const uint32_t cell = face / 2u;
    number = shape->ContactMaterial(cell / cellsPerRow, cell % cellsPerRow, (face & 1u) != 0);
  }
  const SimMaterial* material = scene.GetMaterial(number);
  // A number the scene does not know falls back to material 0; the result can still be null, which
  // the caller handles.
  return material != nullptr ? material : scene.GetMaterial(0);
}

bool CombineContactMaterials(btManifoldPoint& point, const btCollisionObjectWrapper* wrapper0,
                             const btCollisionObjectWrapper* wrapper1) {
  const SimMaterial* a = MaterialOf(wrapper0, point.m_positionWorldOnA);
  const SimMaterial* b = MaterialOf(wrapper1, point.m_positionWorldOnB);
  // Without a material on both sides the point keeps the friction and restitution it arrived with.
  if (a == nullptr || b == nullptr) return true;
  const bool frictionless = ((a->GetFlags() | b->GetFlags()) & kSimMaterialDisableFriction) != 0;
  // One material with friction disabled is enough to zero the pair's friction, while restitution
  // is still combined. When the two modes differ, the larger mode number wins.
  point.m_combinedFriction =
      frictionless ? 0.0f
                   : Combine(a->GetDynamicFriction(), b->GetDynamicFriction(),
                             std::max(a->GetFrictionCombineMode(), b->GetFrictionCombineMode()));
  point.m_combinedRestitution = Combine(a->GetRestitution(), b->GetRestitution(),
                                        std::max(a->GetRestitutionCombineMode(), b->GetRestitutionCombineMode()));
  return true;
}

// The heightfield shape on one side of a new contact point and the world
// transform of Bullet's heightfield inside it (the wrapper above the
// triangle Bullet made); null for other shapes.
const SimShape* HeightfieldSide(const btCollisionObjectWrapper* wrapper, btTransform& innerWorld) {
  for (const btCollisionObjectWrapper* at = wrapper; at != nullptr; at = at->m_parent) {
    const SimShape* shape = SimInternals::ShapeOfGeometry(at->getCollisionShape());
    if (shape == nullptr) continue;
    // The first wrapper that belongs to a shape decides; the walk does not look further up.
    // `innerWorld` is written only on success, so callers may read it only when the result is not
    // null.
    if (shape->GetKind() != SimShapeKind::kHeightfield || !SimInternals::IsInnerGeometry(*shape, at->getCollisionShape()))
      return nullptr;
    innerWorld = at->getWorldTransform();
    return shape;
  }
  return nullptr;
}

// Every new contact point of an object with the callback flag: a contact on
// a heightfield's internal edge or corner takes the ground's own normal,
// then the two materials are combined.
bool OnContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* wrapper0, int, int,
                    const btCollisionObjectWrapper* wrapper1, int, int) {
  btTransform innerWorld;
  // Side 0 is tried first, and side 1 only if it gives no field; the boolean tells the correction
  // which side the ground is on.
  if (const SimShape* field = HeightfieldSide(wrapper0, innerWorld)) {
    SimInternals::CorrectHeightfieldContact(point, *field, innerWorld, true, wrapper0, wrapper1);
  } else if (const SimShape* other = HeightfieldSide(wrapper1, innerWorld)) {
    SimInternals::CorrectHeightfieldContact(point, *other, innerWorld, false, wrapper0, wrapper1);
  }
  return CombineContactMaterials(point, wrapper0, wrapper1);
}

// --- Child filtering of compound shapes ---

bool ChildShapesMayCollide(const btCollisionShape* shape0, const btCollisionShape* shape1) {
  const SimShape* a = SimInternals::ShapeOfGeometry(shape0);
  const SimShape* b = SimInternals::ShapeOfGeometry(shape1);
  // Geometry that maps to none of the layer's shapes is not filtered.
  if (a == nullptr || b == nullptr) return true;
  return SimInternals::ShapesMayCollide(*a, *b);
}

}  // namespace

// A refusal is silent, since there may be no output to report to. The hooks go in before the
// engine exists, because a block Bullet took from its default allocator would later be freed
// through the custom one.
SimEngine* SimEngine::Create(uint32_t versionWord, SimAllocator* allocator, SimOutputStream* output,
                             const SimEngineDesc& desc) {
  if (versionWord != kSimVersionWord || allocator == nullptr || output == nullptr) return nullptr;
  InstallBulletHooks(allocator);
  gContactAddedCallback = &OnContactAdded;
  gCompoundChildShapePairCallback = &ChildShapesMayCollide;
  gCompoundCompoundChildShapePairCallback = &ChildShapesMayCollide;
  return new SimEngine(allocator, output, desc);
}

SimEngine::SimEngine(SimAllocator* allocator, SimOutputStream* output, const SimEngineDesc& desc)
    : allocator_(allocator), output_(output), desc_(desc) {
  SetDefaultParameters(parameters_);
}

// ReleaseScene removes the scene from the list before deleting it, which is what ends the loop.
SimEngine::~SimEngine() {
  while (!scenes_.empty()) ReleaseScene(scenes_.back());
  // Scenes are gone, so no shape uses a mesh any more.
  for (SimTriangleMesh* mesh : triangleMeshes_) delete mesh;
  for (SimConvexMesh* mesh : convexMeshes_) delete mesh;
  for (SimHeightfield* heightfield : heightfields_) delete heightfield;
}

uint64_t PhysicsEngineBlocksOfThisThread() { return tEngineBlocks; }

// The engine must come from Create, which allocates it with new, and no pointer to it may be used
// afterwards.
void SimEngine::Release() { delete this; }

SimScene* SimEngine::CreateScene(const SimSceneDesc& desc) {
  if (!IsFinite(desc.gravity) || !IsFinite(desc.maxTimestep) || !(desc.maxTimestep > 0.0f) || desc.maxSubSteps < 1) {
    ReportError(kSimErrorInvalidParameter, "scene descriptor refused: gravity or timing out of range", __FILE__,
                __LINE__);
    return nullptr;
  }
  auto* scene = new SimScene(this, desc);
  scenes_.push_back(scene);
  return scene;
}

// The pointer is only compared until it is found in the list, so null or a scene of another engine
// is ignored.
void SimEngine::ReleaseScene(SimScene* scene) {
  auto it = std::find(scenes_.begin(), scenes_.end(), scene);
  if (it == scenes_.end()) return;
  scenes_.erase(it);
  delete scene;
}

// The range check must come first because the number indexes the table. A refused value leaves the
// old one in place.
bool SimEngine::SetParameter(int32_t number, float value) {
  if (number < 0 || number >= kSimParameterCount) {
    char text[96];
    std::snprintf(text, sizeof(text), "parameter %d does not exist", static_cast<int>(number));
    ReportError(kSimErrorInvalidParameter, text, __FILE__, __LINE__);
    return false;
  }
  if (!ParameterValueAllowed(number, value)) {
    char text[96];
    std::snprintf(text, sizeof(text), "parameter %d cannot take the value %g", static_cast<int>(number),
                  static_cast<double>(value));
    ReportError(kSimErrorInvalidParameter, text, __FILE__, __LINE__);
    return false;
  }
  // Stored before the scenes are told, as they receive only the number and not the value.
  parameters_[number] = value;
  for (SimScene* scene : scenes_) scene->ApplyEngineParameter(number);
  return true;
}

// An unknown number gives 0 without a report, which a caller cannot tell from a parameter that is
// really 0.
float SimEngine::GetParameter(int32_t number) const {
  return number >= 0 && number < kSimParameterCount ? parameters_[number] : 0.0f;
}

void SimEngine::ReportError(int32_t code, const char* message, const char* file, int32_t line) const {
  output_->ReportError(code, message, file, line);
}

}  // namespace orrery
