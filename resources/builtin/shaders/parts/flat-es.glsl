// The unlit program for OpenGL ES 2 (GLSL ES 1.00), drawing what flat.glsl
// draws: the texture times the tint (and the vertex colour with
// VERTEX_COLOR), CUTOUT, ALPHA_ONLY and SOLID as there. GLSL ES has no
// built-in inputs: the vertex stage reads the device's named inputs. The
// matrix stays in the vertex section, so that no uniform is declared at
// two precisions.
#options
varying vec2 v_uv;
varying vec4 v_color;
#ifdef VERTEX
uniform mat4 orr_MatrixMVP;
attribute vec4 orr_Vertex;
attribute vec4 orr_TexCoord0;
attribute vec4 orr_Color;
// The texture's scale (times the picture's share of a padded texture) and
// offset.
uniform vec4 albedo_uv;
void main() {
  v_uv = orr_TexCoord0.xy * albedo_uv.xy + albedo_uv.zw;
  v_color = orr_Color;
  gl_Position = orr_MatrixMVP * orr_Vertex;
}
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
uniform vec4 tint;
uniform float cutoff;
void main() {
  vec4 texel = texture2D(albedo, v_uv);
#ifdef ALPHA_ONLY
  vec4 colour = vec4(tint.rgb, tint.a * texel.a);
#else
  vec4 colour = texel * tint;
#endif
#ifdef VERTEX_COLOR
  colour *= v_color;
#endif
#ifdef CUTOUT
  if (colour.a < cutoff) discard;
#endif
#ifdef SOLID
  colour.a = 1.0;
#endif
  gl_FragColor = colour;
}
#endif
