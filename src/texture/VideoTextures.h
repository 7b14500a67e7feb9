// SEAM (not the texture subsystem): what the application shell asks of the
// video textures. There are no video textures yet, so there is nothing to
// stop. The texture subsystem's own implementation replaces this file.
#pragma once

namespace orrery {

// Every playing video texture stops (the quit sequence).
void StopAllVideoTextures();

}  // namespace orrery
