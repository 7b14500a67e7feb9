// Depth written as colour, for targets without a depth format: the depth
// (0 near .. 1 far) spread over four 8-bit channels, r the coarsest.
// NORMALS writes the view-space normal in r and g (stereographic) and
// the depth in b and a (16 bits) instead. CUTOUT drops pixels whose
// texture alpha times the tint's is below the cut-off.
#options
uniform mat4 orr_MatrixMVP;
uniform mat4 orr_MatrixV;
uniform mat4 orr_WorldToObject;
varying vec3 v_viewNormal;
varying vec2 v_uv;
#ifdef VERTEX
#ifdef CUTOUT
// The texture's scale (times the picture's share of a padded texture) and
// offset.
uniform vec4 albedo_uv;
#endif
void main() {
  // The normal into the world by the inverse transpose of the object's
  // matrix, then into the camera's space by the view's rotation.
  vec3 worldNormal = (vec4(gl_Normal, 0.0) * orr_WorldToObject).xyz;
  v_viewNormal = (orr_MatrixV * vec4(worldNormal, 0.0)).xyz;
#ifdef CUTOUT
  v_uv = gl_MultiTexCoord0.xy * albedo_uv.xy + albedo_uv.zw;
#endif
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
uniform vec4 tint;
uniform float cutoff;
vec4 SpreadDepth(float depth) {
  vec4 spread = fract(depth * vec4(1.0, 255.0, 65025.0, 16581375.0));
  return spread - spread.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0);
}
void main() {
#ifdef CUTOUT
  if (texture2D(albedo, v_uv).a * tint.a < cutoff) discard;
#endif
  float depth = min(gl_FragCoord.z, 0.99999);
#ifdef NORMALS
  vec3 n = normalize(v_viewNormal);
  vec2 encoded = n.xy / (1.0 + abs(n.z)) * 0.5 + 0.5;
  vec2 depth16 = fract(depth * vec2(1.0, 255.0));
  depth16.x -= depth16.y / 255.0;
  gl_FragColor = vec4(encoded, depth16);
#else
  gl_FragColor = SpreadDepth(depth);
#endif
}
#endif
