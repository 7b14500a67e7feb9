// Glyph rendering through FreeType and the glyph atlas of dynamic fonts.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/time/ColorSpaceSetting.h"
#include "gui/fonts/FontAsset.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptManager.h"
#include "script/ScriptMethodCall.h"
#include "script/ScriptObjectBinding.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace orrery {

namespace {

// Process-wide state shared by all fonts: the callbacks other parts install, the cached smoothing
// answer, the upload route and the depth of nested rebuild notifications. The notifierSet flag
// separates "no one chose a notifier", which means the script method is raised, from "null was
// chosen", which means nothing is raised.
struct FontHooks {
  FontRebuildHook clearLayouts = nullptr;
  FontRebuildHook refreshWorldText = nullptr;
  FontRebuildNotifier notifier = nullptr;
  bool notifierSet = false;
  FontSmoothingReader smoothingReader = nullptr;
  int32_t smoothingState = -1;  // -1 unread, 0 off, 1 on
  bool updatesThroughImage = false;
  int32_t rebuildNesting = 0;
  bool badModeReported = false;
};

// A function-local static is built on first use, so the setters below work even when they are
// called before this unit's globals would have been initialized.
FontHooks& Hooks() {
  static FontHooks hooks;
  return hooks;
}

// Smears the highest set bit of v - 1 downwards and adds one, so 100 gives 128 and 128 stays 128.
// Zero wraps around and comes back as 0; ResetGlyphTexture and GrowGlyphTexture absorb that by
// taking the larger of the result and the current page side.
uint32_t NextPowerOfTwo(uint32_t v) {
  v -= 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

// The default notifier. It does nothing when there is no script manager, the manager has no such
// method, or no script object can be had for the font, so fonts also work without scripting.
void InvokeScriptRebuildMethod(FontAsset& font) {
  ScriptManager* manager = GetScriptManager();
  const ScriptMethodRecord* method = manager != nullptr ? manager->GetEngineMethod(kEngineFontRebuiltMethod) : nullptr;
  if (method == nullptr) return;
  ScriptObject* object = GetOrCreateScriptObject(&font);
  if (object == nullptr) return;
  ScriptMethodCall call(method);
  call.target = object;
  call.Invoke();
}

}  // namespace

void SetClearTextLayoutCacheHook(FontRebuildHook hook) { Hooks().clearLayouts = hook; }
void SetRefreshWorldTextMeshesHook(FontRebuildHook hook) { Hooks().refreshWorldText = hook; }
void ClearTextLayoutCache() {
  if (Hooks().clearLayouts != nullptr) Hooks().clearLayouts();
}
void RefreshWorldTextMeshes() {
  if (Hooks().refreshWorldText != nullptr) Hooks().refreshWorldText();
}
void SetFontRebuildNotifier(FontRebuildNotifier notifier) {
  Hooks().notifier = notifier;
  Hooks().notifierSet = true;
}
FontRebuildNotifier GetDefaultFontRebuildNotifier() { return &InvokeScriptRebuildMethod; }

// A new reader also drops the cached answer, so the next glyph rendered in mode 3 asks the new
// reader.
void SetFontSmoothingReader(FontSmoothingReader reader) {
  Hooks().smoothingReader = reader;
  Hooks().smoothingState = -1;
}
void ResetFontSmoothingSetting() { Hooks().smoothingState = -1; }

// The result serves twice in RenderGlyph: as the load flags, and, through its bits 16 to 19, as
// the render mode. Modes 0 and 1 leave those bits zero, which selects normal 8-bit smoothing; the
// mono target selects one-bit rendering.
int32_t GetGlyphLoadFlags(int32_t size, int32_t mode) {
  (void)size;
  switch (mode) {
    case 0:
      return FT_LOAD_NO_HINTING;
    case 1:
      return FT_LOAD_DEFAULT;
    case 2:
      return static_cast<int32_t>(FT_LOAD_TARGET_MONO);
    case 3: {
      FontHooks& hooks = Hooks();
      // With no reader installed smoothing counts as on. The answer is kept until the reader is
      // replaced or the setting is reset, so glyphs already in an atlas do not follow a later
      // change.
      if (hooks.smoothingState < 0) {
        hooks.smoothingState = hooks.smoothingReader == nullptr || hooks.smoothingReader() ? 1 : 0;
      }
      return hooks.smoothingState == 1 ? FT_LOAD_DEFAULT : static_cast<int32_t>(FT_LOAD_TARGET_MONO);
    }
    default:
      // The flag is shared by all fonts, so one bad mode is reported per run, not one per glyph or
      // per font.
      if (!Hooks().badModeReported) {
        Hooks().badModeReported = true;
        ReportErrorString(FormatString("Font raster mode %d is not one of 0-3; glyphs are rendered with one bit",
                                       mode),
                          0, __FILE__, __LINE__, kReportError, 0);
      }
      return static_cast<int32_t>(FT_LOAD_TARGET_MONO);
  }
}

void SetGlyphUpdatesThroughImage(bool throughImage) { Hooks().updatesThroughImage = throughImage; }
bool GlyphUpdatesThroughImage() { return Hooks().updatesThroughImage; }

// Zero is replaced by fontSize before the range test, so a fontSize out of range is clamped too.
// For example 600 becomes 500 and -3 becomes 0. EnsureGlyphs already passes clamped sizes on;
// RenderGlyph calls this again for direct callers.
int32_t FontAsset::UsableGlyphSize(int32_t size) {
  if (size == 0) size = fontSize;
  if (size < 0 || size > kMaxGlyphPixelSize) {
    const int32_t usable = std::clamp(size, 0, kMaxGlyphPixelSize);
    if (!sizeClampReported_) {
      sizeClampReported_ = true;
      ReportErrorString(FormatString("Font \"%s\": glyph size %d is outside 0-%d; %d is used", GetName(), size,
                                     kMaxGlyphPixelSize, usable),
                        0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
    }
    size = usable;
  }
  return size;
}

// Finds a face, sets its transform and size, loads and renders the glyph, and brings the bitmap to
// 8-bit gray. Each failure returns an empty result with found false. The pixels belong to
// FreeType's glyph slot or to the shared conversion bitmap, so they must be used before another
// glyph is rendered.
RenderedGlyph FontAsset::RenderGlyph(uint32_t code, int32_t size, uint32_t style) {
  RenderedGlyph out;
  size = UsableGlyphSize(size);
  FT_Face face = FindFontFace(faceCache, fontNames, backupFonts, style, code);
  if (face == nullptr) {
    auto* fallback = dynamic_cast<FontAsset*>(GetBuiltinResources().Find(kClassId, kBuiltinFontName));
    // The built-in font is a last resort: its face cache and backup fonts are searched, but still
    // under this font's names. The test against this keeps the built-in font from repeating its
    // own failed search.
    if (fallback != nullptr && fallback != this) {
      face = FindFontFace(fallback->faceCache, fontNames, fallback->backupFonts, style, code);
    }
  }
  if (face == nullptr) return out;
  const uint32_t faceStyle = FaceGlyphStyle(face);
  FT_Matrix transform;
  transform.xx = (style & kGlyphStyleBold) != 0 && (faceStyle & kGlyphStyleBold) == 0 ? 0x14000 : 0x10000;
  transform.xy = (style & kGlyphStyleItalic) != 0 && (faceStyle & kGlyphStyleItalic) == 0 ? 0x4000 : 0;
  transform.yx = 0;
  transform.yy = 0x10000;
  // The transform stays on the face, and a cached face serves many styles, so it is set for every
  // glyph, even when it is the identity.
  FT_Set_Transform(face, &transform, nullptr);
  // Sizes are in 1/64 point; at 72 dots per inch a point is one pixel, so the size is a pixel
  // size. A width of 0 means "same as the height".
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size) * 64, 72, 72) != 0) return out;
  const FT_UInt glyphIndex = FT_Get_Char_Index(face, code);
  if (glyphIndex == 0) return out;
  const int32_t flags = GetGlyphLoadFlags(size, renderMode);
  if (FT_Load_Glyph(face, glyphIndex, flags) != 0) return out;
  FT_GlyphSlot slot = face->glyph;
  // A face with embedded bitmaps may deliver a finished bitmap, which needs no rendering.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(slot, static_cast<FT_Render_Mode>((flags >> 16) & 15)) != 0) {
    return out;
  }
  FT_Bitmap* bitmap = &slot->bitmap;
  if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY) {
    FT_Bitmap* converted = GetGlyphConversionBitmap();
    if (FT_Bitmap_Convert(GetFontLibrary(), bitmap, converted, 4) != 0) return out;
    // The conversion leaves raw gray levels of 0 to num_grays - 1, which must be stretched to 0 to
    // 255 to serve as alpha. One-bit glyphs have 2 levels and the factor 255; 16 levels give the
    // factor 17, so level 15 becomes 255.
    if (converted->num_grays != 256 && converted->num_grays > 1) {
      const uint32_t factor = 255u / (converted->num_grays - 1u);
      const size_t bytes = static_cast<size_t>(converted->rows) * static_cast<size_t>(std::abs(converted->pitch));
      for (size_t i = 0; i < bytes; ++i) converted->buffer[i] = static_cast<uint8_t>(converted->buffer[i] * factor);
    }
    bitmap = converted;
  }
  out.found = true;
  out.width = static_cast<int32_t>(bitmap->width);
  out.rows = static_cast<int32_t>(bitmap->rows);
  out.pitch = bitmap->pitch;
  // The quad starts at the bitmap's top edge measured against the font's ascent, and its height is
  // negative because it runs downwards from there.
  out.quadRect = Rect(static_cast<float>(slot->bitmap_left), static_cast<float>(slot->bitmap_top) - ascent,
                      static_cast<float>(bitmap->width), -static_cast<float>(bitmap->rows));
  // The advance is in 1/64 pixel and is rounded to whole pixels: 650 is 10.16 pixels and gives 10,
  // 672 is 10.5 and gives 11.
  out.advance = std::floor(static_cast<float>(slot->metrics.horiAdvance) / 64.0f + 0.5f);
  // PlaceGlyph steps through the rows with the pitch as an unsigned offset, so pixels are handed
  // out only for a positive pitch. A blank such as a space keeps found and its advance but has no
  // pixels.
  if (out.width != 0 && out.rows != 0 && out.pitch > 0) out.pixels = bitmap->buffer;
  return out;
}

