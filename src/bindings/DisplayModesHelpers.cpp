/*
 * Answers script queries about the display's resolutions and passes on the cursor-hiding setting;
 * without a display manager the queries return empty values.
 */
#include "bindings/DisplayModesHelpers.h"

namespace orrery {

Resolution CurrentDisplayModeForScript() {
  DisplayManager* display = GetDisplayManager();
  return display != nullptr ? display->GetCurrentResolution() : Resolution{};
}

std::vector<Resolution> DisplayModesForScript() {
  DisplayManager* display = GetDisplayManager();
  return display != nullptr ? display->ListResolutions() : std::vector<Resolution>{};
}

void SetCursorHidingAllowedForScript(bool allowed) {
  DisplayManager* display = GetDisplayManager();
  if (display == nullptr) return;
  display->SetCursorHidingAllowed(allowed);
  // Must follow the line above, so that the re-sent visibility meets the new setting.
  display->SetCursorVisible(display->GetCursorVisible());
}

}  // namespace orrery
