#include "animation/playback/ClipEvents.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "animation/AnimationNames.h"
#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "core/log/Log.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/text/FormatString.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptCoroutine.h"
#include "script/ScriptManager.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"

namespace orrery {

namespace {

// Runtime type kinds of a parameter.
constexpr int kKindInt32 = 0x08;
constexpr int kKindFloat = 0x0c;
constexpr int kKindString = 0x0e;
constexpr int kKindValueType = 0x11;
constexpr int kKindClass = 0x12;

ClipEventDispatch gDispatch = &FireClipEvent;

// One event and another hold the same stored fields (parameters compared
// by their bits, so that a NaN parameter matches itself; times are those of
// one walk position, compared as numbers).
bool SameStoredEvent(const ClipEventRecord& a, const ClipEventRecord& b) {
  return a.time == b.time &&
         a.functionName.View() == b.functionName.View() && a.stringParameter.View() == b.stringParameter.View() &&
         a.objectParameter.instanceId == b.objectParameter.instanceId &&
         std::bit_cast<uint32_t>(a.floatParameter) == std::bit_cast<uint32_t>(b.floatParameter) &&
         a.intParameter == b.intParameter && a.optionWord == b.optionWord;
}
ScriptObject* gCurrentEventObject = nullptr;

// Where the event class keeps its native event (looked up again when the
// engine library was reloaded).
uint32_t EventPointerOffset(ScriptClass* eventClass) {
  static ScriptClass* cachedClass = nullptr;
  static uint32_t cachedOffset = 0;
  if (eventClass != cachedClass) {
    cachedClass = eventClass;
    cachedOffset = eventClass != nullptr ? FindScriptFieldOffset(eventClass, kClipEventNativeField) : 0;
  }
  return cachedOffset;
}

}  // namespace

void SetClipEventDispatch(ClipEventDispatch dispatch) { gDispatch = dispatch != nullptr ? dispatch : &FireClipEvent; }
ClipEventDispatch GetClipEventDispatch() { return gDispatch; }
ScriptObject* GetCurrentClipEventObject() { return gCurrentEventObject; }

bool AddClipEventArgument(const ScriptMethodRecord* method, ScriptMethodCall& call, const ClipEventRecord& event) {
  const int32_t parameters = GetScriptMethodParamCount(method);
  if (parameters == 0) return true;
  if (parameters > 1) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = api.ScriptApiMethodSignature(method->method);
  void* iterator = nullptr;
  ScriptType* type = api.ScriptApiSignatureNextParam(signature, &iterator);
  if (type == nullptr) return false;
  const int kind = api.ScriptApiTypeGetKind(type);
  ScriptClass* parameterClass = api.ScriptApiClassFromType(type);
  ScriptManager* manager = GetScriptManager();
  if (kind == kKindFloat) {
    call.AddFloatArgument(event.floatParameter);
    return true;
  }
  if (kind == kKindInt32) {
    call.AddIntArgument(event.intParameter);
    return true;
  }
  if (kind == kKindString) {
    call.AddStringArgument(event.stringParameter.CStr());
    return true;
  }
  ScriptClass* eventClass = manager != nullptr ? manager->GetEngineClass(kEngineClipEventClass) : nullptr;
  if (kind == kKindClass && eventClass != nullptr && parameterClass == eventClass) {
    ScriptObject* object = NewScriptObject(eventClass);
    if (object == nullptr) return false;
    WriteScriptField<const ClipEventRecord*>(object, EventPointerOffset(eventClass), &event);
    gCurrentEventObject = object;
    call.AddObjectArgument(object);
    return true;
  }
  ScriptClass* rootClass = manager != nullptr ? manager->GetEngineClass(kEngineRootObjectClass) : nullptr;
  if (kind == kKindClass && rootClass != nullptr && IsScriptSubclassOf(parameterClass, rootClass)) {
    ObjectBase* object = event.objectParameter.instanceId != 0 ? event.objectParameter.Resolve() : nullptr;
    call.AddObjectArgument(object != nullptr ? GetOrCreateScriptObject(object) : nullptr);
    return true;
  }
  if (kind == kKindValueType && parameterClass != nullptr && IsScriptEnumClass(parameterClass)) {
    call.AddIntArgument(event.intParameter);
    return true;
  }
  return false;
}

bool DispatchClipEventToBehaviour(const ClipEventRecord& event, ScriptBehaviourComponent* behaviour,
                                  AnimationPlaybackState& state) {
  ScriptObject* object = behaviour != nullptr ? behaviour->GetBoundScriptObject() : nullptr;
  if (object == nullptr) return false;
  const ScriptMethodRecord* method = behaviour->FindMethodByName(event.functionName.View());
  if (method == nullptr) return false;
  ScriptMethodCall call(method);
  call.target = object;
  call.context = behaviour;
  if (!AddClipEventArgument(method, call, event)) {
    gCurrentEventObject = nullptr;
    ReportError(FormatString(kClipEventSignatureText, GetScriptMethodName(method), behaviour->GetName()).CStr(), 0,
                __FILE__, __LINE__, kReportError, behaviour->GetInstanceId());
    return true;
  }
  // The method runs on a copy of the event that lives for the call: the
  // walk's own copy (ClipEvents walk below), so an event list changed by
  // the method never moves the record under it.
  auto& firing = const_cast<ClipEventRecord&>(event);
  {
    DestroyImmediateForbiddenScope forbid;
    firing.firingState = &state;
    ScriptObject* exception = nullptr;
    ScriptObject* result = call.InvokeWithException(&exception);
    if (exception == nullptr && result != nullptr && ScriptBehaviourComponent::IsStillBound(object)) {
      ScriptCoroutine::StartIfEnumerator(behaviour, method, result);
    }
    firing.firingState = nullptr;
  }
  if (gCurrentEventObject != nullptr) {
    // A script that kept the event object finds no native event behind it.
    ScriptManager* manager = GetScriptManager();
    ScriptClass* eventClass = manager != nullptr ? manager->GetEngineClass(kEngineClipEventClass) : nullptr;
    WriteScriptField<const ClipEventRecord*>(gCurrentEventObject, EventPointerOffset(eventClass), nullptr);
    gCurrentEventObject = nullptr;
  }
  call.arguments.ReleaseStrings();
  return true;
}

bool FireClipEvent(const ClipEventRecord& event, AnimationPlaybackState& state, ComponentBase* player) {
  EntityObject* entity = player != nullptr ? player->GetEntity() : nullptr;
  if (entity == nullptr || !entity->IsActiveInHierarchy()) return false;
  // Each component is looked up again by its position: a method may add
  // components (destruction waits until the call is over).
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
    if (entity->GetComponentClassIdAt(i) != ScriptBehaviourComponent::kClassId) continue;
    auto* behaviour = dynamic_cast<ScriptBehaviourComponent*>(entity->GetComponentAt(i));
    if (behaviour != nullptr) DispatchClipEventToBehaviour(event, behaviour, state);
  }
  return true;
}

