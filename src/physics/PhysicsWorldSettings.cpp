// The physics world's settings: the stored settings read back and repaired,
// gravity, bounce threshold, sleep speeds, largest angular speed, contact
// offset, solver iterations, the layer collision matrix and the default
// surface material, each applied to the engine.
#include "physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/text/FormatString.h"
#include "physics/SurfaceMaterial.h"
#include "physics/sdk/SimulationLayer.h"

namespace orrery {

namespace {

// The class that surface materials belong to (their own class comes with
// the surface-material component; until then a reference to one is treated
// as no material).
constexpr int32_t kSurfaceMaterialClassId = 134;

// The engine takes the two sleep speeds as squares, so they are squared on the way in and the
// getters take the root on the way out: 0.5 is stored as 0.25 and read back as 0.5.
float Square(float value) { return value * value; }

}  // namespace

// ---------------------------------------------------------------------------
// Stored settings

PhysicsWorld::EngineSettings PhysicsWorld::ReadEngineSettings() const {
  // The values come through the getters, so they are already in the form the setters take:
  // threshold with its sign restored, sleep speeds as plain speeds. Without an engine each getter
  // answers its own constant. The braces fill the struct by position, so this order has to follow
  // its fields.
  EngineSettings settings{GetBounceThreshold(), GetSleepVelocity(), GetSleepAngularVelocity(),
                          GetMaxAngularVelocity(), GetDefaultContactOffset()};
  return settings;
}

// Works in two halves. The first repairs the members and the passed settings in place and gathers
// one text about it; the second hands the settings to the engine. Gravity and the layer matrix are
// only repaired here: SetGravity and ApplyLayerCollisionMatrix are what pass them to the scene.
void PhysicsWorld::RepairAndApplyStoredSettings(EngineSettings& settings, int32_t storedIterations) {
  std::string repairs;
  auto note = [&repairs](const LabeledString& text) {
    if (!repairs.empty()) repairs += "; ";
    repairs += text.CStr();
  };
  // One bad component discards the whole vector, since the other two would otherwise be left as a
  // direction nobody stored.
  if (!std::isfinite(gravity.x) || !std::isfinite(gravity.y) || !std::isfinite(gravity.z)) {
    note(FormatString("gravity (%g, %g, %g) is not finite, now (0, %g, 0)", static_cast<double>(gravity.x),
                      static_cast<double>(gravity.y), static_cast<double>(gravity.z), static_cast<double>(kGravityY)));
    gravity = Vector3(0.0f, kGravityY, 0.0f);
  }
  // A refused value is replaced by the fallback, not moved to the nearest limit: a sleep velocity
  // of -1 becomes the fallback, not 0. The note is taken before the assignment, because it prints
  // the old value.
  auto repairSpeed = [&note](float& value, const char* name, float fallback, bool zeroAllowed) {
    const bool allowed = std::isfinite(value) && (zeroAllowed ? value >= 0.0f : value > 0.0f);
    if (allowed) return;
    note(FormatString("%s %g is out of range, now %g", name, static_cast<double>(value), static_cast<double>(fallback)));
    value = fallback;
  };
  // Only finiteness is tested here, so a negative threshold passes unchanged, unlike the speeds
  // below.
  if (!std::isfinite(settings.bounceThreshold)) {
    note(FormatString("%s is not finite, now %g", kWorldBounceThresholdField,
                      static_cast<double>(kBounceThresholdWithoutEngine)));
    settings.bounceThreshold = kBounceThresholdWithoutEngine;
  }
  // Zero is a legal sleep speed, but a zero largest angular speed or contact offset is replaced.
  repairSpeed(settings.sleepVelocity, kWorldSleepVelocityField, kSleepVelocityWithoutEngine, true);
  repairSpeed(settings.sleepAngularVelocity, kWorldSleepAngularVelocityField, kSleepAngularVelocityWithoutEngine, true);
  repairSpeed(settings.maxAngularVelocity, kWorldMaxAngularVelocityField, kMaxAngularVelocityWithoutEngine, false);
  repairSpeed(settings.contactOffset, kWorldContactOffsetField, kDefaultContactOffset, false);
  // Clamped into a local, so the stored number is still there to compare with and to print: a
  // stored 0 gives 1 and a note.
  const int32_t iterations = std::clamp(storedIterations, 1, kMaxSolverIterations);
  if (iterations != storedIterations)
    note(FormatString("%s %d is outside 1..%d, now %d", kWorldSolverIterationsField, static_cast<int>(storedIterations),
                      static_cast<int>(kMaxSolverIterations), static_cast<int>(iterations)));
  // The note has to come before the resize, which changes the row count it prints. Surplus rows
  // are cut off, and kept rows are not altered by this step.
  if (layerCollisionMasks.size() != static_cast<size_t>(kLayerCount)) {
    note(FormatString("the layer collision matrix has %zu rows, now %d (added rows collide with every layer)",
                      layerCollisionMasks.size(), static_cast<int>(kLayerCount)));
    layerCollisionMasks.resize(kLayerCount, 0xFFFFFFFFu);
  }
  // The matrix is read by its upper half (row i, layers i and above); the
  // lower half mirrors it. (Built into a second table: GCC 12 at -O2
  // miscompiles the same repair done in place pair by pair.)
  uint32_t symmetric[kLayerCount] = {};
  // Only bits with j >= i are read, and each one set is written to both rows. If row 2 has bit 5,
  // rows 2 and 5 both get the pair, even when row 5 lacked bit 2. If row 2 lacks bit 5, a bit 2 in
  // row 5 is dropped. An added row thus decides only its pairs with itself and later layers; its
  // pairs with earlier layers come from their rows.
  for (uint32_t i = 0; i < static_cast<uint32_t>(kLayerCount); ++i) {
    for (uint32_t j = i; j < static_cast<uint32_t>(kLayerCount); ++j) {
      if (((layerCollisionMasks[i] >> j) & 1u) == 0) continue;
      symmetric[i] |= 1u << j;
      symmetric[j] |= 1u << i;
    }
  }
  bool mirrored = false;
  for (uint32_t i = 0; i < static_cast<uint32_t>(kLayerCount); ++i) {
    // The comparison must precede the assignment, which overwrites the old row. Once true, the
    // flag stays true for the rest of the loop.
    mirrored = mirrored || symmetric[i] != layerCollisionMasks[i];
    layerCollisionMasks[i] = symmetric[i];
  }
  if (mirrored) note(FormatString("the layer collision matrix was not symmetric, its upper half now holds for both"));
  // All repairs go out as one warning, and settings that needed none stay silent.
  if (!repairs.empty()) {
    ReportErrorString(FormatString("Physics world settings repaired: %s", repairs.c_str()), 0, __FILE__, __LINE__,
                      kReportWarning, GetInstanceId());
  }

  // Without an engine the repaired gravity and matrix are kept, but solverIterationCount keeps its
  // earlier value, just as SetSolverIterationCount does nothing then.
  SimEngine* sdk = GetPhysicsSdk();
  if (sdk == nullptr) return;
  // The engine's parameter is the negated threshold, so 2 is sent as -2. The squares below follow
  // the same rule as the setters and must stay in step with the getters.
  sdk->SetParameter(kSimParamBounceThresholdNegated, -settings.bounceThreshold);
  sdk->SetParameter(kSimParamSleepLinearVelocitySquared, Square(settings.sleepVelocity));
  sdk->SetParameter(kSimParamSleepAngularVelocitySquared, Square(settings.sleepAngularVelocity));
  sdk->SetParameter(kSimParamMaxAngularVelocity, settings.maxAngularVelocity);
  sdk->SetParameter(kSimParamContactOffset, settings.contactOffset);
  solverIterationCount = iterations;
}

// ---------------------------------------------------------------------------
// Settings

void PhysicsWorld::SetGravity(const Vector3& value) {
  // A refused value leaves both the member and the scene as they were.
  if (!std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z)) {
    ReportError("Gravity refused: it is not finite", 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  // The member is set first and regardless of the scene, so the value is kept even while there is
  // no main scene to receive it.
  gravity = value;
  if (SimScene* main = GetMainScene()) main->SetGravity(value);
}

// The value lives only in the engine: without one it is dropped, and GetBounceThreshold goes on
// answering its constant.
void PhysicsWorld::SetBounceThreshold(float value) {
  if (SimEngine* sdk = GetPhysicsSdk()) sdk->SetParameter(kSimParamBounceThresholdNegated, -value);
}
float PhysicsWorld::GetBounceThreshold() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? -sdk->GetParameter(kSimParamBounceThresholdNegated) : kBounceThresholdWithoutEngine;
}

void PhysicsWorld::SetSleepVelocity(float value) {
  SimEngine* sdk = GetPhysicsSdk();
  if (sdk == nullptr) return;
  // The sign has to be tested before squaring, which would hide it: -3 would be stored as 9 and
  // read back as 3. NaN fails no comparison with 0, hence the separate finiteness test.
  if (!std::isfinite(value) || value < 0.0f) {
    ReportError("Sleep velocity refused: not finite or below 0", 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  sdk->SetParameter(kSimParamSleepLinearVelocitySquared, Square(value));
}
float PhysicsWorld::GetSleepVelocity() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? std::sqrt(sdk->GetParameter(kSimParamSleepLinearVelocitySquared)) : kSleepVelocityWithoutEngine;
}

void PhysicsWorld::SetSleepAngularVelocity(float value) {
  SimEngine* sdk = GetPhysicsSdk();
  if (sdk == nullptr) return;
  // Same rule as for the linear sleep speed; a refused value leaves the engine's parameter
  // untouched.
  if (!std::isfinite(value) || value < 0.0f) {
    ReportError("Sleep angular velocity refused: not finite or below 0", 0, __FILE__, __LINE__, kReportError,
                GetInstanceId());
    return;
  }
  sdk->SetParameter(kSimParamSleepAngularVelocitySquared, Square(value));
}
float PhysicsWorld::GetSleepAngularVelocity() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? std::sqrt(sdk->GetParameter(kSimParamSleepAngularVelocitySquared))
                        : kSleepAngularVelocityWithoutEngine;
}

void PhysicsWorld::SetMaxAngularVelocity(float value) {
  if (SimEngine* sdk = GetPhysicsSdk()) sdk->SetParameter(kSimParamMaxAngularVelocity, value);
}
float PhysicsWorld::GetMaxAngularVelocity() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? sdk->GetParameter(kSimParamMaxAngularVelocity) : kMaxAngularVelocityWithoutEngine;
}