// The base style affects only the rendering; the record is filed under the style asked for, so a
// later lookup with the same arguments finds it. A character without a glyph is placed as an empty
// one and leaves a record with advance 0.
bool FontAsset::AddGlyph(uint32_t code, int32_t size, uint32_t style) {
  RenderedGlyph glyph = RenderGlyph(code, size, style | baseStyle);
  if (!glyph.found) {
    glyph = RenderedGlyph{};
  }
  return PlaceGlyph(code, size, style, glyph);
}

int32_t FontAsset::UsableGlyphPadding(int32_t value) {
  if (value >= 0 && value <= kMaxGlyphPadding) return value;
  if (!paddingReported_) {
    paddingReported_ = true;
    ReportErrorString(FormatString("Font \"%s\": glyph margin %d or spacing %d is outside 0-%d; the nearest is used",
                                   GetName(), glyphMargin, glyphSpacing, kMaxGlyphPadding),
                      0, __FILE__, __LINE__, kReportWarning, GetInstanceId());
  }
  return std::clamp(value, 0, kMaxGlyphPadding);
}

// Turns a wide bitmap upright, finds a cell in the current or a following page, uploads the pixels
// and files the record. A false result means the atlas has no room, and EnsureGlyphs answers it by
// rebuilding. Call it only while the pixels of the glyph are still valid.
bool FontAsset::PlaceGlyph(uint32_t code, int32_t size, uint32_t style, const RenderedGlyph& glyph) {
  int32_t width = glyph.width, rows = glyph.rows;
  const uint8_t* pixels = glyph.pixels;
  bool isRotated = false;
  std::vector<uint8_t>& buffer = glyphScratch_;
  // Glyphs wider than tall are stored on their side, so that cells are never wider than tall
  // before padding. The quad keeps the glyph's true shape, and the record's rotated flag tells
  // readers to turn the texture coordinates.
  if (pixels != nullptr && width > rows) {
    buffer.resize(static_cast<size_t>(width) * static_cast<size_t>(rows));
    for (int32_t j = 0; j < rows; ++j) {
      for (int32_t i = 0; i < width; ++i) {
        // The buffer's rows are as long as the old column count. For a bitmap 3 wide and 2 high,
        // the first pixel goes to 2 * 2 + 1 = 5, the last byte, and the last pixel goes to byte 0.
        buffer[static_cast<size_t>(width - 1 - i) * rows + static_cast<size_t>(rows - 1 - j)] =
            pixels[static_cast<size_t>(j) * glyph.pitch + i];
      }
    }
    std::swap(width, rows);
    isRotated = true;
    pixels = buffer.data();
  } else if (pixels != nullptr && glyph.pitch > width) {
    // FreeType may pad its rows, while UploadGlyph takes rows exactly width bytes apart, so the
    // padding is dropped here. A bitmap without padding is uploaded straight from FreeType's
    // buffer.
    buffer.resize(static_cast<size_t>(width) * static_cast<size_t>(rows));
    for (int32_t j = 0; j < rows; ++j) {
      std::memcpy(&buffer[static_cast<size_t>(j) * width], pixels + static_cast<size_t>(j) * glyph.pitch,
                  static_cast<size_t>(width));
    }
    pixels = buffer.data();
  } else if (pixels == nullptr && width > rows) {
    // Without pixels there is nothing to turn, but the cell and the flag must come out as they
    // would for the same glyph with pixels.
    std::swap(width, rows);
    isRotated = true;
  }
  // Margin and spacing come from content: negative ones would put pixels
  // outside their cells (and outside the texture), huge ones overflow.
  const int32_t margin = UsableGlyphPadding(glyphMargin);
  const int32_t spacing = UsableGlyphPadding(glyphSpacing);
  Rect quad = glyph.quadRect;
  // The height is negative, so subtracting enlarges the quad: with a margin of 2, a height of -10
  // becomes -14. The quad must grow exactly as the atlas rectangle does below, or the glyph would
  // be drawn scaled.
  quad = Rect(quad.x - static_cast<float>(margin), quad.y + static_cast<float>(margin),
              quad.width + 2.0f * static_cast<float>(margin), quad.height - 2.0f * static_cast<float>(margin));
  // The cell holds the margin on both sides but the spacing once, at its right and lower edge. A
  // width of 10 with margin 2 and spacing 1 takes 15 pixels, of which the atlas rectangle covers
  // 14.
  const int32_t cw = width + spacing + 2 * margin;
  const int32_t ch = rows + spacing + 2 * margin;

  // Search the corners of the current page, then the following pages. A
  // cell larger than a page fits in none: it fails at once instead of
  // walking every page (a font of size 0 has pages of one pixel, 65,536 of
  // them in a 256 x 256 texture).
  const uint32_t pages = pageSide != 0 ? (textureHeight / pageSide) * (textureWidth / pageSide) : 0;
  if (static_cast<int64_t>(cw) > int64_t{pageSide} || static_cast<int64_t>(ch) > int64_t{pageSide}) return false;
  SyncOccupancy();
  // An index equal to the corner count means "nothing found yet".
  size_t used = freeCorners.size();
  size_t start = std::min(searchCursor, freeCorners.size());
  for (;;) {
    for (size_t i = start; i < freeCorners.size(); ++i) {
      if (CellFits(freeCorners[i].x, freeCorners[i].y, cw, ch)) {
        used = i;
        break;
      }
    }
    if (used != freeCorners.size()) break;
    // The search began at the cursor left by the last placement, so the corners before it are
    // still untried; go round once from the first corner before giving up the page.
    if (start != 0) {
      start = 0;
      searchCursor = 0;
      continue;
    }
    // A page is left for good: its cells and corners are forgotten, while its glyphs keep their
    // records. The fresh page has one corner at its origin, and the cell is known to be no larger
    // than a page, so the next round succeeds.
    if (pageIndex + 1 < pages) {
      ++pageIndex;
      ++pageAdvances;
      ResetPacker();
      SyncOccupancy();
      start = 0;
      continue;
    }
    return false;
  }
  int32_t x = freeCorners[used].x, y = freeCorners[used].y;
  // Slide left while the cell still fits one column further, then up: it
  // stops at the nearest occupied pixel in its way (or the page's edge).
  // The cell fits where it is, so an occupied pixel left of it in its rows
  // belongs to a cell wholly left of it, and likewise above.
  int32_t left = 0;
  for (int32_t row = y; row < y + ch; ++row) {
    const uint64_t* words = &occupancy_[static_cast<size_t>(row) * occupancyWords_];
    for (int32_t column = x - 1; column >= left;) {
      const int32_t word = column >> 6;
      // Keeps the bits of columns 0 to column within this word. The highest one left is the
      // nearest occupied pixel: with column 9 and pixels 0 to 4 taken, the leading zeros number 59
      // and left becomes 63 - 59 + 1 = 5.
      const uint64_t bits = words[word] & (~0ull >> (63 - (column & 63)));
      if (bits != 0) {
        left = std::max(left, (word << 6) + 63 - __builtin_clzll(bits) + 1);
        break;
      }
      column = (word << 6) - 1;
    }
  }
  x = left;
  int32_t top = 0;
  // The upward slide uses the x found by the left slide, so the two cannot be swapped without
  // changing the packing.
  for (int32_t row = y - 1; row >= 0; --row) {
    if (!RowSpanFree(row, x, cw)) {
      top = row + 1;
      break;
    }
  }
  y = top;
  // The cell must be in placedCells before MarkOccupied runs, because that takes over the list's
  // size as the count the bitmap stands for.
  placedCells.push_back(GlyphCell{x, y, cw, ch});
  MarkOccupied(placedCells.back());
  freeCorners.erase(freeCorners.begin() + static_cast<std::ptrdiff_t>(used));
  const bool atEnd = used >= freeCorners.size();
  // The next search should go on from the corner after the one just used. It is remembered by
  // value, because the insertions below can shift its index.
  const GlyphCorner follower = atEnd ? GlyphCorner{} : freeCorners[used];
  for (const GlyphCorner corner : {GlyphCorner{x + cw, y}, GlyphCorner{x, y + ch}}) {
    auto at = std::lower_bound(freeCorners.begin(), freeCorners.end(), corner, GlyphCornerOrder{});
    // The order compares x + y and then x, so two corners rank equal only when they are the same
    // point, and looking at the lower bound alone is enough to keep duplicates out.
    if (at == freeCorners.end() || at->x != corner.x || at->y != corner.y) freeCorners.insert(at, corner);
  }
  if (atEnd) {
    searchCursor = freeCorners.size();
  } else {
    searchCursor = static_cast<size_t>(
        std::lower_bound(freeCorners.begin(), freeCorners.end(), follower, GlyphCornerOrder{}) - freeCorners.begin());
  }
  // A page side larger than the texture's height gives no whole page, yet the loop can still place
  // a cell; this stops it from being uploaded or recorded.
  if (pageIndex >= pages) return false;
  // Pages are numbered along the rows of the texture. In a 256 x 256 atlas with pages of 128, page
  // 3 starts at x = 384 % 256 = 128 and y = 128 * (384 / 256) = 128.
  x += static_cast<int32_t>((pageIndex * pageSide) % textureWidth);
  y += static_cast<int32_t>(pageSide * ((pageIndex * pageSide) / textureWidth));
  if (pixels != nullptr) UploadGlyph(pixels, x + margin, y + margin, width, rows);
  // The rectangle is in fractions of the texture, includes the margin but not the spacing, and
  // starts at the cell's far row edge with a negative height. ResetGlyphTexture drops all records
  // because these fractions hold for one texture size only.
  const Rect atlas(static_cast<float>(x) / static_cast<float>(textureWidth),
                   static_cast<float>(y + 2 * margin + rows) / static_cast<float>(textureHeight),
                   static_cast<float>(width + 2 * margin) / static_cast<float>(textureWidth),
                   -static_cast<float>(rows + 2 * margin) / static_cast<float>(textureHeight));
  AddGlyphRecord(atlas, quad, glyph.advance, code, isRotated, size, style);
  return true;
}

