// Script behaviours with a GUI method as GUI callers: the script bridge's
// GUI services (each behaviour's control-id list, joining and leaving the
// GUI pass, the clip stack and call framing around its GUI method, the
// current event's kind) are this subsystem's.
#pragma once

#include "objectstore/GuiEvent.h"

namespace orrery {

// Fills the GUI entries of the script behaviours' services.
void InstallGuiBehaviourServices();
// Hands one event from the input layer to the GUI input state (nothing
// before the GUI exists).
void PostGuiEventToGui(const GuiEvent& event);
// The frame's two passes: every queued event, then the repaint.
void RunGuiInputPass();
void RunGuiRepaintPass();
// Whether the GUI had the mouse after the last pass.
bool GuiHadMouse();

}  // namespace orrery
