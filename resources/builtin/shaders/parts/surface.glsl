// The lit surface program: both stages in one text. The option words of
// the including shader (CUTOUT, TRANSPARENT, SPECULAR, NORMAL_MAP,
// EMISSIVE, DETAIL, VERTEX_COLOR) and BASE_PASS (the pass of the main
// light, which also adds the ambient light) arrive as defines; so does the
// kind of shadow the pass's light casts on it (shadow-receive.glsl), which
// darkens that light's share (transparent surfaces receive none: what lies
// behind them holds the shadow). DEFERRED_NORMALS writes the surface's
// normal and gloss for the deferred light passes; DEFERRED_COMPOSE lights
// the surface from the light buffer those passes filled (exp2-encoded, or
// as it is with LIGHT_BUFFER_HIGH_RANGE). Under the level's fog the device
// defines FOG_MODE (1 linear, 2 exponential, 3 exponential squared) and
// hands in the fog colour and terms; the colour then fades towards the fog
// colour with the surface's depth in front of the camera. LAYER_SPLAT (the
// terrain's layered ground) takes the surface's colour from four layer
// textures, each weighted by one channel of the layer-weights texture
// (read over the whole terrain), in place of the albedo. TREE (the tree
// shaders) takes the tree renderer's bend, scales and colour (tree.glsl);
// its cut-out leaves also thin out with the tree's fade and lean with the
// wind. GROUND_DETAIL (the terrain's detail meshes) sways and fades them
// as the detail renderer asks (ground-detail.glsl).
#options
uniform mat4 orr_MatrixMVP;
uniform mat4 orr_MatrixMV;
uniform mat4 orr_ObjectToWorld;
uniform mat4 orr_WorldToObject;
varying vec2 v_uv;
// The normal map's coordinates in xy, the emission's in zw.
#if defined(NORMAL_MAP) || defined(EMISSIVE)
varying vec4 v_mapUv;
#endif
#ifdef DETAIL
varying vec2 v_detailUv;
#endif
#ifdef LAYER_SPLAT
// Layers 0 and 1 in xy and zw, then layers 2 and 3.
varying vec4 v_layerUv01;
varying vec4 v_layerUv23;
#endif
varying vec3 v_normal;
varying vec3 v_world;
varying vec4 v_color;
varying vec4 v_tangent;
varying float v_fogDepth;
#include "baked-light.glsl"
#ifdef TREE
#include "tree.glsl"
#endif
#ifdef GROUND_DETAIL
#include "ground-detail.glsl"
#endif
#ifdef VERTEX
// Each texture's scale (times the picture's share of a padded texture) and
// offset.
uniform vec4 albedo_uv;
#ifdef NORMAL_MAP
uniform vec4 normal_map_uv;
#endif
#ifdef EMISSIVE
uniform vec4 emission_map_uv;
#endif
#ifdef DETAIL
uniform vec4 detail_uv;
#endif
#ifdef LAYER_SPLAT
uniform vec4 layer_weights_uv;
uniform vec4 layer0_uv;
uniform vec4 layer1_uv;
uniform vec4 layer2_uv;
uniform vec4 layer3_uv;
#endif
void main() {
#ifdef TREE
  vec4 vertex = TreeVertex(gl_Vertex);
  vec3 normal = TreeNormal(gl_Normal);
#else
  vec4 vertex = gl_Vertex;
  vec3 normal = gl_Normal;
#endif
#ifdef GROUND_DETAIL
  vertex = GroundDetailVertex(vertex);
#endif
  vec4 world = orr_ObjectToWorld * vertex;
  v_world = world.xyz;
  // Normals go through the inverse transpose, so scaled objects keep them
  // perpendicular to their surfaces.
  v_normal = (vec4(normal, 0.0) * orr_WorldToObject).xyz;
  v_tangent = vec4((orr_ObjectToWorld * vec4(gl_MultiTexCoord2.xyz, 0.0)).xyz, gl_MultiTexCoord2.w);
  vec2 texcoord = gl_MultiTexCoord0.xy;
#ifdef LAYER_SPLAT
  v_uv = texcoord * layer_weights_uv.xy + layer_weights_uv.zw;
  v_layerUv01 = vec4(texcoord * layer0_uv.xy + layer0_uv.zw, texcoord * layer1_uv.xy + layer1_uv.zw);
  v_layerUv23 = vec4(texcoord * layer2_uv.xy + layer2_uv.zw, texcoord * layer3_uv.xy + layer3_uv.zw);
#else
  v_uv = texcoord * albedo_uv.xy + albedo_uv.zw;
#endif
#ifdef NORMAL_MAP
  v_mapUv.xy = texcoord * normal_map_uv.xy + normal_map_uv.zw;
#endif
#ifdef EMISSIVE
  v_mapUv.zw = texcoord * emission_map_uv.xy + emission_map_uv.zw;
#endif
#ifdef DETAIL
  // The detail repeats four times across the surface before its own scale.
  v_detailUv = texcoord * 4.0 * detail_uv.xy + detail_uv.zw;
#endif
  v_color = gl_Color;
  gl_Position = orr_MatrixMVP * vertex;
  v_fogDepth = -(orr_MatrixMV * vertex).z;
  PassBakedLightCoordinates();
}
#endif
#ifdef FRAGMENT
uniform sampler2D albedo;
uniform vec4 tint;
uniform float cutoff;
uniform float gloss;
uniform vec4 specular_color;
uniform sampler2D normal_map;
uniform sampler2D emission_map;
uniform float emission_strength;
uniform sampler2D detail;
#ifdef LAYER_SPLAT
uniform sampler2D layer_weights;
uniform sampler2D layer0;
uniform sampler2D layer1;
uniform sampler2D layer2;
uniform sampler2D layer3;
#endif
uniform vec4 orr_PassLightPosition;
uniform vec4 orr_PassLightColor;
uniform mat4 orr_LightMatrix;
#if !defined(DEFERRED_NORMALS) && !defined(DEFERRED_COMPOSE)
#include "light-cookie.glsl"
#endif
uniform vec4 orr_CameraPosition;
uniform vec4 orr_IrradianceLinearR;
uniform vec4 orr_IrradianceLinearG;
uniform vec4 orr_IrradianceLinearB;
uniform vec4 orr_IrradianceQuadR;
uniform vec4 orr_IrradianceQuadG;
uniform vec4 orr_IrradianceQuadB;
uniform vec4 orr_IrradianceQuadFinal;
#include "shadow-receive.glsl"
#ifdef DEFERRED_COMPOSE
uniform sampler2D orr_DeferredLightBuffer;
uniform vec4 orr_ScreenInfo;

