// Image textures whose pixels the tool draws from a few numbers instead of
// reading a picture file (the built-in resources' default textures):
//
//   {"localId": 10300, "class": "ImageTexture", "fields": {"name": "Default Particle Texture"},
//    "generated": {"kind": "soft-disc", "width": 64, "height": 64, "mipMaps": true}}
//
// Common keys: "width" and "height" (1..1024, default 16), "format"
// ("rgba32" default, "alpha8", "rgb24"), "mipMaps" (default false). Pixel
// (x, y) has y = 0 at the bottom row (texture v = 0). Colours are lists
// of four bytes 0-255. Kinds and their keys:
//
//   solid      "color"
//   soft-disc  a round spot fading from the centre: white with alpha
//              (1 - d^2)^2 for distance d from the centre (1 at the edge);
//              "color" tints it
//   spot-mask  the cone of a spot light seen along its axis: 1 inside a
//              disc of radius "inner" (default 0.7, of the half size),
//              falling smoothly to 0 at "outer" (default 0.95) and 0 on the
//              border pixels, so clamped sampling outside the cone gives 0
//   falloff    a lookup of the lights' distance falloff: texel x holds
//              ComputeLightAttenuation(x / width) in every channel (a
//              strip; use height 1)
//   flat-normal  the normal (0, 0, 1) stored as (128, 128, 255, 255)
//   checker    squares of "cell" pixels (default 4) in "color" and "color2"
//   gradient   "color" at the bottom row to "color2" at the top row
//   panel      an interface frame: a rounded rectangle ("radius" pixels,
//              default 3) with a "border" colour "borderWidth" pixels wide
//              (default 1) around a "fill" colour that blends towards
//              "fill2" from bottom to top; outside the corners transparent
//   check-mark a tick in "color" over transparent pixels
//   arrow      a small triangle pointing "direction" (up, down, left,
//              right) in "color" over transparent pixels
//   glyphs     printable ASCII (codes 32-126) drawn from the tool's own
//              5 x 7 pixel letters, 16 glyphs per row in cells of
//              "cell" (default 8) pixels, in the alpha channel of white
//              pixels; glyph code c sits in cell (c - 32) % 16 of row
//              (c - 32) / 16 counted from the top
//
// A CubeImageTexture is generated as kind "cube-faces": "width" (= height,
// a power of two), "faces" (six colours in the cube's face order +x, -x,
// +y, -y, +z, -z: solid faces) and an optional "marker" colour that fills
// the top-left quarter of every face, and "mipMaps".
#pragma once

#include <string>

#include "core/text/LabeledString.h"
#include "ContentJson.h"

namespace orrery {

class ObjectBase;

bool GeneratePicture(ObjectBase& object, const ContentJson& generated, const std::string& where, LabeledString& error);

}  // namespace orrery
