// Gives the render pipeline's renderers their own material copies: made
// from the shared material on first use (MaterialAsset::CreateInstanceCopy)
// and destroyed with the renderer that owns them.
#pragma once

namespace orrery {

void InstallRendererMaterialServices();

}  // namespace orrery
