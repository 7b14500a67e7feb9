/*
 * Picks the visible detail level of object groups for a camera, and the blend weight while two
 * levels overlap. A group turns its thresholds and world size into level distances, which the
 * manager keeps in one of three parallel arrays indexed by the group's index; masks and fades sit
 * in the other two. The renderer reaches the manager through two hooks: computing the masks must
 * come first, since the fade query reads what that pass stored. The index is -1 while a group is
 * unregistered, 0 while it is bound but disabled, and above 0 when it owns a record. Removing a
 * record moves the last one into its place, so indices change and are pushed out to the scene
 * entries again.
 */
#include "visibility/DetailLevelGroup.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/text/FormatString.h"
#include "core/transform/TransformComponent.h"
#include "render/RendererScene.h"
#include "visibility/LevelRenderEnvironment.h"
#include "visibility/LevelVisibilityManager.h"
#include "visibility/VisibilityVolumeBox.h"
#include "visibility/SkyMaterialBehaviour.h"
#include "visibility/TextureProjector.h"
#include "visibility/VisibilityNames.h"

namespace orrery {

namespace {

// Created in InitClass and deleted in CleanupClass. Groups may be destroyed after that, hence the
// null checks before its uses.
DetailLevelGroupManager* gManager = nullptr;

// A missing argument counts as change mask 0, which updates the position but not the level
// distances.
int32_t HandleGroupTransformChanged(ObjectBase* receiver, int32_t, MessageArgument* argument) {
  static_cast<DetailLevelGroup*>(receiver)->OnTransformChanged(argument != nullptr ? argument->GetInt() : 0);
  return 1;
}

// The result points into the manager's own mask array, so the next call overwrites it. Without a
// manager the count is left unwritten.
const uint8_t* ComputeMasksHook(const CullingParameters& params, int32_t* count) {
  if (gManager == nullptr) return nullptr;
  *count = gManager->GetRecordCount();
  return gManager->ComputeMasks(params);
}

float GetFadeHook(int32_t group, uint32_t mask) { return gManager != nullptr ? gManager->GetFade(group, mask) : 1.0f; }

// Gives null for a renderer whose scene index is out of range, such as a negative one; callers
// then skip the write.
SceneEntry* EntryOf(RendererBase& renderer) {
  const int32_t index = renderer.GetSceneIndex();
  RendererScene& scene = GetRendererScene();
  if (index < 0 || index >= scene.GetEntryCount()) return nullptr;
  return &scene.GetEntry(index);
}

// Returns true when the value had to be changed. NaN is tested first because std::clamp would pass
// it through: its comparisons with NaN are all false.
bool FixFloat(float& value, float low, float high, float fallback) {
  if (value != value) {
    value = fallback;
    return true;
  }
  const float fixed = std::clamp(value, low, high);
  if (fixed == value) return false;
  value = fixed;
  return true;
}

}  // namespace

// --- Group ---

ORRERY_IMPLEMENT_TRANSFER(DetailLevelGroup)

void DetailLevelGroup::RegisterClass() { RegisterConcreteClass<DetailLevelGroup>(); }

void DetailLevelGroup::InitClass() {
  RegisterMessageHandler(kClassId, kTransformChangedMessage, &HandleGroupTransformChanged, kMessageArgumentInt);
  if (gManager == nullptr) gManager = new DetailLevelGroupManager;
  DetailLevelHooks hooks;
  hooks.computeMasks = &ComputeMasksHook;
  hooks.getFade = &GetFadeHook;
  SetDetailLevelHooks(hooks);
}

// The hooks are taken out before the manager is deleted, so the renderer cannot call into it in
// between.
void DetailLevelGroup::CleanupClass() {
  SetDetailLevelHooks(DetailLevelHooks{});
  delete gManager;
  gManager = nullptr;
}

DetailLevelGroup::DetailLevelGroup(AllocationLabel label, ObjectCreationMode mode) : ComponentBase(label, mode) {}

// The renderers hold a plain pointer to this group, so their links are cleared before the group's
// memory goes away. The record goes too, since it also points here.
DetailLevelGroup::~DetailLevelGroup() {
  UnbindRenderers();
  if (groupIndex_ > 0 && gManager != nullptr) gManager->Unregister(*this);
  boundRenderers_.Release();
}

void DetailLevelGroup::Reset() {
  ComponentBase::Reset();
  localAnchor_ = Vector3::Zero();
  size_ = 1.0f;
  crossFadeWidth_ = 0.0f;
  levels_.clear();
}

void DetailLevelGroup::AfterReset() {
  levels_.clear();
  for (float height : kDefaultLevelHeights) {
    DetailLevel level;
    level.heightFraction = height;
    levels_.push_back(level);
  }
}

// Repairs the values in place and returns true only if nothing had to change. The report flag
// decides just whether an error is logged, not whether the repair happens.
bool DetailLevelGroup::ValidateLevels(bool report) {
  std::string repaired;
  auto note = [&](bool changed, const char* what) {
    if (!changed) return;
    if (!repaired.empty()) repaired += ", ";
    repaired += what;
  };
  if (levels_.size() > static_cast<size_t>(kMaxDetailLevels)) {
    levels_.resize(kMaxDetailLevels);
    note(true, "level count");
  }
  bool thresholds = false;
  for (DetailLevel& level : levels_) {
    // The |= form runs the repair for each level even after one has changed; a short-circuiting ||
    // would stop at the first. FillRecord divides by these fractions, so the lower bound also
    // limits the distances it produces.
    thresholds |= FixFloat(level.heightFraction, kMinHeightFraction, kMaxHeightFraction, kMinHeightFraction);
  }
  note(thresholds, "thresholds");
  note(FixFloat(size_, 0.0f, 3.0e38f, 1.0f), "size");
  note(FixFloat(crossFadeWidth_, 0.0f, kMaxHeightFraction, 0.0f), "crossFadeWidth");
  bool anchor = false;
  for (int axis = 0; axis < 3; ++axis) anchor |= FixFloat(localAnchor_[axis], -3.0e38f, 3.0e38f, 0.0f);
  note(anchor, "localAnchor");
  if (repaired.empty()) return true;
  if (report) {
    ReportErrorString(FormatString(kDetailGroupRepairedText, GetName(), repaired.c_str()), 0, __FILE__, __LINE__,
                      kReportError, GetInstanceId());
  }
  return false;
}

// Const only in its signature: bad values are repaired in the group itself, without a message, and
// false means that something was changed. A registered record is not refilled here.
bool DetailLevelGroup::CheckConsistency() const {
  auto* self = const_cast<DetailLevelGroup*>(this);
  self->CheckAttachment();
  return self->ValidateLevels(false);
}

// Loading can hit a group that is already registered. Its old record and links are dropped first;
// this works from the list of bound renderers, so it does not matter that the loaded levels may
// name different ones.
void DetailLevelGroup::AfterLoad(int32_t mode) {
  ComponentBase::AfterLoad(mode);
  if (groupIndex_ != -1) Unregister();
  EntityObject* entity = GetEntity();
  if (entity != nullptr && entity->IsActiveInHierarchy()) Bind();
}

void DetailLevelGroup::Deactivate(int32_t mode) {
  (void)mode;
  Unregister();
}

// The size grows with the largest absolute axis scale: size 2 under scale (1, -3, 2) gives 6.
// Without an entity or transform the local values are used as world values.
void DetailLevelGroup::ComputeWorldPlacement(Vector3& worldPoint, float& worldSize) {
  worldPoint = localAnchor_;
  worldSize = size_;
  EntityObject* entity = GetEntity();
  auto* transform =
      entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
                        : nullptr;
  if (transform == nullptr) return;
  const Vector3 scale = AbsVector3(transform->GetApproximateWorldScale());
  worldSize = size_ * std::max({scale.x, scale.y, scale.z});
  worldPoint = transform->TransformPoint(localAnchor_);
}

// Encloses the world bounds of the renderers in all levels and takes the longest side as size,
// then converts back to local space. A box extent of (1, 2, 0.5) gives a world size of 4, and
// under a uniform scale of 2 a local size of 2.
void DetailLevelGroup::RecalculateBounds() {
  MinMaxBox box;
  box.InitEmpty();
  bool any = false;
  for (const DetailLevel& level : levels_) {
    for (const DetailLevelRenderer& entry : level.renderers) {
      ObjectBase* object = entry.renderer.Resolve();
      if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), RendererBase::kClassId)) continue;
      const CenterExtentBox& bounds = static_cast<RendererBase*>(object)->GetNode().GetWorldBounds();
      box.Encapsulate(bounds.center - bounds.extent);
      box.Encapsulate(bounds.center + bounds.extent);
      any = true;
    }
  }
  // With no usable renderer the box is still empty, so the anchor and size stay as they were.
  if (!any) return;
  const Vector3 extent = box.GetExtent();
  float worldSize = 2.0f * std::max({extent.x, extent.y, extent.z});
  Vector3 point = box.GetCenter();
  EntityObject* entity = GetEntity();
  auto* transform =
      entity != nullptr ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
                        : nullptr;
  if (transform != nullptr) {
    point = transform->InverseTransformPoint(point);
    const Vector3 scale = AbsVector3(transform->GetApproximateWorldScale());
    const float largest = std::max({scale.x, scale.y, scale.z});
    // A scale of zero on all axes would divide by zero; the world size is then kept undivided.
    if (largest > 0.0f) worldSize /= largest;
  }
  SetLocalReferencePoint(point);
  // Renderers without extent (nothing to draw yet) leave the size alone.
  if (worldSize > 0.0f) SetSize(worldSize);
}

