/*
 * Registers the terrain asset's class, keeps one height query object in the shared slot between
 * the class's start-up and clean-up, tracks the entities that use an asset, and brings a loaded
 * asset into working order. Users are held as instance ids, not pointers, so NotifyUsers looks
 * each one up when a message goes out. AfterLoad drives the members in a fixed order: stored
 * counts are repaired before anything is rendered or packed from them, and the detail atlas is
 * packed before the prototypes are mapped into it.
 */
#include "terrain/TerrainDataAsset.h"

#include <string>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectLookups.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/objects/ProduceObject.h"
#include "core/archive/StoredNames.h"
#include "mesh/ServiceSlots.h"
#include "terrain/TerrainHeightQueryService.h"

namespace orrery {

MessageIdentifier kTerrainChangedMessage(kTerrainChangedMessageName, kMessageFlagDefaultHandler, kMessageArgumentInt);

ORRERY_IMPLEMENT_TRANSFER(TerrainDataAsset)

void TerrainDataAsset::RegisterClass() { RegisterConcreteClass<TerrainDataAsset>(); }

// A second call keeps the service already in the slot, so pointers read from it earlier stay good.
void TerrainDataAsset::InitClass() {
  TerrainHeightQuery* previous = GetTerrainHeightQuery();
  if (dynamic_cast<TerrainHeightQueryService*>(previous) != nullptr) return;
  SetTerrainHeightQuery(new TerrainHeightQueryService());
}

// Empties the slot before the delete, so that it never holds a freed object; a query object of
// another type is left in place.
void TerrainDataAsset::CleanupClass() {
  auto* service = dynamic_cast<TerrainHeightQueryService*>(GetTerrainHeightQuery());
  if (service == nullptr) return;
  SetTerrainHeightQuery(nullptr);
  delete service;
}

bool TerrainDataAsset::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != kClassId) return false;
  entry = ClassInitEntry{&TerrainDataAsset::RegisterClass, &TerrainDataAsset::InitClass, nullptr,
                         &TerrainDataAsset::CleanupClass};
  return true;
}

TerrainDataAsset::TerrainDataAsset(AllocationLabel label, ObjectCreationMode mode)
    : NamedAssetBase(label, mode),
      layerSet_(this),
      instanceSet_(this),
      detailGrid_(this, &instanceSet_),
      heightfield_(this) {}

TerrainDataAsset::~TerrainDataAsset() {
  NotifyUsers(kTerrainChangedDestroyed);
  users_.clear();
}

// --- Users ---

void TerrainDataAsset::AddUser(EntityObject* entity) { users_.insert(GetObjectInstanceId(entity)); }

// Users form a set without counts: one removal undoes any number of AddUser calls for the same
// entity, and removing an entity that was never added does nothing.
void TerrainDataAsset::RemoveUser(EntityObject* entity) { users_.erase(GetObjectInstanceId(entity)); }

bool TerrainDataAsset::HasUser(EntityObject* entity) const { return users_.count(GetObjectInstanceId(entity)) != 0; }

void TerrainDataAsset::NotifyUsers(int32_t flags) {
  if (users_.empty()) return;
  // A handler may add or remove users: walk a copy.
  const std::vector<InstanceId> ids(users_.begin(), users_.end());
  for (InstanceId id : ids) {
    ObjectBase* object = FindLoadedObject(id);
    if (object == nullptr) object = LoadObjectByInstanceId(id);
    // The cast below is unchecked, so an id that now belongs to another class of object must be
    // skipped here.
    if (!IsKindOf(object, EntityObject::kClassId)) continue;
    // Made anew for each entity, so nothing a receiver does to it reaches the next one.
    MessageArgument argument = MessageArgument::Int(flags);
    static_cast<EntityObject*>(object)->SendMessageToComponents(kTerrainChangedMessage, &argument);
  }
}

// --- After loading ---

void TerrainDataAsset::RepairLoaded() {
  LabeledString path;
  const ObjectStoreHooks* hooks = GetObjectStoreHooks();
  // Without the hook, or with id 0, the path stays empty and the reports say "(no file)".
  if (hooks != nullptr && hooks->describeObjectFile != nullptr && GetInstanceId() != 0)
    hooks->describeObjectFile(GetInstanceId(), &path);
  const char* file = path.Empty() ? "(no file)" : path.CStr();
  heightfield_.RepairLoaded(file, GetName(), GetInstanceId());
  detailGrid_.RepairLoaded(file, GetName(), GetInstanceId());
  instanceSet_.RepairLoaded(file, GetName(), GetInstanceId());
  layerSet_.RepairLoaded(file, GetName(), GetInstanceId());
}

void TerrainDataAsset::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  const bool fromFile = (mode & 2) != 0;
  // Must come first: the later steps index by the stored counts.
  if (fromFile) RepairLoaded();
  layerSet_.AfterLoad(mode);
  // A loaded file stores no base map: it is rendered here, on the main
  // thread, once the weight-map list is complete (the textures it makes get
  // their ids at once).
  if (fromFile) RefreshTextures();
  // The detail prototypes' geometry and atlas: at once for a loaded file
  // (the atlas RefreshTextures packed is set up here), else on first use.
  detailGrid_.prototypesDirty = 1;
  if (fromFile) detailGrid_.RefreshPrototypes();
  // Tells the users (8).
  instanceSet_.RefreshPrototypeRuntime();
  heightfield_.RebuildPhysicsAndUsers();
  // A loaded file had its base map rendered in RefreshTextures above, so only the other modes look
  // at the dirty flag.
  if (!fromFile && layerSet_.baseMapDirty != 0) layerSet_.RenderBaseMap(true);
}

// Packing alone does not touch the prototypes' texture coordinates; the dirty flag makes the next
// RefreshPrototypesIfDirty map them.
void TerrainDataAsset::RefreshTextures() {
  layerSet_.RenderBaseMap(true);
  detailGrid_.prototypesDirty = 1;
  detailGrid_.BuildAtlasFromDetailTextures();
}

const char* TerrainDataRefTypeName() {
  // Built on the first call and kept, so the returned pointer stays valid after the function
  // returns.
  static const std::string name =
      std::string(kReferenceTypePrefix) + TerrainDataAsset::GetClassNameStatic() + std::string(kReferenceTypeSuffix);
  return name.c_str();
}

}  // namespace orrery
