/*
 * Lets scripts set and read a pose driver's parameters by name or by id, and read its layer
 * states, transitions and clips. Each parameter entry forwards to one template, which turns the
 * key into an id, runs the operation on PoseDriverControls and passes the result to Report.
 * Failures are reported rather than returned, so a getter hands back its starting value when
 * nothing was read. Vectors and rotations share the same four-float parameter and differ only in
 * how they are packed and unpacked. The driver is dereferenced without a test, so it must not be
 * null.
 */
#include "bindings/PoseDriversHelpers.h"

#include <cmath>
#include <string>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/driver/PoseDriverComponent.h"
#include "animation/driver/PoseDriverControls.h"
#include "core/objects/InstanceIdTable.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

namespace {

// Where a parameter entry's key comes from: a name (hashed, and named in a
// report) or an id (named by its number).
struct ParameterKey {
  // Filled for both kinds of key; this is what the operations look up.
  uint32_t id;
  // Points at the caller's string without copying it, so a key must not outlive the call it was
  // made for. Null marks a key given by id.
  const LabeledString* name;
};
// The name is hashed on each call. An id given by number reaches the same parameter only if it
// equals this hash.
ParameterKey KeyOf(const LabeledString& name) { return {NameHashOfCString(name.CStr()), &name}; }
ParameterKey KeyOf(uint32_t id) { return {id, nullptr}; }

// Success is silent. A failure shows the name when there is one, because the hash can't be turned
// back into text.
void Report(PoseDriverComponent& driver, ParameterResult result, const ParameterKey& key) {
  if (result == kParameterDone) return;
  if (key.name != nullptr) {
    PoseDriverControls::ReportParameterResult(driver, result, key.name->CStr());
  } else {
    PoseDriverControls::ReportParameterResultForId(driver, result, key.id);
  }
}

// One body serves both kinds of key: overload resolution picks the KeyOf that fits, and the rest
// works on the id. The other templates below follow the same pattern.
template <class Key>
void SetFloat(PoseDriverComponent* driver, const Key& k, float value) {
  const ParameterKey key = KeyOf(k);
  Report(*driver, PoseDriverControls::SetFloatParameter(*driver, key.id, value), key);
}
template <class Key>
void SetFloatDamped(PoseDriverComponent* driver, const Key& k, float value, float dampTime, float deltaTime) {
  const ParameterKey key = KeyOf(k);
  Report(*driver, PoseDriverControls::SetFloatParameterDamped(*driver, key.id, value, dampTime, deltaTime), key);
}
template <class Key>
float GetFloat(PoseDriverComponent* driver, const Key& k) {
  const ParameterKey key = KeyOf(k);
  // Starts at 0, so a read that writes nothing returns 0 and not an unset float.
  float value = 0.0f;
  Report(*driver, PoseDriverControls::GetFloatParameter(*driver, key.id, value), key);
  return value;
}
template <class Key>
void SetBool(PoseDriverComponent* driver, const Key& k, bool value) {
  const ParameterKey key = KeyOf(k);
  Report(*driver, PoseDriverControls::SetBoolParameter(*driver, key.id, value), key);
}
template <class Key>
bool GetBool(PoseDriverComponent* driver, const Key& k) {
  const ParameterKey key = KeyOf(k);
  bool value = false;
  Report(*driver, PoseDriverControls::GetBoolParameter(*driver, key.id, value), key);
  return value;
}
template <class Key>
void SetInt(PoseDriverComponent* driver, const Key& k, int32_t value) {
  const ParameterKey key = KeyOf(k);
  Report(*driver, PoseDriverControls::SetIntParameter(*driver, key.id, value), key);
}
template <class Key>
int32_t GetInt(PoseDriverComponent* driver, const Key& k) {
  const ParameterKey key = KeyOf(k);
  int32_t value = 0;
  Report(*driver, PoseDriverControls::GetIntParameter(*driver, key.id, value), key);
  return value;
}
// The reference to an array of four fixes the length at compile time, and lets callers pass a
// braced list.
template <class Key>
void SetFour(PoseDriverComponent* driver, const Key& k, const float (&value)[4]) {
  const ParameterKey key = KeyOf(k);
  Report(*driver, PoseDriverControls::SetVectorParameter(*driver, key.id, value), key);
}
// Doesn't clear `value`, so the caller must zero it first to get a defined result after a failed
// read.
template <class Key>
void GetFour(PoseDriverComponent* driver, const Key& k, float (&value)[4]) {
  const ParameterKey key = KeyOf(k);
  Report(*driver, PoseDriverControls::GetVectorParameter(*driver, key.id, value), key);
}
template <class Key>
bool DrivenByCurve(PoseDriverComponent* driver, const Key& k) {
  const ParameterKey key = KeyOf(k);
  const ParameterResult result = PoseDriverControls::CheckParameterWritable(*driver, key.id);
  // Being driven by a curve is the answer asked for here, not an error, so it returns before
  // Report. Other failures are reported and answer false; a writable parameter answers false
  // silently.
  if (result == kParameterDrivenByCurve) return true;
  Report(*driver, result, key);
  return false;
}

// (0, 0, 3, 4) has length 5 and becomes (0, 0, 0.6, 0.8). Four zeros, a NaN or an infinite length
// would make the division meaningless, so they give the identity; the negated comparison is what
// catches NaN.
Quaternion NormalisedOrIdentity(const float (&v)[4]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
  if (!(length > 1e-12f) || !std::isfinite(length)) return Quaternion::Identity();
  return Quaternion(v[0] / length, v[1] / length, v[2] / length, v[3] / length);
}

}  // namespace


