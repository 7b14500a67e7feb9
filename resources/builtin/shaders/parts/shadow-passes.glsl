// The shadow passes of the lit surfaces (surface-shadows.inc), both stages
// in one text. CASTER_PASS draws the surface into a light's shadow map:
// spot and directional maps keep only the depth; a point light's cube map
// (SHADOWS_SPHERE) gets the distance from the light over its range, spread
// over the four channels so that filtering between texels stays linear.
// COLLECT_PASS writes the main light's cascaded shadow term, faded towards
// the shadow distance, into the screen-size texture that the surfaces then
// read. CUTOUT drops pixels whose alpha is below the cut-off in both. TREE
// bends and scales the vertex as the tree shaders draw it (tree.glsl).
#options
uniform mat4 orr_MatrixMVP;
uniform mat4 orr_ObjectToWorld;
varying vec3 v_world;
varying vec2 v_uv;
#ifdef TREE
#include "tree.glsl"
#endif
#ifdef VERTEX
#ifdef CUTOUT
// The texture's scale (times the picture's share of a padded texture) and
// offset.
uniform vec4 albedo_uv;
#endif
void main() {
#ifdef TREE
  vec4 vertex = TreeVertex(gl_Vertex);
#else
  vec4 vertex = gl_Vertex;
#endif
  v_world = (orr_ObjectToWorld * vertex).xyz;
#ifdef CUTOUT
  v_uv = gl_MultiTexCoord0.xy * albedo_uv.xy + albedo_uv.zw;
#endif
  gl_Position = orr_MatrixMVP * vertex;
}
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
uniform vec4 tint;
uniform float cutoff;
#ifdef COLLECT_PASS
#define SHADOWS_COLLECT
#include "shadow-receive.glsl"
#endif
#ifdef SHADOWS_SPHERE
uniform vec4 orr_PointLightRange;
vec4 SpreadDistance(float value) {
  vec4 spread = fract(value * vec4(1.0, 255.0, 65025.0, 16581375.0));
  return spread - spread.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0);
}
#endif
void main() {
#ifdef CUTOUT
  if (texture2D(albedo, v_uv).a * tint.a < cutoff) discard;
#endif
#ifdef COLLECT_PASS
  gl_FragColor = vec4(max(CascadeShadow(v_world), ShadowDistanceFade(v_world)));
#elif defined(SHADOWS_SPHERE)
  gl_FragColor = SpreadDistance(min(length(v_world - orr_PointLightRange.xyz) * orr_PointLightRange.w, 0.99999));
#else
  gl_FragColor = vec4(gl_FragCoord.z);
#endif
}
#endif
