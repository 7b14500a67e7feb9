/*
 * Carries font and screen-element data between native objects and the forms scripts use. Hit tests
 * and element rectangles share one viewport choice, so both measure against the same area for a
 * given camera. Font writes go through a temporary list that reaches the font only once every
 * entry has passed its check, so a refused array leaves the font as it was. Glyph reads and writes
 * copy field by field between the two record layouts, while requesting characters turns UTF-8 into
 * 16-bit units first.
 */
#include "bindings/TextsHelpers.h"

#include <cmath>

#include "bindings/GraphicsHelpers.h"
#include "core/text/UnicodeConversion.h"
#include "gui/fonts/FontAsset.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/screen/ScreenElements.h"
#include "script/ScriptExceptions.h"
#include "texture/ScreenImageElement.h"

namespace orrery {

Rect ScreenElementViewportForScript(CameraComponent* camera) {
  return camera != nullptr ? CameraPixelRect(*camera) : GetRegistryScreenRect();
}

bool ScreenElementHitTestForScript(ScreenElementBase& element, const Vector2& point, CameraComponent* camera) {
  return element.HitTest(point, ScreenElementViewportForScript(camera));
}

Rect ScreenElementRectForScript(ScreenElementBase& element, CameraComponent* camera) {
  return element.GetScreenRect(ScreenElementViewportForScript(camera));
}

EdgeOffsetRecord* NewEdgeOffsets() { return new EdgeOffsetRecord(); }

void ReleaseEdgeOffsets(EdgeOffsetRecord* record) { delete record; }

// The caller owns the record and hands it back to ReleaseEdgeOffsets. It is a snapshot, so writing
// to it does not change the image.
EdgeOffsetRecord* ScreenImageBorderForScript(const ScreenImageElement& image) {
  auto* record = new EdgeOffsetRecord();
  record->left = image.GetLeftBorder();
  record->right = image.GetRightBorder();
  record->top = image.GetTopBorder();
  record->bottom = image.GetBottomBorder();
  return record;
}

std::vector<LabeledString> FontNamesForScript(const FontAsset& font) { return font.fontNames; }

void SetFontNamesForScript(FontAsset& font, const ScriptArrayView<ScriptObject*>& names) {
  std::vector<LabeledString> list;
  list.reserve(static_cast<size_t>(names.count));
  for (int32_t i = 0; i < names.count; ++i) {
    ScriptObject* name = names[static_cast<size_t>(i)];
    if (name == nullptr) {
      // Leaving here drops the partly built list: with the names A, null, B the font is not
      // touched, although A was already converted.
      RaiseArgumentScriptException("FontAsset.FontNames: name %d is null; the names stay as they were", i);
      return;
    }
    list.push_back(ScriptStringToLabeledString(reinterpret_cast<ScriptString*>(name)));
  }
  font.SetFontNames(list);
}

std::vector<FontGlyphRecordForScript> FontGlyphRecordsForScript(const FontAsset& font) {
  std::vector<FontGlyphRecordForScript> records(font.glyphRecords.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const GlyphRecord& from = font.glyphRecords[i];
    FontGlyphRecordForScript& to = records[i];
    // Codes and styles are unsigned in the native record and signed in the script's; the setter
    // casts them back, so a value survives the round trip.
    to.index = static_cast<int32_t>(from.index);
    to.atlasRect = from.atlasRect;
    to.quadRect = from.quadRect;
    to.width = from.width;
    to.size = from.size;
    to.style = static_cast<int32_t>(from.style);
    to.rotated = from.rotated ? 1 : 0;
  }
  return records;
}

namespace {

// Infinities are refused as well as NaN.
bool IsFiniteRect(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

}  // namespace

void SetFontGlyphRecordsForScript(FontAsset& font, const ScriptArrayView<FontGlyphRecordForScript>& records) {
  // The limit is tested before the list is allocated, so an oversized array costs no memory here.
  if (records.count > kMaxScriptGlyphRecords) {
    RaiseArgumentScriptException("FontAsset.Glyphs: %d records are above the limit of %d", records.count,
                                 kMaxScriptGlyphRecords);
    return;
  }
  std::vector<GlyphRecord> list(static_cast<size_t>(records.count));
  for (int32_t i = 0; i < records.count; ++i) {
    const FontGlyphRecordForScript& from = records.data[i];
    // A NaN rectangle or width would reach the vertices of every text drawn
    // with the font.
    if (!IsFiniteRect(from.atlasRect) || !IsFiniteRect(from.quadRect) || !std::isfinite(from.width)) {
      RaiseArgumentScriptException("FontAsset.Glyphs: record %d holds a value that is not a number", i);
      return;
    }
    GlyphRecord& to = list[static_cast<size_t>(i)];
    to.index = static_cast<uint32_t>(from.index);
    to.atlasRect = from.atlasRect;
    to.quadRect = from.quadRect;
    to.width = from.width;
    to.size = from.size;
    to.style = static_cast<uint32_t>(from.style);
    to.rotated = from.rotated != 0;
  }
  // The lookup is rebuilt after the new records are in place, since one built earlier would still
  // describe the old ones.
  font.glyphRecords = std::move(list);
  font.RebuildCharacterLookup();
}

bool FontGlyphForScript(FontAsset& font, uint32_t code, FontGlyphRecordForScript& record, int32_t size,
                        int32_t style) {
  const uint32_t glyphStyle = static_cast<uint32_t>(style);
  // On false the record keeps whatever the caller had in it.
  if (!font.HasGlyph(code, size, glyphStyle)) return false;
  bool rotated = false;
  // The quad comes before the atlas rectangle; both are Rect, so the compiler would not notice a
  // swap.
  font.FindGlyph(code, size, glyphStyle, record.quadRect, record.atlasRect, rotated);
  record.index = static_cast<int32_t>(code);
  record.size = size;
  record.style = style;
  record.rotated = rotated ? 1 : 0;
  record.width = font.GetCharacterAdvance(code, size, glyphStyle);
  return true;
}

void RequestFontCharactersForScript(FontAsset& font, const LabeledString& text, int32_t size, int32_t style) {
  WideString wide;
  Utf8ToWide(text.View(), wide);
  if (wide.empty()) return;
  // The length counts elements of the wide string, not UTF-8 bytes: "é" is two bytes but one
  // element.
  font.EnsureGlyphs(reinterpret_cast<const uint16_t*>(wide.data()), static_cast<int32_t>(wide.size()), size,
                    static_cast<uint32_t>(style));
}

}  // namespace orrery