void PoseSetFloat(PoseDriverComponent* d, const LabeledString& name, float value) { SetFloat(d, name, value); }
void PoseSetFloat(PoseDriverComponent* d, uint32_t id, float value) { SetFloat(d, id, value); }
void PoseSetFloatDamped(PoseDriverComponent* d, const LabeledString& name, float value, float dampTime,
                        float deltaTime) {
  SetFloatDamped(d, name, value, dampTime, deltaTime);
}
void PoseSetFloatDamped(PoseDriverComponent* d, uint32_t id, float value, float dampTime, float deltaTime) {
  SetFloatDamped(d, id, value, dampTime, deltaTime);
}
float PoseGetFloat(PoseDriverComponent* d, const LabeledString& name) { return GetFloat(d, name); }
float PoseGetFloat(PoseDriverComponent* d, uint32_t id) { return GetFloat(d, id); }
void PoseSetBool(PoseDriverComponent* d, const LabeledString& name, bool value) { SetBool(d, name, value); }
void PoseSetBool(PoseDriverComponent* d, uint32_t id, bool value) { SetBool(d, id, value); }
bool PoseGetBool(PoseDriverComponent* d, const LabeledString& name) { return GetBool(d, name); }
bool PoseGetBool(PoseDriverComponent* d, uint32_t id) { return GetBool(d, id); }
void PoseSetInt(PoseDriverComponent* d, const LabeledString& name, int32_t value) { SetInt(d, name, value); }
void PoseSetInt(PoseDriverComponent* d, uint32_t id, int32_t value) { SetInt(d, id, value); }
int32_t PoseGetInt(PoseDriverComponent* d, const LabeledString& name) { return GetInt(d, name); }
int32_t PoseGetInt(PoseDriverComponent* d, uint32_t id) { return GetInt(d, id); }

// A vector is kept with w = 0 and read back as x, y, z.
void PoseSetVector(PoseDriverComponent* d, const LabeledString& name, const Vector3& v) {
  SetFour(d, name, {v.x, v.y, v.z, 0.0f});
}
void PoseSetVector(PoseDriverComponent* d, uint32_t id, const Vector3& v) { SetFour(d, id, {v.x, v.y, v.z, 0.0f}); }
Vector3 PoseGetVector(PoseDriverComponent* d, const LabeledString& name) {
  // The zeros stand when nothing could be read, so the script gets (0, 0, 0). The fourth float is
  // dropped.
  float v[4] = {};
  GetFour(d, name, v);
  return Vector3(v[0], v[1], v[2]);
}
Vector3 PoseGetVector(PoseDriverComponent* d, uint32_t id) {
  float v[4] = {};
  GetFour(d, id, v);
  return Vector3(v[0], v[1], v[2]);
}
// A rotation is kept as given and read back normalised (the identity when
// nothing could be read).
void PoseSetQuaternion(PoseDriverComponent* d, const LabeledString& name, const Quaternion& q) {
  // Stored without normalising: (0, 0, 0, 2) goes in as it is and PoseGetQuaternion turns it into
  // (0, 0, 0, 1).
  SetFour(d, name, {q.x, q.y, q.z, q.w});
}
void PoseSetQuaternion(PoseDriverComponent* d, uint32_t id, const Quaternion& q) { SetFour(d, id, {q.x, q.y, q.z, q.w}); }
Quaternion PoseGetQuaternion(PoseDriverComponent* d, const LabeledString& name) {
  // Zeros have no length, so a failed read ends as the identity and not as an invalid rotation.
  float v[4] = {};
  GetFour(d, name, v);
  return NormalisedOrIdentity(v);
}
Quaternion PoseGetQuaternion(PoseDriverComponent* d, uint32_t id) {
  float v[4] = {};
  GetFour(d, id, v);
  return NormalisedOrIdentity(v);
}
bool PoseIsDrivenByCurve(PoseDriverComponent* d, const LabeledString& name) { return DrivenByCurve(d, name); }
bool PoseIsDrivenByCurve(PoseDriverComponent* d, uint32_t id) { return DrivenByCurve(d, id); }

