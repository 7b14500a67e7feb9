/*
 * Lets scripts read and change quality values, global shader properties, the cursor and display
 * flags by forwarding to whichever service owns them. The owner is looked up per call: the
 * settings service table, the global property sheet or the display manager. Where it or its
 * function is absent, setters do nothing and getters return a neutral value. Shader properties are
 * addressed by name, which PropertyIdForScript turns into the id the sheet is searched by.
 */
#include "bindings/RenderEnvironmentHelpers.h"

#include "core/log/Log.h"
#include "render/device/ColorSpaceConversion.h"
#include "bindings/GraphicsHelpers.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "texture/DisplayManager.h"
#include "texture/TextureBase.h"

namespace orrery {

// --- Quality levels ---

int32_t QualityIntegerForScript(int32_t which) {
  // An entry of the table may be null on its own, so each function tests just the one it calls.
  const GraphicsSettingsServices& services = GetGraphicsSettingsServices();
  return services.getQualityInteger != nullptr ? services.getQualityInteger(which) : 0;
}

void SetQualityIntegerForScript(int32_t which, int32_t value) {
  const GraphicsSettingsServices& services = GetGraphicsSettingsServices();
  if (services.setQualityInteger != nullptr) services.setQualityInteger(which, value);
}

float QualityNumberForScript(int32_t which) {
  const GraphicsSettingsServices& services = GetGraphicsSettingsServices();
  return services.getQualityNumber != nullptr ? services.getQualityNumber(which) : 0.0f;
}

void SetQualityNumberForScript(int32_t which, float value) {
  const GraphicsSettingsServices& services = GetGraphicsSettingsServices();
  if (services.setQualityNumber != nullptr) services.setQualityNumber(which, value);
}

int32_t ConfiguredColorSpaceForScript() {
  const GraphicsSettingsServices& services = GetGraphicsSettingsServices();
  return services.configuredColorSpace != nullptr ? services.configuredColorSpace() : 0;
}

int32_t ActiveColorSpaceForScript() {
  const GraphicsSettingsServices& services = GetGraphicsSettingsServices();
  return services.activeColorSpace != nullptr ? services.activeColorSpace() : 0;
}

// --- Global shader properties ---

int32_t PropertyIdForScript(const LabeledString& name) { return MakePropertyNameId(name.CStr()); }

void SetGlobalFloatForScript(const LabeledString& name, float value) {
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet()) sheet->SetFloat(PropertyIdForScript(name), value);
}

// The four values are stored as given, without the colour conversion that SetGlobalColorForScript
// makes.
void SetGlobalVectorForScript(const LabeledString& name, const Vector4& value) {
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet())
    sheet->SetVectorValues(PropertyIdForScript(name), value.x, value.y, value.z, value.w);
}

void SetGlobalColorForScript(const LabeledString& name, const ColorRGBA& value) {
  // Colours are given as authored; the sheet holds them in the active space,
  // as materials' colours are.
  const float authored[4] = {value.r, value.g, value.b, value.a};
  float active[4];
  ColorToActiveSpace(authored, active);
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet()) sheet->SetVector(PropertyIdForScript(name), active);
}

void SetGlobalTextureForScript(const LabeledString& name, TextureBase* texture) {
  if (MaterialPropertySheet* sheet = GetGlobalPropertySheet()) sheet->SetTexture(PropertyIdForScript(name), texture);
}

void SetGlobalTextureReferenceForScript(const LabeledString& name, const LabeledString& source) {
  // An empty name on either side is refused before the lookup, so no entry is created for it.
  if (name.Empty() || source.Empty()) {
    ReportError(kGlobalTextureReferenceEmptyText, 0, __FILE__, __LINE__, kReportError);
    return;
  }
  MaterialPropertySheet* sheet = GetGlobalPropertySheet();
  if (sheet == nullptr) return;
  // Creates the entry when the property is not there yet, so a reference can be set on a name that
  // never held a texture.
  TextureEntry* entry = sheet->FindOrCreateTextureEntry(PropertyIdForScript(name));
  if (entry == nullptr || entry->binding == nullptr) return;
  TexturePropertyBinding& binding = *entry->binding;
  // The old texture is unlinked and both ids are cleared before the reference is set, so nothing
  // of it stays beside the new source.
  binding.UnlinkFromTexture();
  binding.textureId = 0;
  binding.effectiveTextureId = 0;
  // Only the source's id is recorded, not its present texture, so the source need not have one
  // yet.
  binding.fallbackId = PropertyIdForScript(source);
}

