// The scan of system font folders into the family-and-style map, and the
// search of a font's names, its backup fonts and the system's faces.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "FontTestSupport.h"
#include "core/objects/ReportCapture.h"

namespace orrery::font_test::font_scan_tests {
namespace {

uint32_t BigEndian32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
void PutBigEndian32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}

// A TrueType collection of whole font files: the collection header, then
// each file with the offsets of its table directory shifted by where the
// file now starts.
std::vector<uint8_t> MakeCollection(const std::vector<std::vector<uint8_t>>& fonts) {
  const size_t header = 12 + 4 * fonts.size();
  std::vector<uint8_t> out(header, 0);
  out[0] = 't';
  out[1] = 't';
  out[2] = 'c';
  out[3] = 'f';
  PutBigEndian32(out, 4, 0x00010000);
  PutBigEndian32(out, 8, static_cast<uint32_t>(fonts.size()));
  for (size_t i = 0; i < fonts.size(); ++i) {
    const size_t start = out.size();
    PutBigEndian32(out, 12 + 4 * i, static_cast<uint32_t>(start));
    std::vector<uint8_t> font = fonts[i];
    const uint32_t tables = (uint32_t{font[4]} << 8) | font[5];
    for (uint32_t t = 0; t < tables; ++t) {
      const size_t record = 12 + 16 * t;
      PutBigEndian32(font, record + 8, BigEndian32(font, record + 8) + static_cast<uint32_t>(start));
    }
    out.insert(out.end(), font.begin(), font.end());
    while (out.size() % 4 != 0) out.push_back(0);
  }
  return out;
}

// A one-character bitmap font.
constexpr const char* kBitmapFont =
    "STARTFONT 2.1\nFONT -orrery-testbitmap-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
    "FONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 3\nFAMILY_NAME \"Test Bitmap\"\nWEIGHT_NAME \"Medium\"\n"
    "FONT_ASCENT 8\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\n"
    "BITMAP\n18\n24\n42\n7E\n42\n42\n42\n00\nENDCHAR\nENDFONT\n";

class FontScan : public FontFixture {
 protected:
  void TearDown() override {
    SetSystemFontFoldersForScan({}, false);
    ScanSystemFonts();
    FontFixture::TearDown();
  }
  void Scan(const std::vector<std::string>& folders) {
    SetSystemFontFoldersForScan(folders);
    ScanSystemFonts();
  }
  void CopyDejaVu(const ScratchFolder& folder, std::initializer_list<const char*> files) {
    for (const char* file : files) std::filesystem::copy_file(DejaVu(file), folder / file);
  }
  ScratchFolder folder_;
};

TEST_F(FontScan, ACollectionRegistersEachOfItsFaces) {
  WriteBytes(folder_ / "three.ttc", MakeCollection({ReadBytes(DejaVu("DejaVuSans.ttf")),
                                                    ReadBytes(DejaVu("DejaVuSans-Bold.ttf")),
                                                    ReadBytes(DejaVu("DejaVuSans-Oblique.ttf"))}));
  Scan({folder_.Path().string()});
  const FontNameMap& map = GetFontNameMap();
  EXPECT_EQ(map.Size(), 3u);
  for (uint32_t style : {0u, 1u, 2u}) {
    const SystemFontFace face = map.Lookup("DejaVu Sans", style);
    EXPECT_EQ(face.path, folder_ / "three.ttc") << style;
    EXPECT_EQ(face.faceIndex, static_cast<int32_t>(style)) << style;
  }
}

TEST_F(FontScan, BitmapFontsAndFilesFreeTypeRefusesAreLeftOut) {
  const std::string bitmap(kBitmapFont);
  WriteBytes(folder_ / "bitmap.ttf", std::vector<uint8_t>(bitmap.begin(), bitmap.end()));
  WriteBytes(folder_ / "broken.ttf", std::vector<uint8_t>{0, 1, 0, 0, 0, 9, 'n', 'o', 't', ' ', 'a', ' ', 'f'});
  CopyDejaVu(folder_, {"DejaVuSansMono.ttf"});
  // FreeType does open the bitmap font: it is left out for being bitmap-only.
  int32_t faces = 0;
  FontFaceInfo info;
  ASSERT_TRUE(ReadFaceInfo(folder_ / "bitmap.ttf", faces, info));
  EXPECT_EQ(info.family, "Test Bitmap");
  faces = 0;
  EXPECT_FALSE(ReadFaceInfo(folder_ / "broken.ttf", faces, info));
  Scan({folder_.Path().string()});
  EXPECT_EQ(GetFontNameMap().Size(), 1u);
  EXPECT_TRUE(GetFontNameMap().Lookup("Test Bitmap", 0).path.empty());
  EXPECT_EQ(GetFontNameMap().Lookup("DejaVu Sans Mono", 0).path, folder_ / "DejaVuSansMono.ttf");
}

// DejaVu's ExtraLight and Condensed faces report the family "DejaVu Sans"
// with style 0 (and Condensed Bold with style 1): in Debian's file order the
// regular and bold files still answer, by their canonical style names.
TEST_F(FontScan, DejaVuSansAnswersWithItsRegularAndBoldFiles) {
  CopyDejaVu(folder_, {"DejaVuSans-Bold.ttf", "DejaVuSans-BoldOblique.ttf", "DejaVuSans-ExtraLight.ttf",
                       "DejaVuSans-Oblique.ttf", "DejaVuSans.ttf", "DejaVuSansCondensed-Bold.ttf",
                       "DejaVuSansCondensed-BoldOblique.ttf", "DejaVuSansCondensed-Oblique.ttf",
                       "DejaVuSansCondensed.ttf"});
  Scan({folder_.Path().string()});
  EXPECT_EQ(GetFontNameMap().Lookup("DejaVu Sans", 0).path, folder_ / "DejaVuSans.ttf");
  EXPECT_EQ(GetFontNameMap().Lookup("DejaVu Sans", 1).path, folder_ / "DejaVuSans-Bold.ttf");
  EXPECT_EQ(GetFontNameMap().Lookup("DejaVu Sans", 2).path, folder_ / "DejaVuSans-Oblique.ttf");
  EXPECT_EQ(GetFontNameMap().Lookup("DejaVu Sans", 3).path, folder_ / "DejaVuSans-BoldOblique.ttf");
}

TEST_F(FontScan, TheFirstRegistrationStaysUnlessALaterFaceBearsTheCanonicalName) {
  // a.ttf: Condensed (not canonical), b.ttf: Book (canonical), c.ttf:
  // ExtraLight (not canonical): b replaces a, c does not replace b.
  std::filesystem::copy_file(DejaVu("DejaVuSansCondensed.ttf"), folder_ / "a.ttf");
  std::filesystem::copy_file(DejaVu("DejaVuSans.ttf"), folder_ / "b.ttf");
  std::filesystem::copy_file(DejaVu("DejaVuSans-ExtraLight.ttf"), folder_ / "c.ttf");
  ScratchFolder second;
  std::filesystem::copy_file(DejaVu("DejaVuSansCondensed-Bold.ttf"), second / "a.ttf");
  std::filesystem::copy_file(DejaVu("DejaVuSans-ExtraLight.ttf"), second / "b.ttf");
  Scan({folder_.Path().string(), second.Path().string()});
  EXPECT_EQ(GetFontNameMap().Lookup("DejaVu Sans", 0).path, folder_ / "b.ttf");
  EXPECT_EQ(GetFontNameMap().Lookup("DejaVu Sans", 1).path, second / "a.ttf");
}

// The face search over a machine with DejaVu Sans (all four styles), Sans
// Mono (regular), Serif (regular and bold) and the math face (regular only).
struct SearchCase {
  const char* label;
  std::vector<const char*> names;
  uint32_t style;
  uint32_t code;
  const char* family;      // null: no face
  const char* styleName;
};

class FaceSearch : public FontScan, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(FaceSearch, FindsTheFirstFaceThatHoldsTheCharacter) {
  CopyDejaVu(folder_, {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                       "DejaVuSans-BoldOblique.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf",
                       "DejaVuMathTeXGyre.ttf"});
  Scan({folder_.Path().string()});
  const SearchCase& c = GetParam();
  std::vector<LabeledString> names;
  for (const char* name : c.names) names.emplace_back(name);
  FontFaceCache cache;
  FT_Face face = FindFontFace(cache, names, {}, c.style, c.code);
  if (c.family == nullptr) {
    EXPECT_EQ(face, nullptr);
    return;
  }
  ASSERT_NE(face, nullptr);
  EXPECT_STREQ(face->family_name, c.family);
  EXPECT_STREQ(face->style_name, c.styleName);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaceSearch,
    ::testing::Values(
        SearchCase{"BoldMarker", {"DejaVu Sans Bold"}, 0, 'A', "DejaVu Sans", "Bold"},
        SearchCase{"BothMarkers", {"DejaVu Sans Bold Italic"}, 0, 'A', "DejaVu Sans", "Bold Oblique"},
        SearchCase{"ItalicMarkerAndBoldRequest", {"DejaVu Sans Italic"}, 1, 'A', "DejaVu Sans", "Bold Oblique"},
        SearchCase{"BoldWithoutBoldFace", {"DejaVu Math TeX Gyre"}, 1, 'A', "DejaVu Math TeX Gyre", "Regular"},
        SearchCase{"FaceWithoutTheCharacterIsPassedOver",
                   {"DejaVu Math TeX Gyre", "DejaVu Sans Mono"}, 0, 0x416, "DejaVu Sans Mono", "Book"},
        SearchCase{"DefaultNamesFollowWithTheRequestedStyle", {"DejaVu Sans"}, 1, 0x1D400, "DejaVu Serif", "Bold"},
        SearchCase{"EmptyListGoesToTheDefaults", {}, 0, 'A', "DejaVu Sans", "Book"},
        SearchCase{"UnknownFamilyGoesToTheDefaults", {"No Such Family"}, 2, 'A', "DejaVu Sans", "Oblique"},
        SearchCase{"NoFaceHoldsIt", {"DejaVu Sans"}, 0, 0x3042, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FontScan, AnEmbeddedItalicFaceAnswersItalicAndRegularRequestsAndNamesItsFamilyFirst) {
  FontAsset* font = MakeDynamicFont(16, ReadBytes(DejaVu("DejaVuSans-Oblique.ttf")), {LabeledString("Headline")});
  ASSERT_EQ(font->fontNames.size(), 2u);
  EXPECT_EQ(font->fontNames[0], "DejaVu Sans");
  EXPECT_EQ(font->fontNames[1], "Headline");
  for (uint32_t style : {0u, 2u}) {
    FT_Face face = FindFontFace(font->faceCache, font->fontNames, font->backupFonts, style, 'A');
    ASSERT_NE(face, nullptr) << style;
    EXPECT_STREQ(face->style_name, "Oblique") << style;
  }
}

TEST_F(FontScan, AFontThatNamesItselfAsItsBackupEndsTheSearch) {
  // Two fonts back each other up and a third names itself: the search reads
  // backups one level deep and ends with no face.
  FontAsset* first = MakeDynamicFont(16, {}, {LabeledString("Missing A")}, "first");
  FontAsset* second = MakeDynamicFont(16, {}, {LabeledString("Missing B")}, "second");
  first->backupFonts = {ObjectRef(second->GetInstanceId()), ObjectRef(first->GetInstanceId())};
  second->backupFonts = {ObjectRef(first->GetInstanceId())};
  EXPECT_EQ(FindFontFace(first->faceCache, first->fontNames, first->backupFonts, 0, 'A'), nullptr);
  const RenderedGlyph glyph = first->RenderGlyph('A', 16, 0);
  EXPECT_FALSE(glyph.found);
}

TEST_F(FontScan, ABackupFontsEmbeddedFaceAnswers) {
  FontAsset* backup = MakeDejaVuFont(16, "DejaVuSansMono.ttf");
  FontAsset* font = MakeDynamicFont(16, {}, {LabeledString("DejaVu Sans Mono")}, "with backup");
  font->backupFonts = {ObjectRef(backup->GetInstanceId())};
  FT_Face face = FindFontFace(font->faceCache, font->fontNames, font->backupFonts, 0, 'A');
  ASSERT_NE(face, nullptr);
  EXPECT_STREQ(face->family_name, "DejaVu Sans Mono");
}

// A bold request for a family without a bold face renders its regular face
// widened by the synthetic transform (1.25 across).
TEST_F(FontScan, ABoldRequestWithoutABoldFaceIsWidenedSynthetically) {
  CopyDejaVu(folder_, {"DejaVuMathTeXGyre.ttf"});
  Scan({folder_.Path().string()});
  FontAsset* font = MakeDynamicFont(32, {}, {LabeledString("DejaVu Math TeX Gyre")});
  const RenderedGlyph regular = font->RenderGlyph('H', 32, 0);
  ASSERT_TRUE(regular.found);
  const int32_t regularWidth = regular.width;
  const RenderedGlyph bold = font->RenderGlyph('H', 32, kGlyphStyleBold);
  ASSERT_TRUE(bold.found);
  // The outline is widened by 1.25; the bitmaps differ by that factor up
  // to the partly covered pixels at their edges.
  EXPECT_GT(bold.width, regularWidth);
  EXPECT_NEAR(bold.width, regularWidth * 1.25, 2.0);
  EXPECT_EQ(bold.rows, regular.rows);
  // Exactly what FreeType renders under that transform.
  const ReferenceGlyph expected =
      RenderReference(ReadBytes(DejaVu("DejaVuMathTeXGyre.ttf")), 32, 'H', FT_LOAD_NO_HINTING, true);
  EXPECT_EQ(bold.width, expected.width);
  EXPECT_EQ(bold.quadRect.x, expected.left);
}

}  // namespace
}  // namespace orrery::font_test::font_scan_tests
