// The records of relocatable rig data that clips, skeleton maps and state
// graphs share, each with its stored form (all words 32-bit). They live in
// an arena (BlobArena) and are never destroyed one by one.
#pragma once

#include <cstdint>

#include "animation/rig/RigArrays.h"
#include "core/math/SimdTransform.h"

namespace orrery {

// Two floats, stored like a Vector2 under a type name of its own.
struct FloatPair {
  static constexpr const char* kStoredTypeName = "FloatPair";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  float first = 0.0f;
  float second = 0.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(first, "x");
    transfer.Transfer(second, "y");
  }
};

// Two 32-bit integers.
struct IntPair {
  static constexpr const char* kStoredTypeName = "IntPair";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  int32_t first = 0;
  int32_t second = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(first, "first");
    transfer.Transfer(second, "second");
  }
};

// Value types of a value descriptor.
inline constexpr int32_t kRigValueVector = 0;
inline constexpr int32_t kRigValueFloat = 1;
inline constexpr int32_t kRigValueInt = 3;
inline constexpr int32_t kRigValueBool = 4;
// The value type a new descriptor starts with (none of the above).
inline constexpr int32_t kRigValueUnset = 6;

// Four 32-bit integers; in clips and state graphs the descriptor of one
// value: its name hash, a second word, its value type and its index among
// the values of that type. New descriptors start as (0, 0, 6, 0).
struct IntQuartet {
  static constexpr const char* kStoredTypeName = "ValueDescriptor";
  static constexpr uint32_t kMinimumStoredBytes = 16;
  int32_t id = 0;
  int32_t second = 0;
  int32_t valueType = kRigValueUnset;
  int32_t index = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(id, "id");
    transfer.Transfer(second, "second");
    transfer.Transfer(valueType, "valueType");
    transfer.Transfer(index, "index");
  }
};

// A transform with two floats (a goal: its transform, then its two
// weights).
struct RigTransformRecord {
  static constexpr const char* kStoredTypeName = "RigTransformRecord";
  static constexpr uint32_t kMinimumStoredBytes = 56;
  SimdTransform transform;
  float first = 0.0f;
  float second = 0.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(transform, "transform");
    transfer.Transfer(first, "first");
    transfer.Transfer(second, "second");
  }
};

// A transform, a fixed array of 20 values and four more floats (a hand:
// its transform, its finger values and four more).
struct RigPoseRecord {
  static constexpr const char* kStoredTypeName = "RigPoseRecord";
  static constexpr uint32_t kMinimumStoredBytes = 48 + 4 + 80 + 16;
  SimdTransform transform;
  float values[20] = {};
  float extra[4] = {};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(transform, "transform");
    transfer.Transfer(values, "values");
    transfer.Transfer(extra[0], "extra0");
    transfer.Transfer(extra[1], "extra1");
    transfer.Transfer(extra[2], "extra2");
    transfer.Transfer(extra[3], "extra3");
  }
};

// A blob array of 32-bit words followed by one more word (a clip's
// streamed curves: the stream, then the streamed curve count).
struct RigIntListRecord {
  static constexpr const char* kStoredTypeName = "RigIntList";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  BlobArray<int32_t> values;
  int32_t count = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    BlobArrayView<int32_t> view{&values};
    transfer.Transfer(view, "values");
    transfer.Transfer(count, "count");
  }
};

// Two integers, two floats and a blob array of floats (a clip's dense
// curves: frame count, curve count, sample rate, begin time and the
// samples).
struct RigFloatArrayRecord {
  static constexpr const char* kStoredTypeName = "RigFloatArray";
  static constexpr uint32_t kMinimumStoredBytes = 20;
  int32_t frameCount = 0;
  int32_t curveCount = 0;
  float sampleRate = 0.0f;
  float beginTime = 0.0f;
  BlobArray<float> samples;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(frameCount, "frameCount");
    transfer.Transfer(curveCount, "curveCount");
    transfer.Transfer(sampleRate, "sampleRate");
    transfer.Transfer(beginTime, "beginTime");
    BlobArrayView<float> view{&samples};
    transfer.Transfer(view, "samples");
  }
};

// A blob array of value descriptors.
struct RigValueDescriptorTable {
  static constexpr const char* kStoredTypeName = "ValueDescriptorTable";
  static constexpr uint32_t kMinimumStoredBytes = 4;
  BlobArray<IntQuartet> descriptors;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    BlobArrayView<IntQuartet> view{&descriptors};
    transfer.Transfer(view, "descriptors");
  }
};

}  // namespace orrery
