/*
 * Keeps the enabled wind sources in one process-wide linked list and works out the wind they make
 * together. Attaching and detaching a source link and unlink the node embedded in it, so the list
 * allocates nothing. Two readers share the list: SampleWind walks it and sums EvaluateWindSource
 * over the sources, while the particle hook reads raw source settings by index through a cursor.
 * Each link or unlink changes the list's version, which makes the cursor start again. Nothing here
 * takes a lock.
 */
#include "terrain/WindSourceBehaviour.h"

#include <cmath>
#include <string>

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "particles/modules/ForceZoneModule.h"

namespace orrery {

namespace {

// The process-wide list of attached sources, in attach order; made on first
// use, it lives for the whole run.
struct WindSourceList {
  WindSourceListNode* head = nullptr;
  WindSourceListNode* tail = nullptr;
  int32_t count = 0;
  // Bumped by every link and unlink: the particles' indexed reads walk on
  // from the node they read last while it stands.
  uint32_t version = 0;
  // Starts out different from version, so the first indexed read begins at the head.
  uint32_t cursorVersion = ~0u;
  int32_t cursorIndex = -1;
  WindSourceListNode* cursor = nullptr;
};

WindSourceList& List() {
  static WindSourceList list;
  return list;
}

// Appends at the tail. A node that is already linked is left alone; appending it twice would make
// it its own neighbour and break the walk.
void Link(WindSourceListNode& node) {
  if (node.IsLinked()) return;
  WindSourceList& list = List();
  node.next = nullptr;
  node.previous = list.tail;
  node.linked = true;
  if (list.tail != nullptr)
    list.tail->next = &node;
  else
    list.head = &node;
  list.tail = &node;
  ++list.count;
  ++list.version;
}

void Unlink(WindSourceListNode& node) {
  if (!node.IsLinked()) return;
  WindSourceList& list = List();
  if (node.previous != nullptr)
    node.previous->next = node.next;
  else
    list.head = node.next;
  if (node.next != nullptr)
    node.next->previous = node.previous;
  else
    list.tail = node.previous;
  node.previous = node.next = nullptr;
  node.linked = false;
  --list.count;
  // The cursor may still point at the node just removed; the new version keeps ReadForParticles
  // from following it.
  ++list.version;
}

Matrix4x4 SourceMatrix(const WindSourceBehaviour& source) { return source.GetWorldMatrix(); }

// The unit vector along v, or zero for a zero (or not finite) length.
Vector3 NormalisedOrZero(const Vector3& v) {
  const float length = Magnitude(v);
  // Written as a negated comparison so that a NaN length also gives the zero vector.
  if (!(length > 0.0f) || !std::isfinite(length)) return Vector3(0.0f, 0.0f, 0.0f);
  return v / length;
}

// Clamps the point into the box and measures to the result, so a point inside the box has distance
// 0.
float SquaredDistanceToBox(const Vector3& point, const CenterExtentBox& box) {
  const Vector3 low = box.GetMin();
  const Vector3 high = box.center + box.extent;
  const Vector3 nearest = MinVector3(MaxVector3(point, low), high);
  return SqrMagnitude(point - nearest);
}

// --- The particles' view of the sources ---

int32_t CountForParticles() { return List().count; }

bool ReadForParticles(int32_t index, ParticleWindSource& out) {
  WindSourceList& list = List();
  if (index < 0 || index >= list.count) return false;
  // The cursor only moves forward, so a smaller index than the last one restarts at the head.
  // Reading 0, 1, 2 in order costs at most one step each; going back to 1 after 2 walks from the
  // head again.
  if (list.cursorVersion != list.version || list.cursor == nullptr || list.cursorIndex > index) {
    list.cursor = list.head;
    list.cursorIndex = 0;
    list.cursorVersion = list.version;
  }
  while (list.cursor != nullptr && list.cursorIndex < index) {
    list.cursor = list.cursor->next;
    ++list.cursorIndex;
  }
  if (list.cursor == nullptr || list.cursor->owner == nullptr) return false;
  const WindSourceBehaviour& source = *list.cursor->owner;
  const Matrix4x4 m = SourceMatrix(source);
  out.position = m.GetPosition();
  // The third column of the matrix, handed over without normalising, unlike the direction in
  // EvaluateWindSource.
  out.direction = Vector3(m.m[8], m.m[9], m.m[10]);
  out.mode = source.mode == 0 ? kWindDirectional : kWindSpherical;
  out.radius = source.radius;
  out.mainStrength = source.strength;
  out.pulseMagnitude = source.gustAmplitude;
  out.pulseFrequency = source.gustRate;
  return true;
}

const ParticleWindSourceHook kParticleHook{&CountForParticles, &ReadForParticles};

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(WindSourceBehaviour)

void WindSourceBehaviour::RegisterClass() { RegisterConcreteClass<WindSourceBehaviour>(); }

void WindSourceBehaviour::InitClass() { SetParticleWindSourceHook(&kParticleHook); }

void WindSourceBehaviour::CleanupClass() { SetParticleWindSourceHook(nullptr); }

bool WindSourceBehaviour::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != kClassId) return false;
  entry = ClassInitEntry{&WindSourceBehaviour::RegisterClass, &WindSourceBehaviour::InitClass, nullptr,
                         &WindSourceBehaviour::CleanupClass};
  return true;
}

