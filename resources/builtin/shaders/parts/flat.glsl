// The unlit program: the texture times the tint (and the vertex colour
// with VERTEX_COLOR). CUTOUT drops pixels below the cut-off; ALPHA_ONLY
// takes only the texture's alpha (text: the glyph coverage); SOLID writes
// alpha 1. GUI_CLIP multiplies alpha by the GUI's clip texture, sampled
// where the clip matrix maps the eye-space position.
#options
uniform mat4 orr_MatrixMVP;
varying vec2 v_uv;
varying vec4 v_color;
#ifdef GUI_CLIP
uniform mat4 orr_MatrixMV;
uniform mat4 orr_GuiClipMatrix;
varying vec2 v_clip;
#endif
#ifdef VERTEX
// The texture's scale (times the picture's share of a padded texture) and
// offset.
uniform vec4 albedo_uv;
void main() {
  v_uv = gl_MultiTexCoord0.xy * albedo_uv.xy + albedo_uv.zw;
  v_color = gl_Color;
#ifdef GUI_CLIP
  v_clip = (orr_GuiClipMatrix * (orr_MatrixMV * gl_Vertex)).xy;
#endif
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
uniform vec4 tint;
uniform float cutoff;
#ifdef GUI_CLIP
uniform sampler2D orr_GuiClipTexture;
#endif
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
#ifdef GUI_CLIP
  colour.a *= texture2D(orr_GuiClipTexture, v_clip).a;
#endif
  gl_FragColor = colour;
}
#endif