// Registration comes before BindRenderers because that step copies the group index into the scene
// entries.
void DetailLevelGroup::Bind() {
  if (gManager == nullptr) return;
  if (enabled_ != 0) {
    Vector3 worldPoint;
    float worldSize = 0.0f;
    ComputeWorldPlacement(worldPoint, worldSize);
    gManager->Register(*this, worldPoint, worldSize);
  } else {
    // A disabled group still claims its renderers, but their entries point at the reserved record
    // 0 and it gets no distances of its own.
    groupIndex_ = 0;
  }
  BindRenderers();
}

// Unbinding first empties the renderer list, so when the manager then sets the index to -1, that
// value does not reach the scene entries, which were just reset to group 0.
void DetailLevelGroup::Unregister() {
  UnbindRenderers();
  if (groupIndex_ > 0 && gManager != nullptr) {
    gManager->Unregister(*this);
  } else {
    groupIndex_ = -1;
  }
}

// An unregistered group is left alone; its changed values are picked up when it is next bound.
// Otherwise the record is rebuilt from scratch, and the index may differ afterwards.
void DetailLevelGroup::Reregister() {
  if (groupIndex_ == -1) return;
  Unregister();
  Bind();
}

// With addBit the level bit joins those already there; without it the old mask is replaced, which
// clears leftovers from an earlier binding.
void DetailLevelGroup::WriteEntry(RendererBase& renderer, int32_t groupIndex, uint32_t mask, bool addBit) {
  SceneEntry* entry = EntryOf(renderer);
  if (entry == nullptr) return;
  entry->lodGroup = groupIndex;
  entry->lodMask = addBit ? (entry->lodMask | mask) : mask;
}

