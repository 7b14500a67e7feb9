// How much of a light reaches a surface point, read from the light's shadow
// map; included by the fragment stage of surface.glsl and of the
// shadow-collector program. The option the including text carries says
// which kind of map the shadow code bound to orr_ShadowMapTexture:
//   SHADOWS_GATHERED  the main light's shadow collected at screen size: the
//                     term is the texel under the pixel.
//   SHADOWS_PROJECTED a spot light's perspective map, or a directional
//                     light's cascades (the shadow code's texture
//                     matrices): four depth samples half a texel apart,
//                     averaged, so that edges step in quarters.
//   SHADOWS_SPHERE    a point light's cube map holding each direction's
//                     nearest distance over the range (spread over the
//                     four channels): four samples around the direction.
//   SHADOWS_COLLECT   the collector pass: the cascaded term with the fade
//                     towards the shadow distance, written to the screen.
// CASCADE_SPHERES (with PROJECTED or COLLECT) picks the cascade by the
// cascades' bounding spheres instead of by view depth. Each function
// returns 1 where the light is not blocked and 1 - strength where it is.
#if defined(SHADOWS_GATHERED) || defined(SHADOWS_PROJECTED) || defined(SHADOWS_SPHERE) || defined(SHADOWS_COLLECT)
#ifdef SHADOWS_SPHERE
uniform samplerCube orr_ShadowMapTexture;
#else
uniform sampler2D orr_ShadowMapTexture;
#endif
uniform vec4 orr_ScreenInfo;
uniform mat4 orr_WorldToCamera;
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
// x: 1 - the light's strength; z, w: the fade towards the shadow distance
// (zero for dual lightmaps, whose near-to-far blend takes the shadow over).
uniform vec4 orr_ShadowStrength;
uniform vec4 orr_ShadowSampleOffset0;
uniform vec4 orr_ShadowSampleOffset1;
uniform vec4 orr_ShadowSampleOffset2;
uniform vec4 orr_ShadowSampleOffset3;

// orr_ShadowBias.x is the light's bias. The cascades receive it already
// scaled to their depth range. Spot and point lights receive it in world
// units: a point counts as the surface itself when it lies that much
// further from the light than the stored one, measured along the ray from
// the light, so the same setting means the same distance for every kind
// of light and every range.

float ViewDepth(vec3 world) { return -(orr_WorldToCamera * vec4(world, 1.0)).z; }

#ifndef SHADOWS_SPHERE
// The point in the map of the cascade that covers it (x, y texture
// coordinates, z its depth in the light's view).
vec3 CascadeCoordinate(vec3 world) {
  vec4 weights;
#ifdef CASCADE_SPHERES
  vec3 d0 = world - orr_CascadeSphere0.xyz;
  vec3 d1 = world - orr_CascadeSphere1.xyz;
  vec3 d2 = world - orr_CascadeSphere2.xyz;
  vec3 d3 = world - orr_CascadeSphere3.xyz;
  vec4 distances = vec4(dot(d0, d0), dot(d1, d1), dot(d2, d2), dot(d3, d3));
  weights = vec4(lessThan(distances, orr_CascadeSphereRadii));
  weights.yzw = clamp(weights.yzw - weights.xyz, 0.0, 1.0);
#else
  vec4 depth = vec4(ViewDepth(world));
  weights = vec4(greaterThanEqual(depth, orr_CascadeNear)) * vec4(lessThan(depth, orr_CascadeFar));
#endif
  vec4 p = vec4(world, 1.0);
  vec4 coord = orr_ShadowMatrix0 * p * weights.x + orr_ShadowMatrix1 * p * weights.y +
               orr_ShadowMatrix2 * p * weights.z + orr_ShadowMatrix3 * p * weights.w;
  return coord.xyz;
}

float CascadeShadow(vec3 world) {
  vec3 coord = CascadeCoordinate(world);
  float stored = texture2D(orr_ShadowMapTexture, coord.xy).r;
  return stored < coord.z - orr_ShadowBias.x ? orr_ShadowStrength.x : 1.0;
}

