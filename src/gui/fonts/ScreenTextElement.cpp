/*
 * Draws a text at a position given in fractions of the screen, and reports the pixel rectangle it
 * takes up. Both jobs share one layout step, which converts the UTF-8 text when needed, fetches a
 * cached layout and derives the origin from the anchor. Each then branches on snapToPixels:
 * whole-pixel placement, or a unit square scaled by the transform. Drawing and measuring repeat
 * the placement arithmetic separately, so a change to one needs the same change in the other.
 * Drawing also needs a material, and missing parts come from the built-in default font.
 */
#include "gui/fonts/ScreenTextElement.h"

#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/EntityObject.h"
#include "core/text/FormatString.h"
#include "core/text/UnicodeConversion.h"
#include "core/transform/TransformComponent.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/TextLayout.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/ScreenRectangles.h"
#include "shader/assets/MaterialAsset.h"

namespace orrery {

namespace {

constexpr float kHalf = kScreenEdgeHalf;

// The first call does the lookup and its result stands for the rest of the process, even a null
// one; `looked` tells a failed lookup from one not yet made.
FontAsset* DefaultFont() {
  static FontAsset* font = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    font = dynamic_cast<FontAsset*>(GetBuiltinResources().Find(FontAsset::kClassId, kBuiltinFontName));
  }
  return font;
}

TransformComponent* TransformOf(const ComponentBase& component) {
  EntityObject* entity = component.GetEntity();
  // The lookup is by exact class, which is what makes the static_cast valid. A component without
  // an entity gives null, and callers then use position 0 and scale 1.
  return entity != nullptr
             ? static_cast<TransformComponent*>(entity->FindComponentExactClass(TransformComponent::kClassId))
             : nullptr;
}

// Floor steps evenly across zero, where a cast to integer would pull negative coordinates towards
// it.
float RoundToNearest(float v) { return std::floor(v + kHalf); }

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(ScreenTextElement)

void ScreenTextElement::RegisterClass() { RegisterConcreteClass<ScreenTextElement>(); }

ScreenTextElement::ScreenTextElement(AllocationLabel label, ObjectCreationMode mode) : ScreenElementBase(label, mode) {}

void ScreenTextElement::Reset() {
  Super::Reset();
  // Forces the next Layout call to convert the text again.
  layoutTextCurrent_ = false;
  lineSpacingFactor = 1.0f;
  textAlignment = 0;
  anchorPoint = 0;
  tabWidth = kScreenTextTabWidth;
  snapToPixels = 1;
  offsetPixels = Vector2(0.0f, 0.0f);
}

void ScreenTextElement::SetFont(InstanceId font) {
  // Id 0 passes unchecked and clears the element's own font, so the default takes over. An id that
  // resolves to no font is reported and leaves fontRef_ alone.
  if (font != 0 && dynamic_cast<FontAsset*>(ObjectRef(font).Resolve()) == nullptr) {
    ReportErrorString(FormatString("Screen text \"%s\": object %d is not a font; the font stays as it was",
                                   GetEntity() != nullptr ? GetEntity()->GetName() : "", font),
                      0, __FILE__, __LINE__, kReportError, GetInstanceId());
    return;
  }
  fontRef_ = ObjectRef(font);
}

FontAsset* ScreenTextElement::GetFont() {
  // A reference that is unset, no longer resolves or names another type ends at the default font.
  if (auto* font = dynamic_cast<FontAsset*>(fontRef_.Resolve())) return font;
  return DefaultFont();
}

MaterialAsset* ScreenTextElement::GetMaterial() {
  FontAsset* font = nullptr;
  MaterialAsset* material = nullptr;
  ResolveFontAndMaterial(font, material);
  return material;
}

// Gives back both a font and a material, or null for both. The element's own material goes before
// its font's, and that before the default font's; whatever is still missing is filled in
// separately.
void ScreenTextElement::ResolveFontAndMaterial(FontAsset*& font, MaterialAsset*& material) {
  font = dynamic_cast<FontAsset*>(fontRef_.Resolve());
  material = dynamic_cast<MaterialAsset*>(materialRef_.Resolve());
  if (font != nullptr && material == nullptr) material = dynamic_cast<MaterialAsset*>(font->defaultMaterial.Resolve());
  if (font != nullptr && material != nullptr) return;
  FontAsset* fallback = DefaultFont();
  MaterialAsset* fallbackMaterial =
      fallback != nullptr ? dynamic_cast<MaterialAsset*>(fallback->defaultMaterial.Resolve()) : nullptr;
  // A default font without a material counts as no fallback at all: both results become null even
  // if one of them had resolved, and Draw then draws nothing.
  if (fallback == nullptr || fallbackMaterial == nullptr) {
    // Once per process: every element asks again on every frame.
    static bool reported = false;
    if (!reported) {
      reported = true;
      ReportError(fallback == nullptr ? "Screen text: the built-in default font is missing"
                                      : "Screen text: the built-in default font has no material",
                  0, __FILE__, __LINE__, kReportLog);
    }
    font = nullptr;
    material = nullptr;
    return;
  }
  if (font == nullptr) font = fallback;
  if (material == nullptr) material = fallbackMaterial;
}

// Null means there is no layout, and `origin` is then not set.
TextLayout* ScreenTextElement::Layout(FontAsset& font, Vector2& origin) {
  // The converted text is kept between frames: drawing a text already laid
  // out neither converts it again nor takes anything from the heap.
  WideString& wide = layoutText_;
  // Whatever changes text_ must clear this flag, or the earlier text goes on being laid out.
  if (!layoutTextCurrent_) {
    Utf8ToWide(text_.View(), wide);
    layoutTextCurrent_ = true;
  }
  TextLayoutRequest request;
  request.font = &font;
  // The unsigned cast lets one comparison refuse both ends: a stored -1 becomes 65535, fails the
  // test and falls back to 0, as does 9.
  request.anchor = static_cast<uint16_t>(anchorPoint) <= 8 ? static_cast<uint32_t>(anchorPoint) : 0u;
  request.alignment = static_cast<uint16_t>(textAlignment) <= 3 ? static_cast<uint32_t>(textAlignment) : 0u;
  request.tabSize = tabWidth;
  request.lineSpacing = lineSpacingFactor;
  request.markupEnabled = parseMarkup != 0;
  request.snapToPixels = snapToPixels != 0;
  request.fontSize = fontPixelSize;
  request.fontStyle = fontStyleIndex;
  TextLayout* layout = GetCachedTextLayout(reinterpret_cast<const uint16_t*>(wide.data()),
                                           static_cast<int32_t>(wide.size()), request);
  if (layout == nullptr) return nullptr;
  const float w = layout->rect.width, h = layout->rect.height;
  origin = layout->AnchorOrigin(Rect(0.0f, 0.0f, -w, 2.0f * h));
  return layout;
}

// Needs a font but no material, so a text that Draw would skip for want of a material still has a
// rectangle. Empty text, no font or no layout gives an empty one.
Rect ScreenTextElement::GetScreenRect(const Rect& viewportPixels) {
  (void)viewportPixels;
  if (text_.Empty()) return Rect();
  FontAsset* font = GetFont();
  if (font == nullptr) return Rect();
  Vector2 origin;
  TextLayout* layout = Layout(*font, origin);
  if (layout == nullptr) return Rect();
  const float w = layout->rect.width, h = layout->rect.height;
  const Rect& screen = GetCameraRegistry().GetScreenRect();
  TransformComponent* transform = TransformOf(*this);
  const Vector3 pos = transform != nullptr ? transform->GetWorldPosition() : Vector3(0.0f, 0.0f, 0.0f);
  Rect result;
  if (snapToPixels != 0) {
    // The transform holds a fraction of the screen and the offset holds pixels: width 800,
    // position 0.5 and offset 10 give 410 before rounding.
    const float x = std::floor(screen.width * pos.x + offsetPixels.x + kHalf);
    const float y = std::floor(screen.height * pos.y + offsetPixels.y + kHalf);
    // The text hangs down from its position: y grows upwards on screen.
    result = Rect(x + origin.x, y + origin.y, w, -h);
  } else {
    const Vector3 scale = transform != nullptr ? transform->GetApproximateWorldScale() : Vector3(1.0f, 1.0f, 1.0f);
    const float sx = font->worldUnitsPerPixel * kScreenTextUnitScaleX * scale.x;
    const float sy = font->worldUnitsPerPixel * kScreenTextUnitScaleY * scale.y;
    // Position and size are worked out in the unit square that Draw projects, and only then
    // multiplied up to pixels.
    result = Rect((pos.x + sx * origin.x) * screen.width, (pos.y - sy * origin.y) * screen.height,
                  sx * w * screen.width, -sy * h * screen.height);
  }
  // Turns a rectangle that hangs down into one with a positive height: y 100 with height -20
  // becomes y 80 with height 20, covering the same area.
  if (result.height < 0.0f) {
    result.y += result.height;
    result.height = -result.height;
  }
  return result;
}

void ScreenTextElement::Draw(const Rect& viewport) {
  if (text_.Empty()) return;
  FontAsset* font = nullptr;
  MaterialAsset* material = nullptr;
  ResolveFontAndMaterial(font, material);
  RenderDevice* device = GetRenderDevice();
  if (font == nullptr || material == nullptr || device == nullptr) return;
  DynamicVertexBufferBase* buffer = device->GetDynamicVertexBuffer();
  if (buffer == nullptr) return;
  Vector2 origin;
  TextLayout* layout = Layout(*font, origin);
  if (layout == nullptr) return;
  const float w = layout->rect.width;
  // Alignments 1 and 2 move the drawing origin right from the box's left edge; with alignment 2
  // and a width of 80 it moves by 80. GetScreenRect leaves this out because it reports the box
  // itself. When snapping, the shift for alignment 1 is rounded so that it adds no fraction of a
  // pixel.
  if (layout->alignment == 1) origin.x += snapToPixels != 0 ? RoundToNearest(kHalf * w) : kHalf * w;
  if (layout->alignment == 2) origin.x += w;

  DeviceMatrixSnapshot saved;
  // The early returns all come before this point. From here on the device's matrices are changed,
  // so each way out must pass the Restore at the end.
  saved.Capture(*device);
  TransformComponent* transform = TransformOf(*this);
  Vector3 pos = transform != nullptr ? transform->GetWorldPosition() : Vector3(0.0f, 0.0f, 0.0f);
  Matrix4x4 placement;
  if (snapToPixels != 0) {
    // The projection starts at 0, 0 and takes only the viewport's size, so positions below are
    // relative to the viewport's corner.
    SetPixelProjection(Rect(0.0f, 0.0f, viewport.width, viewport.height), *device, true, false);
    const float x = std::floor(viewport.width * pos.x + offsetPixels.x + kHalf);
    const float y = std::floor(viewport.height * pos.y + offsetPixels.y + kHalf);
    placement.SetTranslate(Vector3(x, y, 0.0f));
    // Layout y grows downwards and screen y upwards, hence the mirror. It stands between the two
    // translations, so the negated origin.y comes out as y + origin.y, the edge GetScreenRect
    // uses.
    placement.Scale(Vector3(1.0f, -1.0f, 1.0f));
    placement.Translate(Vector3(origin.x, -origin.y, 0.0f));
  } else {
    Matrix4x4 projection;
    // One unit is the whole viewport width or height, so the transform's position can be used as
    // it is, without a pixel size.
    projection.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, kScreenProjectionFar);
    device->SetProjectionMatrix(projection.m);
    // The object's world depth plays no part in where the text lands.
    pos.z = 0.0f;
    const Vector3 scale = transform != nullptr ? transform->GetApproximateWorldScale() : Vector3(1.0f, 1.0f, 1.0f);
    const Vector3 s(font->worldUnitsPerPixel * kScreenTextUnitScaleX * scale.x,
                    font->worldUnitsPerPixel * kScreenTextUnitScaleY * scale.y, 1.0f);
    pos.x += s.x * origin.x;
    pos.y -= s.y * origin.y;
    placement.SetTranslate(pos);
    placement.Scale(s);
  }
  // The view matrix carries the whole placement, so the layout's vertices can be copied without
  // moving each one.
  device->SetViewMatrix(placement.m);

