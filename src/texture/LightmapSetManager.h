// The loaded level's lightmap sets: a stored per-level manager (class 157,
// manager slot 21). Each set (entry) names up to three textures; a
// renderer's lightmap index selects one. The manager keeps a cache of the
// sets' device texture ids, one record per set in set order, rebuilt after
// every change of the sets, which the render loop reads by index. It also
// keeps the level's lightmaps mode (0 single, 1 dual, 2 directional), a
// second setting stored with the level that scripts may read, the forward
// path's lightmap option and the level's light-probe set.
//
// Content is checked as it is read: more sets than a lightmap index can
// select are cut to the limit, a mode outside 0..2 goes back to the
// default (each with one report naming the manager); a set's reference to
// an object that is not a texture, and a light-probe reference to anything
// but a probe set, count as none and are reported once with the field.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/memory/LabeledAllocator.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

class ProbeSet;
struct ClassInitEntry;
struct ObjectWorldHooks;

inline constexpr AllocationLabel kLabelLightmapSets = 29;
// The most sets a level keeps: a renderer's lightmap index is one byte, of
// which 254 and 255 mean "no usable lightmap" and "none".
inline constexpr int32_t kMaxLightmapSets = 254;
inline constexpr int32_t kLightmapsModeSingle = 0;
inline constexpr int32_t kLightmapsModeDual = 1;
inline constexpr int32_t kLightmapsModeDirectional = 2;

// One set: three texture references (0 = none). Files and scripts hold the
// first two; the third only travels when another level's sets are added.
struct LightmapEntry {
  static constexpr const char* kStoredTypeName = "LightmapEntry";
  ObjectRef lightmap0;
  ObjectRef lightmap1;
  ObjectRef lightmap2;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(lightmap0, "lightmap0");
    transfer.Transfer(lightmap1, "lightmap1");
  }
};

// The device texture ids of one set's textures; 0 where a reference is
// empty or does not resolve to a texture.
struct LightmapTextureIds {
  uint32_t ids[3] = {0, 0, 0};
};

class LightmapSetManager final : public LevelManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(LightmapSetManager, LevelManagerBase, 157)
  ORRERY_DECLARE_TRANSFER(LightmapSetManager)
 public:
  LightmapSetManager(AllocationLabel label, ObjectCreationMode mode);

  static constexpr int32_t kDefaultLightmapsMode = kLightmapsModeDual;

  // No sets, the default mode and settings, no probes.
  void Reset() override;
  // Rebuilds the cache.
  void AfterLoad(int32_t mode) override;

  // The cache again from the sets: each non-zero reference resolved (loaded
  // when needed) as a texture; anything else counts as none (reported once,
  // and the reference dropped).
  void RebuildTextureIdCache();
  // Replaces the sets with a copy (no limit: scripts set what they have).
  void SetEntries(const std::vector<LightmapEntry>& entries);
  // Appends sets, all three references each, up to kMaxLightmapSets in all;
  // the excess is dropped with one report. Nothing changes (the cache is not
  // rebuilt) when none is taken.
  void AddLightmaps(const LightmapEntry* entries, int32_t count);
  void SetLightProbes(ObjectBase* probes);
  // The level's probe set, or null (a reference to anything else is
  // reported once and dropped).
  ProbeSet* GetLightProbes();
  InstanceId GetLightProbesId() const { return lightProbes_.instanceId; }

  int32_t GetEntryCount() const { return static_cast<int32_t>(entries_.size()); }
  const LightmapEntry& GetEntry(int32_t index) const { return entries_[static_cast<size_t>(index)]; }
  int32_t GetTextureIdCacheCount() const { return static_cast<int32_t>(textureIdCache_.size()); }
  // The cached ids of a set, or null when the index is outside the cache.
  const LightmapTextureIds* GetTextureIds(int32_t index) const;

  int32_t GetLightmapsMode() const { return lightmapsMode_; }
  void SetLightmapsMode(int32_t mode) { lightmapsMode_ = mode; }
  int32_t GetReadOnlySetting() const { return readOnlySetting_; }
  bool GetForwardPathOption() const { return forwardPathOption_ != 0; }
  void SetForwardPathOption(bool on) { forwardPathOption_ = on ? 1 : 0; }
  // Dual lightmaps with the forward path's option set.
  bool IsForwardPathOptionActive() const { return lightmapsMode_ == kLightmapsModeDual && forwardPathOption_ != 0; }

  // Checks what content stored (see the file comment); reports what it
  // repaired with the manager when asked. True when all was sound.
  bool ValidateSettings(bool report);

 private:
  std::vector<LightmapTextureIds> textureIdCache_;
  ObjectRef lightProbes_;
  LabeledVector<LightmapEntry> entries_{LabeledAllocator<LightmapEntry>(kLabelLightmapSets)};
  int32_t lightmapsMode_ = kDefaultLightmapsMode;
  int32_t readOnlySetting_ = 0;
  uint8_t forwardPathOption_ = 0;
};

// The manager of slot 21, or null while no level has one.
LightmapSetManager* GetLightmapSetManager();

// The object world's lightmap hooks (entry count, mode and the merge of an
// additively loaded level's sets into the current ones).
void FillLightmapObjectWorldHooks(ObjectWorldHooks& hooks);

// The class entry of class 157 (the texture subsystem's class source gives
// it); its init hook points the render loop's lightmap readers here.
bool GetLightmapSetManagerClassEntry(ClassInitEntry& entry);

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void LightmapSetManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(lightProbes_, "lightProbes");
  transfer.Transfer(entries_, "lightmaps");
  transfer.Transfer(lightmapsMode_, "lightmapsMode");
  transfer.Transfer(readOnlySetting_, "storedSetting");
  transfer.Transfer(forwardPathOption_, "forwardPathOption");
  transfer.Align();
  if constexpr (TransferFunction::kIsReading) ValidateSettings(true);
}

}  // namespace orrery
