// Sampling a clip straight onto an entity's hierarchy, without a clip player:
// each curve is bound on the spot through the same curve-to-property binding
// the players use and written by the same writer, so a sampled pose equals
// the pose a player at full weight would apply.
#include <cmath>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/curves/KeyframeCurve.h"
#include "animation/playback/CurveBinding.h"
#include "core/objects/EntityObject.h"
#include "core/transform/TransformComponent.h"

namespace orrery {

float KeyframeClipAsset::WrapSampleTime(float time, std::pair<float, float> range, int32_t wrapMode) {
  const float start = range.first;
  const float end = range.second;
  // A time that is not a number (script arguments are not trusted) samples
  // the start; an infinite one clamps whatever the mode, since repeating it
  // has no meaning.
  if (std::isnan(time)) return start;
  if (time >= start && time <= end) return time;
  const bool empty = !(end > start);
  switch (wrapMode) {
    case kClipWrapOnce:
    case kClipWrapClampForever:
      return time < start ? start : end;
    case kClipWrapLoop:
      if (empty || std::isinf(time)) return time < start ? start : end;
      return RepeatTime(time, start, end);
    case kClipWrapPingPong:
      if (empty || std::isinf(time)) return time < start ? start : end;
      return PingPongTime(time, start, end);
    default:
      return time;
  }
}

void KeyframeClipAsset::SampleOntoObject(EntityObject* target, KeyframeClipAsset& clip, float time,
                                         int32_t wrapMode) {
  if (target == nullptr) return;
  auto* root = static_cast<TransformComponent*>(target->FindComponentOfClass(kBindTransformClassId));
  if (root == nullptr) return;
  const float at = WrapSampleTime(time, clip.GetTimeRange(), wrapMode);
  CurveBindingContext& binder = GetCurveBindingContext();
  BoundTarget bound;
  MaterialTarget material;
  ObjectBase* lastObject = nullptr;

  const auto writeTransform = [&](std::string_view path, int32_t kind, const float* value, int32_t changed) {
    if (!binder.BindSingle(path, kBindTransformClassId, TransformAttributeOf(kind), root, bound, material)) return;
    WriteBoundTarget(bound, nullptr, value, lastObject);
    static_cast<TransformComponent*>(bound.target)->NotifyChanged(changed);
  };
  for (QuaternionCurveBinding& binding : clip.RotationCurves()) {
    if (binding.curve.KeyCount() < 2) continue;
    const Quaternion q = binding.curve.EvaluateClamped(at);
    const float value[4] = {q.x, q.y, q.z, q.w};
    writeTransform(binding.path.View(), kTargetRotation, value, kTransformChangedRotation);
  }
  for (Vector3CurveBinding& binding : clip.PositionCurves()) {
    if (binding.curve.KeyCount() < 2) continue;
    const Vector3 v = binding.curve.EvaluateClamped(at);
    const float value[4] = {v.x, v.y, v.z, 0.0f};
    writeTransform(binding.path.View(), kTargetPosition, value, kTransformChangedPosition);
  }
  for (Vector3CurveBinding& binding : clip.ScaleCurves()) {
    if (binding.curve.KeyCount() < 2) continue;
    const Vector3 v = binding.curve.EvaluateClamped(at);
    const float value[4] = {v.x, v.y, v.z, 0.0f};
    writeTransform(binding.path.View(), kTargetScale, value, kTransformChangedScale);
  }
  for (FloatCurveBinding& binding : clip.FloatCurves()) {
    if (binding.curve.KeyCount() < 2) continue;
    if (!binder.BindSingle(binding.path.View(), binding.classId, binding.attribute.View(), root, bound, material,
                           binding.script.instanceId)) {
      continue;
    }
    const float value[4] = {binding.curve.EvaluateClamped(at), 0.0f, 0.0f, 0.0f};
    const bool materialKind = IsMaterialKind(bound.kind);
    WriteBoundTarget(bound, materialKind ? &material : nullptr, value, lastObject);
  }
  // The owner of the last fields written hears of them.
  if (lastObject != nullptr) lastObject->AfterLoad(0);
}

}  // namespace orrery
