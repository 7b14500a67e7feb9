// The one entry that turns shader-definition text into a ShaderObject for
// the current device: the front end parses the text, the tree is converted
// (device state objects made, program variants compiled), fallbacks and pass
// references are resolved by name, and what the device cannot run is
// dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "render/device/RenderDeviceTypes.h"

namespace orrery {

class ShaderObject;
class ShaderCompileErrorList;
struct ShaderParseTree;

// Empties the list's entries (those not kept), parses, and converts the
// tree unless the list then holds an error. The caller owns the returned
// tree (null when parsing failed) and destroys it with
// DestroyShaderParseTree. Null result on parse errors or when no sub-shader
// can run. `dependencies`: in collecting mode (resolveFromDependencies
// false) it is emptied and receives every shader the text names; otherwise
// names are looked up among its entries only.
ShaderObject* ShaderSourceCompiler(const char* text, int32_t length, std::vector<ObjectRef>& dependencies,
                                   bool resolveFromDependencies, ShaderParseTree** outTree,
                                   ShaderCompileErrorList* errors, RendererKind kind);

// The built-in fallback shader's definition text.
const char* GetFallbackShaderSource();

}  // namespace orrery
