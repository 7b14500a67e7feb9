// The texts the OpenGL devices write into or look for in GLSL program
// texts: the section markers of a text holding both stages, the markers the
// fog patches insert after, the inserted fog code and the compiler-message
// prefixes. Shared by the desktop and the OpenGL ES 2 device.
#pragma once

namespace orrery::glsltext {

// Sections of a program text: the start text followed by the stage word,
// closed by the end text; the nested opening counts inner blocks that need
// an end text of their own.
inline constexpr const char* kSectionStart = "#ifdef ";
inline constexpr const char* kVertexWord = "VERTEX";
inline constexpr const char* kFragmentWord = "FRAGMENT";
inline constexpr const char* kSectionEnd = "#endif";
inline constexpr const char* kNestedOpening = "#if";
inline constexpr const char* kVertexSectionMarker = "#ifdef VERTEX";
inline constexpr const char* kFragmentSectionMarker = "#ifdef FRAGMENT";

// What the patches look for: the clip-position write of the vertex stage and
// the colour output of the fragment stage (the first-target form first).
inline constexpr const char* kPositionMarker = "gl_Position";
inline constexpr const char* kFragDataMarker = "gl_FragData[0]";
inline constexpr const char* kFragColorMarker = "gl_FragColor";

// The element suffix GL reports on array uniforms.
inline constexpr const char* kArraySuffix = "[0]";

// The fog uniforms the devices fill: colour, and (density / ln 2, density /
// sqrt(ln 2), -1 / (end - start), end / (end - start)).
inline constexpr const char* kFogColorUniform = "orr_FogColor";
inline constexpr const char* kFogParamsUniform = "orr_FogParams";

// Desktop programs (both stages in one text): the declarations, the fog
// coordinate written after the clip position, and the per-mode fog code
// built as opening, colour output, middle, colour output, closing.
inline constexpr const char* kDesktopFogDeclarations =
    "uniform vec4 orr_FogColor;\nuniform vec4 orr_FogParams;\nvarying float orr_FogCoord;\n";
inline constexpr const char* kDesktopFogCoordStatement = "orr_FogCoord = gl_Position.w;\n";
inline constexpr const char* kDesktopFogOpenings[3] = {
    "{ float orr_FogFactor = clamp(orr_FogCoord * orr_FogParams.z + orr_FogParams.w, 0.0, 1.0); ",
    "{ float orr_FogFactor = clamp(exp2(-orr_FogCoord * orr_FogParams.x), 0.0, 1.0); ",
    ("{ float orr_FogAmount = orr_FogCoord * orr_FogParams.y; "
     "float orr_FogFactor = clamp(exp2(-orr_FogAmount * orr_FogAmount), 0.0, 1.0); ")};
inline constexpr const char* kDesktopFogMiddle = ".rgb = mix(orr_FogColor.rgb, ";
inline constexpr const char* kDesktopFogClosing = ".rgb, orr_FogFactor); }\n";

// OpenGL ES programs (separate stage texts); the flag picks the texts with
// precision qualifiers, which GLSL ES needs.
inline constexpr const char* kVertexFogDeclarations[2] = {
    "uniform vec4 orr_FogParams;\nvarying float orr_FogFactor;\n",
    "uniform highp vec4 orr_FogParams;\nvarying mediump float orr_FogFactor;\n"};
inline constexpr const char* kFragmentFogDeclarations[2] = {
    "uniform vec4 orr_FogColor;\nvarying float orr_FogFactor;\n",
    "uniform lowp vec4 orr_FogColor;\nvarying mediump float orr_FogFactor;\n"};
// Per fog mode 1-3, without and with precision qualifiers; the distance is
// the clip position's w, the eye depth under a perspective projection.
inline constexpr const char* kVertexFogStatements[3][2] = {
    {"orr_FogFactor = clamp(gl_Position.w * orr_FogParams.z + orr_FogParams.w, 0.0, 1.0);\n",
     "orr_FogFactor = clamp(gl_Position.w * orr_FogParams.z + orr_FogParams.w, 0.0, 1.0);\n"},
    {"orr_FogFactor = clamp(exp2(-gl_Position.w * orr_FogParams.x), 0.0, 1.0);\n",
     "orr_FogFactor = clamp(exp2(-gl_Position.w * orr_FogParams.x), 0.0, 1.0);\n"},
    {("{ float orr_FogAmount = gl_Position.w * orr_FogParams.y; "
      "orr_FogFactor = clamp(exp2(-orr_FogAmount * orr_FogAmount), 0.0, 1.0); }\n"),
     ("{ highp float orr_FogAmount = gl_Position.w * orr_FogParams.y; "
      "orr_FogFactor = clamp(exp2(-orr_FogAmount * orr_FogAmount), 0.0, 1.0); }\n")}};
// An ES stage gets its fog by wrapping: the program's own entry function is
// renamed, and a new entry function calls it and then works on what it
// left (the clip position, the colour output), so every write the program
// makes, inside blocks or after another, counts. The definitions go at the
// end of the text, after anything the program must keep first.
inline constexpr const char* kEntryName = "main";
inline constexpr const char* kWrappedEntryName = "orr_UnfoggedMain";
inline constexpr const char* kWrapperOpening = "\nvoid main() {\n  orr_UnfoggedMain();\n  ";
inline constexpr const char* kWrapperClosing = "}\n";
// The fragment wrapper's mix, written around the colour output's name.
inline constexpr const char* kFragmentFogMiddle = ".rgb = mix(orr_FogColor.rgb, ";
inline constexpr const char* kFragmentFogClosing = ".rgb, orr_FogFactor);\n";

// Compiler-message prefixes by kind: vertex stage, fragment stage, link.
inline constexpr const char* kCompilerMessagePrefixes[3] = {"vertex stage: ", "fragment stage: ", "program link: "};

}  // namespace orrery::glsltext
