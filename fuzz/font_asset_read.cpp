// Feeds arbitrary bytes to the object-store reader as a file of fonts: every
// object of the table is read every way the program reads it (see
// ObjectStoreFuzzReading.h), and each font that comes out is used as text
// layout and scripts use it: its lookup tables rebuilt and asked, and a
// dynamic font's embedded face opened by FreeType (hostile font bytes reach
// it through the stored font data) and its glyphs rendered into an atlas of
// its own at several sizes and styles, with a tag, until the atlas rebuilds
// and grows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "ObjectStoreFuzzReading.h"
#include "content/ContentToolStartup.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gui/fonts/FontAsset.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageTexture.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 8;

ImageTexture* gAtlas = nullptr;

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  SetRenderDevice(new NullRenderDevice);
  // A small largest texture keeps growth short.
  GetGraphicsCapabilities().maxTextureSize = 512;
  gAtlas = ProduceObjectOfClass<ImageTexture>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  gAtlas->Reset();
  return true;
}

void UseFont(ObjectBase& object) {
  auto* font = dynamic_cast<FontAsset*>(&object);
  if (font == nullptr) return;
  font->RebuildCharacterLookup();
  Rect quad, atlas;
  bool rotated = false;
  for (uint32_t code : {0u, 32u, 65u, 0xE9u, 0x141u, 0x3042u, 0xFFFFFFFFu}) {
    font->HasGlyph(code, 0, 0);
    font->FindGlyph(code, 0, 0, quad, atlas, rotated);
    (void)font->GetCharacterAdvance(code, font->fontSize, 0);
  }
  (void)font->GetLineSpacing(24);
  if (!font->IsDynamic()) return;
  font->LoadEmbeddedFace();
  font->texture = ObjectRef(gAtlas->GetInstanceId());
  font->textureWidth = font->textureHeight = 256;
  font->pageSide = 1;
  if (!font->ResetGlyphTexture()) return;
  static const char16_t kText[] = u"Ag \u00e9\u0416\u3042<b>W\tq|";
  const auto* units = reinterpret_cast<const uint16_t*>(kText);
  const int32_t count = static_cast<int32_t>(sizeof(kText) / sizeof(kText[0]) - 1);
  std::vector<TextFormatRun> runs(2);
  runs[0].start = 6;
  runs[0].length = 3;
  runs[0].flags = kMarkupBold;
  runs[1].start = 10;
  runs[1].flags = kMarkupSize;
  runs[1].size = 90;
  for (int32_t size : {0, 48}) {
    for (uint32_t style : {0u, 3u}) font->EnsureGlyphs(units, count, size, style, runs);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  ObjectStoreFile file;
  fuzz::ReadStoredObjects(file, data, size, kMaxObjectsPerInput, &UseFont);
  return 0;
}
