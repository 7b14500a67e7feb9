// Compressed rotation curves of keyframe clips: key times as quantised
// deltas, one packed unit quaternion per key, and the slopes (in-slopes,
// then out-slopes only when some differ) as packed floats. The clip's
// transfer compresses each rotation curve when writing and decompresses it
// when reading.
#pragma once

#include <cstdint>

#include "core/math/Quaternion.h"
#include "core/memory/LabeledAllocator.h"
#include "core/text/LabeledString.h"
#include "mesh/PackedVectors.h"

namespace orrery {

// One key of a rotation curve: time, value and the two slopes (x, y, z, w).
struct QuaternionKey {
  float time = 0.0f;
  Quaternion value;
  Quaternion inSlope = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
  Quaternion outSlope = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
};

// A rotation curve as the clip hands it over: the animated transform's
// path, the keys and the wrap modes.
//
// Seam: the keyframe clip's own curve type comes with the animation
// subsystem, which copies its keys and wrap modes through this record (and
// invalidates its evaluation cache when it sets the wrap modes).
struct RotationCurveData {
  LabeledString path;
  LabeledVector<QuaternionKey> keys = MakeLabeledVector<QuaternionKey>(kLabelMeshCompression);
  int32_t preWrapMode = 0;
  int32_t postWrapMode = 0;
};

// The time step of packed key times, in seconds: a power of two, so that
// key times on whole steps pack and unpack exactly.
inline constexpr float kRotationTimeQuantum = 1.0f / 1024.0f;

struct CompressedRotationCurve {
  static constexpr const char* kStoredTypeName = kCompressedRotationCurveTypeName;

  PackedIntVector times;
  PackedQuatVector values;
  PackedFloatVector slopes;
  int32_t preWrapMode = 0;
  int32_t postWrapMode = 0;
  LabeledString path;

  // The path comes first in files although it is last in memory.
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(path, kRotationCurvePathField);
    transfer.Align();
    transfer.Transfer(times, kRotationCurveTimesField);
    transfer.Transfer(values, kRotationCurveValuesField);
    transfer.Transfer(slopes, kRotationCurveSlopesField);
    transfer.Transfer(preWrapMode, kRotationCurvePreWrapField);
    transfer.Transfer(postWrapMode, kRotationCurvePostWrapField);
  }
};

// Fills an empty record from a curve. Keys before time 0 shift the curve so
// that it starts at 0 (the clip reports that once).
void CompressRotationCurve(const RotationCurveData& curve, CompressedRotationCurve& record);
// Rebuilds the keys, wrap modes and path.
void DecompressRotationCurve(const CompressedRotationCurve& record, RotationCurveData& curve);

}  // namespace orrery
