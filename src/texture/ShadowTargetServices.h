// The shadow code's render textures: pooled shadow maps and screen-space
// shadow textures, made, activated and measured through the texture
// subsystem, and bound to the global property sheet where receivers read
// them. Installed with the texture classes.
#pragma once

namespace orrery {

// Fills the render-texture entries of the shadow services (the others are
// kept).
void InstallShadowTargetServices();

}  // namespace orrery
