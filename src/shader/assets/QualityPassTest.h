// Whether a shader pass may run at the current quality level. The quality
// levels live in the application shell, above this layer: the shell installs
// the source of the current level's optional-passes flag at start-up.
#pragma once

#include <cstdint>

namespace orrery {

class MaterialAsset;

// The current quality level's optional-passes flag; null (the default, and
// what a program without quality levels has) reads as not set.
using QualityPassFlagSource = bool (*)();
void SetQualityPassFlagSource(QualityPassFlagSource source);

bool IsQualityPassFlagSet();
// r = the requirement mask of pass `passIndex` of the active sub-shader of
// the material's shader: true when (f & r) == r with f = 1 while the flag is
// set, else 0. A pass that does not exist has no requirement.
bool IsPassEnabledForQuality(int32_t passIndex, MaterialAsset& material);

}  // namespace orrery
