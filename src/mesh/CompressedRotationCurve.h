// Compressed rotation curves of keyframe clips: key times as quantised
// deltas, one packed unit quaternion per key, and the slopes (in-slopes,
// then out-slopes only when some differ) as packed floats. The clip's
// transfer compresses each rotation curve when writing and decompresses it
// when reading.
#pragma once

#include <cstdint>

#include "core/math/CurveKeys.h"
#include "core/memory/LabeledAllocator.h"
#include "core/text/LabeledString.h"
#include "mesh/PackedVectors.h"

namespace orrery {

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
  // Path, times, rotations and slopes with no data, and the wrap modes: a
  // count of records read from a file is checked against this.
  static constexpr uint32_t kMinimumStoredBytes = 52;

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
// that it starts at 0 (the clip reports that once). Key times become whole
// steps of kRotationTimeQuantum counted from the earliest finite time: a
// time that is not a number keeps the step of the key before it (0 for the
// first key), an infinite one takes the first or last step.
void CompressRotationCurve(const RotationCurveData& curve, CompressedRotationCurve& record);
// Rebuilds the keys, wrap modes and path. A record read from a file may
// claim anything: it is refused (null returned otherwise: what is wrong,
// and `curve` is left empty) unless each packed vector holds exactly the
// bytes its count needs, there is one packed rotation per key time, and the
// slopes are four or eight per key (none for a curve without keys). So the
// keys made are bounded by the stored bytes (four per rotation).
const char* DecompressRotationCurve(const CompressedRotationCurve& record, RotationCurveData& curve);

}  // namespace orrery
