// The OpenGL ES 2 device's generator of fixed-function program texts on
// keys of any field values: a key's combiner words come from shader
// definitions that content gives, and its counts and modes from device
// state that content steers. The texts must come out whole (no stray
// terminator, a main function closed) whatever the key holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gfx/gl/gles2/FixedFunctionKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orrery::FixedFunctionKey key;
  orrery::FixedFunctionKey::Init(key);
  // The key's bytes, field by field as they lie (unit count, light count and
  // modes may be anything).
  std::memcpy(&key, data, size < sizeof(key) ? size : sizeof(key));
  for (int32_t stage = 0; stage < 2; ++stage) {
    const std::string text = stage == 0 ? orrery::GenerateVertexShaderText(key) : orrery::GenerateFragmentShaderText(key);
    if (text.find('\0') != std::string::npos) std::abort();
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "}\n") != 0) std::abort();
  }
  return 0;
}
