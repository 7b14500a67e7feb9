// Text helpers both OpenGL devices use on GLSL program texts, which come
// from content: the section split of a text holding both stages, the fog
// patches that emulate the fixed-function fog in a program, the array
// uniform test and the compiler messages added to a shader's error list.
// Every helper costs a small multiple of the text's length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

class ShaderCompileErrorList;

// Moves position past the next ';' and any CR and LF after it; true when the
// result lies inside the text.
bool FindStatementEnd(size_t& position, const LabeledString& text);
// Moves position back to just after the nearest ';' or '{' before it (or to
// 0), then past blanks: the first character of the statement.
void FindStatementStart(size_t& position, const LabeledString& text);
// The index just after the CR/LF run that ends the line holding the first
// occurrence of marker; -1 when the marker or the line end is missing.
int64_t FindLineAfterMarker(const char* marker, const LabeledString& text);

// The section of a stage word ("#ifdef VERTEX" ... its matching "#endif");
// empty when the marker is missing or never closed. When remaining is
// given, it receives the text with the section and its markers removed.
LabeledString ExtractGlslSection(const char* word, const LabeledString& text, LabeledString* remaining);

// Fog for a desktop program holding both stages; fog kinds outside 1-3
// change nothing beyond the declarations. False when a marker is missing
// (the text is then partly patched).
bool PatchDesktopFogCode(LabeledString& source, int32_t kind);
// Fog for an OpenGL ES program's two stage texts; precise selects the texts
// with precision qualifiers.
bool PatchProgramFogCode(LabeledString& vertexSource, LabeledString& fragmentSource, int32_t kind, bool precise);
bool PatchVertexFogCode(LabeledString& vertexSource, bool precise, int32_t kind);
bool PatchFragmentFogCode(LabeledString& fragmentSource, bool precise);

// A GLSL uniform is an array when GL reports more than one element or its
// name ends with the element suffix (hasSuffix tells which).
bool IsArrayUniformName(const char* name, int32_t length, int32_t reportedSize, bool* hasSuffix);

// Adds a program compiler message to the list, with the kind's prefix
// (0 vertex, 1 fragment, 2 link). Stage messages name their line in
// parentheses, or as "source:line(column)"; link messages have line 0.
void AddShaderCompilerMessage(const char* message, int32_t kind, ShaderCompileErrorList* errors);
// The line a stage message of AddShaderCompilerMessage gets.
int32_t ShaderCompilerMessageLine(const char* text);

}  // namespace orrery
