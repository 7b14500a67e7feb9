// SEAM (procedural materials are not built yet): what the textures ask of
// the generated (procedural) materials. There are no generated textures, so
// there is nothing to upload again; the subsystem's own implementation
// replaces this file.
#pragma once

namespace orrery {

// Uploads the textures of every generated material again (after a global
// re-upload of textures).
void ReuploadGeneratedTextures();

}  // namespace orrery
