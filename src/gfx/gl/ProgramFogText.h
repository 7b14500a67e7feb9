// The fog variant of a program's texts, made by the rules of its flavour:
// assembly programs get the fog option or the fog output written into
// them, GLSL stage texts are wrapped (GlslTextPatches.h). Both OpenGL
// devices make their fog variants through it.
#pragma once

#include <cstdint>

#include "core/text/LabeledString.h"

namespace orrery {

enum class ProgramTextFlavour : int32_t {
  kAssembly,  // a vertex and a fragment assembly program (either may be empty)
  kGlsl,      // the vertex and fragment texts of an OpenGL ES program
};

// Adds the fog code of the fog mode (1-3) to both texts; false (texts then
// unusable) when the mode is outside 1-3 or a text cannot be patched. An
// empty assembly text is left empty.
bool AddFogToProgramText(LabeledString& vertexText, LabeledString& fragmentText, int32_t fogMode,
                         ProgramTextFlavour flavour);

}  // namespace orrery
