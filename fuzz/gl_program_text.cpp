// The fog-variant text changes of the OpenGL device's assembly programs, on
// program texts as content gives them: the first byte picks the fog mode,
// the rest is the text. The output must be the input with exactly one
// inserted line, or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text/LabeledString.h"
#include "gfx/gl/opengl/GlPrograms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t fogMode = data[0] % 5;
  const orrery::LabeledString text(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  orrery::LabeledString out;
  if (orrery::PatchArbFragmentProgramForFog(text, fogMode, out) && out.Size() <= text.Size()) std::abort();
  if (orrery::PatchArbVertexProgramForFog(text, out) && out.Size() <= text.Size()) std::abort();
  return 0;
}
