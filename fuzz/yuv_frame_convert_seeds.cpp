// Writes the seed corpus of the yuv_frame_convert fuzz target: frames that
// fit their textures (even and odd sides, a one-pixel-wide picture, a
// picture inside larger planes at an offset, an odd height with the plane's
// extra row), each a 16-byte header followed by plane bytes.
//
// Usage: yuv_frame_convert_seeds <output folder>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Seed {
  const char* name;
  uint8_t textureWidth, textureHeight, pictureWidth, pictureHeight, pictureX, pictureY;
  uint8_t yWidth, yHeight, uvWidth, uvHeight, ySlack, uvSlack, chromaStep;
};

const Seed kSeeds[] = {
    {"even", 16, 8, 16, 8, 0, 0, 16, 8, 8, 4, 0, 0, 1},
    {"odd_width", 17, 8, 17, 8, 0, 0, 17, 8, 9, 4, 1, 1, 1},
    {"one_wide", 1, 6, 1, 6, 0, 0, 1, 6, 1, 3, 0, 0, 1},
    {"offset_in_larger_planes", 20, 10, 20, 10, 6, 4, 32, 16, 16, 8, 0, 0, 1},
    {"odd_height_with_extra_row", 6, 5, 6, 5, 0, 0, 6, 6, 3, 3, 2, 0, 1},
    {"no_chroma_advance", 8, 4, 8, 4, 0, 0, 8, 4, 1, 2, 0, 0, 0},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : kSeeds) {
    std::vector<uint8_t> bytes = {seed.textureWidth, seed.textureHeight, seed.pictureWidth, seed.pictureHeight,
                                  seed.pictureX,     seed.pictureY,      seed.yWidth,       seed.yHeight,
                                  seed.uvWidth,      seed.uvHeight,      seed.ySlack,       seed.uvSlack,
                                  seed.chromaStep,   1,                  0,                 0};
    // Studio-range luma and chroma around grey.
    for (int32_t i = 0; i < 64; ++i) bytes.push_back(static_cast<uint8_t>(16 + (i * 37) % 220));
    const std::string path = std::string(argv[1]) + "/" + seed.name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      std::fprintf(stderr, "%s could not be written\n", path.c_str());
      if (file != nullptr) std::fclose(file);
      return 1;
    }
    std::fclose(file);
  }
  return 0;
}
