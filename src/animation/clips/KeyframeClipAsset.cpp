/*
 * Edits, measures and registers keyframe clips: curve bindings in four lists, timed events, and
 * rig settings in an arena. SetCurve, the event methods, ClearCurves and ExtractRangeInto change
 * the lists and lead to MarkChanged, which messages the users, drops the cached time range and
 * calls the hook for playing states; GetTimeRange then rebuilds the range when asked. AfterLoad
 * takes the same route after a read. DecompressRotationCurves, MutableRigSettings and
 * ResetContents do not call MarkChanged, so whoever uses them decides when the change is
 * announced.
 */
#include "animation/clips/KeyframeClipAsset.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "animation/clips/KeyframeClipTransfer.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerComponent.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/PageProviders.h"
#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// The release store and the acquire load pair up: a thread that sees the hook also sees what was
// written before it was registered. While it is null, the call is skipped.
std::atomic<ClipUserHook> gClipUserHook{nullptr};

void CallClipUserHook(KeyframeClipAsset* clip, IntrusiveList& links) {
  if (ClipUserHook hook = gClipUserHook.load(std::memory_order_acquire)) hook(clip, links);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

enum class TransformProperty { kNone, kRotation, kPosition, kScale };

// Matches by prefix, so a property name followed by a component letter counts as that property
// too. The ending is judged later, in SetTransformComponent.
TransformProperty TransformPropertyOf(std::string_view property) {
  if (StartsWith(property, kRotationPropertyName) || StartsWith(property, kRotationPropertyAltName)) {
    return TransformProperty::kRotation;
  }
  if (StartsWith(property, kPositionPropertyName) || StartsWith(property, kPositionPropertyAltName)) {
    return TransformProperty::kPosition;
  }
  if (StartsWith(property, kScalePropertyName) || StartsWith(property, kScalePropertyAltName)) {
    return TransformProperty::kScale;
  }
  return TransformProperty::kNone;
}

void ReportBadProperty(std::string_view property, const char* suffix) {
  LabeledString text(kSetCurveBadPropertyPrefix);
  text += property;
  text += suffix;
  ReportErrorString(text, 0, __FILE__, __LINE__, kReportError);
}

// The binding of a path in a list, or null.
template <class Binding>
Binding* FindByPath(LabeledVector<Binding>& list, std::string_view path) {
  for (Binding& binding : list)
    if (binding.path.View() == path) return &binding;
  return nullptr;
}

// Removes, or merges one component of, the binding of a path.
template <class Binding>
bool SetTransformComponent(LabeledVector<Binding>& list, std::string_view path, std::string_view property,
                           const KeyframeCurve* curve, const char* bareName, const char* altName,
                           const char* componentSuffix, bool allowsW) {
  if (curve == nullptr) {
    // One binding holds all components of its curve, so removal takes a whole property name; a
    // name with a component ending is reported and removes nothing.
    if (property != bareName && property != altName) {
      LabeledString text(kRemoveCurvePrefix);
      text += property;
      text += kRemoveCurveSuffix;
      ReportErrorString(text, 0, __FILE__, __LINE__, kReportError);
      return false;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->path.View() == path) {
        list.erase(it);
        return true;
      }
    }
    return false;
  }
  Binding* binding = FindByPath(list, path);
  if (binding == nullptr) {
    list.emplace_back();
    binding = &list.back();
    binding->path = path;
  }
  // The last letter picks the component: y gives 1, w gives 3 for rotations but leaves -1 for
  // positions and scales, whose calls pass allowsW as false. An empty name has no back(), so it is
  // given a character that matches none of them.
  const char last = property.empty() ? '\0' : property.back();
  int32_t component = -1;
  if (last == 'x') component = 0;
  if (last == 'y') component = 1;
  if (last == 'z') component = 2;
  if (last == 'w' && allowsW) component = 3;
  if (component < 0) {
    ReportBadProperty(property, componentSuffix);
  } else {
    binding->curve.MergeComponent(*curve, component);
  }
  return true;
}

}  // namespace

void RegisterClipUserHook(ClipUserHook hook) { gClipUserHook.store(hook, std::memory_order_release); }

