// TerrainDataAsset (class 156, an asset): everything a terrain is made of:
// the texture layers with their weight maps and base map, the detail grid
// with the placed instances stored inside it, and the heightfield. Entities
// that use the asset are its users; the asset tells every component of its
// user entities what changed through TerrainChangedMessage, whose argument
// is one of the change flags of TerrainNames.h.
//
// Awakened in the loaded-object queue's terrain group, after the level's
// entities and components and before its script behaviours. Main thread
// only.
#pragma once

#include <cstdint>
#include <set>

#include "core/archive/ArchiveFlags.h"
#include "core/objects/MessageIdentifier.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "terrain/Heightfield.h"
#include "terrain/TerrainDetailGrid.h"
#include "terrain/TerrainInstanceSet.h"
#include "terrain/TerrainLayerSet.h"

namespace orrery {

class EntityObject;
struct ClassInitEntry;

extern MessageIdentifier kTerrainChangedMessage;

class TerrainDataAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(TerrainDataAsset, NamedAssetBase, 156)
  ORRERY_DECLARE_TRANSFER(TerrainDataAsset)
 public:
  TerrainDataAsset(AllocationLabel label, ObjectCreationMode mode);
  // Tells the users (256) while every member still holds its data.
  ~TerrainDataAsset() override;

  // Installs the height query object in the slot other subsystems read, and
  // takes it out again.
  static void InitClass();
  static void CleanupClass();
  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);

  void AfterLoad(int32_t mode) override;

  void AddUser(EntityObject* entity);
  void RemoveUser(EntityObject* entity);
  bool HasUser(EntityObject* entity) const;
  const std::set<InstanceId>& GetUsers() const { return users_; }
  // Sends TerrainChangedMessage(flags) to every user entity that resolves
  // (loading it from its file when it is not in memory), in ascending id
  // order; ids that do not resolve stay in the set.
  void NotifyUsers(int32_t flags);

  TerrainLayerSet& GetLayerSet() { return layerSet_; }
  TerrainInstanceSet& GetInstanceSet() { return instanceSet_; }
  TerrainDetailGrid& GetDetailGrid() { return detailGrid_; }
  const TerrainDetailGrid& GetDetailGridConst() const { return detailGrid_; }
  Heightfield& GetHeightfield() { return heightfield_; }
  const Heightfield& GetHeightfield() const { return heightfield_; }

  // Renders the base map, marks the detail prototypes dirty and packs the
  // detail atlas from the stored texture list.
  void RefreshTextures();

 private:
  // The repairs of a stored asset whose counts disagree; each reported
  // once with the file, the asset and the field.
  void RepairLoaded();

  // Destroyed in the opposite order: heightfield, detail grid, instance
  // set, layer set.
  TerrainLayerSet layerSet_;
  TerrainInstanceSet instanceSet_;
  TerrainDetailGrid detailGrid_;
  Heightfield heightfield_;
  std::set<InstanceId> users_;
};

template <class TransferFunction>
void TerrainDataAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(layerSet_, kTerrainLayerSetField, kMetaPlain);
  transfer.Transfer(detailGrid_, kTerrainDetailGridField, kMetaPlain);
  transfer.Transfer(heightfield_, kTerrainHeightfieldField, kMetaPlain);
}

// The type name of a stored reference to a terrain data asset.
const char* TerrainDataRefTypeName();

}  // namespace orrery
