// The terrain's own texts and chosen constants, shared by the readers, the
// writers, the content tool and the tests: stored field and type names,
// message names, and every number the terrain picks for itself.
#pragma once

#include <cstdint>

namespace orrery {

// --- Chosen constants ---

// The divisor that turns a 16-bit height sample into a normalised height:
// sample s stands for s / kHeightSampleDivisor, so the largest sample
// written (kMaxHeightSample) is normalised 1.0. The physics words, the
// collider's height scale, the script bindings and the content tool use the
// same divisor.
inline constexpr float kHeightSampleDivisor = 32766.0f;
// The largest sample the heightfield writes (and repairs stored ones to).
inline constexpr int32_t kMaxHeightSample = 32766;
// The vertical component of the Sobel normal filter before normalising: 8
// (the sum of the filter's weights over a two-sample span) makes the result
// the true surface normal of a plane.
inline constexpr float kNormalFilterUp = 8.0f;
// The convex-edge threshold handed to the physics engine with a
// heightfield: 0, no edge of the grid is treated as a convex edge to smooth.
inline constexpr float kHeightfieldConvexEdgeThreshold = 0.0f;
// Side of a patch in samples (16 cells plus the shared edge).
inline constexpr int32_t kPatchSide = 17;
inline constexpr int32_t kPatchCells = 16;
// The fewest and the most levels a heightfield has: the smallest grid is
// 2^1 x 16 + 1 = 33 samples a side, the largest 2^8 x 16 + 1 = 4097.
inline constexpr int32_t kMinHeightfieldLevels = 1;
inline constexpr int32_t kMaxHeightfieldLevels = 8;
inline constexpr int32_t kLargestHeightfieldResolution = (1 << kMaxHeightfieldLevels) * kPatchCells + 1;
// World size of one repetition of a new layer's texture, on both axes.
inline constexpr float kDefaultLayerRepeatSize = 15.0f;
// Weight-map and base-map sides: the default, and the range a size set at
// run time is clamped into.
inline constexpr int32_t kDefaultWeightMapSize = 512;
inline constexpr int32_t kDefaultBaseMapSize = 512;
inline constexpr int32_t kMinLayerMapSize = 16;
inline constexpr int32_t kMaxLayerMapSize = 2048;
// The most texture layers a terrain takes (16 weight maps): the base map's
// cost grows with the layers, so a stored list longer than this is cut.
inline constexpr int32_t kMaxTerrainLayers = 64;
// Layers weighted by one weight map (one per channel).
inline constexpr int32_t kLayersPerWeightMap = 4;
// Object flags of the weight maps and the base map the set makes (kept
// out of saved scenes and unloading scans, not shown).
inline constexpr uint32_t kTerrainTextureObjectFlags = 13;
// The name of weight map k ("%d" stands for k).
inline constexpr const char* kWeightMapNamePattern = "Terrain weights %d";
inline constexpr const char* kBaseMapName = "Terrain base map";

// The physics material index bits a sample word carries.
inline constexpr uint32_t kSampleMaterialMask = 0x7F;
inline constexpr uint32_t kSampleTessellationBit = 0x800000;

// Defaults of a new detail grid and detail prototype: the wave values (and
// the tint's blue), the tint's red and green, the scale at noise 1, the
// noise frequency, and the two noise colours (grass greens).
inline constexpr float kDefaultDetailWaveValue = 0.5f;
inline constexpr float kDefaultDetailTintRed = 0.7f;
inline constexpr float kDefaultDetailTintGreen = 0.6f;
inline constexpr float kDefaultDetailMaxScale = 2.0f;
inline constexpr float kDefaultDetailNoiseScale = 0.1f;
inline constexpr float kDefaultDetailHighColor[3] = {0.26f, 0.98f, 0.16f};
inline constexpr float kDefaultDetailLowColor[3] = {0.80f, 0.74f, 0.10f};
inline constexpr int32_t kDefaultDetailMeshMode = 2;
inline constexpr int32_t kDefaultDetailSamplesPerPatch = 8;
// The detail grid's bounds: samples a patch side and patches a side.
inline constexpr int32_t kMinDetailSamplesPerPatch = 8;
inline constexpr int32_t kMaxDetailSamplesPerPatch = 1000;
inline constexpr int32_t kMaxDetailPatchesPerSide = 10000;
// Layout version of the detail prototype record (version 1 had no
// usesEntityMesh).
inline constexpr int32_t kDetailPrototypeVersion = 2;
// The most patches a grid may have (512 x 512): a patch record and its
// vectors cost about a hundred bytes before any density, and the side's
// own limit would allow 10^8 of them from one script call.
inline constexpr int64_t kMaxDetailPatchCount = 512 * 512;
// Patches store layer ids as bytes.
inline constexpr int32_t kMaxDetailLayerId = 255;
// The x values of a quad prototype's two edges: a blade one unit wide,
// centred (the generation scales it by its width).
inline constexpr float kDetailQuadLeft = -0.5f;
inline constexpr float kDetailQuadRight = 0.5f;
// The bottom and top colours of a quad prototype: the grey shades the
// blade's foot; the alpha (0 at the foot, 1 at the tip) is the share of
// the wave's sway the vertex takes.
inline constexpr uint8_t kDetailQuadFootGrey = 160;
// A patch mesh holds at most this many vertices (16-bit indices).
inline constexpr int32_t kDetailMaxPatchVertices = 50000;
// Mode 0 draws four-vertex prototypes only (one corner offset each).
inline constexpr int32_t kDetailQuadCorners = 4;
// The atlas of the detail prototypes: at most this many texels a side;
// object flags 13 (not saved, not shown) for it and the patch meshes.
inline constexpr int32_t kDetailAtlasMaxSize = 2048;
inline constexpr uint32_t kDetailObjectFlags = 13;
inline constexpr const char* kDetailAtlasName = "Terrain detail atlas";
// A per-call temporary below this many bytes (its size plus 3 bytes of
// alignment slack) lives on the stack.
inline constexpr size_t kDetailStackScratchBytes = 2000;
// The patch seed: 1013 x (px x N + py) + the sample's density index.
inline constexpr uint32_t kDetailPatchSeedFactor = 1013;

// Mesh generation. The dither table: the 8 x 8 ordered (Bayer) pattern,
// entry (x mod 8) x 8 + (y mod 8) = (rank + 0.5) / 64, so that the 64
// cells of a tile take 64 evenly spaced values in (0, 1) and neighbours
// differ most. The count of a sample of density d at scale f is
// truncate(d x f + (D - 1/2) x kDetailDitherAmplitude): the amplitude of
// 2.5 spreads the rounding over one instance up or down, and lets the six
// strongest cells of a tile (D of 0.9 and above) keep one instance even at
// a density scale of 0, so that thinned grass never vanishes in patches.
inline constexpr float kDetailDitherAmplitude = 2.5f;
// One half: the quad half-width factor, the dither centre, the byte
// rounding offset, the angle factor (a quaternion takes half the angle)
// and the bounds lift.
inline constexpr float kDetailHalf = 0.5f;
// The quaternion's x and z factor: 0 turns about the vertical axis only.
inline constexpr float kDetailTurnAxisTilt = 0.0f;
// Noise in [-1, 1] maps onto [0, 1] as (n + 1) / 2.
inline constexpr float kDetailNoiseOffset = 1.0f;
inline constexpr float kDetailNoiseRange = 2.0f;
// Colour 1.0 becomes byte 255 (before the rounding half).
inline constexpr float kDetailColorScale = 255.0f;
// A full turn: the angle range of a mesh instance.
inline constexpr float kDetailFullTurn = 6.28318530717958647692f;
// Vertex channels of a patch mesh: all six for the camera-facing quads
// (the tangent holds the corner offset), without tangents for meshes.
inline constexpr uint32_t kDetailQuadChannelMask = 63;
inline constexpr uint32_t kDetailMeshChannelMask = 31;

// The detail renderer's built-in shaders, one per mesh mode: camera-facing
// quads, meshes lit by their own turned normals, meshes lit by the
// terrain's normal.
inline constexpr const char* kDetailQuadShaderName = "Vegetation/Grass";
inline constexpr const char* kDetailMeshShaderName = "Vegetation/Detail Mesh";
inline constexpr const char* kDetailGroundMeshShaderName = "Vegetation/Detail Mesh On Ground";
// The properties the renderer hands each draw: the detail distance
// squared; (camera position relative to the terrain, 1 / distance
// squared); (wave phase, wave frequency, wave amplitude, distance
// squared); the wave tint; the camera's billboard right and up vectors.
inline constexpr const char* kDetailRangeProperty = "detail_range";
inline constexpr const char* kDetailCameraProperty = "detail_camera";
inline constexpr const char* kDetailWaveProperty = "detail_wave";
inline constexpr const char* kDetailTintProperty = "detail_tint";
inline constexpr const char* kDetailRightProperty = "detail_right";
inline constexpr const char* kDetailUpProperty = "detail_up";
// The float each detail material gets when made: the alpha cut-off.
inline constexpr const char* kDetailMaterialFloatProperty = "cutoff";
inline constexpr float kDetailMaterialCutoff = 0.5f;
// The wave: the phase advances by frame delta x waveSpeed x the phase
// factor (radians a second at speed 1); the frequency is waveScaleB x its
// factor (radians a world unit along x + z) and the amplitude waveScaleA x
// its factor (world units of sway at the tip).
inline constexpr float kDetailWavePhaseFactor = 2.0f;
inline constexpr float kDetailWaveFrequencyFactor = 0.5f;
inline constexpr float kDetailWaveAmplitudeFactor = 0.2f;
// The fixed-block pool of the renderers' cache nodes grows by this much.
inline constexpr uint32_t kDetailCachePoolBlockBytes = 0x8000;

// --- Splat materials ---
// The built-in shaders a terrain is drawn with: the first splat pass (four
// layers weighted by one weight map, lit), the pass added for each further
// four layers, and the lit base map for distant patches.
inline constexpr const char* kTerrainFirstPassShaderName = "Terrain/Layer Base";
inline constexpr const char* kTerrainAddPassShaderName = "Terrain/Layer Pass";
inline constexpr const char* kTerrainBaseMapShaderName = "Terrain/Base Map";
// The names under which a first-pass shader lists its add-pass and base-map
// shaders (depends_on).
inline constexpr const char* kTerrainAddPassDependency = "add_pass";
inline constexpr const char* kTerrainBaseMapDependency = "base_map";
// The tag a splat shader carries, and its value: a template material whose
// shader lacks it is drawn as one plain pass.
inline constexpr const char* kTerrainSplatTag = "layers_per_pass";
inline constexpr const char* kTerrainSplatTagValue = "4";
// Material properties: the base map goes into the main texture the other
// materials use; the pass's weight map, the four layer textures and the
// layers' second textures.
inline constexpr const char* kTerrainMainTextureProperty = "albedo";
inline constexpr const char* kTerrainControlProperty = "layer_weights";
inline constexpr const char* kTerrainSplatProperties[4] = {"layer0", "layer1", "layer2", "layer3"};
inline constexpr const char* kTerrainSecondProperties[4] = {"layer_second0", "layer_second1", "layer_second2",
                                                            "layer_second3"};
// Splat passes a material set holds, and so the layers drawn (four a pass).
inline constexpr int32_t kTerrainMaxSplatPasses = 32;
inline constexpr int32_t kTerrainMaxDrawnLayers = kTerrainMaxSplatPasses * kLayersPerWeightMap;
// Object flags of the materials a terrain makes (not saved, not shown).
inline constexpr uint32_t kTerrainMaterialObjectFlags = 13;

// --- Placed instances (trees) ---
// The key under which a tree shader lists the shader that renders it into
// the billboard atlas (depends_on), and the material properties the
// prototype records read: the colour (the materials' tint) and the alpha
// cut-off, whose factor kTreeMaterialFactorNumerator / cut-off rescales the
// atlas's alpha so that one fixed threshold cuts the billboard where the
// material cut its mesh.
inline constexpr const char* kTreeAtlasDependency = "atlas_render";
inline constexpr const char* kTreeMaterialColorProperty = "tint";
inline constexpr const char* kTreeMaterialFloatProperty = "cutoff";
inline constexpr float kTreeMaterialFactorNumerator = 0.5f;
// The billboard radius is the mesh's largest horizontal reach along x or z
// times this factor. The atlas camera's view and the billboard quad are
// `billboardRadius` wide (the corner offsets take half of it each side), so
// 2 makes them as wide as the bounds seen along an axis: a round crown then
// fits from every angle. (A factor below 2 cuts the sides of every tree
// off its billboard.)
inline constexpr float kBillboardRadiusFactor = 2.0f;
// Object flags of the material clones a prototype record makes (not saved,
// not shown).
inline constexpr uint32_t kTreeMaterialObjectFlags = 13;
// A non-finite instance scale becomes this (the prototype's own size).
inline constexpr float kRepairedInstanceScale = 1.0f;

// --- Instance tree ---
// The most instances a leaf holds after a build (the renderer's leaf size);
// inserts may grow a leaf to twice that.
inline constexpr int32_t kInstanceLeafSize = 500;
// A node whose instances' positions span less than this (world units) on
// both x and z is not split: they cannot be told apart. It also bounds the
// depth of a tree: each split at least halves the point box on one axis,
// so a terrain of side S splits at most 2 x log2(S / threshold) times down
// any path (about 42 levels for a 10 km terrain).
inline constexpr float kInstanceSplitMinExtent = 0.01f;
// The directions the billboards of a leaf are sorted along, one per region
// of the camera around the leaf (column 0, 1, 2: camera below, within,
// above the leaf's x range; plus 0, 3, 6: camera above, within, below its z
// range): each points from the leaf toward the camera, so that the
// ascending sort draws the farthest quads first. Region 4 (the camera
// inside the x-z range) keeps instance order; its entry is not used.
inline constexpr float kBillboardSortDirections[9][3] = {
    {-0.70710678f, 0.0f, 0.70710678f}, {0.0f, 0.0f, 1.0f}, {0.70710678f, 0.0f, 0.70710678f},
    {-1.0f, 0.0f, 0.0f},               {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f},
    {-0.70710678f, 0.0f, -0.70710678f}, {0.0f, 0.0f, -1.0f}, {0.70710678f, 0.0f, -0.70710678f}};

// --- Billboard atlas ---
// Cells are this many texels high; the atlas is at most this wide.
inline constexpr int32_t kAtlasCellHeight = 256;
inline constexpr int32_t kAtlasMaxWidth = 2048;
// The atlas is rendered again once the viewing camera has turned by this
// much (radians, 2 degrees) about x or y since the last render.
inline constexpr float kAtlasRerenderAngle = 0.034906585f;
// The grey of the atlas background, (g, g, g, 0): near the brightness of
// foliage, so that the filtered edge of a silhouette darkens little.
inline constexpr float kAtlasBackgroundGrey = 0.35f;
// The view values: the fade is 1 - cos(pitch); the tilt rises smoothly from
// 0 at kAtlasTiltStartDegrees of pitch to 1 at start + range; a tilt at or
// below kAtlasTiltFloor becomes kAtlasTiltFloor (the shaders never see 0).
inline constexpr float kAtlasTiltStartDegrees = 10.0f;
inline constexpr float kAtlasTiltRangeDegrees = 50.0f;
inline constexpr float kAtlasTiltFloor = 0.001f;
// Object flags of the atlas texture (not saved) and of the camera's entity
// (not saved, not shown).
inline constexpr uint32_t kAtlasTextureObjectFlags = 4;
inline constexpr uint32_t kAtlasCameraObjectFlags = 13;
inline constexpr const char* kAtlasTextureName = "Tree billboard atlas";
inline constexpr const char* kAtlasCameraName = "Tree atlas camera";
// What the atlas sets on each atlas material before drawing: the colour,
// the alpha scale (the prototype record's factor) and the bend matrix (the
// identity: the atlas shows the tree standing still).
inline constexpr const char* kTreeAtlasColorProperty = "tint";
inline constexpr const char* kTreeAtlasAlphaScaleProperty = "alpha_scale";
inline constexpr const char* kTreeBendProperty = "tree_bend";

// --- Instance drawing ---
// Half of a size (the radius from a width, a centre from a height).
inline constexpr float kInstanceHalf = 0.5f;
// The fade value a shader sees, g = f + (1 - f) x kInstanceFadeFloor: a
// mesh fading out keeps this much of its own look.
inline constexpr float kInstanceFadeFloor = 0.2f;
// A fade length at or below this draws every near instance fully opaque.
inline constexpr float kInstanceFadeEpsilon = 1e-4f;
// The bend: the sway axis is (wind.z, 0, -wind.x) normalised once its
// length exceeds kBendAxisThreshold; the sway angle is b x kBendSway x
// kBendScale x |wind.xz| and the wobble b x kBendScale x wind.w times two
// noise values; noise A reads (z x kBendNoiseFrequencyA - t x
// kBendNoiseSpeedA, z x kBendNoiseFrequencyB), noise B the same along x
// with kBendNoiseSpeedB, each mapped by (n + kBendNoiseOffset) /
// kBendNoiseRange into [0, 1], noise B then times kBendNoiseScaleB and
// noise A times one half.
inline constexpr float kBendAxisThreshold = 1e-4f;
inline constexpr float kBendScale = 0.1f;
inline constexpr float kBendSway = 1.5f;
inline constexpr float kBendNoiseFrequencyA = 0.37f;
inline constexpr float kBendNoiseFrequencyB = 0.11f;
inline constexpr float kBendNoiseSpeedA = 0.8f;
inline constexpr float kBendNoiseSpeedB = 0.65f;
inline constexpr float kBendNoiseOffset = 1.0f;
inline constexpr float kBendNoiseRange = 2.0f;
inline constexpr float kBendNoiseScaleB = 0.5f;

// --- Instance renderer ---
// The built-in shader far trees are drawn with, and its properties: the
// atlas texture; the atlas camera's right axis (w 0), its up axis (w the
// tilt), its forward axis (w 0), the viewing camera's position (w the
// fade) and (billboard distance squared, 0, 0, 0).
inline constexpr const char* kBillboardShaderName = "Vegetation/Billboard";
inline constexpr const char* kBillboardAtlasProperty = "billboard_atlas";
inline constexpr const char* kBillboardRightProperty = "billboard_right";
inline constexpr const char* kBillboardUpProperty = "billboard_up";
inline constexpr const char* kBillboardForwardProperty = "billboard_forward";
inline constexpr const char* kBillboardCameraProperty = "billboard_camera";
inline constexpr const char* kBillboardRangeProperty = "billboard_range";
// The per-draw values of a near tree: the bend (kTreeBendProperty), the
// colour (material colour x instance colour), the material float (back to
// the material's cut-off), the scale (x, y, x, 1: w 1 tells the shader the
// values are there), the view vector (camera forward; w the billboard
// radius x scale x half x tilt), the fade value g and the wind.
inline constexpr const char* kTreeColorProperty = "tree_color";
inline constexpr const char* kTreeScaleProperty = "tree_scale";
inline constexpr const char* kTreeViewProperty = "tree_view";
inline constexpr const char* kTreeFadeProperty = "tree_fade";
// The material float of a tree drawn into a shadow map: a cut-off halfway.
inline constexpr float kTreeShadowMaterialFloat = 0.5f;
// The four lights the billboard and tree shaders read (global values): the
// direction towards each light (w 0) and its colour times its intensity.
inline constexpr int32_t kTreeLightCount = 4;
inline constexpr const char* kTreeLightDirectionProperties[4] = {"tree_light_direction0", "tree_light_direction1",
                                                                 "tree_light_direction2", "tree_light_direction3"};
inline constexpr const char* kTreeLightColorProperties[4] = {"tree_light_color0", "tree_light_color1",
                                                             "tree_light_color2", "tree_light_color3"};
// The object flags of the billboard material and the billboard meshes
// the renderer makes (not saved, not shown).
inline constexpr uint32_t kBillboardObjectFlags = 13;
// A lightmapped terrain's trees draw with this lightmap index (the
// terrain's own lightmap holds no tree).
inline constexpr int32_t kTreeLightmapIndex = 254;

// --- Wind ---
// Defaults of a new wind source: the reach of a spherical source (world
// units) and the gust rate (the pulse's cosines advance by pi x rate a
// second).
inline constexpr float kDefaultWindRadius = 20.0f;
inline constexpr float kDefaultWindStrength = 1.0f;
inline constexpr float kDefaultWindTurbulence = 1.0f;
inline constexpr float kDefaultWindGustAmplitude = 0.5f;
inline constexpr float kDefaultWindGustRate = 1.0f;
// The wave: phase s = rate x t x kWindTimePhase + (P.x + P.z) x
// kWindPositionPhase; pulse = (cos s + cos(s f1) + cos(s f2)) x kw x
// amplitude + kWindPulseBase, where f1, f2 and kw are the particle force
// zones' pulse factors. Where the position phase is 0 the pulse is the
// force zones' strength factor: one wave for trees, receivers and
// particles. The position phase makes trees 30 units apart sway about a
// half turn apart.
inline constexpr float kWindTimePhase = 3.14159265358979323846f;
inline constexpr float kWindPositionPhase = 0.1f;
inline constexpr float kWindPulseBase = 1.0f;
// The point a box is sampled at: its centre raised by 2 x extent.y x this
// (halfway up the box's upper half, where a crown catches the wind).
inline constexpr float kWindSampleHeight = 0.25f;
// The per-renderer vector a wind receiver hands its mesh renderer's
// shaders: direction x strength in x, y, z and the turbulence in w.
inline constexpr const char* kWindPropertyName = "wind";

// --- Change flags (TerrainChangedMessage's argument) ---
inline constexpr int32_t kTerrainChangedHeights = 1;
inline constexpr int32_t kTerrainChangedInstances = 2;
inline constexpr int32_t kTerrainChangedHeightsDelayed = 4;
inline constexpr int32_t kTerrainChangedPrototypes = 8;
inline constexpr int32_t kTerrainChangedDetail = 16;
inline constexpr int32_t kTerrainChangedDestroyed = 256;

// --- Messages ---
// The message components of a terrain's user entities hear, and its name on
// the script side.
inline constexpr const char* kTerrainChangedMessageName = "OnTerrainDataChanged";

// --- Stored type names ---
inline constexpr const char* kHeightfieldTypeName = "Heightfield";
inline constexpr const char* kTerrainLayerSetTypeName = "TerrainLayerSet";
inline constexpr const char* kTerrainDetailGridTypeName = "TerrainDetailGrid";
inline constexpr const char* kTerrainLayerRecordTypeName = "TerrainLayer";
inline constexpr const char* kTerrainInstanceRecordTypeName = "TerrainInstance";
inline constexpr const char* kTerrainInstancePrototypeTypeName = "TerrainInstancePrototype";
inline constexpr const char* kDetailPatchTypeName = "DetailPatch";
inline constexpr const char* kDetailLayerPrototypeTypeName = "DetailLayerPrototype";

// --- Stored field names of the wind source ---
inline constexpr const char* kWindModeField = "mode";
// The same name as the radius fields of other classes.
inline constexpr const char* kWindRadiusField = "radius";
inline constexpr const char* kWindStrengthField = "strength";
inline constexpr const char* kWindTurbulenceField = "turbulence";
inline constexpr const char* kWindGustAmplitudeField = "gustAmplitude";
inline constexpr const char* kWindGustRateField = "gustRate";

// --- Stored field names of the asset ---
inline constexpr const char* kTerrainLayerSetField = "layers";
inline constexpr const char* kTerrainDetailGridField = "detail";
inline constexpr const char* kTerrainHeightfieldField = "heightfield";
// HeightfieldCollider's own fields.
inline constexpr const char* kHeightfieldColliderTerrainDataField = "terrainData";
inline constexpr const char* kHeightfieldColliderTreeCollidersField = "createTreeColliders";

// Heightfield.
inline constexpr const char* kHeightfieldHeightsField = "heights";
inline constexpr const char* kHeightfieldPatchErrorsField = "patchErrors";
inline constexpr const char* kHeightfieldPatchRangesField = "patchRanges";
inline constexpr const char* kHeightfieldSurfaceMaterialField = "surfaceMaterial";
inline constexpr const char* kHeightfieldWidthField = "width";
inline constexpr const char* kHeightfieldHeightField = "height";
inline constexpr const char* kHeightfieldLevelsField = "levels";
inline constexpr const char* kHeightfieldScaleField = "scale";

// Layer set.
inline constexpr const char* kLayerSetLayersField = "layerList";
inline constexpr const char* kLayerSetWeightMapsField = "weightMaps";
inline constexpr const char* kLayerSetWeightMapSizeField = "weightMapSize";
inline constexpr const char* kLayerSetBaseMapSizeField = "baseMapSize";

// Layer record.
inline constexpr const char* kLayerTextureField = "texture";
inline constexpr const char* kLayerSecondTextureField = "secondTexture";
inline constexpr const char* kLayerRepeatSizeField = "repeatSize";
inline constexpr const char* kLayerRepeatOffsetField = "repeatOffset";

// Instance record and prototype.
inline constexpr const char* kInstancePositionField = "position";
inline constexpr const char* kInstanceScaleXZField = "scaleXZ";
inline constexpr const char* kInstanceScaleYField = "scaleY";
inline constexpr const char* kInstanceColorField = "color";
inline constexpr const char* kInstanceColorFactorField = "colorFactor";
inline constexpr const char* kInstancePrototypeIndexField = "prototypeIndex";
inline constexpr const char* kPrototypeEntityField = "prototype";
// Shared by the instance prototype and the detail prototype.
inline constexpr const char* kPrototypeExtraFactorField = "bendFactor";

// Detail grid.
inline constexpr const char* kDetailPatchesField = "patches";
inline constexpr const char* kDetailPrototypesField = "prototypes";
inline constexpr const char* kDetailPatchesPerSideField = "patchesPerSide";
inline constexpr const char* kDetailSamplesPerPatchField = "samplesPerPatch";
inline constexpr const char* kDetailAuxiliaryVectorsField = "auxiliaryVectors";
inline constexpr const char* kDetailWaveTintField = "waveTint";
inline constexpr const char* kDetailWaveSpeedField = "waveSpeed";
inline constexpr const char* kDetailWaveScaleAField = "waveScaleA";
inline constexpr const char* kDetailWaveScaleBField = "waveScaleB";
inline constexpr const char* kDetailInstancesField = "instances";
inline constexpr const char* kDetailInstancePrototypesField = "instancePrototypes";
inline constexpr const char* kDetailTexturesField = "detailTextures";

// Detail patch.
inline constexpr const char* kDetailPatchBoundsField = "bounds";
inline constexpr const char* kDetailPatchLayerIdsField = "layerIds";
inline constexpr const char* kDetailPatchDensitiesField = "densities";

// Detail prototype.
inline constexpr const char* kDetailPrototypeEntityField = "prototype";
inline constexpr const char* kDetailPrototypeQuadTextureField = "quadTexture";
inline constexpr const char* kDetailPrototypeMinScaleXZField = "minScaleXZ";
inline constexpr const char* kDetailPrototypeMaxScaleXZField = "maxScaleXZ";
inline constexpr const char* kDetailPrototypeMinScaleYField = "minScaleY";
inline constexpr const char* kDetailPrototypeMaxScaleYField = "maxScaleY";
inline constexpr const char* kDetailPrototypeNoiseScaleField = "noiseScale";
inline constexpr const char* kDetailPrototypeNoiseHighColorField = "noiseHighColor";
inline constexpr const char* kDetailPrototypeNoiseLowColorField = "noiseLowColor";
inline constexpr const char* kDetailPrototypeAuxFactorField = "auxFactor";
inline constexpr const char* kDetailPrototypeMeshModeField = "meshMode";
inline constexpr const char* kDetailPrototypeUsesEntityMeshField = "usesEntityMesh";

}  // namespace orrery
