// The player's outer loop: it takes window events and runs one frame
// whenever none is waiting. It takes events without waiting while the
// window is active, while the content runs in the background, and while a
// pause is due after one more frame; otherwise it waits for them (paused,
// frames would only repeat the last one).
#pragma once

#include <cstdint>

union SDL_Event;

namespace orrery {

struct MessageLoopHooks {
  // One frame of the player (FrameTick); null runs none.
  bool (*frameTick)(bool windowless) = nullptr;
  // The device's readiness test: false skips the frame of this pass. Null:
  // ready.
  bool (*isDeviceReady)() = nullptr;
};

// Installs the hooks (copied); a default-constructed set removes them.
void SetMessageLoopHooks(const MessageLoopHooks& hooks);

// Ends the loop: the quit message is taken once no other event waits, and
// the loop returns `exitCode`.
void PostQuitMessage(int32_t exitCode);
bool IsQuitMessagePosted();
// Forgets a posted quit message that no loop took (tests).
void ClearQuitMessage();

// The player's own close request (its work is done): taken by the loop on
// its next pass like a signal's, and not the content's to refuse.
void RequestCloseFromPlayer();

// Runs until the quit message is taken; returns its exit code. SIGINT and
// SIGTERM are close requests while it runs.
int32_t MainMessageLoop();

// Hands one window event to the procedure of the window it belongs to (the
// main window's, the helper window's); events of other windows are
// dropped. SDL_QUIT is a close request.
void DispatchWindowEvent(const SDL_Event& event);
// The close request of a signal or of the window system: the main window's
// close, else the helper window's, else the quit sequence directly.
void DeliverCloseRequest();

}  // namespace orrery
