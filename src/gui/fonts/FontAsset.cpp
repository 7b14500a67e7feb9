/*
 * Loads, stores and looks up a font's glyph records. Transfer moves the fields and converts older
 * stored forms; AfterLoad then builds the lookup and, for a dynamic font, opens the embedded font
 * data and resets the glyph texture. glyphRecords is the full list, and FileRecord copies each
 * record into a direct table for plain low indices or into a keyed list with its own index.
 * AddGlyphRecord extends both the list and the lookup, while any other change to glyphRecords
 * needs RebuildCharacterLookup before it shows.
 */
#include "gui/fonts/FontAsset.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/InstanceIdTable.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

// The texture property of a material that the old grid form takes its
// texture from when the font names none.
constexpr const char* kGridMaterialTextureProperty = "albedo";

}  // namespace

// The field order matters beyond the stored layout: the conversions for old versions work on
// members read earlier in this function, so moving a field below them would convert a value that
// is then overwritten.
template <class TransferFunction>
void FontAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(characterOffset, kFontCharacterOffsetField, 0);
  transfer.Transfer(advanceScale, kFontAdvanceScaleField, 0);
  transfer.Transfer(lineSpacing, kFontLineSpacingField, 0);
  transfer.Transfer(glyphSpacing, kFontGlyphSpacingField, 0);
  transfer.Transfer(glyphMargin, kFontGlyphMarginField, 0);
  transfer.Transfer(characterMode, kFontCharacterModeField, 0);
  transfer.Transfer(defaultMaterial, kFontDefaultMaterialField, 0);
  if constexpr (TransferFunction::kIsReading) {
    if (IsDynamic()) {
      // A dynamic font's records belong to its atlas: what is stored is
      // read past and dropped.
      std::vector<GlyphRecord> scratch;
      transfer.Transfer(scratch, kFontGlyphRecordsField, 0);
      glyphRecords.clear();
    } else {
      transfer.Transfer(glyphRecords, kFontGlyphRecordsField, 0);
    }
  } else if constexpr (TransferFunction::kIsWriting) {
    // A dynamic font writes an empty list, so glyphs rendered at run time do not end up in the
    // asset.
    std::vector<GlyphRecord> none;
    transfer.Transfer(IsDynamic() ? none : glyphRecords, kFontGlyphRecordsField, 0);
  } else {
    transfer.Transfer(glyphRecords, kFontGlyphRecordsField, 0);
  }
  transfer.Transfer(texture, kFontTextureField, kMetaPlain);
  transfer.Transfer(kerningPairs, kFontKerningPairsField, kMetaPlain);
  if constexpr (TransferFunction::kIsNamedReading) {
    // Must come before the grid conversion, which also runs for version 1 and divides lineSpacing.
    if (transfer.StoredVersionEquals(1)) lineSpacing += kVersion1LineSpacingIncrement;
  }
  transfer.Transfer(worldUnitsPerPixel, kFontWorldUnitsPerPixelField, kMetaPlain);
  if constexpr (TransferFunction::kIsNamedReading) {
    // Uses characterOffset, defaultMaterial, texture and lineSpacing, and replaces
    // worldUnitsPerPixel, so all five have to be read by now.
    if (transfer.StoredVersionAtMost(3)) ReadOlderGridForm(transfer);
  }
  transfer.Align();
  transfer.Transfer(fontData, kFontDataField, kMetaPlain);
  transfer.Align();
  // The size is stored as a float but kept as an integer, so it passes through a local, and a read
  // value goes through the clamping in SetStoredFontSize.
  float storedSize = static_cast<float>(fontSize);
  transfer.Transfer(storedSize, kFontSizeField, kMetaPlain);
  if constexpr (TransferFunction::kIsReading) SetStoredFontSize(storedSize);
  transfer.Transfer(ascent, kFontAscentField, kMetaPlain);
  transfer.Transfer(baseStyle, kFontBaseStyleField, kMetaPlain);
  transfer.Transfer(fontNames, kFontNamesField, kMetaPlain);
  transfer.Transfer(backupFonts, kFontBackupFontsField, kMetaPlain);
  transfer.Align();
  transfer.Transfer(renderMode, kFontRenderModeField, 0);
}

ORRERY_IMPLEMENT_TRANSFER(FontAsset)

void FontAsset::RegisterClass() { RegisterConcreteClass<FontAsset>(); }