// Level i is bit i of the renderer's mask. A renderer listed in levels 0 and 2 is linked and
// stored once, on its first appearance, and ends with mask 1 | 4 = 5.
void DetailLevelGroup::BindRenderers() {
  for (int32_t i = 0; i < GetLevelCount() && i < kMaxDetailLevels; ++i) {
    for (DetailLevelRenderer& reference : levels_[static_cast<size_t>(i)].renderers) {
      if (reference.renderer.IsNull()) continue;
      ObjectRef copy = reference.renderer;
      ObjectBase* object = copy.Resolve();
      if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), RendererBase::kClassId)) continue;
      auto* renderer = static_cast<RendererBase*>(object);
      DetailLevelGroupLink* current = renderer->GetDetailLevelGroup();
      if (current == nullptr) {
        renderer->SetDetailLevelGroup(this);
        WriteEntry(*renderer, groupIndex_, 1u << i, false);
        boundRenderers_.PushBack(renderer);
      } else if (current == this) {
        WriteEntry(*renderer, groupIndex_, 1u << i, true);
      } else {
        // The group that bound the renderer first keeps it; this one only warns and does not store
        // it, so unbinding here will not cut the other group's link.
        auto* other = static_cast<DetailLevelGroup*>(current);
        ReportErrorString(FormatString(kRendererInTwoGroupsText, renderer->GetName(), other->GetName(), GetName()), 0,
                          __FILE__, __LINE__, kReportWarning, renderer->GetInstanceId());
      }
    }
  }
}

