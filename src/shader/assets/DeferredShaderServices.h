// The deferred-lighting path's light material: made on first use from the
// player's own light shader, hidden and kept through level loads like the
// other built-in objects. Installed at start-up beside the shadow code's
// shader services.
#pragma once

namespace orrery {

void InstallDeferredShaderServices();

}  // namespace orrery
