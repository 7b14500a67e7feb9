#include "gfx/d3d/d3d11/D3D11FixedFunctionCode.h"

namespace orrery::d3d11 {

// The token generator's own issue replaces this.
std::unique_ptr<FixedFunctionGenerator> MakeFixedFunctionTokenGenerator() { return nullptr; }

}  // namespace orrery::d3d11
