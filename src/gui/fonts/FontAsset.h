// FontAsset (class 128): a static font (character records over a pre-made
// texture, with optional case folding) or a dynamic font (characterMode -2)
// that carries a TrueType or OpenType file and renders the glyphs a text
// asks for, at any pixel size and style, into its own 8-bit alpha atlas,
// finding characters its own face lacks in its backup fonts and the
// machine's fonts (FontLibrary.h).
//
// Stored form (every archive kind, field layout version 4): the name;
// characterOffset, advanceScale, lineSpacing, glyphSpacing, glyphMargin,
// characterMode, defaultMaterial, glyphRecords (a dynamic font writes none
// and drops what it reads), texture, kerningPairs, worldUnitsPerPixel,
// alignment, fontData, alignment, fontSize (as a float, read truncated),
// ascent, baseStyle, fontNames, backupFonts, alignment, renderMode.
//
// Values from content that could do harm are bounded: a stored fontSize
// that is not finite or outside [0, kMaxGlyphPixelSize] is clamped with one
// report naming the font; sizes that reach FreeType (requests, rich-text
// size tags) are clamped to kMaxGlyphPixelSize with one warning per font;
// the old grid form adds at most as many cells as its texture has pixels.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Rect.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "core/time/FrameTimeManager.h"
#include "gui/fonts/FontLibrary.h"
#include "gui/fonts/FontNames.h"
#include "gui/fonts/RichTextMarkup.h"

namespace orrery {

class ImageTexture;

// One character record.
struct GlyphRecord {
  static constexpr const char* kStoredTypeName = kGlyphRecordTypeName;
  static constexpr int32_t kStoredVersion = 2;
  // index, two rects, width, one byte padded to 4.
  static constexpr uint32_t kMinimumStoredBytes = 4 + 16 + 16 + 4 + 4;

  uint32_t index = 0xFFFFFFFFu;  // code minus characterOffset; -1 stored: the record's position
  Rect atlasRect;
  Rect quadRect;
  float width = 0.0f;
  int32_t size = 0;
  uint32_t style = 0;
  uint32_t lastUsedFrame = 0;
  bool rotated = false;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(kStoredVersion);
    transfer.Transfer(index, "index", 0);
    StoredRectView atlas{&atlasRect};
    transfer.Transfer(atlas, "atlasRect", 0);
    StoredRectView quad{&quadRect};
    transfer.Transfer(quad, "quadRect", 0);
    transfer.Transfer(width, "width", 0);
    if constexpr (TransferFunction::kIsNamedReading) {
      if (transfer.StoredVersionAtMost(kStoredVersion - 1)) width = quadRect.width;
    }
    transfer.Transfer(rotated, "rotated", 0);
    transfer.Align();
  }
};

struct KerningPair {
  static constexpr const char* kStoredTypeName = kKerningPairTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 8;
  uint16_t left = 0;
  uint16_t right = 0;
  float amount = 0.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(left, "left", 0);
    transfer.Transfer(right, "right", 0);
    transfer.Transfer(amount, "amount", 0);
  }
};

// A (code, width) pair of the old grid form.
struct GridCharacterWidth {
  static constexpr const char* kStoredTypeName = kGridWidthTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 8;
  int32_t code = 0;
  float width = 0.0f;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(code, "code", 0);
    transfer.Transfer(width, "width", 0);
  }
};

