// The font asset's stored form through the content tool and the object-store
// manager: every archive kind, byte-exact round trips, the named reader's
// upgrades of older forms, and hostile stored values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "FontTestSupport.h"
#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "core/objects/ReportCapture.h"
#include "objectstore/ObjectStoreWorldSupport.h"
#include "objectstore/PlayerObjectStoreManager.h"

namespace orrery::font_test::stored_font_tests {
namespace {

using nlohmann::json;

// Checks how font assets are stored and read back, from plain files to older forms and damaged
// values. Description gives a JSON scene that Build turns into file bytes; many tests pass these
// through Dump, edit the layouts or fields in the JSON and build again, which yields files the
// font class would not write itself. The bytes go into a scratch folder, and Load reads one font
// from there through the fixture's store. Load also notes the path, and Forget uses those paths to
// destroy what was loaded, so it has to run before TearDown deletes the store.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// A 256 x 16 alpha texture, a material, a static font (records, kerning,
// upper-case folding), a dynamic font embedding DejaVu Sans with two family
// names and a backup font, and the backup (a dynamic font by name only).
json Description() {
  // Some tests reach into this array by position: 0 is the glyph sheet, 3 the font "Body" and 5
  // the font "Backup". A new object should therefore go at the end, with a localId that the range
  // in Forget also covers.
  json d = json::parse(R"({"objects": [
    {"localId": 5003, "class": "ImageTexture", "fields": {"name": "Glyph sheet", "width": 256, "height": 16,
      "imageByteSize": 4096, "pixelFormat": 1, "imageCount": 1, "dimension": 2}},
    {"localId": 5004, "class": "MaterialAsset", "fields": {"name": "Glyph material"}},
    {"localId": 5001, "class": "FontAsset", "fields": {"name": "Sheet", "characterMode": 1, "characterOffset": 32,
      "lineSpacing": 12, "fontSize": 12.9, "defaultMaterial": {"localId": 5004}, "texture": {"localId": 5003},
      "glyphRecords": [
        {"index": 33, "atlasRect": {"x": 0, "y": 0.5, "width": 0.25, "height": -0.5},
         "quadRect": {"x": 0, "y": 0, "width": 8, "height": -12}, "width": 9, "rotated": false},
        {"index": 4294967295, "atlasRect": {"x": 0.25, "y": 0.5, "width": 0.25, "height": -0.5},
         "quadRect": {"x": 1, "y": 0, "width": 6, "height": -12}, "width": 7, "rotated": true}],
      "kerningPairs": [{"left": 65, "right": 86, "amount": -1.5}, {"left": 84, "right": 111, "amount": -2}]}},
    {"localId": 5002, "class": "FontAsset", "fontFile": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "fields": {"name": "Body", "characterMode": -2, "fontSize": 16, "ascent": 15, "baseStyle": 0,
      "texture": {"localId": 5006}, "fontNames": ["Body Text", "DejaVu Sans"], "backupFonts": [{"localId": 5005}],
      "glyphRecords": [{"index": 65, "width": 3}]}},
    {"localId": 5006, "class": "ImageTexture", "fields": {"name": "Body atlas"}},
    {"localId": 5005, "class": "FontAsset", "fields": {"name": "Backup", "characterMode": -2, "fontSize": 16,
      "fontNames": ["DejaVu Sans Mono"], "texture": {"localId": 5007}}},
    {"localId": 5007, "class": "ImageTexture", "fields": {"name": "Backup atlas"}}
  ]})");
  // 256 x 16 pixels of one byte each make the 4096 bytes stated as imageByteSize. JSON has no byte
  // type, so they are written as two hexadecimal digits per byte.
  d["objects"][0]["fields"]["pixelData"] = Hex(std::vector<uint8_t>(4096, 0x40));
  return d;
}

// Takes a hand-written description as well as a dump; a dump brings its own field layouts, which
// is how the tests below get older forms into a file.
std::vector<uint8_t> Build(const json& description, const ContentBuildOverrides& overrides = {}) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytes(description, overrides, bytes, error)) << error.CStr();
  return bytes;
}

