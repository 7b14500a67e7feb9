// The texture subsystem's half of a camera's render into a cube texture
// held in memory: which objects qualify, the read-back of a rendered face
// into the texture's pixels and the upload afterwards. Installed with the
// texture classes.
#pragma once

namespace orrery {

void InstallCubeImageReadback();

}  // namespace orrery
