/*
 * Runs one parse from scanner start to tree handover, keeping the last shader name per thread so
 * that parallel parses do not overwrite each other's.
 */
#include "shader/language/ShaderParseEntry.h"

#include "shader/language/ShaderCompileErrorList.h"
#include "shader/language/ShaderParser.h"

namespace orrery {

namespace {
thread_local LabeledString tLastParsedShaderName;
}  // namespace

LabeledString LastParsedShaderName() { return tLastParsedShaderName; }

void SetLastParsedShaderName(const LabeledString& name) { tLastParsedShaderName = name; }

ShaderParseTree* ParseShaderDefinition(const char* text, int32_t length, int32_t rendererKind,
                                       ShaderCompileErrorList* errors) {
  ShaderCompileErrorList dropped;
  // Gives the scanner a list even when the caller passes none.
  if (errors == nullptr) errors = &dropped;
  tLastParsedShaderName.Clear();
  ShaderParser parser(rendererKind, length);
  if (!parser.scanner.Start(text, length, errors)) return nullptr;
  const int result = parser.Run();
  // Runs before the result is tested, so a failed parse finishes the scanner too.
  parser.scanner.Finish();
  if (result != 0) return nullptr;
  return parser.ReleaseTree();
}

}  // namespace orrery
