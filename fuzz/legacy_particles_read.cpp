// Feeds arbitrary bytes to the older particle family's readers: the first
// byte picks the archive kind (its two low bits, StoredBytesFuzzReading.h)
// and the class read (the next bits: the volume emitter, the mesh-surface
// emitter or the animation component); the second picks the older stored
// version of the named reader. The class not read keeps its defaults. The
// emitter and an animation component are then put on an active entity and
// played through what the player does: the after-load step, several
// emission and animation steps of different lengths, script particles set
// and read back, a script emit, and the objects written again. Rates and
// lives are held low so that one input stays within the time limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "StoredBytesFuzzReading.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/legacy/LegacyParticleAnimation.h"
#include "particles/legacy/LegacyVolumeEmitter.h"
#include "particles/legacy/MeshSurfaceEmitter.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;
constexpr size_t kMaxInput = 1u << 16;

float gDelta = 0.02f;
float ReadDelta() { return gDelta; }

volatile float gSink = 0.0f;

template <class T>
T* Attach(EntityObject* entity) {
  T* component = ProduceObjectOfClass<T>();
  component->Reset();
  entity->AttachComponent(component);
  return component;
}

void Play(EmitterBase& emitter, LegacyParticleAnimationComponent& animation) {
  emitter.AfterLoad(1);
  // Held low so that one input stays within the time limit: at most about
  // 2,000 particles (the limit itself is tested without the fuzzer).
  for (float* rate : {&emitter.minEmission, &emitter.maxEmission})
    if (*rate > 1000.0f) *rate = 1000.0f;
  for (float* energy : {&emitter.minEnergy, &emitter.maxEnergy})
    if (*energy > 2.0f) *energy = 2.0f;
  animation.AfterLoad(1);
  for (float dt : {1.0f / 60.0f, 0.4f, 3.0f, 0.0f, 1.0f / 30.0f}) {
    gDelta = dt;
    UpdateLegacyEmitters();
    emitter.Update(dt);
    gSink = gSink + emitter.info.particleBounds.max.x + static_cast<float>(emitter.GetParticleCount());
  }
  ScriptParticle records[3] = {};
  for (int i = 0; i < 3; ++i) {
    records[i].energy = static_cast<float>(i) - 0.5f;
    records[i].size = emitter.maxSize;
    records[i].color[0] = emitter.minEnergy;
  }
  emitter.SetParticles(records, 3);
  ScriptParticle out[3];
  gSink = gSink + (emitter.GetParticles(out, 0, emitter.GetParticleCount()) ? 1.0f : 0.0f);
  emitter.ResetPositions();
  emitter.Emit(static_cast<uint32_t>(emitter.maxEmission > 0.0f && emitter.maxEmission < 2048.0f ? emitter.maxEmission : 7.0f), 0.0f);
  animation.Update(emitter.particles, emitter.info, 0.1f);
  float colors[5][4];
  animation.GetColorAnimation(colors);
  animation.SetColorAnimation(colors);
}

template <class Emitter>
void Run(const uint8_t* data, size_t size, int which, const FieldLayoutNode& emitterLayout,
         const FieldLayoutNode& animationLayout) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  Attach<TransformComponent>(entity);
  Emitter* emitter = Attach<Emitter>(entity);
  auto* animation = Attach<LegacyParticleAnimationComponent>(entity);
  if (which == 2)
    fuzz::ReadStoredBytesEveryWay(*animation, data, size, kMaxInput, animationLayout, 1, kFlags);
  else
    fuzz::ReadStoredBytesEveryWay(*emitter, data, size, kMaxInput, emitterLayout, 1, kFlags);
  entity->Activate();
  Play(*emitter, *animation);
  ArchiveByteArray written(kLabelTempScratch);
  WriteObjectToMemory(*emitter, written, kFlags);
  WriteObjectToMemory(*animation, written, kFlags);
  std::vector<ComponentBase*> rest;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i)
    if (ComponentBase* c = entity->GetComponentAt(i)) rest.push_back(c);
  for (ComponentBase* c : rest) DestroyObjectAndFree(c);
  DestroyObjectAndFree(entity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FieldLayoutNode* const volume = fuzz::StartStoredClassTarget<LegacyVolumeEmitterComponent>(kFlags);
  static const FieldLayoutNode* const mesh = fuzz::BuildStoredLayout<MeshSurfaceEmitter>(kFlags);
  static const FieldLayoutNode* const animation = fuzz::BuildStoredLayout<LegacyParticleAnimationComponent>(kFlags);
  static const bool clock = [] {
    SetParticleFrameClock(ParticleFrameClock{&ReadDelta, &ReadDelta, nullptr});
    return true;
  }();
  (void)clock;
  if (size < 2 || size > kMaxInput) return 0;
  const int which = (data[0] >> 2) % 3;
  if (which == 1)
    Run<MeshSurfaceEmitter>(data, size, which, *mesh, *animation);
  else
    Run<LegacyVolumeEmitterComponent>(data, size, which, *volume, *animation);
  return 0;
}
