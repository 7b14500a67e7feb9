// The player's own shader texts for drawing a texture times the vertex
// colour (screen textures, flares, glows), used when the built-in resources
// do not list the built-in shader: a program pass, and a fixed-function pass
// for devices without programs. The program applies the texture's
// scale-offset vector as the fixed-function pass applies its matrix: a
// picture in the corner of a padded texture is drawn whole.
#pragma once

#define ORRERY_TEXTURE_TIMES_COLOR_PROGRAM                                         \
  "!!GLSL\n"                                                                       \
  "uniform mat4 orr_MatrixMVP;\n"                                                  \
  "varying vec2 v_uv; varying vec4 v_color;\n"                                     \
  "#ifdef VERTEX\n"                                                                \
  "uniform vec4 albedo_uv;\n"                                                      \
  "void main() { v_uv = gl_MultiTexCoord0.xy * albedo_uv.xy + albedo_uv.zw;\n"     \
  "  v_color = gl_Color;\n"                                                        \
  "  gl_Position = orr_MatrixMVP * gl_Vertex; }\n"                                 \
  "#endif\n"                                                                       \
  "#ifdef FRAGMENT\n"                                                              \
  "uniform sampler2D albedo;\n"                                                    \
  "void main() { gl_FragColor = texture2D(albedo, v_uv) * v_color; }\n"            \
  "#endif\n"

// A whole shader text named NAME whose passes draw with the STATE given
// (blend and depth test), never writing depth, never culling.
#define ORRERY_PLAIN_TEXTURED_SHADER(NAME, STATE)                                                         \
  "shader \"" NAME "\" {\n"                                                                               \
  "  params { albedo \"Texture\" texture 2d = \"white\"; }\n"                                             \
  "  alternative { pass { " STATE " depth_write off; cull off;\n"                                         \
  "    program vtx { variant \"opengl\" { text `" ORRERY_TEXTURE_TIMES_COLOR_PROGRAM "`;\n"               \
  "      inputs { vertex -> position; texcoord -> texcoord0; color -> color; } } }\n"                     \
  "    program frg { variant \"opengl\" { text `" ORRERY_TEXTURE_TIMES_COLOR_PROGRAM "`; } }\n"           \
  "  } }\n"                                                                                               \
  "  alternative { pass { " STATE " depth_write off; cull off;\n"                                         \
  "    stage albedo { combine texture * primary, texture * primary; } } }\n"                              \
  "}\n"
