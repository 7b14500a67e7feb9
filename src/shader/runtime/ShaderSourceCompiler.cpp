#include "shader/runtime/ShaderSourceCompiler.h"

#include <string>

#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderParseTree.h"
#include "shader/properties/ShaderNameBudget.h"
#include "shader/runtime/ShaderObject.h"
#include "shader/runtime/ShaderRuntimeNames.h"
#include "shader/runtime/ShaderTreeConversion.h"

namespace orrery {

namespace {

// The shader that draws whatever could not be compiled: a flat colour. The
// first alternative serves devices without fixed-function passes: one linked
// program (both stages in one text), given to both program stages; every
// other device draws the second, fixed-function alternative. The null device
// keeps the first.
constexpr const char* kFallbackProgram = R"ORRERY(text `!!GLES
            uniform mat4 orr_MatrixMVP;
            uniform vec4 tint;
            #ifdef VERTEX
            attribute vec4 position;
            void main() { gl_Position = orr_MatrixMVP * position; }
            #endif
            #ifdef FRAGMENT
            void main() { gl_FragColor = tint; }
            #endif
          `;
          matrix orr_MatrixMVP : 0;
          vector tint : 4;)ORRERY";

std::string MakeFallbackSource() {
  const std::string variant = std::string("variant \"gles2\" {\n          ") + kFallbackProgram + "\n        }";
  return std::string("shader \"Hidden/Orrery Fallback\" {\n"
                     "  params { tint \"Tint\" color = (1, 0, 1, 1); }\n"
                     "  alternative {\n"
                     "    pass {\n"
                     "      pass_name \"fallback\";\n"
                     "      program vtx {\n        ") +
         variant + "\n      }\n      program frg {\n        " + variant +
         "\n      }\n    }\n  }\n"
         "  alternative {\n"
         "    pass { pass_name \"fallback\"; color tint; }\n"
         "  }\n"
         "}\n";
}

}  // namespace

const char* GetFallbackShaderSource() {
  static const std::string* source = new std::string(MakeFallbackSource());  // lives for the whole run
  return source->c_str();
}

ShaderObject* ShaderSourceCompiler(const char* text, int32_t length, std::vector<ObjectRef>& dependencies,
                                   bool resolveFromDependencies, ShaderParseTree** outTree,
                                   ShaderCompileErrorList* errors, RendererKind kind) {
  ClearShaderCompileErrors(errors);
  ShaderNameBudgetScope budget;
  ShaderParseTree* tree = ParseShaderDefinition(text, length, kind, errors);
  if (outTree != nullptr) *outTree = tree;
  ShaderObject* result = nullptr;
  if (tree != nullptr && !HasShaderCompileErrors(errors))
    result = CompileShaderTree(resolveFromDependencies, dependencies, *tree, errors);
  if (budget.Exceeded()) AddShaderCompileError(errors, shader_names::kNameBudgetExceededMessage, 0, true, false);
  if (budget.RunShareExceeded())
    AddShaderCompileError(errors, shader_names::kKeywordShareOfRunUsedMessage, 0, true, false);
  return result;
}

}  // namespace orrery
