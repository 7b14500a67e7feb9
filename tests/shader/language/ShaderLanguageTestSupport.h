// Helpers of the shader-language tests: parsing a text and reading the
// error list, and the example definitions of docs/shader-language.md.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ShaderDocumentExamples.h"
#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParseEntry.h"
#include "shader/language/ShaderParseTree.h"

namespace orrery {

struct TreeDeleter {
  void operator()(ShaderParseTree* tree) const { DestroyShaderParseTree(tree); }
};
using TreePointer = std::unique_ptr<ShaderParseTree, TreeDeleter>;

struct ParseResult {
  TreePointer tree;
  ShaderCompileErrorList errors;
};

// Parses on the null device (every variant kept) unless a kind is given.
inline ParseResult Parse(const std::string& text, int32_t rendererKind = 4) {
  ParseResult result;
  result.tree.reset(
      ParseShaderDefinition(text.data(), static_cast<int32_t>(text.size()), rendererKind, &result.errors));
  return result;
}

// "line: message" per entry, warnings marked with "(w)".
inline std::vector<std::string> Messages(const ShaderCompileErrorList& errors) {
  std::vector<std::string> out;
  for (const ShaderCompileError& entry : errors) {
    out.push_back(std::to_string(entry.line) + ": " + std::string(entry.message.View()) +
                  (entry.warning != 0 ? " (w)" : ""));
  }
  return out;
}

// The example definitions of the syntax document in this source tree.
inline std::vector<std::string> DocumentExamples() { return ShaderDocumentExamples(ORRERY_SOURCE_DIR); }

}  // namespace orrery
