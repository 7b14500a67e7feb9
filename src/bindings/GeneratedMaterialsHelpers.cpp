/*
 * Gives scripts access to a generated material's inputs. Single values are looked up by name and
 * moved as four floats, while the descriptions are copied out as separate arrays that share one
 * input order. The functions that walk the input list hold GeneratedInputLock for the whole walk.
 * Each takes the lock anew, so the arrays of several calls match only if the inputs do not change
 * in between.
 */
#include "bindings/GeneratedMaterialsHelpers.h"

#include <cmath>

#include "core/objects/ObjectRef.h"
#include "core/threads/PlatformMutex.h"
#include "procedural/GeneratedMaterial.h"
#include "texture/ImageTexture.h"

namespace orrery {

// One NaN or infinity among the four is enough to fail. A caller with fewer components can pass 0
// for the rest.
bool IsFiniteInputValue(float x, float y, float z, float w) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w);
}

Vector4 GeneratedInputVector(GeneratedMaterial& material, const LabeledString& name) {
  // Starts at zero, so a component that GetVector does not write comes back as 0.
  float v[4] = {0, 0, 0, 0};
  material.GetVector(name.View(), v);
  return Vector4(v[0], v[1], v[2], v[3]);
}

ColorRGBA GeneratedInputColor(GeneratedMaterial& material, const LabeledString& name) {
  float v[4] = {0, 0, 0, 0};
  material.GetColor(name.View(), v);
  return ColorRGBA(v[0], v[1], v[2], v[3]);
}

// Does not check for finite values; IsFiniteInputValue is the separate test for that.
void SetGeneratedInputVector(GeneratedMaterial& material, const LabeledString& name, float x, float y, float z,
                             float w) {
  const float v[4] = {x, y, z, w};
  material.SetVector(name.View(), v);
}

int32_t GeneratedInputChoiceIndex(GeneratedMaterial& material, const LabeledString& name) {
  // Held over both the check and the read, so code that takes the same lock cannot change the
  // inputs between them.
  PlatformMutexLock hold(GeneratedInputLock());
  if (!material.HasInput(name.View())) return 0;
  return material.GetChoiceIndex(name.View());
}

void SetGeneratedInputTexture(GeneratedMaterial& material, const LabeledString& name, TextureBase* texture) {
  // Image inputs read an image texture's pixels; any other texture would
  // give the generator nothing to read, so it counts as none.
  material.SetTexture(name.View(), ObjectCast<ImageTexture>(texture));
}


std::vector<LabeledString> GeneratedInputTexts(GeneratedMaterial& material, bool labels) {
  PlatformMutexLock hold(GeneratedInputLock());
  std::vector<LabeledString> texts;
  texts.reserve(material.Inputs().size());
  // The texts are copied into the result, so the caller can use them after the lock is gone.
  for (const GeneratedMaterialInput& input : material.Inputs()) texts.push_back(labels ? input.label : input.name);
  return texts;
}

std::vector<int32_t> GeneratedInputKinds(GeneratedMaterial& material) {
  PlatformMutexLock hold(GeneratedInputLock());
  std::vector<int32_t> kinds;
  for (const GeneratedMaterialInput& input : material.Inputs()) kinds.push_back(input.kind);
  return kinds;
}

std::vector<uint8_t> GeneratedInputClamps(GeneratedMaterial& material) {
  PlatformMutexLock hold(GeneratedInputLock());
  // One byte per input, 0 or 1; std::vector<bool> would pack bits and offer no plain array to copy
  // from.
  std::vector<uint8_t> clamps;
  for (const GeneratedMaterialInput& input : material.Inputs()) {
    clamps.push_back((input.inputFlags & kInputClamp) != 0 ? 1 : 0);
  }
  return clamps;
}

// The result is flat with three floats per input, so input i starts at 3 * i: input 2 fills
// elements 6, 7 and 8.
std::vector<float> GeneratedInputRanges(GeneratedMaterial& material) {
  PlatformMutexLock hold(GeneratedInputLock());
  std::vector<float> ranges;
  for (const GeneratedMaterialInput& input : material.Inputs()) {
    ranges.push_back(input.minimum);
    ranges.push_back(input.maximum);
    ranges.push_back(input.extra);
  }
  return ranges;
}

std::vector<LabeledString> GeneratedInputChoiceLabels(GeneratedMaterial& material, int32_t input) {
  PlatformMutexLock hold(GeneratedInputLock());
  std::vector<LabeledString> labels;
  // The index is a position in the order GeneratedInputTexts returns. With 3 inputs, 0 to 2 pass,
  // while -1 and 3 give an empty list.
  if (input < 0 || static_cast<size_t>(input) >= material.Inputs().size()) return labels;
  for (const GeneratedInputChoice& choice : material.Inputs()[static_cast<size_t>(input)].choices) {
    labels.push_back(choice.text);
  }
  return labels;
}

}  // namespace orrery
