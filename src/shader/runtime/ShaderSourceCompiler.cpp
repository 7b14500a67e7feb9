// Until the shader-definition front end lands, only the built-in fallback
// text compiles (into the object it describes, built directly); every
// other text yields no object, so shader assets draw with the fallback.
#include "shader/runtime/ShaderSourceCompiler.h"

#include <cstring>
#include <string>

#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery {

namespace {

std::string& LastName() {
  static std::string* name = new std::string;
  return *name;
}

ShaderObject* BuildFallbackObject() {
  RenderDevice* device = GetRenderDevice();
  ShaderObject* shader = new ShaderObject;
  shader->defaultProperties = new MaterialPropertySheet;
  const int32_t tint = MakePropertyNameId("tint");
  shader->defaultProperties->MarkColorProperty(tint);
  const float white[4] = {1, 1, 1, 1};
  shader->defaultProperties->SetVector(tint, white);
  SubShader* subShader = new SubShader;
  ShaderPass* pass = new ShaderPass;
  if (device != nullptr) {
    pass->blendState = device->CreateBlendState(&pass->blendDesc);
    const DepthStateDesc depth = {1, {0, 0, 0}, 4};
    pass->depthState = device->CreateDepthState(&depth);
    const RasterStateDesc raster = {2, 0.0f, 0.0f};
    pass->rasterState = device->CreateRasterState(&raster);
  }
  pass->color.vectorPropertyId = tint;
  subShader->AppendPass(pass);
  subShader->passCount = 1;
  subShader->propertyIds.push_back(tint);
  shader->subShaders.push_back(subShader);
  if (!subShader->RemoveUnsupportedPasses(shader->defaultProperties)) {
    delete subShader;
    shader->subShaders.clear();
  }
  for (SubShader* s : shader->subShaders) s->ComputeChannelMask(shader->defaultProperties);
  LastName() = "Hidden/Orrery Fallback";
  return shader;
}

}  // namespace

ShaderObject* ShaderSourceCompiler(const char* text, int32_t length, std::vector<ObjectRef>& dependencies,
                                   bool resolveFromDependencies, ShaderParseTree** outTree, ShaderCompileErrorList*,
                                   RendererKind) {
  if (outTree != nullptr) *outTree = nullptr;
  if (!resolveFromDependencies) dependencies.clear();
  LastName().clear();
  const char* fallback = GetFallbackShaderSource();
  if (text != nullptr && length >= 0 && static_cast<size_t>(length) == std::strlen(fallback) &&
      std::memcmp(text, fallback, static_cast<size_t>(length)) == 0)
    return BuildFallbackObject();
  return nullptr;
}

void DestroyCompiledParseTree(ShaderParseTree*) {}

const char* GetLastParsedShaderName() { return LastName().c_str(); }
void SetLastParsedShaderName(const char* name) { LastName() = name != nullptr ? name : ""; }

const char* GetFallbackShaderSource() { return "shader \"Hidden/Orrery Fallback\" { }"; }

}  // namespace orrery
