#include "texture/VideoTextures.h"

namespace orrery {

void StopAllVideoTextures() {}

}  // namespace orrery