KeyframeClipAsset::KeyframeClipAsset(AllocationLabel label, ObjectCreationMode mode)
    : AnimationSourceBase(label, mode),
      rotationCurves_(MakeLabeledVector<QuaternionCurveBinding>(kLabelClipData)),
      positionCurves_(MakeLabeledVector<Vector3CurveBinding>(kLabelClipData)),
      scaleCurves_(MakeLabeledVector<Vector3CurveBinding>(kLabelClipData)),
      floatCurves_(MakeLabeledVector<FloatCurveBinding>(kLabelClipData)),
      events_(MakeLabeledVector<ClipEventRecord>(kLabelClipData)) {}

KeyframeClipAsset::~KeyframeClipAsset() {
  // Playing states drop the clip; users hear that it goes away.
  CallClipUserHook(nullptr, stateLinks_);
  // Cleared before the users are told, so GetRigSettings already answers null while they react,
  // and before the arena frees the records it points to.
  rigSettings_ = nullptr;
  NotifyUsers(kAnimationSourceDestroyedMessage);
  rigArena_.ReleaseAll();
  events_.clear();
  floatCurves_.clear();
  scaleCurves_.clear();
  positionCurves_.clear();
  rotationCurves_.clear();
  stateLinks_.UnlinkAll();
}

void KeyframeClipAsset::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  MarkChanged();
}

void KeyframeClipAsset::MarkChanged() {
  NotifyUsers(kAnimationSourceChangedMessage);
  // This inverted pair marks the range as unknown and is also the neutral start for WidenRange:
  // widened by {0.5, 2} it becomes exactly {0.5, 2}.
  cachedRange_ = {kFloatInfinity, -kFloatInfinity};
  CallClipUserHook(this, stateLinks_);
}

void KeyframeClipAsset::WidenRange(std::pair<float, float> range) {
  cachedRange_.first = std::min(cachedRange_.first, range.first);
  cachedRange_.second = std::max(cachedRange_.second, range.second);
}

std::pair<float, float> KeyframeClipAsset::GetTimeRange() {
  if (cachedRange_.first == kFloatInfinity && cachedRange_.second == -kFloatInfinity) {
    for (const QuaternionCurveBinding& binding : rotationCurves_) WidenRange(binding.curve.GetRange());
    for (const Vector3CurveBinding& binding : positionCurves_) WidenRange(binding.curve.GetRange());
    for (const Vector3CurveBinding& binding : scaleCurves_) WidenRange(binding.curve.GetRange());
    for (const FloatCurveBinding& binding : floatCurves_) WidenRange(binding.curve.GetRange());
    // The first and last event speak for the whole list, which relies on events_ being ordered by
    // time.
    if (!events_.empty()) WidenRange({events_.front().time, events_.back().time});
    // Nothing widened the range, so the clip counts as running from 0 to 1. Caching this also
    // spares later calls the scan.
    if (cachedRange_.first == kFloatInfinity && cachedRange_.second == -kFloatInfinity) cachedRange_ = {0.0f, 1.0f};
  }
  return cachedRange_;
}