// An integer rectangle of the atlas packer.
struct GlyphCell {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
struct GlyphCorner {
  int32_t x = 0, y = 0;
};
struct GlyphCornerOrder {
  bool operator()(const GlyphCorner& a, const GlyphCorner& b) const {
    const int64_t sa = int64_t{a.x} + a.y, sb = int64_t{b.x} + b.y;
    return sa != sb ? sa < sb : a.x < b.x;
  }
};

// FreeType's view of one rendered glyph.
struct RenderedGlyph {
  const uint8_t* pixels = nullptr;  // none for an empty glyph or a failed render
  int32_t width = 0;
  int32_t rows = 0;
  int32_t pitch = 0;
  Rect quadRect;
  float advance = 0.0f;
  bool found = false;  // a face held the character
};

inline constexpr int32_t kDynamicCharacterMode = -2;
// The default line spacing (also the default worldUnitsPerPixel), the
// line-spacing increment of stored version 1 and the cell height of the old
// grid form, in cells.
inline constexpr float kDefaultFontLineSpacing = 0.1f;
inline constexpr float kVersion1LineSpacingIncrement = 0.1f;
inline constexpr float kLegacyGridCellHeight = 1.0f;
// The largest pixel size a glyph is rendered at; larger sizes are clamped
// (a 100,000-pixel glyph would ask FreeType for gigabytes).
inline constexpr int32_t kMaxGlyphPixelSize = 500;
// The largest glyph margin and spacing the packer takes.
inline constexpr int32_t kMaxGlyphPadding = 64;
// The largest atlas side.
inline constexpr uint32_t kMaxGlyphAtlasSide = 4096;

class FontAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(FontAsset, NamedAssetBase, 128)
  ORRERY_DECLARE_TRANSFER(FontAsset)
 public:
  static constexpr int32_t kStoredVersion = 4;

  FontAsset(AllocationLabel label, ObjectCreationMode mode);
  ~FontAsset() override;

  void Reset() override;
  void AfterLoad(int32_t mode) override;

  // The clean-up hook of the class (FontSystemShutdown).
  static void CleanupClass();

  bool IsDynamic() const { return characterMode == kDynamicCharacterMode; }

  // --- Character lookup ---
  // Defined below the class: the text layout and the atlas ask for every
  // character, and a call across the library costs as much as the lookup.
  inline void FindGlyph(uint32_t code, int32_t size, uint32_t style, Rect& quad, Rect& atlas,
                        bool& rotatedOut) const;
  inline bool HasGlyph(uint32_t code, int32_t size, uint32_t style);
  // HasGlyph (stamping the frame given), FindGlyph and GetCharacterAdvance
  // in one lookup: the layout's question for each character.
  [[gnu::always_inline]] inline bool FindUsedGlyph(uint32_t code, int32_t size, uint32_t style, uint32_t frame,
                                                   Rect& quad, Rect& atlas, bool& rotatedOut, float& advance);
  // FindGlyph and GetCharacterAdvance in one lookup.
  [[gnu::always_inline]] inline void GetGlyphMetrics(uint32_t code, int32_t size, uint32_t style, Rect& quad,
                                                     Rect& atlas, bool& rotatedOut, float& advance) const;
  bool HasCharacterForScript(uint32_t code);
  float GetCharacterAdvance(uint32_t code, int32_t size, uint32_t style) const;
  float GetLineSpacing(int32_t size) const;

  // --- Maintenance ---
  void RebuildCharacterLookup();
  void AddGlyphRecord(const Rect& atlas, const Rect& quad, float width, uint32_t code, bool rotatedIn, int32_t size,
                      uint32_t style);
  void SetFontNames(const std::vector<LabeledString>& names);
  void LoadEmbeddedFace();

  // --- Glyph rendering and the atlas ---
  // Renders what the text needs at the request's size and style, the tags
  // (ParseRichText) switching both for their spans.
  bool EnsureGlyphs(const uint16_t* chars, int32_t count, int32_t size, uint32_t style,
                    const std::vector<TextFormatRun>& runs = {});
  bool AddGlyph(uint32_t code, int32_t size, uint32_t style);
  // Renders with FreeType (no packing); the pixels stay valid until the next
  // render.
  RenderedGlyph RenderGlyph(uint32_t code, int32_t size, uint32_t style);
  // Packs a bitmap of the given size (pixels may be null: nothing uploaded)
  // and records it; what AddGlyph does after rendering.
  bool PlaceGlyph(uint32_t code, int32_t size, uint32_t style, const RenderedGlyph& glyph);
  bool ResetGlyphTexture();
  void GrowGlyphTexture(int32_t maxSize);
  void ResetPacker();
  bool CellFits(int32_t x, int32_t y, int32_t w, int32_t h) const;
  // A size as it reaches FreeType: 0 is fontSize; clamped to
  // [0, kMaxGlyphPixelSize] with one warning per font.
  int32_t UsableGlyphSize(int32_t size);
  // glyphMargin or glyphSpacing as the packer uses them: clamped to
  // [0, kMaxGlyphPadding] with one warning per font.
  int32_t UsableGlyphPadding(int32_t value);

