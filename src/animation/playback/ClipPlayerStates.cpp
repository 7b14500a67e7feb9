// The clip player's playback states and clips: checking a clip before it
// gets a state, making, rebuilding, finding and destroying states, and
// adding and removing clips.
#include "animation/playback/ClipPlayerComponent.h"

#include <algorithm>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerShared.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"

namespace orrery {

// --- States ----------------------------------------------------------------

KeyframeClipAsset* ClipPlayerComponent::CheckClipUsable(ObjectRef& reference, bool report) {
  // Gives the clip only if the reference resolves to a keyframe clip of animation type 1. A null
  // reference is an empty entry and is passed over without a report.
  if (reference.IsNull()) return nullptr;
  const InstanceId id = reference.instanceId;
  // Both kinds of failure share this list, so an id already reported as missing is not reported
  // again as unusable.
  const bool reported = std::find(reportedClips_.begin(), reportedClips_.end(), id) != reportedClips_.end();
  ObjectBase* object = reference.Resolve();
  KeyframeClipAsset* clip = ObjectCast<KeyframeClipAsset>(object);
  if (clip == nullptr) {
    // Missing, or of another class: skipped, reported once per reference.
    if (report && !reported) {
      reportedClips_.push_back(id);
      if (object != nullptr) {
        ReportWrongClassReference(ReferenceSite{this, kPlayerClipsField}, object, KeyframeClipAsset::kClassId);
      } else {
        ReportError(FormatString(kPlayerClipMissingText, clipplayer::EntityNameOf(*this), id).CStr(), 0, __FILE__, __LINE__,
                    kReportError, GetInstanceId());
      }
    }
    return nullptr;
  }
  if (clip->GetAnimationType() != 1) {
    if (report && !reported) {
      reportedClips_.push_back(id);
      ReportError(FormatString(kPlayerClipUnusableText, clipplayer::EntityNameOf(*this), clip->GetName()).CStr(), 0, __FILE__,
                  __LINE__, kReportWarning, GetInstanceId());
    }
    return nullptr;
  }
  return clip;
}

// The clip's own wrap mode wins, and 0 falls back to the player's mode. The caller must put the
// result in states_, where DestroyState later frees it.
AnimationPlaybackState* ClipPlayerComponent::NewState(KeyframeClipAsset* clip, const LabeledString& name) {
  auto* state = new AnimationPlaybackState();
  const int32_t wrap = clip->GetWrapMode() != 0 ? clip->GetWrapMode() : wrapMode_;
  state->Init(name, clip, clipplayer::CurrentFrameTime(), wrap, false);
  return state;
}

void ClipPlayerComponent::RebuildPlaybackStates() {
  // Builds only when there are clips but no states, so callers can ask for it before each lookup.
  // Once states exist, a change to clips_ is not picked up here; AddClip and RemoveClip keep both
  // lists in step themselves.
  if (!states_.empty() || clips_.empty()) return;
  for (ObjectRef& reference : clips_) {
    KeyframeClipAsset* clip = CheckClipUsable(reference, true);
    // An unusable clip gets no state, so an index into clips_ is not an index into states_.
    if (clip == nullptr) continue;
    states_.push_back(NewState(clip, LabeledString(clip->GetName())));
  }
  if (cullingType_ == kCullByRenderers) RefreshRendererCulling();
  updateFlags_ |= kRebuildBindings;
  AttachToManager();
}

// Takes a state out of every list that points to it, then frees or retires it. Queue entries go
// first because they hold the raw pointer, which StopNamed reads through.
void ClipPlayerComponent::DestroyState(size_t index) {
  AnimationPlaybackState* state = states_[index];
  queuedPlays_.erase(std::remove_if(queuedPlays_.begin(), queuedPlays_.end(),
                                    [state](const QueuedPlay& play) { return play.copy == state; }),
                     queuedPlays_.end());
  for (int32_t i = 0; i < fastPathCount_; ++i) {
    // One hit discards the whole fast path rather than closing the gap; the zero count also ends
    // the loop.
    if (fastPathStates_[i] == state) fastPathCount_ = 0;
  }
  // Later states move down by one, so callers that destroy several walk from the end.
  states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(index));
  if (updateDepth_ > 0 || state->IsWalkingEvents()) {
    // Still on the stack of the update pass (a clip event's method is
    // dropping it, or one of its neighbours): freed when the pass is over.
    state->Retire();
    retiredStates_.push_back(state);
    return;
  }
  delete state;
}

// The pointer is compared but not read, so null simply gives false.
bool ClipPlayerComponent::HasState(const AnimationPlaybackState* state) const {
  return std::find(states_.begin(), states_.end(), state) != states_.end();
}

// Builds the states if needed and returns the first with this exact name, or null. Queued copies
// carry a suffix, so a plain name leads to the original.
AnimationPlaybackState* ClipPlayerComponent::FindState(std::string_view name) {
  RebuildPlaybackStates();
  for (AnimationPlaybackState* state : states_) {
    if (state->GetName().View() == name) return state;
  }
  return nullptr;
}

int32_t ClipPlayerComponent::GetStateCount() {
  RebuildPlaybackStates();
  return static_cast<int32_t>(states_.size());
}

