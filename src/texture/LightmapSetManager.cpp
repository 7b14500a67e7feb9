/*
 * Keeps a level's lightmap sets together with a cache of their device texture ids, and drawing
 * reads the cache rather than the texture references. Loading, SetEntries and AddLightmaps each
 * finish by rebuilding the cache, so record i belongs to set i. The render loop reaches the
 * current manager through a table of callbacks, while the object-world hooks report on a given
 * manager or append the sets of one to another. ValidateSettings brings out-of-range values back
 * into range and cuts the cache along with the sets.
 */
#include "texture/LightmapSetManager.h"

#include <string>
#include <string_view>

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectWorldHooks.h"
#include "render/lighting/LevelLightmaps.h"
#include "render/lighting/ProbeSet.h"
#include "texture/LightmapBinding.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

constexpr const char* kSetFieldNames[3] = {"lightmap0", "lightmap1", "lightmap2"};

// Gives 0 both for an empty reference and for one that does not resolve to a texture; the binding
// code reads 0 as a missing texture. The slot only picks the field name passed along with the
// lookup.
uint32_t TextureIdOf(LightmapSetManager& manager, ObjectRef& reference, int32_t slot) {
  if (reference.IsNull()) return 0;
  const TextureBase* texture = reference.ResolveAs<TextureBase>(ReferenceSite{&manager, kSetFieldNames[slot]});
  return texture != nullptr ? static_cast<uint32_t>(texture->GetTextureId()) : 0;
}

// The render loop's readers of the loaded level's sets.
void InstallLevelLightmapReaders() {
  LevelLightmapServices services;
  // Each callback looks the manager up again when it runs instead of capturing a pointer, so it
  // follows whichever manager is current and has an answer when there is none.
  services.setCount = [] {
    const LightmapSetManager* manager = GetLightmapSetManager();
    return manager != nullptr ? manager->GetTextureIdCacheCount() : 0;
  };
  services.textureIds = [](int32_t index) -> const uint32_t* {
    const LightmapSetManager* manager = GetLightmapSetManager();
    const LightmapTextureIds* ids = manager != nullptr ? manager->GetTextureIds(index) : nullptr;
    return ids != nullptr ? ids->ids : nullptr;
  };
  services.lightmapsMode = [] {
    const LightmapSetManager* manager = GetLightmapSetManager();
    return manager != nullptr ? manager->GetLightmapsMode() : kLightmapsModeSingle;
  };
  services.forwardPathOptionActive = [] {
    const LightmapSetManager* manager = GetLightmapSetManager();
    return manager != nullptr && manager->IsForwardPathOptionActive();
  };
  services.lightProbes = [] {
    LightmapSetManager* manager = GetLightmapSetManager();
    ProbeSet* probes = manager != nullptr ? manager->GetLightProbes() : nullptr;
    return probes != nullptr ? probes->GetInstanceId() : InstanceId{0};
  };
  services.bindLightmap = [](int32_t index, const float scaleOffset[4], bool setTextureMatrix) {
    return BindLightmapForRenderer(GetLightmapSetManager(), index, scaleOffset, setTextureMatrix);
  };
  SetLevelLightmapServices(services);
}

// Installs a default-built table in place of the callbacks, so the render loop no longer holds
// pointers to them.
void ForgetLevelLightmapReaders() { SetLevelLightmapServices(LevelLightmapServices{}); }

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(LightmapSetManager)

void LightmapSetManager::RegisterClass() { RegisterConcreteClass<LightmapSetManager>(); }

LightmapSetManager::LightmapSetManager(AllocationLabel label, ObjectCreationMode mode) : LevelManagerBase(label, mode) {}

// Sets and cache are emptied together, so no index can reach the ids of a set that is gone.
void LightmapSetManager::Reset() {
  LevelManagerBase::Reset();
  entries_.clear();
  textureIdCache_.clear();
  lightProbes_ = ObjectRef();
  lightmapsMode_ = kDefaultLightmapsMode;
  readOnlySetting_ = 0;
  forwardPathOption_ = 0;
}

void LightmapSetManager::AfterLoad(int32_t mode) {
  LevelManagerBase::AfterLoad(mode);
  RebuildTextureIdCache();
}

void LightmapSetManager::RebuildTextureIdCache() {
  // Every record is made anew, even after a small change: 100 sets mean up to 300 reference
  // lookups. The ids are those the textures have at this moment.
  textureIdCache_.assign(entries_.size(), LightmapTextureIds{});
  for (size_t i = 0; i < entries_.size(); ++i) {
    LightmapEntry& entry = entries_[i];
    ObjectRef* references[3] = {&entry.lightmap0, &entry.lightmap1, &entry.lightmap2};
    for (int32_t slot = 0; slot < 3; ++slot) textureIdCache_[i].ids[slot] = TextureIdOf(*this, *references[slot], slot);
  }
}

void LightmapSetManager::SetEntries(const std::vector<LightmapEntry>& entries) {
  entries_.assign(entries.begin(), entries.end());
  RebuildTextureIdCache();
}