  // --- Fields ---
  std::vector<KerningPair> kerningPairs;
  float advanceScale = 1.0f;
  float lineSpacing = kDefaultFontLineSpacing;
  int32_t glyphSpacing = 1;
  int32_t glyphMargin = 0;
  int32_t characterOffset = 0;
  int32_t fontSize = 0;
  int32_t characterMode = 0;
  ObjectRef defaultMaterial;
  ObjectRef texture;
  float worldUnitsPerPixel = kDefaultFontLineSpacing;
  std::vector<GlyphRecord> glyphRecords;
  // Records of the keys the direct table does not take (other codes, sizes
  // or styles), in filing order; found through an open-addressed index.
  std::vector<GlyphRecord> keyedCharacters;
  GlyphRecord directCharacters[256];
  std::vector<uint8_t> fontData;
  std::vector<LabeledString> fontNames;
  std::vector<ObjectRef> backupFonts;
  std::vector<GlyphCell> placedCells;
  std::vector<GlyphCorner> freeCorners;  // kept in GlyphCornerOrder
  size_t searchCursor = 0;
  uint32_t textureWidth = 256;
  uint32_t textureHeight = 256;
  uint32_t pageSide = 1;
  uint32_t pageIndex = 0;
  uint32_t baseStyle = 0;
  float ascent = 0.0f;
  int32_t renderMode = 0;
  FontFaceCache faceCache;

  // Counters tests and the benchmark read: atlas rebuilds, and pages the
  // packer moved on to.
  uint32_t rebuildCount = 0;
  uint32_t pageAdvances = 0;

 private:
  // The record of a key (null when missing); `index` receives the folded
  // index.
  [[gnu::always_inline]] inline const GlyphRecord* LookupRecord(uint32_t code, int32_t size, uint32_t style,
                                                                bool report, uint32_t& index) const;
  void ReportStaticSizeRequest() const;
  // HasGlyph with the frame stamp read once by the caller.
  inline bool HasGlyphAtFrame(uint32_t code, int32_t size, uint32_t style, uint32_t frame);
  // One slot of the index over keyedCharacters: the whole key, so a probe
  // compares without touching the record; position 0 marks an empty slot.
  struct KeySlot {
    uint32_t index = 0;
    int32_t size = 0;
    uint32_t style = 0;
    uint32_t positionPlusOne = 0;
  };
  static size_t KeyHash(uint32_t index, int32_t size, uint32_t style) {
    uint64_t h = (uint64_t{index} << 32) ^ (uint64_t{static_cast<uint32_t>(size)} << 8) ^ style;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
  }
  inline const KeySlot* FindKeySlot(uint32_t index, int32_t size, uint32_t style) const;
  void IndexKeyedRecord(uint32_t position);
  void FileRecord(const GlyphRecord& record);
  void ReadOlderGridForm(NamedFieldReader& reader);
  void SetStoredFontSize(float stored);
  ImageTexture* ResolveAtlasTexture();
  void UploadGlyph(const uint8_t* pixels, int32_t x, int32_t y, int32_t width, int32_t rows);
  void CollectCharactersInUse(std::vector<uint16_t>& chars, std::vector<int32_t>& sizes,
                              std::vector<uint32_t>& styles) const;

