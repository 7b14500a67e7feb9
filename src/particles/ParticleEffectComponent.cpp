/*
 * Ties one particle effect's stored settings to its playback and to the per-frame particle pass. A
 * read repairs values that later arithmetic cannot take and collects their field names; AfterLoad
 * then reports them, seeds the start values, prepares the shape and, for an active entity, takes
 * the pose and may start playback. Play, Emit and EmitOne can put the effect on the live list,
 * while Pause, Deactivate and destruction take it off. Particles waiting in the pending buffer
 * join the live ones when a step's results are applied. The closedFormBroken flag in the shared
 * state records that the particles no longer follow from the settings and the elapsed time alone.
 */
#include "particles/ParticleEffectComponent.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ColorConversion.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "objectstore/content/BuiltinResources.h"
#include "particles/ParticleBounds.h"
#include "particles/ParticleLiveList.h"
#include "particles/ParticleSimulation.h"
#include "particles/ParticleSubEffects.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/render/ParticleRenderComponent.h"
#include "shader/assets/MaterialAsset.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(ParticleEffectComponent)

void ParticleEffectComponent::RegisterClass() { RegisterConcreteClass<ParticleEffectComponent>(); }

namespace {

int32_t HandleShapeMeshChanged(ObjectBase* receiver, int32_t, MessageArgument*) {
  auto* effect = static_cast<ParticleEffectComponent*>(receiver);
  // Jobs of the frame may still be reading the mesh cache, so they have to finish before it is
  // rebuilt.
  ParticleEffectComponent::SyncPendingUpdates();
  effect->shape.RebuildMeshCache();
  return 1;
}

int32_t HandleShapeMeshDestroyed(ObjectBase* receiver, int32_t, MessageArgument*) {
  auto* effect = static_cast<ParticleEffectComponent*>(receiver);
  // Same order as for a changed mesh: no job may be sampling the mesh while the shape lets go of
  // it.
  ParticleEffectComponent::SyncPendingUpdates();
  effect->shape.ForgetMesh();
  return 1;
}

}  // namespace

void ParticleEffectComponent::InitClass() {
  RegisterMessageHandler(kClassId, kMeshChangedMessage, &HandleShapeMeshChanged, kMessageArgumentNone);
  RegisterMessageHandler(kClassId, kMeshDestroyedMessage, &HandleShapeMeshDestroyed, kMessageArgumentNone);
}

ParticleEffectComponent::ParticleEffectComponent(AllocationLabel label, ObjectCreationMode mode)
    : ComponentBase(label, mode) {}

ParticleEffectComponent::~ParticleEffectComponent() {
  // A job of this frame may still be running on it (also when a pause took
  // it off the list since the pass).
  SyncPendingUpdates();
  // The list is handed the bare this pointer, so an entry left behind would point at freed memory.
  RemoveLiveEffect(this);
}

void ParticleEffectComponent::SyncPendingUpdates() { SyncParticleUpdates(); }

void ParticleEffectComponent::RecomputeBounds() { ComputeBounds(*this, particles, state); }

// t counts from the effect's start and not from its last step, because the restart flag makes
// Simulate replay the whole span.
void ParticleEffectComponent::CatchUpParkedTime(float t) { Simulate(t, true); }

// The order matters: spawn requests are handled while the step's sub-effect data still exists, and
// only then is that data released. Pending particles are merged after both. An effect without a
// renderer still gets all of this and skips only the bounds.
void ParticleEffectComponent::ApplyResults(bool fromSimulate) {
  (void)fromSimulate;
  state.inFramePass = false;
  ProcessSpawnRequests(*this);
  state.ReleaseSubEffectData();
  ReleaseForceZones(state);
  ReleaseCollisionPlanes(state);
  MergePendingParticles();
  if (ParticleRenderComponent* renderer = FindParticleRenderer(*this)) {
    MinMaxBox box(Vector3::Zero(), Vector3::Zero());
    UpdateBoundsFromHierarchy(*this, *renderer, box);
    renderer->SetLocalBounds(CenterExtentBoxFromMinMax(box));
  }
}

