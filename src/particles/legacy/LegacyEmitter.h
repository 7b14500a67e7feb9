// The older particle family's emitter base (class 88, abstract): it owns the
// particle records, decides how many are made each step, keeps the shared
// information record its companions read, and drives the group once per
// frame. The subclass (volume or mesh surface) fills the new records; the
// animation component ages, moves and removes them. An entity without an
// animation component keeps its particles where they were born.
//
// Emitters whose entity was active at the last relink are in one intrusive
// list, walked by UpdateLegacyEmitters in the frame tick.
//
// Main thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "core/math/Bounds.h"
#include "core/math/Color.h"
#include "core/math/MathConstants.h"
#include "core/math/Matrix3x3.h"
#include "core/math/RandomGeneratorStates.h"
#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectTransfer.h"
#include "objectstore/IntrusiveList.h"
#include "particles/ParticleNames.h"

namespace orrery {

class TransformComponent;
class LegacyParticleAnimationComponent;

struct LegacyParticle {
  Vector3 position;
  Vector3 velocity;
  float size;
  float rotation;         // radians
  float angularVelocity;  // radians per second
  float energy;           // seconds left
  float startEnergy;
  ColorRGBA32 color;
};
static_assert(sizeof(LegacyParticle) == 48, "a particle record is 48 bytes");

using LegacyParticleArray = GrowableArray<LegacyParticle>;

struct LegacyEmitterInfo {
  MinMaxBox particleBounds;
  float maxSize = 0.0f;
  float maxRenderSize = 0.0f;
  float maxEnergy = 0.0f;
  uint8_t useWorldSpace = 0;
  uint8_t hasEmitted = 0;
  uint8_t emitting = 0;
  LegacyEmitterInfo() { particleBounds.InitEmpty(); }
};

// The record scripts exchange: 60 bytes, angles in degrees, colour in [0, 1].
struct ScriptParticle {
  float position[3];
  float velocity[3];
  float size;
  float rotation;
  float angularVelocity;
  float energy;
  float startEnergy;
  float color[4];
};
static_assert(sizeof(ScriptParticle) == 60, "the script particle record is 60 bytes");

// --- Our constants ---
inline constexpr int32_t kLegacyAllocationLabel = 10;
// Never more particles than this in one emitter; also the reservation limit.
inline constexpr uint32_t kMaxLegacyParticles = 16250;
inline constexpr float kLegacyDefaultSize = 0.1f;
inline constexpr float kLegacyDefaultEnergy = 3.0f;
inline constexpr float kLegacyDefaultEmission = 50.0f;
inline constexpr float kLegacyDefaultVelocityScale = 0.05f;
// The longest life a particle gets, seconds.
inline constexpr float kLegacyEnergyCap = 100000.0f;
// Added to a new particle's energy so that the animation step of its own
// frame leaves it a little above its start energy.
inline constexpr float kNewParticleEnergySlack = 0.0001f;
// Below this frame delta the per-frame pass does nothing and 1 / dt is 1.
inline constexpr float kLegacyMinDeltaTime = 0.00001f;
// Data stored with format version 1 kept the velocity scale in other units.
inline constexpr float kVersion1VelocityScaleFactor = 0.2f;
inline constexpr int32_t kLegacyEmitterVersion = 2;

// A float as a count: NaN and values not above 0 give 0, values at or above
// `limit` give `limit`, others are truncated.
uint32_t SaturatingCount(float value, uint32_t limit);
// Round half up with the same saturation.
uint32_t SaturatingRoundCount(float value, uint32_t limit);

// Moves the last record into `index` and drops the last.
inline void EraseParticleSwapLast(LegacyParticleArray& particles, uint32_t index) {
  const uint32_t last = particles.Size() - 1;
  if (index != last) particles[index] = particles[last];
  particles.Resize(last);
}

class EmitterBase : public ComponentBase {
  ORRERY_DECLARE_OBJECT_CLASS(EmitterBase, ComponentBase, 88)
  ORRERY_DECLARE_TRANSFER(EmitterBase)
 public:
  EmitterBase(AllocationLabel label, ObjectCreationMode mode);
  ~EmitterBase() override;

  void AfterLoad(int32_t mode) override;
  void Deactivate(int32_t mode) override;

  // Fills the records from `first` to the end and grows the bounds by each.
  virtual void InitNewParticles(LegacyParticleArray& particles, const Vector3& velocity, const Matrix3x3& rotation,
                                uint32_t first) = 0;

  void ResetPositions();
  void SetEmit(bool emit);
  void SetEnabled(bool enabled) { emitterEnabled = enabled ? 1 : 0; }
  // Rotation in degrees, angular velocity in degrees per second.
  void EmitParticle(const Vector3& position, const Vector3& velocity, float size, float energy, ColorRGBA32 color,
                    float rotation, float angularVelocity);
  void ClearParticles();
  void Emit(uint32_t count, float inverseDelta);
  void EmissionStep(float dt);
  void Update(float dt);
  void SetParticles(const ScriptParticle* records, int32_t count);
  // False (with one report, nothing written) for a range outside the array.
  bool GetParticles(ScriptParticle* destination, int32_t first, int32_t count) const;
  int32_t GetParticleCount() const { return static_cast<int32_t>(particles.Size()); }

