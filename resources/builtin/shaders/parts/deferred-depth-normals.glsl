// The camera's depth-and-normals texture made from the deferred path's own
// buffers instead of drawing every object again: each pixel's world normal
// from the normals buffer turned into the camera's space, and its depth from
// the depth texture, written as the camera's depth-and-normals pass writes
// them (depth.glsl with NORMALS: the view-space normal stereographically in
// r and g, the depth in b and a). Pixels nothing was drawn at keep the
// target's clear value.
#options
uniform mat4 orr_MatrixMVP;
#ifdef VERTEX
void main() { gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
uniform sampler2D orr_DeferredDepth;
uniform sampler2D orr_DeferredNormals;
uniform mat4 orr_CameraToWorld;
uniform vec4 orr_ScreenInfo;
void main() {
  vec2 uv = gl_FragCoord.xy / orr_ScreenInfo.xy;
  float depth = texture2D(orr_DeferredDepth, uv).r;
  if (depth >= 1.0) discard;
  depth = min(depth, 0.99999);
  vec3 world = texture2D(orr_DeferredNormals, uv).rgb * 2.0 - 1.0;
  // The camera's rotation is orthonormal: its transpose takes world
  // directions into the camera's space.
  vec3 n = normalize((vec4(world, 0.0) * orr_CameraToWorld).xyz);
  vec2 encoded = n.xy / (1.0 + abs(n.z)) * 0.5 + 0.5;
  vec2 depth16 = fract(depth * vec2(1.0, 255.0));
  depth16.x -= depth16.y / 255.0;
  gl_FragColor = vec4(encoded, depth16);
}
#endif
