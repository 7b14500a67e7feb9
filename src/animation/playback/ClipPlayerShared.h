// What the clip player's source files share: the frame time its states
// start from, the entity name its reports give, the empty stored box, the
// test of a state that is sampled, and the destruction hook of bound
// objects (ClipPlayerBlending.cpp keeps the table of watched targets).
//
// Main thread, except OnBoundObjectDestroyed (any thread that destroys
// objects).
#pragma once

#include "animation/playback/AnimationPlaybackState.h"
#include "animation/playback/ClipPlayerComponent.h"
#include "core/math/Bounds.h"
#include "core/objects/EntityObject.h"
#include "core/time/FrameTimeManager.h"

namespace orrery::clipplayer {

inline double CurrentFrameTime() {
  const FrameTimeManager* time = GetFrameTimeManager();
  return time != nullptr ? time->GetActiveTime() : 0.0;
}

inline const char* EntityNameOf(ClipPlayerComponent& player) {
  EntityObject* entity = player.GetEntity();
  return entity != nullptr ? entity->GetName() : "";
}

inline CenterExtentBox StoredEmptyBox() { return CenterExtentBox(Vector3(0, 0, 0), Vector3(0, 0, 0)); }

inline bool IsSampled(const AnimationPlaybackState& state) {
  return state.GetClip() != nullptr && state.IsEnabled() && state.GetWeight() > AnimationPlaybackState::kWeightEpsilon;
}

// The players that bound the destroyed object forget their bindings.
void OnBoundObjectDestroyed(InstanceId id);

}  // namespace orrery::clipplayer