WindSourceBehaviour::WindSourceBehaviour(AllocationLabel label, ObjectCreationMode mode)
    : BehaviourBase(label, mode) {
  // Set before the node can be linked, because SampleWind follows the owner without a null check.
  listNode_.owner = this;
}

// Covers a source destroyed while still linked, which would leave the list pointing at freed
// memory; after a detach it does nothing.
WindSourceBehaviour::~WindSourceBehaviour() { Unlink(listNode_); }

Matrix4x4 WindSourceBehaviour::GetWorldMatrix() const {
  const uint32_t epoch = EntityObject::GetComponentLayoutEpoch();
  // Looks the transform up again only after the component layout epoch has moved. A missing
  // transform is cached as well, so an entity without one is not searched on each sample.
  if (cachedValid_ == 0 || cachedEpoch_ != epoch) {
    EntityObject* entity = GetEntity();
    cachedTransform_ = entity != nullptr ? static_cast<TransformComponent*>(
                                               entity->FindComponentOfClass(TransformComponent::kClassId))
                                         : nullptr;
    cachedEpoch_ = epoch;
    cachedValid_ = 1;
  }
  Matrix4x4 m = Matrix4x4::Identity();
  if (cachedTransform_ != nullptr) cachedTransform_->GetWorldMatrix(m);
  return m;
}

void WindSourceBehaviour::Reset() {
  BehaviourBase::Reset();
  mode = 0;
  radius = kDefaultWindRadius;
  strength = kDefaultWindStrength;
  turbulence = kDefaultWindTurbulence;
  gustAmplitude = kDefaultWindGustAmplitude;
  gustRate = kDefaultWindGustRate;
}

void WindSourceBehaviour::AfterLoad(int32_t loadMode) {
  // Without this bit in loadMode the values go on to the base class unchecked.
  if ((loadMode & 2) != 0) {
    std::string repaired;
    // Replaces a value only if it is NaN or infinite and collects the field's name, so several bad
    // fields end up in a single report. Negative and zero values pass.
    const auto repair = [&repaired](float& value, float fallback, const char* field) {
      if (std::isfinite(value)) return;
      value = fallback;
      if (!repaired.empty()) repaired += ", ";
      repaired += field;
    };
    repair(radius, kDefaultWindRadius, kWindRadiusField);
    repair(strength, kDefaultWindStrength, kWindStrengthField);
    repair(turbulence, kDefaultWindTurbulence, kWindTurbulenceField);
    repair(gustAmplitude, kDefaultWindGustAmplitude, kWindGustAmplitudeField);
    repair(gustRate, kDefaultWindGustRate, kWindGustRateField);
    if (!repaired.empty()) {
      LabeledString path;
      const ObjectStoreHooks* hooks = GetObjectStoreHooks();
      if (hooks != nullptr && hooks->describeObjectFile != nullptr && GetInstanceId() != 0)
        hooks->describeObjectFile(GetInstanceId(), &path);
      ReportErrorString(FormatString("%s: wind source \"%s\": %s not finite; set to the defaults",
                                     path.Empty() ? "(no file)" : path.CStr(), GetName(), repaired.c_str()),
                        0, __FILE__, __LINE__, kReportError, GetInstanceId());
    }
  }
  // Runs last, so the base class sees the repaired values.
  BehaviourBase::AfterLoad(loadMode);
}

