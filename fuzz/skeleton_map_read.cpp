// Feeds arbitrary bytes to the skeleton map asset's readers. The first byte
// picks the archive kind: 0 the native binary reader, 1 the byte-swapped
// reader, 2 and 3 the named reader with the class's own layout. The rest is
// the asset's stored bytes.
//
// A map that is read (and not refused) is then put through what a pose
// driver and the rig runtime do with it: every human bone, degree of
// freedom and tuning value queried and set, and one rig instance made over
// it (with a graph of no state machines) and evaluated for a few frames;
// then the asset is written again.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "StoredBytesFuzzReading.h"
#include "animation/SkeletonMapAsset.h"
#include "animation/rig/BlobArena.h"
#include "animation/rig/RigEvaluation.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

void Exercise(SkeletonMapAsset& map) {
  for (int32_t bone = -2; bone < 56; ++bone) {
    (void)map.GetHumanoidBoneNode(bone);
    for (int32_t axis = -1; axis < 4; ++axis) (void)BoneAxisToDof(bone, axis);
  }
  for (int32_t dof = -1; dof < 94; ++dof) map.SetDofRange(dof, -45.0f, 30.0f);
  for (int32_t i = -1; i < 8; ++i) map.SetTuningValue(i, 0.25f);
  const SkeletonMapRoot* root = map.GetRoot();
  if (root == nullptr) return;
  BlobArena graphArena;
  StateGraphConstant* graph = AllocateRigRecord<StateGraphConstant>(&graphArena);
  HeapRigAllocator allocator(44);
  RigInstance* instance = RigInstanceCreate(root->definition, graph, nullptr, allocator);
  if (instance == nullptr) return;
  for (int frame = 0; frame < 3; ++frame) {
    instance->input->deltaTime = 0.02f;
    RigEvaluateFrame(*instance);
  }
  RigInstanceFree(instance, allocator);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FieldLayoutNode* const layout = fuzz::StartStoredClassTarget<SkeletonMapAsset>(kFlags);
  if (size < 2 || size > (1u << 20)) return 0;
  fuzz::ReadExerciseAndWrite<SkeletonMapAsset>(data, size, (1u << 20), *layout, 1, kFlags, Exercise);
  return 0;
}
