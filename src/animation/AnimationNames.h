// Texts and labels of the animation subsystem: the class names, the field
// and type names that stored curves and clips carry in field layouts, the
// message names, the property names a clip binds by, and the wording of
// its reports. Writers, the field layouts, the named reader, the content
// tool and tests all take them from here. Changing a stored name changes
// the file format.
#pragma once

#include "core/memory/AllocationLabel.h"

namespace orrery {

// --- Allocation labels ---
inline constexpr AllocationLabel kLabelCurveKeys = 44;      // key arrays of curves
inline constexpr AllocationLabel kLabelClipData = 13;       // a clip's binding and event vectors
inline constexpr AllocationLabel kLabelClipStrings = 43;    // paths, property and event names

// --- Curves ---
inline constexpr const char* kFloatCurveTypeName = "FloatCurve";
inline constexpr const char* kVector3CurveTypeName = "Vector3Curve";
inline constexpr const char* kQuaternionCurveTypeName = "RotationCurve";
inline constexpr const char* kCurveKeysField = "keys";
inline constexpr const char* kCurvePreWrapField = "preWrap";
inline constexpr const char* kCurvePostWrapField = "postWrap";

// --- Clip bindings and events ---
inline constexpr const char* kRotationBindingTypeName = "RotationBinding";
inline constexpr const char* kVector3BindingTypeName = "Vector3Binding";
inline constexpr const char* kFloatBindingTypeName = "FloatBinding";
inline constexpr const char* kClipEventTypeName = "ClipEventRecord";
inline constexpr const char* kBindingPathField = "path";
inline constexpr const char* kBindingCurveField = "curve";
inline constexpr const char* kBindingAttributeField = "property";
inline constexpr const char* kBindingClassIdField = "classId";
inline constexpr const char* kBindingScriptField = "script";
inline constexpr const char* kEventTimeField = "time";
inline constexpr const char* kEventFunctionField = "function";
inline constexpr const char* kEventStringField = "stringValue";
inline constexpr const char* kEventObjectField = "objectValue";
inline constexpr const char* kEventFloatField = "floatValue";
inline constexpr const char* kEventIntField = "intValue";
inline constexpr const char* kEventOptionField = "options";

// --- Clip fields (in stored order) ---
inline constexpr const char* kClipTypeField = "animationType";
inline constexpr const char* kClipCompressedField = "packed";
inline constexpr const char* kClipCompressedFormerField = "compressed";  // read as kClipCompressedField
inline constexpr const char* kClipRotationCurvesField = "rotationCurves";
inline constexpr const char* kClipPackedRotationCurvesField = "packedRotationCurves";
inline constexpr const char* kClipPositionCurvesField = "positionCurves";
inline constexpr const char* kClipScaleCurvesField = "scaleCurves";
inline constexpr const char* kClipFloatCurvesField = "floatCurves";
inline constexpr const char* kClipSampleRateField = "sampleRate";
inline constexpr const char* kClipWrapModeField = "wrapMode";
inline constexpr const char* kClipBoundsField = "bounds";
inline constexpr const char* kClipRigDataSizeField = "rigDataSize";
inline constexpr const char* kClipRigSettingsField = "rig";
inline constexpr const char* kClipEventsField = "events";

// --- Transform properties a clip's curves bind to (the first and second
// accepted name of each, followed by ".x", ".y", ".z" or ".w") ---
inline constexpr const char* kRotationPropertyName = "node.rotation.q";     // 15 characters
inline constexpr const char* kRotationPropertyAltName = "node.rotation";     // 13 characters
inline constexpr const char* kPositionPropertyName = "node.position.p";     // 15 characters
inline constexpr const char* kPositionPropertyAltName = "node.position";     // 13 characters
inline constexpr const char* kScalePropertyName = "node.scale.s";           // 12 characters
inline constexpr const char* kScalePropertyAltName = "node.scale";          // 10 characters

// --- Clip player fields (in stored order) ---
inline constexpr const char* kPlayerDefaultClipField = "defaultClip";
inline constexpr const char* kPlayerClipsField = "clips";
inline constexpr const char* kPlayerWrapModeField = "wrapMode";
inline constexpr const char* kPlayerFormerCullField = "cullWhenUnseen";  // version 2 only
inline constexpr const char* kPlayerPlayAutomaticallyField = "playOnStart";
inline constexpr const char* kPlayerAnimatePhysicsField = "animateInFixedStep";
inline constexpr const char* kPlayerAnimatePhysicsFormerField = "fixedStepAnimation";  // read as the field above
inline constexpr const char* kPlayerCullingTypeField = "cullingType";
inline constexpr const char* kPlayerUserBoundsField = "userBounds";
// The suffix of the names of queued copies of a state.
inline constexpr const char* kQueuedCopySuffix = " (queued)";

// --- Messages ---
inline constexpr const char* kSourceChangedMessageName = "AnimationSourceChanged";
inline constexpr const char* kSourceDestroyedMessageName = "AnimationSourceDestroyed";

// --- Reports ---
inline constexpr const char* kClipRefusedText = "Animation clip '%s' is refused: %s";
inline constexpr const char* kSetCurveNoClassText = "Animation clip '%s': a curve needs the class of its property";
inline constexpr const char* kSetCurveBadPropertyPrefix = "Animation clip: the property '";
inline constexpr const char* kSetCurveRotationSuffix = "' is not a rotation component (use x, y, z or w)";
inline constexpr const char* kSetCurvePositionSuffix = "' is not a position component (use x, y or z)";
inline constexpr const char* kSetCurveScaleSuffix = "' is not a scale component (use x, y or z)";
inline constexpr const char* kRemoveCurvePrefix = "Animation clip: remove the curves of '";
inline constexpr const char* kRemoveCurveSuffix = "' by the property's own name, without a component";
inline constexpr const char* kNegativeKeyTimeText =
    "Animation clip '%s' has rotation keys before time 0: its packed curves start at 0";
inline constexpr const char* kUnknownWrapModeText = "Animation state '%s': wrap mode %d is not known";
inline constexpr const char* kMaskTransformMissingText = "Animation state '%s': transform %d is not in its mask";
inline constexpr const char* kClipEventSignatureText =
    "Clip event: the method '%s' of '%s' takes more than one parameter, or one of a kind an event cannot give";

inline constexpr const char* kPlayerNoStateText = "Clip player '%s': no clip named '%s' to %s";
inline constexpr const char* kPlayerStateNotOwnedText = "Clip player '%s': the state '%s' is not one of its own";
inline constexpr const char* kPlayerClipUnusableText =
    "Clip player '%s': the clip '%s' cannot be played by a clip player (it is driven by its rig data)";
inline constexpr const char* kPlayerClipMissingText = "Clip player '%s': clip %d of its list is missing, skipped";
inline constexpr const char* kPlayerNoDefaultStateText = "Clip player '%s': its default clip '%s' has no state";

}  // namespace orrery
