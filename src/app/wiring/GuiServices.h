#pragma once

namespace orrery {

// The GUI meets the shell: script behaviours join the GUI pass, and the
// pass reads the input layer's clock and clears its keyboard-captured flag
// before each repaint.
void InstallGuiServices();

}  // namespace orrery