void LightmapSetManager::AddLightmaps(const LightmapEntry* entries, int32_t count) {
  // A null array is treated as an empty one, whatever count came with it.
  if (entries == nullptr || count < 0) count = 0;
  const int32_t current = GetEntryCount();
  // The sum is taken in 64 bits, so a huge count cannot overflow and slip under the limit.
  if (current + static_cast<int64_t>(count) > kMaxLightmapSets) {
    // With four places left and ten sets offered, the first four are taken and six dropped. A
    // manager already at or over the limit accepts none.
    const int32_t accepted = current < kMaxLightmapSets ? kMaxLightmapSets - current : 0;
    ReportErrorString(FormatString("%d lightmap sets were to be added, but a level holds at most %d: %d were added",
                                   count, kMaxLightmapSets, accepted),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    count = accepted;
  }
  if (count < 1) return;
  entries_.insert(entries_.end(), entries, entries + count);
  RebuildTextureIdCache();
}

// Null or an object of another class clears the reference. Only the instance id is kept, so
// GetLightProbes resolves it on each call and may return null.
void LightmapSetManager::SetLightProbes(ObjectBase* probes) {
  lightProbes_ = ObjectRef(probes != nullptr && IsObjectOfClass(probes, ProbeSet::kClassId) ? probes->GetInstanceId()
                                                                                              : InstanceId{0});
}

ProbeSet* LightmapSetManager::GetLightProbes() {
  if (lightProbes_.IsNull()) return nullptr;
  return lightProbes_.ResolveAs<ProbeSet>(ReferenceSite{this, "lightProbes"});
}

// The pointer leads into the cache vector, so it must not be kept across a rebuild, a reset or a
// repair that shortens the cache.
const LightmapTextureIds* LightmapSetManager::GetTextureIds(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= textureIdCache_.size()) return nullptr;
  return &textureIdCache_[static_cast<size_t>(index)];
}

// False means that something was repaired, not that the manager is unusable. The repairs are made
// whether or not a report is wanted; the flag controls only the message.
bool LightmapSetManager::ValidateSettings(bool report) {
  std::string repaired;
  auto note = [&](std::string_view what) {
    if (!repaired.empty()) repaired += ", ";
    repaired += what;
  };
  if (entries_.size() > static_cast<size_t>(kMaxLightmapSets)) {
    note(FormatString("%d lightmap sets, of which the first %d were kept", static_cast<int32_t>(entries_.size()),
                      kMaxLightmapSets)
             .View());
    entries_.resize(kMaxLightmapSets);
  }
  if (lightmapsMode_ < kLightmapsModeSingle || lightmapsMode_ > kLightmapsModeDirectional) {
    note(FormatString("lightmaps mode %d", lightmapsMode_).View());
    lightmapsMode_ = kDefaultLightmapsMode;
  }
  // A value above 1 becomes 1 rather than 0, so a stored 7 still counts as set.
  if (forwardPathOption_ > 1) {
    note("forwardPathOption");
    forwardPathOption_ = 1;
  }
  // Sets that were cut no longer have cache records.
  if (textureIdCache_.size() > entries_.size()) textureIdCache_.resize(entries_.size());
  if (repaired.empty()) return true;
  if (report) {
    ReportErrorString(FormatString("The level's lightmap sets held values out of range (%s); they were repaired",
                                   repaired.c_str()),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
  }
  return false;
}

LightmapSetManager* GetLightmapSetManager() {
  // The lookup matches the exact class, which is what makes the unchecked cast valid.
  return static_cast<LightmapSetManager*>(
      GetManagerByIndexOfExactClass(kManagerSlotLightmaps, LightmapSetManager::kClassId));
}

void FillLightmapObjectWorldHooks(ObjectWorldHooks& hooks) {
  hooks.getLightmapEntryCount = [](ObjectBase* manager) {
    const auto* sets = ObjectCast<LightmapSetManager>(manager);
    return sets != nullptr ? sets->GetEntryCount() : 0;
  };
  hooks.getLightmapMode = [](ObjectBase* manager) {
    const auto* sets = ObjectCast<LightmapSetManager>(manager);
    return sets != nullptr ? sets->GetLightmapsMode() : LightmapSetManager::kDefaultLightmapsMode;
  };
  hooks.appendLightmaps = [](ObjectBase* current, ObjectBase* loaded) {
    auto* target = ObjectCast<LightmapSetManager>(current);
    const auto* source = ObjectCast<LightmapSetManager>(loaded);
    // Appending a manager to itself would double its sets, so that case does nothing.
    if (target == nullptr || source == nullptr || target == source) return;
    std::vector<LightmapEntry> added;
    added.reserve(static_cast<size_t>(source->GetEntryCount()));
    // Order is kept: if the target held five sets, set 2 of the source ends up at index 7, as long
    // as the limit does not cut it off.
    for (int32_t i = 0; i < source->GetEntryCount(); ++i) added.push_back(source->GetEntry(i));
    target->AddLightmaps(added.data(), static_cast<int32_t>(added.size()));
  };
}

bool GetLightmapSetManagerClassEntry(ClassInitEntry& entry) {
  entry = ClassInitEntry{&LightmapSetManager::RegisterClass, &InstallLevelLightmapReaders, nullptr,
                         &ForgetLevelLightmapReaders};
  return true;
}

}  // namespace orrery
