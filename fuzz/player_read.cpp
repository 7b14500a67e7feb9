// Feeds arbitrary bytes to the clip player's readers. The first byte picks
// what the program adds to the player afterwards (clip references and a
// default clip, and the after-load mode); the second picks the archive
// kind: 0 the native binary reader, 1 the byte-swapped reader, 2 the named
// reader with the class's own layout, 3 the named reader with that layout
// claiming the older stored version given by the third byte. The rest is
// the player's stored bytes.
//
// A player that is read is then put on an entity with a small hierarchy
// and driven as the player drives it: its after-load step (states built
// from its clip list, whose references name missing objects, a clip, the
// entity itself or a clip it cannot play), every culling type, its bounds,
// playing, cross-fading, queueing and updates over time, and writing it
// again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "StoredBytesFuzzReading.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipEvents.h"
#include "animation/playback/ClipPlayerComponent.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/transform/TransformComponent.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

FieldLayoutNode* gLayout = nullptr;
EntityObject* gBody = nullptr;
KeyframeClipAsset* gClip = nullptr;
KeyframeClipAsset* gRigClip = nullptr;

int gSinkCount = 0;

bool IgnoreEvent(const ClipEventRecord&, AnimationPlaybackState&, ComponentBase*) { return true; }

TransformComponent* NewBone(const char* name, TransformComponent* parent) {
  EntityObject* entity = ProduceObjectOfClass<EntityObject>();
  entity->SetName(name);
  auto* transform = ProduceObjectOfClass<TransformComponent>();
  transform->Reset();
  entity->AttachComponent(transform);
  if (parent != nullptr) transform->SetParent(parent, 0);
  entity->Activate();
  return transform;
}

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  SetClipEventDispatch(&IgnoreEvent);
  gLayout = fuzz::BuildStoredLayout<ClipPlayerComponent>(kFlags);
  TransformComponent* body = NewBone("Body", nullptr);
  NewBone("Hand", NewBone("Arm", body));
  gBody = body->GetEntity();
  gClip = ProduceObjectOfClass<KeyframeClipAsset>();
  gClip->SetName("Walk");
  Vector3CurveBinding binding;
  binding.path = "Arm/Hand";
  Vector3Key key;
  binding.curve.AddKey(key);
  key.time = 1.0f;
  key.value = Vector3(1, 2, 3);
  binding.curve.AddKey(key);
  gClip->PositionCurves().push_back(std::move(binding));
  gClip->MarkChanged();
  gRigClip = ProduceObjectOfClass<KeyframeClipAsset>();
  gRigClip->SetAnimationType(KeyframeClipAsset::kRigAnimationType);
  return true;
}

void Exercise(ClipPlayerComponent& player, uint8_t choice) {
  // Some clip references name what the program has, whatever was read.
  auto& clips = const_cast<LabeledVector<ObjectRef>&>(player.GetClips());
  if ((choice & 1) != 0) clips.push_back(ObjectRef(gClip->GetInstanceId()));
  if ((choice & 2) != 0) clips.push_back(ObjectRef(gBody->GetInstanceId()));
  if ((choice & 4) != 0) clips.push_back(ObjectRef(gRigClip->GetInstanceId()));
  if ((choice & 8) != 0) player.SetDefaultClip(gClip->GetInstanceId());
  gBody->AttachComponent(&player);
  player.AfterLoad(choice & 0x0F);
  double time = 0.0;
  gSinkCount += player.GetStateCount();
  player.PlayDefault((choice >> 4) & 5);
  player.PlayNamed("Walk", 0);
  player.EnqueuePlayNamed("Walk", 0.25f, (choice >> 5) & 1, 0);
  for (int i = 0; i < 6; ++i) {
    time += 0.2;
    player.UpdateStates(time);
  }
  player.CrossFadeNamed("Walk", 0.1f, 4);
  player.BlendNamed("Walk", 0.5f, 0.0f);
  player.AddSynchronizedLayer(0);
  for (int32_t type : {1, 2, 3, 0, player.GetCullingType()}) {
    player.SetCullingType(type);
    const CenterExtentBox box = player.GetWorldBounds();
    gSinkCount += std::isfinite(box.extent.x) ? 1 : 0;
  }
  player.Sample();
  player.UpdateStates(time + 1.0);
  player.StopNamed("Walk");
  player.RewindAll();
  ArchiveByteArray written(kLabelTempScratch);
  WriteObjectToMemory(player, written, kFlags);
  const int32_t index = gBody->GetComponentIndex(&player);
  if (index >= 0) gBody->RemoveComponentAt(index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size < 3 || size > (1u << 20)) return 0;
  auto* player = ProduceObjectOfClass<ClipPlayerComponent>();
  fuzz::ReadStoredBytesEveryWay(*player, data + 1, size - 1, (1u << 20), *gLayout, 2, kFlags);
  Exercise(*player, data[0]);
  DestroyObjectAndFree(player);
  return 0;
}