json Dump(const std::vector<uint8_t>& bytes) {
  std::string text;
  LabeledString error;
  EXPECT_TRUE(DumpObjectStoreBytes(bytes.data(), bytes.size(), LabeledString("dump"), text, error)) << error.CStr();
  return json::parse(text);
}

// Returns a reference into the dump, so that edits change the dump itself; it is valid only as
// long as the dump lives and its layouts are not moved. When nothing matches, the test is marked
// as failed and a static null value is returned, because a reference needs something to refer to.
json& LayoutOf(json& dump, int32_t typeId) {
  for (json& layout : dump["fieldLayouts"])
    if (layout["typeId"] == typeId) return layout["layout"];
  ADD_FAILURE() << "no layout " << typeId;
  static json none;
  return none;
}

// Works like LayoutOf, but finds a stored object by its localId.
json& ObjectOf(json& dump, int32_t localId) {
  for (json& object : dump["objects"])
    if (object["localId"] == localId) return object;
  ADD_FAILURE() << "no object " << localId;
  static json none;
  return none;
}

// Each test gets its own store and scratch folder. Objects loaded through the store are not
// destroyed by this class's TearDown, so tests end with Forget.
class StoredFonts : public FontFixture {
 protected:
  void SetUp() override {
    FontFixture::SetUp();
    store_ = new PlayerObjectStoreManager(0, 2);
  }
  void TearDown() override {
    FontFixture::TearDown();
    // Deleted after the base fixture's TearDown, so the store is still there while that runs.
    delete store_;
  }
  FontAsset* Load(const char* path, int32_t localId) {
    // Noted even when the load fails, since other objects of the file may have been loaded by
    // then.
    paths_.push_back(path);
    return dynamic_cast<FontAsset*>(ResolveHandle(store_->InstanceIdForFileObject(LabeledString(path), localId)));
  }
  // Shared by the tests for native, swapped and by-name reading, so all three ways have to produce
  // the same fonts. A failed ASSERT leaves only this helper; the caller still goes on to Forget.
  void ExpectFonts(const char* path) {
    FontAsset* sheet = Load(path, 5001);
    ASSERT_NE(sheet, nullptr);
    EXPECT_STREQ(sheet->GetName(), "Sheet");
    EXPECT_EQ(sheet->fontSize, 12) << "a stored 12.9 reads as 12";
    EXPECT_EQ(sheet->characterMode, 1);
    ASSERT_EQ(sheet->glyphRecords.size(), 2u);
    // Stored as 4294967295, which is -1 in 32 signed bits, and expected as 1. With the character
    // offset of 32 that is character 33, the '!' looked up below.
    EXPECT_EQ(sheet->glyphRecords[1].index, 1u);
    // Folding turns 'a' into 'A' (65); less the offset of 32 this is index 33, the first record,
    // whose width is 9.
    EXPECT_FLOAT_EQ(sheet->GetCharacterAdvance('a', 0, 0), 9.0f);
    EXPECT_FLOAT_EQ(sheet->GetCharacterAdvance('!', 0, 0), 7.0f);
    Rect quad, atlas;
    bool rotated = false;
    sheet->FindGlyph('!', 0, 0, quad, atlas, rotated);
    EXPECT_TRUE(rotated);
    // 0.25 is the atlas x of the second record; the first one starts at 0.
    EXPECT_FLOAT_EQ(atlas.x, 0.25f);
    ASSERT_EQ(sheet->kerningPairs.size(), 2u);
    // The pairs keep their stored order: (65, 86) first, then (84, 111).
    EXPECT_EQ(sheet->kerningPairs[1].left, 84);
    EXPECT_FLOAT_EQ(sheet->kerningPairs[0].amount, -1.5f);
    EXPECT_NE(sheet->texture.Resolve(), nullptr);
    EXPECT_NE(sheet->defaultMaterial.Resolve(), nullptr);

    FontAsset* body = Load(path, 5002);
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->IsDynamic());
    // The builder embeds the file named by fontFile, and its bytes must come back unchanged.
    EXPECT_EQ(body->fontData, ReadBytes(DejaVu("DejaVuSans.ttf")));
    // The embedded family differs from the first name: it is put in front.
    ASSERT_EQ(body->fontNames.size(), 3u);
    EXPECT_EQ(body->fontNames[0], "DejaVu Sans");
    // The stored names move back by one and are not checked for repeats: two stored names and the
    // family in front make three, although "DejaVu Sans" was already among them.
    EXPECT_EQ(body->fontNames[1], "Body Text");
    EXPECT_TRUE(body->glyphRecords.empty()) << "a dynamic font's records are not kept";
    ASSERT_EQ(body->backupFonts.size(), 1u);
    auto* backup = dynamic_cast<FontAsset*>(body->backupFonts[0].Resolve());
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(backup->fontNames[0], "DejaVu Sans Mono");
    const std::u16string text = u"Body";
    // The stored records were dropped, so glyphs have to be made before an advance can be asked
    // for. The 4 counts the code units of "Body".
    EXPECT_TRUE(body->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 4, 0, 0));
    EXPECT_GT(body->GetCharacterAdvance('B', 0, 0), 0.0f);
  }
  // Destroys every object of the description that was loaded (fonts load
  // their textures and backups as they go).
  void Forget() {
    for (const std::string& path : paths_) {
      // Covers every localId in the description, including textures and backups that were loaded
      // only through a reference.
      for (int32_t localId = 5001; localId <= 5007; ++localId) {
        const InstanceId id = store_->InstanceIdForFileObject(LabeledString(path), localId);
        // Null for objects that were never loaded, and for a path listed twice because Load was
        // called twice with it.
        if (ObjectBase* object = FindObjectByIdLocked(id)) DestroyObjectAndFree(object);
      }
    }
    paths_.clear();
  }
  ~StoredFonts() override = default;

  store_test::ScratchDataFolder folder_;
  PlayerObjectStoreManager* store_ = nullptr;
  std::vector<std::string> paths_;
};

