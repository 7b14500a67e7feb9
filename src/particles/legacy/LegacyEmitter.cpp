/*
 * Drives the older emitters once per frame: the pass walks the active list, and each emitter's
 * Update refreshes the shared info record, emits, and then hands the particles to the animation,
 * the collider and the renderer in that order. EmissionStep turns rate and time into a whole
 * count, Emit makes room for it, and the subclass fills the new records. Scripts can also add,
 * replace or read particles directly, with angles converted between degrees and radians on the
 * way. List membership follows the entity's active state and is brought up to date by Relink, not
 * by the frame pass. Bad stored values are repaired while reading and reported after loading.
 */
#include "particles/legacy/LegacyEmitter.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/math/RotationConversions.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleRandom.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/legacy/EmitterParticleCollider.h"
#include "particles/legacy/EmitterParticleRenderer.h"
#include "particles/legacy/LegacyParticleAnimation.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(EmitterBase)

void EmitterBase::RegisterClass() { RegisterAbstractClass<EmitterBase>(); }

namespace {

IntrusiveList& EmitterList() {
  // A function-local static is built on first use, so the list exists whenever the first emitter
  // links itself.
  static IntrusiveList list;
  return list;
}

constexpr uint8_t kByteMaximum = 255;

uint8_t UnitToByte(float value) {
  // NaN compares false both ways and becomes 0.
  const float clamped = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
  // Adding 0.5 before the truncation rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and
  // 1.0 gives 255.5, which truncates to 255.
  return static_cast<uint8_t>(clamped * static_cast<float>(kByteMaximum) + 0.5f);
}

// NaN fails the first comparison and becomes 0.
float ClampEnergy(float e) { return e > 0.0f ? (e < kLegacyEnergyCap ? e : kLegacyEnergyCap) : 0.0f; }

}  // namespace

uint32_t SaturatingCount(float value, uint32_t limit) {
  if (!(value > 0.0f)) return 0;
  // This test must come before the cast, because converting a float that does not fit the integer
  // type is undefined. Infinity ends here as well.
  if (value >= static_cast<float>(limit)) return limit;
  return static_cast<uint32_t>(value);
}

uint32_t SaturatingRoundCount(float value, uint32_t limit) {
  if (!(value > 0.0f)) return 0;
  if (value >= static_cast<float>(limit)) return limit;
  // 2.5 becomes floor(3.0) = 3 and 0.4 becomes floor(0.9) = 0. The second saturation covers a
  // value just below the limit that rounds up to it.
  return SaturatingCount(std::floor(value + 0.5f), limit);
}

IntrusiveList& ActiveEmitterList() { return EmitterList(); }

int32_t ActiveEmitterCount() {
  int32_t count = 0;
  IntrusiveListNode& head = EmitterList().Head();
  // The list is circular with the head as its end mark, so the count costs one step per listed
  // emitter.
  for (IntrusiveListNode* node = head.next; node != &head; node = node->next) ++count;
  return count;
}

EmitterBase::EmitterBase(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {
  // The frame pass sees only list nodes; this pointer leads it back to the emitter.
  activeNode.owner = this;
}

EmitterBase::~EmitterBase() {
  // The node is part of this object, so it has to leave the list before the memory goes away.
  activeNode.Unlink();
  particles.Release();
}

bool EmitterBase::IsEntityActive() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr && entity->IsActiveInHierarchy();
}

TransformComponent* EmitterBase::GetTransform() const {
  EntityObject* entity = GetEntity();
  if (entity == nullptr) return nullptr;
  return static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId));
}

void EmitterBase::Relink() {
  const bool shouldBeListed = IsEntityActive();
  // An emitter already in the right state keeps its node where it is, so repeated calls do not
  // change the update order. A newly listed one goes in before the head, which is the end of the
  // list.
  if (shouldBeListed == activeNode.IsLinked()) return;
  if (shouldBeListed)
    IntrusiveList::InsertBefore(EmitterList().Head(), activeNode);
  else
    activeNode.Unlink();
}

void EmitterBase::ResetPositions() {
  Vector3 position = Vector3::Zero();
  if (useWorldSpace != 0) {
    if (TransformComponent* transform = GetTransform()) position = transform->GetWorldPosition();
  }
  // Equal positions mean no movement, so the next velocity computed from their difference gets no
  // jump.
  currentPosition = position;
  previousPosition = position;
}

