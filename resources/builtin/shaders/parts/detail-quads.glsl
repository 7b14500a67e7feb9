// The detail renderer's camera-facing quads. Every corner of a quad stands
// at the blade's foot (the patch mesh's positions, terrain-local: the draw
// moves them by the terrain's position); the tangent holds the corner's
// offset, x along the camera's right vector and y along its up vector
// (detail_right, detail_up), so that the blade always faces the camera.
// The vertex colour's alpha is the corner's share of the sway (0 at the
// foot, 1 at the tip): the wave (detail_wave: phase, frequency along
// x + z, amplitude) moves the tips along x and z and blends them towards
// the wave tint by the tint's alpha where the wave crests. Blades fade out
// over the outer quarter of the squared detail distance (detail_camera:
// the camera's terrain-local position, w one over that distance squared)
// and are cut out at the material's cut-off.
uniform mat4 orr_MatrixMVP;
uniform vec4 detail_camera;
uniform vec4 detail_wave;
uniform vec4 detail_tint;
uniform vec4 detail_right;
uniform vec4 detail_up;
varying vec2 v_uv;
varying vec3 v_color;
varying float v_fade;
#ifdef VERTEX
void main() {
  vec3 foot = gl_Vertex.xyz;
  vec2 corner = gl_MultiTexCoord2.xy;
  float share = gl_Color.a;
  float wave = sin(detail_wave.x + (foot.x + foot.z) * detail_wave.y);
  vec3 p = foot + detail_right.xyz * corner.x + detail_up.xyz * corner.y;
  p.xz += vec2(wave * detail_wave.z * share);
  v_uv = gl_MultiTexCoord0.xy;
  v_color = mix(gl_Color.rgb, detail_tint.rgb, clamp(detail_tint.a * share * (wave * 0.5 + 0.5), 0.0, 1.0));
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