TEST_F(StoredFonts, NativeFilesReadDirectlyAndRoundTripByteExact) {
  const std::vector<uint8_t> file = Build(Description());
  // The dump's own layouts drive the rebuild, so this compares the dumper and the builder with
  // each other as well.
  EXPECT_EQ(Build(Dump(file)), file);
  folder_.Write("native.assets", file);
  ExpectFonts("native.assets");
  Forget();
}

TEST_F(StoredFonts, OtherByteOrderFilesReadSwappedAndRoundTripByteExact) {
  ContentBuildOverrides big;
  big.bigEndian = 1;
  const std::vector<uint8_t> file = Build(Description(), big);
  // Both builds are given the swapped order; a native rebuild would differ in every multi-byte
  // number that is not the same in both orders.
  EXPECT_EQ(Build(Dump(file), big), file);
  folder_.Write("big.assets", file);
  ExpectFonts("big.assets");
  Forget();
}

// Taking out one field makes the stored layout differ from the class's own, which forces the
// reader to match fields by name instead of reading them straight through.
TEST_F(StoredFonts, LayoutsOfAnotherShapeReadByName) {
  json dump = Dump(Build(Description()));
  json& layout = LayoutOf(dump, 128);
  json& children = layout["children"];
  // Runs from the end, so that an erase does not shift the entries still to be visited. Testing i
  // before the decrement keeps the unsigned index from wrapping below zero.
  for (size_t i = children.size(); i-- > 0;)
    if (children[i]["field"] == "renderMode") children.erase(i);
  // The values have to follow the layout, and all three fonts share it, so the field goes from
  // each of them.
  for (int32_t id : {5001, 5002, 5005}) ObjectOf(dump, id)["fields"].erase("renderMode");
  const std::vector<uint8_t> file = Build(dump);
  // The dump is kept: a range over a member of the temporary would outlive it.
  const json stored = Dump(file);
  for (const json& l : stored["fieldLayouts"]) {
    if (l["typeId"] == 128) {
      // Confirms that the edit really led to the by-name reader; otherwise the checks below could
      // pass by the direct route.
      EXPECT_EQ(l["readBy"], "name");
    }
  }
  folder_.Write("named.assets", file);
  ExpectFonts("named.assets");
  Forget();
}