// Sets, or with a null curve removes, what drives one property of one path. Rotation, position and
// scale of class 4 go to the component lists, where a call merges a single component; anything
// else, including other properties of class 4, is a float curve found by path, attribute, class
// and script together.
void KeyframeClipAsset::SetCurve(std::string_view path, int32_t classId, InstanceId script, std::string_view property,
                                 const KeyframeCurve* curve) {
  if (classId == -1) {
    ReportError(FormatString(kSetCurveNoClassText, GetName()).CStr(), 0, __FILE__, __LINE__, kReportError,
                GetInstanceId());
    return;
  }
  constexpr int32_t kTransformClassId = 4;
  const TransformProperty kind = classId == kTransformClassId ? TransformPropertyOf(property) : TransformProperty::kNone;
  bool changed = false;
  if (kind == TransformProperty::kRotation) {
    changed = SetTransformComponent(rotationCurves_, path, property, curve, kRotationPropertyName,
                                    kRotationPropertyAltName, kSetCurveRotationSuffix, true);
  } else if (kind == TransformProperty::kPosition) {
    changed = SetTransformComponent(positionCurves_, path, property, curve, kPositionPropertyName,
                                    kPositionPropertyAltName, kSetCurvePositionSuffix, false);
  } else if (kind == TransformProperty::kScale) {
    changed = SetTransformComponent(scaleCurves_, path, property, curve, kScalePropertyName, kScalePropertyAltName,
                                    kSetCurveScaleSuffix, false);
  } else {
    auto matches = [&](const FloatCurveBinding& binding) {
      return binding.classId == classId && binding.path.View() == path && binding.attribute.View() == property &&
             binding.script.instanceId == script;
    };
    auto found = std::find_if(floatCurves_.begin(), floatCurves_.end(), matches);
    if (curve != nullptr) {
      if (found == floatCurves_.end()) {
        floatCurves_.emplace_back();
        FloatCurveBinding& binding = floatCurves_.back();
        binding.path = path;
        binding.attribute = property;
        binding.classId = classId;
        binding.script.instanceId = script;
        // emplace_back may have moved the list, which invalidates the old iterator; the new
        // binding is the last element.
        found = floatCurves_.end() - 1;
      }
      found->curve = *curve;
      changed = true;
    } else if (found != floatCurves_.end()) {
      floatCurves_.erase(found);
      changed = true;
    }
  }
  if (changed) MarkChanged();
}

void KeyframeClipAsset::AddEvent(const ClipEventRecord& event) {
  // Finds the first event not earlier than the new one. Adding time 2 to 1, 2, 3 inserts at index
  // 1, ahead of the existing 2, so of equal times the latest added comes first.
  auto at = std::find_if(events_.begin(), events_.end(),
                         [&](const ClipEventRecord& existing) { return !(existing.time < event.time); });
  // Copied before the insert, since the argument may be an element of events_ itself, which the
  // insert shifts. The copy starts with no state firing it.
  ClipEventRecord copy = event;
  copy.firingState = nullptr;
  events_.insert(at, std::move(copy));
  ++eventsRevision_;
  MarkChanged();
}

void KeyframeClipAsset::SetEvents(const ClipEventRecord* events, size_t count) {
  // The source array must not lie in events_, because this clear destroys those elements before
  // they are copied.
  events_.clear();
  ++eventsRevision_;
  events_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    events_.push_back(events[i]);
    events_.back().firingState = nullptr;
  }
  // A stable sort: events of one time keep the order the list gives them,
  // which is the order they fire in. (Inserting each before the first of
  // its time would reverse them, and costs a shift per event besides.)
  // Times that are not numbers go last, so that the order stays a strict
  // weak one whatever the list holds.
  std::stable_sort(events_.begin(), events_.end(), [](const ClipEventRecord& a, const ClipEventRecord& b) {
    return a.time < b.time || (!std::isnan(a.time) && std::isnan(b.time));
  });
  MarkChanged();
}

void KeyframeClipAsset::ClearEvents() {
  events_.clear();
  ++eventsRevision_;
  MarkChanged();
}

void KeyframeClipAsset::ClearCurves() {
  rotationCurves_.clear();
  positionCurves_.clear();
  scaleCurves_.clear();
  floatCurves_.clear();
  MarkChanged();
}

// Runs the hook for playing states alone: users get no message and the cached range stays.
void KeyframeClipAsset::EnsureQuaternionContinuity() {
  for (QuaternionCurveBinding& binding : rotationCurves_) binding.curve.EnsureContinuity();
  CallClipUserHook(this, stateLinks_);
}