void EmitterBase::SetEmit(bool emit) {
  const uint8_t value = emit ? 1 : 0;
  // Setting the same value again must not reset the positions, as that would drop the movement of
  // a running emitter.
  if (value == emitting) return;
  emitting = value;
  Relink();
  // The positions are not followed while emission is off. Without this reset, the whole distance
  // covered meanwhile would count as one step's movement.
  if (emit) ResetPositions();
}

bool EmitterBase::Grow(uint32_t count) {
  if (count <= particles.Capacity()) return true;
  const uint32_t capacity = particles.Capacity();
  // Growth by half keeps single additions cheap: a full capacity of 100 asked for 101 becomes 150.
  // Near the limit the step is cut, so 12000 becomes 16250 and not 18000.
  uint32_t grown = capacity + capacity / 2;
  if (grown < count) grown = count;
  if (grown > kMaxLegacyParticles) grown = std::max(count, kMaxLegacyParticles);
  return particles.Reserve(grown);
}

void EmitterBase::EmitParticle(const Vector3& position, const Vector3& velocity, float size, float energy,
                               ColorRGBA32 color, float rotation, float angularVelocity) {
  if (particles.Size() >= kMaxLegacyParticles) return;
  LegacyParticle p;
  p.position = position;
  p.velocity = velocity;
  p.size = size;
  p.rotation = rotation * kDegreesToRadians;
  p.angularVelocity = angularVelocity * kDegreesToRadians;
  p.energy = energy;
  p.startEnergy = energy;
  p.color = color;
  // If no memory can be had, the particle is dropped and the array stays as it was.
  if (!Grow(particles.Size() + 1)) return;
  particles.PushBack(p);
  info.particleBounds.Encapsulate(position);
  Relink();
}

void EmitterBase::ClearParticles() {
  particles.Clear();
  Relink();
}

void EmitterBase::ComputeEmitFrame(float inverseDelta, Vector3& velocity, Matrix3x3& rotation) {
  TransformComponent* transform = GetTransform();
  if (useWorldSpace != 0) {
    Quaternion worldRotation = Quaternion::Identity();
    if (transform != nullptr) {
      // The position is read again here, so a direct Emit uses the entity's present place and not
      // that of the last step.
      currentPosition = transform->GetWorldPosition();
      worldRotation = transform->GetWorldRotation();
    }
    rotation = QuaternionToMatrix3x3(worldRotation);
    // The emitter's own speed is added in part: 0.5 units moved in 0.02 s is 25 units per second,
    // and a scale of 0.05 passes on 1.25.
    velocity = rotation.MultiplyVector3(localVelocity) + worldVelocity +
               (currentPosition - previousPosition) * inverseDelta * emitterVelocityScale;
  } else {
    // Particles live in the entity's frame here, so the world velocity is turned into that frame
    // and the emitter's movement is not added.
    rotation = Matrix3x3::Identity();
    velocity = localVelocity + (transform != nullptr ? transform->InverseTransformDirection(worldVelocity) : worldVelocity);
  }
}

void EmitterBase::InitParticleEnergy(LegacyParticle& particle, RandomGeneratorState& random, float dt) const {
  const float r = RandomUnitOfWord(XorShiftNext(random));
  // With a minimum of 2, a maximum of 4 and r = 0.25 this gives 0.75 * 4 + 0.25 * 2 = 3.5. For dt
  // = 0.02 the particle then starts with energy 3.5201 and a start energy of 3.5.
  const float e = ClampEnergy((1.0f - r) * maxEnergy + r * minEnergy);
  particle.startEnergy = e;
  particle.energy = e + dt + kNewParticleEnergySlack;
}

void EmitterBase::Emit(uint32_t count, float inverseDelta) {
  if (count == 0) return;
  // This happens once, and it overrides the positions EmissionStep has just set, so the first
  // batch takes no velocity from earlier movement.
  if (firstEmitPending != 0) {
    ResetPositions();
    firstEmitPending = 0;
  }
  const uint32_t old = particles.Size();
  // The sum is taken in 64 bits so that a huge count cannot wrap. With 16000 particles and a count
  // of 500 the total is 16250, which makes 250 new ones.
  const uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{old} + count, kMaxLegacyParticles));
  if (total <= old) return;
  if (!Grow(total)) return;
  particles.Resize(total);
  for (uint32_t i = old; i < total; ++i) {
    LegacyParticle& p = particles[i];
    // Each new slot is cleared, so the subclass does not start from values left by an earlier
    // particle.
    p = LegacyParticle{};
    p.position = Vector3::Zero();
    p.velocity = Vector3::Zero();
  }
  Vector3 velocity;
  Matrix3x3 rotation;
  ComputeEmitFrame(inverseDelta, velocity, rotation);
  // Records before `old` are living particles; the index tells the subclass where its work begins.
  InitNewParticles(particles, velocity, rotation, old);
}