TEST_F(StoredFonts, Version1AddsTheLineSpacingIncrement) {
  json dump = Dump(Build(Description()));
  // Only the version number changes; the fields stay as they were, so the difference in line
  // spacing comes from the upgrade alone.
  LayoutOf(dump, 128)["version"] = 1;
  folder_.Write("v1.assets", Build(dump));
  FontAsset* sheet = Load("v1.assets", 5001);
  ASSERT_NE(sheet, nullptr);
  // 12 is the line spacing stored for "Sheet".
  EXPECT_FLOAT_EQ(sheet->lineSpacing, 12.0f + kVersion1LineSpacingIncrement);
  Forget();
}

// The old grid form: a layout of version 3 with the grid fields after
// worldUnitsPerPixel.
json GridDump(int32_t gridSize, bool withTexture) {
  json dump = Dump(Build(Description()));
  json& layout = LayoutOf(dump, 128);
  layout["version"] = 3;
  json& children = layout["children"];
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i]["field"] != "worldUnitsPerPixel") continue;
    // The place matters, because stored values follow the order of the layout's children.
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    json::parse(R"([{"field": "isGridFont", "type": "Bool", "size": 1, "index": 0, "flags": 16384},
                      {"field": "gridSize", "type": "Int32", "size": 4, "index": 0},
                      {"field": "characterWidths", "type": "Vector", "size": -1, "index": 0, "children": [
                        {"field": "items", "type": "items", "size": -1, "index": 0, "array": 1, "children": [
                          {"field": "count", "type": "Int32", "size": 4, "index": 0},
                          {"field": "item", "type": "GridCharacterWidth", "size": 8, "index": 0, "children": [
                            {"field": "code", "type": "Int32", "size": 4, "index": 0},
                            {"field": "width", "type": "Float32", "size": 4, "index": 0}]}]}]}])"));
    // One insertion is enough, and going on would run over the list that was just changed.
    break;
  }
  // json insert of an array inserts it as one element: flatten.
  json flat = json::array();
  // Copies the children in order, putting the three inserted fields side by side where the array
  // stood.
  for (json& child : children) {
    if (child.is_array()) {
      for (json& inner : child) flat.push_back(inner);
    } else {
      flat.push_back(child);
    }
  }
  children = flat;
  // The fonts share one layout, so each needs values for the new fields, but only 5001 is marked
  // as a grid font.
  for (int32_t id : {5001, 5002, 5005}) {
    json& fields = ObjectOf(dump, id)["fields"];
    fields["isGridFont"] = id == 5001;
    fields["gridSize"] = gridSize;
    fields["characterWidths"] = json::array();
  }
  json& sheet = ObjectOf(dump, 5001)["fields"];
  // Widths are fractions of a cell; characters without an entry take a full cell.
  sheet["characterWidths"] = json::parse(R"([{"code": 33, "width": 0.25}, {"code": 40, "width": 0.5}])");
  // Emptied so that any record found after loading must have come from the grid.
  sheet["glyphRecords"] = json::array();
  // With no offset, a record's position in the grid is also its character code.
  sheet["characterOffset"] = 0;
  // A null reference stands for a font that has no texture to measure cells against.
  if (!withTexture) sheet["texture"] = nullptr;
  return dump;
}

TEST_F(StoredFonts, Version3GridDataBecomesRecords) {
  folder_.Write("grid.assets", Build(GridDump(16, true)));
  FontAsset* sheet = Load("grid.assets", 5001);
  ASSERT_NE(sheet, nullptr);
  // The texture is 256 pixels wide, so each of the 16 columns has 16 pixels, and one pixel becomes
  // a sixteenth of a unit.
  EXPECT_FLOAT_EQ(sheet->worldUnitsPerPixel, 1.0f / 16.0f);
  ASSERT_EQ(sheet->glyphRecords.size(), 256u);
  // Scaled up by the same 16, so the spacing in world units stays what was stored: 192 / 16 = 12.
  EXPECT_FLOAT_EQ(sheet->lineSpacing, 12.0f * 16.0f);
  for (uint32_t i = 0; i < 256; ++i) {
    // Character 33 comes to 4 pixels, 40 to 8 and the rest to 16.
    const float expected = i == 33 ? 0.25f * 16 : i == 40 ? 0.5f * 16 : 16.0f;
    // ASSERT stops at the first wrong record, and the index printed says which one, instead of up
    // to 256 failures.
    ASSERT_FLOAT_EQ(sheet->glyphRecords[i].width, expected) << i;
  }
  const GlyphRecord& r17 = sheet->glyphRecords[17];  // column 1, row 1
  EXPECT_FLOAT_EQ(r17.atlasRect.x, 1.0f / 16);
  // Rows count from the top of the texture while atlas y grows upwards, so the lower edge of row 1
  // is at 1 - 2/16 = 0.875.
  EXPECT_FLOAT_EQ(r17.atlasRect.y, 1.0f - 2.0f / 16);
  EXPECT_FLOAT_EQ(r17.atlasRect.height, 1.0f / 16);
  Forget();
}

