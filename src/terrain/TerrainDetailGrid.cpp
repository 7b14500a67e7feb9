/*
 * Stores painted detail densities by patch and turns the detail prototypes into plain geometry
 * plus one shared texture atlas. Each patch keeps a list of layer ids and, in the same order, one
 * square block of density bytes per id; the rectangle operations find patches through
 * VisitDetailRectangle and rely on that pairing. The atlas is made in one of two ways:
 * BuildAtlasFromDetailTextures packs the stored texture list and leaves a flag for
 * RefreshPrototypes to finish the work, or RefreshPrototypes packs the prototypes' own textures.
 * RefreshPrototypes rebuilds the geometry each time before it maps texture coordinates into the
 * atlas.
 */
#include "terrain/TerrainDetailGrid.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "core/log/Log.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "render/RendererBase.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "terrain/DetailScratch.h"
#include "terrain/TerrainDataAsset.h"
#include "texture/ImageTexture.h"
#include "texture/TextureAtlasPacker.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery {

namespace {

// Id 0 stands for no object and gives null without a lookup.
template <class T>
T* ResolveId(InstanceId id) {
  return id != 0 ? ObjectCast<T>(ObjectRef(id).Resolve()) : nullptr;
}

ImageTexture* ResolveImage(const ObjectRef& reference) {
  ObjectBase* object = reference.Resolve();
  return IsKindOf(object, ImageTexture::kClassId) ? static_cast<ImageTexture*>(object) : nullptr;
}

// The same without loading anything, safe off the main thread.
ImageTexture* ResolveImageAnyThread(const ObjectRef& reference) {
  ObjectBase* object = reference.instanceId != 0 ? FindObjectByIdLocked(reference.instanceId) : nullptr;
  return IsKindOf(object, ImageTexture::kClassId) ? static_cast<ImageTexture*>(object) : nullptr;
}

// Guards CopyChannel, which copies raw bytes: the channel must hold 32-bit floats and at least
// `dimension` of them. A four-component channel passes a test for three, and the stride steps over
// the extra one.
bool FloatChannel(const MeshAsset& mesh, int32_t channel, uint8_t dimension) {
  if (!mesh.HasChannel(channel)) return false;
  const VertexChannelFormat format = mesh.GetVertexData().ChannelFormat(channel);
  return format.format == kFormatFloat32 && format.dimension >= dimension;
}

// Takes sizeof(T) bytes per vertex and converts nothing, so the caller has to check the channel's
// format first. With a stride of 32, vertex 3 is read from byte 96 of the channel.
template <class T>
void CopyChannel(const MeshAsset& mesh, int32_t channel, std::vector<T>& out) {
  const uint32_t count = mesh.GetVertexCount();
  const uint8_t* pointer = mesh.GetChannelPointer(channel);
  const uint32_t stride = mesh.GetChannelStride(channel);
  out.resize(count);
  for (uint32_t i = 0; i < count; ++i) std::memcpy(&out[i], pointer + static_cast<size_t>(i) * stride, sizeof(T));
}

// A prototype without geometry keeps its place in the list, because the patches' layer ids are
// indices into that list.
void ClearGeometry(DetailLayerPrototype& prototype) {
  prototype.meshVertices.clear();
  prototype.meshUvs.clear();
  prototype.meshColors.clear();
  prototype.meshIndices.clear();
}

}  // namespace

TerrainDetailGrid::~TerrainDetailGrid() { DestroyAtlas(); }

// The flag goes down with the pointer; otherwise RefreshPrototypes could apply atlasRects that
// belong to a destroyed atlas.
void TerrainDetailGrid::DestroyAtlas() {
  if (atlasTexture != nullptr) {
    // Only when it is still the object it was (a level unload may have
    // destroyed every run-time object before the asset).
    const InstanceId id = atlasTexture->GetInstanceId();
    if (id == 0 || FindObjectByIdLocked(id) == atlasTexture) DestroyObjectAndFree(atlasTexture);
  }
  atlasTexture = nullptr;
  atlasFromDetailTextures = 0;
}