void EmitterBase::EmissionStep(float dt) {
  // Reserve ahead, bounded by the particle limit (also for NaN and huge
  // stored products).
  uint32_t reserved;
  if (oneShot == 0) {
    // Longest life times highest rate is about the most that live at once: 3 s at 50 per second
    // gives 150, plus one spare. Saturating at the limit less one keeps that addition within the
    // limit.
    const float product = maxEnergy * maxEmission;
    reserved = SaturatingCount(product, kMaxLegacyParticles - 1) + 1;
  } else {
    reserved = SaturatingRoundCount(maxEmission, kMaxLegacyParticles);
  }
  if (reserved > kMaxLegacyParticles) reserved = kMaxLegacyParticles;
  Grow(reserved);

  // One number is drawn in each step, even when the bounds are equal or nothing will be emitted,
  // so the random sequence does not depend on the settings.
  const float r = RandomUnitOfWord(XorShiftNext(EmissionRateRandom()));
  // Equal bounds give exactly that rate: the blend in single precision can
  // land one step below it, and a steady 10 per second would then lose a
  // particle to rounding now and then.
  float rate = minEmission == maxEmission ? maxEmission : (1.0f - r) * maxEmission + r * minEmission;
  // The negated test also catches NaN, which becomes a rate of 0; infinity is cut to the reserved
  // count.
  if (!(rate <= static_cast<float>(reserved))) rate = std::isnan(rate) ? 0.0f : static_cast<float>(reserved);

  uint32_t n = 0;
  if (oneShot == 0) {
    // The fraction carries over between steps: 10 per second at dt = 0.25 gives 2.5, so 2 are made
    // and 0.5 is kept, and the next step reaches 3.0.
    const float a = rate * dt + emissionRemainder;
    n = SaturatingCount(a, kMaxLegacyParticles);
    const float rest = a - static_cast<float>(n);
    // If the count was saturated or the sum was not finite, the rest lies outside [0, 1) and is
    // dropped, so no backlog builds up.
    emissionRemainder = std::isfinite(rest) && rest >= 0.0f && rest < 1.0f ? rest : 0.0f;
  } else if (particles.Empty()) {
    // For a one-shot emitter the rate is the size of the whole batch, whatever dt is, and a batch
    // starts only when no particle is left.
    n = SaturatingRoundCount(rate, kMaxLegacyParticles);
  }
  // Room is measured from the capacity really obtained, so a failed reservation above only lowers
  // the count. Particles cut here are not carried over.
  const uint32_t capacity = std::min(particles.Capacity(), kMaxLegacyParticles);
  const uint32_t room = capacity > particles.Size() ? capacity - particles.Size() : 0;
  n = std::min(n, room);

  if (useWorldSpace != 0) {
    // The old place must be saved before the new one is read. This also runs when n is 0, so the
    // difference covers a single step and not the time since the last particle.
    previousPosition = currentPosition;
    if (TransformComponent* transform = GetTransform()) currentPosition = transform->GetWorldPosition();
  } else {
    previousPosition = Vector3::Zero();
    currentPosition = Vector3::Zero();
  }
  if (n >= 1) Emit(n, dt > kLegacyMinDeltaTime ? 1.0f / dt : 1.0f);
}