// Towards the shadow distance the shadow fades out.
float ShadowDistanceFade(vec3 world) {
  return clamp(ViewDepth(world) * orr_ShadowStrength.z + orr_ShadowStrength.w, 0.0, 1.0);
}

float FourSampleShadow(vec2 uv, float depth) {
  vec4 stored = vec4(texture2D(orr_ShadowMapTexture, uv + orr_ShadowSampleOffset0.xy).r,
                     texture2D(orr_ShadowMapTexture, uv + orr_ShadowSampleOffset1.xy).r,
                     texture2D(orr_ShadowMapTexture, uv + orr_ShadowSampleOffset2.xy).r,
                     texture2D(orr_ShadowMapTexture, uv + orr_ShadowSampleOffset3.xy).r);
  vec4 blocked = vec4(lessThan(stored, vec4(depth)));
  return mix(1.0, orr_ShadowStrength.x, dot(blocked, vec4(0.25)));
}

#else
float DecodeDistance(vec4 spread) { return dot(spread, vec4(1.0, 1.0 / 255.0, 1.0 / 65025.0, 1.0 / 16581375.0)); }
#endif

// lightPosition: the pass light's position (w 1 for lights with one);
// distanceOverRange: the point's distance from it over its range.
float ShadowTerm(vec3 world, vec4 lightPosition, float distanceOverRange) {
#if defined(SHADOWS_GATHERED)
  return texture2D(orr_ShadowMapTexture, gl_FragCoord.xy / orr_ScreenInfo.xy).r;
#elif defined(SHADOWS_SPHERE)
  vec3 d = world - lightPosition.xyz;
  // Point maps hold distance over the range: the bias over the range too
  // (distanceOverRange / |d| is 1 / range).
  float distance = length(d);
  float bias = distance > 0.0 ? orr_ShadowBias.x * distanceOverRange / distance : 0.0;
  // Around the direction by about half a texel of the face it hits.
  float spread = max(abs(d.x), max(abs(d.y), abs(d.z))) * 2.0 * abs(orr_ShadowSampleOffset0.x);
  vec4 stored = vec4(DecodeDistance(textureCube(orr_ShadowMapTexture, d + vec3(spread, spread, spread))),
                     DecodeDistance(textureCube(orr_ShadowMapTexture, d + vec3(-spread, -spread, spread))),
                     DecodeDistance(textureCube(orr_ShadowMapTexture, d + vec3(spread, -spread, -spread))),
                     DecodeDistance(textureCube(orr_ShadowMapTexture, d + vec3(-spread, spread, -spread))));
  vec4 blocked = vec4(lessThan(stored, vec4(distanceOverRange - bias)));
  return mix(1.0, orr_ShadowStrength.x, dot(blocked, vec4(0.25)));
#elif defined(SHADOWS_PROJECTED)
  if (lightPosition.w == 0.0) {
    vec3 coord = CascadeCoordinate(world);
    return max(FourSampleShadow(coord.xy, coord.z - orr_ShadowBias.x), ShadowDistanceFade(world));
  }
  vec4 coord = orr_ShadowMatrix0 * vec4(world, 1.0);
  if (coord.w <= 0.0) return 1.0;
  vec3 p = coord.xyz / coord.w;
  // Outside the map's square the light's cone does not reach.
  if (any(lessThan(p.xy, vec2(0.0))) || any(greaterThan(p.xy, vec2(1.0)))) return 1.0;
  // Spot maps hold perspective depth, whose scale changes with distance:
  // the depth compared is that of the point moved the bias towards the
  // light along its ray, which keeps its place in the map.
  vec3 ray = world - lightPosition.xyz;
  float distance = length(ray);
  vec3 nearer = distance > 0.0 ? world - ray * (min(orr_ShadowBias.x, distance) / distance) : world;
  vec4 biased = orr_ShadowMatrix0 * vec4(nearer, 1.0);
  if (biased.w <= 0.0) return 1.0;
  return FourSampleShadow(p.xy, biased.z / biased.w);
#else
  return 1.0;
#endif
}
#endif
