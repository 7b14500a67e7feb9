// The shadow code's shaders: the shadow-caster and shadow-collector passes
// of materials and shaders, the global sheet's shadow values and the
// shadow keywords. Installed at start-up beside the render loop's material
// services.
#pragma once

namespace orrery {

// Fills the shader entries of the shadow services (the others are kept).
void InstallShadowShaderServices();

}  // namespace orrery
