// The baked light of a lightmapped surface. The render paths bind the
// renderer's lightmap set before it is drawn: its first texture as
// orr_Lightmap, and the renderer's place in it as orr_Lightmap_uv (x, y the
// scale and z, w the offset of the mesh's second texture coordinates).
// BAKED_LIGHT (defined by the variants that the set-bound keyword selects)
// reads it; without it the functions are empty. A lightmap holds the light
// at half strength (a texel of 0.5 is the full light), so that baked light
// brighter than white survives.
#ifdef BAKED_LIGHT
uniform vec4 orr_Lightmap_uv;
varying vec2 v_bakedUV;
#ifdef VERTEX
void PassBakedLightCoordinates() { v_bakedUV = gl_MultiTexCoord1.xy * orr_Lightmap_uv.xy + orr_Lightmap_uv.zw; }
#endif
#ifdef FRAGMENT
uniform sampler2D orr_Lightmap;
vec3 BakedLight() { return texture2D(orr_Lightmap, v_bakedUV).rgb * 2.0; }
#endif
#else
#ifdef VERTEX
void PassBakedLightCoordinates() {}
#endif
#endif
