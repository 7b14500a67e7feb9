/*
 * Offers the token path's two program writers through the generator interface, so the caller needs
 * only the factory.
 */
#include "gfx/d3d/d3d11/D3D11FixedFunctionCode.h"

#include "gfx/d3d/d3d11/D3D11FixedFunctionTokens.h"

namespace orrery::d3d11 {

namespace {

// Holds no state; each call passes the writer's success or failure straight back.
class TokenGenerator final : public FixedFunctionGenerator {
 public:
  bool GenerateVertex(const FixedFunctionKey& key, FixedProgramCode* out) override {
    return GenerateFixedFunctionVertexProgram(key, out);
  }
  bool GeneratePixel(const FixedFunctionKey& key, FixedProgramCode* out) override {
    return GenerateFixedFunctionPixelProgram(key, out);
  }
};

}  // namespace

std::unique_ptr<FixedFunctionGenerator> MakeFixedFunctionTokenGenerator() { return std::make_unique<TokenGenerator>(); }

}  // namespace orrery::d3d11