ImageTexture* FontAsset::ResolveAtlasTexture() { return dynamic_cast<ImageTexture*>(texture.Resolve()); }

// Expects rows packed without gaps. Writes either to the texture's own image, which EnsureGlyphs
// applies once at the end of the request, or directly to the device texture.
void FontAsset::UploadGlyph(const uint8_t* pixels, int32_t x, int32_t y, int32_t width, int32_t rows) {
  ImageTexture* atlas = ResolveAtlasTexture();
  if (atlas == nullptr) return;
  if (GlyphUpdatesThroughImage()) {
    // The copy below does no bounds checks of its own, so the image must match the size this font
    // packs for and hold the whole glyph.
    uint8_t* image = atlas->GetPixelData();
    if (image == nullptr || atlas->GetFormat() != kFormatAlpha8 || atlas->GetDataWidth() != int32_t(textureWidth) ||
        atlas->GetDataHeight() != int32_t(textureHeight) || x + width > int32_t(textureWidth) ||
        y + rows > int32_t(textureHeight)) {
      return;
    }
    for (int32_t j = 0; j < rows; ++j) {
      std::memcpy(image + static_cast<size_t>(y + j) * textureWidth + x, pixels + static_cast<size_t>(j) * width,
                  static_cast<size_t>(width));
    }
    imageUpdatesPending_ = true;
    return;
  }
  RenderDevice* device = GetRenderDevice();
  if (device == nullptr) return;
  const int32_t colorSpace = GetColorSpaceSetting() == 1 ? atlas->GetColorSpace() : 0;
  device->UpdateTexture2DRegion(atlas->GetTextureId(), pixels, width * rows, 0, x, y, width, rows, kFormatAlpha8,
                                colorSpace);
}