void DetailLevelGroup::UnbindRenderers() {
  for (RendererBase* renderer : boundRenderers_) {
    renderer->SetDetailLevelGroup(nullptr);
    WriteEntry(*renderer, 0, 0, false);
  }
  boundRenderers_.Clear();
}

// Forgets one renderer so that later walks over the list do not touch it. The last element fills
// the gap, so the order is not kept, and the renderer's own link and scene entry are left
// unchanged.
void DetailLevelGroup::UnbindRenderer(RendererBase& renderer) {
  for (uint32_t i = 0; i < boundRenderers_.Size(); ++i) {
    if (boundRenderers_[i] != &renderer) continue;
    boundRenderers_[i] = boundRenderers_[boundRenderers_.Size() - 1];
    boundRenderers_.Resize(boundRenderers_.Size() - 1);
    return;
  }
}

// Works from the level lists by instance id, so the renderer need not be bound yet. The break
// leaves only the current level's list, because later levels may add more bits.
void DetailLevelGroup::GetRendererLevelInfo(const RendererBase& renderer, int32_t& groupIndex, uint32_t& levelMask) {
  groupIndex = groupIndex_ > 0 ? groupIndex_ : 0;
  levelMask = 0;
  const InstanceId id = renderer.GetInstanceId();
  for (int32_t i = 0; i < GetLevelCount() && i < kMaxDetailLevels; ++i) {
    for (const DetailLevelRenderer& reference : levels_[static_cast<size_t>(i)].renderers) {
      if (reference.renderer.instanceId == id) {
        levelMask |= 1u << i;
        break;
      }
    }
  }
}

// Also rewrites the scene entries, because the manager calls this when a record moves. During a
// first registration the list is still empty and BindRenderers writes the index instead.
void DetailLevelGroup::SetGroupIndex(int32_t index) {
  groupIndex_ = index;
  for (RendererBase* renderer : boundRenderers_) {
    if (SceneEntry* entry = EntryOf(*renderer)) entry->lodGroup = index;
  }
}

void DetailLevelGroup::SetLocalReferencePoint(const Vector3& point) {
  localAnchor_ = point;
  Reregister();
}

void DetailLevelGroup::SetSize(float size) {
  size_ = size;
  Reregister();
}

void DetailLevelGroup::SetLevels(const DetailLevel* levels, int32_t count) {
  levels_.clear();
  // A record holds eight level distances: a longer list is cut there.
  for (int32_t i = 0; i < count && i < kMaxDetailLevels; ++i) levels_.push_back(levels[i]);
  // The repair must precede Reregister, which computes distances from these thresholds.
  ValidateLevels(false);
  Reregister();
}

void DetailLevelGroup::SetCrossFadeWidth(float width) {
  crossFadeWidth_ = width;
  ValidateLevels(false);
  Reregister();
}

// Goes through a full unbind and bind, as enabling switches between index 0 and a real record. On
// an inactive entity only the flag is stored and the index stays -1.
void DetailLevelGroup::SetEnabled(bool enabled) {
  const uint8_t value = enabled ? 1 : 0;
  if (value == enabled_) return;
  enabled_ = value;
  if (groupIndex_ != -1) Unregister();
  EntityObject* entity = GetEntity();
  if (entity != nullptr && entity->IsActiveInHierarchy()) Bind();
}

