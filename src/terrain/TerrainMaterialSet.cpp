/*
 * Keeps the materials a terrain is drawn with: one for the far base map, and one splat pass for
 * each group of layers that shares a weight map. Both GetBaseMapMaterial and BuildSplatPasses
 * first run UpdateShaders, which picks the shaders and drops the materials when the template
 * changes. They then reuse or make the materials and write textures and tiling into them. Shaders,
 * materials and the terrain are held as instance ids and resolved again at each use, so an object
 * destroyed elsewhere shows up as null and a material is made anew.
 */
#include "terrain/TerrainMaterialSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/assets/TextureObjectServices.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/runtime/ShaderObject.h"
#include "terrain/TerrainDataAsset.h"
#include "texture/ImageTexture.h"

namespace orrery {

namespace {

// An id of 0 means no object and resolves to null without a lookup.
template <class T>
T* ResolveId(InstanceId id) {
  return id != 0 ? ObjectCast<T>(ObjectRef(id).Resolve()) : nullptr;
}

struct SplatPropertyIds {
  int32_t mainTexture;
  int32_t control;
  int32_t splat[4];
  int32_t second[4];
};

// The ids are made once, on the first call, and shared by every material set.
SplatPropertyIds& PropertyIds() {
  static SplatPropertyIds ids = [] {
    SplatPropertyIds made{};
    made.mainTexture = MakePropertyNameId(kTerrainMainTextureProperty);
    made.control = MakePropertyNameId(kTerrainControlProperty);
    for (int i = 0; i < 4; ++i) {
      made.splat[i] = MakePropertyNameId(kTerrainSplatProperties[i]);
      made.second[i] = MakePropertyNameId(kTerrainSecondProperties[i]);
    }
    return made;
  }();
  return ids;
}

// Takes the id by reference and zeroes it even when the material is already gone, so the slot
// reads as empty afterwards.
void DestroyMaterial(InstanceId& id) {
  if (MaterialAsset* material = ResolveId<MaterialAsset>(id)) DestroyObjectAndFree(material);
  id = 0;
}

// A repeat size that is not a finite positive number tiles the layer once
// over the terrain instead of dividing by it.
float SafeRepeat(float repeat, float size) { return std::isfinite(repeat) && repeat > 0.0f ? repeat : size; }

}  // namespace

TerrainDataAsset* TerrainMaterialSet::ResolveTerrain() const { return ResolveId<TerrainDataAsset>(terrainData_); }
ShaderAsset* TerrainMaterialSet::GetFirstPassShader() const { return ResolveId<ShaderAsset>(firstPassShader_); }
ShaderAsset* TerrainMaterialSet::GetAddPassShader() const { return ResolveId<ShaderAsset>(addPassShader_); }
ShaderAsset* TerrainMaterialSet::GetBaseMapShader() const { return ResolveId<ShaderAsset>(baseMapShader_); }

// Destroys the materials, which this set owns, but only forgets the shaders, which it does not.
// The pointer array handed out by BuildSplatPasses is cleared too, since its entries would dangle.
void TerrainMaterialSet::Release() {
  baseMapShader_ = firstPassShader_ = addPassShader_ = 0;
  for (InstanceId& id : passMaterialIds_) DestroyMaterial(id);
  passMaterials_.fill(nullptr);
  DestroyMaterial(baseMapMaterial_);
  template_ = 0;
  hasTemplate_ = false;
}

// Counts what still resolves, including passes left over from when the terrain had more layers;
// BuildSplatPasses leaves those alive until Release.
int32_t TerrainMaterialSet::CountLiveMaterials() const {
  int32_t count = ResolveId<MaterialAsset>(baseMapMaterial_) != nullptr ? 1 : 0;
  for (const InstanceId id : passMaterialIds_) count += ResolveId<MaterialAsset>(id) != nullptr ? 1 : 0;
  return count;
}

// Shaders come from the template's shader and its two dependencies first; any slot still empty is
// then looked up by name in the registry. Nothing is looked up while the template id is unchanged
// and the base map shader resolves.
void TerrainMaterialSet::UpdateShaders(MaterialAsset* templateMaterial) {
  const InstanceId templateId = templateMaterial != nullptr ? templateMaterial->GetInstanceId() : 0;
  if (GetBaseMapShader() != nullptr && templateId == template_) return;
  if (templateId != template_) {
    Release();
    // Must follow Release, which resets template_ to 0; set earlier, the id would be lost and
    // every call would release the materials again.
    template_ = templateId;
    hasTemplate_ = templateId != 0;
  }
  if (templateMaterial != nullptr) {
    if (ShaderAsset* shader = ResolveId<ShaderAsset>(templateMaterial->GetShaderRef())) {
      firstPassShader_ = shader->GetInstanceId();
      ShaderAsset* add = shader->FindDependencyShader(kTerrainAddPassDependency);
      ShaderAsset* base = shader->FindDependencyShader(kTerrainBaseMapDependency);
      // A dependency the template's shader lacks leaves 0 here, which the lookup by name below
      // fills.
      addPassShader_ = add != nullptr ? add->GetInstanceId() : 0;
      baseMapShader_ = base != nullptr ? base->GetInstanceId() : 0;
    }
  }
  ShaderNameRegistry* registry = GetShaderNameRegistry();
  if (registry == nullptr) return;
  const auto find = [registry](InstanceId& slot, const char* name) {
    // A slot the template already filled is kept, so the named shaders serve only as a fallback.
    if (ResolveId<ShaderAsset>(slot) != nullptr) return;
    ShaderAsset* shader = registry->FindShader(name);
    slot = shader != nullptr ? shader->GetInstanceId() : 0;
  };
  find(baseMapShader_, kTerrainBaseMapShaderName);
  find(firstPassShader_, kTerrainFirstPassShaderName);
  find(addPassShader_, kTerrainAddPassShaderName);
}

MaterialAsset* TerrainMaterialSet::MakeMaterial(ShaderAsset* shader) const {
  return MaterialAsset::CreateForShader(shader, kTerrainMaterialObjectFlags);
}

void TerrainMaterialSet::SetBaseMapTexture(MaterialAsset& material, TerrainDataAsset* terrain) const {
  ImageTexture* baseMap = terrain != nullptr ? terrain->GetLayerSet().GetBaseMapTexture() : nullptr;
  material.SetTexture(PropertyIds().mainTexture, baseMap);
}

// Returns null when no material can be made. Without a template the base map is set only on
// creation; with one, the properties are copied on every call, so edits to the template show up.
MaterialAsset* TerrainMaterialSet::GetBaseMapMaterial(MaterialAsset* templateMaterial) {
  UpdateShaders(templateMaterial);
  TerrainDataAsset* terrain = ResolveTerrain();
  const int32_t mainTexture = PropertyIds().mainTexture;
  MaterialAsset* material = ResolveId<MaterialAsset>(baseMapMaterial_);
  // A material whose base map went away (destroyed and made again) is made
  // anew, so that it shows the new one.
  if (material != nullptr && material->SavedProperties().textures.count(mainTexture) != 0 &&
      material->GetTexture(mainTexture) == nullptr) {
    DestroyMaterial(baseMapMaterial_);
    material = nullptr;
  }
  if (material == nullptr) {
    material = MakeMaterial(GetBaseMapShader());
    if (material == nullptr) return nullptr;
    baseMapMaterial_ = material->GetInstanceId();
    SetBaseMapTexture(*material, terrain);
  }
  if (templateMaterial != nullptr) {
    material->CopyPropertiesFrom(*templateMaterial);
    // Set again after the copy, which may have replaced the main texture with the template's own.
    SetBaseMapTexture(*material, terrain);
  }
  return material;
}

// Returns a member array that the next call or Release rewrites; only the first count entries are
// to be drawn. Without a terrain, count is 0.
MaterialAsset* const* TerrainMaterialSet::BuildSplatPasses(MaterialAsset* templateMaterial, int32_t& count) {
  count = 0;
  UpdateShaders(templateMaterial);
  TerrainDataAsset* terrain = ResolveTerrain();
  passMaterials_.fill(nullptr);
  if (terrain == nullptr) return passMaterials_.data();
  const TerrainLayerSet& layerSet = terrain->GetLayerSet();
  const int32_t layers = static_cast<int32_t>(std::min<size_t>(layerSet.layers.size(), 1u << 20));
  if (layers > kTerrainMaxDrawnLayers && !reportedLayerLimit_) {
    reportedLayerLimit_ = true;
    ReportErrorString(FormatString("Terrain \"%s\": %d texture layers; only the first %d are drawn",
                                   terrain->GetName(), layers, kTerrainMaxDrawnLayers),
                      0, __FILE__, __LINE__, kReportWarning, terrain->GetInstanceId());
  }
  // At least one round runs even with no layers, so an empty terrain still gets a first pass, with
  // null control and splat textures.
  const int32_t drawn = std::max(std::min(layers, kTerrainMaxDrawnLayers), 1);
  const SplatPropertyIds& ids = PropertyIds();
  for (int32_t i = 0; i < drawn; ++i) {
    // The pass index. If a weight map holds 4 layers, layer 5 belongs to pass 1 and, by the
    // subtraction in the ApplySplat call, to slot 5 - 4 * 1 = 1.
    const int32_t b = i / kLayersPerWeightMap;
    MaterialAsset* pass = passMaterials_[static_cast<size_t>(b)];
    if (i % kLayersPerWeightMap == 0) {
      pass = ResolveId<MaterialAsset>(passMaterialIds_[static_cast<size_t>(b)]);
      if (pass == nullptr) {
        ShaderAsset* shader = b == 0 ? GetFirstPassShader() : GetAddPassShader();
        pass = MakeMaterial(shader);
        // Passes already made stay counted; the later ones are dropped.
        if (pass == nullptr) break;
        passMaterialIds_[static_cast<size_t>(b)] = pass->GetInstanceId();
        const int32_t queue = shader != nullptr && shader->GetCompiled() != nullptr
                                  ? shader->GetCompiled()->GetRenderQueue() & 0x7FFFFFFF
                                  : pass->GetRenderQueue();
        // Each further pass draws after the one before it.
        pass->SetRenderQueue(queue + b);
      }
      passMaterials_[static_cast<size_t>(b)] = pass;
      count = b + 1;
      if (templateMaterial != nullptr) pass->CopyPropertiesFrom(*templateMaterial);
      if (pass->HasProperty(ids.mainTexture)) SetBaseMapTexture(*pass, terrain);
      const char* tag = pass->GetTag(kTerrainSplatTag, false, "");
      // A shader without the expected tag value takes no weight map or layers from here. Its pass
      // is already counted, so it is still drawn, but no further pass is added.
      if (std::strcmp(tag, kTerrainSplatTagValue) != 0) break;
      pass->SetTexture(ids.control, layers > 0 ? layerSet.GetWeightMap(static_cast<size_t>(b)) : nullptr);
    }
    ApplySplat(*pass, i - kLayersPerWeightMap * b, i, true);
  }
  return passMaterials_.data();
}

void TerrainMaterialSet::ApplySplat(MaterialAsset& material, int32_t slot, int32_t layer, bool withNormalMaps) {
  // Guards the indexing of the per-slot property ids below.
  if (slot < 0 || slot >= kLayersPerWeightMap) return;
  const SplatPropertyIds& ids = PropertyIds();
  const int32_t splatId = ids.splat[slot];
  const int32_t secondId = ids.second[slot];
  const bool splat = material.HasProperty(splatId);
  const bool second = withNormalMaps && material.HasProperty(secondId);
  if (!splat && !second) return;
  TerrainDataAsset* terrain = ResolveTerrain();
  // Stays null when the terrain or the layer is missing; the slot's textures are then cleared, so
  // a reused material does not keep showing a removed layer.
  const TerrainLayerRecord* record = nullptr;
  if (terrain != nullptr && layer >= 0 && layer < kTerrainMaxDrawnLayers &&
      static_cast<size_t>(layer) < terrain->GetLayerSet().layers.size()) {
    record = &terrain->GetLayerSet().layers[static_cast<size_t>(layer)];
  }
  const TextureObjectServices& textures = GetTextureObjectServices();
  if (splat) {
    if (record == nullptr) {
      material.SetTexture(splatId, nullptr);
    } else {
      const Vector3 size = terrain->GetHeightfield().GetSize();
      const float repeatX = SafeRepeat(record->repeatSize.x, size.x);
      const float repeatY = SafeRepeat(record->repeatSize.y, size.z);
      // Tiles across the whole terrain, as uv0 spans it once: a width of 100 with a repeat of 20
      // gives 5, and an offset of 5 becomes 5 / 20 = 0.25 of a tile. The repeat's y goes with the
      // terrain's z.
      const float scale[2] = {size.x / repeatX, size.z / repeatY};
      const float offset[2] = {record->repeatOffset.x / repeatX, record->repeatOffset.y / repeatY};
      material.SetTexture(splatId, textures.resolve(record->layerTexture.instanceId));
      material.SetTextureScale(splatId, scale);
      material.SetTextureOffset(splatId, offset);
    }
  }
  if (second) {
    // Only the texture is set here; scale and offset are written for the splat property alone.
    material.SetTexture(secondId, record != nullptr ? textures.resolve(record->secondTexture.instanceId) : nullptr);
  }
}

}  // namespace orrery