// Tests a cell in page coordinates, not texture coordinates. When the occupancy bits do not match
// the page side and cell count, it compares against each placed cell instead, since a const method
// cannot rebuild them.
bool FontAsset::CellFits(int32_t x, int32_t y, int32_t w, int32_t h) const {
  if (x < 0 || y < 0) return false;
  if (int64_t{x} + w > int64_t{pageSide} || int64_t{y} + h > int64_t{pageSide}) return false;
  if (occupancySide_ != pageSide || occupancyCells_ != placedCells.size()) {
    for (const GlyphCell& c : placedCells) {
      // The edges are half-open, so cells that only touch do not collide: a cell at x 0 with width
      // 15 leaves x 15 free.
      if (x < c.x + c.width && y < c.y + c.height && c.x < x + w && c.y < y + h) return false;
    }
    return true;
  }
  // The corner rows first: most cells that do not fit overlap there.
  if (h > 0 && (!RowSpanFree(y, x, w) || !RowSpanFree(y + h - 1, x, w))) return false;
  for (int32_t row = y + 1; row < y + h - 1; ++row) {
    if (!RowSpanFree(row, x, w)) return false;
  }
  return true;
}

// Tests a span of one row 64 pixels at a time. The caller must have synced the occupancy and kept
// the span inside the page. For x 60 and width 10, the first word is masked to bits 60 to 63 and
// the second to bits 0 to 5.
bool FontAsset::RowSpanFree(int32_t row, int32_t x, int32_t width) const {
  if (width <= 0) return true;
  const uint64_t* words = &occupancy_[static_cast<size_t>(row) * occupancyWords_];
  const int32_t last = x + width - 1;
  for (int32_t word = x >> 6; word <= last >> 6; ++word) {
    uint64_t mask = ~0ull;
    if (word == x >> 6) mask &= ~0ull << (x & 63);
    if (word == last >> 6) mask &= ~0ull >> (63 - (last & 63));
    if ((words[word] & mask) != 0) return false;
  }
  return true;
}

