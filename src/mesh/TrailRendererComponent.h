// TrailRendererComponent (class 96, a renderer): a fading ribbon behind a
// moving entity. It records the entity's world position whenever the entity
// has moved farther than a minimum distance from the newest point, forgets
// points older than its lifetime, and draws the points, newest first, as a
// camera-facing strip whose width runs from the start width at the entity
// to the end width at the oldest point and whose colour follows five keys.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <deque>

#include "core/math/Bounds.h"
#include "core/math/ColorGradient.h"
#include "core/objects/ObjectTransfer.h"
#include "mesh/CameraFacingStrip.h"
#include "render/RendererBase.h"

namespace orrery {

struct ClassInitEntry;

// The stored five colour keys.
struct StoredTrailKeys {
  static constexpr const char* kStoredTypeName = "TrailColourKeys";
  ColorRGBA32* keys;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    static constexpr const char* kNames[kStripGradientKeys] = {"key0", "key1", "key2", "key3", "key4"};
    for (int i = 0; i < kStripGradientKeys; ++i) {
      StoredColorKey key{&keys[i]};
      transfer.Transfer(key, kNames[i]);
    }
  }
};

class TrailRendererComponent final : public RendererBase {
  ORRERY_DECLARE_OBJECT_CLASS(TrailRendererComponent, RendererBase, 96)
  ORRERY_DECLARE_TRANSFER(TrailRendererComponent)
 public:
  static constexpr float kDefaultTime = 5.0f;
  static constexpr float kDefaultMinVertexDistance = 0.1f;
  static constexpr float kDestroyDelay = 0.1f;

  TrailRendererComponent(AllocationLabel label, ObjectCreationMode mode);

  static void InitClass();

  void AfterLoad(int32_t mode) override;
  void Reset() override;
  void PreRenderUpdate() override;
  void UpdateLocalBounds() override;
  void UpdateTransformAndBounds() override;
  void RenderSubset(int32_t subsetIndex, const PassChannelSet* channels) override;

  void OnTransformChanged();
  int32_t GetPointCount() const { return static_cast<int32_t>(points_.size()); }
  // Newest first.
  const std::deque<Vector3>& GetPoints() const { return points_; }
  float GetTime() const { return time_; }
  void SetTime(float time) { time_ = time; }
  void SetWidths(float start, float end) {
    strip_.startWidth = start;
    strip_.endWidth = end;
  }
  float GetStartWidth() const { return strip_.startWidth; }
  float GetEndWidth() const { return strip_.endWidth; }
  void SetMinVertexDistance(float distance) { minVertexDistance_ = distance; }
  void SetAutodestruct(bool value) { autodestruct_ = value ? 1 : 0; }
  bool GetAutodestruct() const { return autodestruct_ != 0; }
  const MinMaxBox& GetTrailBounds() const { return trailBounds_; }

 private:
  uint8_t moved_ = 0;
  uint8_t armed_ = 0;
  std::deque<Vector3> points_;
  std::deque<float> pointTimes_;
  MinMaxBox trailBounds_{Vector3(0, 0, 0), Vector3(0, 0, 0)};
  ColorRGBA32 colorKeys_[kStripGradientKeys];
  StripParams strip_;
  float time_ = 0.0f;
  float minVertexDistance_ = 0.0f;
  uint8_t autodestruct_ = 0;
};

bool GetTrailRendererClassEntry(int32_t classId, ClassInitEntry& entry);

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void TrailRendererComponent::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(time_, "lifetime", 0x800);
  transfer.Transfer(strip_.startWidth, "startWidth", 0x800);
  transfer.Transfer(strip_.endWidth, "endWidth", 0x800);
  StoredTrailKeys keys{colorKeys_};
  transfer.Transfer(keys, "colourKeys", 0x800);
  transfer.Transfer(minVertexDistance_, "minPointDistance");
  transfer.Transfer(autodestruct_, "destroyWhenDone");
  if constexpr (TransferFunction::kIsReading) {
    if (autodestruct_ == 0) armed_ = 0;
  }
}

}  // namespace orrery
