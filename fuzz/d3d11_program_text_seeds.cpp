// Seeds of d3d11_program_text: the containers Wine's HLSL compiler wrote
// (the Direct3D 11 tests' fixtures, which the Winelib seed tool made),
// each as program text under every tag of the table, with line breaks
// between its pairs, and as bytes; and the fog-patched containers.
// Usage: d3d11_program_text_seeds <fixture folder> <output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/D3D11FogPatch.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"

namespace {

void Write(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream file(path, std::ios::binary);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <fixture folder> <output folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path output = argv[2];
  std::filesystem::create_directories(output);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() != ".dxbc") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string stem = entry.path().stem().string();
    Write(output / (stem + ".bytes"), bytes.data(), bytes.size());
    for (const orrery::d3d11::ProgramTextTag& tag : orrery::d3d11::kProgramTextTags) {
      std::string text = orrery::d3d11::EncodeProgramText(tag.text, bytes.data(), bytes.size());
      Write(output / (stem + "." + tag.text + ".txt"), text.data(), text.size());
      ++count;
    }
    std::string broken = orrery::d3d11::EncodeProgramText("ps_4_0", bytes.data(), bytes.size());
    for (size_t i = 64; i < broken.size(); i += 64) broken.insert(i, "\n");
    Write(output / (stem + ".lines.txt"), broken.data(), broken.size());
    std::vector<uint8_t> patched;
    if (orrery::d3d11::PatchVertexProgramForFog(bytes.data(), bytes.size(), patched))
      Write(output / (stem + ".vertex-fog"), patched.data(), patched.size());
    for (int32_t mode = 1; mode <= 3; ++mode) {
      if (orrery::d3d11::PatchPixelProgramForFog(bytes.data(), bytes.size(), mode, patched))
        Write(output / (stem + ".pixel-fog" + std::to_string(mode)), patched.data(), patched.size());
    }
    count += 2;
  }
  std::printf("%d seeds\n", count);
  return count > 0 ? 0 : 1;
}
