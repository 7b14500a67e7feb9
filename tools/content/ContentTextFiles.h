// Text fields read from files: an object description may give the text of
// its class's "text" field (a shader's definition, a script's source) as a
// file beside the description instead of inline:
//
//   {"localId": 1, "class": "ShaderAsset", "fields": {"name": "Lit"}, "textFile": "shaders/lit.shader"}
//
// A line of the file whose first non-blank characters are
//   #include "pieces/lighting.glsl"
// is replaced by the whole named file (taken relative to the including
// file's folder), so that several texts can share pieces. Included files
// may include others, at most kMaxTextIncludeDepth deep and at most
// kMaxTextIncludes times in all (so that a few small files cannot make the
// tool read files without end). Names, the text file's own included, must be
// relative and may not step out of their folder with "..". The stored text
// is the expanded one; the player never sees an include line.
//
// Words after the name give the included text its options:
//   #include "templates/lit.inc" SPECULAR NORMAL_MAP
// Inside that file and every file it includes in turn, a line that reads
// just
//   #options
// becomes "#define SPECULAR" and "#define NORMAL_MAP" on lines of their own
// (the options of every enclosing include, outermost first), so one
// template serves program texts built with different features. Option
// words are letters, digits and '_'.
//
// A line that starts with "#when", condition words and ':' keeps the text
// after the ':' only when the condition holds: every word without '!' is
// among the options (of every enclosing include) and every word after '!'
// is not; otherwise the line goes. So the parts outside program texts can
// follow the options too:
//   #when ALPHA_ONLY !VERTEX_COLOR: stage albedo { combine constant, texture * constant; }
#pragma once

#include <string>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

inline constexpr int kMaxTextIncludeDepth = 8;
inline constexpr int kMaxTextIncludes = 4096;
// The largest expanded text, in bytes.
inline constexpr size_t kMaxExpandedTextBytes = 16u << 20;

struct TextSpan;

// Reads `file` (a relative name inside `folder`) with its includes
// expanded into `text`; false with the reason (naming the file and line of
// a bad include) otherwise. With `optionBlocks`, the ranges of `text` that
// "#options" lines became (those with at least one option word) are listed
// there in order: the only parts of an included template that differ
// between the texts that include it (SharedProgramTexts.h).
bool ReadExpandedTextFile(const std::string& file, const std::string& folder, std::string& text,
                          LabeledString& error, std::vector<TextSpan>* optionBlocks = nullptr);

}  // namespace orrery
