// The materials a terrain is drawn with, made and kept by its level-of-
// detail tree: near the camera the splat passes (four layers a pass, each a
// tiled texture weighted by one channel of the pass's weight map), far away
// one material showing the pre-blended base map. The shaders come from a
// template material when one is given (its shader for the first pass, that
// shader's dependencies for the add pass and the base map), else from the
// built-in terrain shaders by name.
//
// Everything is held by instance id and resolved on use, so a destroyed
// terrain, texture or template leaves nothing dangling. Main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "core/CoreTypes.h"
#include "terrain/TerrainNames.h"

namespace orrery {

class MaterialAsset;
class ShaderAsset;
class TerrainDataAsset;

class TerrainMaterialSet {
 public:
  explicit TerrainMaterialSet(InstanceId terrainData = 0) : terrainData_(terrainData) {}
  ~TerrainMaterialSet() { Release(); }
  TerrainMaterialSet(const TerrainMaterialSet&) = delete;
  TerrainMaterialSet& operator=(const TerrainMaterialSet&) = delete;

  // Forgets the shaders and the template and destroys every material made.
  void Release();
  void SetTerrainData(InstanceId terrainData) { terrainData_ = terrainData; }

  // A new template (or none) releases the old materials first; unset
  // shaders are then taken from the template or found by name.
  void UpdateShaders(MaterialAsset* templateMaterial);
  // Null when no material could be made.
  MaterialAsset* GetBaseMapMaterial(MaterialAsset* templateMaterial);
  // The splat pass materials; count gets the number of passes (0 when the
  // terrain data does not resolve). Layers past kTerrainMaxDrawnLayers are
  // not drawn (reported once).
  MaterialAsset* const* BuildSplatPasses(MaterialAsset* templateMaterial, int32_t& count);
  // Sets the slot's layer texture (and second texture, with normal maps)
  // from layer `layer`, or no texture past the last layer; properties the
  // material does not have are left alone.
  void ApplySplat(MaterialAsset& material, int32_t slot, int32_t layer, bool withNormalMaps);

  ShaderAsset* GetFirstPassShader() const;
  ShaderAsset* GetAddPassShader() const;
  ShaderAsset* GetBaseMapShader() const;
  // The materials alive now (splat passes and base map).
  int32_t CountLiveMaterials() const;

 private:
  TerrainDataAsset* ResolveTerrain() const;
  MaterialAsset* MakeMaterial(ShaderAsset* shader) const;
  void SetBaseMapTexture(MaterialAsset& material, TerrainDataAsset* terrain) const;

  InstanceId terrainData_ = 0;
  InstanceId baseMapShader_ = 0;
  InstanceId firstPassShader_ = 0;
  InstanceId addPassShader_ = 0;
  std::array<InstanceId, kTerrainMaxSplatPasses> passMaterialIds_{};
  // The resolved pass materials of the last BuildSplatPasses.
  std::array<MaterialAsset*, kTerrainMaxSplatPasses> passMaterials_{};
  InstanceId baseMapMaterial_ = 0;
  InstanceId template_ = 0;
  bool hasTemplate_ = false;
  bool reportedLayerLimit_ = false;
};

}  // namespace orrery
