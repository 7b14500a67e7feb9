// A dynamic font's atlas on the desktop OpenGL device: the texture read back
// from the device (drawn a 64 x 64 tile at a time, point-sampled, into the
// test's render texture) holds, at every glyph record's rectangle, exactly
// the bitmap FreeType renders for that character. The expected bitmaps are
// computed here from FreeType.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "GlTestDevice.h"
#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gui/fonts/FontAsset.h"
#include "render/device/DeviceSentinels.h"
#include "render/device/GraphicsCapabilities.h"
#include "texture/ImageTexture.h"

namespace orrery::gl_glyph_atlas_test {
namespace {

// Compares a font atlas as the device holds it with bitmaps rasterised directly from the same font
// bytes. The test asks the font for the glyphs of one string, then copies the atlas texture back
// tile by tile into a side x side array of coverage bytes. For each glyph record it then has the
// reference helper render the same character and checks every pixel inside the record's margin.
// Font size and file contents must agree on both paths, since the comparison allows no tolerance.
constexpr float kWhiteColor[4] = {1, 1, 1, 1};

// A file that can't be opened gives an empty vector rather than an error, so the caller has to
// check for that.
std::vector<uint8_t> ReadFontFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// FreeType's own bitmap of a character, unhinted, as 8-bit coverage.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& file, int32_t size, uint32_t code, int32_t& width,
                               int32_t& rows) {
  // Stays empty, with width and rows 0, when any FreeType step fails; a blank character such as
  // the space gives the same result.
  std::vector<uint8_t> out;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  width = rows = 0;
  if (FT_Init_FreeType(&library) != 0) return out;
  // FreeType reads from the caller's buffer without copying it, so the file bytes must outlive the
  // face.
  if (FT_New_Memory_Face(library, file.data(), static_cast<FT_Long>(file.size()), 0, &face) == 0) {
    // The size is in 1/64 points: 16 becomes 1024, and at 72 dpi one point is one pixel, giving 16
    // pixels per em.
    FT_Set_Char_Size(face, 0, size * 64, 72, 72);
    if (FT_Load_Char(face, code, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0) {
      const FT_Bitmap& b = face->glyph->bitmap;
      width = static_cast<int32_t>(b.width);
      rows = static_cast<int32_t>(b.rows);
      // Rows are stepped by pitch, which can differ from width, but only width bytes of each are
      // kept, so the result is tightly packed.
      for (int32_t y = 0; y < rows; ++y)
        out.insert(out.end(), b.buffer + static_cast<ptrdiff_t>(y) * b.pitch,
                   b.buffer + static_cast<ptrdiff_t>(y) * b.pitch + width);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return out;
}

class GlGlyphAtlas : public GlDeviceTest {};

TEST_F(GlGlyphAtlas, TheDeviceTextureHoldsFreeTypesBitmapAtEveryRecord) {
  EnsureContentObjectModel();
  const std::vector<uint8_t> file = ReadFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_FALSE(file.empty());
  auto* atlas = ProduceObjectOfClass<ImageTexture>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  atlas->Reset();
  auto* font = ProduceObjectOfClass<FontAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  font->Reset();
  font->SetName("device atlas");
  font->characterMode = kDynamicCharacterMode;
  font->fontSize = 16;
  font->glyphMargin = 1;
  font->fontData = file;
  // The font refers to the atlas by instance id, so the atlas has to exist first.
  font->texture = ObjectRef(atlas->GetInstanceId());
  font->AfterLoad(1);
  const std::u16string text = u"Hello, World - jumping {quartz} vex!";
  ASSERT_TRUE(font->EnsureGlyphs(reinterpret_cast<const uint16_t*>(text.data()), static_cast<int32_t>(text.size()),
                                 0, 0));
  atlas->SetFilterMode(0);
  const int32_t side = static_cast<int32_t>(font->textureWidth);
  ASSERT_EQ(font->textureHeight, font->textureWidth);
  // A remainder would be cut off by side / kSize below, leaving a strip of the image unread.
  ASSERT_EQ(side % kSize, 0);

  // The whole texture, a tile at a time.
  std::vector<uint8_t> image(static_cast<size_t>(side) * side);
  std::vector<uint8_t> tile(static_cast<size_t>(kSize) * kSize * 4);
  for (int32_t ty = 0; ty < side / kSize; ++ty) {
    for (int32_t tx = 0; tx < side / kSize; ++tx) {
      // For a side of 256, tile 1 spans 0.25 to 0.5, so 64 texels fall on 64 pixels, one to one.
      const float u0 = static_cast<float>(tx * kSize) / side, u1 = static_cast<float>((tx + 1) * kSize) / side;
      const float v0 = static_cast<float>(ty * kSize) / side, v1 = static_cast<float>((ty + 1) * kSize) / side;
      device->SetTexture(0, 0, -1, atlas->GetSamplingTextureId(), 2, kDefaultMipBias);
      device->BeginRecordedPrimitives(kTopologyQuads);
      device->SetRecordedColor(kWhiteColor[0], kWhiteColor[1], kWhiteColor[2], kWhiteColor[3]);
      device->SetRecordedTexCoordAllUnits(u0, v0, 0);
      device->AddRecordedVertex(-1, -1, 0);
      device->SetRecordedTexCoordAllUnits(u1, v0, 0);
      device->AddRecordedVertex(1, -1, 0);
      device->SetRecordedTexCoordAllUnits(u1, v1, 0);
      device->AddRecordedVertex(1, 1, 0);
      device->SetRecordedTexCoordAllUnits(u0, v1, 0);
      device->AddRecordedVertex(-1, 1, 0);
      device->EndRecordedPrimitives();
      ASSERT_TRUE(device->ReadPixelsRgba(0, 0, kSize, kSize, tile.data()));
      // Coverage is taken from alpha, the fourth byte. With side 256, pixel (3, 5) of tile (1, 2)
      // goes to column 67, row 133.
      for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x)
          image[static_cast<size_t>(ty * kSize + y) * side + tx * kSize + x] =
              tile[(static_cast<size_t>(y) * kSize + x) * 4 + 3];
    }
  }

  int checked = 0;
  for (const GlyphRecord& record : font->glyphRecords) {
    int32_t width = 0, rows = 0;
    const std::vector<uint8_t> expected = Reference(file, 16, record.index, width, rows);
    if (width == 0 || rows == 0) continue;
    const int32_t margin = font->glyphMargin;
    // Rounding guards against a product such as 36.9999, which truncation would turn into texel
    // 36.
    const int32_t cellX = static_cast<int32_t>(std::lround(record.atlasRect.x * side));
    const int32_t cellY = static_cast<int32_t>(std::lround((record.atlasRect.y + record.atlasRect.height) * side));
    for (int32_t j = 0; j < rows; ++j)
      for (int32_t i = 0; i < width; ++i) {
        // A rotated glyph has its axes swapped and reversed: for a 3 wide, 5 high bitmap, pixel
        // (0, 0) is looked up at (4, 2) and pixel (2, 4) at (0, 0).
        const int32_t sx = record.rotated ? rows - 1 - j : i;
        const int32_t sy = record.rotated ? width - 1 - i : j;
        ASSERT_EQ(image[static_cast<size_t>(cellY + margin + sy) * side + cellX + margin + sx],
                  expected[static_cast<size_t>(j) * width + i])
            << static_cast<char>(record.index) << " at " << i << "," << j;
      }
    ++checked;
  }
  // The string has 25 distinct characters besides the space, which has no bitmap and is skipped.
  // The count also catches missing records and failed reference renders, which the loop would
  // otherwise pass over silently.
  EXPECT_EQ(checked, 25);
  DestroyObjectAndFree(font);
  DestroyObjectAndFree(atlas);
}

}  // namespace
}  // namespace orrery::gl_glyph_atlas_test
