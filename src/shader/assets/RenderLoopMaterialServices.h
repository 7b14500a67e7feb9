// Gives the render loop the materials and shaders it draws with: material
// references resolved with a class check, the default material, queues,
// the technique (sub-shader) of each render path, pass tags and pass
// application.
#pragma once

namespace orrery {

void InstallRenderLoopMaterialServices();

}  // namespace orrery