// The light the deferred light passes gathered at this pixel: colour, and
// the highlight in alpha.
vec4 GatheredLight() {
  vec4 stored = texture2D(orr_DeferredLightBuffer, gl_FragCoord.xy / orr_ScreenInfo.xy);
#ifdef LIGHT_BUFFER_HIGH_RANGE
  return stored;
#else
  return -log2(max(stored, vec4(1.0 / 4096.0)));
#endif
}
#endif

// The ambient light and the lights folded into spherical harmonics, seen
// by a surface facing n.
vec3 Irradiance(vec3 n) {
  vec4 n1 = vec4(n, 1.0);
  vec3 c = vec3(dot(orr_IrradianceLinearR, n1), dot(orr_IrradianceLinearG, n1), dot(orr_IrradianceLinearB, n1));
  vec4 b = n.xyzz * n.yzzx;
  c += vec3(dot(orr_IrradianceQuadR, b), dot(orr_IrradianceQuadG, b), dot(orr_IrradianceQuadB, b));
  c += orr_IrradianceQuadFinal.rgb * (n.x * n.x - n.y * n.y);
  return max(c, vec3(0.0));
}

// The light that reaches the surface from all around: its lightmap when it
// has one (the ambient light is baked into it), else the irradiance.
#ifdef BAKED_LIGHT
vec3 SurroundingLight(vec3 n) { return BakedLight(n); }
#else
vec3 SurroundingLight(vec3 n) { return Irradiance(n); }
#endif

// The share of the surface's own colour left at its depth, as the fixed-
// function fog computes it: (end - z) / (end - start), e^(-density z) or
// e^(-(density z)^2); the device's terms fold the constants in.
#ifdef FOG_MODE
uniform vec4 orr_FogColor;
uniform vec4 orr_FogParams;
vec3 ApplyFog(vec3 colour) {
#if FOG_MODE == 1
  float kept = v_fogDepth * orr_FogParams.z + orr_FogParams.w;
#elif FOG_MODE == 2
  float kept = exp2(-orr_FogParams.x * v_fogDepth);
#else
  float scaled = orr_FogParams.y * v_fogDepth;
  float kept = exp2(-scaled * scaled);
#endif
  return mix(orr_FogColor.rgb, colour, clamp(kept, 0.0, 1.0));
}
#else
vec3 ApplyFog(vec3 colour) { return colour; }
#endif