struct GridCase {
  const char* label;
  int32_t gridSize;
  bool texture;
  size_t records;
  float worldUnitsPerPixel;
  // How many times the load must report a grid that does not fit.
  size_t reports;
};

class OlderGridForms : public StoredFonts, public ::testing::WithParamInterface<GridCase> {};

TEST_P(OlderGridForms, AreBounded) {
  const GridCase& c = GetParam();
  folder_.Write("grid.assets", Build(GridDump(c.gridSize, c.texture)));
  // Capturing begins before the load, since that is when the grid is turned into records.
  testing::ReportCapture reports;
  FontAsset* sheet = Load("grid.assets", 5001);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->glyphRecords.size(), c.records);
  EXPECT_FLOAT_EQ(sheet->worldUnitsPerPixel, c.worldUnitsPerPixel);
  EXPECT_EQ(reports.CountContaining("does not fit its texture"), c.reports);
  Forget();
}

// A size of 0 gives no records and is not reported. Without a texture the scale stays 1 and the
// side is limited to 256 cells, so 1 << 30 ends as 65,536 records; its square, 2 to the power of
// 60, would not fit a 32-bit count. With the texture, 100000 is cut to 16 cells a side, which
// gives 256 records.
INSTANTIATE_TEST_SUITE_P(Table, OlderGridForms,
                         ::testing::Values(GridCase{"GridSizeZero", 0, true, 0, 1.0f, 0},
                                           GridCase{"NoTexture", 4, false, 16, 1.0f, 0},
                                           // The texture is 16 pixels high: at most 16 x 16 cells.
                                           GridCase{"LargerThanTheTexture", 100000, true, 256, 1.0f / 16.0f, 1},
                                           GridCase{"NoTextureAndHuge", 1 << 30, false, 256 * 256, 1.0f, 1}),
                         [](const auto& info) { return std::string(info.param.label); });

struct HostileSizeCase {
  const char* label;
  // Either a number or a word, because JSON has no literals for NaN and the infinities.
  json stored;
  int32_t expected;
};

class HostileFontSizes : public StoredFonts, public ::testing::WithParamInterface<HostileSizeCase> {};

TEST_P(HostileFontSizes, AreClampedWithOneReportNamingTheFont) {
  // Written through the dump's layouts: the bytes take the value as given
  // (the class's own reading would clamp it while building).
  json dump = Dump(Build(Description()));
  ObjectOf(dump, 5001)["fields"]["fontSize"] = GetParam().stored;
  folder_.Write("sizes.assets", Build(dump));
  testing::ReportCapture reports;
  FontAsset* sheet = Load("sizes.assets", 5001);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->fontSize, GetParam().expected);
  EXPECT_EQ(reports.CountContaining("Font \"Sheet\": the stored font size"), 1u);
  Forget();
}

