/*
 * Keeps the mip skip, the anisotropy mode and the two levels in file-level variables and pushes
 * changes out to the live textures. The setters compare first, so storing an equal value costs
 * nothing. An anisotropy change sets new sampler limits and then makes the textures apply their
 * settings, while a new mip skip re-uploads them only on request. The reset restores the variables
 * and the limits without visiting a texture.
 */
#include "texture/GlobalTextureSettings.h"

#include <vector>

#include "core/objects/InstanceIdTable.h"
#include "texture/TextureBase.h"
#include "texture/TextureSamplingSettings.h"

namespace orrery {

namespace {

int32_t gMipLevelSkip = 0;
int32_t gAnisotropyMode = kAnisotropyPerTexture;
int32_t gForcedLevel = 9;
int32_t gMaximumLevel = 16;
GeneratedTextureReuploadHook gGeneratedHook = nullptr;

// Every live texture object. Classes of the texture family that are still
// placeholders are registered under class 27 without being TextureBase
// objects, so each object is checked before it is used as one.
template <class Visit>
void ForEachTexture(bool loadMissing, Visit visit) {
  std::vector<InstanceId> ids;
  FindObjectIdsOfClass(TextureBase::kClassId, &ids, true);
  // A lookup that yields null fails the dynamic_cast too, so an id without a usable object is
  // passed over.
  for (InstanceId id : ids) {
    ObjectBase* object = loadMissing ? ResolveHandle(id) : FindObjectByIdLocked(id);
    if (auto* texture = dynamic_cast<TextureBase*>(object)) visit(*texture);
  }
}

void ApplyAnisotropyMode() {
  // With the default levels, per-texture mode gives limits 1 and 16 and forced mode 9 and 16. Off,
  // like an unknown mode value, keeps 1 and 1.
  int32_t minimum = 1, maximum = 1;
  if (gAnisotropyMode == kAnisotropyPerTexture) {
    maximum = gMaximumLevel;
  } else if (gAnisotropyMode == kAnisotropyForced) {
    minimum = gForcedLevel;
    maximum = gMaximumLevel;
  }
  // The limits go first so that ApplySettings runs with the new ones in place.
  SetAnisotropyLimits(minimum, maximum);
  ForEachTexture(false, [](TextureBase& texture) { texture.ApplySettings(); });
}

}  // namespace

int32_t GetGlobalMipLevelSkip() { return gMipLevelSkip; }

void ReuploadAllTextures() {
  ForEachTexture(true, [](TextureBase& texture) { texture.Reupload(); });
  if (gGeneratedHook != nullptr) gGeneratedHook();
}

void SetGlobalMipLevelSkip(int32_t skip, bool reuploadNow) {
  if (skip == gMipLevelSkip) return;
  gMipLevelSkip = skip;
  if (reuploadNow) ReuploadAllTextures();
}

int32_t GetGlobalAnisotropyMode() { return gAnisotropyMode; }

void SetGlobalAnisotropyMode(int32_t mode) {
  if (mode == gAnisotropyMode) return;
  gAnisotropyMode = mode;
  ApplyAnisotropyMode();
}

void SetAnisotropicLevels(int32_t forcedLevel, int32_t maximumLevel) {
  // Replacing -1 before the comparison lets a call with -1 and -1 return early when 9 and 16 are
  // already stored.
  if (forcedLevel == -1) forcedLevel = 9;
  if (maximumLevel == -1) maximumLevel = 16;
  if (forcedLevel == gForcedLevel && maximumLevel == gMaximumLevel) return;
  gForcedLevel = forcedLevel;
  gMaximumLevel = maximumLevel;
  ApplyAnisotropyMode();
}

void GetAnisotropicLevels(int32_t* forcedLevel, int32_t* maximumLevel) {
  if (forcedLevel != nullptr) *forcedLevel = gForcedLevel;
  if (maximumLevel != nullptr) *maximumLevel = gMaximumLevel;
}

void SetGeneratedTextureReuploadHook(GeneratedTextureReuploadHook hook) { gGeneratedHook = hook; }

void ResetGlobalTextureSettings() {
  gMipLevelSkip = 0;
  gAnisotropyMode = kAnisotropyPerTexture;
  gForcedLevel = 9;
  gMaximumLevel = 16;
  SetAnisotropyLimits(1, 16);
}

}  // namespace orrery