void TerrainDetailGrid::Report(const char* text) const {
  const char* name = owner_ != nullptr ? owner_->GetName() : nullptr;
  ReportErrorString(FormatString("Terrain data \"%s\": detail: %s", name != nullptr ? name : "", text), 0, __FILE__,
                    __LINE__, kReportError, owner_ != nullptr ? owner_->GetInstanceId() : 0);
}

void TerrainDetailGrid::RepairLoaded(const char* file, const char* asset, InstanceId context) {
  const auto report = [&](const char* field, const char* what) {
    ReportErrorString(FormatString("%s: terrain data \"%s\": %s %s", file, asset, field, what), 0, __FILE__,
                      __LINE__, kReportError, context);
  };
  // Tested before the multiplication below, so a negative patch count is never converted to
  // size_t.
  const bool countsInRange = samplesPerPatch >= kMinDetailSamplesPerPatch &&
                             samplesPerPatch <= kMaxDetailSamplesPerPatch && patchesPerSide >= 0 &&
                             patchesPerSide <= kMaxDetailPatchesPerSide;
  if (!countsInRange || patches.size() != static_cast<size_t>(patchesPerSide) * static_cast<size_t>(patchesPerSide)) {
    report(kDetailPatchesField,
           "do not match the patch count and samples per patch (or those are out of range); the detail grid is "
           "emptied");
    patches.clear();
    // Zero patches per side agrees with the empty list, so the rectangle operations report or
    // visit nothing instead of indexing it.
    patchesPerSide = 0;
    // A value within range survives even when the patch list was what disagreed.
    if (samplesPerPatch < kMinDetailSamplesPerPatch || samplesPerPatch > kMaxDetailSamplesPerPatch)
      samplesPerPatch = kDefaultDetailSamplesPerPatch;
    return;
  }
  const size_t square = static_cast<size_t>(samplesPerPatch) * static_cast<size_t>(samplesPerPatch);
  size_t emptied = 0;
  for (DetailPatch& patch : patches) {
    // One square block per layer: with 16 samples per patch and 3 layers, 256 * 3 = 768 bytes are
    // expected.
    const bool sized = patch.densities.size() == square * patch.layerIds.size();
    // With an id listed twice, SetDetailLayer would write only the first block, while
    // GetDetailLayer would copy both and return the last.
    const bool unique = std::set<uint8_t>(patch.layerIds.begin(), patch.layerIds.end()).size() == patch.layerIds.size();
    if (sized && unique) continue;
    patch.layerIds.clear();
    patch.densities.clear();
    // Counted rather than reported here, so a badly damaged asset gives one report and not one per
    // patch.
    ++emptied;
  }
  if (emptied != 0) {
    const auto text = FormatString("of %zu patches hold densities that do not match their layers, or a layer twice; "
                                   "those patches are emptied",
                                   emptied);
    report(kDetailPatchDensitiesField, text.CStr());
  }
}

// --- Densities ---

void TerrainDetailGrid::SetResolution(int32_t detailResolution, int32_t samplesPerPatchArgument) {
  // Also keeps the division below from dividing by zero.
  if (samplesPerPatchArgument <= 0) {
    Report(FormatString("the samples per patch (%d) must be above 0; the grid has no patches",
                        samplesPerPatchArgument)
               .CStr());
    patches.clear();
    patchesPerSide = 0;
    samplesPerPatch = kMinDetailSamplesPerPatch;
    return;
  }
  // The remainder is dropped: a resolution of 1000 with 16 samples per patch gives 62 patches per
  // side, if the limit allows that many, and GetResolution then returns 992. The division uses the
  // argument as given; it is clamped only when stored.
  const int32_t side = std::clamp(detailResolution / samplesPerPatchArgument, 0, kMaxDetailPatchesPerSide);
  if (int64_t{side} * side > kMaxDetailPatchCount) {
    Report(FormatString("a grid of %d x %d patches is more than the %lld patches a terrain may have; the grid is "
                        "kept as it was",
                        side, side, static_cast<long long>(kMaxDetailPatchCount))
               .CStr());
    return;
  }
  patchesPerSide = side;
  samplesPerPatch = std::clamp(samplesPerPatchArgument, kMinDetailSamplesPerPatch, kMaxDetailSamplesPerPatch);
  // Cleared before the resize, because resize alone would keep the old patches with blocks sized
  // for the former samples per patch.
  patches.clear();
  patches.shrink_to_fit();
  patches.resize(static_cast<size_t>(side) * static_cast<size_t>(side));
}