void EmitterBase::Update(float dt) {
  EntityObject* entity = GetEntity();
  // The list reflects the last relink, so the entity's state is checked again here.
  if (entity == nullptr || !entity->IsActiveInHierarchy() || emitterEnabled == 0) return;
  info.maxSize = maxSize;
  info.maxRenderSize = maxSize;
  info.maxEnergy = ClampEnergy(maxEnergy);
  info.useWorldSpace = useWorldSpace;
  // Unlike `emitting`, this flag stays set after emission stops; Deactivate clears it.
  if (emitting != 0) info.hasEmitted = 1;
  info.emitting = emitting;

  auto* animation =
      static_cast<LegacyParticleAnimationComponent*>(entity->FindComponentOfClass(LegacyParticleAnimationComponent::kClassId));
  if (emitting != 0) {
    // An empty one-shot emitter would fire again in EmissionStep, so one whose animation is about
    // to destroy it is held back.
    const bool spentOneShot = animation != nullptr && oneShot != 0 && particles.Empty() && animation->WillAutodestruct(info);
    if (!spentOneShot) EmissionStep(dt);
  }
  // Running after the emission gives new particles their first animation step in the frame they
  // were made.
  if (animation != nullptr) animation->Update(particles, info, dt);
  // The collider casts along the motion the animation step just applied.
  if (auto* collider =
          static_cast<EmitterParticleCollider*>(entity->FindComponentOfClass(EmitterParticleCollider::kClassId)))
    collider->Update(particles, info, dt);
  // Queued last, after the animation and the collider have had their turn with the particles.
  if (auto* renderer = static_cast<EmitterParticleRenderer*>(entity->FindComponentOfClass(EmitterParticleRenderer::kClassId)))
    renderer->QueueUpdate();
}

void EmitterBase::SetParticles(const ScriptParticle* records, int32_t count) {
  uint32_t c = count > 0 ? static_cast<uint32_t>(count) : 0;
  if (c > kMaxLegacyParticles) {
    ReportErrorString(FormatString(kLegacyTooManyParticlesText, static_cast<int>(kMaxLegacyParticles)), 0, __FILE__,
                      __LINE__, kReportError, GetInstanceId());
    c = kMaxLegacyParticles;
  }
  // The box is rebuilt from the given records, since Encapsulate can only enlarge it.
  info.particleBounds.InitEmpty();
  particles.Clear();
  if (c == 0 || records == nullptr || !Grow(c)) {
    particles.Clear();
    return;
  }
  particles.Resize(c);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < c; ++i) {
    const ScriptParticle& s = records[i];
    // Writing at `kept` packs the array: a record without energy is overwritten by the next one.
    // Energies 1, 0, 2 leave two particles, and the final Resize cuts the unused tail.
    LegacyParticle& p = particles[kept];
    p.position = Vector3(s.position[0], s.position[1], s.position[2]);
    p.velocity = Vector3(s.velocity[0], s.velocity[1], s.velocity[2]);
    p.size = s.size;
    p.rotation = s.rotation * kDegreesToRadians;
    p.angularVelocity = s.angularVelocity * kDegreesToRadians;
    p.energy = s.energy;
    // The start energy is never left below the energy remaining, even if the script passes a
    // smaller one.
    p.startEnergy = std::max(s.startEnergy, s.energy);
    p.color = ColorRGBA32(UnitToByte(s.color[0]), UnitToByte(s.color[1]), UnitToByte(s.color[2]),
                          UnitToByte(s.color[3]));
    info.particleBounds.Encapsulate(p.position);
    if (p.energy > 0.0f) ++kept;
  }
  particles.Resize(kept);
}

