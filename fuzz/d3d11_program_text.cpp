// The Direct3D 11 device's program texts over arbitrary input: the tag and
// letter-pair decoding, the container checks, the input-signature cut and
// both fog patches on whatever the text decodes to; the raw input is also
// taken as bytes, so that the token walker sees containers the text form
// would make long. Whatever a patch returns must read back as a container
// with our checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "gfx/d3d/d3d11/D3D11FogPatch.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/DxbcContainer.h"

namespace {

void Exercise(const uint8_t* bytes, size_t size) {
  (void)orrery::d3d11::CheckProgramBytes(bytes, size);
  std::vector<uint8_t> out;
  if (orrery::d3d11::CutInputSignature(bytes, size, out)) {
    std::vector<orrery::d3d11::DxbcChunkView> chunks;
    if (!orrery::d3d11::ParseDxbcChunks(out.data(), out.size(), chunks) || chunks.size() != 1) std::abort();
  }
  for (int32_t mode = 0; mode <= 3; ++mode) {
    const bool made = mode == 0 ? orrery::d3d11::PatchVertexProgramForFog(bytes, size, out)
                                : orrery::d3d11::PatchPixelProgramForFog(bytes, size, mode, out);
    if (made && (!orrery::d3d11::HasValidDxbcChecksum(out.data(), out.size()) ||
                 !orrery::d3d11::CheckProgramBytes(out.data(), out.size())))
      std::abort();
    if (!made && !out.empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orrery::d3d11::DecodedProgramText decoded;
  if (orrery::d3d11::DecodeProgramText(std::string_view(reinterpret_cast<const char*>(data), size), &decoded)) {
    if (decoded.bytes.empty() || decoded.bytes.size() > size / 2) std::abort();
    Exercise(decoded.bytes.data(), decoded.bytes.size());
  }
  Exercise(data, size);
  return 0;
}
