// Detail patch meshes: every sample of a patch's layers of one mesh mode
// places a pseudo-random number of copies of its prototype's geometry,
// jittered in the sample's cell, set on the heightfield, sized and tinted
// by noise and, for meshes, turned about the vertical axis. The generator
// is reseeded from the patch and the sample, so a patch always gives the
// same mesh, whatever was generated before.
#include "terrain/DetailPatchMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Quaternion.h"
#include "core/math/RandomGeneratorStates.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshTypes.h"
#include "render/device/GraphicsCapabilities.h"
#include "terrain/DetailScratch.h"
#include "terrain/GradientNoise.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/TerrainDetailGrid.h"

namespace orrery {

namespace {

// The ordered (Bayer) pattern: rank(x, y) from the recursion M(2n) =
// [4M, 4M + 2; 4M + 3, 4M + 1] (the lowest bits of x and y give the
// largest step), then (rank + 0.5) / 64.
struct DitherTable {
  float values[64];
  DitherTable() {
    for (int32_t x = 0; x < 8; ++x) {
      for (int32_t y = 0; y < 8; ++y) {
        int32_t rank = 0;
        for (int32_t bit = 0; bit < 3; ++bit) {
          const int32_t bx = (x >> bit) & 1, by = (y >> bit) & 1;
          const int32_t quadrant = bx == 0 ? (by == 0 ? 0 : 2) : (by == 0 ? 3 : 1);
          rank = rank * 4 + quadrant;
        }
        values[x * 8 + y] = (static_cast<float>(rank) + 0.5f) / 64.0f;
      }
    }
  }
};

const DitherTable& Dither() {
  static const DitherTable table;
  return table;
}

struct PackedColor {
  uint8_t bytes[4];
};

}  // namespace

const float* DetailDitherTable() { return Dither().values; }

float DetailDitherValue(int32_t x, int32_t y) { return Dither().values[(x & 7) * 8 + (y & 7)]; }

float ClampDetailDensityScale(float scale) {
  if (!(scale >= 0.0f)) return 0.0f;
  return scale > 1.0f ? 1.0f : scale;
}

int32_t DetailInstanceCount(int32_t density, float scale, int32_t x, int32_t y) {
  const float n = static_cast<float>(density) * scale +
                  (DetailDitherValue(x, y) - kDetailHalf) * kDetailDitherAmplitude;
  return static_cast<int32_t>(n);
}

uint8_t DetailColorByte(float channel) {
  const float c = !(channel >= 0.0f) ? 0.0f : (channel > 1.0f ? 1.0f : channel);
  return static_cast<uint8_t>(c * kDetailColorScale + kDetailHalf);
}

namespace {

// Whether layer position i of the patch takes part in mode m, and its
// prototype. Ids past the prototype list stay stored but are skipped.
const DetailLayerPrototype* LayerPrototype(const std::vector<DetailLayerPrototype>& prototypes, uint8_t id,
                                           int32_t mode) {
  if (id >= prototypes.size()) return nullptr;
  const DetailLayerPrototype& p = prototypes[id];
  if (p.meshMode != mode || p.meshVertices.empty()) return nullptr;
  // Mode 0 has one corner offset for each of four vertices.
  if (mode == 0 && p.meshVertices.size() != static_cast<size_t>(kDetailQuadCorners)) return nullptr;
  return &p;
}

MeshAsset* MakePatchMesh() {
  auto* mesh = ProduceObjectOfClass<MeshAsset>(0, kLabelStoredObjects);
  if (mesh == nullptr) return nullptr;
  mesh->Reset();
  mesh->AfterLoad(kAfterLoadCreatedAtRuntime);
  mesh->SetObjectFlags(kDetailObjectFlags);
  return mesh;
}

template <class T>
void WriteChannel(MeshAsset& mesh, int32_t channel, const T* values, size_t count) {
  if (!mesh.HasChannel(channel) || count == 0) return;
  uint8_t* bytes = mesh.GetVertexBytesForWriting();
  const uint8_t* start = mesh.GetVertexData().GetData();
  uint8_t* out = bytes + (mesh.GetChannelPointer(channel) - start);
  const uint32_t stride = mesh.GetChannelStride(channel);
  if (stride == sizeof(T)) {
    std::memcpy(out, values, count * sizeof(T));
    return;
  }
  for (size_t i = 0; i < count; ++i) std::memcpy(out + i * stride, &values[i], sizeof(T));
}

}  // namespace

DetailMeshCounts TerrainDetailGrid::EstimatePatchMesh(const DetailPatch& patch, int32_t mode,
                                                      float densityScale) const {
  DetailMeshCounts counts;
  const float f = ClampDetailDensityScale(densityScale);
  const int32_t s = samplesPerPatch;
  const size_t square = static_cast<size_t>(s) * static_cast<size_t>(s);
  if (patch.densities.size() < square * patch.layerIds.size()) return counts;
  for (size_t i = 0; i < patch.layerIds.size(); ++i) {
    const DetailLayerPrototype* p = LayerPrototype(prototypes, patch.layerIds[i], mode);
    if (p == nullptr) continue;
    const auto pv = static_cast<int64_t>(p->meshVertices.size());
    const auto pi = static_cast<int64_t>(p->meshIndices.size());
    const uint8_t* bytes = patch.densities.data() + i * square;
    int64_t sum = 0;
    for (int32_t y = 0; y < s; ++y) {
      for (int32_t x = 0; x < s; ++x) {
        const uint8_t d = bytes[static_cast<size_t>(y) * s + x];
        if (d == 0) continue;
        const int32_t n = DetailInstanceCount(d, f, x, y);
        if (n > 0) sum += n;
      }
    }
    const int64_t k = std::min<int64_t>(sum, (kDetailMaxPatchVertices - counts.vertexCount) / pv);
    counts.vertexCount += static_cast<int32_t>(k * pv);
    counts.indexCount += static_cast<int32_t>(k * pi);
  }
  return counts;
}

MeshAsset* TerrainDetailGrid::GeneratePatchMesh(int32_t px, int32_t py, const Vector3& terrainSize,
                                                int32_t lightmapIndex, int32_t mode, float densityScale) {
  if (px < 0 || py < 0 || px >= patchesPerSide || py >= patchesPerSide || mode < 0 || mode > 2) return nullptr;
  const DetailPatch& patch = patches[static_cast<size_t>(px) + static_cast<size_t>(py) * patchesPerSide];
  if (mode == 0) {
    // A quad-mode prototype of other than four vertices has no corner
    // offsets for the rest: it is skipped, with one report a refresh.
    for (uint8_t id : patch.layerIds) {
      if (id >= prototypes.size()) continue;
      const DetailLayerPrototype& p = prototypes[id];
      if (p.meshMode != 0 || p.meshVertices.empty() || p.meshVertices.size() == kDetailQuadCorners) continue;
      if (quadModeReported_.size() < prototypes.size()) quadModeReported_.resize(prototypes.size(), 0);
      if (quadModeReported_[id] != 0) continue;
      quadModeReported_[id] = 1;
      Report(FormatString("detail layer %d draws camera-facing quads but its prototype has %zu vertices, not 4; "
                          "it is not drawn",
                          static_cast<int>(id), p.meshVertices.size())
                 .CStr());
    }
  }
  const DetailMeshCounts counts = EstimatePatchMesh(patch, mode, densityScale);
  if (counts.vertexCount == 0 || counts.indexCount == 0) return nullptr;
  MeshAsset* mesh = MakePatchMesh();
  if (mesh == nullptr) return nullptr;
  FillPatchMesh(*mesh, px, py, terrainSize, lightmapIndex, mode, densityScale, counts);
  return mesh;
}

void TerrainDetailGrid::FillPatchMesh(MeshAsset& mesh, int32_t px, int32_t py, const Vector3& terrainSize,
                                      int32_t lightmapIndex, int32_t mode, float densityScale,
                                      const DetailMeshCounts& counts) {
  (void)lightmapIndex;
  if (px < 0 || py < 0 || px >= patchesPerSide || py >= patchesPerSide) return;
  const DetailPatch& patch = patches[static_cast<size_t>(px) + static_cast<size_t>(py) * patchesPerSide];
  const float f = ClampDetailDensityScale(densityScale);
  const int32_t n = patchesPerSide, s = samplesPerPatch;
  const size_t square = static_cast<size_t>(s) * static_cast<size_t>(s);
  if (patch.densities.size() < square * patch.layerIds.size()) return;
  const bool quads = mode == 0;
  const auto vertexCap = static_cast<size_t>(std::max(counts.vertexCount, 0));
  const auto indexCap = static_cast<size_t>(std::max(counts.indexCount, 0));
  // 1. Flat arrays sized by the estimate.
  DetailScratch<Vector3> positions(vertexCap);
  DetailScratch<Vector2> uv0(vertexCap);
  DetailScratch<Vector2> uv1(vertexCap);
  DetailScratch<Vector4> tangents(quads ? vertexCap : 0);
  DetailScratch<PackedColor> colors(vertexCap);
  DetailScratch<Vector3> normals(vertexCap);
  DetailScratch<uint16_t> indices(indexCap);
  if (!positions.Valid() || !uv0.Valid() || !uv1.Valid() || (quads && !tangents.Valid()) || !colors.Valid() ||
      !normals.Valid() || !indices.Valid())
    return;
  // 2.
  size_t c = 0, written = 0;
  float maxWidth = 0.0f, maxHeight = 0.0f;
  // The bounds of the positions, gathered as they are written.
  MinMaxBox box;
  box.InitEmpty();
  const Heightfield* heightfield = owner_ != nullptr ? &owner_->GetHeightfield() : nullptr;
  const bool swap = GetGraphicsCapabilities().bgraVertexColors != 0;
  const float cellScale = 1.0f / static_cast<float>(n * s);
  // 3.
  for (size_t i = 0; i < patch.layerIds.size(); ++i) {
    const DetailLayerPrototype* p = LayerPrototype(prototypes, patch.layerIds[i], mode);
    if (p == nullptr) continue;
    const size_t pv = p->meshVertices.size(), pi = p->meshIndices.size();
    const uint8_t* bytes = patch.densities.data() + i * square;
    for (int32_t y = 0; y < s; ++y) {
      for (int32_t x = 0; x < s; ++x) {
        const uint8_t d = bytes[static_cast<size_t>(y) * s + x];
        if (d == 0) continue;
        // 3.1 The reseed, in 32-bit wrap-around.
        const uint32_t seed = kDetailPatchSeedFactor * (static_cast<uint32_t>(px) * static_cast<uint32_t>(n) +
                                                        static_cast<uint32_t>(py)) +
                              static_cast<uint32_t>(i * square + static_cast<size_t>(y) * s + x);
        SeedRandomGeneratorState(random, seed);
        // 3.2 Capped by the limit, and by what the estimate sized: where
        // the limit binds inside a layer the two rules part, and the fill
        // stops at the buffers' end.
        const int32_t cnt = std::min<int32_t>(d, static_cast<int32_t>((kDetailMaxPatchVertices - c) / pv));
        int64_t count = DetailInstanceCount(cnt, f, x, y);
        count = std::min<int64_t>(count, static_cast<int64_t>((vertexCap - c) / pv));
        if (pi != 0) count = std::min<int64_t>(count, static_cast<int64_t>((indexCap - written) / pi));
        if (count <= 0) continue;
        // 3.3
        const float uCell = static_cast<float>(px) / static_cast<float>(n) + static_cast<float>(x) * cellScale;
        const float vCell = static_cast<float>(py) / static_cast<float>(n) + static_cast<float>(y) * cellScale;
        for (int64_t k = 0; k < count; ++k) {
          // 3.4.1 - 3.4.2
          const float u = uCell + RandomUnitOfWord(XorShiftNext(random)) * cellScale;
          const float v = vCell + RandomUnitOfWord(XorShiftNext(random)) * cellScale;
          const Vector3 at(terrainSize.x * u, heightfield != nullptr ? heightfield->GetInterpolatedHeight(u, v) : 0.0f,
                           terrainSize.z * v);
          // 3.4.3 - 3.4.4
          const float t = (GradientNoise2D(at.x * p->noiseScale, at.z * p->noiseScale) + kDetailNoiseOffset) /
                          kDetailNoiseRange;
          const ColorRGBA mixed(p->noiseHighColor.r * t + p->noiseLowColor.r * (1.0f - t),
                                p->noiseHighColor.g * t + p->noiseLowColor.g * (1.0f - t),
                                p->noiseHighColor.b * t + p->noiseLowColor.b * (1.0f - t),
                                p->noiseHighColor.a * t + p->noiseLowColor.a * (1.0f - t));
          const ColorRGBA32 tint(DetailColorByte(mixed.r), DetailColorByte(mixed.g), DetailColorByte(mixed.b),
                                 DetailColorByte(mixed.a));
          // 3.4.5
          for (size_t j = 0; j < pv; ++j) {
            uv1[c + j] = Vector2(u, v);
            uv0[c + j] = j < p->meshUvs.size() ? p->meshUvs[j] : Vector2(0, 0);
            // The prototype's colours are in r, g, b, a order: modulated in
            // that order, then written as the device takes them (the mesh
            // is marked so).
            const ColorRGBA32 m =
                ModulateDetailColor(tint, j < p->meshColors.size() ? p->meshColors[j] : ColorRGBA32::White());
            colors[c + j] = swap ? PackedColor{{m.b, m.g, m.r, m.a}} : PackedColor{{m.r, m.g, m.b, m.a}};
          }
          if (quads) {
            // 3.4.6
            const float w = kDetailHalf * (p->minScaleXZ + t * (p->maxScaleXZ - p->minScaleXZ));
            const float h = p->minScaleY + t * (p->maxScaleY - p->minScaleY);
            maxWidth = std::max(maxWidth, w);
            maxHeight = std::max(maxHeight, h);
            const Vector3 normal = heightfield != nullptr ? heightfield->GetInterpolatedNormal(u, v) : Vector3(0, 1, 0);
            const float corners[4][2] = {{-w, 0.0f}, {-w, h}, {w, h}, {w, 0.0f}};
            box.Encapsulate(at);
            for (size_t j = 0; j < pv; ++j) {
              positions[c + j] = at;
              tangents[c + j] = Vector4(corners[j][0], corners[j][1], 0.0f, 1.0f);
              normals[c + j] = normal;
            }
          } else {
            // 3.4.7
            const float angle = RandomUnitOfWord(XorShiftNext(random)) * kDetailFullTurn;
            const float half = std::sin(kDetailHalf * angle);
            const Quaternion rotation(kDetailTurnAxisTilt * half, half, kDetailTurnAxisTilt * half,
                                      std::cos(kDetailHalf * angle));
            const float sXZ = p->minScaleXZ * (1.0f - t) + p->maxScaleXZ * t;
            const float sY = p->minScaleY * (1.0f - t) + p->maxScaleY * t;
            Matrix4x4 matrix;
            matrix.SetTRS(at, rotation, Vector3(sXZ, sY, sXZ));
            const Vector3 ground =
                mode == 2 && heightfield != nullptr ? heightfield->GetInterpolatedNormal(u, v) : Vector3(0, 1, 0);
            for (size_t j = 0; j < pv; ++j) {
              positions[c + j] = matrix.MultiplyPoint3(p->meshVertices[j]);
              box.Encapsulate(positions[c + j]);
              if (mode == 2) {
                normals[c + j] = ground;
              } else {
                // A quad prototype builds no normals: its vertices take
                // the up axis, turned with the instance.
                const Vector3 own = j < p->meshNormals.size() ? p->meshNormals[j] : Vector3(0, 1, 0);
                normals[c + j] = RotateVectorByQuaternion(rotation, own);
              }
            }
          }
          // 3.4.8 - 3.4.9
          for (size_t j = 0; j < pi; ++j) indices[written + j] = static_cast<uint16_t>(p->meshIndices[j] + c);
          c += pv;
          written += pi;
        }
      }
    }
  }
  // 4. Upload.
  mesh.Clear(true);
  mesh.ResizeVertexCount(static_cast<uint32_t>(c), quads ? kDetailQuadChannelMask : kDetailMeshChannelMask);
  WriteChannel(mesh, kChannelPosition, positions.Data(), c);
  WriteChannel(mesh, kChannelColor, colors.Data(), c);
  WriteChannel(mesh, kChannelNormal, normals.Data(), c);
  WriteChannel(mesh, kChannelTexCoord0, uv0.Data(), c);
  WriteChannel(mesh, kChannelTexCoord1, uv1.Data(), c);
  if (quads) WriteChannel(mesh, kChannelTangent, tangents.Data(), c);
  mesh.SetColorsSwizzled(swap);
  // 5. The bounds of the positions; the quads stand up to maxHeight over
  // their centres and reach out by their widths (or their heights, as
  // they turn to the camera). Stored before the indices, whose one
  // sub-mesh covers every vertex and takes the mesh's bounds (no walk of
  // the indices to find them again).
  CenterExtentBox bounds = c != 0 ? CenterExtentBoxFromMinMax(box) : CenterExtentBox();
  if (quads) {
    const float m = std::max(maxWidth, maxHeight), lift = maxHeight * kDetailHalf;
    bounds.center.y += lift;
    bounds.extent = bounds.extent + Vector3(m, lift, m);
  }
  mesh.SetLocalBounds(bounds);
  mesh.SetIndices(indices.Data(), static_cast<uint32_t>(written), 0, kMeshTriangles,
                  MeshAsset::kIndices16Bit | MeshAsset::kIndicesWholeMeshRange);
  mesh.MarkChanged(true, true);
}

}  // namespace orrery