namespace {

// Appends the cut curves of one list to another. The two must be different lists, because the loop
// iterates over the first while the second grows.
template <class Binding, class Curve>
void ExtractList(LabeledVector<Binding>& from, LabeledVector<Binding>& to, float start, float end, bool loop,
                 float frame) {
  for (Binding& binding : from) {
    Curve extracted(kLabelCurveKeys);
    if (!binding.curve.ExtractRange(extracted, start, end)) continue;
    extracted.SetPreWrap(kCurveWrapClamp);
    extracted.SetPostWrap(kCurveWrapClamp);
    if (loop) {
      // One frame is added to the length: a range from 1 to 3 at 30 samples a second gives 2 +
      // 1/30, about 2.033.
      extracted.CloseLoop(end - start + frame);
      if constexpr (Curve::kComponents == 4) extracted.AlignLastKey();
    }
    to.emplace_back();
    Binding& copy = to.back();
    copy.path = binding.path;
    copy.bindingHash = binding.bindingHash;
    // Of the binding types, float bindings alone have an attribute, so this branch is compiled
    // just for them.
    if constexpr (requires { binding.attribute; }) {
      copy.attribute = binding.attribute;
      copy.classId = binding.classId;
      copy.script = binding.script;
    }
    copy.curve = std::move(extracted);
  }
}

}  // namespace

// The two ends may come in either order. Results are added to the curves the destination already
// holds; events, rig settings and sample rate are not carried over. The destination must be
// another clip.
void KeyframeClipAsset::ExtractRangeInto(KeyframeClipAsset& destination, float a, float b, bool loop) {
  const float start = std::min(a, b);
  const float end = std::max(a, b);
  // A sample rate of 0 adds no frame instead of dividing by zero.
  const float frame = sampleRate_ != 0.0f ? 1.0f / sampleRate_ : 0.0f;
  ExtractList<QuaternionCurveBinding, QuaternionCurve>(rotationCurves_, destination.rotationCurves_, start, end, loop,
                                                       frame);
  ExtractList<Vector3CurveBinding, Vector3Curve>(positionCurves_, destination.positionCurves_, start, end, loop, frame);
  ExtractList<Vector3CurveBinding, Vector3Curve>(scaleCurves_, destination.scaleCurves_, start, end, loop, frame);
  ExtractList<FloatCurveBinding, KeyframeCurve>(floatCurves_, destination.floatCurves_, start, end, loop, frame);
  destination.MarkChanged();
}

void KeyframeClipAsset::CompressRotationCurves(LabeledVector<CompressedRotationCurve>& out) {
  out.clear();
  out.resize(rotationCurves_.size());
  bool warned = false;
  for (size_t i = 0; i < rotationCurves_.size(); ++i) {
    const QuaternionCurveBinding& binding = rotationCurves_[i];
    RotationCurveData data;
    data.path = binding.path;
    data.keys.assign(binding.curve.Keys(), binding.curve.Keys() + binding.curve.KeyCount());
    data.preWrapMode = binding.curve.GetPreWrap();
    data.postWrapMode = binding.curve.GetPostWrap();
    // The test looks at the first key of a curve and reports once per call, however many curves
    // start before zero. The curve is compressed all the same.
    if (!warned && binding.curve.KeyCount() > 0 && binding.curve.KeyAt(0).time < 0.0f) {
      warned = true;
      ReportErrorString(FormatString(kNegativeKeyTimeText, GetName()), 0, __FILE__, __LINE__, kReportLog,
                        GetInstanceId());
    }
    CompressRotationCurve(data, out[i]);
  }
}

// All or nothing: one record that cannot be unpacked empties the list and returns its problem
// text, and null means success. The former curves are lost in both cases.
const char* KeyframeClipAsset::DecompressRotationCurves(const LabeledVector<CompressedRotationCurve>& records) {
  rotationCurves_.clear();
  rotationCurves_.resize(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    RotationCurveData data;
    if (const char* problem = DecompressRotationCurve(records[i], data)) {
      rotationCurves_.clear();
      return problem;
    }
    QuaternionCurveBinding& binding = rotationCurves_[i];
    binding.path = data.path;
    binding.curve.AssignKeys(data.keys.data(), static_cast<uint32_t>(data.keys.size()));
    binding.curve.SetPreWrap(data.preWrapMode);
    binding.curve.SetPostWrap(data.postWrapMode);
  }
  return nullptr;
}

