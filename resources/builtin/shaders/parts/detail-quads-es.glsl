// detail-quads.glsl for OpenGL ES 2 (GLSL ES 1.00): the detail renderer's
// camera-facing quads, each corner standing at its blade's foot and moved
// by its offset in the tangent along detail_right and detail_up, swaying
// with detail_wave by the vertex colour's alpha and tinted towards
// detail_tint where the wave crests, fading out over the outer quarter of
// the squared detail distance and cut out at the material's cut-off. The
// device adds the level's fog itself.
#options
varying vec2 v_uv;
varying vec3 v_color;
varying float v_fade;
#ifdef VERTEX
uniform mat4 orr_MatrixMVP;
uniform vec4 detail_camera;
uniform vec4 detail_wave;
uniform vec4 detail_tint;
uniform vec4 detail_right;
uniform vec4 detail_up;
attribute vec4 orr_Vertex;
attribute vec4 orr_Color;
attribute vec4 orr_TexCoord0;
attribute vec4 orr_Tangent;
void main() {
  vec3 foot = orr_Vertex.xyz;
  vec2 corner = orr_Tangent.xy;
  float share = orr_Color.a;
  float wave = sin(detail_wave.x + (foot.x + foot.z) * detail_wave.y);
  vec3 p = foot + detail_right.xyz * corner.x + detail_up.xyz * corner.y;
  p.xz += vec2(wave * detail_wave.z * share);
  v_uv = orr_TexCoord0.xy;
  v_color = mix(orr_Color.rgb, detail_tint.rgb, clamp(detail_tint.a * share * (wave * 0.5 + 0.5), 0.0, 1.0));
  vec3 d = foot - detail_camera.xyz;
  v_fade = clamp((1.0 - dot(d, d) * detail_camera.w) * 4.0, 0.0, 1.0);
  gl_Position = orr_MatrixMVP * vec4(p, 1.0);
}
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
uniform float cutoff;
void main() {
  vec4 texel = texture2D(albedo, v_uv);
  if (texel.a * v_fade < cutoff) discard;
  gl_FragColor = vec4(texel.rgb * v_color, 1.0);
}
#endif
