// What the render-environment table's rows call beyond one native
// operation: the current quality level's values, the global shader
// properties by name, the cursor image and the display's flag bits.
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/math/Vector4.h"
#include "core/text/LabeledString.h"

namespace orrery {

class ObjectBase;
class TextureBase;

// The values of a quality level that scripts reach one by one (the
// GraphicsSettingsServices' getQualityValue / setQualityValue).
enum QualityValue : int32_t {
  kQualityShadowProjection = 0,  // 0 or 1
  kQualityShadowCascades = 1,    // 1, 2 or 4
  kQualityShadowDistance = 2,    // not below 0
  kQualityOptionalPasses = 3,    // the flag that lets optional passes run
  kQualityVSyncCount = 4,        // re-applies the screen mode
  kQualityAntiAliasing = 5,      // re-applies the screen mode
  kQualityMipLevelSkip = 6,
  kQualityLodBias = 7,
  kQualityMaxLodLevel = 8,
  kQualityParticleBudget = 9,
  kQualitySkinQuality = 10,      // 1, 2 or 4 bone influences
};

// The integer values (every one but the shadow distance and the detail
// bias, which are numbers). A setter stores the value (kept in its range by
// the level).
int32_t QualityIntegerForScript(int32_t which);
void SetQualityIntegerForScript(int32_t which, int32_t value);
float QualityNumberForScript(int32_t which);
void SetQualityNumberForScript(int32_t which, float value);
int32_t ConfiguredColorSpaceForScript();
int32_t ActiveColorSpaceForScript();

// --- Global shader properties (on the global property sheet) ---

inline constexpr const char* kGlobalTextureReferenceEmptyText =
    "ShaderGlobals.SetTextureReference: a texture property and its source need names; nothing was changed.";

int32_t PropertyIdForScript(const LabeledString& name);
void SetGlobalFloatForScript(const LabeledString& name, float value);
void SetGlobalVectorForScript(const LabeledString& name, const Vector4& value);
void SetGlobalColorForScript(const LabeledString& name, const ColorRGBA& value);
void SetGlobalTextureForScript(const LabeledString& name, TextureBase* texture);
// The property takes its texture from the source property from now on.
void SetGlobalTextureReferenceForScript(const LabeledString& name, const LabeledString& source);
// What the global sheet holds (0 for nothing); tests and scripts read back.
float GlobalFloatForScript(const LabeledString& name);
Vector4 GlobalVectorForScript(const LabeledString& name);

// --- Cursor and display ---

void SetCursorImageForScript(TextureBase* texture, float hotSpotX, float hotSpotY, int32_t mode);
bool CursorVisibleForScript();
void SetCursorVisibleForScript(bool visible);
bool CursorLockedForScript();
void SetCursorLockedForScript(bool locked);
int32_t DisplayRefreshRateForScript();
bool DisplayFlagForScript(int32_t bit);
void SetDisplayFlagForScript(int32_t bit, bool value);
int32_t DisplaySettingForScript();
void SetDisplaySettingForScript(int32_t value);

}  // namespace orrery
