#include "bindings/TerrainDataHelpers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/objects/EntityObject.h"
#include "core/objects/ProduceObject.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptThreads.h"
#include "terrain/TerrainDataAsset.h"
#include "texture/ImageTexture.h"

namespace orrery {

namespace {

// The script object of the referenced object when it is of the class the
// record's field holds (a reference of another class would put an object
// of the wrong type into the script's typed field: it reads as null).
ScriptObject* TypedScriptObject(const ObjectRef& reference, int32_t classId) {
  ObjectBase* object = reference.Resolve();
  return IsObjectOfClass(object, classId) ? GetOrCreateScriptObject(object) : nullptr;
}

ObjectRef RefOfScriptObject(ScriptObject* object) { return ObjectRef(GetScriptObjectInstanceId(object)); }

float UnitWeight(float value) {
  if (!(value >= 0.0f)) return 0.0f;  // NaN too
  return value > 1.0f ? 1.0f : value;
}

float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

void ConstructTerrainDataForScript(ScriptObject* wrapper) {
  TerrainDataAsset* terrain = ProduceObjectOfClass<TerrainDataAsset>();
  if (terrain == nullptr) {
    RaiseEngineScriptException("%s", kTerrainDataNotMadeText);
    return;
  }
  terrain->Reset();
  terrain->GetHeightfield().SetResolution(0);
  BindScriptObject(wrapper, terrain);
  terrain->AfterLoad(4);
}

// --- Heights ---

float FiniteTerrainCoordinate(float value) {
  if (std::isnan(value)) return 0.0f;
  // Past the bound a cell's fraction (the coordinate times the samples,
  // less the clamped cell index) would become infinite and meet a zero
  // height difference; inside it every coordinate off the grid already
  // reads the grid's edge.
  return std::clamp(value, -kMaxTerrainCoordinate, kMaxTerrainCoordinate);
}

Vector3 TerrainNormalForScript(const TerrainDataAsset& terrain, float u, float v) {
  return terrain.GetHeightfield().GetInterpolatedNormal(FiniteTerrainCoordinate(u), FiniteTerrainCoordinate(v));
}

bool TerrainBlockInside(const char* member, int32_t x, int32_t y, int32_t width, int32_t height, int32_t gridWidth,
                        int32_t gridHeight) {
  // In 64 bits: x + width of two script integers may pass the int range.
  const bool inside = x >= 0 && y >= 0 && width >= 0 && height >= 0 && int64_t{x} + width <= gridWidth &&
                      int64_t{y} + height <= gridHeight;
  if (!inside) RaiseEngineScriptException(kTerrainBlockOutsideText, member, x, y, width, height, gridWidth, gridHeight);
  return inside;
}

ScriptArray* TerrainHeightsForScript(const TerrainDataAsset& terrain, int32_t x, int32_t y, int32_t width,
                                     int32_t height) {
  const Heightfield& field = terrain.GetHeightfield();
  if (!TerrainBlockInside("TerrainDataAsset.GetHeights", x, y, width, height, field.GetWidth(), field.GetHeight()))
    return nullptr;
  if (width == 0 || height == 0) return NewScriptValueGrid("System", "Single", nullptr, 0, 0, sizeof(float));
  // The array is made and filled in one unsafe region: no collection can
  // move it while native code writes through its address (and the region
  // holds no lock: the heightfield's read takes none).
  ScriptUnsafeRegion unsafe;
  ScriptArray* grid = NewScriptValueGrid("System", "Single", nullptr, height, width, sizeof(float));
  if (grid == nullptr) return nullptr;
  auto* out = reinterpret_cast<float*>(GetScriptRuntimeApi().ScriptApiArrayElementAddress(grid, static_cast<int>(sizeof(float)), 0));
  field.GetHeights(x, y, width, height, out);
  return grid;
}

void ReadTerrainHeightsForScript(const TerrainDataAsset& terrain, int32_t x, int32_t y,
                                 const ScriptGridSpan<float>& heights) {
  const Heightfield& field = terrain.GetHeightfield();
  if (!TerrainBlockInside("TerrainDataAsset.ReadHeights", x, y, heights.columns, heights.rows, field.GetWidth(),
                          field.GetHeight()))
    return;
  if (heights.size() == 0) return;
  // Written inside the unsafe region: no collection runs while native code
  // writes into the script's array.
  ScriptUnsafeRegion unsafe;
  field.GetHeights(x, y, heights.columns, heights.rows, heights.data);
}

void SetTerrainHeightsForScript(TerrainDataAsset& terrain, int32_t x, int32_t y, const ScriptGridView<float>& heights,
                                bool delayed, const char* member) {
  Heightfield& field = terrain.GetHeightfield();
  if (!TerrainBlockInside(member, x, y, heights.columns, heights.rows, field.GetWidth(), field.GetHeight())) return;
  if (heights.size() == 0) return;
  // Rows after rows: element [j, i] is values[j x width + i], the order the
  // heightfield takes. A NaN height is stored as 0 by the heightfield.
  field.SetHeights(x, y, heights.columns, heights.rows, heights.data, delayed);
  if (!delayed) terrain.GetInstanceSet().SnapInstancesToHeightfield();
}

std::vector<int32_t> ApplyTerrainDelayedLodForScript(TerrainDataAsset& terrain) {
  std::vector<int32_t> changed;
  terrain.GetHeightfield().ApplyDelayedLod(changed);
  return changed;
}

std::vector<int32_t> TerrainPatchErrorBitsForScript(const TerrainDataAsset& terrain) {
  const std::vector<float>& errors = terrain.GetHeightfield().GetPatchErrors();
  std::vector<int32_t> bits(errors.size());
  for (size_t i = 0; i < errors.size(); ++i) bits[i] = std::bit_cast<int32_t>(errors[i]);
  return bits;
}

// --- Details ---

void SetTerrainDetailResolutionForScript(TerrainDataAsset& terrain, int32_t resolution, int32_t samplesPerPatch) {
  terrain.GetDetailGrid().SetResolution(resolution, samplesPerPatch);
}

ScriptGrid<int32_t> TerrainDetailLayerForScript(const TerrainDataAsset& terrain, int32_t x, int32_t y, int32_t width,
                                                int32_t height, int32_t layer) {
  ScriptGrid<int32_t> grid;
  const TerrainDetailGrid& detail = terrain.GetDetailGridConst();
  if (width == 0 || height == 0) return grid;
  grid.values.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  // A grid without patches is reported by the grid and reads as zeros.
  if (detail.patchesPerSide > 0) detail.GetDetailLayer(x, y, width, height, layer, grid.values.data(), grid.values.size());
  grid.rows = height;
  grid.columns = width;
  return grid;
}

void SetTerrainDetailLayerForScript(TerrainDataAsset& terrain, int32_t x, int32_t y, int32_t layer,
                                    const ScriptGridView<int32_t>& densities) {
  if (densities.size() == 0) return;
  terrain.GetDetailGrid().SetDetailLayer(x, y, densities.columns, densities.rows, layer, densities.data,
                                         densities.size());
}

ColorRGBA FiniteTerrainColor(const ColorRGBA& color) {
  return ColorRGBA(FiniteOr(color.r, 0.0f), FiniteOr(color.g, 0.0f), FiniteOr(color.b, 0.0f), FiniteOr(color.a, 0.0f));
}

void TerrainDetailKindAt(TerrainDataAsset& terrain, int32_t index, ScriptTerrainDetailKind& out) {
  const DetailLayerPrototype& kind = terrain.GetDetailGrid().prototypes[static_cast<size_t>(index)];
  out.model = TypedScriptObject(kind.prototype, EntityObject::kClassId);
  out.picture = TypedScriptObject(kind.quadTexture, ImageTexture::kClassId);
  out.highColor = kind.noiseHighColor;
  out.lowColor = kind.noiseLowColor;
  out.minScaleAcross = kind.minScaleXZ;
  out.maxScaleAcross = kind.maxScaleXZ;
  out.minScaleUp = kind.minScaleY;
  out.maxScaleUp = kind.maxScaleY;
  out.noiseSpread = kind.noiseScale;
  out.extraFactor = kind.extraFactor;
  out.meshMode = kind.meshMode;
  out.geometryFromModel = kind.usesEntityMesh;
}

void ReplaceTerrainDetailKindsForScript(TerrainDataAsset& terrain, const ScriptArrayView<ScriptTerrainDetailKind>& kinds,
                                        bool given) {
  if (!given) {
    RaiseScriptExceptionFormatted(kTerrainNullArrayText, "TerrainDataAsset.DetailKinds");
    return;
  }
  TerrainDetailGrid& detail = terrain.GetDetailGrid();
  std::vector<DetailLayerPrototype> list(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    const ScriptTerrainDetailKind& from = kinds[i];
    DetailLayerPrototype& to = list[i];
    // The stored-only factor scripts do not see stays with its index.
    if (i < detail.prototypes.size()) to.auxFactor = detail.prototypes[i].auxFactor;
    to.prototype = RefOfScriptObject(from.model);
    to.quadTexture = RefOfScriptObject(from.picture);
    // The scales, noise and colours reach the mesh generation's arithmetic:
    // numbers that are not finite take the record's defaults.
    const DetailLayerPrototype defaults;
    to.noiseHighColor = FiniteTerrainColor(from.highColor);
    to.noiseLowColor = FiniteTerrainColor(from.lowColor);
    to.minScaleXZ = FiniteOr(from.minScaleAcross, defaults.minScaleXZ);
    to.maxScaleXZ = FiniteOr(from.maxScaleAcross, defaults.maxScaleXZ);
    to.minScaleY = FiniteOr(from.minScaleUp, defaults.minScaleY);
    to.maxScaleY = FiniteOr(from.maxScaleUp, defaults.maxScaleY);
    to.noiseScale = FiniteOr(from.noiseSpread, defaults.noiseScale);
    to.extraFactor = FiniteOr(from.extraFactor, defaults.extraFactor);
    to.meshMode = from.meshMode;
    to.usesEntityMesh = from.geometryFromModel;
  }
  detail.SetPrototypes(list);
}

// --- Trees ---

std::vector<TerrainInstanceRecord> TerrainTreesForScript(const TerrainDataAsset& terrain) {
  return const_cast<TerrainDataAsset&>(terrain).GetInstanceSet().instances;
}

void ReplaceTerrainTreesForScript(TerrainDataAsset& terrain, const ScriptArrayView<TerrainInstanceRecord>& trees,
                                  bool given) {
  if (!given) {
    RaiseScriptExceptionFormatted(kTerrainNullArrayText, "TerrainDataAsset.Trees");
    return;
  }
  TerrainInstanceSet& set = terrain.GetInstanceSet();
  set.instances.resize(trees.size());
  if (trees.size() > 0) std::memcpy(set.instances.data(), trees.data, trees.size() * sizeof(TerrainInstanceRecord));
  // Validation first: the ground is then read only at positions inside the
  // terrain, and no tree renderer hears of an index outside the kinds.
  set.ValidateInstances();
  set.SnapInstancesToHeightfield();
}

void TerrainTreeKindAt(TerrainDataAsset& terrain, int32_t index, ScriptTerrainTreeKind& out) {
  const TerrainInstancePrototype& kind = terrain.GetInstanceSet().prototypes[static_cast<size_t>(index)];
  out.model = TypedScriptObject(kind.prototype, EntityObject::kClassId);
  out.windBend = kind.extraFactor;
}

void ReplaceTerrainTreeKindsForScript(TerrainDataAsset& terrain, const ScriptArrayView<ScriptTerrainTreeKind>& kinds,
                                      bool given) {
  if (!given) {
    RaiseScriptExceptionFormatted(kTerrainNullArrayText, "TerrainDataAsset.TreeKinds");
    return;
  }
  std::vector<TerrainInstancePrototype> list(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    list[i].prototype = RefOfScriptObject(kinds[i].model);
    // It scales the wind's bending in the tree shaders.
    list[i].extraFactor = FiniteOr(kinds[i].windBend, 1.0f);
  }
  terrain.GetInstanceSet().SetPrototypes(list);
}

// --- Layers ---

void TerrainLayerAt(TerrainDataAsset& terrain, int32_t index, ScriptTerrainLayer& out) {
  const TerrainLayerRecord& layer = terrain.GetLayerSet().layers[static_cast<size_t>(index)];
  out.picture = TypedScriptObject(layer.layerTexture, ImageTexture::kClassId);
  out.secondPicture = TypedScriptObject(layer.secondTexture, ImageTexture::kClassId);
  out.repeatSize = layer.repeatSize;
  out.repeatOffset = layer.repeatOffset;
}

void ReplaceTerrainLayersForScript(TerrainDataAsset& terrain, const ScriptArrayView<ScriptTerrainLayer>& layers,
                                   bool given) {
  if (!given) {
    RaiseScriptExceptionFormatted(kTerrainNullArrayText, "TerrainDataAsset.Layers");
    return;
  }
  std::vector<TerrainLayerRecord> list(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    list[i].layerTexture = RefOfScriptObject(layers[i].picture);
    list[i].secondTexture = RefOfScriptObject(layers[i].secondPicture);
    // The base map divides the terrain's size by the repeat size: one that
    // is not a finite number above 0 takes the default.
    const auto size = [](float value) { return std::isfinite(value) && value > 0.0f ? value : kDefaultLayerRepeatSize; };
    list[i].repeatSize = Vector2(size(layers[i].repeatSize.x), size(layers[i].repeatSize.y));
    list[i].repeatOffset = Vector2(FiniteOr(layers[i].repeatOffset.x, 0.0f), FiniteOr(layers[i].repeatOffset.y, 0.0f));
  }
  terrain.GetLayerSet().SetLayers(list);
}

ScriptGrid3<float> TerrainWeightsForScript(const TerrainDataAsset& terrain, int32_t x, int32_t y, int32_t width,
                                           int32_t height) {
  ScriptGrid3<float> grid;
  const TerrainLayerSet& set = const_cast<TerrainDataAsset&>(terrain).GetLayerSet();
  const int32_t side = set.weightMapSize;
  if (!TerrainBlockInside("TerrainDataAsset.GetWeights", x, y, width, height, side, side)) return grid;
  const int64_t count = int64_t{width} * height * static_cast<int64_t>(set.layers.size());
  if (count > kMaxScriptWeightValues) {
    RaiseArgumentScriptException("TerrainDataAsset.GetWeights: %lld weights are above the limit of %lld.",
                                 static_cast<long long>(count), static_cast<long long>(kMaxScriptWeightValues));
    return grid;
  }
  if (count == 0) return grid;
  grid.values.resize(static_cast<size_t>(count));
  if (!set.GetWeights(x, y, width, height, grid.values.data())) return ScriptGrid3<float>{};
  grid.planes = height;
  grid.rows = width;
  grid.columns = static_cast<int32_t>(set.layers.size());
  return grid;
}

void SetTerrainWeightsForScript(TerrainDataAsset& terrain, int32_t x, int32_t y, const ScriptGrid3View<float>& weights) {
  TerrainLayerSet& set = terrain.GetLayerSet();
  const int32_t side = set.weightMapSize;
  if (!TerrainBlockInside("TerrainDataAsset.SetWeights", x, y, weights.rows, weights.planes, side, side)) return;
  if (weights.size() == 0) return;
  if (static_cast<size_t>(weights.columns) != set.layers.size()) {
    RaiseArgumentScriptException("TerrainDataAsset.SetWeights: the array holds %d layers, the terrain %zu.",
                                 weights.columns, set.layers.size());
    return;
  }
  // The weights become texel bytes: each is taken into [0, 1] first.
  std::vector<float> values(weights.data, weights.data + weights.size());
  for (float& value : values) value = UnitWeight(value);
  set.SetWeights(x, y, weights.rows, weights.planes, values.data());
}

ImageTexture* TerrainWeightMapForScript(const TerrainDataAsset& terrain, int32_t index) {
  if (index < 0) return nullptr;
  return const_cast<TerrainDataAsset&>(terrain).GetLayerSet().GetWeightMap(static_cast<size_t>(index));
}

// --- Users ---

int32_t TerrainUserCountForScript(const TerrainDataAsset& terrain) {
  return static_cast<int32_t>(terrain.GetUsers().size());
}

// --- Wind ---

int32_t WindTargetWordForScript(ScriptObject* value) {
  if (value == nullptr) return 0;
  ScriptClass* root = GetScriptClassForClassIdOfManager(ObjectBase::kClassId);
  ScriptClass* given = GetScriptObjectClass(value);
  if (root == nullptr || given == nullptr || !IsScriptSubclassOf(given, root)) return 0;
  return GetScriptObjectInstanceId(value);
}

}  // namespace orrery