  // The start velocity and placement rotation of new particles.
  void ComputeEmitFrame(float inverseDelta, Vector3& velocity, Matrix3x3& rotation);
  // Start energy and energy of a new particle, drawing once from `random`.
  void InitParticleEnergy(LegacyParticle& particle, RandomGeneratorState& random, float dt) const;
  // The entity is there and active in the hierarchy.
  bool IsEntityActive() const;
  TransformComponent* GetTransform() const;
  bool IsListed() const { return activeNode.IsLinked(); }
  // Puts the emitter in the active list exactly when its entity is active.
  void Relink();

  // The stored names of the last read's repaired fields ("" when none).
  const std::string& GetRepairedFields() const { return repairedFields_; }

  struct ListNode : IntrusiveListNode {
    EmitterBase* owner = nullptr;
  };

  Vector3 currentPosition = Vector3::Zero();
  Vector3 previousPosition = Vector3::Zero();
  LegacyParticleArray particles{kLegacyAllocationLabel};
  LegacyEmitterInfo info;
  float emissionRemainder = 0.0f;
  float minSize = kLegacyDefaultSize;
  float maxSize = kLegacyDefaultSize;
  float minEnergy = kLegacyDefaultEnergy;
  float maxEnergy = kLegacyDefaultEnergy;
  float minEmission = kLegacyDefaultEmission;
  float maxEmission = kLegacyDefaultEmission;
  float emitterVelocityScale = kLegacyDefaultVelocityScale;
  Vector3 worldVelocity = Vector3::Zero();
  Vector3 localVelocity = Vector3::Zero();
  Vector3 tangentVelocity = Vector3::Zero();
  Vector3 randomVelocity = Vector3::Zero();
  bool useWorldSpace = true;
  bool randomRotation = false;
  float randomAngularVelocity = 0.0f;
  float startAngularVelocity = 0.0f;
  bool emitterEnabled = true;
  bool emitting = true;
  bool oneShot = false;
  bool firstEmitPending = true;
  ListNode activeNode;

 protected:
  // Repairs non-finite and negative stored values; notes their names.
  void AfterRead();
  void NoteRepair(const char* field);
  std::string repairedFields_;

 private:
  // Grows the capacity to at least `count`, by half the capacity at least.
  bool Grow(uint32_t count);
};

// The emitters the per-frame pass updates, first to last.
IntrusiveList& ActiveEmitterList();
int32_t ActiveEmitterCount();
// The per-frame pass: every listed emitter gets Update(frame delta); the
// next node is read before each update.
void UpdateLegacyEmitters();

template <class TransferFunction>
void EmitterBase::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kLegacyEmitterVersion);
  transfer.Transfer(emitterEnabled, kLegacyEnabledField, 1);
  transfer.Transfer(emitting, kLegacyEmittingField, 0x800);
  transfer.Align();
  transfer.Transfer(minSize, kLegacyMinSizeField, 0x800);
  transfer.Transfer(maxSize, kLegacyMaxSizeField, 0x800);
  transfer.Transfer(minEnergy, kLegacyMinEnergyField, 0x800);
  transfer.Transfer(maxEnergy, kLegacyMaxEnergyField, 0x800);
  transfer.Transfer(minEmission, kLegacyMinEmissionField, 0x800);
  transfer.Transfer(maxEmission, kLegacyMaxEmissionField, 0x800);
  {
    StoredVector3Record record{&worldVelocity};
    transfer.Transfer(record, kLegacyWorldVelocityField, 0x800);
  }
  {
    StoredVector3Record record{&localVelocity};
    transfer.Transfer(record, kLegacyLocalVelocityField, 0x800);
  }
  {
    StoredVector3Record record{&randomVelocity};
    transfer.Transfer(record, kLegacyRandomVelocityField, 0x800);
  }
  transfer.Transfer(emitterVelocityScale, kLegacyVelocityScaleField, 0);
  if constexpr (TransferFunction::kIsNamedReading) {
    if (transfer.StoredVersionEquals(1)) emitterVelocityScale *= kVersion1VelocityScaleFactor;
  }
  {
    StoredVector3Record record{&tangentVelocity};
    transfer.Transfer(record, kLegacyTangentVelocityField, 0);
  }
  transfer.Transfer(startAngularVelocity, kLegacyStartSpinField, 0x800);
  transfer.Transfer(randomAngularVelocity, kLegacyRandomSpinField, 0x800);
  transfer.Transfer(randomRotation, kLegacyRandomRotationField, 0x800);
  transfer.Transfer(useWorldSpace, kLegacyWorldSpaceField, 0);
  transfer.Transfer(oneShot, kLegacyOneShotField, 0);
  if constexpr (TransferFunction::kIsReading) AfterRead();
}

}  // namespace orrery
