// What the font tests share: a recording device that keeps a copy of every
// texture it is given and applies region updates to it (so a test reads the
// atlas as the device holds it), fonts and atlas textures made at run time,
// and the Debian DejaVu fonts the tests read (fonts-dejavu-core and -extra).
#pragma once

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/FontLibrary.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageTexture.h"

namespace orrery::font_test {

// Tag records as the markup parser makes them.
inline TextFormatRun BoldTag(int32_t start, int32_t length) {
  TextFormatRun run;
  run.start = start;
  run.length = length;
  run.flags = kMarkupBold;
  return run;
}
inline TextFormatRun SizeTag(int32_t start, int32_t length, int32_t size) {
  TextFormatRun run;
  run.start = start;
  run.length = length;
  run.size = size;
  run.flags = kMarkupSize;
  return run;
}

inline constexpr const char* kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";
// Appended in place: GCC 12 warns of an out-of-bounds copy, falsely, in the
// chained operator+ once this is inlined into a larger unit.
inline std::string DejaVu(const char* file) {
  std::string path(kDejaVuFolder);
  path += '/';
  path += file;
  return path;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own per test and process, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("orrery-fonts-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A glyph as FreeType renders it on its own (the tests' reference): 8-bit
// coverage, 1-bit glyphs unpacked to 0 and 255 here.
struct ReferenceGlyph {
  int32_t width = 0, rows = 0, left = 0, top = 0;
  float advance = 0;
  std::vector<uint8_t> pixels;  // rows x width
};

inline ReferenceGlyph RenderReference(const std::vector<uint8_t>& fontFile, int32_t size, uint32_t code,
                                      int32_t loadFlags, bool bold = false, bool italic = false) {
  ReferenceGlyph out;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return out;
  if (FT_New_Memory_Face(library, fontFile.data(), static_cast<FT_Long>(fontFile.size()), 0, &face) == 0) {
    FT_Matrix m{bold ? 0x14000 : 0x10000, italic ? 0x4000 : 0, 0, 0x10000};
    FT_Set_Transform(face, &m, nullptr);
    FT_Set_Char_Size(face, 0, size * 64, 72, 72);
    if (FT_Load_Char(face, code, loadFlags | FT_LOAD_RENDER) == 0) {
      const FT_Bitmap& b = face->glyph->bitmap;
      out.width = static_cast<int32_t>(b.width);
      out.rows = static_cast<int32_t>(b.rows);
      out.left = face->glyph->bitmap_left;
      out.top = face->glyph->bitmap_top;
      out.advance = std::floor(face->glyph->metrics.horiAdvance / 64.0f + 0.5f);
      out.pixels.resize(static_cast<size_t>(out.width) * out.rows);
      for (int32_t y = 0; y < out.rows; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
          const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
          out.pixels[static_cast<size_t>(y) * out.width + x] =
              b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
        }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return out;
}

struct DeviceTexture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

class AtlasRecordingDevice : public testing::RecordingRenderDevice {
 public:
  void LoadTexture2DData(int32_t id, int32_t, const void* data, int32_t size, int32_t width, int32_t height,
                         int32_t format, int32_t, int32_t, int32_t, int32_t, int32_t) override {
    loads.emplace_back(width, height);
    DeviceTexture& t = textures[id];
    t.width = width;
    t.height = height;
    t.pixels.assign(static_cast<size_t>(width) * height, 0);
    if (format == 1 && data != nullptr && size >= width * height) std::memcpy(t.pixels.data(), data, t.pixels.size());
  }
  void UpdateTexture2DRegion(int32_t id, const void* data, int32_t size, int32_t, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t format, int32_t) override {
    ++regionUpdates;
    DeviceTexture& t = textures[id];
    ASSERT_EQ(format, 1);
    ASSERT_GE(size, width * height);
    ASSERT_LE(x + width, t.width);
    ASSERT_LE(y + height, t.height);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int32_t row = 0; row < height; ++row)
      std::memcpy(&t.pixels[static_cast<size_t>(y + row) * t.width + x], bytes + static_cast<size_t>(row) * width,
                  static_cast<size_t>(width));
  }
  std::map<int32_t, DeviceTexture> textures;
  std::vector<std::pair<int32_t, int32_t>> loads;  // sizes of whole-texture uploads, in order
  int regionUpdates = 0;
};

class FontFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    if (GetFontLibrary() == nullptr) FontSystemStartup();
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    savedMaxTextureSize_ = caps.maxTextureSize;
    caps.maxTextureSize = 8192;
    device = new AtlasRecordingDevice;
    SetRenderDevice(device);
    SetFontRebuildNotifier(nullptr);
    SetGlyphUpdatesThroughImage(false);
  }
  void TearDown() override {
    for (size_t i = owned_.size(); i-- > 0;) DestroyObjectAndFree(FindObjectByIdLocked(owned_[i]));
    SetClearTextLayoutCacheHook(nullptr);
    SetRefreshWorldTextMeshesHook(nullptr);
    SetFontRebuildNotifier(nullptr);
    SetGlyphUpdatesThroughImage(false);
    SetRenderDevice(nullptr);
    delete device;
    GetGraphicsCapabilities().maxTextureSize = savedMaxTextureSize_;
  }

  template <class T>
  T* Make(const char* name) {
    T* object = ProduceObjectOfClass<T>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
    object->Reset();
    object->SetName(name);
    owned_.push_back(object->GetInstanceId());
    return object;
  }

  // A dynamic font over an atlas texture of its own; `data` is the embedded
  // font file (none: the font renders from the system's fonts).
  FontAsset* MakeDynamicFont(int32_t size, std::vector<uint8_t> data, std::vector<LabeledString> names = {},
                             const char* name = "test font") {
    FontAsset* font = Make<FontAsset>(name);
    font->characterMode = kDynamicCharacterMode;
    font->fontSize = size;
    font->fontData = std::move(data);
    font->fontNames = std::move(names);
    ImageTexture* atlas = Make<ImageTexture>("test atlas");
    font->texture = ObjectRef(atlas->GetInstanceId());
    font->AfterLoad(1);
    return font;
  }
  FontAsset* MakeDejaVuFont(int32_t size, const char* file = "DejaVuSans.ttf") {
    return MakeDynamicFont(size, ReadBytes(DejaVu(file)));
  }
  ImageTexture* Atlas(FontAsset* font) { return dynamic_cast<ImageTexture*>(font->texture.Resolve()); }
  const DeviceTexture& DeviceAtlas(FontAsset* font) { return device->textures[Atlas(font)->GetTextureId()]; }

  AtlasRecordingDevice* device = nullptr;

 private:
  int32_t savedMaxTextureSize_ = 0;
  std::vector<InstanceId> owned_;
};

}  // namespace orrery::font_test
