// Detail-level groups: a DetailLevelGroup (class 205) lists up to eight
// detail levels of one object, each with a screen-relative height threshold
// and the renderers drawn at that level. The DetailLevelGroupManager keeps
// one record per active group; at every culling pass it computes, for each
// group, the mask of the level (or, during a crossfade, the two levels) to
// draw and a fade factor. The renderer scene drops the entries whose level
// mask misses their group's current mask (through the detail-level hooks
// installed here), and the camera's cull records take their fade from
// GetFade.
//
// Stored groups come from content: the level count (at most eight), the
// thresholds, the size and the crossfade width are checked as they are read;
// what is out of range is reported with the group and repaired.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "core/memory/LabeledAllocator.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/transform/PoseFields.h"
#include "render/CullingParameters.h"
#include "render/RendererBase.h"

namespace orrery {

struct ClassInitEntry;

inline constexpr int32_t kMaxDetailLevels = 8;
inline constexpr AllocationLabel kLabelDetailLevels = 44;
// crossFadeWidth must exceed this before a band is computed.
inline constexpr float kMinCrossFadeWidth = 0.0f;
// Stored thresholds are kept within this range.
inline constexpr float kMinHeightFraction = 0.0001f;
inline constexpr float kMaxHeightFraction = 1.0f;
// The thresholds of the three levels a reset group gets.
inline constexpr float kDefaultLevelHeights[3] = {0.6f, 0.3f, 0.1f};

// One renderer reference of a level, stored as a one-field element.
struct DetailLevelRenderer {
  static constexpr const char* kStoredTypeName = "DetailLevelRenderer";
  ObjectRef renderer;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(renderer, "renderer");
  }
};

struct DetailLevel {
  static constexpr const char* kStoredTypeName = "DetailLevel";
  float heightFraction = 0.0f;
  LabeledVector<DetailLevelRenderer> renderers{LabeledAllocator<DetailLevelRenderer>(kLabelDetailLevels)};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(heightFraction, "heightFraction");
    transfer.Transfer(renderers, "renderers");
  }
};

class DetailLevelGroup final : public ComponentBase, public DetailLevelGroupLink {
  ORRERY_DECLARE_OBJECT_CLASS(DetailLevelGroup, ComponentBase, 205)
  ORRERY_DECLARE_TRANSFER(DetailLevelGroup)
 public:
  DetailLevelGroup(AllocationLabel label, ObjectCreationMode mode);
  ~DetailLevelGroup() override;

  static void InitClass();
  static void CleanupClass();

  void Reset() override;
  void AfterReset() override;
  void AfterLoad(int32_t mode) override;
  void Deactivate(int32_t mode) override;
  bool CheckConsistency() const override;
  // Checks and repairs the stored values (at most eight levels, finite and
  // positive thresholds, sizes and widths); reports with the group when
  // asked. True when everything was sound.
  bool ValidateLevels(bool report);

  // --- DetailLevelGroupLink ---
  void GetRendererLevelInfo(const RendererBase& renderer, int32_t& groupIndex, uint32_t& levelMask) override;
  void UnbindRenderer(RendererBase& renderer) override;

  // --- Settings (each re-registers a registered group) ---
  void SetLocalReferencePoint(const Vector3& point);
  void SetSize(float size);
  void SetLevels(const DetailLevel* levels, int32_t count);
  // Places the reference point at the centre of the world bounds of every
  // renderer the levels list and makes the size their largest side, both in
  // the group's local space; nothing when no listed renderer resolves.
  void RecalculateBounds();
  void SetCrossFadeWidth(float width);
  void SetEnabled(bool enabled);
  // Forces a level (negative: automatic again); warned for a level beyond
  // the count or an unregistered group.
  void ForceLevel(int32_t level);

  const Vector3& GetLocalReferencePoint() const { return localAnchor_; }
  float GetSize() const { return size_; }
  float GetCrossFadeWidth() const { return crossFadeWidth_; }
  int32_t GetLevelCount() const { return static_cast<int32_t>(levels_.size()); }
  const DetailLevel& GetLevel(int32_t index) const { return levels_[static_cast<size_t>(index)]; }
  bool IsEnabled() const { return enabled_ != 0; }
  int32_t GetGroupIndex() const { return groupIndex_; }
  int32_t GetBoundRendererCount() const { return static_cast<int32_t>(boundRenderers_.Size()); }

