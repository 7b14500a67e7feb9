// Lays out arbitrary UTF-16 texts with markup on a dynamic font embedding
// DejaVu Sans (Debian's fonts-dejavu-core). The first 8 bytes choose the
// layout settings (wrap width, tab size, anchor, alignment, snapping, size
// and style, bounded); the rest is the text, two bytes per code unit. Every
// layout is checked: each index names a vertex of the layout, and no vertex
// or cursor position is NaN or infinite. Texts reach past the layout's
// length (run with -max_len=32800 to fill it), and parsing the markup of
// one input must stay within kParseLimitSeconds: parsing is linear in the
// text, so only a return of the quadratic scans of unterminated tags (about
// 0.15 s unsanitised at the layout's length) crosses it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/RichTextMarkup.h"
#include "gui/fonts/TextLayout.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageTexture.h"

using namespace orrery;

namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr size_t kMaxTextUnits = kMaxLaidOutCharacters + 16;
// A parse of the layout's whole length takes well under a millisecond
// unsanitised; sanitisers and a loaded machine stay far below this.
constexpr double kParseLimitSeconds = 0.05;

FontAsset* gFont = nullptr;

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  if (GetFontLibrary() == nullptr) FontSystemStartup();
  InstallTextLayoutHooks();
  SetRenderDevice(new NullRenderDevice);
  GetGraphicsCapabilities().maxTextureSize = 512;
  auto* atlas = ProduceObjectOfClass<ImageTexture>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  atlas->Reset();
  gFont = ProduceObjectOfClass<FontAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  gFont->Reset();
  gFont->SetName("fuzz");
  gFont->characterMode = kDynamicCharacterMode;
  gFont->fontSize = 16;
  std::ifstream in(kFontPath, std::ios::binary);
  gFont->fontData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  gFont->fontNames = {LabeledString("DejaVu Sans")};
  gFont->texture = ObjectRef(atlas->GetInstanceId());
  gFont->AfterLoad(1);
  gFont->kerningPairs = {{'A', 'V', -1.0f}, {'T', 'o', -2.0f}, {0x141, 0x3042, 1.5f}};
  return true;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size < 8) return 0;
  TextLayoutRequest request;
  request.font = gFont;
  request.wrapWidth = static_cast<float>(data[0]) * 2.0f;
  request.tabSize = static_cast<float>(data[1] % 64);
  request.anchor = data[2] % 10;
  request.alignment = data[3] % 4;
  request.snapToPixels = (data[4] & 1) != 0;
  request.markupEnabled = (data[4] & 2) == 0;
  request.lineSpacing = 0.5f + static_cast<float>(data[4] >> 2) / 16.0f;
  request.fontSize = data[5] % 48;
  request.fontStyle = data[6] % 4;
  std::vector<uint16_t> text;
  for (size_t i = 8; i + 1 < size && text.size() < kMaxTextUnits; i += 2) {
    text.push_back(static_cast<uint16_t>(data[i] | (data[i + 1] << 8)));
  }
  if (request.markupEnabled) {
    std::vector<TextFormatRun> tags;
    const int32_t parsed = std::min(static_cast<int32_t>(text.size()), kMaxLaidOutCharacters);
    const auto start = std::chrono::steady_clock::now();
    ParseRichText(text.data(), parsed, tags);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    Check(spent.count() < kParseLimitSeconds);
  }
  TextLayout* layout = GetCachedTextLayout(text.data(), static_cast<int32_t>(text.size()), request);
  Check(layout != nullptr);
  const size_t vertices = layout->vertices.size();
  Check(vertices <= 65536);
  for (int32_t m = 0; m < kMaxTextMaterials; ++m) {
    for (uint16_t index : layout->materialIndices[m]) Check(index < vertices);
  }
  for (const TextGlyphVertex& v : layout->vertices) {
    Check(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.u) && std::isfinite(v.v));
  }
  for (const Vector2& p : layout->cursorPositions) Check(std::isfinite(p.x) && std::isfinite(p.y));
  const Rect box(3.0f, 5.0f, 200.0f, 90.0f);
  (void)layout->GetIndexAtPosition(box, Vector2(static_cast<float>(data[7]), static_cast<float>(data[7] % 50)));
  (void)layout->GetCursorPosition(box, data[7]);
  if ((data[7] & 7) == 0) DestroyCachedTextLayouts();
  return 0;
}
