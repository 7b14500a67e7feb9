/*
 * Bakes a keyframe clip's rotation and position curves into rig data: a dense table of floats
 * sampled at an even rate, one row per frame and one column per curve component. GenerateRigClip
 * checks the description, lists the channels, samples the curves into a local buffer and then
 * builds the records in the clip's own allocator. Listing and sampling must walk the curves in the
 * same order, since only the column number ties a sample to its joint and attribute.
 */
#include "GeneratedRigClip.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "animation/clips/ClipRigData.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/rig/ClipEvaluation.h"
#include "animation/rig/RigParameters.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// Bounds the samples one clip description can make.
constexpr double kMaxSampleRate = 240.0;
// 2^22 is 4,194,304 floats, or 16 MiB of samples.
constexpr size_t kMaxSamples = size_t{1} << 22;

bool Refuse(LabeledString& error, const std::string& where, const char* what) {
  error = FormatString("%s.generated: %s", where.c_str(), what);
  return false;
}

// Hashes only the last part of the path: "Hips/Spine" gives the hash of "Spine", and a path
// without a slash is hashed whole. Joints with the same last name therefore share a hash. The copy
// supplies the terminating zero that a string_view does not promise.
uint32_t JointHash(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string joint(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return NameCrc32(joint.c_str());
}

}  // namespace

bool IsGeneratedRigClipObject(const ObjectBase& object) { return object.GetClassId() == KeyframeClipAsset::kClassId; }

bool GenerateRigClip(ObjectBase& object, const ContentJson& generated, const std::string& where, LabeledString& error) {
  if (object.GetClassId() != KeyframeClipAsset::kClassId) return Refuse(error, where, "not a keyframe clip");
  KeyframeClipAsset& clip = static_cast<KeyframeClipAsset&>(object);
  if (!generated.is_object()) return Refuse(error, where, "expected an object with a \"kind\"");
  for (auto it = generated.begin(); it != generated.end(); ++it) {
    if (it.key() != "kind" && it.key() != "sampleRate") {
      return Refuse(error, where, "rig data takes only \"kind\" and \"sampleRate\"");
    }
  }
  const auto kind = generated.find("kind");
  if (kind == generated.end() || !kind->is_string() || *kind != "rig") {
    return Refuse(error, where, "a clip's \"kind\" must be \"rig\"");
  }
  const auto rateGiven = generated.find("sampleRate");
  if (rateGiven == generated.end() || !rateGiven->is_number() || !(rateGiven->get<double>() > 0.0) ||
      !(rateGiven->get<double>() <= kMaxSampleRate)) {
    return Refuse(error, where, "\"sampleRate\" must be a number above 0 and at most 240");
  }
  const float rate = static_cast<float>(rateGiven->get<double>());
  const std::pair<float, float> range = clip.GetTimeRange();
  const float length = range.second - range.first;
  if (!std::isfinite(length) || !(length > 0.0f)) return Refuse(error, where, "the clip's curves span no time");

  struct Channel {
    uint32_t joint;
    uint32_t attribute;
  };
  static const char* const kRotation[4] = {"rotation.x", "rotation.y", "rotation.z", "rotation.w"};
  static const char* const kPosition[3] = {"position.x", "position.y", "position.z"};
  std::vector<Channel> channels;
  for (QuaternionCurveBinding& binding : clip.RotationCurves()) {
    // Four columns per rotation curve, then three per position curve; the sampling loop below
    // fills its rows in this order.
    for (const char* attribute : kRotation) channels.push_back({JointHash(binding.path.View()), NameCrc32(attribute)});
  }
  for (Vector3CurveBinding& binding : clip.PositionCurves()) {
    for (const char* attribute : kPosition) channels.push_back({JointHash(binding.path.View()), NameCrc32(attribute)});
  }
  if (channels.empty()) return Refuse(error, where, "the clip has no rotation or position curves");
  // The extra 1 counts the frame at the start: 1 second at 30 per second gives 31 frames. The sum
  // stays in double so that the limit is tested before the cast to int32_t.
  const double frames = std::floor(static_cast<double>(length) * rate + 0.5) + 1.0;
  if (frames * static_cast<double>(channels.size()) > static_cast<double>(kMaxSamples)) {
    return Refuse(error, where, "the clip would take too many samples");
  }
  const int32_t frameCount = static_cast<int32_t>(frames);
  const uint32_t curveCount = static_cast<uint32_t>(channels.size());

  std::vector<float> samples(static_cast<size_t>(frameCount) * curveCount);
  for (int32_t f = 0; f < frameCount; ++f) {
    // Rounding can put the last frame past the end: 0.99 seconds at 30 also gives 31 frames, and
    // frame 30 would fall at 1.0, so it is held at 0.99.
    const float time = range.first + std::min(length, static_cast<float>(f) / rate);
    float* row = samples.data() + static_cast<size_t>(f) * curveCount;
    size_t k = 0;
    for (QuaternionCurveBinding& binding : clip.RotationCurves()) {
      const auto q = binding.curve.EvaluateClamped(time);
      const float length4 = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
      // Interpolated components need not have unit length, so they are scaled to it. A zero
      // quaternion cannot be, and becomes the identity (0, 0, 0, 1).
      const float scale = length4 > 0.0f ? 1.0f / length4 : 0.0f;
      row[k++] = q.x * scale;
      row[k++] = q.y * scale;
      row[k++] = q.z * scale;
      row[k++] = length4 > 0.0f ? q.w * scale : 1.0f;
    }
    for (Vector3CurveBinding& binding : clip.PositionCurves()) {
      const auto p = binding.curve.EvaluateClamped(time);
      row[k++] = p.x;
      row[k++] = p.y;
      row[k++] = p.z;
    }
  }

  clip.SetAnimationType(KeyframeClipAsset::kRigAnimationType);
  RigAllocator* arena = clip.GetRigAllocator();
  ClipRigSettings* settings = clip.MutableRigSettings();
  if (settings == nullptr) return Refuse(error, where, "the clip's rig data could not be made");
  ClipRigCurveData* curves = AllocateRigRecord<ClipRigCurveData>(arena);
  curves->dense.frameCount = frameCount;
  curves->dense.curveCount = static_cast<int32_t>(curveCount);
  curves->dense.sampleRate = rate;
  // Rig time starts at 0 wherever the curves start: keys from 2 to 5 seconds are stored as 0 to 3.
  curves->dense.beginTime = 0.0f;
  curves->dense.samples.Allocate(arena, static_cast<uint32_t>(samples.size()));
  // The local buffer ends with this function, so the samples are copied into the arena's memory.
  std::memcpy(curves->dense.samples.Data(), samples.data(), samples.size() * sizeof(float));
  RigValueDescriptorTable* table = AllocateRigRecord<RigValueDescriptorTable>(arena);
  table->descriptors.Allocate(arena, curveCount);
  for (uint32_t k = 0; k < curveCount; ++k) {
    // The last number is the column in each row of samples. The casts keep the hashes' 32 bits,
    // though large ones read as negative.
    table->descriptors[k] = IntQuartet{static_cast<int32_t>(channels[k].joint),
                                       static_cast<int32_t>(channels[k].attribute), kRigValueFloat,
                                       static_cast<int32_t>(k)};
  }
  curves->valueTable.Set(table);
  settings->curveData.Set(curves);
  settings->startTime = 0.0f;
  settings->stopTime = length;
  // Set for every clip made here; the description has no key for it.
  settings->flags[clip_flag::kLoop] = 1;
  return true;
}

}  // namespace orrery
