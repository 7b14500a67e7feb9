// The shadow scene's surface: a flat colour, darkened where the main
// light's collected shadow texture says so (MAIN_PASS; UNSHADOWED_PASS
// when the object receives no shadow), multiplied by a spot light's shadow
// (SPOT_PASS, SPOT_UNSHADOWED_PASS), the light's depth
// (CASTER_PASS), or the shadow term worked out from the shadow map and the
// cascades (GATHER_PASS). Built-in names: docs/builtin-resources.md.
uniform mat4 orr_MatrixMVP;
uniform mat4 orr_ObjectToWorld;
uniform mat4 orr_WorldToCamera;
varying vec3 v_world;
varying float v_depth;
#ifdef VERTEX
void main() {
  vec4 world = orr_ObjectToWorld * gl_Vertex;
  v_world = world.xyz;
  v_depth = -(orr_WorldToCamera * world).z;
  gl_Position = orr_MatrixMVP * gl_Vertex;
}
#endif
#ifdef FRAGMENT
uniform vec4 tint;
uniform sampler2D orr_ShadowMapTexture;
uniform vec4 orr_ScreenInfo;
uniform mat4 orr_ShadowMatrix0;
uniform mat4 orr_ShadowMatrix1;
uniform mat4 orr_ShadowMatrix2;
uniform mat4 orr_ShadowMatrix3;
uniform vec4 orr_CascadeNear;
uniform vec4 orr_CascadeFar;
uniform vec4 orr_CascadeSphere0;
uniform vec4 orr_CascadeSphere1;
uniform vec4 orr_CascadeSphere2;
uniform vec4 orr_CascadeSphere3;
uniform vec4 orr_CascadeSphereRadii;
uniform vec4 orr_ShadowBias;
uniform vec4 orr_ShadowFade;
void main() {
#ifdef MAIN_PASS
  float shadow = texture2D(orr_ShadowMapTexture, gl_FragCoord.xy / orr_ScreenInfo.xy).r;
  gl_FragColor = vec4(tint.rgb * (0.4 + 0.6 * shadow), 1.0);
#endif
#ifdef UNSHADOWED_PASS
  gl_FragColor = vec4(tint.rgb, 1.0);
#endif
#ifdef CASTER_PASS
  gl_FragColor = vec4(1.0);
#endif
#ifdef SPOT_UNSHADOWED_PASS
  gl_FragColor = vec4(1.0);
#endif
#ifdef SPOT_PASS
  // Multiplied over the base pass: 0.4 where the spot's map holds something
  // nearer the light, 1 elsewhere (outside the cone too).
  vec4 coord = orr_ShadowMatrix0 * vec4(v_world, 1.0);
  vec3 p = coord.xyz / coord.w;
  bool inside = coord.w > 0.0 && all(greaterThan(p.xy, vec2(0.0))) && all(lessThan(p.xy, vec2(1.0)));
  float stored = texture2D(orr_ShadowMapTexture, p.xy).r;
  gl_FragColor = vec4(inside && stored < p.z - 0.001 ? 0.4 : 1.0);
#endif
#ifdef GATHER_PASS
  vec4 world = vec4(v_world, 1.0);
  vec4 weights;
  if (orr_CascadeSphereRadii.x > 0.0) {
    vec3 d0 = v_world - orr_CascadeSphere0.xyz;
    vec3 d1 = v_world - orr_CascadeSphere1.xyz;
    vec3 d2 = v_world - orr_CascadeSphere2.xyz;
    vec3 d3 = v_world - orr_CascadeSphere3.xyz;
    vec4 distances = vec4(dot(d0, d0), dot(d1, d1), dot(d2, d2), dot(d3, d3));
    weights = vec4(lessThan(distances, orr_CascadeSphereRadii));
    weights.yzw = clamp(weights.yzw - weights.xyz, 0.0, 1.0);
  } else {
    weights = vec4(greaterThanEqual(vec4(v_depth), orr_CascadeNear)) * vec4(lessThan(vec4(v_depth), orr_CascadeFar));
  }
  vec4 coord = orr_ShadowMatrix0 * world * weights.x + orr_ShadowMatrix1 * world * weights.y +
               orr_ShadowMatrix2 * world * weights.z + orr_ShadowMatrix3 * world * weights.w;
  float stored = texture2D(orr_ShadowMapTexture, coord.xy).r;
  float lit = stored < coord.z - orr_ShadowBias.x ? orr_ShadowFade.x : 1.0;
  float fade = clamp(v_depth * orr_ShadowFade.z + orr_ShadowFade.w, 0.0, 1.0);
  gl_FragColor = vec4(max(lit, fade));
#endif
}
#endif
