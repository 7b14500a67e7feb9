// Feeds arbitrary bytes to the shader-definition front end.
//
// Input: one byte that chooses the renderer kind (its value modulo 12), then
// the definition text. The text is parsed; a returned tree is walked through
// every node it owns and destroyed.
#include <cstddef>
#include <cstdint>

#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderParseTree.h"

using namespace orrery;

namespace {

// Reads every field the tree points to, so that a wrong pointer or length
// shows up under the sanitizers.
size_t Walk(const ShaderParseTree& tree) {
  size_t sum = tree.name.Size() + tree.fallbackName.Size() + tree.quietWhenUnsupported;
  for (const ShaderPropertyDecl& property : tree.properties) {
    sum += property.name.Size() + property.description.Size() + property.textureMatrixName.Size() +
           property.defaultTextureName.Size() + static_cast<size_t>(property.kind + property.flags);
  }
  for (const ShaderDependencyDecl& dependency : tree.dependencies) {
    sum += dependency.dependencyName.Size() + dependency.shaderName.Size();
  }
  for (const SubShaderDecl* subShader : tree.subShaders) {
    sum += subShader->tags.size();
    for (const PassDecl* pass : subShader->passes) {
      if (pass->kind == kUsePassDecl) {
        sum += static_cast<const UsePassDecl*>(pass)->reference.Size();
      } else if (pass->kind == kScreenCopyPassDecl) {
        const auto* copy = static_cast<const ScreenCopyPassDecl*>(pass);
        sum += copy->name.Size() + copy->textureName.Size() + copy->tags.size();
      } else {
        const auto* normal = static_cast<const NormalPassDecl*>(pass);
        sum += normal->state.passName.Size() + normal->state.tags.size() + normal->textureStages.Size();
        for (const ProgramStageDecl* stage : normal->programStages) {
          if (stage == nullptr) continue;
          for (const ProgramVariantDecl* variant : stage->variants) {
            sum += variant->text.Size() + variant->valueParams.size() + variant->matrixParams.size();
            for (const ProgramTextureDecl& texture : variant->textureParams) sum += texture.name.Size();
            for (const ConstantBufferDecl& buffer : variant->constantBuffers) {
              sum += buffer.name.Size() + buffer.valueParams.size() + buffer.matrixParams.size();
            }
            sum += variant->bufferParams.size() + variant->constantBufferBinds.size();
          }
        }
      }
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int32_t rendererKind = data[0] % 12;
  ShaderCompileErrorList errors;
  ShaderParseTree* tree = ParseShaderDefinition(reinterpret_cast<const char*>(data + 1),
                                                static_cast<int32_t>(size - 1), rendererKind, &errors);
  if (tree != nullptr) {
    volatile size_t sink = Walk(*tree);
    (void)sink;
    DestroyShaderParseTree(tree);
  }
  return 0;
}