// The overall weight scales body, head and eyes but not the clamp: weight 0.5 with body 0.4 and
// clamp 0.5 stores 0.2 for the body and 0.5 for the clamp. The clamp goes to index 0, although it
// is the last argument.
void PoseSetLookAtWeights(PoseDriverComponent* driver, float weight, float body, float head, float eyes,
                          float clamp) {
  PoseDriverControls::SetGazeWeights(*driver, 1, weight * body);
  PoseDriverControls::SetGazeWeights(*driver, 2, weight * head);
  PoseDriverControls::SetGazeWeights(*driver, 3, weight * eyes);
  PoseDriverControls::SetGazeWeights(*driver, 0, clamp);
}

namespace {
// Both ends count as inside. NaN fails both comparisons and so is out of range.
bool InUnitRange(float value) { return value >= 0.0f && value <= 1.0f; }
}  // namespace

bool PoseWeightsInRange(const Vector3& positionWeights, float rotationWeight) {
  return InUnitRange(positionWeights.x) && InUnitRange(positionWeights.y) && InUnitRange(positionWeights.z) &&
         InUnitRange(rotationWeight);
}

// Each time is checked alone, not their order: a start of 0.8 with a target of 0.2 passes.
bool PoseWindowInRange(float startTime, float targetTime) { return InUnitRange(startTime) && InUnitRange(targetTime); }

PoseStateInfo PoseStateInfoOf(PoseDriverComponent* driver, int32_t layer, bool current) {
  PoseStateInfo info;
  // Reset on failure, so the caller gets a default record whatever the call may have written
  // before it gave up.
  if (!PoseDriverControls::GetStateInfo(*driver, layer, current, info)) info = PoseStateInfo{};
  return info;
}

PoseTransitionInfo PoseTransitionInfoOf(PoseDriverComponent* driver, int32_t layer) {
  PoseTransitionInfo info;
  if (!PoseDriverControls::GetTransitionInfo(*driver, layer, info)) info = PoseTransitionInfo{};
  return info;
}

// Keeps one entry per clip info, in order and without skipping any, so entry i belongs with entry
// i of PoseLayerClipWeights. That holds for the same layer and `current`, with the driver
// unchanged between the two calls.
std::vector<KeyframeClipAsset*> PoseLayerClips(PoseDriverComponent* driver, int32_t layer, bool current) {
  std::vector<PoseClipInfo> infos;
  PoseDriverControls::GetClipInfos(*driver, layer, current, infos);
  std::vector<KeyframeClipAsset*> clips;
  clips.reserve(infos.size());
  for (const PoseClipInfo& info : infos) clips.push_back(ObjectCast<KeyframeClipAsset>(ResolveHandle(info.clip)));
  return clips;
}

// Asks for the clip infos anew instead of sharing the list PoseLayerClips read.
std::vector<float> PoseLayerClipWeights(PoseDriverComponent* driver, int32_t layer, bool current) {
  std::vector<PoseClipInfo> infos;
  PoseDriverControls::GetClipInfos(*driver, layer, current, infos);
  std::vector<float> weights;
  weights.reserve(infos.size());
  for (const PoseClipInfo& info : infos) weights.push_back(info.weight);
  return weights;
}

}  // namespace orrery