// A negative level lifts the forcing; level 2 stores mask 4. The mask lives in the record, so it
// survives a scale change, but not a setter that registers the group anew.
void DetailLevelGroup::ForceLevel(int32_t level) {
  if (groupIndex_ <= 0 || gManager == nullptr || level >= GetLevelCount()) {
    ReportErrorString(FormatString(kForceLevelRefusedText, GetName(), level), 0, __FILE__, __LINE__, kReportWarning,
                      GetInstanceId());
    return;
  }
  gManager->SetForcedMask(groupIndex_, level < 0 ? 0u : 1u << level);
}

// Level distances depend on the world size, so a scale change refills the record, while other
// changes only move its point. Index 0 and -1 have no record to update.
void DetailLevelGroup::OnTransformChanged(int32_t changeMask) {
  if (groupIndex_ <= 0 || gManager == nullptr) return;
  Vector3 worldPoint;
  float worldSize = 0.0f;
  ComputeWorldPlacement(worldPoint, worldSize);
  if ((changeMask & kTransformChangedScale) != 0) {
    gManager->FillRecord(groupIndex_, *this, worldPoint, worldSize);
  } else {
    gManager->SetWorldPoint(groupIndex_, worldPoint);
  }
}

// --- Manager ---

DetailLevelGroupManager::DetailLevelGroupManager() {
  // Record 0 is reserved: its mask is always 0.
  currentMasks_.PushBack(0);
  // The three arrays share one index, so each needs a slot 0. Real groups start at 1, which leaves
  // 0 free to mean no group.
  fades_.PushBack(0.0f);
  records_.PushBack(DetailLevelGroupRecord{});
}

DetailLevelGroupManager* GetDetailLevelGroupManager() { return gManager; }

void DetailLevelGroupManager::Register(DetailLevelGroup& group, const Vector3& worldPoint, float worldSize) {
  // The records are pushed last, so after a failure their size is still the old count, and cutting
  // the other two arrays to it brings all three back in step.
  if (!currentMasks_.PushBack(0) || !fades_.PushBack(0.0f) || !records_.PushBack(DetailLevelGroupRecord{})) {
    currentMasks_.Resize(records_.Size());
    fades_.Resize(records_.Size());
    group.SetGroupIndex(-1);
    return;
  }
  const int32_t index = static_cast<int32_t>(records_.Size()) - 1;
  group.SetGroupIndex(index);
  FillRecord(index, group, worldPoint, worldSize);
}

// Fills the gap with the last record. With records 0 to 4, removing 2 moves record 4 into slot 2,
// tells its group the new index and shortens the arrays to 4.
void DetailLevelGroupManager::Unregister(DetailLevelGroup& group) {
  const int32_t index = group.GetGroupIndex();
  const int32_t last = static_cast<int32_t>(records_.Size()) - 1;
  if (index <= 0 || index > last) {
    group.SetGroupIndex(-1);
    return;
  }
  if (index != last) {
    currentMasks_[static_cast<uint32_t>(index)] = currentMasks_[static_cast<uint32_t>(last)];
    fades_[static_cast<uint32_t>(index)] = fades_[static_cast<uint32_t>(last)];
    records_[static_cast<uint32_t>(index)] = records_[static_cast<uint32_t>(last)];
    if (DetailLevelGroup* moved = records_[static_cast<uint32_t>(index)].group) moved->SetGroupIndex(index);
  }
  currentMasks_.Resize(static_cast<uint32_t>(last));
  fades_.Resize(static_cast<uint32_t>(last));
  records_.Resize(static_cast<uint32_t>(last));
  group.SetGroupIndex(-1);
}

