// The process-wide texture settings: how many top mip levels uploads skip
// (texture quality) and the anisotropic-filtering mode with its levels.
// Changing them re-applies sampler state or re-uploads every live texture.
// Main thread only.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr int32_t kAnisotropyOff = 0;
inline constexpr int32_t kAnisotropyPerTexture = 1;
inline constexpr int32_t kAnisotropyForced = 2;

int32_t GetGlobalMipLevelSkip();
// Nothing when equal to the stored value; otherwise stores it and, when
// reuploadNow, re-uploads every texture and then the generated ones.
void SetGlobalMipLevelSkip(int32_t skip, bool reuploadNow);
// Every texture object in ascending instance id, then the generated ones.
void ReuploadAllTextures();

int32_t GetGlobalAnisotropyMode();
void SetGlobalAnisotropyMode(int32_t mode);
// -1 stands for 9 and 16; re-runs the mode whenever a level changes.
void SetAnisotropicLevels(int32_t forcedLevel, int32_t maximumLevel);
void GetAnisotropicLevels(int32_t* forcedLevel, int32_t* maximumLevel);

// Procedural materials sit above the textures: they install the step that
// re-uploads their generated textures after a global re-upload.
using GeneratedTextureReuploadHook = void (*)();
void SetGeneratedTextureReuploadHook(GeneratedTextureReuploadHook hook);

// Back to the start-up values (skip 0, per-texture anisotropy, levels 9 and
// 16, limits 1 and 16).
void ResetGlobalTextureSettings();

}  // namespace orrery
