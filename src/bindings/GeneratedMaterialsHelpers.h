// What the generated-material table's rows call beyond one material
// operation: vectors and colours read and written as four floats, the
// choice index with a missing input's default, image inputs bound only to
// image textures, and the input descriptions as parallel arrays, which the
// script library's own code assembles into one description per input.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Color.h"
#include "core/math/Vector4.h"
#include "core/text/LabeledString.h"

namespace orrery {

class GeneratedMaterial;
class TextureBase;

bool IsFiniteInputValue(float x, float y, float z, float w);
Vector4 GeneratedInputVector(GeneratedMaterial& material, const LabeledString& name);
ColorRGBA GeneratedInputColor(GeneratedMaterial& material, const LabeledString& name);
void SetGeneratedInputVector(GeneratedMaterial& material, const LabeledString& name, float x, float y, float z,
                             float w);
int32_t GeneratedInputChoiceIndex(GeneratedMaterial& material, const LabeledString& name);
void SetGeneratedInputTexture(GeneratedMaterial& material, const LabeledString& name, TextureBase* texture);

// Each input's name (or label), in input order.
std::vector<LabeledString> GeneratedInputTexts(GeneratedMaterial& material, bool labels);
std::vector<int32_t> GeneratedInputKinds(GeneratedMaterial& material);
std::vector<uint8_t> GeneratedInputClamps(GeneratedMaterial& material);
// Minimum, maximum and step of each input, in input order.
std::vector<float> GeneratedInputRanges(GeneratedMaterial& material);
// The labels of the input's choices; none for an index outside the inputs.
std::vector<LabeledString> GeneratedInputChoiceLabels(GeneratedMaterial& material, int32_t input);

}  // namespace orrery