// Settings whose curve data is absent or counts no curves are answered with null, because a clip
// stored without rig settings comes back with default ones.
const ClipRigSettings* KeyframeClipAsset::GetRigSettings() const {
  if (rigSettings_ == nullptr) return nullptr;
  const ClipRigCurveData* curves = rigSettings_->GetCurveData();
  return curves != nullptr && curves->HasCurves() ? rigSettings_ : nullptr;
}

ClipRigSettings* KeyframeClipAsset::MutableRigSettings() {
  if (rigSettings_ == nullptr) rigSettings_ = AllocateRigRecord<ClipRigSettings>(&rigArena_);
  // Also runs for settings that were there without curve data, so callers get both records
  // whenever the arena can give them.
  if (rigSettings_ != nullptr && rigSettings_->curveData.IsNull()) {
    rigSettings_->curveData.Set(AllocateRigRecord<ClipRigCurveData>(&rigArena_));
  }
  return rigSettings_;
}

// Measures by trial, as adding up field sizes would miss the arena's alignment gaps: the settings
// are written to memory and read back into a scratch arena, whose use is the answer. A failed
// open, close or allocation yields 0.
uint32_t KeyframeClipAsset::MeasureRigDataSize() const {
  // A clip without rig settings stores default ones, which its reader
  // allocates.
  ClipRigSettings standIn;
  ClipRigSettings& settingsToStore = rigSettings_ != nullptr ? *rigSettings_ : standIn;
  ArchiveByteArray bytes(kLabelTempScratch);
  {
    ByteArrayPageSink sink(bytes);
    BinaryObjectWriter writer;
    if (!writer.Open(sink)) return 0;
    writer.Transfer(settingsToStore, kClipRigSettingsField);
    if (!writer.Close()) return 0;
  }
  BlobArena scratch(static_cast<uint32_t>(std::min<size_t>(uint64_t{bytes.Size()} * 4 + 4096, UINT32_MAX)));
  ClipRigSettings* settings = AllocateRigRecord<ClipRigSettings>(&scratch);
  if (settings == nullptr) return 0;
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader;
  reader.Open(source, 0, bytes.Size());
  reader.SetUserData(static_cast<RigAllocator*>(&scratch));
  reader.Transfer(*settings, kClipRigSettingsField);
  reader.Close();
  // An allocation fits a block only with its alignment's slack to spare,
  // so the last one needs up to 15 bytes beyond the data's own end.
  return static_cast<uint32_t>(std::min<size_t>(scratch.BytesInUse() + 15, UINT32_MAX));
}

void KeyframeClipAsset::ResetContents() {
  rotationCurves_.clear();
  positionCurves_.clear();
  scaleCurves_.clear();
  floatCurves_.clear();
  events_.clear();
  ++eventsRevision_;
  // The pointer is dropped before the arena frees the record behind it.
  rigSettings_ = nullptr;
  rigArena_.ReleaseAll();
  rigDataSize_ = 0;
  compressed_ = 0;
}

ORRERY_IMPLEMENT_TRANSFER(KeyframeClipAsset)

void KeyframeClipAsset::RegisterClass() { RegisterConcreteClass<KeyframeClipAsset>(); }

void KeyframeClipAsset::InitializeClass() {
  // Playing states hear of their clips' changes.
  AnimationPlaybackState::InstallClipHook();
  // Files that name the packed flag by its former name still load.
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kClipCompressedFormerField, kClipCompressedField);
}

// Answers for the shared base class too, so that class needs no source of its own; its entry has
// no initialize step. For other ids the entry is left untouched.
bool KeyframeClipAsset::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId == KeyframeClipAsset::kClassId) {
    entry = ClassInitEntry{&KeyframeClipAsset::RegisterClass, &KeyframeClipAsset::InitializeClass, nullptr, nullptr};
    return true;
  }
  if (classId == AnimationSourceBase::kClassId) {
    entry = ClassInitEntry{&AnimationSourceBase::RegisterClass, nullptr, nullptr, nullptr};
    return true;
  }
  return false;
}

void InstallAnimationClassEntries() {
  AddClassEntrySource(&KeyframeClipAsset::GetClassEntry);
  AddClassEntrySource(&ClipPlayerComponent::GetClassEntry);
}

}  // namespace orrery
