// Writes the seed corpus of the texture_read fuzz target with the content
// tool's builder: image, cube and volume textures of several formats
// (powers of two and not, with and without mip maps, block-compressed) and
// render textures (2D, cube, depth, multisampled, over-large), in
// both byte orders, with and without layouts, and read by name.
//
// Usage: texture_read_seeds <output folder>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentToolStartup.h"

using namespace orrery;

namespace {

std::string Hex(size_t bytes, unsigned seed) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned value = (static_cast<unsigned>(i) * 37u + seed * 11u) & 0xFF;
    out += digits[value >> 4];
    out += digits[value & 15];
  }
  return out;
}

std::string Textures() {
  // 3 x 2 RGB24 with mip maps: levels 3 x 2 and 1 x 1, 18 + 3 bytes.
  return std::string(R"({"objects": [
    {"localId": 1, "class": "ImageTexture", "fields": {"name": "npot", "width": 3, "height": 2, "imageByteSize": 21,
      "pixelFormat": 3, "hasMipMaps": true, "imageCount": 1, "dimension": 2, "pixelData": ")") +
         Hex(21, 1) + R"("}},
    {"localId": 2, "class": "ImageTexture", "fields": {"name": "dxt", "width": 8, "height": 4, "imageByteSize": 32,
      "pixelFormat": 12, "imageCount": 1, "dimension": 2, "pixelData": ")" + Hex(32, 2) + R"("}},
    {"localId": 3, "class": "ImageTexture", "fields": {"name": "argb4444", "width": 2, "height": 2, "imageByteSize": 8,
      "pixelFormat": 2, "imageCount": 1, "dimension": 2, "keepsPixels": false, "pixelData": ")" + Hex(8, 3) + R"("}},
    {"localId": 4, "class": "CubeImageTexture", "fields": {"name": "cube", "width": 2, "height": 2, "imageByteSize": 20,
      "pixelFormat": 4, "hasMipMaps": true, "imageCount": 6, "dimension": 4, "pixelData": ")" + Hex(120, 4) +
         R"(", "sourceTextures": [{"localId": 1}]}},
    {"localId": 5, "class": "VolumeTexture", "fields": {"name": "volume", "width": 2, "height": 2, "depth": 2,
      "pixelFormat": 1, "hasMipMaps": true, "dataByteSize": 9, "pixelData": ")" + Hex(9, 5) + R"("}},
    {"localId": 6, "class": "ImageTexture", "fields": {"name": "floats", "width": 1, "height": 2, "imageByteSize": 32,
      "pixelFormat": 6, "imageCount": 1, "dimension": 2, "pixelData": ")" + Hex(32, 6) + R"("}},
    {"localId": 7, "class": "ImageTexture", "fields": {"name": "dxt1 npot", "width": 5, "height": 3, "imageByteSize": 16,
      "pixelFormat": 10, "imageCount": 1, "dimension": 2, "pixelData": ")" + Hex(16, 7) + R"("}},
    {"localId": 8, "class": "RenderTargetTexture", "fields": {"name": "monitor", "width": 64, "height": 48,
      "sampleCount": 1, "depthBuffer": 2, "targetFormat": 0, "dimension": 2, "sliceCount": 1}},
    {"localId": 9, "class": "RenderTargetTexture", "fields": {"name": "probe", "width": 32, "height": 32,
      "sampleCount": 1, "depthBuffer": 0, "targetFormat": 2, "dimension": 4, "mipMapped": true}},
    {"localId": 10, "class": "RenderTargetTexture", "fields": {"name": "shadow", "width": 1024, "height": 1024,
      "sampleCount": 1, "depthBuffer": 2, "targetFormat": 1, "dimension": 2}},
    {"localId": 11, "class": "RenderTargetTexture", "fields": {"name": "smooth", "width": 40, "height": 24,
      "sampleCount": 4, "depthBuffer": 1, "targetFormat": 7, "dimension": 2, "writesSrgb": true}}
  ]})";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = fuzz::StartSeedTool(argc, argv);
  if (folder.empty()) return 2;
  return fuzz::WriteSeedInEveryForm(folder, "textures", Textures().c_str(), 9, false) ? 0 : 1;
}
