// The stored form of a keyframe clip (version 3). Included by the clip's
// source files only.
#pragma once

#include <algorithm>

#include "animation/clips/KeyframeClipAsset.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace clip_detail {

// Whether a named reader's current record stores the field.
template <class Reader>
bool HasNamedField(Reader& reader, const char* name, const char* typeName) {
  const int32_t result = reader.BeginField(name, typeName, nullptr);
  if (result == Reader::kFieldAbsent) return false;
  reader.EndField();
  return true;
}

}  // namespace clip_detail

template <class TransferFunction>
void KeyframeClipAsset::Transfer(TransferFunction& transfer) {
  using TF = TransferFunction;
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(animationType_, kClipTypeField);
  transfer.Transfer(compressed_, kClipCompressedField);
  transfer.Align();

  // Exactly one of the two rotation lists holds data: the curves, or their
  // packed records when the clip is compressed.
  const char* problem = nullptr;
  if constexpr (TF::kIsWriting) {
    LabeledVector<QuaternionCurveBinding> none = MakeLabeledVector<QuaternionCurveBinding>(kLabelClipData);
    LabeledVector<CompressedRotationCurve> packed = MakeLabeledVector<CompressedRotationCurve>(kLabelClipData);
    if (compressed_ != 0) {
      CompressRotationCurves(packed);
      transfer.Transfer(none, kClipRotationCurvesField);
    } else {
      transfer.Transfer(rotationCurves_, kClipRotationCurvesField);
    }
    transfer.Transfer(packed, kClipPackedRotationCurvesField);
  } else if constexpr (TF::kIsNamedReading) {
    // By name (older layouts, and the descriptions the content tool reads):
    // each list keeps the clip's curves when it is absent, and a packed
    // clip described by its curves alone keeps them (they are packed when
    // the clip is written).
    LabeledVector<CompressedRotationCurve> packed = MakeLabeledVector<CompressedRotationCurve>(kLabelClipData);
    const bool hasPacked = clip_detail::HasNamedField(transfer, kClipPackedRotationCurvesField, kVectorTypeName);
    transfer.Transfer(rotationCurves_, kClipRotationCurvesField);
    transfer.Transfer(packed, kClipPackedRotationCurvesField);
    if (compressed_ != 0 && hasPacked) problem = DecompressRotationCurves(packed);
  } else if constexpr (TF::kIsReading) {
    LabeledVector<QuaternionCurveBinding> discarded = MakeLabeledVector<QuaternionCurveBinding>(kLabelClipData);
    LabeledVector<CompressedRotationCurve> packed = MakeLabeledVector<CompressedRotationCurve>(kLabelClipData);
    if (compressed_ != 0) {
      transfer.Transfer(discarded, kClipRotationCurvesField);
      transfer.Transfer(packed, kClipPackedRotationCurvesField);
      problem = DecompressRotationCurves(packed);
    } else {
      transfer.Transfer(rotationCurves_, kClipRotationCurvesField);
      transfer.Transfer(packed, kClipPackedRotationCurvesField);
    }
  } else if constexpr (TF::kIsBuildingLayout) {
    LabeledVector<CompressedRotationCurve> packed = MakeLabeledVector<CompressedRotationCurve>(kLabelClipData);
    transfer.Transfer(rotationCurves_, kClipRotationCurvesField);
    transfer.Transfer(packed, kClipPackedRotationCurvesField);
  }
  // Rotation, position and scale curves hold no references: the remapper
  // does not walk their keys.
  if constexpr (!TF::kIsRemapping) {
    transfer.Transfer(positionCurves_, kClipPositionCurvesField);
    transfer.Transfer(scaleCurves_, kClipScaleCurvesField);
  }
  transfer.Transfer(floatCurves_, kClipFloatCurvesField);
  transfer.Transfer(sampleRate_, kClipSampleRateField);
  transfer.Transfer(wrapMode_, kClipWrapModeField);
  StoredClipBounds bounds{&bounds_};
  transfer.Transfer(bounds, kClipBoundsField);
  if constexpr (TF::kIsWriting) rigDataSize_ = MeasureRigDataSize();
  transfer.Transfer(rigDataSize_, kClipRigDataSizeField);
  if constexpr (!TF::kIsRemapping) TransferRigSettings(transfer);
  transfer.Transfer(events_, kClipEventsField);

  if constexpr (TF::kIsReading) {
    ++eventsRevision_;
    cachedRange_ = {kFloatInfinity, -kFloatInfinity};
    FinishRead(transfer, problem);
  }
}

template <class TransferFunction>
void KeyframeClipAsset::TransferRigSettings(TransferFunction& transfer) {
  if constexpr (TransferFunction::kIsReading) {
    if (rigSettings_ == nullptr) {
      // The stored size says what to reserve for the rig data; it cannot
      // need more than a few times the bytes that remain.
      const uint64_t bound = uint64_t{transfer.Stream().RemainingBytes()} * 4 + 4096;
      rigArena_.Reserve(static_cast<size_t>(std::min<uint64_t>(rigDataSize_, bound)));
      rigSettings_ = AllocateRigRecord<ClipRigSettings>(&rigArena_);
    }
    void* previous = transfer.GetUserData();
    transfer.SetUserData(static_cast<RigAllocator*>(&rigArena_));
    if (rigSettings_ != nullptr) {
      transfer.Transfer(*rigSettings_, kClipRigSettingsField);
    } else {
      ClipRigSettings standIn;
      transfer.Transfer(standIn, kClipRigSettingsField);
    }
    transfer.SetUserData(previous);
  } else {
    if (rigSettings_ != nullptr) {
      transfer.Transfer(*rigSettings_, kClipRigSettingsField);
    } else {
      ClipRigSettings standIn;
      transfer.Transfer(standIn, kClipRigSettingsField);
    }
  }
}

template <class TransferFunction>
void KeyframeClipAsset::FinishRead(TransferFunction& transfer, const char* problem) {
  if (problem == nullptr && transfer.Stream().IsOutOfRange()) {
    problem = "its stored data ends early or holds a count that cannot be right";
  }
  if (problem == nullptr) return;
  ReportError(FormatString(kClipRefusedText, GetName(), problem).CStr(), 0, __FILE__, __LINE__, kReportError,
              GetInstanceId());
  ResetContents();
}

}  // namespace orrery