// An entity that already has a renderer keeps it with its materials untouched; only a renderer
// added here gets the built-in material.
void ParticleEffectComponent::AfterReset() {
  ComponentBase::AfterReset();
  EntityObject* entity = GetEntity();
  if (entity == nullptr || entity->FindComponentExactClass(ParticleRenderComponent::kClassId) != nullptr) return;
  LabeledString error;
  ComponentBase* added = InvokeAddComponentByClass(*entity, ParticleRenderComponent::kClassId, nullptr, &error);
  auto* renderer = ObjectCast<ParticleRenderComponent>(static_cast<ObjectBase*>(added));
  // A failed add ends here with a report that carries the entity's name and the reason the add
  // gave, and the effect stays without a renderer.
  if (renderer == nullptr) {
    ReportError(FormatString(kEffectRendererNotAddedText, entity->GetName(), error.CStr()).CStr(), 0, __FILE__,
                __LINE__, kReportError, GetInstanceId());
    return;
  }
  ObjectBase* material = GetBuiltinResources().Find(MaterialAsset::kClassId, kDefaultParticleMaterialName);
  // The slot is set up before index 0 is written. The material is referred to by instance id, not
  // by pointer.
  renderer->SetSingleMaterialSlot();
  renderer->SetMaterialAt(0, ObjectRef(GetObjectInstanceId(material)));
}

bool ParticleEffectComponent::IsEntityActive() const {
  EntityObject* entity = GetEntity();
  return entity != nullptr && entity->IsActiveInHierarchy();
}

// --- Loading ---

namespace {

// Appends "record.field" unless the list names it already: an object may
// be read more than once before it wakes.
void AppendField(std::string& list, const char* record, const char* field) {
  const std::string name = std::string(record) + '.' + field;
  size_t at = 0;
  // Only whole entries count as a match: one must start the list or follow a space, and end the
  // list or precede a comma. With the list "a.rate2, b.x", the name "a.rate" is found at 0 but is
  // followed by "2", so the search goes on from 6, finds nothing more and the name is appended.
  while ((at = list.find(name, at)) != std::string::npos) {
    const size_t end = at + name.size();
    if ((at == 0 || list[at - 1] == ' ') && (end == list.size() || list[end] == ',')) return;
    at = end;
  }
  if (!list.empty()) list += ", ";
  list += name;
}

// The value itself was already mended by its own read; this only turns its repair flags into a
// field name for the report.
void NoteValueRepairs(std::string& list, const char* record, const char* field, uint8_t repairs) {
  if (repairs != kRepairedNothing) AppendField(list, record, field);
}

// Replaces infinities and NaN only; a finite value passes however large it is.
void RepairNonFinite(float& value, float fallback, std::string& list, const char* record, const char* field) {
  if (std::isfinite(value)) return;
  value = fallback;
  AppendField(list, record, field);
}

}  // namespace

