// The fixed texts of the font system: stored type and field names of the
// font asset, the family-name style markers, the canonical style names, the
// default family names and the font-file suffixes the system scan takes
// (the built-in default font's name is kBuiltinFontName of the built-in
// resources). One spelling for readers, writers, the
// content tool and tests.
#pragma once

#include <cstdint>

namespace orrery {

// Stored records.
inline constexpr const char* kGlyphRecordTypeName = "GlyphRecord";
inline constexpr const char* kKerningPairTypeName = "KerningPair";
inline constexpr const char* kGridWidthTypeName = "GridCharacterWidth";

// Fields of the font asset, in stored order.
inline constexpr const char* kFontCharacterOffsetField = "characterOffset";
inline constexpr const char* kFontAdvanceScaleField = "advanceScale";
inline constexpr const char* kFontLineSpacingField = "lineSpacing";
inline constexpr const char* kFontGlyphSpacingField = "glyphSpacing";
inline constexpr const char* kFontGlyphMarginField = "glyphMargin";
inline constexpr const char* kFontCharacterModeField = "characterMode";
inline constexpr const char* kFontDefaultMaterialField = "defaultMaterial";
inline constexpr const char* kFontGlyphRecordsField = "glyphRecords";
inline constexpr const char* kFontTextureField = "texture";
inline constexpr const char* kFontKerningPairsField = "kerningPairs";
inline constexpr const char* kFontWorldUnitsPerPixelField = "worldUnitsPerPixel";
inline constexpr const char* kFontDataField = "fontData";
inline constexpr const char* kFontSizeField = "fontSize";
inline constexpr const char* kFontAscentField = "ascent";
inline constexpr const char* kFontBaseStyleField = "baseStyle";
inline constexpr const char* kFontNamesField = "fontNames";
inline constexpr const char* kFontBackupFontsField = "backupFonts";
inline constexpr const char* kFontRenderModeField = "renderMode";
// Fields of older grid fonts (stored versions 3 and lower), read by name only.
inline constexpr const char* kFontFormerIsGridField = "isGridFont";
inline constexpr const char* kFontFormerGridSizeField = "gridSize";
inline constexpr const char* kFontFormerGridWidthsField = "characterWidths";

// Family-name markers: "DejaVu Sans Bold Italic" asks for DejaVu Sans in
// bold italic.
inline constexpr const char* kFontBoldMarker = " Bold";
inline constexpr const char* kFontItalicMarker = " Italic";

// The style name a face must bear to replace an earlier face of its family
// and style in the system scan (styles 0-3). "Book" is what the DejaVu
// families call their regular faces, so that (DejaVu Sans, 0) ends at
// DejaVuSans.ttf and not at the ExtraLight or Condensed faces that report
// the same family and style and sort before or after it.
inline constexpr const char* kCanonicalStyleNames[4] = {"Book", "Bold", "Italic", "Bold Italic"};

// Families tried after every font's own names, all installed by Debian font
// packages; the first is also the name of a dynamic font that has none.
inline constexpr int32_t kDefaultFontNameCount = 7;
inline constexpr const char* kDefaultFontNames[kDefaultFontNameCount] = {
    "DejaVu Sans",     "DejaVu Sans Mono", "DejaVu Serif", "Liberation Sans",
    "FreeSans",        "Noto Sans",        "Droid Sans Fallback"};

// File names the system scan opens (compared case-sensitively at the end).
inline constexpr int32_t kFontFileSuffixCount = 6;
inline constexpr const char* kFontFileSuffixes[kFontFileSuffixCount] = {".ttf", ".otf", ".ttc",
                                                                          ".TTF", ".OTF", ".TTC"};

// Fields of the world text component, in stored order.
inline constexpr const char* kWorldTextTextField = "text";
inline constexpr const char* kWorldTextOffsetZField = "depthOffset";
inline constexpr const char* kWorldTextCharacterSizeField = "characterScale";
inline constexpr const char* kWorldTextLineSpacingField = "lineSpacingFactor";
inline constexpr const char* kWorldTextAnchorField = "anchorPoint";
inline constexpr const char* kWorldTextAlignmentField = "textAlignment";
inline constexpr const char* kWorldTextTabSizeField = "tabWidth";
inline constexpr const char* kWorldTextFontSizeField = "fontPixelSize";
inline constexpr const char* kWorldTextFontStyleField = "fontStyleIndex";
inline constexpr const char* kWorldTextMarkupField = "parseMarkup";
inline constexpr const char* kWorldTextFontField = "font";

// Fields of the screen text element, in stored order.
inline constexpr const char* kScreenTextTextField = "text";
inline constexpr const char* kScreenTextAnchorField = "anchorPoint";
inline constexpr const char* kScreenTextAlignmentField = "textAlignment";
inline constexpr const char* kScreenTextOffsetField = "offsetPixels";
inline constexpr const char* kScreenTextLineSpacingField = "lineSpacingFactor";
inline constexpr const char* kScreenTextTabWidthField = "tabWidth";
inline constexpr const char* kScreenTextFontField = "font";
inline constexpr const char* kScreenTextMaterialField = "material";
inline constexpr const char* kScreenTextPixelSizeField = "fontPixelSize";
inline constexpr const char* kScreenTextStyleField = "fontStyleIndex";
inline constexpr const char* kScreenTextSnapField = "snapToPixels";
inline constexpr const char* kScreenTextMarkupField = "parseMarkup";

// Rich-text markup: the names of the tags and of the inline box's
// attributes, by index (0 bold, 1 italic, 2 tint, 3 pixel size, 4 material
// index, 5 the inline box; 6-9 the box's texture rectangle x, y, width,
// height). Matched in this order, ASCII letters in any case.
inline constexpr int32_t kMarkupNameCount = 10;
inline constexpr const char* kMarkupNames[kMarkupNameCount] = {"bold", "italic", "tint", "px",  "mat",
                                                               "box",  "ux",     "uy",   "uw",  "uh"};

// Tint names (matched exactly) and their colours as 0xRRGGBBAA.
struct MarkupTintName {
  const char* name;
  uint32_t rgba;
};
inline constexpr int32_t kMarkupTintCount = 22;
inline constexpr MarkupTintName kMarkupTints[kMarkupTintCount] = {
    {"white", 0xFFFFFFFFu},     {"black", 0x000000FFu},     {"red", 0xE02020FFu},      {"green", 0x20B040FFu},
    {"blue", 0x2050E0FFu},      {"yellow", 0xF0D020FFu},    {"orange", 0xF08020FFu},   {"purple", 0x8040C0FFu},
    {"pink", 0xF080B0FFu},      {"brown", 0x805030FFu},     {"gray", 0x808080FFu},     {"lightgray", 0xC0C0C0FFu},
    {"darkgray", 0x404040FFu},  {"gold", 0xD0A030FFu},      {"sky", 0x70B0F0FFu},      {"forest", 0x206030FFu},
    {"crimson", 0xB01030FFu},   {"violet", 0xB070E0FFu},    {"ivory", 0xF8F4E0FFu},    {"coral", 0xF07060FFu},
    {"mint", 0x90E0B0FFu},      {"clear", 0x00000000u}};

}  // namespace orrery
