/*
 * Keeps up to four SDL controllers open in a fixed array of slots and reads their triggers by slot
 * number. Loading starts SDL's subsystem and sets the flag that finding, binding and reading check
 * first. A caller looks for a free slot, binds a device index to it and then reads by slot;
 * unloading closes the slots before the subsystem stops.
 */
#include "app/input/GameControllerLibrary.h"

#include <SDL2/SDL.h>

#include <array>

#include "app/input/InputNames.h"
#include "core/log/Log.h"

namespace orrery {

namespace {

bool gLoaded = false;
std::array<SDL_GameController*, kGameControllerSlotCount> gSlots{};

// The 64-bit parameter holds signed and unsigned slot numbers alike, so a huge uint32_t fails the
// upper bound instead of turning negative.
bool SlotInRange(int64_t slot) { return slot >= 0 && slot < kGameControllerSlotCount; }

bool SlotConnected(int32_t slot) {
  SDL_GameController* controller = gSlots[static_cast<size_t>(slot)];
  return controller != nullptr && SDL_GameControllerGetAttached(controller) == SDL_TRUE;
}

// SDL's trigger range is 0 to 32767.
float TriggerValue(SDL_GameController* controller, SDL_GameControllerAxis axis) {
  const Sint16 raw = SDL_GameControllerGetAxis(controller, axis);
  // Readings of zero or less count as released; 16384 gives about 0.5.
  return raw <= 0 ? 0.0f : static_cast<float>(raw) / 32767.0f;
}

}  // namespace

bool LoadGameControllerLibrary() {
  if (gLoaded) return true;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    LogPrintf(kControllerLibraryMissingFormat, SDL_GetError());
    return false;
  }
  gLoaded = true;
  return true;
}

void UnloadGameControllerLibrary() {
  if (!gLoaded) return;
  // Must come before the subsystem quits, or the array would keep pointers to controllers SDL has
  // already freed.
  for (int32_t slot = 0; slot < kGameControllerSlotCount; ++slot) ReleaseGameControllerSlot(slot);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  gLoaded = false;
}

bool IsGameControllerLibraryLoaded() { return gLoaded; }

uint32_t GameControllerGetState(uint32_t slot, GameControllerState& state) {
  state = GameControllerState();
  if (!gLoaded || !SlotInRange(slot) || !SlotConnected(static_cast<int32_t>(slot))) {
    return kGameControllerNotConnected;
  }
  SDL_GameController* controller = gSlots[slot];
  state.leftTrigger = TriggerValue(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  state.rightTrigger = TriggerValue(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  return 0;
}

bool IsGameControllerDevice(int32_t deviceIndex) {
  return gLoaded && SDL_IsGameController(deviceIndex) == SDL_TRUE;
}

bool FindFreeGameControllerSlot(uint32_t usedMask, int32_t& slot) {
  if (!gLoaded) return false;
  for (int32_t candidate = 0; candidate < kGameControllerSlotCount; ++candidate) {
    // With usedMask 3, slots 0 and 1 are passed over even when empty, so slot 2 is tried first.
    if ((usedMask & (1u << candidate)) != 0 || SlotConnected(candidate)) continue;
    slot = candidate;
    return true;
  }
  return false;
}

bool BindGameControllerSlot(int32_t slot, int32_t deviceIndex) {
  if (!gLoaded || !SlotInRange(slot)) return false;
  // Closes the previous occupant before its pointer is overwritten; if the open below fails, the
  // slot stays empty.
  ReleaseGameControllerSlot(slot);
  SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
  if (controller == nullptr) return false;
  gSlots[static_cast<size_t>(slot)] = controller;
  return true;
}

void ReleaseGameControllerSlot(int32_t slot) {
  if (!SlotInRange(slot)) return;
  SDL_GameController*& controller = gSlots[static_cast<size_t>(slot)];
  if (controller != nullptr) SDL_GameControllerClose(controller);
  controller = nullptr;
}

}  // namespace orrery
