/*
 * Checks the fog mode, then hands the texts to the GLSL or the assembly patches.
 */
#include "gfx/gl/ProgramFogText.h"

#include "gfx/gl/GlslTextPatches.h"
#include "gfx/gl/opengl/GlPrograms.h"

namespace orrery {

bool AddFogToProgramText(LabeledString& vertexText, LabeledString& fragmentText, int32_t fogMode,
                         ProgramTextFlavour flavour) {
  // Checked here because the GLSL vertex patch returns true for other modes without adding fog.
  if (fogMode < 1 || fogMode > 3) return false;
  if (flavour == ProgramTextFlavour::kGlsl) {
    // OpenGL ES needs precision qualifiers on what the patch declares.
    return PatchProgramFogCode(vertexText, fragmentText, fogMode, true);
  }
  if (!vertexText.Empty()) {
    LabeledString patched;
    if (!PatchArbVertexProgramForFog(vertexText, patched)) return false;
    vertexText = patched;
  }
  // The vertex text may already be patched when this one fails, so false makes both unusable.
  if (!fragmentText.Empty()) {
    LabeledString patched;
    if (!PatchArbFragmentProgramForFog(fragmentText, fogMode, patched)) return false;
    fragmentText = patched;
  }
  return true;
}

}  // namespace orrery
