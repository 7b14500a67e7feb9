// What the text and font tables' rows call beyond one native operation:
// screen rectangles for a camera or the whole screen, the border record
// scripts hold, the glyph records as scripts see them, and the font
// entries that convert script strings.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "core/text/LabeledString.h"
#include "bindings/frame/BindingFrame.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class CameraComponent;
class FontAsset;
class ScreenElementBase;
class ScreenImageElement;

// Four edge distances in pixels (left, right, top, bottom) that a script
// object owns: an image element's border, read as a copy.
struct EdgeOffsetRecord {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// A font's glyph record in the script's layout (52 bytes): the native
// record's last-used frame stays on the native side.
struct FontGlyphRecordForScript {
  int32_t index = 0;
  Rect atlasRect;
  Rect quadRect;
  float width = 0.0f;
  int32_t size = 0;
  int32_t style = 0;
  uint8_t rotated = 0;
  uint8_t padding[3] = {0, 0, 0};
};
static_assert(sizeof(FontGlyphRecordForScript) == 52, "the script's glyph record is 52 bytes");

// The most glyph records a script may give a font at once: as many as a
// font could ever look up (every 16-bit code at many sizes and styles is
// far beyond any real font).
inline constexpr int32_t kMaxScriptGlyphRecords = 1 << 20;

// --- Screen elements ---

// The camera's pixel rectangle, or the screen's without a camera.
Rect ScreenElementViewportForScript(CameraComponent* camera);
bool ScreenElementHitTestForScript(ScreenElementBase& element, const Vector2& point, CameraComponent* camera);
Rect ScreenElementRectForScript(ScreenElementBase& element, CameraComponent* camera);
EdgeOffsetRecord* NewEdgeOffsets();
void ReleaseEdgeOffsets(EdgeOffsetRecord* record);
// A new record holding the image's border.
EdgeOffsetRecord* ScreenImageBorderForScript(const ScreenImageElement& image);

// --- Fonts ---

std::vector<LabeledString> FontNamesForScript(const FontAsset& font);
// Null elements are refused with the argument exception (nothing changes).
void SetFontNamesForScript(FontAsset& font, const ScriptArrayView<ScriptObject*>& names);
std::vector<FontGlyphRecordForScript> FontGlyphRecordsForScript(const FontAsset& font);
void SetFontGlyphRecordsForScript(FontAsset& font, const ScriptArrayView<FontGlyphRecordForScript>& records);
// False when the font holds no glyph of the code at the size and style.
bool FontGlyphForScript(FontAsset& font, uint32_t code, FontGlyphRecordForScript& record, int32_t size,
                        int32_t style);
void RequestFontCharactersForScript(FontAsset& font, const LabeledString& text, int32_t size, int32_t style);

}  // namespace orrery
