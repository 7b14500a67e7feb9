// The Direct3D 9 device's reading of shader-assembly texts (content): the
// kind of a vertex program, the scans of declared registers and defined
// constants, and both fog patchers, over arbitrary texts. The first byte
// picks the fog mode (bits 0-1) and the first free constant register (the
// rest, times two); the text follows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gfx/d3d/d3d9/D3D9ProgramText.h"

using namespace orrery::d3d9;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t mode = data[0] & 3;
  const int32_t firstFree = (data[0] >> 2) * 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const int32_t kind = D3D9VertexProgramKind(text, (data[0] & 0x80) != 0 ? 30 : 20);
  if (kind < 0 || kind > 3) std::abort();
  const int32_t outputs = HighestDeclaredRegister(text, 'o');
  const int32_t inputs = HighestDeclaredRegister(text, 'v');
  const int32_t constants = HighestDefinedConstant(text);
  if (outputs < -1 || inputs < -1 || constants < -1) std::abort();
  std::string vertex;
  if (PatchVertexFogVariant(text, vertex)) {
    // The variant keeps the text's first line and grows by a declaration and
    // one copied line at most.
    if (vertex.compare(0, text.find('\n') + 1, text.substr(0, text.find('\n') + 1)) != 0) std::abort();
    if (vertex.size() > 2 * text.size() + 64) std::abort();
    if (outputs > kFogHighestFreeRegister) std::abort();
  }
  std::string pixel;
  if (PatchPixelFogVariant(text, mode, firstFree, pixel)) {
    if (mode < 1 || inputs > kFogHighestFreeRegister || firstFree + 1 >= kPixelModel3Constants) std::abort();
    // Each colour output becomes a register of the same length; the fog
    // lines add a bounded tail.
    if (pixel.size() > text.size() + 256) std::abort();
  }
  return 0;
}