// Runs at the end of each reading Transfer. The indexes into names follow the record order there,
// for example 7 for velocity over lifetime and 10 for the speed limit, so moving a record in
// Transfer means changing its index here too, or repairs are reported under the wrong record.
void ParticleEffectComponent::AfterRead() {
  // What earlier reads repaired stays listed until AfterLoad reports it.
  std::string& list = repairedFields_;
  std::string settingsRepairs;
  settings.Validate(&settingsRepairs);
  if (!settingsRepairs.empty()) {
    // One name per repaired setting, each under the settings' sub-field.
    size_t start = 0;
    // Splits the list at each ", ". For "a, bc" the first pass takes "a" and moves start to 3, the
    // second takes "bc", finds no separator and leaves the loop.
    while (start <= settingsRepairs.size()) {
      const size_t end = settingsRepairs.find(", ", start);
      const std::string name = settingsRepairs.substr(start, end == std::string::npos ? std::string::npos : end - start);
      AppendField(list, kEffectSettingsField, name.c_str());
      if (end == std::string::npos) break;
      start = end + 2;
    }
  }
  const char* const* names = kEffectModuleFields;
  const char* startRecord = names[0];
  NoteValueRepairs(list, startRecord, kStartLifeField, startValues.startLifetime.storedRepairs);
  NoteValueRepairs(list, startRecord, kStartSpeedField, startValues.startSpeed.storedRepairs);
  NoteValueRepairs(list, startRecord, kStartColorField, startValues.startColor.storedRepairs);
  NoteValueRepairs(list, startRecord, kStartSizeField, startValues.startSize.storedRepairs);
  NoteValueRepairs(list, startRecord, kStartAngleField, startValues.startRotation.storedRepairs);
  RepairNonFinite(startValues.gravityModifier, 0.0f, list, startRecord, kGravityShareField);
  RepairNonFinite(startValues.inheritVelocity, 0.0f, list, startRecord, kEmitterVelocityShareField);
  // Negative limits are raised to 0 here; the upper cap is applied by Validate just below.
  if (startValues.maxParticles < 0) {
    startValues.maxParticles = 0;
    AppendField(list, startRecord, kParticleLimitField);
  }
  // Above the cap of particles per effect: lowered to it and reported.
  if (startValues.Validate()) AppendField(list, startRecord, kParticleLimitField);
  const char* emissionRecord = kEffectModuleFields[2];
  NoteValueRepairs(list, emissionRecord, kEmissionAmountField, emission.rate.storedRepairs);
  // Checks all kMaxBursts slots, not just those in use, so a burst count raised later still meets
  // finite times.
  for (int i = 0; i < kMaxBursts; ++i) RepairNonFinite(emission.burstTimes[i], 0.0f, list, emissionRecord, kBurstAtFields[i]);
  // A larger stored count would lead loops over the bursts past the end of the fixed arrays.
  if (emission.burstCount > kMaxBursts) {
    emission.burstCount = kMaxBursts;
    AppendField(list, emissionRecord, kBurstsUsedField);
  }
  emission.Validate();
  // The spin, size, colour and tile records.
  NoteValueRepairs(list, names[3], kModuleCurveField, lifetimeSize.curve.storedRepairs);
  NoteValueRepairs(list, names[4], kModuleCurveField, lifetimeSpin.curve.storedRepairs);
  NoteValueRepairs(list, names[5], kColorModuleGradientField, lifetimeColor.gradient.storedRepairs);
  NoteValueRepairs(list, names[6], kTileFrameField, tileAnimation.frame.storedRepairs);
  NoteValueRepairs(list, names[11], kModuleCurveField, speedSize.curve.storedRepairs);
  NoteValueRepairs(list, names[12], kModuleCurveField, speedSpin.curve.storedRepairs);
  NoteValueRepairs(list, names[13], kColorModuleGradientField, speedColor.gradient.storedRepairs);
  // The three tables share their indexes: m picks the record and a the axis. For m = 1 and a = 2
  // the repairs of lifetimeForce.z are noted under names[8] with kForceZField.
  const char* motionFields[3][3] = {{kVelocityXField, kVelocityYField, kVelocityZField},
                                    {kForceXField, kForceYField, kForceZField},
                                    {kLimitXField, kLimitYField, kLimitZField}};
  const ParticleCurve* motionCurves[3][3] = {{&lifetimeVelocity.x, &lifetimeVelocity.y, &lifetimeVelocity.z},
                                             {&lifetimeForce.x, &lifetimeForce.y, &lifetimeForce.z},
                                             {&speedLimit.limitX, &speedLimit.limitY, &speedLimit.limitZ}};
  const char* motionRecords[3] = {names[7], names[8], names[10]};
  for (int m = 0; m < 3; ++m)
    for (int a = 0; a < 3; ++a) NoteValueRepairs(list, motionRecords[m], motionFields[m][a], motionCurves[m][a]->storedRepairs);
  NoteValueRepairs(list, names[10], kSpeedLimitField, speedLimit.limit.storedRepairs);
  // The fallback is 1 because this is a multiplier: the zones then act unscaled instead of being
  // switched off.
  RepairNonFinite(forceZones.multiplier, 1.0f, list, names[9], kForceZoneScaleField);
  speedLimit.Validate();
  if (collision.Validate()) AppendField(list, names[14], kCollisionVoxelField);
  speedSize.Validate();
  speedSpin.Validate();
  speedColor.Validate();
  tileAnimation.Validate();
  shape.Validate();
  // Tested last, so that it sees the repaired values. The state counts as broken until AfterLoad
  // clears the flag for an active entity or Play does so for a stopped effect.
  state.closedFormCapable = PassesClosedFormTest();
  state.closedFormBroken = true;
}

