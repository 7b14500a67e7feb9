// tree-atlas.glsl for OpenGL ES 2 (GLSL ES 1.00): a tree prototype drawn
// into the billboard atlas, its albedo times the colour the atlas sets,
// unlit. CUTOUT keeps the albedo's alpha times the atlas's alpha scale and
// drops what lies below the material's own cut-off; without it the picture
// is opaque.
#options
varying vec2 v_uv;
#ifdef VERTEX
uniform mat4 orr_MatrixMVP;
uniform vec4 albedo_uv;
attribute vec4 orr_Vertex;
attribute vec4 orr_TexCoord0;
void main() {
  v_uv = orr_TexCoord0.xy * albedo_uv.xy + albedo_uv.zw;
  gl_Position = orr_MatrixMVP * orr_Vertex;
}
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
uniform vec4 tint;
uniform float cutoff;
uniform float alpha_scale;
void main() {
  vec4 base = texture2D(albedo, v_uv) * tint;
#ifdef CUTOUT
  if (base.a < cutoff) discard;
  gl_FragColor = vec4(base.rgb, clamp(base.a * alpha_scale, 0.0, 1.0));
#else
  gl_FragColor = vec4(base.rgb, 1.0);
#endif
}
#endif
