// Feeds arbitrary bytes to the particle renderer's readers (the first byte
// picks the native, byte-swapped or named reader; StoredBytesFuzzReading.h).
// A renderer that is read must come out drawable: its screen-size limit not
// negative, its normal bend inside [0, 1], a render mode outside the quad
// modes never offered to the batcher; its mesh slots are then resolved
// (references to nothing or to objects of other classes), its bounds moved
// and it is written again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "StoredBytesFuzzReading.h"
#include "particles/render/ParticleQuads.h"
#include "particles/render/ParticleRenderComponent.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

volatile float gSink = 0.0f;

void Exercise(ParticleRenderComponent& renderer) {
  renderer.ValidateSettings();
  if (!(renderer.maxScreenSize >= 0.0f)) std::abort();
  if (!(renderer.normalBend >= 0.0f && renderer.normalBend <= 1.0f)) std::abort();
  const bool quadMode = renderer.renderMode >= kRenderBillboard && renderer.renderMode <= kRenderVertical;
  if (!quadMode && renderer.GetNode().particleRenderMode != kParticleModeUnbatchable) std::abort();
  renderer.BuildMeshIndexLists();
  for (MeshAsset* mesh : renderer.resolvedMeshes)
    if (mesh != nullptr) std::abort();  // nothing is loaded in this process
  renderer.SetLocalBounds(CenterExtentBox(Vector3(renderer.sortBias, 0.0f, 0.0f), Vector3(1.0f, 1.0f, 1.0f)));
  const CenterExtentBox world = renderer.GetWorldBounds();
  gSink = gSink + world.center.x + renderer.lengthStretch + renderer.speedStretch;
  renderer.SetPendingSceneAdd(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FieldLayoutNode* const layout = fuzz::StartStoredClassTarget<ParticleRenderComponent>(kFlags);
  if (size < 2 || size > (1u << 16)) return 0;
  fuzz::ReadExerciseAndWrite<ParticleRenderComponent>(data, size, (1u << 16), *layout, 1, kFlags, Exercise);
  return 0;
}
