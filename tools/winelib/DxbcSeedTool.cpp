// Writes shader containers for the container tests' fixtures and the
// container fuzz target's seeds: each program of the HLSL table compiled
// by Wine's D3DCompile ("<name>.dxbc"), and from each our writer's
// variants: the container rebuilt from only its signatures and program
// ("<name>-rebuilt.dxbc") and that one with the fog element added to both
// signatures ("<name>-fog.dxbc"). A Winelib program:
//   build/winelib/run-under-wine.sh build/tools/winelib/dxbc_seed_tool.exe.so <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/d3d/d3d11/DxbcContainer.h"
#include "gfx/d3d/d3d11/win32/HlslCompile.h"
#include "gfx/d3d/d3d11/win32/HlslPrograms.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) return false;
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orrery;
  if (argc != 2) {
    std::fprintf(stderr, "usage: dxbc_seed_tool <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  int failures = 0;
  for (const test::HlslProgram& program : test::kHlslPrograms) {
    std::vector<uint8_t> container;
    std::string message;
    if (!test::CompileHlsl(program.text, program.profile, container, &message)) {
      std::fprintf(stderr, "%s: not compiled: %s\n", program.name, message.c_str());
      ++failures;
      continue;
    }
    std::vector<d3d11::DxbcChunkView> chunks;
    d3d11::DxbcProgramChunks found;
    if (!d3d11::ParseDxbcChunks(container.data(), container.size(), chunks) ||
        !d3d11::FindProgramChunks(chunks, &found)) {
      std::fprintf(stderr, "%s: the compiler's container has no program chunks\n", program.name);
      ++failures;
      continue;
    }
    auto source = [](const d3d11::DxbcChunkView& chunk) {
      return d3d11::DxbcChunkSource{chunk.fourCC, chunk.data, chunk.size};
    };
    const d3d11::DxbcChunkSource kept[3] = {source(chunks[found.inputSignature]),
                                            source(chunks[found.outputSignature]), source(chunks[found.program])};
    std::vector<uint8_t> rebuilt;
    d3d11::BuildDxbcContainer(kept, 3, rebuilt);
    std::vector<uint8_t> input, output, extended;
    bool fog = d3d11::AddSignatureElement(chunks[found.inputSignature], false, input) &&
               d3d11::AddSignatureElement(chunks[found.outputSignature], true, output);
    if (fog) {
      const d3d11::DxbcChunkSource withFog[3] = {
          {d3d11::kInputSignatureFourCC, input.data(), static_cast<uint32_t>(input.size())},
          {d3d11::kOutputSignatureFourCC, output.data(), static_cast<uint32_t>(output.size())},
          source(chunks[found.program])};
      d3d11::BuildDxbcContainer(withFog, 3, extended);
    }
    const std::string base = folder + "/" + program.name;
    if (!WriteFile(base + ".dxbc", container) || !WriteFile(base + "-rebuilt.dxbc", rebuilt) ||
        (fog && !WriteFile(base + "-fog.dxbc", extended))) {
      std::fprintf(stderr, "%s: not written to %s\n", program.name, folder.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
