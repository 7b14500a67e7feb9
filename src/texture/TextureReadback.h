// What reading the back buffer into a texture needs of the cameras: the
// pixel origin of the current camera's screen rectangle. The cameras sit
// above the textures and install the provider; without one the origin is
// (0, 0).
#pragma once

#include <cstdint>

namespace orrery {

using ReadbackOriginProvider = void (*)(int32_t* x, int32_t* y);
void SetReadbackOriginProvider(ReadbackOriginProvider provider);
void GetReadbackOrigin(int32_t* x, int32_t* y);

}  // namespace orrery
