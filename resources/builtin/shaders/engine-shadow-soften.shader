// Softens a collected screen-space shadow texture: the average of the texel
// and eight neighbours at the offsets the shadow code sets (in texture
// coordinates), drawn as one full-screen quad. Compiled into the player
// (cmake/ShadowShaderTexts.cmake), not a content entry.
shader "Engine/Shadow Soften" {
  params {
    main_texture "Collected shadow" texture 2d = "white";
    offset0 "Offset 0" vector = (0, 0, 0, 0);
    offset1 "Offset 1" vector = (0, 0, 0, 0);
    offset2 "Offset 2" vector = (0, 0, 0, 0);
    offset3 "Offset 3" vector = (0, 0, 0, 0);
    offset4 "Offset 4" vector = (0, 0, 0, 0);
    offset5 "Offset 5" vector = (0, 0, 0, 0);
    offset6 "Offset 6" vector = (0, 0, 0, 0);
    offset7 "Offset 7" vector = (0, 0, 0, 0);
  }
  alternative {
    pass {
      pass_name "soften";
      meta { lightpass = "always"; }
      depth_test always;
      depth_write off;
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() {
  v_uv = gl_MultiTexCoord0.xy;
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
uniform sampler2D main_texture;
uniform vec4 offset0;
uniform vec4 offset1;
uniform vec4 offset2;
uniform vec4 offset3;
uniform vec4 offset4;
uniform vec4 offset5;
uniform vec4 offset6;
uniform vec4 offset7;
void main() {
  vec4 sum = texture2D(main_texture, v_uv);
  sum += texture2D(main_texture, v_uv + offset0.xy);
  sum += texture2D(main_texture, v_uv + offset1.xy);
  sum += texture2D(main_texture, v_uv + offset2.xy);
  sum += texture2D(main_texture, v_uv + offset3.xy);
  sum += texture2D(main_texture, v_uv + offset4.xy);
  sum += texture2D(main_texture, v_uv + offset5.xy);
  sum += texture2D(main_texture, v_uv + offset6.xy);
  sum += texture2D(main_texture, v_uv + offset7.xy);
  gl_FragColor = sum / 9.0;
}
#endif
`;
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
void main() {
  v_uv = gl_MultiTexCoord0.xy;
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
uniform sampler2D main_texture;
uniform vec4 offset0;
uniform vec4 offset1;
uniform vec4 offset2;
uniform vec4 offset3;
uniform vec4 offset4;
uniform vec4 offset5;
uniform vec4 offset6;
uniform vec4 offset7;
void main() {
  vec4 sum = texture2D(main_texture, v_uv);
  sum += texture2D(main_texture, v_uv + offset0.xy);
  sum += texture2D(main_texture, v_uv + offset1.xy);
  sum += texture2D(main_texture, v_uv + offset2.xy);
  sum += texture2D(main_texture, v_uv + offset3.xy);
  sum += texture2D(main_texture, v_uv + offset4.xy);
  sum += texture2D(main_texture, v_uv + offset5.xy);
  sum += texture2D(main_texture, v_uv + offset6.xy);
  sum += texture2D(main_texture, v_uv + offset7.xy);
  gl_FragColor = sum / 9.0;
}
#endif
`;
        }
      }
    }
  }
  quiet_when_unsupported;
}