// A property that is not on the sheet reads as 0, the same as one set to 0, so the caller cannot
// tell the two apart.
float GlobalFloatForScript(const LabeledString& name) {
  const MaterialPropertySheet* sheet = GetGlobalPropertySheet();
  const float* value = sheet != nullptr ? sheet->FindFloat(PropertyIdForScript(name)) : nullptr;
  return value != nullptr ? *value : 0.0f;
}

// A colour set through SetGlobalColorForScript reads back in the active colour space, not as
// authored.
Vector4 GlobalVectorForScript(const LabeledString& name) {
  const MaterialPropertySheet* sheet = GetGlobalPropertySheet();
  const float* value = sheet != nullptr ? sheet->FindVector(PropertyIdForScript(name)) : nullptr;
  return value != nullptr ? Vector4(value[0], value[1], value[2], value[3]) : Vector4(0, 0, 0, 0);
}

// --- Cursor and display ---

void SetCursorImageForScript(TextureBase* texture, float hotSpotX, float hotSpotY, int32_t mode) {
  const GraphicsSettingsServices& services = GetGraphicsSettingsServices();
  if (services.setCursorImage != nullptr) services.setCursorImage(texture, hotSpotX, hotSpotY, mode);
}

bool CursorVisibleForScript() {
  DisplayManager* display = GetDisplayManager();
  // No display manager counts as a visible cursor, whereas the lock below then counts as off.
  return display == nullptr || display->GetCursorVisible();
}

void SetCursorVisibleForScript(bool visible) {
  if (DisplayManager* display = GetDisplayManager()) display->SetCursorVisible(visible);
}

bool CursorLockedForScript() {
  DisplayManager* display = GetDisplayManager();
  return display != nullptr && display->GetCursorLock();
}

void SetCursorLockedForScript(bool locked) {
  if (DisplayManager* display = GetDisplayManager()) display->SetCursorLock(locked);
}

int32_t DisplayRefreshRateForScript() {
  DisplayManager* display = GetDisplayManager();
  return display != nullptr ? display->GetCurrentResolution().refreshRate : 0;
}

namespace {

// The flag bits scripts name (1, 2, 4, 8) as bit indices.
int32_t FlagBitIndex(int32_t bit) {
  // Matches a single bit exactly: 4 gives 2, while 0, 3 and 16 give -1.
  for (int32_t index = 0; index < 4; ++index) {
    if (bit == (1 << index)) return index;
  }
  return -1;
}

}  // namespace

bool DisplayFlagForScript(int32_t bit) {
  DisplayManager* display = GetDisplayManager();
  const int32_t index = FlagBitIndex(bit);
  // The index test must come before the shift, because shifting by -1 is undefined. For bit 4 the
  // index is 2, and 1 << 2 gives the mask 4 again.
  return display != nullptr && index >= 0 && (display->GetOrientationFlags() & (1u << index)) != 0;
}

void SetDisplayFlagForScript(int32_t bit, bool value) {
  DisplayManager* display = GetDisplayManager();
  const int32_t index = FlagBitIndex(bit);
  // The setter takes the bit's index, not its mask: 8 is passed as 3. An unknown bit changes
  // nothing.
  if (display != nullptr && index >= 0) display->SetOrientationFlag(index, value);
}

int32_t DisplaySettingForScript() {
  DisplayManager* display = GetDisplayManager();
  return display != nullptr ? display->GetOrientationSetting() : 0;
}

void SetDisplaySettingForScript(int32_t value) {
  if (DisplayManager* display = GetDisplayManager()) display->SetOrientationSetting(value);
}

}  // namespace orrery
