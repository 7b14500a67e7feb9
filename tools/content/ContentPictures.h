// Image textures built from PNG and JPEG files: an object description may
// name a picture file, which the player's own loader decodes into the
// texture (its size and format follow the picture), optionally compressed
// to DXT and with mip maps:
//
//   {"localId": 3000, "class": "ImageTexture", "fields": {"name": "Surface"},
//    "picture": {"file": "surface.png", "compression": "dxt", "mipMaps": true}}
//
// "compression": "none" (default), "dxt" or "dxt-high". A relative file is
// taken from the folder the build names (the description's folder for
// `orrery-content build`).
#pragma once

#include <string>

#include "core/text/LabeledString.h"
#include "ContentJson.h"

namespace orrery {

class ObjectBase;

bool ImportPicture(ObjectBase& object, const ContentJson& picture, const std::string& folder, const std::string& where,
                   LabeledString& error);

}  // namespace orrery
