// What materials need of texture objects: the texture that a stored
// reference names, and the instance id of a texture. The texture system sits
// above the shader library and installs these at start-up; until then no
// stored texture reference resolves.
#pragma once

#include "core/CoreTypes.h"

namespace orrery {

class BindableTexture;

struct TextureObjectServices {
  // The texture with that instance id (loaded on demand), or null when the
  // id is 0, names nothing or names an object that is not a texture.
  BindableTexture* (*resolve)(InstanceId id);
  // 0 for null.
  InstanceId (*instanceIdOf)(const BindableTexture* texture);
};

// Installs the services (null puts the defaults back).
void SetTextureObjectServices(const TextureObjectServices* services);
const TextureObjectServices& GetTextureObjectServices();

}  // namespace orrery