bool TerrainDetailGrid::GetDetailLayer(int32_t x, int32_t y, int32_t width, int32_t height, int32_t layer,
                                       int32_t* output, size_t outputCount) const {
  if (patchesPerSide <= 0) {
    Report("the grid has no patches (set its resolution first)");
    return false;
  }
  // An empty rectangle succeeds before the array is looked at, so a null array is accepted with
  // it.
  if (width <= 0 || height <= 0) return true;
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the test.
  if (output == nullptr || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > outputCount) {
    Report("the density array is smaller than the rectangle");
    return false;
  }
  const size_t s = static_cast<size_t>(samplesPerPatch);
  VisitDetailRectangle(patchesPerSide, samplesPerPatch, x, y, width, height, [&](const DetailRectPatch& r) {
    const DetailPatch& patch = patches[static_cast<size_t>(r.px) + static_cast<size_t>(r.py) * patchesPerSide];
    for (size_t i = 0; i < patch.layerIds.size(); ++i) {
      if (static_cast<int32_t>(patch.layerIds[i]) != layer) continue;
      // Block i starts at i * s * s, and sample (sx, sy) lies sy * s + sx further on. With s = 16,
      // i = 2 and sample (3, 1) that is 512 + 16 + 3 = 531.
      const uint8_t* bytes = patch.densities.data() + i * s * s;
      for (int32_t sy = r.sy0; sy < r.sy1; ++sy) {
        int32_t* row = output + r.firstElement + static_cast<int64_t>(sy - r.sy0) * width;
        for (int32_t sx = r.sx0; sx < r.sx1; ++sx) row[sx - r.sx0] = bytes[static_cast<size_t>(sy) * s + sx];
      }
    }
  });
  return true;
}