// Looks only at the states that exist and builds none; with an empty list the answer is false.
bool ClipPlayerComponent::IsPlaying() const {
  return std::any_of(states_.begin(), states_.end(), [](const AnimationPlaybackState* s) { return s->IsEnabled(); });
}

bool ClipPlayerComponent::IsPlayingNamed(std::string_view name) {
  for (AnimationPlaybackState* state : states_) {
    if (!state->IsEnabled()) continue;
    if (state->GetName().View() == name) return true;
    // A copy playing on behalf of "run" counts as "run" being played.
    if ((state->GetFlags() & AnimationPlaybackState::kQueuedCopy) != 0 && state->MutableSourceName().View() == name) {
      return true;
    }
  }
  return false;
}

// --- Clips -----------------------------------------------------------------

void ClipPlayerComponent::AddClip(KeyframeClipAsset* clip, std::string_view name, int32_t firstFrame,
                                  int32_t lastFrame, bool addLoopFrame) {
  if (clip == nullptr) return;
  ObjectRef reference(clip->GetInstanceId());
  if (CheckClipUsable(reference, true) == nullptr) return;
  // Either bound alone is enough to ask for a cut; the one left out falls back to the clip's own
  // start or end below.
  const bool hasFrames = firstFrame != kNoFirstFrame || lastFrame != kNoLastFrame;
  KeyframeClipAsset* added = clip;
  // The given clip is listed directly only when it needs no cut, loop frame or new name. Otherwise
  // the changes go to a copy, which keeps the source clip's name intact for its other users.
  if (addLoopFrame || hasFrames || name != clip->GetName()) {
    added = ProduceObjectOfClass<KeyframeClipAsset>();
    if (added == nullptr) return;
    CopyObjectData(*clip, *added);
    added->SetName(name);
    if (hasFrames || addLoopFrame) {
      const float rate = clip->GetSampleRate() > 0.0f ? clip->GetSampleRate() : KeyframeClipAsset::kDefaultSampleRate;
      const auto [start, end] = clip->GetTimeRange();
      // Frames become seconds through the sample rate: frames 30 to 60 at rate 30 give 1.0 to 2.0.
      // A rate of zero or less is replaced by the default, which avoids a division by zero.
      const float a = firstFrame != kNoFirstFrame ? static_cast<float>(firstFrame) / rate : start;
      const float b = lastFrame != kNoLastFrame ? static_cast<float>(lastFrame) / rate : end;
      clip->ExtractRangeInto(*added, a, b, addLoopFrame);
    }
  }
  bool replaced = false;
  // A clip of the same name is replaced in its place in the list; only the first match is changed.
  for (ObjectRef& entry : clips_) {
    KeyframeClipAsset* existing = ObjectCast<KeyframeClipAsset>(entry.Resolve());
    if (existing != nullptr && existing->GetName() == name) {
      entry.instanceId = added->GetInstanceId();
      replaced = true;
      break;
    }
  }
  if (!replaced) clips_.push_back(ObjectRef(added->GetInstanceId()));
  // With no states yet nothing more is needed, since RebuildPlaybackStates will make one from
  // clips_.
  if (!states_.empty()) {
    updateFlags_ |= kRebuildBindings;
    for (size_t i = 0; i < states_.size(); ++i) {
      if (states_[i]->GetName().View() == name) {
        DestroyState(i);
        // The indexes have shifted after the erase, so the loop must end here.
        break;
      }
    }
    states_.push_back(NewState(added, LabeledString(name)));
    updateFlags_ |= kResortStates;
  }
  if (cullingType_ == kCullByClipBounds) UpdateClipBounds();
}

// Entries are matched by instance id and states by clip pointer, so queued copies, which share the
// clip, go as well. A clip that is not listed leaves the states untouched.
void ClipPlayerComponent::RemoveClip(KeyframeClipAsset* clip) {
  if (clip == nullptr) return;
  const InstanceId id = clip->GetInstanceId();
  bool removed = false;
  for (size_t i = clips_.size(); i-- > 0;) {
    if (clips_[i].instanceId == id) {
      clips_.erase(clips_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  if (!removed) return;
  for (size_t i = states_.size(); i-- > 0;) {
    if (states_[i]->GetClip() == clip) DestroyState(i);
  }
  if (cullingType_ == kCullByClipBounds) UpdateClipBounds();
  updateFlags_ |= kRebuildBindings;
}

// Here entries match by the name of the clip they resolve to, and states by their own name.
// References that do not resolve are kept.
void ClipPlayerComponent::RemoveClipNamed(std::string_view name) {
  bool removed = false;
  for (size_t i = clips_.size(); i-- > 0;) {
    KeyframeClipAsset* clip = ObjectCast<KeyframeClipAsset>(clips_[i].Resolve());
    if (clip != nullptr && clip->GetName() == name) {
      clips_.erase(clips_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  if (!removed) return;
  for (size_t i = states_.size(); i-- > 0;) {
    if (states_[i]->GetName().View() == name) DestroyState(i);
  }
  if (cullingType_ == kCullByClipBounds) UpdateClipBounds();
  updateFlags_ |= kRebuildBindings;
}

}  // namespace orrery