  std::vector<KeySlot> keyIndex_;  // power-of-two size, at most half full
  // The page's occupied pixels, one bit each (rows of occupancyWords_
  // words), kept beside placedCells so a fit test or a slide reads a few
  // words instead of every placed cell; rebuilt from placedCells whenever
  // the two disagree in page side or count.
  void SyncOccupancy();
  void MarkOccupied(const GlyphCell& cell);
  bool RowSpanFree(int32_t row, int32_t x, int32_t width) const;
  std::vector<uint64_t> occupancy_;
  uint32_t occupancySide_ = 0;
  uint32_t occupancyWords_ = 0;
  size_t occupancyCells_ = 0;
  // A glyph's pixels turned or made contiguous before the upload.
  std::vector<uint8_t> glyphScratch_;
  bool sizeClampReported_ = false;
  bool paddingReported_ = false;
  uint32_t packedPageSide_ = 1;
  bool imageUpdatesPending_ = false;
};

// The stored index of a code under a case-folding characterMode (1 upper,
// 2 lower): the low byte folded and read as a signed byte, as stored static
// fonts expect; other modes keep the code.
inline uint32_t FoldCharacterCode(uint32_t code, int32_t mode) {
  if (mode != 1 && mode != 2) return code;
  uint8_t low = static_cast<uint8_t>(code & 0xFF);
  if (mode == 1 && low >= 'a' && low <= 'z') low = static_cast<uint8_t>(low - 'a' + 'A');
  if (mode == 2 && low >= 'A' && low <= 'Z') low = static_cast<uint8_t>(low - 'A' + 'a');
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(low)));
}

// The frame stamp of used records (the frame-time manager's count). Inline:
// HasGlyph reads it for every character it is asked about.
inline uint32_t CurrentFontFrame() {
  const auto* manager = static_cast<const FrameTimeManager*>(
      GetManagerByIndexOfExactClass(kManagerSlotFrameTime, FrameTimeManager::kClassId));
  return manager != nullptr ? static_cast<uint32_t>(manager->GetFrameCount()) : 0u;
}

inline const FontAsset::KeySlot* FontAsset::FindKeySlot(uint32_t index, int32_t size, uint32_t style) const {
  static constexpr KeySlot kEmpty{};
  if (keyIndex_.empty()) return &kEmpty;
  const size_t mask = keyIndex_.size() - 1;
  for (size_t at = KeyHash(index, size, style) & mask;; at = (at + 1) & mask) {
    const KeySlot& slot = keyIndex_[at];
    if (slot.positionPlusOne == 0 || (slot.index == index && slot.size == size && slot.style == style)) return &slot;
  }
}

inline const GlyphRecord* FontAsset::LookupRecord(uint32_t code, int32_t size, uint32_t style, bool report,
                                                  uint32_t& index) const {
  index = FoldCharacterCode(code, characterMode) - static_cast<uint32_t>(characterOffset);
  if (size == fontSize) size = 0;
  if (!IsDynamic() && (size != 0 || style != 0)) {
    if (report) ReportStaticSizeRequest();
    size = 0;
    style = 0;
  }
  if (index < 256 && size == 0 && style == 0) return &directCharacters[index];
  const KeySlot* slot = FindKeySlot(index, size, style);
  return slot->positionPlusOne != 0 ? &keyedCharacters[slot->positionPlusOne - 1] : nullptr;
}

inline void FontAsset::FindGlyph(uint32_t code, int32_t size, uint32_t style, Rect& quad, Rect& atlas,
                                 bool& rotatedOut) const {
  uint32_t index = 0;
  const GlyphRecord* record = LookupRecord(code, size, style, true, index);
  if (record == nullptr) {
    quad = Rect();
    atlas = Rect();
    rotatedOut = false;
    return;
  }
  quad = record->quadRect;
  atlas = record->atlasRect;
  rotatedOut = record->rotated;
}

