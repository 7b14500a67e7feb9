// The game-controller library: SDL's game-controller layer, which knows the
// button and axis layout of common gamepads. Controllers it knows get their
// two analogue triggers from it (the raw joystick reading of a trigger is
// often shared with another axis). It is started at run time, so the
// player runs where it is missing.
//
// The library's controllers sit in four slots. A controller that the input
// devices open and the library knows is bound to the first free slot; its
// triggers are then read by slot.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr int32_t kGameControllerSlotCount = 4;
// Answer of GameControllerGetState for a slot with no connected controller.
inline constexpr uint32_t kGameControllerNotConnected = 1167;

// One reading of a controller: the triggers from 0 (released) to 1.
struct GameControllerState {
  float leftTrigger = 0.0f;
  float rightTrigger = 0.0f;
};

// Starts the library; false (with a log line) when it cannot be started.
bool LoadGameControllerLibrary();
// Releases every slot and stops the library.
void UnloadGameControllerLibrary();
bool IsGameControllerLibraryLoaded();

// 0 with the slot's reading when a connected controller is bound to it;
// kGameControllerNotConnected otherwise (also without the library).
uint32_t GameControllerGetState(uint32_t slot, GameControllerState& state);

// Whether the library knows the joystick device (SDL device index).
bool IsGameControllerDevice(int32_t deviceIndex);

// The first slot whose bit is clear in usedMask and that holds no connected
// controller; false without the library or when none is free.
bool FindFreeGameControllerSlot(uint32_t usedMask, int32_t& slot);
// Opens the device through the library into the slot (a controller left
// there disconnected is released first). False without the library, for a
// slot out of range or when the library refuses the device.
bool BindGameControllerSlot(int32_t slot, int32_t deviceIndex);
void ReleaseGameControllerSlot(int32_t slot);

}  // namespace orrery