FontAsset::FontAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {
  freeCorners.push_back(GlyphCorner{0, 0});
}

// FreeType reads a memory face from the caller's buffer without copying it. The faces opened from
// fontData therefore have to go here, before the members are destroyed.
FontAsset::~FontAsset() { faceCache.Clear(); }

void FontAsset::CleanupClass() { FontSystemShutdown(); }

void FontAsset::Reset() {
  Super::Reset();
  advanceScale = 1.0f;
  characterOffset = 0;
  characterMode = 0;
  lineSpacing = kDefaultFontLineSpacing;
}

// Truncates a usable size, so 12.7 becomes 12. NaN and negative sizes become 0, and sizes over
// kMaxGlyphPixelSize become that limit; each of these repairs is reported.
void FontAsset::SetStoredFontSize(float stored) {
  // Converting a float outside the int range (or NaN) is undefined: such
  // sizes, and sizes no glyph can be rendered at, are clamped.
  int32_t size = 0;
  bool repaired = false;
  // NaN needs its own test: both comparisons below are false for it, and it would reach the cast.
  if (std::isnan(stored)) {
    repaired = true;
  } else if (stored < 0.0f) {
    repaired = true;
  } else if (stored > static_cast<float>(kMaxGlyphPixelSize)) {
    size = kMaxGlyphPixelSize;
    repaired = true;
  } else {
    size = static_cast<int32_t>(stored);
  }
  if (repaired) {
    ReportErrorString(FormatString("Font \"%s\": the stored font size %g is not a usable pixel size; %d is used",
                                   GetName(), static_cast<double>(stored), size),
                      0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
  }
  fontSize = size;
}

// Turns a texture cut into N x N equal cells into ordinary glyph records, with sizes in pixels.
// For N = 16 and a texture 256 wide, a cell is 16 pixels, worldUnitsPerPixel becomes 1/16, each
// quad is 16 wide and lineSpacing is multiplied by 16. A font that was not a grid is left as it
// was read.
void FontAsset::ReadOlderGridForm(NamedFieldReader& reader) {
  bool isGrid = false;
  reader.Transfer(isGrid, kFontFormerIsGridField, 0);
  reader.Align();
  if (!isGrid) return;
  int32_t gridSize = 0;
  reader.Transfer(gridSize, kFontFormerGridSizeField, 0);
  // This stays 1 when there is no texture to measure a cell by, so the divisions below leave sizes
  // unchanged.
  worldUnitsPerPixel = 1.0f;
  TextureBase* gridTexture = dynamic_cast<TextureBase*>(texture.Resolve());
  if (gridTexture == nullptr) {
    if (auto* material = dynamic_cast<MaterialAsset*>(defaultMaterial.Resolve())) {
      gridTexture = dynamic_cast<TextureBase*>(material->GetTexture(MakePropertyNameId(kGridMaterialTextureProperty)));
    }
  }
  int64_t textureWidth = gridTexture != nullptr ? gridTexture->GetDataWidth() : 0;
  int64_t textureHeight = gridTexture != nullptr ? gridTexture->GetDataHeight() : 0;
  if (gridSize < 0) gridSize = 0;
  // A grid of N x N cells: N is bounded by the texture's side (a cell under
  // one pixel shows nothing), and without a texture by the largest atlas
  // side, so that N x N records never run away.
  const int64_t limit = gridTexture != nullptr ? std::max<int64_t>(std::min(textureWidth, textureHeight), 1)
                                               : static_cast<int64_t>(kMaxGlyphAtlasSide / 16);
  if (gridSize > limit) {
    ReportErrorString(FormatString("Font \"%s\": a grid of %d cells per side does not fit its texture; %d are used",
                                   GetName(), gridSize, static_cast<int32_t>(limit)),
                      0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    gridSize = static_cast<int32_t>(limit);
  }
  // The division is in whole pixels: a texture 100 wide with 16 cells gives 6, not 6.25. A
  // quotient of 0 is skipped because it would divide by zero.
  if (gridTexture != nullptr && gridSize != 0 && textureWidth / gridSize > 0) {
    worldUnitsPerPixel = 1.0f / static_cast<float>(textureWidth / gridSize);
  }
  std::vector<GridCharacterWidth> widths;
  reader.Transfer(widths, kFontFormerGridWidthsField, 0);
  const int64_t cells = int64_t{gridSize} * gridSize;
  const float s = gridSize != 0 ? 1.0f / static_cast<float>(gridSize) : 0.0f;
  glyphRecords.reserve(glyphRecords.size() + static_cast<size_t>(cells));
  for (int64_t i = 0; i < cells; ++i) {
    // Cells run left to right from the top row, while texture coordinates grow upwards. In a 16 x
    // 16 grid, cell 17 is column 1, row 1: left 0.0625, top 0.9375, bottom 0.875.
    const int64_t c = i % gridSize, r = i / gridSize;
    const float left = static_cast<float>(c) * s;
    const float top = 1.0f - static_cast<float>(r) * s;
    const float bottom = top - s;
    GlyphRecord record;
    record.index = static_cast<uint32_t>(i);
    record.atlasRect = Rect(left, bottom, (left + s) - left, top - bottom);
    record.quadRect = Rect(0.0f, 0.0f, 1.0f / worldUnitsPerPixel, kLegacyGridCellHeight / worldUnitsPerPixel);
    record.width = 1.0f / worldUnitsPerPixel;
    for (const GridCharacterWidth& pair : widths) {
      // Widths are listed by character code: with a characterOffset of 32, code 65 sets cell 33.
      // The 64-bit subtraction lets a code below the offset go negative and match no cell. If a
      // code is listed twice, the later width stays.
      if (static_cast<int64_t>(pair.code) - characterOffset == i) record.width = pair.width / worldUnitsPerPixel;
    }
    glyphRecords.push_back(record);
  }
  lineSpacing /= worldUnitsPerPixel;
}

// --- Lookup ---

void FontAsset::ReportStaticSizeRequest() const {
  ReportErrorString(FormatString("Font \"%s\": sizes and styles apply to dynamic fonts only", GetName()), 0, __FILE__,
                    __LINE__, kReportError, GetInstanceId());
}

// Files keyedCharacters[position], which must already be in the list, as must all records before
// it.
void FontAsset::IndexKeyedRecord(uint32_t position) {
  // The first record makes 64 slots. Position 31 still fits (32 * 2 = 64); position 32 needs 66
  // and doubles the index to 128. The nested calls cannot grow it again, since they file lower
  // positions into the larger index.
  if ((size_t{position} + 1) * 2 > keyIndex_.size()) {
    // Grow to keep the index at most half full, then file every record again.
    std::vector<KeySlot> grown(std::max<size_t>(64, keyIndex_.size() * 2));
    keyIndex_.swap(grown);
    for (uint32_t i = 0; i < position; ++i) IndexKeyedRecord(i);
  }
  const GlyphRecord& record = keyedCharacters[position];
  // The slot is looked up only after any growth, because the swap replaces the array. Positions
  // are stored plus one, so that 0 can mark an empty slot.
  KeySlot* slot = const_cast<KeySlot*>(FindKeySlot(record.index, record.size, record.style));
  *slot = KeySlot{record.index, record.size, record.style, position + 1};
}

bool FontAsset::HasCharacterForScript(uint32_t code) {
  // A dynamic font answers by the code alone, without asking whether a glyph record exists yet.
  if (IsDynamic()) return IsPrintableCharacter(code);
  return HasGlyph(code, 0, 0);
}

float FontAsset::GetCharacterAdvance(uint32_t code, int32_t size, uint32_t style) const {
  uint32_t index = 0;
  const GlyphRecord* record = LookupRecord(code, size, style, true, index);
  return record != nullptr ? record->width * advanceScale : 0.0f;
}

float FontAsset::GetLineSpacing(int32_t size) const {
  // lineSpacing belongs to fontSize and scales in proportion: 20 at size 16 gives 40 at size 32.
  // If either size is 0 there is no ratio, and the stored value is returned.
  if (size != 0 && fontSize != 0) {
    return static_cast<float>(static_cast<long double>(lineSpacing) * size / fontSize);
  }
  return lineSpacing;
}

// --- Maintenance ---

void FontAsset::FileRecord(const GlyphRecord& record) {
  // Size 0 stands for the font's own size. Here a later record with the same index replaces the
  // earlier one, unlike in the keyed list below.
  if (record.index < 256 && record.size == 0 && record.style == 0) {
    directCharacters[record.index] = record;
    return;
  }
  // The first record of a key stays (a later duplicate is not filed).
  if (FindKeySlot(record.index, record.size, record.style)->positionPlusOne != 0) return;
  keyedCharacters.push_back(record);
  IndexKeyedRecord(static_cast<uint32_t>(keyedCharacters.size() - 1));
}

// Both tables are emptied first; otherwise FileRecord would keep an old keyed record instead of
// the new one with the same key.
void FontAsset::RebuildCharacterLookup() {
  for (GlyphRecord& entry : directCharacters) entry = GlyphRecord{};
  keyedCharacters.clear();
  keyIndex_.clear();
  for (size_t i = 0; i < glyphRecords.size(); ++i) {
    GlyphRecord& record = glyphRecords[i];
    // An index of all ones means the record takes its place in the list as its index, so the sixth
    // record gets 5. The result is written back to glyphRecords.
    if (record.index == 0xFFFFFFFFu) record.index = static_cast<uint32_t>(i);
    FileRecord(record);
  }
}

void FontAsset::AddGlyphRecord(const Rect& atlas, const Rect& quad, float width, uint32_t code, bool rotatedIn,
                               int32_t size, uint32_t style) {
  GlyphRecord record;
  // Records are keyed by code minus characterOffset, as in the grid form: code 65 with offset 32
  // is filed under 33.
  record.index = code - static_cast<uint32_t>(characterOffset);
  record.atlasRect = atlas;
  record.quadRect = quad;
  record.width = width;
  record.rotated = rotatedIn;
  // The font's own size is filed as 0, so a plain glyph requested at exactly fontSize shares the
  // record of the default size and can use the direct table.
  record.size = size == fontSize ? 0 : size;
  record.style = style;
  record.lastUsedFrame = CurrentFontFrame();
  glyphRecords.push_back(record);
  FileRecord(record);
}

void FontAsset::SetFontNames(const std::vector<LabeledString>& names) {
  if (!IsDynamic()) {
    ReportErrorString(FormatString("Font \"%s\": font names belong to dynamic fonts", GetName()), 0, __FILE__,
                      __LINE__, kReportError, GetInstanceId());
    return;
  }
  // The same names return early, which keeps the glyphs already rendered; new names reset the
  // texture because its glyphs may come from other faces.
  if (names == fontNames) return;
  fontNames = names;
  ResetGlyphTexture();
}

void FontAsset::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  RebuildCharacterLookup();
  if (IsDynamic()) {
    if (fontNames.empty()) {
      ReportErrorString(FormatString("Font \"%s\": a dynamic font needs a font name; \"%s\" is used", GetName(),
                                     GetDefaultFontNames()[0].CStr()),
                        0, __FILE__, __LINE__, kReportError, GetInstanceId());
      // Added before the embedded face is loaded, so the embedded family goes in front of it and
      // the default remains as a later name.
      fontNames.push_back(GetDefaultFontNames()[0]);
    }
    LoadEmbeddedFace();
    ResetGlyphTexture();
  }
  if ((mode & 1) == 0) RefreshWorldTextMeshes();
}

void FontAsset::LoadEmbeddedFace() {
  if (fontData.empty()) return;
  FT_Library library = GetFontLibrary();
  FT_Face face = nullptr;
  if (library == nullptr ||
      FT_New_Memory_Face(library, fontData.data(), static_cast<FT_Long>(fontData.size()), 0, &face) != 0 ||
      face == nullptr) {
    ReportErrorString(FormatString("Font \"%s\": the embedded font data cannot be read; the font renders from its "
                                   "backup fonts and the system's fonts",
                                   GetName()),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  // The family goes to the front of the names unless it is already first, so loading again does
  // not add it twice.
  const std::string family = face->family_name != nullptr ? face->family_name : "";
  if (fontNames.empty() || fontNames[0].View() != family) fontNames.insert(fontNames.begin(), LabeledString(family));
  const uint32_t style = FaceGlyphStyle(face);
  faceCache.Store(FontFaceKey(family, style), face);
  // Embedded data that is, say, bold is filed under its bold key and also under style 0, so a
  // request for the regular style finds it too. A second face is opened so that each cache entry
  // has its own FT_Face; if that fails, only the styled entry exists.
  if (style != 0) {
    FT_Face regular = nullptr;
    if (FT_New_Memory_Face(library, fontData.data(), static_cast<FT_Long>(fontData.size()), 0, &regular) == 0 &&
        regular != nullptr) {
      faceCache.Store(FontFaceKey(family, 0), regular);
    }
  }
}

}  // namespace orrery
