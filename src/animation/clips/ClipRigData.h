// The character-rig data a keyframe clip carries for the pose driver and
// the rig runtime: relocatable records in the clip's arena. The clip only
// stores, loads and hands them out; what the values mean belongs to the rig
// runtime that samples them.
#pragma once

#include <cstdint>

#include "animation/rig/RigArrays.h"
#include "animation/rig/RigRecords.h"

namespace orrery {

// The curves of a rig clip: the streamed part, the dense part and the
// table of value descriptors that types and indexes the sampled values.
struct ClipRigCurveData {
  static constexpr const char* kStoredTypeName = "ClipRigCurves";
  static constexpr uint32_t kMinimumStoredBytes = 8 + 20 + 4;
  RigIntListRecord streamed;
  RigFloatArrayRecord dense;
  OffsetPointer<RigValueDescriptorTable> valueTable;

  // True when the streamed or the dense part counts curves.
  bool HasCurves() const { return static_cast<int64_t>(streamed.count) + dense.curveCount != 0; }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(streamed, "streamed");
    transfer.Transfer(dense, "dense");
    RigRecordPointer<RigValueDescriptorTable> table{&valueTable};
    transfer.Transfer(table, "valueTable");
  }
};

// A clip's loop difference pose: the root transform, two four-float
// values, four goals, two hands and 52 values.
struct ClipRigBlock {
  static constexpr const char* kStoredTypeName = "ClipRigBlock";
  static constexpr uint32_t kMinimumStoredBytes = 48 + 32 + 4 + 2 * RigPoseRecord::kMinimumStoredBytes + 4;
  SimdTransform root;
  SimdFloat4 firstVector;
  SimdFloat4 secondVector;
  RigTransformRecord goals[4];
  RigPoseRecord leftHand;
  RigPoseRecord rightHand;
  float values[52] = {};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(root, "root");
    transfer.Transfer(firstVector, "firstVector");
    transfer.Transfer(secondVector, "secondVector");
    transfer.Transfer(goals, "goals");
    transfer.Transfer(leftHand, "leftHand");
    transfer.Transfer(rightHand, "rightHand");
    transfer.Transfer(values, "values");
  }
};

// The number of curve indices of a rig clip: six groups of seven channels
// (root, body and four goals), 52 body values and 20 values per hand.
inline constexpr int32_t kClipRigCurveIndexCount = 134;
// Its flag bytes.
inline constexpr int32_t kClipRigFlagCount = 9;

// A clip's rig settings: the loop difference pose, five start and stop
// transforms, a four-float value, the curves, six floats (start and stop
// time, orientation and level offsets, cycle offset and one more), the
// curve index of every rig channel (-1 = none), the indices of the
// parameter curves, the start and stop value of every curve, and nine flag
// bytes.
struct ClipRigSettings {
  static constexpr const char* kStoredTypeName = "ClipRigSettings";
  static constexpr uint32_t kMinimumStoredBytes = 512;

  ClipRigSettings() {
    for (int32_t& index : curveIndices) index = -1;
  }

  ClipRigBlock block;
  SimdTransform startBody;
  SimdTransform startGoal0;
  SimdTransform startGoal1;
  SimdTransform startRoot;
  SimdTransform stopRoot;
  SimdFloat4 motionVector;
  OffsetPointer<ClipRigCurveData> curveData;
  float startTime = 0.0f;
  float stopTime = 0.0f;
  float orientationOffset = 0.0f;
  float levelOffset = 0.0f;
  float cycleOffset = 0.0f;
  float extraValue = 0.0f;
  int32_t curveIndices[kClipRigCurveIndexCount];
  BlobArray<uint32_t> parameterCurves;
  BlobArray<FloatPair> loopValues;
  uint8_t flags[kClipRigFlagCount] = {};

  ClipRigCurveData* GetCurveData() const { return curveData.Get(); }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(block, "block");
    transfer.Transfer(startBody, "startBody");
    transfer.Transfer(startGoal0, "startGoal0");
    transfer.Transfer(startGoal1, "startGoal1");
    transfer.Transfer(startRoot, "startRoot");
    transfer.Transfer(stopRoot, "stopRoot");
    transfer.Transfer(motionVector, "motionVector");
    RigRecordPointer<ClipRigCurveData> curves{&curveData};
    transfer.Transfer(curves, "curveData");
    transfer.Transfer(startTime, "startTime");
    transfer.Transfer(stopTime, "stopTime");
    transfer.Transfer(orientationOffset, "orientationOffset");
    transfer.Transfer(levelOffset, "levelOffset");
    transfer.Transfer(cycleOffset, "cycleOffset");
    transfer.Transfer(extraValue, "extraValue");
    transfer.Transfer(curveIndices, "curveIndices");
    BlobArrayView<uint32_t> parameters{&parameterCurves};
    transfer.Transfer(parameters, "parameterCurves");
    BlobArrayView<FloatPair> loop{&loopValues};
    transfer.Transfer(loop, "loopValues");
    static const char* const kFlagNames[kClipRigFlagCount] = {"mirror", "loop", "keepRotation", "keepHeight",
                                                               "keepPosition", "keepStartRotation",
                                                               "keepStartHeight", "keepStartPosition",
                                                               "heightFromFeet"};
    for (int32_t i = 0; i < kClipRigFlagCount; ++i) transfer.Transfer(flags[i], kFlagNames[i]);
    transfer.Align();
  }
};

}  // namespace orrery
