// The keys of keyframe curves: a time, a value and the slopes that enter
// and leave the key, for one float, a three-float vector or a quaternion
// (all 32-bit floats, stored in this order). Curves, clips, sound
// components and particle modules share them; the curves themselves are
// the animation subsystem's.
#pragma once

#include <type_traits>

#include "core/archive/StoredMathRecordViews.h"
#include "core/archive/StoredNames.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"

namespace orrery {

// A new key is all zeros (time, value and both slopes), which is also what
// arrays of keys are filled with when they grow.
struct FloatCurveKey {
  static constexpr const char* kStoredTypeName = kFloatCurveKeyTypeName;
  // Only 32-bit words: arrays of keys move as one block (TransferTraits.h).
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 16;

  float time = 0.0f;
  float value = 0.0f;
  float inSlope = 0.0f;
  float outSlope = 0.0f;

  // A key at (time, value) with both slopes 0.
  static constexpr FloatCurveKey Init(float time, float value) { return FloatCurveKey{time, value, 0.0f, 0.0f}; }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(time, kKeyTimeFieldName);
    transfer.Transfer(value, kKeyValueFieldName);
    transfer.Transfer(inSlope, kKeyInSlopeFieldName);
    transfer.Transfer(outSlope, kKeyOutSlopeFieldName);
  }
};

struct Vector3Key {
  static constexpr const char* kStoredTypeName = kVector3KeyTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 40;

  float time = 0.0f;
  Vector3 value;
  Vector3 inSlope;
  Vector3 outSlope;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(time, kKeyTimeFieldName);
    StoredVector3Record valueRecord{&value};
    StoredVector3Record inRecord{&inSlope};
    StoredVector3Record outRecord{&outSlope};
    transfer.Transfer(valueRecord, kKeyValueFieldName);
    transfer.Transfer(inRecord, kKeyInSlopeFieldName);
    transfer.Transfer(outRecord, kKeyOutSlopeFieldName);
  }
};

struct QuaternionKey {
  static constexpr const char* kStoredTypeName = kQuaternionKeyTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 52;

  float time = 0.0f;
  Quaternion value = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
  Quaternion inSlope = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
  Quaternion outSlope = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(time, kKeyTimeFieldName);
    StoredQuaternionRecord valueRecord{&value};
    StoredQuaternionRecord inRecord{&inSlope};
    StoredQuaternionRecord outRecord{&outSlope};
    transfer.Transfer(valueRecord, kKeyValueFieldName);
    transfer.Transfer(inRecord, kKeyInSlopeFieldName);
    transfer.Transfer(outRecord, kKeyOutSlopeFieldName);
  }
};

static_assert(sizeof(FloatCurveKey) == 16 && std::is_trivially_copyable_v<FloatCurveKey>);
static_assert(sizeof(Vector3Key) == 40 && std::is_trivially_copyable_v<Vector3Key>);
static_assert(sizeof(QuaternionKey) == 52 && std::is_trivially_copyable_v<QuaternionKey>);

}  // namespace orrery
