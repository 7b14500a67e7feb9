// Gives the render pipeline's renderers and transient nodes their
// per-object property blocks (made, copied and freed here, where the block
// type lives).
#pragma once

namespace orrery {

void InstallRendererPropertyBlockServices();

}  // namespace orrery
