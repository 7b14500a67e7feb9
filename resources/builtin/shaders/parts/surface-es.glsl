// The lit surface program for OpenGL ES 2 (GLSL ES 1.00), lighting as
// surface.glsl does with the same option words, BASE_PASS,
// DEFERRED_NORMALS and DEFERRED_COMPOSE, and LAYER_SPLAT (the terrain's
// layered ground), TREE (the tree renderer's trees, as tree.glsl) and
// GROUND_DETAIL (the terrain's detail meshes, as ground-detail.glsl) as
// there; without shadows, light cookies or lightmaps, which the OpenGL ES 2
// device does not draw. The device adds the level's fog itself. The vertex
// stage's matrices stay in its section, so that no uniform is declared at
// two precisions. The device takes the first vertex and the first fragment
// section as the stages, so every stage's code, the trees' and the detail
// meshes' included, lies in those two.
#options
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
#ifdef GROUND_DETAIL
varying float v_detailFade;
#endif
#ifdef VERTEX
uniform mat4 orr_MatrixMVP;
uniform mat4 orr_ObjectToWorld;
uniform mat4 orr_WorldToObject;
attribute vec4 orr_Vertex;
attribute vec3 orr_Normal;
attribute vec4 orr_Color;
attribute vec4 orr_TexCoord0;
attribute vec4 orr_Tangent;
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
#ifdef TREE
// The tree renderer's values (tree.glsl): the vertex scaled by the
// instance's scales and turned by the bend matrix about the tree's foot,
// only while they are there (tree_scale.w 1). Both stages read tree_scale:
// it is declared highp in both.
uniform highp vec4 tree_scale;
uniform mat4 tree_bend;
uniform vec4 wind;
vec4 TreeVertex(vec4 v) {
  if (tree_scale.w < 0.5) return v;
  vec4 bent = tree_bend * vec4(v.xyz * tree_scale.xyz, v.w);
#ifdef CUTOUT
  // Leaves lean downwind a little more the higher they hang.
  bent.xyz += wind.xyz * (0.01 * max(bent.y, 0.0));
#endif
  return bent;
}
vec3 TreeNormal(vec3 n) {
  if (tree_scale.w < 0.5) return n;
  return (tree_bend * vec4(n / max(abs(tree_scale.xyz), vec3(1e-4)) * sign(tree_scale.xyz), 0.0)).xyz;
}
#endif
#ifdef GROUND_DETAIL
// The detail renderer's wave sways each vertex along x and z by its
// colour's alpha; the meshes fade out over the outer quarter of the squared
// detail distance (ground-detail.glsl).
uniform vec4 detail_camera;
uniform vec4 detail_wave;
vec4 GroundDetailVertex(vec4 v, float share) {
  float wave = sin(detail_wave.x + (v.x + v.z) * detail_wave.y);
  v.xz += vec2(wave * detail_wave.z * share);
  vec3 d = v.xyz - detail_camera.xyz;
  v_detailFade = clamp((1.0 - dot(d, d) * detail_camera.w) * 4.0, 0.0, 1.0);
  return v;
}
#endif
void main() {
#ifdef TREE
  vec4 vertex = TreeVertex(orr_Vertex);
  vec3 normal = TreeNormal(orr_Normal);
#else
  vec4 vertex = orr_Vertex;
  vec3 normal = orr_Normal;
#endif
#ifdef GROUND_DETAIL
  vertex = GroundDetailVertex(vertex, orr_Color.a);
#endif
  vec4 world = orr_ObjectToWorld * vertex;
  v_world = world.xyz;
  // Normals go through the inverse transpose, so scaled objects keep them
  // perpendicular to their surfaces.
  v_normal = (vec4(normal, 0.0) * orr_WorldToObject).xyz;
  v_tangent = vec4((orr_ObjectToWorld * vec4(orr_Tangent.xyz, 0.0)).xyz, orr_Tangent.w);
  vec2 texcoord = orr_TexCoord0.xy;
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
  v_color = orr_Color;
  gl_Position = orr_MatrixMVP * vertex;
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
uniform highp vec4 orr_PassLightPosition;
uniform vec4 orr_PassLightColor;
uniform highp mat4 orr_LightMatrix;
uniform highp vec4 orr_CameraPosition;
uniform vec4 orr_IrradianceLinearR;
uniform vec4 orr_IrradianceLinearG;
uniform vec4 orr_IrradianceLinearB;
uniform vec4 orr_IrradianceQuadR;
uniform vec4 orr_IrradianceQuadG;
uniform vec4 orr_IrradianceQuadB;
uniform vec4 orr_IrradianceQuadFinal;
#ifdef TREE
uniform highp vec4 tree_scale;
uniform vec4 tree_color;
// g = f + (1 - f) x floor of the cross-fade: a fading tree's leaves thin.
uniform float tree_fade;
vec4 TreeTint(vec4 tint) { return tree_scale.w < 0.5 ? tint : tree_color; }
float TreeFade() { return tree_scale.w < 0.5 ? 1.0 : tree_fade; }
#endif
#ifdef DEFERRED_COMPOSE
uniform sampler2D orr_DeferredLightBuffer;
uniform highp vec4 orr_ScreenInfo;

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
  base.a *= v_detailFade;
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
  vec3 colour = base.rgb * (Irradiance(n) + gathered.rgb);
#ifdef SPECULAR
  float mean = dot(gathered.rgb, vec3(1.0 / 3.0));
  vec3 tone = mean > 0.02 ? gathered.rgb / mean : vec3(1.0);
  colour += specular_color.rgb * gathered.a * tone;
#endif
#ifdef EMISSIVE
  colour += texture2D(emission_map, v_mapUv.zw).rgb * emission_strength;
#endif
  gl_FragColor = vec4(colour, 1.0);
#else
  // A direction (w = 0) shines from infinitely far; a position fades out
  // within the light's range as surface.glsl fades it.
  highp vec3 toLight = orr_PassLightPosition.xyz - v_world * orr_PassLightPosition.w;
  float fade = 1.0;
  if (orr_PassLightPosition.w > 0.0) {
    highp vec4 lightSpace = orr_LightMatrix * vec4(v_world, 1.0);
    highp float x = dot(lightSpace.xyz, lightSpace.xyz);
    fade = x < 1.0 ? clamp((1.0 - x) * 5.0, 0.0, 1.0) / (1.0 + 25.0 * x) : 0.0;
  }
  vec3 l = normalize(toLight);
  float facing = max(dot(n, l), 0.0);
  vec3 light = orr_PassLightColor.rgb * (facing * fade);
#ifdef BASE_PASS
  vec3 colour = base.rgb * (Irradiance(n) + light);
#else
  vec3 colour = base.rgb * light;
#endif
#ifdef SPECULAR
  vec3 toEye = normalize(orr_CameraPosition.xyz - v_world);
  vec3 halfway = normalize(l + toEye);
  float highlight = pow(max(dot(n, halfway), 0.0), max(gloss, 0.01) * 128.0) * fade * step(0.0, dot(n, l));
  colour += orr_PassLightColor.rgb * specular_color.rgb * highlight;
#endif
#if defined(EMISSIVE) && defined(BASE_PASS)
  colour += texture2D(emission_map, v_mapUv.zw).rgb * emission_strength;
#endif
#ifdef TRANSPARENT
  gl_FragColor = vec4(colour, base.a);
#else
  gl_FragColor = vec4(colour, 1.0);
#endif
#endif
}
#endif