  // The manager moved the group's record.
  void SetGroupIndex(int32_t index);
  void OnTransformChanged(int32_t changeMask);
  // Registers (or, disabled, takes the reserved record) and binds the
  // renderers; unbinds and unregisters.
  void Bind();
  void Unregister();
  void BindRenderers();
  void UnbindRenderers();
  // World point and world size from the transform.
  void ComputeWorldPlacement(Vector3& worldPoint, float& worldSize);

 private:
  void Reregister();
  void WriteEntry(RendererBase& renderer, int32_t groupIndex, uint32_t mask, bool addBit);

  Vector3Field localAnchor_;
  float size_ = 1.0f;
  LabeledVector<DetailLevel> levels_{LabeledAllocator<DetailLevel>(kLabelDetailLevels)};
  int32_t groupIndex_ = -1;
  uint8_t enabled_ = 1;
  float crossFadeWidth_ = 0.0f;
  GrowableArray<RendererBase*> boundRenderers_{kLabelDetailLevels};
};

struct DetailLevelGroupRecord {
  Vector3 worldPoint;
  float maxDistanceSquared = 0.0f;
  float levelDistances[kMaxDetailLevels] = {};
  int32_t levelCount = 0;
  float fadeBand = 0.0f;
  DetailLevelGroup* group = nullptr;
  uint32_t forcedMask = 0;
};

class DetailLevelGroupManager {
 public:
  DetailLevelGroupManager();
  DetailLevelGroupManager(const DetailLevelGroupManager&) = delete;
  DetailLevelGroupManager& operator=(const DetailLevelGroupManager&) = delete;

  const uint8_t* ComputeMasks(const CullingParameters& params);
  float GetFade(int32_t group, uint32_t lodMask) const;
  void Register(DetailLevelGroup& group, const Vector3& worldPoint, float worldSize);
  void Unregister(DetailLevelGroup& group);
  void FillRecord(int32_t index, DetailLevelGroup& group, const Vector3& worldPoint, float worldSize);
  void SetWorldPoint(int32_t index, const Vector3& worldPoint);
  void SetForcedMask(int32_t index, uint32_t mask);

  void SetDistanceBias(float bias) { distanceBias_ = bias; }
  void SetFirstSelectableLevel(int32_t level) { firstSelectableLevel_ = level; }
  int32_t GetRecordCount() const { return static_cast<int32_t>(records_.Size()); }
  uint8_t GetMask(int32_t index) const { return currentMasks_[static_cast<uint32_t>(index)]; }
  float GetFadeValue(int32_t index) const { return fades_[static_cast<uint32_t>(index)]; }
  const DetailLevelGroupRecord& GetRecord(int32_t index) const { return records_[static_cast<uint32_t>(index)]; }

 private:
  void SelectPerspective(int32_t index, float scale, const Vector3& position);
  void SelectOrthographic(int32_t index, float scale);
  void Choose(int32_t index, float distance, float distanceSquared);

  GrowableArray<uint8_t> currentMasks_{kLabelDetailLevels};
  GrowableArray<float> fades_{kLabelDetailLevels};
  GrowableArray<DetailLevelGroupRecord> records_{kLabelDetailLevels};
  float distanceBias_ = 1.0f;
  int32_t firstSelectableLevel_ = 0;
};

DetailLevelGroupManager* GetDetailLevelGroupManager();

// The class entry of the group (class 205) and the hooks it gives the
// renderer scene; installed at start-up.
bool GetVisibilityClassEntry(int32_t classId, ClassInitEntry& entry);
void InstallVisibilityClassEntries();

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void DetailLevelGroup::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(localAnchor_, "localAnchor");
  transfer.Transfer(size_, "size");
  transfer.Transfer(crossFadeWidth_, "crossFadeWidth");
  transfer.Transfer(levels_, "levels");
  transfer.Transfer(enabled_, "enabled");
  // Values from content are checked as they are read.
  if constexpr (TransferFunction::kIsReading) ValidateLevels(true);
}

}  // namespace orrery