// The path stays empty without a hook or an instance id, and the report then says "none". Clearing
// the list afterwards keeps a second load from repeating the warning.
void ParticleEffectComponent::ReportRepairs() {
  if (repairedFields_.empty()) return;
  LabeledString path;
  const ObjectStoreHooks* hooks = GetObjectStoreHooks();
  if (hooks != nullptr && hooks->describeObjectFile != nullptr && GetInstanceId() != 0)
    hooks->describeObjectFile(GetInstanceId(), &path);
  ReportErrorString(FormatString(kEffectRepairedText, GetName(), path.Empty() ? "none" : path.CStr(),
                                 repairedFields_.c_str()),
                    0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
  repairedFields_.clear();
}

void ParticleEffectComponent::AfterLoad(int32_t mode) {
  ComponentBase::AfterLoad(mode);
  ReportRepairs();
  startValues.Seed(static_cast<uint32_t>(settings.randomSeed));
  // A job of the frame may be reading the shape's cache.
  SyncPendingUpdates();
  shape.Prepare(this, settings);
  EntityObject* entity = GetEntity();
  // Repairs, seed and shape are done even for an inactive entity; what follows needs a live pose
  // and may put the effect on the live list.
  if (entity == nullptr || !entity->IsActiveInHierarchy() || mode == 0) return;
  if (auto* transform = static_cast<TransformComponent*>(entity->FindComponentExactClass(kTransformClassId))) {
    transform->GetLocalToWorldMatrixNoScale(state.localToWorld);
    // A failed inversion falls back to the identity, so worldToLocal holds a usable matrix
    // whatever the attempt left in it.
    if (!InvertMatrix4x4Affine(state.localToWorld, state.worldToLocal)) state.worldToLocal = Matrix4x4::Identity();
  }
  state.largestSize = 0.0f;
  state.closedFormBroken = false;
  if (IsRuntimePlaying() && settings.playWhenActivated) Play(true);
  // An effect that does not start playing is listed as well when it still holds particles.
  if (particles.Count() != 0 || state.playing) AddLiveEffect(this);
}

// Particles and the playing flag are left as they are, so a later AfterLoad on an active entity
// can list the effect again.
void ParticleEffectComponent::Deactivate(int32_t mode) {
  ComponentBase::Deactivate(mode);
  SyncPendingUpdates();
  RemoveLiveEffect(this);
}

// --- Play state ---

void ParticleEffectComponent::Play(bool prewarm) {
  // Playback calls have no effect on a sub-effect or on an inactive entity.
  if (!IsEntityActive() || state.isSubEffect) return;
  state.emissionHalted = false;
  state.playing = true;
  // Only a stopped effect starts over from time 0. Pause clears the stopped flag, so playing after
  // a pause skips this block and goes on from the current time.
  if (state.stopped) {
    if (!settings.prewarm) {
      // The delay is taken only without the prewarm setting. With that setting, an effect that
      // does not loop, or a call passing false, gets neither a new delay nor a simulated cycle.
      state.delayLeft = settings.startDelay;
    } else if (prewarm && settings.loop) {
      // Particles of every age at once; the cycle then starts from 0.
      Simulate(0.0f, true);
      state.emissionHalted = false;
    }
    // Set again because Simulate leaves the effect paused.
    state.playing = true;
    state.time = 0.0f;
    state.loopCount = 0;
    state.closedFormBroken = false;
    state.pendingTime = 0.0f;
    state.emissionCarry = EmissionCarry{};
  }
  // A parked effect whose closed form still holds is parked again instead of going back to the
  // live list.
  if (state.parked && IsClosedFormUsable(*this)) {
    ParkEffect(*this);
  } else {
    AddLiveEffect(this);
  }
}

void ParticleEffectComponent::Emit(int32_t n) {
  if (n < 1) return;
  if (IsEntityActive()) {
    state.playing = true;
    // Halting emission keeps the effect's own rate from adding to the n particles asked for.
    state.emissionHalted = true;
    AddLiveEffect(this);
  }
  // EmitParticles reads the pose from the state, so the transform's current pose is put there for
  // this one call and the old one restored afterwards. Without the restore, the pass would find
  // its pose changed between steps. With no entity or transform, the stored pose is used.
  const Matrix4x4 savedLocalToWorld = state.localToWorld;
  const Matrix4x4 savedWorldToLocal = state.worldToLocal;
  const Vector3 savedScale = state.emitterScale;
  EntityObject* entity = GetEntity();
  if (auto* transform = entity != nullptr ? static_cast<TransformComponent*>(
                                                entity->FindComponentExactClass(kTransformClassId))
                                          : nullptr) {
    transform->GetLocalToWorldMatrixNoScale(state.localToWorld);
    if (!InvertMatrix4x4Affine(state.localToWorld, state.worldToLocal)) state.worldToLocal = Matrix4x4::Identity();
    state.emitterScale = transform->GetLocalScale();
  }
  EmitParticles(*this, particles, 0.0f, state.time, 0.0f, 0, static_cast<uint32_t>(n), 0);
  state.localToWorld = savedLocalToWorld;
  state.worldToLocal = savedWorldToLocal;
  state.emitterScale = savedScale;
}

// Sets flags only: playing stays set and the effect stays listed, so particles already alive can
// run out. IsStopped therefore turns true only once playing is cleared too.
void ParticleEffectComponent::Stop() {
  state.stopped = true;
  state.emissionHalted = true;
}

void ParticleEffectComponent::Pause() {
  state.playing = false;
  state.stopped = false;
  RemoveLiveEffect(this);
}

void ParticleEffectComponent::Clear(bool apply) {
  particles.Clear();
  pendingParticles.Clear();
  state.batches.Clear();
  // With emission halted nothing new would appear, so playback ends here; otherwise the effect
  // plays on and emits into the empty buffer.
  if (state.emissionHalted) {
    state.playing = false;
    RemoveLiveEffect(this);
  }
  if (apply) {
    // The bounds are computed first because ApplyResults is what passes bounds on to the renderer.
    RecomputeBounds();
    ApplyResults(false);
  }
}

// --- Values scripts tune ---

void ParticleEffectComponent::SetEmissionOn(bool value) {
  emission.enabled = value;
  state.closedFormBroken = true;
}

// Living particles were emitted at the old rate, so replaying from the start with the new one
// would not reproduce them; hence the closed form is marked broken.
void ParticleEffectComponent::SetEmissionRate(float value) {
  emission.rate.SetFactor(value);
  state.closedFormBroken = true;
}

void ParticleEffectComponent::SetStartSpeed(float value) {
  startValues.startSpeed.SetFactor(value);
  state.closedFormBroken = true;
}

// Unlike the speed and lifetime setters, this leaves the closed form valid.
void ParticleEffectComponent::SetStartSize(float value) { startValues.startSize.SetFactor(value); }

void ParticleEffectComponent::SetStartRotation(float value) { startValues.startRotation.SetFactor(value); }

void ParticleEffectComponent::SetStartLifetime(float value) {
  startValues.startLifetime.SetFactor(value);
  state.closedFormBroken = true;
}

ColorRGBA ParticleEffectComponent::GetStartColor() const {
  // The colour is stored in bytes, so a set value comes back in steps of 1/255: a byte of 51 reads
  // as 0.2.
  const ColorRGBA32 c = startValues.startColor.maxColor;
  return ColorRGBA(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

void ParticleEffectComponent::SetStartColor(const ColorRGBA& color) {
  // Clamping comes first because a byte cannot hold values outside 0 to 1; 1.5 is stored as 1.
  auto toByte = [](float x) { return static_cast<uint8_t>(UnitFloatToByte(std::clamp(x, 0.0f, 1.0f))); };
  startValues.startColor.maxColor = ColorRGBA32(toByte(color.r), toByte(color.g), toByte(color.b), toByte(color.a));
}

void ParticleEffectComponent::SetGravityFactor(float value) {
  startValues.gravityModifier = value;
  state.closedFormBroken = true;
}

// --- Particles scripts read and write ---

namespace {

// The streams script records carry: the rotation axis and both custom
// values.
bool EnsureRecordStreams(ParticleBuffer& buffer) {
  // False means a stream could not be added, and callers then leave before touching any records.
  if (!buffer.hasRotationAxis && !buffer.EnableRotationAxis()) return false;
  return buffer.customCount >= kMaxCustomStreams || buffer.SetCustomCount(kMaxCustomStreams);
}

}  // namespace

namespace {

// A start lifetime given from outside: at most kMaxGivenParticleLifetime,
// 0 for one that is not a number.
float GivenStartLifetime(float value) { return std::isnan(value) ? 0.0f : std::min(value, kMaxGivenParticleLifetime); }

}  // namespace

// A null array counts as zero records and so empties the effect. The streams and the size are
// settled before the copy, because the copy fills them.
void ParticleEffectComponent::SetParticles(const ParticleAttributeRecord* records, uint32_t n) {
  state.closedFormBroken = true;
  if (records == nullptr) n = 0;
  if (!EnsureRecordStreams(particles) || !particles.Resize(n)) return;
  particles.FromRecords(records, n);
  for (uint32_t i = 0; i < n; ++i) {
    particles.startLifetime[i] = GivenStartLifetime(particles.startLifetime[i]);
    // A start lifetime of 20000 with 15000 left becomes 10000 and 10000. A NaN start lifetime
    // becomes 0 and pulls the remaining time down to 0. A NaN remaining time passes through
    // std::min unchanged and is dropped by the loop below.
    particles.lifetime[i] = std::min(particles.lifetime[i], particles.startLifetime[i]);
    // Only ever grows here, so it stays an upper bound even after the largest particle is gone. A
    // NaN size leaves it alone because the comparison is false.
    state.largestSize = std::max(state.largestSize, particles.size[i]);
  }
  // The index stays put after a removal, since another particle may now sit there, and the count
  // is read anew on each pass.
  for (uint32_t i = 0; i < particles.Count();) {
    // A lifetime that is not a number would never run out.
    if (!(particles.lifetime[i] >= 0.0f)) {
      particles.Remove(i);
    } else {
      ++i;
    }
  }
  if (!state.playing) RecomputeBounds();
}

// Returns the full count, not the number copied: with room for 10 and 25 particles alive it copies
// 10 and returns 25. A null array just asks for the count.
uint32_t ParticleEffectComponent::GetParticles(ParticleAttributeRecord* records, uint32_t n) {
  if (!EnsureRecordStreams(particles)) return particles.Count();
  if (records != nullptr) particles.ToRecords(records, std::min(n, particles.Count()));
  return particles.Count();
}

void ParticleEffectComponent::EmitOne(const ParticleAttributeRecord& record) {
  state.closedFormBroken = true;
  ParticleAttributeRecord particle = record;
  particle.startLifetime = GivenStartLifetime(particle.startLifetime);
  particle.lifetime = std::min(particle.lifetime, particle.startLifetime);
  state.largestSize = std::max(state.largestSize, particle.size);
  // Written as a negation so that NaN is turned away too. A lifetime of exactly 0 is dropped here,
  // while SetParticles keeps it.
  if (!(particle.lifetime > 0.0f)) return;
  if (IsEntityActive()) {
    state.playing = true;
    state.emissionHalted = true;
    AddLiveEffect(this);
  }
  (void)particles.AppendOne(particle);
  if (!state.playing) RecomputeBounds();
}

void ParticleEffectComponent::MergePendingParticles() {
  const uint32_t pending = pendingParticles.Count();
  if (pending == 0) return;
  const uint32_t count = particles.Count();
  // With 10 live and 3 pending particles the buffer grows to 13 and the new ones are written from
  // index 10. If it cannot grow, the pending ones are dropped by the clear below.
  if (particles.Resize(count + pending))
    (void)particles.AppendFrom(pendingParticles, count, particles.hasRotationAxis, particles.customCount > 0);
  pendingParticles.Clear();
}

// --- Closed form ---

bool ParticleEffectComponent::PassesClosedFormTest() const {
  // In world space, particles depend on where the emitter was when each was born, which the
  // settings alone do not tell.
  if (!settings.localSpace) return false;
  const int16_t lifetimeKind = startValues.startLifetime.valueKind;
  if (lifetimeKind != kValueConstant && lifetimeKind != kValueCurve) return false;
  if (!emission.CountsByTime()) return false;
  // These modules depend on earlier steps, on current speed or on other objects, so their result
  // cannot be worked out directly from a particle's age.
  if (forceZones.enabled || speedLimit.enabled || speedSpin.enabled || collision.enabled || subEffects.enabled)
    return false;
  if (lifetimeVelocity.enabled) {
    for (const ParticleCurve* curve : {&lifetimeVelocity.x, &lifetimeVelocity.y, &lifetimeVelocity.z})
      if (!curve->SegmentedFits()) return false;
  }
  if (lifetimeForce.enabled) {
    for (const ParticleCurve* curve : {&lifetimeForce.x, &lifetimeForce.y, &lifetimeForce.z})
      if (!curve->SegmentedFits()) return false;
    // A force drawn anew each step depends on how time was cut into steps, so it has no single
    // result for a given age.
    if (lifetimeForce.randomizeEachStep != 0) return false;
  }
  // The rebuild integrates the spin curve in its segmented form too: a
  // curve of more segments than that form holds has no closed form.
  if (lifetimeSpin.enabled && !lifetimeSpin.curve.SegmentedFits()) return false;
  return true;
}

}  // namespace orrery