bool AnimationPlaybackState::FireEvents(float limit, bool forward, ComponentBase* player, float rangeStart,
                                        double rangeBase, bool reverse) {
  KeyframeClipAsset* clip = clip_;
  // A method that updates this same state again (through its player) does
  // not start a second walk inside the first.
  if (clip == nullptr || walkingEvents_) return true;
  struct WalkMark {
    bool& walking;
    explicit WalkMark(bool& flag) : walking(flag) { walking = true; }
    ~WalkMark() { walking = false; }
  } mark(walkingEvents_);
  const int32_t step = forward ? 1 : -1;

  // 1. Find the cursor again from the wrapped time when asked to.
  if ((flags_ & kCursorBits) == kCursorSearch) {
    const auto& events = clip->GetEvents();
    const int32_t count = static_cast<int32_t>(events.size());
    int32_t found = -1;
    if (forward) {
      auto at = std::find_if(events.begin(), events.end(),
                             [&](const ClipEventRecord& event) { return !(event.time < wrappedTime_); });
      found = at != events.end() ? static_cast<int32_t>(at - events.begin()) : count;
    } else {
      for (int32_t i = count - 1; i >= 0; --i) {
        if (events[static_cast<size_t>(i)].time <= wrappedTime_) {
          found = i;
          break;
        }
      }
    }
    flags_ &= ~kCursorBits;
    if (found >= 0 && found < count) {
      eventCursor_ = found;
    } else {
      flags_ |= kCursorExhausted;
    }
  }

  // 2. What a method may change.
  const float speedBefore = effectiveSpeed_;
  const float wrappedBefore = wrappedTime_;

  // 3. The walk. Events are fired from a copy; the clip's event list may
  // change under the methods called (events added, replaced or cleared), in
  // which case the fired event is found again by its mark.
  //
  // When a method removes the very event it was called for, the other
  // events of that time that had not fired yet still fire, each once, and
  // only they: `unfired` holds them (as they were before the call) while
  // the walk is at that time. To know them, the events of the firing time
  // from the firing one on are copied before the call, once per time and
  // version of the list, and only when more than one event has that time.
  std::vector<ClipEventRecord> unfired;
  bool filtering = false;
  float filterTime = 0.0f;
  std::vector<ClipEventRecord> group;
  int32_t groupFrom = -1;
  uint32_t groupRevision = 0;
  float groupTime = 0.0f;
  for (;;) {
    const auto& events = clip->GetEvents();
    const int32_t count = static_cast<int32_t>(events.size());
    if (eventCursor_ < 0 || eventCursor_ >= count) return true;
    ClipEventRecord& stored = const_cast<ClipEventRecord&>(events[static_cast<size_t>(eventCursor_)]);
    const float t = stored.time;
    if (forward ? t > limit : t < limit) return true;

    if (filtering && t != filterTime) {
      filtering = false;
      unfired.clear();
    }
    if (filtering) {
      auto match = std::find_if(unfired.begin(), unfired.end(),
                                [&](const ClipEventRecord& event) { return SameStoredEvent(event, stored); });
      if (match == unfired.end()) {
        // Fired already, or added during the walk.
        eventCursor_ += step;
        continue;
      }
      unfired.erase(match);
    }
    int32_t groupIndex = -1;
    const int32_t neighbour = eventCursor_ + step;
    if (!filtering && neighbour >= 0 && neighbour < count && events[static_cast<size_t>(neighbour)].time == t) {
      const uint32_t revision = clip->GetEventsRevision();
      groupIndex = (eventCursor_ - groupFrom) * step;
      if (groupFrom < 0 || groupRevision != revision || groupTime != t || groupIndex < 0 ||
          groupIndex >= static_cast<int32_t>(group.size())) {
        group.clear();
        for (int32_t i = eventCursor_; i >= 0 && i < count && events[static_cast<size_t>(i)].time == t; i += step) {
          group.push_back(events[static_cast<size_t>(i)]);
        }
        groupFrom = eventCursor_;
        groupRevision = revision;
        groupTime = t;
        groupIndex = 0;
      }
    }

    ClipEventRecord firing = stored;
    stored.firingState = this;
    const uint32_t revision = clip->GetEventsRevision();
    gDispatch(firing, *this, player);

    // The clip went away during the call (destroyed, or this state was
    // dropped from its player): the walk ends there.
    if (clip_ != clip) return false;
    if (clip->GetEventsRevision() != revision) {
      const auto& changed = clip->GetEvents();
      auto marked = std::find_if(changed.begin(), changed.end(),
                                 [&](const ClipEventRecord& event) { return event.firingState == this; });
      if (marked != changed.end()) {
        eventCursor_ = static_cast<int32_t>(marked - changed.begin());
        const_cast<ClipEventRecord&>(*marked).firingState = nullptr;
      } else {
        // The fired event is gone.
        if (!filtering && groupIndex >= 0) {
          unfired.assign(group.begin() + groupIndex + 1, group.end());
          filtering = true;
          filterTime = t;
        }
        if (filtering && !unfired.empty()) {
          // Back before the first event of its time: only the unfired ones
          // pass the filter.
          if (forward) {
            auto first = std::find_if(changed.begin(), changed.end(),
                                      [&](const ClipEventRecord& event) { return !(event.time < t); });
            eventCursor_ = static_cast<int32_t>(first - changed.begin()) - 1;
          } else {
            auto after = std::find_if(changed.begin(), changed.end(),
                                      [&](const ClipEventRecord& event) { return event.time > t; });
            eventCursor_ = static_cast<int32_t>(after - changed.begin());
          }
        } else {
          // Continue from where it stood.
          auto after = std::find_if(changed.begin(), changed.end(), [&](const ClipEventRecord& event) {
            return forward ? event.time > t : !(event.time < t);
          });
          eventCursor_ = static_cast<int32_t>(after - changed.begin()) - (forward ? 1 : 0);
        }
      }
      // Events are kept sorted; the cursor now sits on the fired event (or
      // the place it had), so the step below continues after it.
    } else {
      stored.firingState = nullptr;
    }

    // 3c. A method set the state's time or reversed it.
    if ((flags_ & kCursorBits) == kCursorSearch) {
      const int32_t signBefore = speedBefore > 0.0f ? 1 : (speedBefore < 0.0f ? -1 : 0);
      const int32_t signNow = effectiveSpeed_ > 0.0f ? 1 : (effectiveSpeed_ < 0.0f ? -1 : 0);
      if (signBefore == signNow || wrappedTime_ != wrappedBefore) return false;
      // Only the direction changed: resume from the fired event.
      const double offset = reverse ? -(static_cast<double>(t) - rangeStart) : static_cast<double>(t) - rangeStart;
      time_ = rangeBase + offset;
      wrappedTime_ = t;
      if (signNow == 0) {
        flags_ |= kCursorBits;
      } else {
        eventCursor_ -= step;
        flags_ &= ~kCursorBits;
      }
      return false;
    }
    eventCursor_ += step;
  }
}

}  // namespace orrery
