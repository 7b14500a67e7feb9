// The messages the application sends to every active entity: the pause
// state changed (bool: paused), the window's focus changed (bool: has
// focus), the application is about to quit (no argument) and a level was
// loaded (int: its build-list index).
#pragma once

#include <cstdint>

#include "core/objects/MessageIdentifier.h"

namespace orrery {

extern MessageIdentifier kPauseChangedMessage;
extern MessageIdentifier kFocusChangedMessage;
extern MessageIdentifier kApplicationQuitMessage;
extern MessageIdentifier kLevelLoadedMessage;

// Each sends its message with its argument to every active entity.
void BroadcastPauseChangedMessage(bool paused);
// Only to content newer than the version that introduced the message.
void BroadcastFocusChangedMessage(bool hasFocus);
void BroadcastApplicationQuitMessage();
void BroadcastLevelLoadedMessage(int32_t levelIndex);

}  // namespace orrery
