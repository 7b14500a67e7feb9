// The share of a light that its cookie lets through at a world point;
// included by the fragment stages of surface.glsl and deferred-light.glsl
// after they declare orr_LightMatrix, the light's cookie matrix.
//   - A spot light's matrix projects along its axis (w grows with the
//     distance ahead of it): the cookie's alpha is centred on the axis and
//     reaches 0.5 at the cone's edge; outside the cookie's square it is 0.
//   - A directional light's matrix lays the cookie across its rays, one
//     cookie extent wide, centred on the light; the cookie's own wrap mode
//     says whether it repeats.
//   - A point light's matrix turns the point into the light's own frame:
//     with CUBE_COOKIE the direction from the light reads the cube cookie's
//     alpha. Cube pictures are stored as seen from inside the cube, each
//     upright with +y up (the top face's top towards -z, the bottom face's
//     towards +z), as the six-faced sky shows its faces; the device samples
//     cubes with rows and the top and bottom faces turned the other way.
// orr_LightCookieShape says which of the flat kinds is bound: 0 none (the
// light passes whole), 1 spot, 2 directional.
#ifdef CUBE_COOKIE
uniform samplerCube orr_LightCookie;
#else
uniform sampler2D orr_LightCookie;
uniform float orr_LightCookieShape;
#endif

// The direction at which the device finds the picture texel that a cube
// picture shows in direction d.
vec3 CubePictureLookup(vec3 d) {
  vec3 a = abs(d);
  return (a.y >= a.x && a.y >= a.z) ? vec3(d.x, d.y, -d.z) : vec3(d.x, -d.y, d.z);
}

float LightCookie(vec3 world) {
  vec4 lightSpace = orr_LightMatrix * vec4(world, 1.0);
#ifdef CUBE_COOKIE
  return textureCube(orr_LightCookie, CubePictureLookup(lightSpace.xyz)).a;
#else
  if (orr_LightCookieShape > 1.5) return texture2D(orr_LightCookie, lightSpace.xy).a;
  if (orr_LightCookieShape > 0.5) {
    // Beyond the cookie's square the cone does not reach, whatever wrap
    // mode the cookie was given: a repeating one would light copies of the
    // pool around it.
    if (lightSpace.w <= 0.0) return 0.0;
    vec2 uv = lightSpace.xy / lightSpace.w + 0.5;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) return 0.0;
    return texture2D(orr_LightCookie, uv).a;
  }
  return 1.0;
#endif
}
