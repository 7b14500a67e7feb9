// Softens a collected screen-space shadow texture: the average of the texel
// and eight neighbours at the offsets the shadow code sets (in texture
// coordinates), turned about the texel by an angle of each pixel's own,
// drawn as one full-screen quad. Compiled into the player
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
// (1 / width, 1 / height, width, height) of the collected texture.
uniform vec4 main_texture_texeldims;
// Eight taps a few texels apart leave gaps between them: at a fixed angle
// each shadow edge comes out as stepped copies. Every pixel turns the
// pattern by its own angle, spread evenly over neighbouring pixels, so
// that together they cover the disc and the light rises smoothly across
// the penumbra. The turn is made in texels, not in texture coordinates.
vec2 Turned(vec2 offset, vec2 turn) {
  vec2 texels = offset * main_texture_texeldims.zw;
  return vec2(texels.x * turn.x - texels.y * turn.y, texels.x * turn.y + texels.y * turn.x) *
         main_texture_texeldims.xy;
}
void main() {
  float angle = 6.2831853 * fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
  vec2 turn = vec2(cos(angle), sin(angle));
  vec4 sum = texture2D(main_texture, v_uv);
  sum += texture2D(main_texture, v_uv + Turned(offset0.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset1.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset2.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset3.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset4.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset5.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset6.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset7.xy, turn));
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
// (1 / width, 1 / height, width, height) of the collected texture.
uniform vec4 main_texture_texeldims;
// Eight taps a few texels apart leave gaps between them: at a fixed angle
// each shadow edge comes out as stepped copies. Every pixel turns the
// pattern by its own angle, spread evenly over neighbouring pixels, so
// that together they cover the disc and the light rises smoothly across
// the penumbra. The turn is made in texels, not in texture coordinates.
vec2 Turned(vec2 offset, vec2 turn) {
  vec2 texels = offset * main_texture_texeldims.zw;
  return vec2(texels.x * turn.x - texels.y * turn.y, texels.x * turn.y + texels.y * turn.x) *
         main_texture_texeldims.xy;
}
void main() {
  float angle = 6.2831853 * fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
  vec2 turn = vec2(cos(angle), sin(angle));
  vec4 sum = texture2D(main_texture, v_uv);
  sum += texture2D(main_texture, v_uv + Turned(offset0.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset1.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset2.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset3.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset4.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset5.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset6.xy, turn));
  sum += texture2D(main_texture, v_uv + Turned(offset7.xy, turn));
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
