// The curves of a keyframe clip, each bound by the path of the transform it
// animates (relative to the animated entity) and, for float curves, by the
// property it drives. A binding owns its curve.
#pragma once

#include <cstdint>

#include "animation/AnimationNames.h"
#include "animation/curves/KeyframeCurve.h"
#include "core/objects/ObjectRef.h"
#include "core/text/LabeledString.h"

namespace orrery {

struct QuaternionCurveBinding {
  static constexpr const char* kStoredTypeName = kRotationBindingTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 16;

  LabeledString path{kLabelClipStrings};
  QuaternionCurve curve{kLabelCurveKeys};
  // Not stored: computed and cached by the binding of curves to targets.
  int32_t bindingHash = 0;

  // The curve first, then the path.
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(curve, kBindingCurveField);
    transfer.Transfer(path, kBindingPathField);
    transfer.Align();
  }
};

struct Vector3CurveBinding {
  static constexpr const char* kStoredTypeName = kVector3BindingTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 16;

  LabeledString path{kLabelClipStrings};
  Vector3Curve curve{kLabelCurveKeys};
  int32_t bindingHash = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(curve, kBindingCurveField);
    transfer.Transfer(path, kBindingPathField);
    transfer.Align();
  }
};

struct FloatCurveBinding {
  static constexpr const char* kStoredTypeName = kFloatBindingTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 32;

  LabeledString path{kLabelClipStrings};
  // The property's name.
  LabeledString attribute{kLabelClipStrings};
  // The class of the component that owns the property.
  int32_t classId = 0;
  // The script asset when the property is a script field, else 0.
  ObjectRef script;
  KeyframeCurve curve{kLabelCurveKeys};
  int32_t bindingHash = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(curve, kBindingCurveField);
    transfer.Transfer(attribute, kBindingAttributeField);
    transfer.Align();
    transfer.Transfer(path, kBindingPathField);
    transfer.Align();
    transfer.Transfer(classId, kBindingClassIdField);
    transfer.Transfer(script, kBindingScriptField);
  }
};

}  // namespace orrery