void PhysicsWorld::SetDefaultContactOffset(float value) {
  if (SimEngine* sdk = GetPhysicsSdk()) sdk->SetParameter(kSimParamContactOffset, value);
}
float PhysicsWorld::GetDefaultContactOffset() const {
  SimEngine* sdk = GetPhysicsSdk();
  return sdk != nullptr ? sdk->GetParameter(kSimParamContactOffset) : kContactOffsetWithoutEngine;
}

void PhysicsWorld::SetSolverIterationCount(int32_t value) {
  if (GetPhysicsSdk() == nullptr) return;
  // Out-of-range counts are bent into 1..kMaxSolverIterations without a message: -4 and 0 both
  // give 1.
  solverIterationCount = value > 0 ? std::min(value, kMaxSolverIterations) : 1;
}

// The flag is inverted against the stored data: ignore == true clears bits, while a set bit means
// the two layers collide. The pair is written to the scene and to both rows, so the matrix stays
// symmetric.
void PhysicsWorld::SetLayerCollision(int32_t a, int32_t b, bool ignore) {
  if (a < 0 || a >= kLayerCount || b < 0 || b >= kLayerCount) {
    ReportErrorString(FormatString("Layer numbers must lie between 0 and %d (got %d and %d)",
                                   static_cast<int>(kLayerCount - 1), static_cast<int>(a), static_cast<int>(b)),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  // Does nothing to a full table; a short one gains rows that collide with everything, so the
  // indexing below is in range. It has to run before the references are taken, since growing the
  // vector may move its rows.
  layerCollisionMasks.resize(kLayerCount, 0xFFFFFFFFu);
  if (SimScene* main = GetMainScene())
    main->SetGroupCollisionFlag(static_cast<uint16_t>(a), static_cast<uint16_t>(b), !ignore);
  uint32_t& rowA = layerCollisionMasks[static_cast<size_t>(a)];
  uint32_t& rowB = layerCollisionMasks[static_cast<size_t>(b)];
  // For layers 2 and 5 this touches bit 5 of row 2 and bit 2 of row 5. With a == b both references
  // name the same row and the same bit, which does no harm.
  if (ignore) {
    rowA &= ~(1u << b);
    rowB &= ~(1u << a);
  } else {
    rowA |= 1u << b;
    rowB |= 1u << a;
  }
}

// Answers true when the pair is ignored, matching the last argument of SetLayerCollision. An
// illegal layer number is reported and answers false, the same as a colliding pair.
bool PhysicsWorld::GetLayerCollision(int32_t a, int32_t b) const {
  if (a < 0 || a >= kLayerCount || b < 0 || b >= kLayerCount) {
    ReportErrorString(FormatString("Layer numbers must lie between 0 and %d (got %d and %d)",
                                   static_cast<int>(kLayerCount - 1), static_cast<int>(a), static_cast<int>(b)),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return false;
  }
  // The scene's flag is preferred; without a scene, bit b of row a answers, and one bit is enough
  // because both halves agree.
  SimScene* main = GetMainScene();
  if (main == nullptr) return (layerCollisionMasks[static_cast<size_t>(a)] & (1u << b)) == 0;
  return !main->GetGroupCollisionFlag(static_cast<uint16_t>(a), static_cast<uint16_t>(b));
}

void PhysicsWorld::ApplyLayerCollisionMatrix() {
  SimScene* main = GetMainScene();
  // With a table that is too short the scene keeps the flags it has.
  if (main == nullptr || layerCollisionMasks.size() < static_cast<size_t>(kLayerCount)) return;
  // Flag (i, j) for j >= i is bit j of word i; the scene mirrors it.
  uint32_t rows[kSimGroupCount];
  // Writes kLayerCount entries, so kSimGroupCount must not be smaller than that.
  for (int32_t i = 0; i < kLayerCount; ++i) rows[i] = layerCollisionMasks[static_cast<size_t>(i)];
  main->SetGroupCollisionRows(rows);
}

void PhysicsWorld::ApplyDefaultMaterial() {
  resolvedDefaultMaterial = nullptr;
  ObjectBase* material = defaultMaterial.Resolve();
  // A reference to an object of another class is reported and its id cleared, after which it is
  // handled like no material at all.
  if (material != nullptr && !IsObjectOfClass(material, kSurfaceMaterialClassId)) {
    ReportWrongClassReference(ReferenceSite{this, kWorldDefaultMaterialField}, material, kSurfaceMaterialClassId);
    defaultMaterial.instanceId = 0;
    material = nullptr;
  }
  resolvedDefaultMaterial = material;
  // The cast gives null for a null pointer, so a missing or rejected material falls through to the
  // built-in one. An object that carries the class id but is not a SurfaceMaterial does too, yet
  // stays in resolvedDefaultMaterial.
  if (auto* surface = dynamic_cast<SurfaceMaterial*>(material)) {
    surface->CopyToSceneDefault();
    return;
  }
  ApplyBuiltInDefaultMaterial();
}

void PhysicsWorld::ApplyBuiltInDefaultMaterial() {
  SimScene* main = GetMainScene();
  // Material 0 of the main scene is overwritten in place, so both the scene and that material must
  // exist.
  if (main == nullptr || main->GetMaterial(0) == nullptr) return;
  // Only the two frictions are set; the other fields keep what a fresh SimMaterialDesc holds.
  SimMaterialDesc desc;
  desc.dynamicFriction = kDefaultFriction;
  desc.staticFriction = kDefaultFriction;
  main->GetMaterial(0)->LoadFromDesc(desc);
}

}  // namespace orrery