void DetailLevelGroupManager::FillRecord(int32_t index, DetailLevelGroup& group, const Vector3& worldPoint,
                                         float worldSize) {
  DetailLevelGroupRecord& record = records_[static_cast<uint32_t>(index)];
  record.worldPoint = worldPoint;
  record.group = &group;
  record.levelCount = std::min(group.GetLevelCount(), kMaxDetailLevels);
  float largest = 0.0f;
  for (int32_t i = 0; i < record.levelCount; ++i) {
    record.levelDistances[i] = worldSize / group.GetLevel(i).heightFraction;
    largest = std::max(largest, record.levelDistances[i]);
  }
  record.maxDistanceSquared = largest * largest;
  // Exactly 0 means no cross-fade; Choose tests for that value before it divides by the band.
  record.fadeBand = 0.0f;
  if (group.GetCrossFadeWidth() > kMinCrossFadeWidth && record.levelCount > 0) {
    const float t0 = group.GetLevel(0).heightFraction;
    const float narrowed = t0 - group.GetCrossFadeWidth();
    // A band wider than the first threshold would divide by zero or turn
    // negative: it reaches to the group's farthest distance then.
    record.fadeBand = narrowed > 0.0f ? worldSize / narrowed - worldSize / t0 : largest;
  }
}

void DetailLevelGroupManager::SetWorldPoint(int32_t index, const Vector3& worldPoint) {
  if (index > 0 && index < GetRecordCount()) records_[static_cast<uint32_t>(index)].worldPoint = worldPoint;
}

void DetailLevelGroupManager::SetForcedMask(int32_t index, uint32_t mask) {
  if (index > 0 && index < GetRecordCount()) records_[static_cast<uint32_t>(index)].forcedMask = mask;
}

// Takes the first level, in index order, that reaches beyond the given distance. With distances 4
// and 8 and a band of 1, distance 3.5 leaves 0.5 of level 0, so the mask is 3 and the fade 0.5;
// distance 5 gives mask 2 and fade 1; distance 9 gives mask 0. A negative distance means that only
// the square is known.
void DetailLevelGroupManager::Choose(int32_t index, float distance, float distanceSquared) {
  const DetailLevelGroupRecord& record = records_[static_cast<uint32_t>(index)];
  uint8_t& mask = currentMasks_[static_cast<uint32_t>(index)];
  float& fade = fades_[static_cast<uint32_t>(index)];
  mask = 0;
  fade = 0.0f;
  // The clamp keeps the shift in range. A first level at or above the level count skips the loop,
  // leaving mask 0.
  uint32_t bit = 1u << std::clamp(firstSelectableLevel_, 0, kMaxDetailLevels - 1);
  for (int32_t i = std::max(firstSelectableLevel_, 0); i < record.levelCount; ++i, bit <<= 1) {
    const float levelDistance = record.levelDistances[i];
    if (!(levelDistance * levelDistance > distanceSquared)) continue;
    if (record.fadeBand == 0.0f) {
      mask = static_cast<uint8_t>(bit);
      fade = 1.0f;
      return;
    }
    // The square root is taken only here, once a level with a fade band has matched.
    const float remaining = levelDistance - (distance >= 0.0f ? distance : std::sqrt(distanceSquared));
    if (record.fadeBand > remaining) {
      // For the last level the second bit usually has no renderers behind it, so that level fades
      // out to nothing.
      mask = static_cast<uint8_t>(bit | (bit << 1));
      fade = remaining / record.fadeBand;
    } else {
      mask = static_cast<uint8_t>(bit);
      fade = 1.0f;
    }
    return;
  }
}

// Compares squares: the camera distance times scale against the level distances. Beyond the
// group's farthest level the mask is 0 without a walk through the levels. A forced mask skips the
// distance test altogether.
void DetailLevelGroupManager::SelectPerspective(int32_t index, float scale, const Vector3& position) {
  const DetailLevelGroupRecord& record = records_[static_cast<uint32_t>(index)];
  if (record.forcedMask != 0) {
    currentMasks_[static_cast<uint32_t>(index)] = static_cast<uint8_t>(record.forcedMask & 0xFFu);
    fades_[static_cast<uint32_t>(index)] = 1.0f;
    return;
  }
  const float q = scale * scale * SqrMagnitude(record.worldPoint - position);
  if (record.maxDistanceSquared < q) {
    currentMasks_[static_cast<uint32_t>(index)] = 0;
    fades_[static_cast<uint32_t>(index)] = 0.0f;
    return;
  }
  Choose(index, -1.0f, q);
}