bool EmitterBase::GetParticles(ScriptParticle* destination, int32_t first, int32_t count) const {
  // The 64-bit sum cannot overflow for large arguments. An empty range passes even with a null
  // destination, and a range ending exactly at the size is valid.
  const int64_t end = int64_t{first} + int64_t{count};
  if (first < 0 || count < 0 || end > int64_t{particles.Size()} || (count > 0 && destination == nullptr)) {
    ReportErrorString(LabeledString(kLegacyBadRangeText), 0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return false;
  }
  constexpr float kRadiansToDegrees = 360.0f / 6.28318530717958647692f;
  for (int32_t i = 0; i < count; ++i) {
    const LegacyParticle& p = particles[static_cast<uint32_t>(first + i)];
    ScriptParticle& s = destination[i];
    s.position[0] = p.position.x;
    s.position[1] = p.position.y;
    s.position[2] = p.position.z;
    s.velocity[0] = p.velocity.x;
    s.velocity[1] = p.velocity.y;
    s.velocity[2] = p.velocity.z;
    s.size = p.size;
    s.rotation = p.rotation * kRadiansToDegrees;
    s.angularVelocity = p.angularVelocity * kRadiansToDegrees;
    s.energy = p.energy;
    s.startEnergy = p.startEnergy;
    s.color[0] = p.color.r / 255.0f;
    s.color[1] = p.color.g / 255.0f;
    s.color[2] = p.color.b / 255.0f;
    s.color[3] = p.color.a / 255.0f;
  }
  return true;
}

void EmitterBase::NoteRepair(const char* field) {
  // A vector reports each bad component under the same name; the search keeps that name from being
  // listed again.
  if (repairedFields_.find(field) != std::string::npos) return;
  if (!repairedFields_.empty()) repairedFields_ += ", ";
  repairedFields_ += field;
}

void EmitterBase::AfterRead() {
  // Non-finite values cannot drive any arithmetic; negative sizes, lives
  // and rates mean nothing. Both become usable values and are reported.
  auto repairNonNegative = [this](float& value, float fallback, const char* name) {
    if (!std::isfinite(value)) {
      value = fallback;
      NoteRepair(name);
    } else if (value < 0.0f) {
      value = 0.0f;
      NoteRepair(name);
    }
  };
  auto repairFinite = [this](float& value, const char* name) {
    if (!std::isfinite(value)) {
      value = 0.0f;
      NoteRepair(name);
    }
  };
  auto repairVector = [&](Vector3& v, const char* name) {
    repairFinite(v.x, name);
    repairFinite(v.y, name);
    repairFinite(v.z, name);
  };
  // The bounds of a pair are not put in order: the blends used for life and rate work with the
  // minimum above the maximum.
  repairNonNegative(minSize, kLegacyDefaultSize, kLegacyMinSizeField);
  repairNonNegative(maxSize, kLegacyDefaultSize, kLegacyMaxSizeField);
  repairNonNegative(minEnergy, kLegacyDefaultEnergy, kLegacyMinEnergyField);
  repairNonNegative(maxEnergy, kLegacyDefaultEnergy, kLegacyMaxEnergyField);
  repairNonNegative(minEmission, kLegacyDefaultEmission, kLegacyMinEmissionField);
  repairNonNegative(maxEmission, kLegacyDefaultEmission, kLegacyMaxEmissionField);
  repairNonNegative(randomAngularVelocity, 0.0f, kLegacyRandomSpinField);
  repairFinite(emitterVelocityScale, kLegacyVelocityScaleField);
  repairFinite(startAngularVelocity, kLegacyStartSpinField);
  repairVector(worldVelocity, kLegacyWorldVelocityField);
  repairVector(localVelocity, kLegacyLocalVelocityField);
  repairVector(randomVelocity, kLegacyRandomVelocityField);
  repairVector(tangentVelocity, kLegacyTangentVelocityField);
}

void EmitterBase::AfterLoad(int32_t mode) {
  ComponentBase::AfterLoad(mode);
  // AfterRead only collects names; here they become a single warning. Clearing them keeps a later
  // AfterLoad from repeating it.
  if (!repairedFields_.empty()) {
    EntityObject* entity = GetEntity();
    ReportErrorString(FormatString(kLegacyRepairedText, entity != nullptr ? entity->GetName() : "",
                                   repairedFields_.c_str()),
                      0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    repairedFields_.clear();
  }
  if (IsEntityActive()) ResetPositions();
  // A one-shot emitter fires only when empty, so particles left from before would hold back its
  // batch.
  if (oneShot != 0) ClearParticles();
  Relink();
}

void EmitterBase::Deactivate(int32_t mode) {
  ComponentBase::Deactivate(mode);
  info.hasEmitted = 0;
  // Unlinks directly because Relink would keep the emitter listed while its entity still reads as
  // active.
  activeNode.Unlink();
}

void UpdateLegacyEmitters() {
  const float dt = ParticleFrameDelta();
  // Written as a negated comparison so that a NaN delta also ends the pass.
  if (!(dt >= kLegacyMinDeltaTime)) return;
  IntrusiveListNode& head = EmitterList().Head();
  IntrusiveListNode* node = head.next;
  while (node != &head && node != nullptr) {
    // Update may take the emitter's own node out of the list, after which its next pointer could
    // not be relied on.
    IntrusiveListNode* next = node->next;
    // The cast holds only while each node in this list is an EmitterBase::ListNode, so no other
    // kind may be linked in.
    static_cast<EmitterBase::ListNode*>(node)->owner->Update(dt);
    node = next;
  }
}

}  // namespace orrery
