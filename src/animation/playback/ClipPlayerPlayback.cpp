// The clip player's playing controls: playing, cross-fading and blending
// named or default states, queued plays (each on its own copy of a state),
// stopping, rewinding, sampling, and the playback settings.
#include "animation/playback/ClipPlayerComponent.h"

#include <algorithm>

#include "animation/clips/KeyframeClipAsset.h"
#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerRegistry.h"
#include "animation/playback/ClipPlayerShared.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/text/FormatString.h"

namespace orrery {

// --- Playing ---------------------------------------------------------------

bool ClipPlayerComponent::PlayDefault(int32_t playMode) {
  // The default clip is looked up as an object and then matched to a state by clip pointer, so the
  // state's name plays no part. A reference that does not resolve to a clip ends in false with no
  // report, while a clip without a state is reported first.
  KeyframeClipAsset* clip = ObjectCast<KeyframeClipAsset>(defaultClip_.Resolve());
  if (clip == nullptr) return false;
  RebuildPlaybackStates();
  AnimationPlaybackState* found = nullptr;
  for (AnimationPlaybackState* state : states_) {
    if (state->GetClip() == clip) {
      found = state;
      break;
    }
  }
  if (found == nullptr) {
    ReportError(FormatString(kPlayerNoDefaultStateText, clipplayer::EntityNameOf(*this), clip->GetName()).CStr(), 0, __FILE__,
                __LINE__, kReportLog, GetInstanceId());
    return false;
  }
  // Both calls pass a fade length of zero, so the target gets full weight at once when its turn
  // comes.
  if (playMode == kPlayQueued) {
    EnqueuePlay(found, 0.0f, 0, 0);
  } else {
    CrossFade(found, 0.0f, playMode, true);
  }
  return true;
}

// The result is true even for an unknown name; the named calls below report that case themselves.
// The queued branch passes 0 as play mode, so the waiting play carries no all-layers bit.
bool ClipPlayerComponent::PlayNamed(std::string_view name, int32_t playMode) {
  if (playMode == kPlayQueued) {
    EnqueuePlayNamed(name, 0.0f, 0, 0);
  } else {
    CrossFadeNamed(name, 0.0f, playMode);
  }
  return true;
}

void ClipPlayerComponent::CrossFadeNamed(std::string_view name, float fadeLength, int32_t playMode) {
  AnimationPlaybackState* state = FindState(name);
  if (state == nullptr) {
    const std::string text(name);
    ReportError(FormatString(kPlayerNoStateText, clipplayer::EntityNameOf(*this), text.c_str(), "cross-fade").CStr(), 0,
                __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  CrossFade(state, fadeLength, playMode, true);
}

// Brings the target to weight 1 and every other state in reach to 0. In reach are the states of
// the target's layer, or all states with kPlayAllLayers. With A and B on layer 0 and C on layer 1,
// cross-fading to B takes A down and leaves C alone unless that bit is set.
void ClipPlayerComponent::CrossFade(AnimationPlaybackState* target, float fadeLength, int32_t playMode,
                                    bool dropQueued) {
  const bool allLayers = (playMode & kPlayAllLayers) != 0;
  // Ownership is tested before the target is read, so a null or foreign pointer goes straight to
  // the report at the end.
  const bool known = HasState(target);
  if (known) {
    const int32_t layer = target->GetLayer();
    for (AnimationPlaybackState* state : states_) {
      if (!allLayers && state->GetLayer() != layer) continue;
      if (state == target) {
        state->SetEnabled(true);
        if (fadeLength > kInstantFadeThreshold) {
          state->FadeTo(1.0f, fadeLength, false);
        } else {
          state->SetWeightNow(1.0f, false);
        }
        state->SetFadeLength(fadeLength);
      } else if (fadeLength > kInstantFadeThreshold) {
        // With a real fade the others sink gradually; at or below the threshold they are stopped
        // and zeroed in the same call.
        state->FadeTo(0.0f, fadeLength, true);
      } else {
        state->Stop();
        state->SetWeight(0.0f);
      }
    }
    if (dropQueued) {
      // Erasing moves the next entry into slot i, so the index advances only when an entry is
      // kept.
      for (size_t i = 0; i < queuedPlays_.size();) {
        AnimationPlaybackState* copy = queuedPlays_[i].copy;
        if (allLayers || copy->GetLayer() == layer) {
          // The copy also sits in states_, so it is only stopped and marked here; dropping the
          // queue entry does not free it.
          copy->Stop();
          copy->SetQueuedCopy(true);
          copy->MarkForDestruction();
          queuedPlays_.erase(queuedPlays_.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        ++i;
      }
    }
    return;
  }
  ReportError(FormatString(kPlayerStateNotOwnedText, clipplayer::EntityNameOf(*this), target != nullptr ? target->GetName().CStr()
                                                                                            : "")
                  .CStr(),
              0, __FILE__, __LINE__, kReportError, GetInstanceId());
}

void ClipPlayerComponent::BlendNamed(std::string_view name, float targetWeight, float fadeLength) {
  AnimationPlaybackState* state = FindState(name);
  if (state == nullptr) {
    const std::string text(name);
    ReportError(FormatString(kPlayerNoStateText, clipplayer::EntityNameOf(*this), text.c_str(), "blend").CStr(), 0, __FILE__,
                __LINE__, kReportError, GetInstanceId());
    return;
  }
  Blend(state, targetWeight, fadeLength);
}

// Moves one state toward the given weight and leaves its neighbours as they are, unlike CrossFade.
// HasState refuses null before anything is read through the pointer.
void ClipPlayerComponent::Blend(AnimationPlaybackState* state, float targetWeight, float fadeLength) {
  if (!HasState(state)) {
    ReportError(FormatString(kPlayerStateNotOwnedText, clipplayer::EntityNameOf(*this), state != nullptr ? state->GetName().CStr()
                                                                                             : "")
                    .CStr(),
                0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  state->SetEnabled(true);
  state->FadeTo(targetWeight, fadeLength, false);
  state->SetFadeLength(fadeLength);
}

AnimationPlaybackState* ClipPlayerComponent::EnqueuePlayNamed(std::string_view name, float fadeLength,
                                                              int32_t queueMode, int32_t playMode) {
  AnimationPlaybackState* state = FindState(name);
  if (state == nullptr) {
    const std::string text(name);
    ReportError(FormatString(kPlayerNoStateText, clipplayer::EntityNameOf(*this), text.c_str(), "queue").CStr(), 0, __FILE__,
                __LINE__, kReportError, GetInstanceId());
    return nullptr;
  }
  return EnqueuePlay(state, fadeLength, queueMode, playMode);
}

// Makes the separate state that a queued play runs on, so the original keeps its own time and
// weight. The player owns the copy through states_. Since that list grows here, no caller may be
// iterating over it.
AnimationPlaybackState* ClipPlayerComponent::CloneStateForQueue(AnimationPlaybackState* state) {
  RebuildPlaybackStates();
  if (!HasState(state)) return nullptr;
  auto* copy = new AnimationPlaybackState();
  LabeledString name = state->GetName();
  name += kQueuedCopySuffix;
  copy->Init(name, state->GetClip(), clipplayer::CurrentFrameTime(), state->GetWrapMode(), true);
  // The copy's own name carries the suffix; the plain name is kept beside it so that StopNamed and
  // IsPlayingNamed can still match the copy.
  copy->MutableSourceName() = state->GetName();
  copy->SetLayer(state->GetLayer());
  copy->ShareCurveTable(*state);
  // The bits gathered while setting up the copy are discarded, and the one flag the player needs,
  // a new sort, is set by hand below.
  copy->TakeDirtyBits();
  states_.push_back(copy);
  updateFlags_ |= kResortStates;
  return copy;
}

// A nonzero queueMode starts the copy at once, clearing the queued plays in its reach; zero makes
// it wait in queuedPlays_ with its fade length and play mode. The returned state still belongs to
// the player.
AnimationPlaybackState* ClipPlayerComponent::EnqueuePlay(AnimationPlaybackState* state, float fadeLength,
                                                         int32_t queueMode, int32_t playMode) {
  AnimationPlaybackState* copy = CloneStateForQueue(state);
  if (copy == nullptr) {
    ReportError(FormatString(kPlayerStateNotOwnedText, clipplayer::EntityNameOf(*this), state != nullptr ? state->GetName().CStr()
                                                                                             : "")
                    .CStr(),
                0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return nullptr;
  }
  copy->SetQueuedCopy(true);
  if (queueMode != 0) {
    CrossFade(copy, fadeLength, playMode, true);
  } else {
    queuedPlays_.push_back(QueuedPlay{playMode, fadeLength, copy});
  }
  return copy;
}

void ClipPlayerComponent::StopAll() {
  for (AnimationPlaybackState* state : states_) state->Stop();
  // Only the waiting entries go; their copies remain in states_.
  queuedPlays_.clear();
}

void ClipPlayerComponent::StopNamed(std::string_view name) {
  for (AnimationPlaybackState* state : states_) {
    // The source name is consulted only for queued copies, so stopping "run" stops the state "run"
    // and each copy made from it.
    const bool queued = (state->GetFlags() & AnimationPlaybackState::kQueuedCopy) != 0;
    if (state->GetName().View() == name || (queued && state->MutableSourceName().View() == name)) state->Stop();
  }
  queuedPlays_.erase(std::remove_if(queuedPlays_.begin(), queuedPlays_.end(),
                                    [name](const QueuedPlay& play) {
                                      return play.copy->MutableSourceName().View() == name;
                                    }),
                     queuedPlays_.end());
}

void ClipPlayerComponent::RewindAll() {
  for (AnimationPlaybackState* state : states_) state->SetTime(0.0f);
}

// An unknown name is ignored without a report. The lookup may build the states first.
void ClipPlayerComponent::RewindNamed(std::string_view name) {
  if (AnimationPlaybackState* state = FindState(name)) state->SetTime(0.0f);
}

void ClipPlayerComponent::Sample() {
  bool any = false;
  for (AnimationPlaybackState* state : states_) {
    if (clipplayer::IsSampled(*state)) any = true;
    // Dirty bits are collected from every state, sampled or not, and before SampleAndApply, so
    // that it sees current flags. That is why the loop does not stop at the first hit.
    updateFlags_ |= state->TakeDirtyBits();
  }
  if (any) SampleAndApply();
}

// Keeps the list sorted and free of duplicates. Adding 3 to {1, 4} finds the place of 4 and gives
// {1, 3, 4}; adding 4 again changes nothing.
void ClipPlayerComponent::AddSynchronizedLayer(int32_t layer) {
  const auto position = std::lower_bound(syncedLayers_.begin(), syncedLayers_.end(), layer);
  if (position == syncedLayers_.end() || *position != layer) syncedLayers_.insert(position, layer);
}

// The stored mode serves states made later from clips whose own mode is 0. Existing states all
// take the new mode, even where their clip names another.
void ClipPlayerComponent::SetWrapMode(int32_t mode) {
  wrapMode_ = mode;
  for (AnimationPlaybackState* state : states_) state->SetWrapMode(mode);
}

void ClipPlayerComponent::SetAnimatePhysics(bool value) {
  animatePhysics_ = value ? 1 : 0;
  // The flag is set before this point because Link reads it to pick the list. A player that is not
  // linked stays so.
  if (!registryLink_.IsLinked()) return;
  if (ClipPlayerRegistry* registry = GetClipPlayerRegistry()) registry->Link(*this);
}

}  // namespace orrery
