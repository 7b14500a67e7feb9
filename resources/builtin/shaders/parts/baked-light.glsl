// The baked light of a lightmapped surface. The render paths bind the
// renderer's lightmap set before it is drawn: its first texture as
// orr_Lightmap, its second as orr_LightmapDirectional, and the renderer's
// place in them as orr_Lightmap_uv (x, y the scale and z, w the offset of
// the mesh's second texture coordinates). BAKED_LIGHT (defined by the
// variants that the set-bound keyword selects) reads them; without it the
// functions are empty. A lightmap holds the light at half strength (a
// texel of 0.5 is the full light), so that baked light brighter than white
// survives. The including text declares orr_MatrixMV.
//
// Dual lightmaps: the first texture holds all the baked light (the far
// map), the second the light that stays baked near the camera (the near
// map: the realtime lights add the rest there). The two are blended by the
// surface's depth in front of the camera: orr_ShadowFade's z and w map the
// depth to 0 (near) .. 1 (far), the ramp that ends at the shadow distance.
// Levels without dual lightmaps get z = w = 1 from the render paths, so
// their surfaces read the first texture alone.
//
// Directional lightmaps (BAKED_DIRECTIONAL): the first texture holds the
// colour of the baked light, the second the direction it mainly comes
// from, in world space (rgb = direction x 0.5 + 0.5). The direction's
// length (at most 1) times the texel's alpha says how much of the light
// comes from that direction; the rest lights every facing alike. A surface
// facing away from the direction keeps only that rest, so a normal map
// shapes baked light as it shapes a lamp's.
#ifdef BAKED_LIGHT
uniform vec4 orr_Lightmap_uv;
varying vec2 v_bakedUV;
varying float v_bakedDepth;
#ifdef VERTEX
void PassBakedLightCoordinates() {
  v_bakedUV = gl_MultiTexCoord1.xy * orr_Lightmap_uv.xy + orr_Lightmap_uv.zw;
  v_bakedDepth = -(orr_MatrixMV * gl_Vertex).z;
}
#endif
#ifdef FRAGMENT
uniform sampler2D orr_Lightmap;
uniform sampler2D orr_LightmapDirectional;
uniform vec4 orr_ShadowFade;
#ifdef BAKED_DIRECTIONAL
vec3 BakedLight(vec3 n) {
  vec3 colour = texture2D(orr_Lightmap, v_bakedUV).rgb * 2.0;
  vec4 stored = texture2D(orr_LightmapDirectional, v_bakedUV);
  vec3 direction = stored.rgb * 2.0 - 1.0;
  float reach = sqrt(dot(direction, direction));
  float share = min(reach, 1.0) * stored.a;
  float facing = reach > 0.0 ? max(dot(n, direction / reach), 0.0) : 0.0;
  return colour * (1.0 - share + share * facing);
}
#else
vec3 BakedLight(vec3 n) {
  vec3 far = texture2D(orr_Lightmap, v_bakedUV).rgb;
  vec3 near = texture2D(orr_LightmapDirectional, v_bakedUV).rgb;
  float fade = clamp(v_bakedDepth * orr_ShadowFade.z + orr_ShadowFade.w, 0.0, 1.0);
  return mix(near, far, fade) * 2.0;
}
#endif
#endif
#else
#ifdef VERTEX
void PassBakedLightCoordinates() {}
#endif
#endif
