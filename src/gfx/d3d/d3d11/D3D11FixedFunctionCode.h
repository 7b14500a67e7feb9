// What a generator of fixed-function programs gives the Direct3D 11
// device for one stage of a key: the shader container, the constant
// buffer's size, the entries that copy constant-block slots into it and
// the places of the built-in matrices. The device's program cache calls a
// generator through this interface (the compiled-text path below feature
// level 10 and the token path above it are two such generators). Plain code.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/d3d/d3d11/D3D11FixedFunctionKey.h"

namespace orrery::d3d11 {

// One constant-block slot copied into the program's buffer.
struct FixedParameterEntry {
  int32_t slot = 0;
  uint32_t offset = 0;  // bytes into the buffer
  uint32_t size = 16;
};

struct FixedProgramCode {
  std::vector<uint8_t> container;
  uint32_t bufferBytes = 0;  // 0: the program reads no constant buffer
  std::vector<FixedParameterEntry> parameters;
  // Byte offsets of the built-ins (column-major 4 x 4 matrices; -1 unused).
  int32_t modelViewProjectionOffset = -1;
  int32_t modelViewOffset = -1;
  int32_t textureMatrixOffsets[kFixedDrawnUnits] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

class FixedFunctionGenerator {
 public:
  virtual ~FixedFunctionGenerator() = default;
  // False (and nothing usable in *out) when the key's program cannot be
  // made; the cache then keeps the key without shaders.
  virtual bool GenerateVertex(const FixedFunctionKey& key, FixedProgramCode* out) = 0;
  virtual bool GeneratePixel(const FixedFunctionKey& key, FixedProgramCode* out) = 0;
};

// The token path's generator (shader model 4.0 written directly, feature
// level 10_0 and above; D3D11FixedFunctionTokens.h).
std::unique_ptr<FixedFunctionGenerator> MakeFixedFunctionTokenGenerator();

}  // namespace orrery::d3d11