void WindSourceBehaviour::AttachToManager() { Link(listNode_); }

void WindSourceBehaviour::DetachFromManager() { Unlink(listNode_); }

WindSourceListNode* GetWindSourceListHead() { return List().head; }

int32_t GetWindSourceCount() { return List().count; }

// Adds a time phase and a phase from x + z, so places along a wind field swing out of step; height
// plays no part. At t = 0 and x + z = 0 the three cosines are each 1, giving 3 * kWindPulseFactor3
// * gustAmplitude + kWindPulseBase. A zero amplitude leaves just the base.
float WindPulse(float gustRate, float gustAmplitude, const Vector3& samplePoint, double t) {
  const double s = static_cast<double>(gustRate) * t * kWindTimePhase +
                   static_cast<double>(samplePoint.x + samplePoint.z) * kWindPositionPhase;
  const double wave = (std::cos(s) + std::cos(s * kWindPulseFactor1) + std::cos(s * kWindPulseFactor2)) *
                      static_cast<double>(kWindPulseFactor3);
  return static_cast<float>(wave * gustAmplitude + kWindPulseBase);
}

Vector4 EvaluateWindSource(WindSourceBehaviour& source, const CenterExtentBox& box, double t) {
  // The height is counted from the box's centre in full box heights: with centre y 1 and extent y
  // 2 the sample lies at 1 + 4 * kWindSampleHeight.
  const Vector3 p(box.center.x, box.center.y + 2.0f * box.extent.y * kWindSampleHeight, box.center.z);
  const float pulse = WindPulse(source.gustRate, source.gustAmplitude, p, t);
  const Matrix4x4 m = SourceMatrix(source);
  if (source.mode == 0) {
    // A zero forward axis (a zero scale) blows nowhere: only the w part.
    const Vector3 d = NormalisedOrZero(Vector3(m.m[8], m.m[9], m.m[10]));
    const float s = source.strength * pulse;
    return Vector4(d.x * s, d.y * s, d.z * s, pulse * source.turbulence);
  }
  // A spherical source without a positive radius reaches nothing (its
  // attenuation would divide by zero).
  if (!(source.radius > 0.0f)) return Vector4();
  const Vector3 position = m.GetPosition();
  // The fall-off uses the box's nearest point, while the pulse and direction use p. With radius 10
  // and a box 5 away this is 1 - 25 / 100 = 0.75; a source inside the box gets the full 1.
  const float attenuation = 1.0f - SquaredDistanceToBox(position, box) / (source.radius * source.radius);
  if (!(attenuation > 0.0f)) return Vector4();
  const float a = attenuation * pulse;
  // At the source's own position there is no outward direction.
  const Vector3 d = NormalisedOrZero(p - position);
  const float s = source.strength * a;
  // Strength scales the direction only; w carries turbulence, attenuation and pulse without it.
  return Vector4(d.x * s, d.y * s, d.z * s, a * source.turbulence);
}

Vector4 SampleWind(const CenterExtentBox& box, double t) {
  Vector4 sum;
  for (WindSourceListNode* node = List().head; node != nullptr; node = node->next) {
    const Vector4 v = EvaluateWindSource(*node->owner, box, t);
    sum.x += v.x;
    sum.y += v.y;
    sum.z += v.z;
    sum.w += v.w;
  }
  return sum;
}

Vector4 SampleWind(const CenterExtentBox& box) {
  // Skips the clock lookup when no source is linked.
  if (List().head == nullptr) return Vector4();
  const FrameTimeManager* time = GetFrameTimeManager();
  return SampleWind(box, time != nullptr ? time->GetTimeSinceLevelLoad() : 0.0);
}

}  // namespace orrery
