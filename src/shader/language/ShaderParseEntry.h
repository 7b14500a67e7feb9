// The one entry into the shader-definition front end: parses a definition
// text (docs/shader-language.md) into a ShaderParseTree for one renderer
// kind. Every parse has its own working state, so the loader thread and the
// main thread may parse at the same time.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"
#include "shader/language/ShaderParseTree.h"

namespace orrery {

class ShaderCompileErrorList;

// Parses `length` bytes of `text` (no NUL needed; a null text or a length of
// 0 or less is the empty text). Program variants tagged for other devices
// than `rendererKind` are left out. Messages go to `errors` (null drops
// them). Returns the tree, which the caller destroys with
// DestroyShaderParseTree, or null when the text does not follow the grammar
// or nests deeper than the parser's 10,000-entry stacks. A returned tree
// may still come with errors in the list (a text that cannot compile).
ShaderParseTree* ParseShaderDefinition(const char* text, int32_t length, int32_t rendererKind,
                                       ShaderCompileErrorList* errors);

// The name of the shader the calling thread parsed last: emptied when a
// parse starts, set when the parse reads the shader's name, kept after the
// parse (also a failed one).
LabeledString LastParsedShaderName();
// Used by the parser.
void SetLastParsedShaderName(const LabeledString& name);

}  // namespace orrery
