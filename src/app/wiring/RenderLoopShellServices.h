// The shell's answers to the render loop: the current quality level's
// per-pixel light budget, and the display manager's screen height for the
// back-buffer viewports.
#pragma once

namespace orrery {

void InstallRenderLoopShellServices();

}  // namespace orrery
