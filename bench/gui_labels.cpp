// The GUI's repaint of 500 labels (a background and a text each) on the
// desktop OpenGL device (Mesa), against a hand-written loop drawing the
// same cached text layouts and background quads with one material per
// kind and no GUI around them. Both finish the device's work before the
// clock stops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GuiBenchShaders.h"
#include "PeerMedian.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentTextFiles.h"
#include "content/ContentToolStartup.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gui/GuiClipStack.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiState.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/FontLibrary.h"
#include "gui/fonts/TextLayout.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/ScreenRectangles.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/DisplayManager.h"
#include "texture/ImageTexture.h"
#include "texture/ScreenTextureDrawing.h"
#include "texture/TextureFormat.h"

namespace orrery {
namespace {

// At 10 labels a row this makes 50 rows, which LabelRect fits into the 640 x 480 target.
constexpr int32_t kLabels = 500;
constexpr int32_t kWidth = 640, kHeight = 480;

using bench::LoadAverage;

bench::PeerFigures& Peer() {
  static bench::PeerFigures peer;
  return peer;
}

// There is no window to measure, so screen-size queries get the off-screen target's dimensions.
class TargetSizedDisplay : public DisplayManager {
 public:
  int32_t GetWidth() const override { return kWidth; }
  int32_t GetHeight() const override { return kHeight; }
};

// Rows are 9 pixels apart but labels 18 high, so each row overlaps half of the next. Label 499
// (column 9, row 49) starts at (576, 441) and ends at (636, 459), still inside the target.
Rect LabelRect(int32_t i) {
  return Rect(static_cast<float>((i % 10) * 64), static_cast<float>((i / 10) * 9), 60.0f, 18.0f);
}

struct Scene {
  OpenGLRenderDevice* device = nullptr;
  FontAsset* font = nullptr;
  ImageTexture* background = nullptr;
  GuiStyle style;
  std::vector<ControlContent> contents;
  // Kept across repaints and handed to BeginGuiCall each time, so the labels' ids are matched
  // against the same list.
  GuiControlIdList ids;
};

// Runs its setup once, a non-null device marking it done. The order matters: the object model
// comes before any object is produced, the device before textures and shaders, and the GUI
// singletons last, which BM_GuiLabels then fetches.
Scene& GetScene() {
  static Scene scene;
  if (scene.device != nullptr) return scene;
  EnsureContentObjectModel();
  InstallOpenGLDeviceServices();
  scene.device = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
  SetRenderDevice(scene.device);
  int32_t colorTexture = 0;
  scene.device->CreateTextureId(&colorTexture);
  TargetSurfaceHandle color = nullptr, depth = nullptr;
  scene.device->CreateColorTargetSurface(&color, colorTexture, kWidth, kHeight, 1, 0, 2, 0);
  scene.device->CreateDepthTargetSurface(&depth, 0, kWidth, kHeight, 2, 0);
  scene.device->BindTargetSurfacesSimple(1, &color, depth, 0);
  SetDisplayManagerFactory([]() -> DisplayManager* { return new TargetSizedDisplay(); });
  CreateDisplayManager();
  // An existing registry is kept; only an empty slot gets a new one, ahead of the shader load.
  if (GetShaderNameRegistry() == nullptr) SetManagerByIndex(kManagerSlotShaderNames, ProduceObjectOfClass<ShaderNameRegistry>());
  bench::LoadGuiShaders();
  if (GetFontLibrary() == nullptr) FontSystemStartup();
  InstallTextLayoutHooks();
  auto* atlas = ProduceObjectOfClass<ImageTexture>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  atlas->Reset();
  scene.font = ProduceObjectOfClass<FontAsset>(0, kLabelStoredObjects, ObjectCreationMode::kDefault);
  scene.font->Reset();
  scene.font->characterMode = kDynamicCharacterMode;
  scene.font->fontSize = 12;
  scene.font->ascent = 11.0f;
  scene.font->lineSpacing = 14.0f;
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  // A font file that can't be opened yields an empty fontData here, with no error raised.
  scene.font->fontData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  scene.font->fontNames = {LabeledString("DejaVu Sans")};
  scene.font->texture = ObjectRef(atlas->GetInstanceId());
  // Called after the font's data, names, size and atlas reference are all set, so that it sees the
  // complete asset.
  scene.font->AfterLoad(1);
  scene.background = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  scene.background->Reset();
  scene.background->InitTexture(8, 8, kFormatRGBA32, 0, 1);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) scene.background->SetPixel(0, x, y, ColorRGBA{0.3f, 0.3f, 0.35f, 1.0f});
  scene.background->Apply(false, false);
  scene.style.font = ObjectRef(scene.font->GetInstanceId());
  scene.style.looks[0].backgroundImage = ObjectRef(scene.background->GetInstanceId());
  scene.style.looks[0].labelColor = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
  // Has to match the border of 2 that the hand-written loop passes to DrawScreenTextureBordered,
  // or the two sides would draw different quads. Of the 8 x 8 texture, it leaves a 4 x 4 centre.
  scene.style.ImageBorder() = EdgeInsets{2, 2, 2, 2};
  scene.style.ContentInset() = EdgeInsets{2, 2, 2, 2};
  for (int32_t i = 0; i < kLabels; ++i) {
    ControlContent content;
    const std::string text = "Label " + std::to_string(i);
    content.text.assign(text.begin(), text.end());
    scene.contents.push_back(content);
  }
  CreateGuiSingletons();
  return scene;
}

// Reading a pixel back into client memory forces GL to complete the drawing before it, so the
// clock covers the rendering and not just the issuing of calls.
void Finish(Scene& scene) {
  uint8_t pixel[4];
  scene.device->ReadPixelsRgba(0, 0, 1, 1, pixel);
  benchmark::DoNotOptimize(pixel[0]);
}

void BM_HandWrittenLabels(benchmark::State& state) {
  Scene& scene = GetScene();
  RenderDevice& device = *scene.device;
  MaterialAsset* textMaterial = GetGuiTextMaterial();
  MaterialAsset* quadMaterial = GetGuiTextureMaterial();
  // Spans -10000 to 30000 on both axes, far beyond the target, so no label is clipped.
  const Rect everything(-10000.0f, -10000.0f, 40000.0f, 40000.0f);
  // The layouts as the GUI caches them, laid out once.
  std::vector<TextLayout*> layouts;
  std::vector<Vector2> origins;
  for (int32_t i = 0; i < kLabels; ++i) {
    // The loop keeps these pointers for the whole run without owning them; the layouts belong to
    // the style's side.
    TextLayout* layout = scene.style.GetTextLayout(LabelRect(i), scene.contents[i]);
    layouts.push_back(layout);
    Rect image, text;
    // Yields separate image and text rectangles; only the text one is needed, to find where the
    // layout's origin goes.
    scene.style.PlaceContent(scene.style.ContentRect(LabelRect(i)), Vector2(),
                             Vector2(layout->rect.width, layout->rect.height), image, text);
    origins.push_back(layout->AnchorOrigin(text));
  }
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  textMaterial->SetColor(MakePropertyNameId(kGuiColorProperty), white);
  textMaterial->SetTexture(MakePropertyNameId(kGuiMainTextureProperty),
                           dynamic_cast<TextureBase*>(scene.font->texture.Resolve()));
  DynamicVertexBufferBase* buffer = device.GetDynamicVertexBuffer();
  double seconds = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // The negative height flips the y axis: the rectangle runs from 480 to 0, so y = 0 is the top
    // edge and grows downward as in LabelRect.
    SetPixelProjection(Rect(0, static_cast<float>(kHeight), static_cast<float>(kWidth), -static_cast<float>(kHeight)),
                       device, true, true);
    SetGuiClipRect(everything);
    for (int32_t i = 0; i < kLabels; ++i) {
      DrawScreenTextureBordered(LabelRect(i), scene.background, 2, 2, 2, 2, ColorRGBA32(255, 255, 255, 255),
                                quadMaterial);
      const TextLayout& layout = *layouts[i];
      Matrix4x4 view;
      // The layout's vertices are relative to its own origin, so the text is moved into place
      // through the view matrix and the vertices can be copied unchanged.
      view.SetTranslate(Vector3(origins[i].x, origins[i].y, 0.0f));
      device.SetViewMatrix(view.m);
      // Applied for each label, because the background quad has just used another material, and
      // after the view matrix is set, so that the pass is applied with this label's translation. A
      // null result means there is nothing to draw with.
      const VertexBatchLayout* batch = textMaterial->ApplyPass(0, 0, true);
      const int32_t vertexCount = static_cast<int32_t>(layout.vertices.size());
      const int32_t indexCount = static_cast<int32_t>(layout.materialIndices[0].size());
      void* vertices = nullptr;
      uint16_t* indices = nullptr;
      // The batch is tested first, so no chunk is claimed from the shared dynamic buffer unless it
      // can be drawn.
      if (batch != nullptr &&
          buffer->GetChunk(kTextGlyphChannelMask, vertexCount, indexCount, kDynamicIndexedTriangles, &vertices, &indices)) {
        std::memcpy(vertices, layout.vertices.data(), static_cast<size_t>(vertexCount) * sizeof(TextGlyphVertex));
        std::memcpy(indices, layout.materialIndices[0].data(), static_cast<size_t>(indexCount) * sizeof(uint16_t));
        // Both counts equal those requested, as the copies fill the chunk completely; it must be
        // released before it is drawn.
        buffer->ReleaseChunk(vertexCount, indexCount);
        buffer->DrawChunk(*batch);
      }
      // Without this reset the next label's background would be shifted by this label's text
      // origin.
      const Matrix4x4 identity = Matrix4x4::Identity();
      device.SetViewMatrix(identity.m);
    }
    Finish(scene);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Average over the run, with the divisor held to at least 1: 0.05 seconds over 100 iterations
  // gives 500 microseconds.
  const double us = seconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["us_per_repaint"] = us;
  state.counters["load_average"] = LoadAverage();
  Peer().Add(us, state.iterations());
}

void BM_GuiLabels(benchmark::State& state) {
  Scene& scene = GetScene();
  // Fetched after GetScene, which creates the GUI singletons; dereferencing it earlier would find
  // no state.
  GuiState& g = *GetGuiState();
  double seconds = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    GuiEvent& e = g.CurrentEvent();
    e.kind = kGuiPaint;
    // All labels lie at non-negative coordinates, so the pointer is over none of them and no hover
    // look comes into play.
    e.pointerPosition = Vector2(-500.0f, -500.0f);
    // The clip stack encloses the GUI call, so the two are closed in reverse order below.
    g.clipStack.Begin(e);
    g.BeginGuiCall(&scene.ids);
    for (int32_t i = 0; i < kLabels; ++i) LabelControl(g, LabelRect(i), scene.contents[i], scene.style);
    g.EndGuiCall();
    g.clipStack.End(e);
    Finish(scene);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double us = seconds * 1e6 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["us_per_repaint"] = us;
  // Compares this repaint with the figures that BM_HandWrittenLabels added to Peer(), so that
  // benchmark has to run first.
  state.counters["x_reference"] = Peer().RatioOf(us);
  state.counters["load_average"] = LoadAverage();
}

// Registered ahead of BM_GuiLabels so that the reference figures exist when the ratio is taken.
BENCHMARK(BM_HandWrittenLabels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiLabels)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