void main() {
#ifdef LAYER_SPLAT
  vec4 weights = texture2D(layer_weights, v_uv);
  vec4 base = vec4((texture2D(layer0, v_layerUv01.xy) * weights.r + texture2D(layer1, v_layerUv01.zw) * weights.g +
                    texture2D(layer2, v_layerUv23.xy) * weights.b + texture2D(layer3, v_layerUv23.zw) * weights.a)
                       .rgb * tint.rgb,
                   1.0);
#elif defined(TREE)
  vec4 base = texture2D(albedo, v_uv) * TreeTint(tint);
#if defined(CUTOUT)
  base.a *= TreeFade();
#endif
#else
  vec4 base = texture2D(albedo, v_uv) * tint;
#endif
#if defined(GROUND_DETAIL)
  // The vertex colour's alpha is the sway's share, not coverage.
  base.rgb *= v_color.rgb;
  base.a *= GroundDetailFade();
#elif defined(VERTEX_COLOR)
  base *= v_color;
#endif
#ifdef CUTOUT
  if (base.a < cutoff) discard;
#endif
#ifdef DETAIL
  // A grey detail texture leaves the colour as it is.
  base.rgb *= texture2D(detail, v_detailUv).rgb * 2.0;
#endif
  vec3 n = normalize(v_normal);
#ifdef NORMAL_MAP
  vec3 t = normalize(v_tangent.xyz - n * dot(n, v_tangent.xyz));
  vec3 b = cross(n, t) * v_tangent.w;
  vec3 m = texture2D(normal_map, v_mapUv.xy).xyz * 2.0 - 1.0;
  n = normalize(t * m.x + b * m.y + n * m.z);
#endif
#ifdef DEFERRED_NORMALS
#ifdef SPECULAR
  gl_FragColor = vec4(n * 0.5 + 0.5, max(gloss, 0.01));
#else
  gl_FragColor = vec4(n * 0.5 + 0.5, 0.0);
#endif
#elif defined(DEFERRED_COMPOSE)
  vec4 gathered = GatheredLight();
  vec3 colour = base.rgb * (SurroundingLight(n) + gathered.rgb);
#ifdef SPECULAR
  // The highlight was kept as one number (the light's mean colour times
  // the term): the gathered light's own colour gives its colour back, exact
  // where one light shines.
  float mean = dot(gathered.rgb, vec3(1.0 / 3.0));
  vec3 tone = mean > 0.02 ? gathered.rgb / mean : vec3(1.0);
  colour += specular_color.rgb * gathered.a * tone;
#endif
#ifdef EMISSIVE
  colour += texture2D(emission_map, v_mapUv.zw).rgb * emission_strength;
#endif
  gl_FragColor = vec4(ApplyFog(colour), 1.0);
#else
  // A direction (w = 0) shines from infinitely far. A position fades out
  // within the light's range as the lights' falloff texture holds it: x is
  // the squared distance over the range (the light matrix scales by one
  // over the range), the light 1 / (1 + 25 x), faded linearly to nothing
  // between x = 0.8 and 1.
  vec3 toLight = orr_PassLightPosition.xyz - v_world * orr_PassLightPosition.w;
  float fade = 1.0;
  if (orr_PassLightPosition.w > 0.0) {
    vec4 lightSpace = orr_LightMatrix * vec4(v_world, 1.0);
    vec3 fromLight = lightSpace.xyz;
    float x = dot(fromLight, fromLight);
    fade = x < 1.0 ? clamp((1.0 - x) * 5.0, 0.0, 1.0) / (1.0 + 25.0 * x) : 0.0;
  }
  fade *= LightCookie(v_world);
  vec3 l = normalize(toLight);
  float facing = max(dot(n, l), 0.0);
  float shadow = 1.0;
#if (defined(SHADOWS_GATHERED) || defined(SHADOWS_PROJECTED) || defined(SHADOWS_SPHERE)) && !defined(TRANSPARENT)
  vec3 fromLightSpace = (orr_LightMatrix * vec4(v_world, 1.0)).xyz;
  shadow = ShadowTerm(v_world, orr_PassLightPosition, length(fromLightSpace));
#endif
  vec3 light = orr_PassLightColor.rgb * (facing * fade * shadow);
#ifdef BASE_PASS
  vec3 colour = base.rgb * (SurroundingLight(n) + light);
#else
  vec3 colour = base.rgb * light;
#endif
#ifdef SPECULAR
  vec3 toEye = normalize(orr_CameraPosition.xyz - v_world);
  vec3 halfway = normalize(l + toEye);
  float highlight = pow(max(dot(n, halfway), 0.0), max(gloss, 0.01) * 128.0) * fade * shadow * step(0.0, dot(n, l));
  colour += orr_PassLightColor.rgb * specular_color.rgb * highlight;
#endif
#if defined(EMISSIVE) && defined(BASE_PASS)
  colour += texture2D(emission_map, v_mapUv.zw).rgb * emission_strength;
#endif
  // Further lights' passes are added: their fog colour is black, so a
  // surface deep in the fog keeps only the base pass's fog colour.
  colour = ApplyFog(colour);
#ifdef TRANSPARENT
  gl_FragColor = vec4(colour, base.a);
#else
  gl_FragColor = vec4(colour, 1.0);
#endif
#endif
}
#endif
