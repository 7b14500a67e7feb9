// Feeds arbitrary bytes to the older particle family's readers: the first
// byte picks the archive kind (its two low bits, StoredBytesFuzzReading.h)
// and the class read (the next bits: the volume emitter, the mesh-surface
// emitter, the animation component, the quad renderer, the collider or the
// dataless component); the second picks the older stored version of the
// named reader. The classes not read keep their defaults. The emitter, an
// animation component, a renderer, a collider and a dataless component are
// then put on an active entity and played through what the player does:
// the after-load steps, several emission and animation steps of different
// lengths (which queue the renderer and run the collider), script particles
// set and read back, a script emit, the renderer's refresh, bounds, depth
// sort and quads, and the objects written again. Rates and lives are held
// low so that one input stays within the time limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "StoredBytesFuzzReading.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"
#include "particles/ParticleUpdateDriver.h"
#include "particles/legacy/EmitterParticleCollider.h"
#include "particles/legacy/EmitterParticleRenderer.h"
#include "particles/legacy/EntityBounds.h"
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

struct Layouts {
  const FieldLayoutNode* emitter;
  const FieldLayoutNode* animation;
  const FieldLayoutNode* renderer;
  const FieldLayoutNode* collider;
  const FieldLayoutNode* dataless;
};

void Draw(EmitterParticleRenderer& renderer, EmitterBase& emitter) {
  renderer.AfterLoad(1);
  renderer.RefreshVisibility();
  renderer.UpdateBounds();
  CenterExtentBox box;
  gSink = gSink + (GetEntityLocalBounds(renderer.GetEntity(), box) ? box.extent.x : 0.0f);
  EmitterQuadSetup setup;
  setup.mode = renderer.renderMode;
  setup.lengthScale = renderer.lengthScale;
  setup.velocityScale = renderer.velocityScale;
  setup.cameraVelocityScale = renderer.cameraVelocityScale;
  SetEmitterSizeLimit(false, 0.35f, 0.3f, renderer.maxParticleSize, setup);
  setup.rects = renderer.GetUvRects().empty() ? nullptr : renderer.GetUvRects().data();
  setup.rectCount = static_cast<uint32_t>(renderer.GetUvRects().size());
  setup.frameCount = SaturatingCount(renderer.uvAnimation.cycles * static_cast<float>(setup.rectCount), 0xFFFFFFFFu);
  SortParticlesByDepth(setup.toCamera, emitter.particles);
  std::vector<EmitterQuadVertex> quads(4 * static_cast<size_t>(emitter.particles.Size()));
  WriteEmitterQuads(setup, emitter.particles.begin(), emitter.particles.Size(), quads.data());
  if (!quads.empty()) gSink = gSink + quads[0].position.x + quads.back().u;
}

template <class Emitter>
void Run(const uint8_t* data, size_t size, int which, const Layouts& layouts) {
  auto* entity = ProduceObjectOfClass<EntityObject>();
  Attach<TransformComponent>(entity);
  Emitter* emitter = Attach<Emitter>(entity);
  auto* animation = Attach<LegacyParticleAnimationComponent>(entity);
  auto* renderer = Attach<EmitterParticleRenderer>(entity);
  auto* collider = Attach<EmitterParticleCollider>(entity);
  auto* dataless = Attach<DatalessParticleComponent>(entity);
  switch (which) {
    case 2: fuzz::ReadStoredBytesEveryWay(*animation, data, size, kMaxInput, *layouts.animation, 1, kFlags); break;
    case 3: fuzz::ReadStoredBytesEveryWay(*renderer, data, size, kMaxInput, *layouts.renderer, 1, kFlags); break;
    case 4: fuzz::ReadStoredBytesEveryWay(*collider, data, size, kMaxInput, *layouts.collider, 1, kFlags); break;
    case 5: fuzz::ReadStoredBytesEveryWay(*dataless, data, size, kMaxInput, *layouts.dataless, 1, kFlags); break;
    default: fuzz::ReadStoredBytesEveryWay(*emitter, data, size, kMaxInput, *layouts.emitter, 1, kFlags); break;
  }
  entity->Activate();
  Play(*emitter, *animation);
  Draw(*renderer, *emitter);
  ArchiveByteArray written(kLabelTempScratch);
  WriteObjectToMemory(*emitter, written, kFlags);
  WriteObjectToMemory(*animation, written, kFlags);
  WriteObjectToMemory(*renderer, written, kFlags);
  WriteObjectToMemory(*collider, written, kFlags);
  WriteObjectToMemory(*dataless, written, kFlags);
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
  static const FieldLayoutNode* const renderer = fuzz::BuildStoredLayout<EmitterParticleRenderer>(kFlags);
  static const FieldLayoutNode* const collider = fuzz::BuildStoredLayout<EmitterParticleCollider>(kFlags);
  static const FieldLayoutNode* const dataless = fuzz::BuildStoredLayout<DatalessParticleComponent>(kFlags);
  static const bool clock = [] {
    SetParticleFrameClock(ParticleFrameClock{&ReadDelta, &ReadDelta, nullptr});
    return true;
  }();
  (void)clock;
  if (size < 2 || size > kMaxInput) return 0;
  const int which = (data[0] >> 2) % 6;
  if (which == 1)
    Run<MeshSurfaceEmitter>(data, size, which, Layouts{mesh, animation, renderer, collider, dataless});
  else
    Run<LegacyVolumeEmitterComponent>(data, size, which, Layouts{volume, animation, renderer, collider, dataless});
  return 0;
}
