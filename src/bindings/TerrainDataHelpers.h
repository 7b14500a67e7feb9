// What the rows of the terrain data bindings call beyond one native
// operation: the checks of height, weight and density blocks (every block
// wholly inside its grid and under a named limit, checked before anything
// is sized), the script-side records of the prototypes and layers (which
// hold object references, so they cross only by reading them in place or
// through `out`), the tree records copied raw, and the wind source's and
// receiver's values.
#pragma once

#include <cstdint>
#include <vector>

#include "bindings/frame/BindingFrame.h"
#include "core/math/Color.h"
#include "core/math/Vector2.h"
#include "core/math/Vector3.h"
#include "terrain/TerrainNames.h"
#include "terrain/TerrainRecords.h"

namespace orrery {

class EntityObject;
class ImageTexture;
class TerrainDataAsset;
class WindReceiverComponent;
class WindSourceBehaviour;

// --- Named limits of what scripts may ask for ---

// A detail grid's side in samples, and its patches a side: a grid of
// kMaxScriptDetailPatchesPerSide^2 patches is the grid's own patch limit.
inline constexpr int32_t kMaxScriptDetailResolution = 16384;
inline constexpr int32_t kMaxScriptDetailPatchesPerSide = 512;
static_assert(int64_t{kMaxScriptDetailPatchesPerSide} * kMaxScriptDetailPatchesPerSide <= kMaxDetailPatchCount,
              "scripts may not ask for more patches than the grid holds");
// The densities one detail-layer read gives (a 4096 x 4096 rectangle).
inline constexpr int64_t kMaxScriptDetailRectangleSamples = int64_t{1} << 24;
// The weights one read gives (a whole 2048 map of four layers).
inline constexpr int64_t kMaxScriptWeightValues = int64_t{1} << 24;

// The fixed messages.
inline constexpr const char* kTerrainBlockOutsideText =
    "%s: the block at (%d, %d) of %d x %d samples is not inside the %d x %d grid.";
inline constexpr const char* kTerrainNullArrayText = "%s: the array is null.";
inline constexpr const char* kTerrainDataNotMadeText = "The terrain data could not be made.";

// --- The records scripts hold (their script layouts; sizes checked at
// start-up) ---

// A tree (placed instance) crosses as the native record itself, byte for
// byte.
using ScriptTerrainTree = TerrainInstanceRecord;

// A tree kind: the entity the trees repeat and how far wind bends them.
struct ScriptTerrainTreeKind {
  ScriptObject* model;
  float windBend;
};

// A detail kind: the entity whose mesh is copied (used when
// geometryFromModel is not 0) and the picture of the quad (used when it is
// 0), the two colours the noise blends, the scale ranges, the noise's
// spread, the stored extra factor, and the mesh mode (0 camera-facing
// quads, 1 the mesh's own normals, 2 the terrain's normals).
struct ScriptTerrainDetailKind {
  ScriptObject* model;
  ScriptObject* picture;
  ColorRGBA highColor;
  ColorRGBA lowColor;
  float minScaleAcross;
  float maxScaleAcross;
  float minScaleUp;
  float maxScaleUp;
  float noiseSpread;
  float extraFactor;
  int32_t meshMode;
  int32_t geometryFromModel;
};

// A texture layer: its picture, the second picture stored with it, and the
// world size and offset of one repetition.
struct ScriptTerrainLayer {
  ScriptObject* picture;
  ScriptObject* secondPicture;
  Vector2 repeatSize;
  Vector2 repeatOffset;
};

// --- Construction ---

// A new asset with an empty grid, bound to the script object under
// construction; a failed creation raises the engine exception.
void ConstructTerrainDataForScript(ScriptObject* wrapper);

// --- Heights ---

// The largest normalised coordinate the point queries are given: far
// enough off the grid that every coordinate beyond reads the same edge.
inline constexpr float kMaxTerrainCoordinate = 1.0e6f;
// NaN becomes 0 and every coordinate is taken into
// [-kMaxTerrainCoordinate, kMaxTerrainCoordinate], so that the queries see
// defined numbers (infinities read the grid's edge).
float FiniteTerrainCoordinate(float value);
Vector3 TerrainNormalForScript(const TerrainDataAsset& terrain, float u, float v);
// Whether the block lies wholly inside the grid (sizes 0 or more, no sum
// that overflows); otherwise raises the engine exception naming the member.
bool TerrainBlockInside(const char* member, int32_t x, int32_t y, int32_t width, int32_t height, int32_t gridWidth,
                        int32_t gridHeight);
// A new float[height, width] of the normalised heights, filled in place (no
// copy between the heightfield's reading and the script's array).
ScriptArray* TerrainHeightsForScript(const TerrainDataAsset& terrain, int32_t x, int32_t y, int32_t width,
                                          int32_t height);
// The same into the script's own array, of its shape: a block read every
// frame makes no garbage.
void ReadTerrainHeightsForScript(const TerrainDataAsset& terrain, int32_t x, int32_t y,
                                 const ScriptGridSpan<float>& heights);
// heights[j, i] is sample (x + i, y + j). At once: the trees are put back on
// the ground after; delayed: the patches' errors stay pending until
// ApplyDelayedLod.
void SetTerrainHeightsForScript(TerrainDataAsset& terrain, int32_t x, int32_t y, const ScriptGridView<float>& heights,
                                bool delayed, const char* member);
// The patches whose pending errors were computed, level, then py, then px.
std::vector<int32_t> ApplyTerrainDelayedLodForScript(TerrainDataAsset& terrain);
// Each patch's error as the bit pattern of its float: a pending error
// (positive infinity) is 0x7F800000, never a conversion of infinity.
std::vector<int32_t> TerrainPatchErrorBitsForScript(const TerrainDataAsset& terrain);

// --- Details ---

void SetTerrainDetailResolutionForScript(TerrainDataAsset& terrain, int32_t resolution, int32_t samplesPerPatch);
// [height, width] densities (0 where the layer is absent).
ScriptGrid<int32_t> TerrainDetailLayerForScript(const TerrainDataAsset& terrain, int32_t x, int32_t y, int32_t width,
                                                int32_t height, int32_t layer);
void SetTerrainDetailLayerForScript(TerrainDataAsset& terrain, int32_t x, int32_t y, int32_t layer,
                                    const ScriptGridView<int32_t>& densities);
// Channels that are not finite become 0.
ColorRGBA FiniteTerrainColor(const ColorRGBA& color);
void TerrainDetailKindAt(TerrainDataAsset& terrain, int32_t index, ScriptTerrainDetailKind& out);
void ReplaceTerrainDetailKindsForScript(TerrainDataAsset& terrain, const ScriptArrayView<ScriptTerrainDetailKind>& kinds,
                                        bool given);

// --- Trees ---

std::vector<TerrainInstanceRecord> TerrainTreesForScript(const TerrainDataAsset& terrain);
// The records copied raw, then put on the ground and validated (positions
// into the terrain, scales finite, kinds into the list) before the users
// hear of them; a null array raises the fixed message.
void ReplaceTerrainTreesForScript(TerrainDataAsset& terrain, const ScriptArrayView<TerrainInstanceRecord>& trees,
                                  bool given);
void TerrainTreeKindAt(TerrainDataAsset& terrain, int32_t index, ScriptTerrainTreeKind& out);
void ReplaceTerrainTreeKindsForScript(TerrainDataAsset& terrain, const ScriptArrayView<ScriptTerrainTreeKind>& kinds,
                                      bool given);

// --- Layers ---

void TerrainLayerAt(TerrainDataAsset& terrain, int32_t index, ScriptTerrainLayer& out);
void ReplaceTerrainLayersForScript(TerrainDataAsset& terrain, const ScriptArrayView<ScriptTerrainLayer>& layers,
                                   bool given);
// [height, width, layer count] weights of the texel block.
ScriptGrid3<float> TerrainWeightsForScript(const TerrainDataAsset& terrain, int32_t x, int32_t y, int32_t width,
                                           int32_t height);
// weights[j, i, l] is layer l at texel (x + i, y + j); its third length must
// be the layer count. Values are taken into [0, 1] (NaN as 0).
void SetTerrainWeightsForScript(TerrainDataAsset& terrain, int32_t x, int32_t y, const ScriptGrid3View<float>& weights);
ImageTexture* TerrainWeightMapForScript(const TerrainDataAsset& terrain, int32_t index);

// --- Users ---

int32_t TerrainUserCountForScript(const TerrainDataAsset& terrain);

// --- Wind ---

// The word the receiver's setter hands on: the argument's instance id when
// it is an engine object, else 0.
int32_t WindTargetWordForScript(ScriptObject* value);

}  // namespace orrery
