// One light of the deferred-lighting path, both stages in one text: the
// light's share at every pixel it reaches, read from the normals buffer and
// the camera's depth texture, with the same falloff, highlight and shadow
// terms as the forward passes of the lit surfaces (surface.glsl). The
// shadow option (SHADOWS_GATHERED, SHADOWS_PROJECTED, SHADOWS_SPHERE)
// arrives as a define, as it does there. Written to the light buffer as
// exp2(-light) (blended by multiplying, cleared to 1: no light), or with
// HIGH_RANGE as the light itself (added, cleared to 0). Alpha carries the
// highlight. With COLLECT_SUN_SHADOW the text is the sun's shadow
// collector instead: the shadow term alone, for every pixel of the screen.
#options
#ifdef COLLECT_SUN_SHADOW
#define SHADOWS_COLLECT
#endif
uniform mat4 orr_MatrixMVP;
uniform mat4 orr_MatrixMV;
// The camera-space point (x, y and the distance in front of the camera)
// the pixel's ray passes through.
varying vec3 v_ray;
#ifdef VERTEX
void main() {
  // The quad over the light's rectangle carries the camera-space point of
  // each corner as its normal; a light volume drawn in the world carries
  // none, and its own camera-space position is the ray.
  vec3 ray = gl_Normal;
  if (dot(ray, ray) == 0.0) {
    vec3 p = (orr_MatrixMV * gl_Vertex).xyz;
    ray = vec3(p.xy, -p.z);
  }
  v_ray = ray;
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
uniform sampler2D orr_DeferredDepth;
uniform sampler2D orr_DeferredNormals;
uniform vec4 orr_PassLightPosition;
uniform vec4 orr_PassLightColor;
uniform mat4 orr_LightMatrix;
uniform mat4 orr_CameraToWorld;
uniform vec4 orr_CameraPosition;
uniform vec4 orr_ProjectionInfo;
uniform vec4 orr_DepthBufferInfo;
#if !(defined(SHADOWS_GATHERED) || defined(SHADOWS_PROJECTED) || defined(SHADOWS_SPHERE) || defined(SHADOWS_COLLECT))
uniform vec4 orr_ScreenInfo;
#endif
#include "shadow-receive.glsl"
#include "light-cookie.glsl"
// z, w: how far along its fade to the shadow distance a depth lies (0 to 1).
uniform vec4 orr_ShadowFade;

void main() {
  vec2 uv = gl_FragCoord.xy / orr_ScreenInfo.xy;
  // The depth buffer's value back to a share of the far distance, then
  // along the ray to the point in the camera's space and in the world.
  float depth = texture2D(orr_DeferredDepth, uv).r;
  float farShare = 1.0 / (orr_DepthBufferInfo.x * depth + orr_DepthBufferInfo.y);
  vec3 ray = v_ray * (orr_ProjectionInfo.z / v_ray.z);
  vec3 world = (orr_CameraToWorld * vec4(vec3(ray.xy, -ray.z) * farShare, 1.0)).xyz;
#ifdef COLLECT_SUN_SHADOW
  // The point rebuilt from the depth texture lies a little off the surface;
  // far away, where the view grazes the floor, that is enough to fall
  // under it and be shadowed by the surface itself. The sun's term is read
  // a hundredth of the distance nearer the camera.
  vec3 nearer = (orr_CameraToWorld * vec4(vec3(ray.xy, -ray.z) * farShare * 0.99, 1.0)).xyz;
  gl_FragColor = vec4(max(CascadeShadow(nearer), ShadowDistanceFade(world)));
  return;
#endif
  vec4 stored = texture2D(orr_DeferredNormals, uv);
  vec3 n = normalize(stored.xyz * 2.0 - 1.0);

  vec3 toLight = orr_PassLightPosition.xyz - world * orr_PassLightPosition.w;
  float fade = 1.0;
  vec3 fromLight = (orr_LightMatrix * vec4(world, 1.0)).xyz;
  if (orr_PassLightPosition.w > 0.0) {
    float x = dot(fromLight, fromLight);
    fade = x < 1.0 ? clamp((1.0 - x) * 5.0, 0.0, 1.0) / (1.0 + 25.0 * x) : 0.0;
  }
  fade *= LightCookie(world);
  // A mixed light's second pass, over surfaces with dual lightmaps, fades
  // out towards the shadow distance, where their far lightmap holds the
  // light; every other pass gets z = w = 0 here and keeps all of it.
  fade *= 1.0 - clamp(ray.z * farShare * orr_ShadowFade.z + orr_ShadowFade.w, 0.0, 1.0);
  vec3 l = normalize(toLight);
  float facing = max(dot(n, l), 0.0);
  float shadow = 1.0;
#if defined(SHADOWS_GATHERED) || defined(SHADOWS_PROJECTED) || defined(SHADOWS_SPHERE)
  shadow = ShadowTerm(world, orr_PassLightPosition, length(fromLight));
#endif
  vec3 light = orr_PassLightColor.rgb * (facing * fade * shadow);
  // Surfaces without a highlight stored no gloss. The highlight is kept as
  // one number: the light's mean colour times the term.
  float highlight = 0.0;
  if (stored.a > 0.0) {
    vec3 toEye = normalize(orr_CameraPosition.xyz - world);
    vec3 halfway = normalize(l + toEye);
    highlight = pow(max(dot(n, halfway), 0.0), stored.a * 128.0) * fade * shadow * step(0.0, dot(n, l)) *
                dot(orr_PassLightColor.rgb, vec3(1.0 / 3.0));
  }
#ifdef HIGH_RANGE
  gl_FragColor = vec4(light, highlight);
#else
  gl_FragColor = exp2(-vec4(light, highlight));
#endif
}
#endif
