// Feeds arbitrary bytes to the keyframe clip's readers. The first byte
// picks the archive kind: 0 the native binary reader, 1 the byte-swapped
// reader, 2 the named reader with the class's own layout, 3 the named
// reader with that layout claiming the older stored version given by the
// second byte. The rest is the clip's stored bytes.
//
// A clip that is read (or refused) is then put through what the player
// does with it: the after-load step, its time range, every curve evaluated
// at several times (wrapping and clamped), a range cut into a new clip,
// its rig data walked, a playback state played over it (firing its events,
// one of which adds another event), and writing it again (which packs its
// rotation curves again when it is packed).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipEvents.h"
#include "StoredBytesFuzzReading.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/archive/PageProviders.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

FieldLayoutNode* gLayout = nullptr;
volatile float gSink = 0.0f;
int gAdded = 0;

bool Start() {
  // Refused clips are reported; the reports are not the point here.
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  gLayout = fuzz::BuildStoredLayout<KeyframeClipAsset>(kFlags);
  return true;
}

// The events fired; the first one fired adds an event to its clip.
bool FireEvent(const ClipEventRecord& event, AnimationPlaybackState& state, ComponentBase*) {
  gSink = gSink + event.time + static_cast<float>(event.functionName.Size());
  if (gAdded++ == 0 && state.GetClip() != nullptr) {
    ClipEventRecord extra = event;
    extra.time = event.time + 0.01f;
    state.GetClip()->AddEvent(extra);
  }
  return true;
}

template <class Curve>
void EvaluateClamped(const Curve& curve, float start, float end) {
  for (int i = 0; i <= 4; ++i) {
    const float t = start + (end - start) * static_cast<float>(i) * 0.3f - 0.5f;
    const auto value = curve.EvaluateClamped(t);
    gSink = gSink + static_cast<float>(sizeof(value));
  }
}

void WalkRig(const KeyframeClipAsset& clip) {
  const ClipRigSettings* rig = clip.GetRigSettings();
  if (rig == nullptr) return;
  for (uint32_t i = 0; i < rig->parameterCurves.count && rig->parameterCurves.Data() != nullptr; ++i)
    gSink = gSink + static_cast<float>(rig->parameterCurves[i]);
  for (uint32_t i = 0; i < rig->loopValues.count && rig->loopValues.Data() != nullptr; ++i)
    gSink = gSink + rig->loopValues[i].first;
  const ClipRigCurveData* curves = rig->GetCurveData();
  for (uint32_t i = 0; i < curves->streamed.values.count && curves->streamed.values.Data() != nullptr; ++i)
    gSink = gSink + static_cast<float>(curves->streamed.values[i]);
  for (uint32_t i = 0; i < curves->dense.samples.count && curves->dense.samples.Data() != nullptr; ++i)
    gSink = gSink + curves->dense.samples[i];
  if (const RigValueDescriptorTable* table = curves->valueTable.Get()) {
    for (uint32_t i = 0; i < table->descriptors.count && table->descriptors.Data() != nullptr; ++i)
      gSink = gSink + static_cast<float>(table->descriptors[i].index);
  }
}

void Exercise(KeyframeClipAsset& clip) {
  clip.AfterLoad(0);
  const auto [start, end] = clip.GetTimeRange();
  for (QuaternionCurveBinding& binding : clip.RotationCurves()) EvaluateClamped(binding.curve, start, end);
  for (Vector3CurveBinding& binding : clip.PositionCurves()) EvaluateClamped(binding.curve, start, end);
  for (Vector3CurveBinding& binding : clip.ScaleCurves()) EvaluateClamped(binding.curve, start, end);
  for (FloatCurveBinding& binding : clip.FloatCurves()) {
    EvaluateClamped(binding.curve, start, end);
    for (int i = 0; i <= 6; ++i) gSink = gSink + binding.curve.Evaluate(start + (end - start) * 0.4f * i - 1.0f);
  }
  WalkRig(clip);

  KeyframeClipAsset* part = ProduceObjectOfClass<KeyframeClipAsset>();
  clip.ExtractRangeInto(*part, start + (end - start) * 0.25f, end, true);
  DestroyObjectAndFree(part);

  gAdded = 0;
  AnimationPlaybackState state;
  const int32_t modes[] = {kClipWrapLoop, kClipWrapPingPong, kClipWrapOnce};
  state.Init("fuzz", &clip, 0.0, modes[clip.GetWrapMode() & 1 ? 1 : (clip.GetWrapMode() & 2 ? 0 : 2)], false);
  state.SetWeightNow(1.0f, false);
  state.SetEnabled(true);
  const double step = std::isfinite(end - start) && end > start ? (end - start) * 0.37 : 0.25;
  for (int i = 1; i <= 8; ++i) state.UpdateTime(step * i, nullptr);
  state.SetSpeed(-1.0f);
  for (int i = 9; i <= 12; ++i) state.UpdateTime(step * i, nullptr);

  ArchiveByteArray written(kLabelTempScratch);
  WriteObjectToMemory(clip, written, kFlags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size < 2 || size > (1u << 22)) return 0;
  SetClipEventDispatch(&FireEvent);
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  fuzz::ReadStoredBytesEveryWay(*clip, data, size, (1u << 22), *gLayout, 3, kFlags);
  Exercise(*clip);
  DestroyObjectAndFree(clip);
  return 0;
}