  // Material 0's quads, in the device's vertex colour order.
  const std::vector<uint16_t>& indices = layout->materialIndices[0];
  const int32_t vertexCount = static_cast<int32_t>(layout->vertices.size());
  const int32_t indexCount = static_cast<int32_t>(indices.size());
  // A layout without quads, such as one of blanks only, applies no pass and asks for no empty
  // chunk.
  const int32_t passes = indexCount > 0 ? material->GetPassCount() : 0;
  for (int32_t i = 0; i < passes; ++i) {
    const VertexBatchLayout* batch = material->ApplyPass(i, 0, true);
    if (batch == nullptr) continue;
    void* vertices = nullptr;
    uint16_t* out = nullptr;
    // Each pass fills a chunk of its own. The indices count from the start of the layout's vertex
    // array, so that array is copied whole. On failure the loop ends, but the matrices are still
    // restored.
    if (!buffer->GetChunk(kTextGlyphChannelMask, vertexCount, indexCount, kDynamicIndexedTriangles, &vertices, &out)) {
      break;
    }
    auto* v = static_cast<TextGlyphVertex*>(vertices);
    std::memcpy(v, layout->vertices.data(), static_cast<size_t>(vertexCount) * sizeof(TextGlyphVertex));
    // Converts the copy in the chunk, not the layout: the layout is reused by later passes and
    // frames, and its colours would otherwise be converted again each time.
    for (int32_t k = 0; k < vertexCount; ++k) v[k].color = ToDeviceVertexColor(v[k].color);
    std::memcpy(out, indices.data(), static_cast<size_t>(indexCount) * sizeof(uint16_t));
    // The chunk is handed back with its final counts before it is drawn.
    buffer->ReleaseChunk(vertexCount, indexCount);
    buffer->DrawChunk(*batch);
  }
  saved.Restore(*device);
}

}  // namespace orrery