// An orthographic view has no shrinking with distance, so the scaled view size stands in for it
// and the group's position plays no part.
void DetailLevelGroupManager::SelectOrthographic(int32_t index, float scale) {
  const DetailLevelGroupRecord& record = records_[static_cast<uint32_t>(index)];
  if (record.forcedMask != 0) {
    currentMasks_[static_cast<uint32_t>(index)] = static_cast<uint8_t>(record.forcedMask & 0xFFu);
    fades_[static_cast<uint32_t>(index)] = 1.0f;
    return;
  }
  Choose(index, scale, scale * scale);
}

// Overwrites the masks and fades of the previous camera. A field of view of 90 degrees gives s = 1
// and, with bias 2, scale 1; bias 1 would give 2, so a larger bias keeps detailed levels for
// longer. Bias 0 gives scale 0, which places perspective groups at distance 0.
const uint8_t* DetailLevelGroupManager::ComputeMasks(const CullingParameters& params) {
  const float s = params.orthographic != 0 ? params.lodOrthographicSize
                                           : std::tan(params.lodFieldOfView * kDegreesToRadians * 0.5f);
  const float scale = distanceBias_ != 0.0f ? 2.0f * s / distanceBias_ : 0.0f;
  const int32_t count = GetRecordCount();
  for (int32_t i = 1; i < count; ++i) {
    if (params.orthographic != 0) {
      SelectOrthographic(i, scale);
    } else {
      SelectPerspective(i, scale, params.lodPosition);
    }
  }
  return currentMasks_.Data();
}

float DetailLevelGroupManager::GetFade(int32_t group, uint32_t lodMask) const {
  if (lodMask == 0) return 1.0f;
  if (group < 0 || group >= GetRecordCount()) return 1.0f;
  const uint32_t m = currentMasks_[static_cast<uint32_t>(group)];
  // A renderer that belongs to all the visible levels is drawn in full, even during a cross-fade.
  // A mask of 0, as in record 0, also ends here.
  if ((m & lodMask) == m) return 1.0f;
  // Fills the bits below the highest set one, and adding 1 gives the next power of two. Mask 0x60
  // becomes 0x7F, then 0x80; a quarter of that is 0x20, the more detailed of the two fading
  // levels.
  uint32_t p = m | (m >> 1) | (m >> 2) | (m >> 3);
  p |= p >> 4;
  p += 1;
  const bool crossfade = (m & (m - 1)) != 0;
  const uint32_t testBit = crossfade ? p / 4 : p / 2;
  const float fade = fades_[static_cast<uint32_t>(group)];
  // Renderers of the more detailed level get the fade and the others the rest, so the two weights
  // add up to 1. With a single visible level the fade is 1, and renderers outside it get 0.
  return std::clamp((lodMask & testBit) != 0 ? fade : 1.0f - fade, 0.0f, 1.0f);
}

// --- Class entry ---

bool GetVisibilityClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId == LevelRenderEnvironment::kClassId) return GetLevelRenderEnvironmentClassEntry(entry);
  if (classId == LevelVisibilityManager::kClassId) return GetLevelVisibilityManagerClassEntry(entry);
  if (classId == VisibilityVolumeBox::kClassId) return GetVisibilityVolumeBoxClassEntry(entry);
  if (classId == SkyMaterialBehaviour::kClassId) return GetSkyMaterialBehaviourClassEntry(entry);
  if (classId == TextureProjector::kClassId) return GetTextureProjectorClassEntry(entry);
  // For a class not handled here the entry is left untouched and false is returned.
  if (classId != DetailLevelGroup::kClassId) return false;
  entry = ClassInitEntry{&DetailLevelGroup::RegisterClass, &DetailLevelGroup::InitClass, nullptr,
                         &DetailLevelGroup::CleanupClass};
  return true;
}

void InstallVisibilityClassEntries() { AddClassEntrySource(&GetVisibilityClassEntry); }

}  // namespace orrery
