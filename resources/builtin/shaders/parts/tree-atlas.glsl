// A tree prototype drawn into the billboard atlas: its albedo times the
// colour the atlas sets (tint), unlit (the billboards are lit when they are
// drawn). CUTOUT keeps the albedo's alpha times the atlas's alpha scale
// (the record's factor: the cut-off rescaled, so that the billboards' one
// fixed threshold cuts where the material cut the mesh), and drops what
// lies below the material's own cut-off; without it the picture is opaque.
#options
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
#ifdef VERTEX
uniform vec4 albedo_uv;
void main() {
  v_uv = gl_MultiTexCoord0.xy * albedo_uv.xy + albedo_uv.zw;
  gl_Position = orr_MatrixMVP * gl_Vertex;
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
