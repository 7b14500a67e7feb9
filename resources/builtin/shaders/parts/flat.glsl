// The unlit program: the texture times the tint (and the vertex colour
// with VERTEX_COLOR). CUTOUT drops pixels below the cut-off; ALPHA_ONLY
// takes only the texture's alpha (text: the glyph coverage); SOLID writes
// alpha 1.
#options
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
varying vec4 v_color;
#ifdef VERTEX
void main() {
  v_uv = gl_MultiTexCoord0.xy;
  v_color = gl_Color;
  gl_Position = orr_MatrixMVP * gl_Vertex;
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
