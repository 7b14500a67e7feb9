/*
 * Keeps generated patch meshes in one ordered map per mesh mode, keyed by the patch's row-major
 * index, and lets Render decide what lives. Each Render works out the patch range around the
 * camera, looks up or generates every entry it needs through GetPatchRender, culls them, submits
 * the survivors, then erases entries that lack this frame's stamp. Between lookup and submission
 * the visible lists hold raw pointers into the maps, so nothing may be erased until the nodes are
 * submitted. Materials and terrain are held by instance id and resolved again at each use.
 */
#include "terrain/TerrainDetailRenderer.h"

#include <algorithm>
#include <cmath>

#include "core/log/Log.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Quaternion.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/RuntimePlayState.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "mesh/MeshAsset.h"
#include "render/CullingGeometry.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/TransientRenderNode.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/PropertyNameId.h"
#include "terrain/DetailPatchMesh.h"
#include "terrain/TerrainDataAsset.h"
#include "terrain/TerrainNames.h"
#include "texture/ImageTexture.h"

namespace orrery {

namespace {

// One pool for the cache nodes of every detail renderer. Never destroyed:
// a renderer that lives in a static object goes after the function-local
// statics made later, and its maps still give their nodes back.
NodePool& CachePool() {
  static NodePool* pool = new NodePool{"terrain detail cache", kDetailCachePoolBlockBytes, kLabelDefault, nullptr};
  return *pool;
}

// Indexed by mesh mode, in the same order as materials_, caches_ and blocks_, so reordering it
// would pair modes with the wrong shaders.
const char* const kModeShaders[kDetailModeCount] = {kDetailQuadShaderName, kDetailMeshShaderName,
                                                    kDetailGroundMeshShaderName};

// Id 0 stands for no object and skips the lookup; callers test the result for null.
template <class T>
T* ResolveId(InstanceId id) {
  return id != 0 ? ObjectCast<T>(ObjectRef(id).Resolve()) : nullptr;
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

// A mode whose shader or material can't be had keeps id 0, so GetModeMaterial later gives null for
// it while the other modes still work.
TerrainDetailRenderer::TerrainDetailRenderer(InstanceId terrainData, const Vector3& position, int32_t lightmapIndex)
    : terrainData_(terrainData),
      lightmapIndex_(lightmapIndex),
      caches_{PatchCache(CacheAllocator(&CachePool())), PatchCache(CacheAllocator(&CachePool())),
              PatchCache(CacheAllocator(&CachePool()))},
      position_(position) {
  ShaderNameRegistry* registry = GetShaderNameRegistry();
  static KeptPropertyId floatId(kDetailMaterialFloatProperty);
  for (int32_t m = 0; m < kDetailModeCount; ++m) {
    ShaderAsset* shader = registry != nullptr ? registry->FindShader(kModeShaders[m]) : nullptr;
    if (shader == nullptr) continue;
    MaterialAsset* material = MaterialAsset::CreateForShader(shader, kDetailObjectFlags);
    if (material == nullptr) continue;
    material->SetFloat(floatId.Get(), kDetailMaterialCutoff);
    materials_[m] = material->GetInstanceId();
  }
}

TerrainDetailRenderer::~TerrainDetailRenderer() { Destroy(); }

TerrainDataAsset* TerrainDetailRenderer::Terrain() const { return ResolveId<TerrainDataAsset>(terrainData_); }

MaterialAsset* TerrainDetailRenderer::GetModeMaterial(int32_t mode) const {
  return mode >= 0 && mode < kDetailModeCount ? ResolveId<MaterialAsset>(materials_[mode]) : nullptr;
}

// The id lookup comes first because the pointer alone can't tell whether the mesh still exists. If
// it was destroyed elsewhere, the lookup no longer yields the same pointer, and the entry is just
// cleared instead of freeing the mesh twice.
void TerrainDetailRenderer::DestroyEntry(DetailPatchRender& entry) {
  if (entry.mesh != nullptr && FindObjectByIdLocked(entry.meshId) == entry.mesh) DestroyObjectAndFree(entry.mesh);
  entry.mesh = nullptr;
  entry.meshId = 0;
}

// Returns how many entries went. Map erasure invalidates only the erased node, so the walk
// continues from the iterator that erase returns; cursors or visible pointers to dropped entries
// are dead afterwards.
template <class Drop>
int32_t TerrainDetailRenderer::ReleaseWhere(Drop&& drop) {
  int32_t released = 0;
  for (PatchCache& cache : caches_) {
    for (auto it = cache.begin(); it != cache.end();) {
      if (!drop(it->second)) {
        ++it;
        continue;
      }
      // Must precede the erase: the entry has no destructor that frees its mesh, so erasing alone
      // would leak it.
      DestroyEntry(it->second);
      it = cache.erase(it);
      ++released;
    }
  }
  return released;
}

// Zeroes each id as it goes, so the destructor running after an explicit Destroy finds nothing
// left to free.
void TerrainDetailRenderer::Destroy() {
  for (InstanceId& id : materials_) {
    if (MaterialAsset* material = ResolveId<MaterialAsset>(id)) DestroyObjectAndFree(material);
    id = 0;
  }
  ReleaseAll();
}

void TerrainDetailRenderer::ReleaseAll() {
  ReleaseWhere([](const DetailPatchRender&) { return true; });
}

// The erased patches are generated afresh when a later Render looks them up. Without a terrain
// nothing is dropped here; the next Render then clears the caches itself.
void TerrainDetailRenderer::ReleaseDirty() {
  TerrainDataAsset* terrain = Terrain();
  if (terrain == nullptr) return;
  const TerrainDetailGrid& grid = terrain->GetDetailGridConst();
  ReleaseWhere([&grid](const DetailPatchRender& entry) { return grid.IsPatchDirty(entry.x, entry.z); });
}

int32_t TerrainDetailRenderer::GetLiveMeshCount() const {
  int32_t n = 0;
  for (const PatchCache& cache : caches_)
    for (const auto& [key, entry] : cache) n += entry.mesh != nullptr ? 1 : 0;
  return n;
}

DetailPatchRender& TerrainDetailRenderer::GetPatchRender(TerrainDataAsset& terrain, int32_t x, int32_t z,
                                                         int32_t mode, float density, PatchCache::iterator& cursor) {
  TerrainDetailGrid& grid = terrain.GetDetailGrid();
  // Row-major key: with 16 patches per side, patch (3, 2) gets 2 * 16 + 3 = 35.
  const int32_t key = z * grid.patchesPerSide + x;
  PatchCache& cache = caches_[mode];
  while (cursor != cache.end() && cursor->first < key) ++cursor;
  // The cursor now stands at the first key not below the wanted one, which is the ideal hint for
  // insertion. Inserting into a map moves no other node, so entries already collected as visible
  // stay valid.
  if (cursor == cache.end() || cursor->first != key) cursor = cache.emplace_hint(cursor, key, DetailPatchRender());
  DetailPatchRender& entry = cursor->second;
  ++cursor;
  // Generation runs once per entry, and a null mesh counts as a result too, so a patch without
  // this mode isn't tried again each frame. Density and terrain size are used only here: a later
  // change doesn't reach an existing entry until it is released.
  if (entry.generated == 0) {
    entry.mesh = grid.GeneratePatchMesh(x, z, terrainSize_, lightmapIndex_, mode, density);
    entry.meshId = entry.mesh != nullptr ? entry.mesh->GetInstanceId() : 0;
    entry.bounds = entry.mesh != nullptr ? entry.mesh->GetLocalBounds() : CenterExtentBox();
    entry.empty = entry.mesh == nullptr ? 1 : 0;
    entry.x = x;
    entry.z = z;
    entry.generated = 1;
    ++counts_.generated;
  }
  // This stamp is what spares the entry from the removal at the end of Render.
  entry.lastUsedFrame = frameCounter_;
  ++lookedUp_[mode];
  return entry;
}

void TerrainDetailRenderer::Render(CameraComponent& camera, float detailDistance, int32_t layer, float density) {
  counts_ = DetailRenderCounts();
  for (int32_t m = 0; m < kDetailModeCount; ++m) {
    visible_[m].clear();
    lookedUp_[m] = 0;
  }
  TerrainDataAsset* terrain = Terrain();
  // 1.
  density = ClampDetailDensityScale(density);
  // 2.
  ++frameCounter_;
  if (terrain != nullptr) {
    TerrainDetailGrid& grid = terrain->GetDetailGrid();
    // The wave advances only in play; otherwise the phase stays where it was.
    if (IsRuntimePlaying()) {
      const FrameTimeManager* time = GetFrameTimeManager();
      const float delta = time != nullptr ? time->GetFrame().delta : 0.0f;
      wavePhase_ += delta * grid.waveSpeed * kDetailWavePhaseFactor;
      // Kept in one period of the shaders' sine, so that it never loses
      // its fraction.
      if (!Finite(wavePhase_)) wavePhase_ = 0.0f;
      wavePhase_ = std::fmod(wavePhase_, kDetailFullTurn * 64.0f);
    }
    // Read again on each render, since both the patch range and mesh generation depend on it.
    terrainSize_ = terrain->GetHeightfield().GetSize();
  }
  const float d = detailDistance;
  const int32_t n = terrain != nullptr ? terrain->GetDetailGridConst().patchesPerSide : 0;
  // A size of 0 or a non-finite one would divide by zero in the range, a
  // distance of 0, below or NaN reaches nothing: nothing is drawn (and
  // every cached entry goes below).
  const bool drawable = terrain != nullptr && n > 0 && terrainSize_.x > 0.0f && terrainSize_.z > 0.0f &&
                        Finite(terrainSize_.x) && Finite(terrainSize_.z) && d > 0.0f && Finite(d);
  if (drawable) {
    TerrainDetailGrid& grid = terrain->GetDetailGrid();
    // 3.
    grid.RefreshPrototypesIfDirty();
    static KeptPropertyId mainTexture(kTerrainMainTextureProperty);
    for (int32_t m = 0; m < kDetailModeCount; ++m)
      if (MaterialAsset* material = GetModeMaterial(m))
        if (material->HasProperty(mainTexture.Get())) material->SetTexture(mainTexture.Get(), grid.atlasTexture);
    // 4. Worked in double, so that a camera however far away gives a
    // range inside the grid or none (NaN gives none).
    const Vector3 rel = camera.GetPosition() - position_;
    // Finds the patch indices reached along one axis. With n 16, size 160, d 25 and r 42, c is
    // floor(4.2 + 0.5) = 4 and the radius is ceil(2.5) = 3, giving patches 1 to 7. A camera far
    // outside, say c 30, gives low 27 above high 15 and so no range.
    const auto range = [n, d](float r, float size, int32_t& lo, int32_t& hi) {
      const double c = std::floor(static_cast<double>(r) * n / size + 0.5);
      const double radius = std::ceil(static_cast<double>(n) * d / size);
      const double low = std::max(0.0, c - radius), high = std::min(n - 1.0, c + radius);
      if (!(low <= high)) return false;
      lo = static_cast<int32_t>(low);
      hi = static_cast<int32_t>(high);
      return true;
    };
    int32_t x0 = 0, x1 = -1, z0 = 0, z1 = -1;
    // The x range may already be filled when z fails, so both ends are reset to keep the loops
    // from running.
    if (!range(rel.x, terrainSize_.x, x0, x1) || !range(rel.z, terrainSize_.z, z0, z1)) x1 = -1, z1 = -1;
    // 5.
    Plane planes[6];
    ExtractFrustumPlanes(camera.GetWorldToClipMatrix(), planes);
    MaterialAsset* quadMaterial = GetModeMaterial(0);
    ShaderAsset* quadShader = quadMaterial != nullptr ? quadMaterial->GetShader() : nullptr;
    // Without a supported quad shader, mode 0 is left out of the lookups, and the quad entries
    // cached earlier are released at the end.
    const bool quads = quadShader != nullptr && quadShader->IsSupported();
    const float rangeSq = d * d;
    // Modes no prototype draws in would only gather empty entries: they
    // are not looked up at all.
    bool used[kDetailModeCount] = {false, false, false};
    for (const DetailLayerPrototype& p : grid.prototypes)
      if (p.meshMode >= 0 && p.meshMode < kDetailModeCount && !p.meshVertices.empty()) used[p.meshMode] = true;
    // 6.
    PatchCache::iterator cursors[kDetailModeCount] = {caches_[0].begin(), caches_[1].begin(), caches_[2].begin()};
    for (int32_t z = z0; z <= z1; ++z) {
      for (int32_t x = x0; x <= x1; ++x) {
        if (grid.IsPatchEmpty(x, z)) continue;
        for (int32_t m = quads ? 0 : 1; m < kDetailModeCount; ++m) {
          if (!used[m]) continue;
          // Looked up before any culling, so a patch in range but out of view keeps its mesh and
          // needn't be rebuilt when the camera turns.
          DetailPatchRender& entry = GetPatchRender(*terrain, x, z, m, density, cursors[m]);
          entry.visible = 0;
          if (entry.mesh == nullptr) continue;
          // Both the camera position and the bounds are relative to the terrain here. The negated
          // comparison also rejects a NaN distance.
          if (!(SqrDistancePointCenterExtentBox(rel, entry.bounds) <= rangeSq)) continue;
          // The frustum planes are in world space, so the box is moved there; the terrain is
          // placed by translation alone.
          const CenterExtentBox world(entry.bounds.center + position_, entry.bounds.extent);
          entry.visible = CenterExtentBoxInFrustum(world, planes) ? 1 : 0;
          if (entry.visible != 0) visible_[m].push_back(&entry);
        }
      }
    }
    // 7. The billboard basis: the world's up axis without its part along
    // the view, and the right axis from the backward axis and that.
    const Matrix4x4& worldToCamera = camera.GetWorldToCameraMatrix();
    const Matrix4x4 cameraToWorld = camera.GetCameraToWorldMatrix();
    Vector3 upInCamera = worldToCamera.MultiplyVector3(Vector3(0.0f, 1.0f, 0.0f));
    upInCamera.z = 0.0f;
    // When the camera looks straight up or down, nothing is left after dropping z, so the world's
    // up axis is used. The cross product below then vanishes as well, and right falls back to the
    // x axis.
    up_ = NormalizeVector3Safe(cameraToWorld.MultiplyVector3(upInCamera), Vector3(0.0f, 1.0f, 0.0f));
    const TransformComponent* transform =
        camera.GetEntity() != nullptr
            ? static_cast<TransformComponent*>(camera.GetEntity()->FindComponentOfClass(TransformComponent::kClassId))
            : nullptr;
    const Quaternion rotation = transform != nullptr ? transform->GetWorldRotation() : Quaternion();
    const Vector3 back = RotateVectorByQuaternion(rotation, Vector3(0.0f, 0.0f, -1.0f));
    right_ = NormalizeVector3Safe(Cross(back, up_), Vector3(1.0f, 0.0f, 0.0f));
    // 8.
    static const PropertyNameId rangeId(kDetailRangeProperty);
    static const PropertyNameId cameraId(kDetailCameraProperty);
    static const PropertyNameId waveId(kDetailWaveProperty);
    static const PropertyNameId tintId(kDetailTintProperty);
    static const PropertyNameId rightId(kDetailRightProperty);
    static const PropertyNameId upId(kDetailUpProperty);
    Matrix4x4 world;
    world.SetTranslate(position_);
    for (int32_t m = 0; m < kDetailModeCount; ++m) {
      PropertyValueBlock& block = blocks_[m];
      // The blocks are members and still hold the previous render's values.
      block.Clear();
      // The fourth component is the inverse squared range: a distance of 80 gives 1 / 6400.
      const float cameraValue[4] = {rel.x, rel.y, rel.z, 1.0f / rangeSq};
      // Packs phase, frequency, amplitude and squared range. Mode 1 gets amplitude 0, unlike the
      // other two.
      const float wave[4] = {wavePhase_, grid.waveScaleB * kDetailWaveFrequencyFactor,
                             m == 1 ? 0.0f : grid.waveScaleA * kDetailWaveAmplitudeFactor, rangeSq};
      const float tint[4] = {grid.waveTint.r, grid.waveTint.g, grid.waveTint.b, grid.waveTint.a};
      const float right[4] = {right_.x, right_.y, right_.z, 0.0f};
      const float up[4] = {up_.x, up_.y, up_.z, 0.0f};
      block.AddFloat(rangeId, rangeSq);
      block.AddVector(cameraId, cameraValue);
      block.AddVector(waveId, wave);
      block.AddVector(tintId, tint);
      block.AddVector(rightId, right);
      block.AddVector(upId, up);
      MaterialAsset* material = GetModeMaterial(m);
      for (DetailPatchRender* visible : visible_[m]) {
        const DetailPatchRender& entry = *visible;
        // Checks again that the mesh is alive before its pointer goes into a node.
        if (FindObjectByIdLocked(entry.meshId) != entry.mesh) continue;
        auto* node = new TransientRenderNode(world, entry.mesh, entry.bounds, material, layer, false, true, 0);
        if (node == nullptr) break;
        node->SetPropertyBlock(&block);
        node->SetLightmapIndex(lightmapIndex_);
        SubmitRenderNode(node, &camera);
        ++counts_.nodes;
        ++counts_.nodesByMode[m];
      }
    }
  }
  // 9. Entries not looked up this frame go with their meshes (no walk when
  // every entry was).
  bool stale = false;
  // Each key is looked up at most once per render, so equal counts prove that every entry was
  // used. If nothing was drawable the counts are 0 and any filled cache is emptied.
  for (int32_t m = 0; m < kDetailModeCount; ++m) stale = stale || lookedUp_[m] != caches_[m].size();
  const int32_t frame = frameCounter_;
  if (stale)
    counts_.released = ReleaseWhere([frame](const DetailPatchRender& entry) { return entry.lastUsedFrame < frame; });
  // No pointer into the caches may outlive the call, because ReleaseDirty or ReleaseAll can free
  // those entries before the next Render.
  for (std::vector<DetailPatchRender*>& list : visible_) list.clear();
}

}  // namespace orrery
