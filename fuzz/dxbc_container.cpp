// The shader containers that reach the Direct3D 11 device from content:
// arbitrary bytes through every reader (the chunk table, the program
// chunks, both signatures), the fog extension of each signature, and the
// checksum; a container rebuilt by our writer from what was read must
// read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gfx/d3d/d3d11/DxbcContainer.h"

using namespace orrery::d3d11;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ComputeDxbcChecksum(data, size);
  (void)HasValidDxbcChecksum(data, size);
  std::vector<DxbcChunkView> chunks;
  if (!ParseDxbcChunks(data, size, chunks)) return 0;
  for (const DxbcChunkView& chunk : chunks) {
    if (chunk.data < data || chunk.data + chunk.size > data + size) std::abort();
  }
  DxbcChunkView first;
  if (!chunks.empty() && !FindDxbcChunk(data, size, chunks[0].fourCC, &first)) std::abort();
  DxbcProgramChunks found;
  if (!FindProgramChunks(chunks, &found)) return 0;
  std::vector<DxbcChunkSource> sources;
  for (const size_t index : {found.inputSignature, found.outputSignature, found.program}) {
    const DxbcChunkView& chunk = chunks[index];
    std::vector<DxbcSignatureElement> elements;
    if (index != found.program && ReadDxbcSignature(chunk, elements)) {
      std::vector<uint8_t> extended;
      if (AddSignatureElement(chunk, index == found.outputSignature, extended)) {
        std::vector<DxbcSignatureElement> again;
        const DxbcChunkView view{chunk.fourCC, extended.data(), static_cast<uint32_t>(extended.size())};
        if (!ReadDxbcSignature(view, again) || again.size() != elements.size() + 1) std::abort();
      }
      const std::vector<uint8_t> written = WriteDxbcSignatureData(elements);
      std::vector<DxbcSignatureElement> reread;
      const DxbcChunkView view{chunk.fourCC, written.data(), static_cast<uint32_t>(written.size())};
      if (!ReadDxbcSignature(view, reread) || reread.size() != elements.size()) std::abort();
    }
    sources.push_back(DxbcChunkSource{chunk.fourCC, chunk.data, chunk.size});
  }
  std::vector<uint8_t> rebuilt;
  if (!BuildDxbcContainer(sources.data(), sources.size(), rebuilt)) std::abort();
  std::vector<DxbcChunkView> reread;
  if (!ParseDxbcChunks(rebuilt.data(), rebuilt.size(), reread) || reread.size() != 3) std::abort();
  if (!HasValidDxbcChecksum(rebuilt.data(), rebuilt.size())) std::abort();
  return 0;
}
