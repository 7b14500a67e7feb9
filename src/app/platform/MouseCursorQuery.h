// Where the mouse cursor is: the window it is over and its position in that
// window's client area, as the frame tick's mouse-inside-window test reads
// it once per frame.
#pragma once

#include <cstdint>

#include "app/platform/DisplayPlatform.h"

namespace orrery {

// False when the cursor cannot be read (no window system, or the cursor is
// over none of the player's windows); otherwise the window under it and the
// position relative to that window's client area (outside it while the
// window holds the mouse during a drag).
bool ReadCursorOverWindow(WindowHandle& window, int32_t& clientX, int32_t& clientY);

}  // namespace orrery
