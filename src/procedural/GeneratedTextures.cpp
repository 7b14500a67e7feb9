/*
 * Gives callers an empty function to link against and call.
 */
#include "procedural/GeneratedTextures.h"

namespace orrery {

void ReuploadGeneratedTextures() {}

}  // namespace orrery