// Sets the cell's bits, clipped to the page, including its margin and spacing. The bitmap must
// already have the side and row length of the current page.
void FontAsset::MarkOccupied(const GlyphCell& cell) {
  occupancyCells_ = placedCells.size();
  const int32_t x0 = std::max(cell.x, 0), y0 = std::max(cell.y, 0);
  const int32_t x1 = std::min<int64_t>(int64_t{cell.x} + cell.width, occupancySide_) - 1;
  const int32_t y1 = std::min<int64_t>(int64_t{cell.y} + cell.height, occupancySide_) - 1;
  for (int32_t row = y0; row <= y1; ++row) {
    uint64_t* words = &occupancy_[static_cast<size_t>(row) * occupancyWords_];
    for (int32_t word = x0 >> 6; word <= x1 >> 6 && x0 <= x1; ++word) {
      uint64_t mask = ~0ull;
      if (word == x0 >> 6) mask &= ~0ull << (x0 & 63);
      if (word == x1 >> 6) mask &= ~0ull >> (63 - (x1 & 63));
      words[word] |= mask;
    }
  }
}

void FontAsset::SyncOccupancy() {
  if (occupancySide_ == pageSide && occupancyCells_ == placedCells.size()) return;
  occupancySide_ = pageSide;
  // Rounds up to whole words: a side of 100 takes 2 words per row, a side of 256 takes 4.
  occupancyWords_ = (pageSide + 63) / 64;
  occupancy_.assign(static_cast<size_t>(occupancyWords_) * pageSide, 0);
  occupancyCells_ = 0;
  for (size_t i = 0; i < placedCells.size(); ++i) {
    MarkOccupied(placedCells[i]);
  }
  occupancyCells_ = placedCells.size();
}

