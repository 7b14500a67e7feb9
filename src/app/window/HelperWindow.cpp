/*
 * Ties a hidden SDL window to a heap record: the window's data slot points to the record, and the
 * record points back until the window is destroyed. A close event finds the record through that
 * slot and runs the quit sequence; if accepted, the window goes and the posted quit message ends
 * the main loop. The record outlives the window on that path, so DestroyHelperWindow must still be
 * called to free it and give back its class use.
 */
#include "app/window/HelperWindow.h"

#include <SDL2/SDL.h>

#include "app/ApplicationQuit.h"
#include "app/platform/FatalErrorDialog.h"
#include "app/window/MainMessageLoop.h"
#include "app/platform/VideoSubsystem.h"
#include "core/log/Log.h"

namespace orrery {

namespace {

// The window's data slot that holds its record.
constexpr const char* kRecordDataName = "orrery.helper-window";

int32_t gClassUsers = 0;
HelperWindowRecord* gCurrentRecord = nullptr;

// Both destroying paths call this after SDL_DestroyWindow. Clearing the record's window keeps a
// later DestroyHelperWindow from destroying it twice.
void OnHelperWindowDestroyed(HelperWindowRecord* record) {
  PostQuitMessage(0);
  if (record != nullptr) record->window = nullptr;
}

}  // namespace

bool CheckSystemLibraryVersion() {
  SDL_version linked;
  SDL_GetVersion(&linked);
  return linked.major >= kHelperWindowMinimumSdlMajor;
}

bool RegisterHelperWindowClass() {
  // A failed check leaves the count at 0, so the next call checks again.
  if (gClassUsers == 0 && !CheckSystemLibraryVersion()) {
    AppendLoaderError("%s", kHelperWindowVersionTooOld);
    return false;
  }
  ++gClassUsers;
  return true;
}

void UnregisterHelperWindowClass() {
  if (gClassUsers > 0) --gClassUsers;
}

int32_t GetHelperWindowClassUsers() { return gClassUsers; }

HelperWindowRecord* CreateHelperWindow(const char* title) {
  if (!RegisterHelperWindowClass()) {
    AppendLoaderError("%s", kHelperWindowClassFailed);
    return nullptr;
  }
  auto* record = new HelperWindowRecord();
  if (!EnsureVideoSubsystem(true)) {
    // The class use was already taken above, so each failure from here on returns it: the count
    // goes 0, 1, 0.
    AppendLoaderError(kHelperWindowCreateFailed, SDL_GetError());
    delete record;
    UnregisterHelperWindowClass();
    return nullptr;
  }
  SDL_Window* window = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_UNDEFINED,
                                        SDL_WINDOWPOS_UNDEFINED, 1, 1, SDL_WINDOW_HIDDEN);
  if (window == nullptr) {
    AppendLoaderError(kHelperWindowCreateFailed, SDL_GetError());
    delete record;
    UnregisterHelperWindowClass();
    return nullptr;
  }
  record->window = window;
  SDL_SetWindowData(window, kRecordDataName, record);
  gCurrentRecord = record;
  return record;
}

void DestroyHelperWindow(HelperWindowRecord* record) {
  if (record == nullptr) return;
  if (record->window != nullptr) {
    SDL_Window* window = record->window;
    SDL_SetWindowData(window, kRecordDataName, nullptr);
    SDL_DestroyWindow(window);
    OnHelperWindowDestroyed(record);
  }
  // A helper window created later has replaced the current record; destroying the older one must
  // leave that in place.
  if (gCurrentRecord == record) gCurrentRecord = nullptr;
  delete record;
  UnregisterHelperWindowClass();
}

HelperWindowRecord* GetCurrentHelperWindow() { return gCurrentRecord; }

HelperWindowRecord* GetHelperWindowRecord(WindowHandle window) {
  auto* record =
      window != nullptr ? static_cast<HelperWindowRecord*>(SDL_GetWindowData(window, kRecordDataName)) : nullptr;
  if (record == nullptr) {
    RequestQuit(true, true);
    ShowFatalErrorAndExit(kHelperWindowRecordLost);
  }
  return record;
}

void CloseHelperWindow(HelperWindowRecord* record) {
  // The quit request comes before the record test, so it runs even for a null record; a refusal
  // leaves the window open.
  if (!RequestQuit(true, false)) return;
  if (record == nullptr || record->window == nullptr) return;
  SDL_Window* window = record->window;
  SDL_SetWindowData(window, kRecordDataName, nullptr);
  SDL_DestroyWindow(window);
  OnHelperWindowDestroyed(record);
}

int64_t HelperWindowProc(const SDL_Event& event) {
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
    CloseHelperWindow(GetHelperWindowRecord(SDL_GetWindowFromID(event.window.windowID)));
  }
  return 0;
}

}  // namespace orrery
