// Input-method composition: text typed through a system input method (for
// languages whose characters are composed from several keystrokes) reaches
// the input axis manager as the composition in progress (its text and
// caret) while it is composed, and as typed text once committed (committed
// text arrives as ordinary text events, which the window layer appends).
//
// The window procedure offers every event to HandleImeMessage. The input
// method is attached while the input axis manager wants composition
// (InputAxisManager::IsImeEnabled) and detached otherwise; a mouse click
// commits the composition in progress as typed text; the input method
// places its windows where scripts put the composition cursor.
//
// Main thread only (inside the window procedure).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/math/Vector2.h"

union SDL_Event;

namespace orrery {

// How far below the content's text cursor the input method's windows go.
inline constexpr int32_t kImeCandidateOffsetY = 30;

// True when the event is fully handled (the window procedure answers with
// `result`); false when it goes on with its own handling.
bool HandleImeMessage(const SDL_Event& event, int64_t& result);

// Whether the window's input method is attached (composition wanted).
bool IsImeAttached();
// The rectangle last handed to the input method for its windows (window
// pixels): the composition cursor position, kImeCandidateOffsetY lower.
Vector2 GetImeCandidatePosition();
// Forgets the attachment state and the last position (tests).
void ResetImeComposition();

}  // namespace orrery