inline void FontAsset::GetGlyphMetrics(uint32_t code, int32_t size, uint32_t style, Rect& quad, Rect& atlas,
                                       bool& rotatedOut, float& advance) const {
  uint32_t index = 0;
  const GlyphRecord* record = LookupRecord(code, size, style, true, index);
  if (record == nullptr) {
    quad = Rect();
    atlas = Rect();
    rotatedOut = false;
    advance = 0.0f;
    return;
  }
  quad = record->quadRect;
  atlas = record->atlasRect;
  rotatedOut = record->rotated;
  advance = record->width * advanceScale;
}

inline bool FontAsset::FindUsedGlyph(uint32_t code, int32_t size, uint32_t style, uint32_t frame, Rect& quad,
                                     Rect& atlas, bool& rotatedOut, float& advance) {
  uint32_t index = 0;
  const GlyphRecord* record = LookupRecord(code, size, style, true, index);
  if (record == nullptr) {
    quad = Rect();
    atlas = Rect();
    rotatedOut = false;
    advance = 0.0f;
    return false;
  }
  quad = record->quadRect;
  atlas = record->atlasRect;
  rotatedOut = record->rotated;
  advance = record->width * advanceScale;
  // As HasGlyph: an unfilled direct entry counts as missing.
  const bool direct = record >= &directCharacters[0] && record < &directCharacters[256];
  if (direct && record->width == 0.0f && !(IsDynamic() && record->index == index)) return false;
  const_cast<GlyphRecord*>(record)->lastUsedFrame = frame;
  return true;
}

inline bool FontAsset::HasGlyph(uint32_t code, int32_t size, uint32_t style) {
  return HasGlyphAtFrame(code, size, style, CurrentFontFrame());
}

inline bool FontAsset::HasGlyphAtFrame(uint32_t code, int32_t size, uint32_t style, uint32_t frame) {
  uint32_t index = 0;
  const GlyphRecord* record = LookupRecord(code, size, style, true, index);
  if (record == nullptr) return false;
  const bool direct = record >= &directCharacters[0] && record < &directCharacters[256];
  // A direct entry of width 0 counts as missing, except on a dynamic font
  // when a record filled it: a character no face holds is recorded once,
  // with advance 0, and not rendered into a new cell at every request.
  if (direct && record->width == 0.0f && !(IsDynamic() && record->index == index)) return false;
  const_cast<GlyphRecord*>(record)->lastUsedFrame = frame;
  return true;
}

// How a request's rebuild reaches the rest of the system: the text-layout
// cache and the world text meshes install their hooks with the font
// classes (FontClassEntries.cpp); an empty hook does nothing.
using FontRebuildHook = void (*)();
using FontRebuildNotifier = void (*)(FontAsset& font);
void SetClearTextLayoutCacheHook(FontRebuildHook hook);
void SetRefreshWorldTextMeshesHook(FontRebuildHook hook);
void ClearTextLayoutCache();
void RefreshWorldTextMeshes();
// The script method raised after a rebuild (by default the engine's
// font-texture method on the font's script object).
void SetFontRebuildNotifier(FontRebuildNotifier notifier);
FontRebuildNotifier GetDefaultFontRebuildNotifier();

// Font smoothing for GlyphRasterMode 3: a reader of the per-user settings
// store that the shell installs; answers whether smoothing is on. Read once
// per run (ResetFontSmoothingSetting forgets the answer, for tests).
using FontSmoothingReader = bool (*)();
void SetFontSmoothingReader(FontSmoothingReader reader);
void ResetFontSmoothingSetting();
// FreeType load flags of a GlyphRasterMode (the size is not used).
int32_t GetGlyphLoadFlags(int32_t size, int32_t mode);

// Whether glyph uploads go through the texture's processor-side image
// (applied once per request) instead of device region updates.
void SetGlyphUpdatesThroughImage(bool throughImage);
bool GlyphUpdatesThroughImage();

}  // namespace orrery
