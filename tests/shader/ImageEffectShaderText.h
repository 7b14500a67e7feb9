// Shader texts of image effects for tests that draw through the desktop
// OpenGL device: one pass over the whole picture that neither tests nor
// writes depth and culls nothing, with the picture as its "albedo"
// parameter.
#pragma once

#include <string>

namespace orrery::test {

// The effect with one GLSL program text (both stages, told apart by the
// VERTEX and FRAGMENT definitions) serving as vertex and fragment program.
inline std::string ImageEffectShaderTextOfProgram(const std::string& name, const std::string& program) {
  return "shader \"" + name +
         "\" {\n"
         "  params { albedo \"Picture\" texture 2d = \"white\"; }\n"
         "  alternative {\n"
         "    pass {\n"
         "      depth_test always;\n"
         "      depth_write off;\n"
         "      cull off;\n"
         "      program vtx { variant \"opengl\" { text `" +
         program +
         "`; } }\n"
         "      program frg { variant \"opengl\" { text `" +
         program +
         "`; } }\n"
         "    }\n"
         "  }\n"
         "}\n";
}

// The effect whose vertex stage hands the first texture coordinate on as
// v_uv; `fragmentStage` is the fragment stage's uniforms and main.
inline std::string ImageEffectShaderText(const std::string& name, const std::string& fragmentStage) {
  return ImageEffectShaderTextOfProgram(name,
                                        "!!GLSL\n"
                                        "uniform mat4 orr_MatrixMVP;\n"
                                        "varying vec2 v_uv;\n"
                                        "#ifdef VERTEX\n"
                                        "void main() { v_uv = gl_MultiTexCoord0.xy; gl_Position = orr_MatrixMVP * "
                                        "gl_Vertex; }\n"
                                        "#endif\n"
                                        "#ifdef FRAGMENT\n" +
                                            fragmentStage + "#endif\n");
}

}  // namespace orrery::test