bool TerrainDetailGrid::SetDetailLayer(int32_t x, int32_t y, int32_t width, int32_t height, int32_t layer,
                                       const int32_t* values, size_t valueCount) {
  // As unsigned, a layer of -1 becomes 4294967295 and fails the same test as an id that is too
  // large.
  const uint32_t id = static_cast<uint32_t>(layer);
  if (id >= prototypes.size() || id > static_cast<uint32_t>(kMaxDetailLayerId)) {
    Report(FormatString("layer %d is not a detail layer (there are %zu; ids above %d cannot be painted)", layer,
                        prototypes.size(), kMaxDetailLayerId)
               .CStr());
    return false;
  }
  if (patchesPerSide <= 0) {
    Report("the grid has no patches (set its resolution first)");
    return false;
  }
  // The last check before any patch is touched, so a refused call leaves the grid unchanged. An
  // empty rectangle passes, changes no density and still notifies the users.
  if (width > 0 && height > 0 &&
      (values == nullptr || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > valueCount)) {
    Report("the density array is smaller than the rectangle");
    return false;
  }
  const size_t s = static_cast<size_t>(samplesPerPatch), square = s * s;
  if (width > 0 && height > 0) {
    VisitDetailRectangle(patchesPerSide, samplesPerPatch, x, y, width, height, [&](const DetailRectPatch& r) {
      DetailPatch& patch = patches[static_cast<size_t>(r.px) + static_cast<size_t>(r.py) * patchesPerSide];
      auto found = std::find(patch.layerIds.begin(), patch.layerIds.end(), static_cast<uint8_t>(id));
      // Taken before push_back, which can invalidate `found`. For a layer new to the patch it
      // equals the old number of ids, which is also the number of the block appended below.
      const size_t i = static_cast<size_t>(found - patch.layerIds.begin());
      if (found == patch.layerIds.end()) {
        patch.layerIds.push_back(static_cast<uint8_t>(id));
        patch.densities.resize(patch.densities.size() + square, 0);
      }
      // Fetched after the resize, which may have moved the bytes.
      uint8_t* bytes = patch.densities.data() + i * square;
      for (int32_t sy = r.sy0; sy < r.sy1; ++sy) {
        const int32_t* row = values + r.firstElement + static_cast<int64_t>(sy - r.sy0) * width;
        for (int32_t sx = r.sx0; sx < r.sx1; ++sx) {
          // Clamped before narrowing: 300 is stored as 255, where a bare cast would give 44.
          const auto value = static_cast<uint8_t>(std::clamp(row[sx - r.sx0], 0, 255));
          uint8_t& stored = bytes[static_cast<size_t>(sy) * s + sx];
          // Writing the value already stored does not mark the patch, so only real changes show as
          // dirty.
          if (stored == value) continue;
          stored = value;
          patch.dirty = 1;
        }
      }
      // Sums the whole block, not just the painted rectangle, since samples outside it may still
      // hold detail. Painting zeros where the layer is absent adds a block and drops it again
      // here.
      uint64_t sum = 0;
      for (size_t k = 0; k < square; ++k) sum += bytes[k];
      if (sum == 0) {
        // The block and its id are erased together; later layers move down by one in both lists
        // and stay paired.
        patch.densities.erase(patch.densities.begin() + static_cast<std::ptrdiff_t>(i * square),
                              patch.densities.begin() + static_cast<std::ptrdiff_t>((i + 1) * square));
        patch.layerIds.erase(patch.layerIds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    });
  }
  if (owner_ != nullptr) owner_->NotifyUsers(kTerrainChangedDetail);
  // Clears every patch, including one marked by something other than this call.
  for (DetailPatch& patch : patches) patch.dirty = 0;
  return true;
}

// Marks ids in a flag array and then walks it, which removes duplicates and gives ascending order.
// Whole patches are examined, so a layer is listed even if its densities inside the rectangle
// itself are 0.
int32_t TerrainDetailGrid::GetLayersInRegion(int32_t x, int32_t y, int32_t width, int32_t height, int32_t* output,
                                             size_t outputCount) const {
  if (patchesPerSide < 1) {
    Report("the grid has no patches (set its resolution first)");
    return 0;
  }
  const size_t t = prototypes.size();
  DetailScratch<int32_t> flags(t);
  if (!flags.Valid() && t != 0) return 0;
  flags.Zero();
  VisitDetailRectangle(patchesPerSide, samplesPerPatch, x, y, width, height, [&](const DetailRectPatch& r) {
    const DetailPatch& patch = patches[static_cast<size_t>(r.px) + static_cast<size_t>(r.py) * patchesPerSide];
    // Ids past the prototype list (a shorter list set later, or a stored
    // patch) stay stored but are not listed: the flags have no entry for
    // them.
    for (uint8_t id : patch.layerIds)
      if (id < t) flags[id] = 1;
  });
  int32_t count = 0;
  for (size_t id = 0; id < t; ++id) {
    if (flags[id] == 0) continue;
    // The count goes on past a full array, so a call with null output tells how much room is
    // needed. With layers 1, 4 and 6 present and room for two, 1 and 4 are written and 3 is
    // returned.
    if (output != nullptr && static_cast<size_t>(count) < outputCount) output[count] = static_cast<int32_t>(id);
    ++count;
  }
  return count;
}

// Positions outside the grid count as empty, so callers may probe neighbours without a range
// check.
bool TerrainDetailGrid::IsPatchEmpty(int32_t px, int32_t py) const {
  if (px < 0 || py < 0 || px >= patchesPerSide || py >= patchesPerSide) return true;
  return patches[static_cast<size_t>(px) + static_cast<size_t>(py) * patchesPerSide].layerIds.empty();
}

bool TerrainDetailGrid::IsPatchDirty(int32_t px, int32_t py) const {
  if (px < 0 || py < 0 || px >= patchesPerSide || py >= patchesPerSide) return false;
  return patches[static_cast<size_t>(px) + static_cast<size_t>(py) * patchesPerSide].dirty != 0;
}

// Returns the number of patches in the grid, not how many were dirty.
int32_t TerrainDetailGrid::ClearDirtyFlags() {
  for (DetailPatch& patch : patches) patch.dirty = 0;
  return static_cast<int32_t>(patches.size());
}

void TerrainDetailGrid::ReportUnsupportedIntegerOperation(int32_t value) const {
  Report(FormatString("the detail operation taking %d is not supported; nothing was changed", value).CStr());
}

// --- Prototypes ---

void TerrainDetailGrid::SetPrototypes(const std::vector<DetailLayerPrototype>& list) {
  prototypes = list;
  // Refreshed before the message goes out, so users that react to it find the new geometry and
  // atlas.
  RefreshPrototypes();
  if (owner_ != nullptr) owner_->NotifyUsers(kTerrainChangedPrototypes);
}

void TerrainDetailGrid::RefreshPrototypesForScript() {
  RefreshPrototypes();
  if (instanceSet_ != nullptr) instanceSet_->RefreshPrototypeRuntime();
}

// Fills the geometry from a built-in quad or from the mesh of the referenced entity. Each missing
// piece on the way (entity, mesh renderer, first material, mesh holder, usable mesh) empties the
// geometry and returns null, without a report except for a mesh with too many vertices.
ImageTexture* TerrainDetailGrid::BuildPrototypeMesh(DetailLayerPrototype& prototype) const {
  if (prototype.usesEntityMesh == 0) {
    ImageTexture* texture = ResolveImage(prototype.quadTexture);
    if (texture == nullptr) {
      ClearGeometry(prototype);
      return nullptr;
    }
    const float a = kDetailQuadLeft, b = kDetailQuadRight;
    // Corners run foot, top, top, foot, one unit high; the triangles 0-1-2 and 2-3-0 share the
    // edge between corners 0 and 2. Colours and texture coordinates below follow the same order.
    prototype.meshVertices = {Vector3(a, 0, 0), Vector3(a, 1, 0), Vector3(b, 1, 0), Vector3(b, 0, 0)};
    const ColorRGBA32 foot(kDetailQuadFootGrey, kDetailQuadFootGrey, kDetailQuadFootGrey, 0);
    prototype.meshColors = {foot, ColorRGBA32::White(), ColorRGBA32::White(), foot};
    prototype.meshUvs = {Vector2(0, 0), Vector2(0, 1), Vector2(1, 1), Vector2(1, 0)};
    prototype.meshIndices = {0, 1, 2, 2, 3, 0};
    return texture;
  }
  const auto fail = [&]() -> ImageTexture* {
    ClearGeometry(prototype);
    return nullptr;
  };
  auto* entity = ResolveId<EntityObject>(prototype.prototype.instanceId);
  if (entity == nullptr) return fail();
  auto* renderer = static_cast<RendererBase*>(entity->FindComponentOfClass(RendererBase::kClassId));
  if (renderer == nullptr || renderer->GetNode().kind != kRenderNodeMeshRenderer) return fail();
  MaterialAsset* material = renderer->GetMaterialCount() > 0 ? ResolveId<MaterialAsset>(renderer->GetMaterialId(0))
                                                             : nullptr;
  if (material == nullptr) return fail();
  auto* holder = static_cast<MeshHolderComponent*>(entity->FindComponentOfClass(MeshHolderComponent::kClassId));
  if (holder == nullptr) return fail();
  MeshAsset* mesh = ResolveId<MeshAsset>(holder->GetMeshRef());
  // CopyChannel reads positions as three floats and texture coordinates as two, so other formats
  // are turned away here.
  if (mesh == nullptr || mesh->GetVertexCount() == 0 || !FloatChannel(*mesh, kChannelPosition, 3) ||
      !FloatChannel(*mesh, kChannelTexCoord0, 2))
    return fail();
  const uint32_t count = mesh->GetVertexCount();
  // At the limit of 65535 vertices the highest index is 65534, which fits the 16-bit index list.
  if (count > 65535u) {
    Report(FormatString("the mesh \"%s\" of a detail prototype has %u vertices, more than 16-bit indices reach; the "
                        "prototype is not drawn",
                        mesh->GetName(), count)
               .CStr());
    return fail();
  }
  LabeledVector<int32_t> indices = MakeLabeledVector<int32_t>(kLabelTempScratch);
  mesh->CollectIndices(indices);
  if (indices.empty()) return fail();
  CopyChannel(*mesh, kChannelPosition, prototype.meshVertices);
  if (mesh->HasChannel(kChannelColor)) {
    prototype.meshColors.resize(count);
    mesh->GetColors32(prototype.meshColors.data());
  } else {
    // Missing colours become white and missing normals point straight up, so both lists are as
    // long as the vertex list.
    prototype.meshColors.assign(count, ColorRGBA32::White());
  }
  if (FloatChannel(*mesh, kChannelNormal, 3))
    CopyChannel(*mesh, kChannelNormal, prototype.meshNormals);
  else
    prototype.meshNormals.assign(count, Vector3(0, 1, 0));
  CopyChannel(*mesh, kChannelTexCoord0, prototype.meshUvs);
  prototype.meshIndices.resize(indices.size());
  for (size_t i = 0; i < indices.size(); ++i) {
    // An index past the vertices would send the patch mesh past its own.
    const int32_t index = indices[i];
    if (index < 0 || static_cast<uint32_t>(index) >= count) return fail();
    prototype.meshIndices[i] = static_cast<uint16_t>(index);
  }
  static KeptPropertyId mainTexture(kTerrainMainTextureProperty);
  BindableTexture* texture = material->GetTexture(mainTexture.Get());
  // Null when the material has no such texture or it is of another class. The geometry stays in
  // that case; the caller just has no texture to pack for it.
  return dynamic_cast<ImageTexture*>(texture);
}

// Makes the geometry first, then settles the atlas, then moves the texture coordinates into each
// prototype's rectangle.
void TerrainDetailGrid::RefreshPrototypes() {
  const size_t count = prototypes.size();
  // 1. Geometry, one texture each (null for a failed prototype).
  DetailScratch<TextureBase*> textures(count);
  // Returns with prototypesDirty as it was, so a grid marked dirty is tried again by the next
  // RefreshPrototypesIfDirty.
  if (!textures.Valid() && count != 0) return;
  // Rebuilding resets the texture coordinates to their source values. The mapping below works in
  // place and would shrink them further on each refresh without this.
  for (size_t i = 0; i < count; ++i) textures[i] = BuildPrototypeMesh(prototypes[i]);
  const auto remap = [](DetailLayerPrototype& prototype, const Rect& r) {
    // Scales and shifts into the rectangle: with r at (0.5, 0) and 0.5 x 0.5 in size, the corner
    // (1, 1) lands on (1, 0.5).
    for (Vector2& uv : prototype.meshUvs) uv = Vector2(r.x + uv.x * r.width, r.y + uv.y * r.height);
  };
  if (atlasTexture != nullptr && atlasFromDetailTextures != 0) {
    // 2. The atlas packed from the stored texture list: set up here, on
    // the main thread, and its rectangles used.
    if (atlasTexture->GetInstanceId() == 0) AssignRuntimeInstanceId(atlasTexture);
    atlasTexture->SetObjectFlags(kDetailObjectFlags);
    atlasTexture->SetWrapMode(kWrapClamp);
    // Pairs by index, so the stored texture list has to follow the prototypes' order; prototypes
    // past the end of the rectangles keep their unmapped coordinates.
    for (size_t i = 0; i < count && i < atlasRects.size(); ++i) remap(prototypes[i], atlasRects[i]);
    atlasTexture->AfterLoad(0);
    // The stored packing is used once. A later refresh takes the other branch and packs the
    // prototypes' own textures into this same atlas object.
    atlasFromDetailTextures = 0;
  } else {
    // 3. A fresh atlas when there is none.
    if (atlasTexture == nullptr) {
      auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
      if (texture != nullptr) {
        texture->Reset();
        texture->AfterLoad(kAfterLoadCreatedAtRuntime);
        texture->SetName(kDetailAtlasName);
        texture->SetObjectFlags(kDetailObjectFlags);
        if (texture->InitTexture(2, 2, kFormatARGB32, kInitMipMaps, 1)) {
          texture->SetWrapMode(kWrapClamp);
          atlasTexture = texture;
        } else {
          // The member stays null, so packing is skipped below and a later refresh tries to create
          // the atlas again.
          DestroyObjectAndFree(texture);
        }
      }
    }
    // 4. Packed; a failed prototype's null entry takes no place and gets
    // the empty rectangle (it has no geometry to map).
    DetailScratch<Rect> rects(count);
    if (atlasTexture != nullptr && count != 0 && rects.Valid()) {
      // Gives entries the packer may not fill a defined, empty value.
      for (size_t i = 0; i < count; ++i) rects[i] = Rect();
      // When packing fails, the coordinates are left unmapped rather than collapsed onto empty
      // rectangles.
      if (AtlasPacker::PackTextures(atlasTexture, kDetailAtlasMaxSize, static_cast<int32_t>(count), textures.Data(),
                                    rects.Data(), 0, false) != nullptr) {
        for (size_t i = 0; i < count; ++i) remap(prototypes[i], rects[i]);
        // The packer leaves the pixels on this side; the shaders read the
        // device's copy.
        atlasTexture->Apply(false, false);
      }
    }
  }
  // 5.
  quadModeReported_.clear();
  prototypesDirty = 0;
}

// Does only the packing; assigning the instance id, the object flags and the wrap mode is left to
// RefreshPrototypes.
void TerrainDetailGrid::BuildAtlasFromDetailTextures() {
  const size_t count = detailTextures.size();
  DetailScratch<TextureBase*> textures(count);
  if (!textures.Valid() && count != 0) return;
  for (size_t i = 0; i < count; ++i) {
    ImageTexture* texture = ResolveImageAnyThread(detailTextures[i]);
    // One unresolved entry gives up the whole build. This happens before DestroyAtlas, so the
    // previous atlas, its flag and its rectangles remain in use.
    if (texture == nullptr) return;
    textures[i] = texture;
  }
  // The previous atlas goes: nothing else holds it.
  DestroyAtlas();
  auto* atlas = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
  // From here on a failure leaves no atlas and a cleared flag, which sends the next
  // RefreshPrototypes to its own packing.
  if (atlas == nullptr) return;
  atlas->Reset();
  atlas->SetName(kDetailAtlasName);
  if (!atlas->InitTexture(2, 2, kFormatARGB32, kInitMipMaps, 1)) {
    DestroyObjectAndFree(atlas);
    return;
  }
  // Stored only once the texture is initialised, so the member never points at the one destroyed
  // above.
  atlasTexture = atlas;
  atlasFromDetailTextures = 1;
  // One rectangle per stored texture, in list order; the packer writes straight into this member,
  // which RefreshPrototypes reads later.
  atlasRects.assign(count, Rect());
  if (count != 0 && AtlasPacker::PackTextures(atlas, kDetailAtlasMaxSize, static_cast<int32_t>(count),
                                              textures.Data(), atlasRects.data(), 0, false) != nullptr)
    atlas->Apply(false, false);
}

}  // namespace orrery