// The limits have to be applied while the value is still floating point: 1e12 is beyond a 32-bit
// integer, and converting it first would be undefined in C++. NaN compares false with everything,
// so a plain range check does not catch it; it is expected to become 0.
INSTANTIATE_TEST_SUITE_P(Table, HostileFontSizes,
                         ::testing::Values(HostileSizeCase{"NaN", "nan", 0},
                                           HostileSizeCase{"Infinite", "inf", kMaxGlyphPixelSize},
                                           HostileSizeCase{"NegativeInfinite", "-inf", 0},
                                           HostileSizeCase{"BeyondTheIntRange", 1e12, kMaxGlyphPixelSize},
                                           HostileSizeCase{"Negative", -3, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// Counts that claim more records than the bytes left hold: the file is
// refused or the array is cut, never read past its end.
TEST_F(StoredFonts, CountsLargerThanTheBytesLeftAreRefused) {
  std::vector<uint8_t> file = Build(Description());
  // The kerning count (2) followed by the first pair (65, 86).
  const std::vector<uint8_t> pattern = {2, 0, 0, 0, 65, 0, 86, 0};
  auto at = std::search(file.begin(), file.end(), pattern.begin(), pattern.end());
  ASSERT_NE(at, file.end());
  *(at + 3) = 0x7F;
  // The changed byte is the highest of the count, which now reads 0x7F000002: more than two
  // billion pairs, and still positive as a signed number.
  folder_.Write("counts.assets", file);
  testing::ReportCapture reports;
  FontAsset* sheet = Load("counts.assets", 5001);
  // Both outcomes are accepted, a refused file or a shortened array.
  if (sheet != nullptr) {
    // A pair takes 8 bytes (two 16-bit characters and a 32-bit amount), so the file cannot hold
    // more pairs than this.
    EXPECT_LE(sheet->kerningPairs.size(), file.size() / 8);
  }
  EXPECT_GE(reports.Count(), 1u);
  Forget();
}

TEST_F(StoredFonts, FontBytesFreeTypeRefusesAreReportedOnceAndTheSystemFontsAnswer) {
  ScratchFolder system;
  std::filesystem::copy_file(DejaVu("DejaVuSans.ttf"), system / "DejaVuSans.ttf");
  // The scan sees a folder with a single font in it, so the result does not depend on what the
  // machine has installed.
  SetSystemFontFoldersForScan({system.Path().string()});
  ScanSystemFonts();
  json description = Description();
  // The description would otherwise embed the real font; the short bytes given next take its
  // place.
  description["objects"][3].erase("fontFile");
  description["objects"][3]["fields"]["fontData"] = "00010000000c0080000300704f532f32ffffffff";
  folder_.Write("broken.assets", Build(description));
  testing::ReportCapture reports;
  FontAsset* body = Load("broken.assets", 5002);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(reports.CountContaining("Font \"Body\": the embedded font data cannot be read"), 1u);
  const RenderedGlyph glyph = body->RenderGlyph('A', 16, 0);
  // The embedded data is of no use here, so the glyph has to come by way of the font's names;
  // "DejaVu Sans" is one of them and is in the scanned folder.
  EXPECT_TRUE(glyph.found);
  Forget();
  // The scanned fonts are shared with later tests, so the folder list is reset and scanned again
  // before the scratch folder goes away.
  SetSystemFontFoldersForScan({}, false);
  ScanSystemFonts();
}

TEST_F(StoredFonts, AFontThatListsItselfAsItsBackupRendersAndEnds) {
  json description = Description();
  // Builds two kinds of loop: each font lists itself, and each lists the other. A search that did
  // not keep track of where it had been would never end.
  description["objects"][5]["fields"]["backupFonts"] = json::parse(R"([{"localId": 5005}, {"localId": 5002}])");
  description["objects"][3]["fields"]["backupFonts"] = json::parse(R"([{"localId": 5002}, {"localId": 5005}])");
  folder_.Write("self.assets", Build(description));
  FontAsset* body = Load("self.assets", 5002);
  ASSERT_NE(body, nullptr);
  // U+3042 is a kana that DejaVu Sans does not cover, so the lookup has to go on to the backups,
  // where the loops are.
  const std::u16string text = u"Self \u3042";
  // 6 code units: the four letters, the space and the kana, which takes a single unit in UTF-16.
  EXPECT_TRUE(body->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), 6, 0, 0));
  EXPECT_TRUE(body->HasGlyph(0x3042, 0, 0));
  Forget();
}

}  // namespace
}  // namespace orrery::font_test::stored_font_tests
