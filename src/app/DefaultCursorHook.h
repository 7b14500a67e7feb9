// SEAM (not the cursor service): where the application settings hand over
// the default cursor once the graphics device exists. The cursor service
// (SetDefaultCursor: a cursor made from the texture with the hot spot, or the
// system arrow for a null texture) is not built yet; until the program's
// start-up installs it, the hand-over does nothing.
#pragma once

namespace orrery {

class ObjectBase;

// texture: the cursor image (a texture object), or null for the system arrow.
using DefaultCursorSetter = void (*)(ObjectBase* texture, float hotSpotX, float hotSpotY);

// Null removes the setter.
void SetDefaultCursorSetter(DefaultCursorSetter setter);
// Calls the installed setter; false when none is installed.
bool SetDefaultCursor(ObjectBase* texture, float hotSpotX, float hotSpotY);

}  // namespace orrery
