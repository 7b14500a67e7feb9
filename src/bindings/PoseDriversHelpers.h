// What the pose-driver binding table (PoseDrivers.bindings) calls: the
// parameter entries by name and by id, each reporting a failed operation
// as a warning that names the parameter (by name) or its id (by id) and
// giving the getter's neutral value, and the look-at weights in the order
// scripts give them.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/FiniteValues.h"
#include "core/math/Quaternion.h"
#include "core/math/Vector3.h"
#include "core/text/LabeledString.h"
#include "animation/driver/PoseDriverControls.h"

namespace orrery {

class KeyframeClipAsset;
class PoseDriverComponent;

inline bool PoseFinite(const Vector3& value) { return IsFinite(value); }
inline bool PoseFinite(const Quaternion& value) { return IsFinite(value); }
inline bool PoseFinite(float a, float b, float c) { return IsFinite(a) && IsFinite(b) && IsFinite(c); }

void PoseSetFloat(PoseDriverComponent* driver, const LabeledString& name, float value);
void PoseSetFloat(PoseDriverComponent* driver, uint32_t id, float value);
void PoseSetFloatDamped(PoseDriverComponent* driver, const LabeledString& name, float value, float dampTime,
                        float deltaTime);
void PoseSetFloatDamped(PoseDriverComponent* driver, uint32_t id, float value, float dampTime, float deltaTime);
float PoseGetFloat(PoseDriverComponent* driver, const LabeledString& name);
float PoseGetFloat(PoseDriverComponent* driver, uint32_t id);
void PoseSetBool(PoseDriverComponent* driver, const LabeledString& name, bool value);
void PoseSetBool(PoseDriverComponent* driver, uint32_t id, bool value);
bool PoseGetBool(PoseDriverComponent* driver, const LabeledString& name);
bool PoseGetBool(PoseDriverComponent* driver, uint32_t id);
void PoseSetInt(PoseDriverComponent* driver, const LabeledString& name, int32_t value);
void PoseSetInt(PoseDriverComponent* driver, uint32_t id, int32_t value);
int32_t PoseGetInt(PoseDriverComponent* driver, const LabeledString& name);
int32_t PoseGetInt(PoseDriverComponent* driver, uint32_t id);
void PoseSetVector(PoseDriverComponent* driver, const LabeledString& name, const Vector3& value);
void PoseSetVector(PoseDriverComponent* driver, uint32_t id, const Vector3& value);
Vector3 PoseGetVector(PoseDriverComponent* driver, const LabeledString& name);
Vector3 PoseGetVector(PoseDriverComponent* driver, uint32_t id);
void PoseSetQuaternion(PoseDriverComponent* driver, const LabeledString& name, const Quaternion& value);
void PoseSetQuaternion(PoseDriverComponent* driver, uint32_t id, const Quaternion& value);
Quaternion PoseGetQuaternion(PoseDriverComponent* driver, const LabeledString& name);
Quaternion PoseGetQuaternion(PoseDriverComponent* driver, uint32_t id);
// True for a parameter a clip curve drives, false for one scripts may set;
// anything else is reported and gives false.
bool PoseIsDrivenByCurve(PoseDriverComponent* driver, const LabeledString& name);
bool PoseIsDrivenByCurve(PoseDriverComponent* driver, uint32_t id);

// Look-at weight 1 = weight x body, 2 = weight x head, 3 = weight x eyes,
// 0 = clamp.
void PoseSetLookAtWeights(PoseDriverComponent* driver, float weight, float body, float head, float eyes, float clamp);

// Weights of a target alignment: each in 0..1. Its window: start and
// target time in 0..1 (a window past its target time in a looping state
// ends in the next cycle).
bool PoseWeightsInRange(const Vector3& positionWeights, float rotationWeight);
bool PoseWindowInRange(float startTime, float targetTime);

// A layer's state and transition records, zero where there is none.
PoseStateInfo PoseStateInfoOf(PoseDriverComponent* driver, int32_t layer, bool current);
PoseTransitionInfo PoseTransitionInfoOf(PoseDriverComponent* driver, int32_t layer);
// The clips of a layer's current (or next) motion, and their weights, in
// one order; empty when it plays none.
std::vector<KeyframeClipAsset*> PoseLayerClips(PoseDriverComponent* driver, int32_t layer, bool current);
std::vector<float> PoseLayerClipWeights(PoseDriverComponent* driver, int32_t layer, bool current);

}  // namespace orrery