// Starts an empty page whose only candidate corner is the origin. The page index is left to the
// caller: PlaceGlyph has just advanced it, ResetGlyphTexture sets it to 0.
void FontAsset::ResetPacker() {
  freeCorners.assign(1, GlyphCorner{0, 0});
  placedCells.clear();
  searchCursor = 0;
  // Forget the occupancy; the next placement clears it at the page's side.
  occupancySide_ = 0;
}

// Empties the atlas at the current textureWidth and textureHeight. Records, pixels and packing go
// together, since a record that outlived its pixels would point at another glyph. Whoever needs
// the characters in use must collect them before this call.
bool FontAsset::ResetGlyphTexture() {
  glyphRecords.clear();
  RebuildCharacterLookup();
  int32_t deviceMax = GetGraphicsCapabilities().maxTextureSize;
  if (deviceMax <= 0) deviceMax = static_cast<int32_t>(kMaxGlyphAtlasSide);
  const uint32_t maxSize = std::min(static_cast<uint32_t>(deviceMax), kMaxGlyphAtlasSide);
  if (textureWidth > maxSize || textureHeight > maxSize) {
    ReportErrorString(FormatString("Font \"%s\": the font texture would be larger than the largest texture (%u)",
                                   GetName(), maxSize),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    textureWidth = textureHeight = maxSize;
    // The texture and its packing stay as they were: so does the page side
    // they were packed with (growth may have raised it).
    pageSide = packedPageSide_;
    return false;
  }
  ImageTexture* atlas = ResolveAtlasTexture();
  if (atlas == nullptr) return false;
  const bool throughImage = GlyphUpdatesThroughImage();
  atlas->SetReadable(true);
  // The storage is made anew only when its size or format differs or it has no pixels; a rebuild
  // at the same size reuses it.
  if (atlas->GetDataWidth() != int32_t(textureWidth) || atlas->GetDataHeight() != int32_t(textureHeight) ||
      atlas->GetFormat() != kFormatAlpha8 || atlas->GetPixelData() == nullptr) {
    if (!atlas->InitTexture(int32_t(textureWidth), int32_t(textureHeight), kFormatAlpha8, 0, 1)) return false;
  }
  if (uint8_t* image = atlas->GetPixelData()) {
    std::memset(image, 0, static_cast<size_t>(textureWidth) * textureHeight);
  }
  atlas->Apply(false, false);
  if (!throughImage) {
    // The device copy is the atlas from here on; clear it as a whole.
    if (RenderDevice* device = GetRenderDevice()) {
      std::vector<uint8_t> zeros(static_cast<size_t>(textureWidth) * textureHeight, 0);
      const int32_t colorSpace = GetColorSpaceSetting() == 1 ? atlas->GetColorSpace() : 0;
      device->UpdateTexture2DRegion(atlas->GetTextureId(), zeros.data(), static_cast<int32_t>(zeros.size()), 0, 0, 0,
                                    int32_t(textureWidth), int32_t(textureHeight), kFormatAlpha8, colorSpace);
    }
  }
  ResetPacker();
  pageIndex = 0;
  const uint32_t wanted = NextPowerOfTwo(static_cast<uint32_t>(std::max(fontSize, 0)) * 8u);
  // The page side is at least eight times the font size rounded up to a power of two, so 16 gives
  // 128 and 20 gives 256. It never drops below what growth has set, except to stay within the
  // texture's width.
  pageSide = std::min(textureWidth, std::max(pageSide, wanted));
  packedPageSide_ = pageSide;
  return true;
}

// Changes only the wanted dimensions; ResetGlyphTexture applies them. The sides double in turn,
// the height first when they are equal: 256 x 256, 256 x 512, 512 x 512.
void FontAsset::GrowGlyphTexture(int32_t maxSize) {
  if (textureWidth < textureHeight) {
    textureWidth *= 2;
  } else {
    textureHeight *= 2;
  }
  const uint32_t wanted = NextPowerOfTwo(static_cast<uint32_t>(std::clamp(maxSize, 0, kMaxGlyphPixelSize)) * 4u);
  // Pages must also hold the largest glyph of the request, which may far exceed fontSize: a size
  // of 100 asks for 400 and so for pages of 512, as far as the width allows.
  pageSide = std::min(textureWidth, std::max(pageSide, wanted));
}

// Appends the characters stamped in this frame to the request's text, so that a rebuild also keeps
// the glyphs other texts have already asked for in the frame. The three lists stay parallel.
void FontAsset::CollectCharactersInUse(std::vector<uint16_t>& chars, std::vector<int32_t>& sizes,
                                       std::vector<uint32_t>& styles) const {
  // The lookup tables hold the stamps requests leave (the record list keeps
  // the frame each glyph was made in).
  const uint32_t frame = CurrentFontFrame();
  // The request's own characters get size -1, which tells EnsureGlyphs to take their size and
  // style from the tags instead.
  sizes.assign(chars.size(), -1);
  styles.assign(chars.size(), 0xFFFFFFFFu);
  const auto take = [&](const GlyphRecord& record) {
    if (record.index == 0xFFFFFFFFu || record.lastUsedFrame != frame) return;
    chars.push_back(static_cast<uint16_t>(record.index + static_cast<uint32_t>(characterOffset)));
    sizes.push_back(record.size);
    styles.push_back(record.style);
  };
  for (const GlyphRecord& record : directCharacters) take(record);
  for (const GlyphRecord& record : keyedCharacters) take(record);
}

// Goes through the text and adds what is missing. When a glyph finds no room, the atlas is emptied
// and the walk starts again from the first character; the first rebuild keeps the size and drops
// glyphs unused in this frame, and each later one grows the texture. It ends when a whole pass
// succeeds or ResetGlyphTexture refuses.
bool FontAsset::EnsureGlyphs(const uint16_t* chars, int32_t count, int32_t size, uint32_t style,
                             const std::vector<TextFormatRun>& runs) {
  if (!IsDynamic()) return true;
  if (ResolveAtlasTexture() == nullptr && !ResetGlyphTexture()) return false;
  if (count < 0 || (count > 0 && chars == nullptr)) count = 0;
  bool added = false;
  bool rebuilt = false;
  int32_t maxSize = 0;
  // The request's own text until a rebuild puts the characters in use
  // behind it.
  const uint16_t* units = chars;
  int32_t total = count;
  std::vector<uint16_t> request;
  std::vector<int32_t> overrideSizes;
  std::vector<uint32_t> overrideStyles;
  bool overrides = false;
  imageUpdatesPending_ = false;
  const uint32_t frame = CurrentFontFrame();
  for (;;) {
    // Each pass replays the tags from the start, so the format stack must start afresh as well.
    TextFormatStack stack(style, size);
    size_t nextRun = 0;
    bool failed = false;
    // The usable size of the format in force, worked out when it changes.
    int32_t askedSize = INT32_MIN, usableSize = 0;
    for (int32_t i = 0; i < total; ++i) {
      // Tags are skipped, not rendered. For a run at 0 of length 3, i moves to 3 and the new
      // format holds from there; the loop also takes a tag that follows directly. The skip can
      // reach the end of the text, hence the test after it.
      while (nextRun < runs.size() && i >= runs[nextRun].start) {
        const TextFormatRun& run = runs[nextRun];
        i += std::max(run.length, 0);
        stack.Apply(run);
        ++nextRun;
      }
      if (i >= total) break;
      const uint16_t c = units[i];
      if (!IsPrintableCharacter(c)) continue;
      int32_t s = stack.Top().fontSize;
      uint32_t t = stack.Top().fontStyle;
      if (overrides && overrideSizes[static_cast<size_t>(i)] != -1) {
        s = overrideSizes[static_cast<size_t>(i)];
        t = overrideStyles[static_cast<size_t>(i)];
      }
      if (s != askedSize) {
        askedSize = s;
        usableSize = UsableGlyphSize(s == 0 ? fontSize : s);
        maxSize = std::max(maxSize, usableSize);
      }
      s = usableSize;
      // A hit also stamps the record with this frame, which is what keeps the glyph through a
      // rebuild that a later text causes in the same frame.
      if (HasGlyphAtFrame(c, s, t, frame)) continue;
      if (AddGlyph(c, s, t)) {
        added = true;
        continue;
      }
      failed = true;
      break;
    }
    if (!failed) break;
    rebuilt = true;
    ++rebuildCount;
    // On the first failure old glyphs may be what fills the atlas, so it is repacked at the same
    // size. If the characters in use alone do not fit, only a larger texture helps.
    if (overrides) {
      GrowGlyphTexture(maxSize);
    } else {
      request.assign(chars, chars + count);
      CollectCharactersInUse(request, overrideSizes, overrideStyles);
      // The list is built once and not changed afterwards, so this pointer stays valid for the
      // remaining passes.
      units = request.data();
      total = static_cast<int32_t>(request.size());
      overrides = true;
      // Tags belong to the original text only: the characters in use
      // follow it with their own sizes.
    }
    if (!ResetGlyphTexture()) return false;
  }
  if (added && GlyphUpdatesThroughImage() && imageUpdatesPending_) {
    if (ImageTexture* atlas = ResolveAtlasTexture()) atlas->Apply(false, false);
  }
  imageUpdatesPending_ = false;
  // The rebuild has moved glyphs, so cached layouts and world text meshes hold outdated atlas
  // rectangles. Refreshing them can ask for glyphs again and rebuild once more; the nesting count
  // lets only the outermost request raise the notifier, after the refresh is done.
  if (rebuilt) {
    FontHooks& hooks = Hooks();
    ++hooks.rebuildNesting;
    ClearTextLayoutCache();
    RefreshWorldTextMeshes();
    --hooks.rebuildNesting;
    if (hooks.rebuildNesting == 0) {
      FontRebuildNotifier notifier = hooks.notifierSet ? hooks.notifier : &InvokeScriptRebuildMethod;
      if (notifier != nullptr) notifier(*this);
    }
  }
  return true;
}

}  // namespace orrery
