/*
 * Paints GUI controls from styles. DrawControl works out hover, active and focus from the mouse
 * and the GUI state; Draw then snaps the rectangle, picks a look and draws the background before
 * the content. The drawing clip is shared state: DrawBackground sets it to the visible rectangle,
 * and code that narrows it for content or a selection puts that rectangle back. The selection and
 * underline functions only compute rectangles, which DrawSelectedText paints between background
 * and content. Textures and text use cached materials from GuiMaterial.
 */
#include "gui/GuiDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/objects/BuiltinObjectFlags.h"
#include "core/objects/ObjectRef.h"
#include "gui/GuiClipStack.h"
#include "gui/GuiNames.h"
#include "gui/GuiState.h"
#include "gui/fonts/FontAsset.h"
#include "gui/fonts/TextLayout.h"
#include "objectstore/content/BuiltinResources.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/screen/ScreenRectangles.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/PropertyNameId.h"
#include "texture/BuiltinTextures.h"
#include "texture/ScreenTextureDrawing.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

KeptPropertyId gMainTextureId(kGuiMainTextureProperty);
KeptPropertyId gColorId(kGuiColorProperty);

// Indexed like kShaderNames: 0 for textures, 1 for text, 2 for scripts. Ids are kept, so a
// destroyed material is noticed when it fails to resolve.
InstanceId gMaterials[3] = {0, 0, 0};
constexpr const char* kShaderNames[3] = {kGuiTextureShaderName, kGuiTextShaderName, kGuiScriptShaderName};

// The clip texture comes first, since these materials draw through it. If the shader or the
// material cannot be had the result is null, and the next call tries again.
MaterialAsset* GuiMaterial(int which) {
  EnsureGuiClipTexture();
  if (auto* known = ObjectCast<MaterialAsset>(ObjectRef(gMaterials[which]).Resolve())) return known;
  ShaderNameRegistry* registry = GetShaderNameRegistry();
  ShaderAsset* shader = registry != nullptr ? registry->FindShader(kShaderNames[which]) : nullptr;
  // The player's name registry holds the shaders loaded so far; the GUI's
  // own are built-in resources that nothing else may have loaded yet.
  if (shader == nullptr) shader = GetBuiltinResources().FindOfClass<ShaderAsset>(kShaderNames[which]);
  if (shader == nullptr) return nullptr;
  MaterialAsset* material = MaterialAsset::CreateForShader(shader, kHiddenBuiltinFlags);
  gMaterials[which] = material != nullptr ? material->GetInstanceId() : 0;
  return material;
}

float Snap(float v) { return SnapToGuiPixel(v); }

bool MouseIn(const GuiState& gui, const Rect& r) {
  const Vector2 m = gui.CurrentEvent().pointerPosition;
  return r.Contains(m.x, m.y);
}

// `texture` is the look's background, resolved by the caller.
void DrawBackground(const GuiStyle& style, GuiState& gui, TextureBase* texture, const Rect& r) {
  const Rect& visible = gui.clipStack.GetVisibleRect();
  // Set before the null test, because content drawn next relies on this clip even when the look
  // has no background.
  SetGuiClipRect(visible);
  if (texture == nullptr) return;
  ColorRGBA color = gui.backgroundTint * gui.tint;
  if (gui.enabled == 0) color.a *= 0.5f;
  // insets[3] widens the drawn rectangle beyond the control, while insets[0] gives the borders
  // handed to the bordered draw. With a left inset of 2 and a horizontal total of 5, x 10 and
  // width 100 become x 8 and width 105.
  const EdgeInsets& grow = style.insets[3];
  const Rect grown(r.x - static_cast<float>(grow.left), r.y - static_cast<float>(grow.top),
                   r.width + grow.Horizontal(),
                   r.height + grow.Vertical());
  const EdgeInsets& border = style.insets[0];
  DrawTextureWithBorders(grown, texture, static_cast<float>(border.left), static_cast<float>(border.right),
                         static_cast<float>(border.top), static_cast<float>(border.bottom), color);
}

// Measures text and image, lets the style place them, then draws the text first and the image over
// it. An imageLayout of 2 leaves out the text and 3 leaves out the image; a part left out counts
// as size zero.
void DrawContent(const GuiStyle& style, GuiState& gui, const GuiStyleLook& look, const Rect& r,
                 const ControlContent& content) {
  // Nothing to show (most buttons of a frame have a text, many have none).
  if (content.text.empty() && content.image.IsNull()) return;
  TextLayout* layout = style.imageLayout != 2 && !content.text.empty() ? style.GetTextLayout(r, content) : nullptr;
  const Vector2 textSize = layout != nullptr ? Vector2(layout->rect.width, layout->rect.height) : Vector2();
  auto* image = style.imageLayout != 3 ? ObjectCast<TextureBase>(content.image.Resolve()) : nullptr;
  const Vector2 imageSize =
      image != nullptr ? Vector2(static_cast<float>(image->GetDataWidth()), static_cast<float>(image->GetDataHeight()))
                       : Vector2();
  const Rect c = style.ContentRect(r);
  Rect imageRect, textRect;
  style.PlaceContent(c, imageSize, textSize, imageRect, textRect);
  // The image takes this tint as it is, and the text multiplies it by the look's label colour. A
  // disabled GUI halves the alpha of both.
  const ColorRGBA base = gui.tint * gui.contentTint;
  ColorRGBA textColor = look.labelColor * base;
  ColorRGBA imageColor = base;
  if (gui.enabled == 0) {
    textColor.a *= 0.5f;
    imageColor.a *= 0.5f;
  }
  const Rect& visible = gui.clipStack.GetVisibleRect();
  bool clipped = false;
  if (style.clipping != 0) {
    // The size the content takes, as placed.
    float w = 0.0f, h = 0.0f;
    const float iw = imageRect.width, ih = imageRect.height;
    // Side by side (0) adds the widths, stacked (1) adds the heights. An image of 16 by 16 with
    // text of 40 by 12 needs 56 by 16 in the first case and 40 by 28 in the second.
    switch (style.imageLayout) {
      case 0: w = iw + textSize.x; h = std::max(ih, textSize.y); break;
      case 1: w = std::max(iw, textSize.x); h = ih + textSize.y; break;
      case 2: w = iw; h = ih; break;
      default: w = textSize.x; h = textSize.y; break;
    }
    // Content that fits keeps the visible rectangle as its clip, which saves rebuilding the clip
    // matrix twice.
    if (w > c.width || h > c.height) {
      Rect clip(c.x + style.clipShift.x + style.contentShift.x, c.y + style.clipShift.y + style.contentShift.y,
                c.width, c.height);
      clip.Intersect(visible);
      // Nothing of the content area is visible. Returning here is fine for later draws, because
      // the clip has not been changed yet.
      if (clip.width <= 0.0f || clip.height <= 0.0f) return;
      SetGuiClipRect(clip);
      clipped = true;
    }
  }
  if (textRect.height != 0.0f && layout != nullptr) DrawTextLayout(style, textRect, *layout, textColor);
  if (imageRect.width != 0.0f) DrawTextureWithBorders(imageRect, image, 0.0f, 0.0f, 0.0f, 0.0f, imageColor);
  // Later draws in this GUI clip expect the visible rectangle, so the narrower clip must not
  // outlast this call.
  if (clipped) SetGuiClipRect(visible);
}

void DrawFlatRect(const Rect& r, const ColorRGBA& color) {
  TextureBase* white = GetBuiltinTextureA();
  if (white == nullptr || r.width == 0.0f || r.height == 0.0f) return;
  DrawScreenTexture(r, white, ToColorRGBA32(color), GetGuiTextureMaterial());
}

// The clip for cursors, selections and underlines; true when it changed.
bool SetSelectionClip(const GuiStyle& style, GuiState& gui, const Rect& r) {
  const Rect& visible = gui.clipStack.GetVisibleRect();
  SetGuiClipRect(visible);
  // False tells the caller that the visible rectangle is still the clip and needs no restoring.
  if (style.clipping == 0) return false;
  Rect clip = style.ContentRect(r);
  clip.Intersect(visible);
  clip.x += style.contentShift.x + style.clipShift.x;
  clip.y += style.contentShift.y + style.clipShift.y;
  SetGuiClipRect(clip);
  return true;
}

}  // namespace

MaterialAsset* GetGuiTextureMaterial() { return GuiMaterial(0); }
MaterialAsset* GetGuiTextMaterial() { return GuiMaterial(1); }
MaterialAsset* GetGuiScriptMaterial() { return GuiMaterial(2); }

void DrawTextureWithBorders(const Rect& rect, TextureBase* texture, float left, float right, float top, float bottom,
                            const ColorRGBA& color) {
  if (texture == nullptr) return;
  // The casts drop fractions, so a border of 2.9 is drawn as 2.
  DrawScreenTextureBordered(rect, texture, static_cast<int32_t>(left), static_cast<int32_t>(right),
                            static_cast<int32_t>(top), static_cast<int32_t>(bottom), ToColorRGBA32(color),
                            GetGuiTextureMaterial());
}

// Draws a finished layout through the shared text material. The colour and font texture are set on
// that material for each call, so nothing may rely on what an earlier text left there.
void DrawTextLayout(const GuiStyle& style, const Rect& rect, TextLayout& layout, const ColorRGBA& color) {
  FontAsset* font = style.GetFont();
  MaterialAsset* material = GetGuiTextMaterial();
  RenderDevice* device = GetRenderDevice();
  if (font == nullptr || material == nullptr || device == nullptr) return;
  DynamicVertexBufferBase* buffer = device->GetDynamicVertexBuffer();
  if (buffer == nullptr) return;
  // The colour and texture set below are stored in the material's properties, so the sheet is
  // built first if there is none.
  if (material->GetPropertySheet() == nullptr) material->BuildPropertySheet();
  material->MarkChanged();
  const float colorValues[4] = {color.r, color.g, color.b, color.a};
  material->SetColor(gColorId.Get(), colorValues);
  // The font's own texture is preferred; the main texture of its default material is the fallback.
  BindableTexture* texture = ObjectCast<TextureBase>(font->texture.Resolve());
  if (texture == nullptr) {
    if (auto* fontMaterial = ObjectCast<MaterialAsset>(font->defaultMaterial.Resolve())) {
      texture = fontMaterial->GetTexture(gMainTextureId.Get());
    }
  }
  if (texture != nullptr) material->SetTexture(gMainTextureId.Get(), texture);

  // The vertices are relative to the layout's origin, so the view matrix carries them to their
  // anchored place. The snapshot brings the previous device matrices back for the controls drawn
  // next.
  DeviceMatrixSnapshot saved;
  saved.Capture(*device);
  const Vector2 origin = layout.AnchorOrigin(rect);
  Matrix4x4 view;
  view.SetTranslate(Vector3(origin.x, origin.y, 0.0f));
  device->SetViewMatrix(view.m);
  const std::vector<uint16_t>& indices = layout.materialIndices[0];
  const int32_t vertexCount = static_cast<int32_t>(layout.vertices.size());
  const int32_t indexCount = static_cast<int32_t>(indices.size());
  // A layout without indices gets no passes, which avoids asking for an empty chunk.
  const int32_t passes = indexCount > 0 ? material->GetPassCount() : 0;
  for (int32_t i = 0; i < passes; ++i) {
    const VertexBatchLayout* batch = material->ApplyPass(i, 0, true);
    if (batch == nullptr) continue;
    void* vertices = nullptr;
    uint16_t* out = nullptr;
    // Each pass fills and draws its own chunk. Failure leaves the loop rather than the function,
    // so that the matrices are still restored.
    if (!buffer->GetChunk(kTextGlyphChannelMask, vertexCount, indexCount, kDynamicIndexedTriangles, &vertices, &out)) {
      break;
    }
    auto* v = static_cast<TextGlyphVertex*>(vertices);
    std::memcpy(v, layout.vertices.data(), static_cast<size_t>(vertexCount) * sizeof(TextGlyphVertex));
    // Colours are converted in the chunk's copy. Converting them in the layout would convert them
    // again on the next pass or the next draw of the same layout.
    for (int32_t k = 0; k < vertexCount; ++k) v[k].color = ToDeviceVertexColor(v[k].color);
    std::memcpy(out, indices.data(), static_cast<size_t>(indexCount) * sizeof(uint16_t));
    // The chunk must be released with its counts before DrawChunk can draw it.
    buffer->ReleaseChunk(vertexCount, indexCount);
    buffer->DrawChunk(*batch);
  }
  saved.Restore(*device);
}

// ---------------------------------------------------------------------------
// Styles

void GuiStyle::Draw(GuiState& gui, Rect r, const ControlContent& content, bool isHover, bool isActive, bool on,
                    bool hasKeyboardFocus) const {
  // A forced size of 0 means the caller's size stands.
  if (forcedWidth != 0.0f) r.width = forcedWidth;
  if (forcedHeight != 0.0f) r.height = forcedHeight;
  float snapped[4];
  // The edges are snapped rather than the size, so two controls that share an edge still meet. If
  // snapping goes to the nearest whole unit, x 10.4 with width 10.4 gives edges 10 and 21, a width
  // of 11, where rounding the width alone would give 10.
  SnapToGuiPixels(r.x, r.y, r.x + r.width, r.y + r.height, snapped);
  const float x0 = snapped[0], y0 = snapped[1], x1 = snapped[2], y1 = snapped[3];
  r = Rect(x0, y0, x1 - x0, y1 - y0);
  const Rect& visible = gui.clipStack.GetVisibleRect();
  // Skips controls wholly above or below the visible rectangle. There is no such test sideways;
  // there the clip texture hides what lies outside.
  if (y1 < visible.y || y0 > visible.y + visible.height) return;
  TextureBase* background = nullptr;
  const GuiStyleLook& look = ChooseState(gui, isHover, isActive, on, hasKeyboardFocus, background);
  DrawBackground(*this, gui, background, r);
  if (!content.text.empty() || !content.image.IsNull()) DrawContent(*this, gui, look, r, content);
}

// Paints in layers: background, then selection or cursor, then the content, so that the glyphs
// stay readable over the highlight.
void GuiStyle::DrawSelectedText(GuiState& gui, Rect r, const ControlContent& content, bool isHover, bool isActive,
                                bool on, bool hasKeyboardFocus, bool drawComposition, int32_t cursorIndex,
                                int32_t selectIndex, const ColorRGBA& cursorColor,
                                const ColorRGBA& selectionColor) const {
  r = Rect(Snap(r.x), Snap(r.y), Snap(r.width), Snap(r.height));
  TextureBase* background = nullptr;
  const GuiStyleLook& look = ChooseState(gui, isHover, isActive, on, hasKeyboardFocus, background);
  DrawBackground(*this, gui, background, r);
  if (hasKeyboardFocus && gui.enabled != 0) {
    std::vector<Rect> rects;
    const bool changedClip = SetSelectionClip(*this, gui, r);
    if (drawComposition) {
      // While text is being composed, the range between the two indices is underlined. Passing
      // selectIndex twice afterwards yields the single thin cursor rectangle at that position.
      ComputeUnderlineRects(*this, r, content, cursorIndex, selectIndex, rects);
      const ColorRGBA color = gui.tint * look.labelColor * gui.contentTint;
      for (const Rect& part : rects) DrawFlatRect(part, color);
      // The geometry functions append to the list, so the underlines must go before the cursor is
      // computed.
      rects.clear();
      ComputeSelectionRects(*this, r, content, selectIndex, selectIndex, rects);
      for (const Rect& part : rects) DrawFlatRect(part, gui.tint * cursorColor);
    } else {
      ComputeSelectionRects(*this, r, content, cursorIndex, selectIndex, rects);
      // Equal indices mean an empty selection, for which the one rectangle returned is the cursor.
      const ColorRGBA color = gui.tint * (cursorIndex == selectIndex ? cursorColor : selectionColor);
      for (const Rect& part : rects) DrawFlatRect(part, color);
    }
    // DrawContent sets a clip only when its content overflows, so it must find the visible
    // rectangle in place.
    if (changedClip) SetGuiClipRect(gui.clipStack.GetVisibleRect());
  }
  DrawContent(*this, gui, look, r, content);
}

// Sets no clip of its own, so the cursor is cut by whichever clip the caller left set.
void GuiStyle::DrawCursor(GuiState& gui, const Rect& r, const ControlContent& content, int32_t index,
                          const ColorRGBA& cursorColor) const {
  if (gui.enabled == 0) return;
  const float h = GetLineHeight();
  const Vector2 p = CursorPointForIndex(r, content, index) - clipShift;
  DrawFlatRect(Rect(p.x, p.y, 1.0f, h), gui.tint * cursorColor);
}

void GuiStyle::DrawControl(GuiState& gui, const Rect& r, const ControlContent& content, int32_t id, bool on) const {
  const int32_t h = gui.CaptureControl();
  const bool inside = MouseIn(gui, r);
  const bool insideClip = inside && gui.clipStack.MouseInside();
  // While another control holds the capture, this one does not light up as the mouse passes over
  // it.
  const bool isHover = insideClip && (h == id || h == 0);
  // Depends on the mouse alone, so it is set even while another control holds the capture.
  if (insideClip) gui.mouseOverGui = 1;
  // A captured control stops looking pressed when the mouse leaves it, and looks pressed again
  // when the mouse returns before the capture ends.
  const bool isActive = h == id && gui.enabled != 0 && inside;
  const bool focus = gui.focusControl == id && gui.enabled != 0 && gui.windowHasFocus != 0;
  Draw(gui, r, content, isHover, isActive, on, focus);
  if (!content.tooltip.empty()) {
    // The control holding the capture keeps its tooltip even with the mouse outside it.
    if (insideClip || isActive || h == id) gui.SetMouseTooltip(content.tooltip);
    if (focus) gui.SetKeyboardTooltip(content.tooltip);
  }
}

// ---------------------------------------------------------------------------
// Cursor, selection and underline geometry

void ComputeSelectionRects(const GuiStyle& style, const Rect& r, const ControlContent& content, int32_t a, int32_t b,
                           std::vector<Rect>& out) {
  const float h = style.GetLineHeight();
  const Rect c = style.ContentRect(r);
  // Equal indices give a cursor one unit wide instead of an empty selection.
  if (a == b) {
    Vector2 p = style.CursorPointForIndex(r, content, a) - style.clipShift;
    // A cursor at the end of the text that reaches the right edge moves back by one so that it
    // stays in view: with the edge at 110, a cursor at 110 is drawn at 109.
    if (a == static_cast<int32_t>(content.text.size()) && p.x >= r.x + r.width) p.x -= 1.0f;
    out.push_back(Rect(p.x, p.y, 1.0f, h));
    return;
  }
  if (a > b) std::swap(a, b);
  const Vector2 p = style.CursorPointForIndex(r, content, a) - style.clipShift;
  const Vector2 q = style.CursorPointForIndex(r, content, b) - style.clipShift;
  // Equal heights mean both ends lie on one line, so one rectangle is enough.
  if (p.y == q.y) {
    out.push_back(Rect(p.x, p.y, q.x - p.x + 1.0f, h));
    return;
  }
  // Across lines there is a tail, a full-width block and a head. With h 16, content x 10 and width
  // 200, p (30, 0) and q (50, 48), these are (30, 0, 180, 16), (10, 16, 200, 32) and (10, 48, 41,
  // 16). For neighbouring lines the block has height 0, which DrawFlatRect skips.
  out.push_back(Rect(p.x, p.y, c.x + c.width - p.x, h));
  out.push_back(Rect(c.x, p.y + h, c.width, q.y - p.y - h));
  // A selection that ends at the very start of a line marks nothing on that line.
  if (q.x != c.x) out.push_back(Rect(c.x, q.y, q.x - c.x + 1.0f, h));
}

void ComputeUnderlineRects(const GuiStyle& style, const Rect& r, const ControlContent& content, int32_t a, int32_t b,
                           std::vector<Rect>& out) {
  if (a > b) std::swap(a, b);
  const float h = style.GetLineHeight();
  const Rect c = style.ContentRect(r);
  const Vector2 p = style.CursorPointForIndex(r, content, a) - style.clipShift;
  const Vector2 q = style.CursorPointForIndex(r, content, b) - style.clipShift;
  // At least one unit thick, so that small fonts keep a visible line. The offset below subtracts
  // the thickness, which keeps the underline's bottom edge in the same place when this minimum
  // applies.
  const float t = std::max(h * kGuiUnderlineThickness, 1.0f);
  const float o = h * kGuiUnderlineOffset - t;
  const float step = std::round(h);
  float x = p.x, y = p.y;
  // One rectangle per line the composition covers, and never more lines
  // than the text has characters (a zero line height steps nowhere).
  const size_t maxLines = content.text.size() + 1;
  // y moves in rounded steps while q.y comes from the text layout; the tolerance keeps a small
  // difference between them from adding a line.
  for (size_t line = 0; step > 0.0f && line < maxLines && q.y - kGuiUnderlineTolerance > y; ++line) {
    out.push_back(Rect(x, y + o, c.x + c.width - x + 1.0f, t));
    y += step;
    x = c.x;
  }
  // The last line is drawn even if the loop did not run, so an empty range still gets a mark one
  // unit wide.
  out.push_back(Rect(x, y + o, q.x - x + 1.0f, t));
}

// ---------------------------------------------------------------------------
// Controls

bool LabelControl(GuiState& gui, const Rect& r, const ControlContent& content, const GuiStyle& style) {
  // Labels act on paint alone and return false for each event, so they take no input.
  if (gui.CurrentEvent().kind != kGuiPaint) return false;
  style.Draw(gui, r, content, false, false, false, false);
  if (!content.tooltip.empty()) {
    const Vector2 m = gui.CurrentEvent().pointerPosition;
    // Both tests are needed: a label can reach beyond the visible part of its clip, and the hidden
    // part must not show a tooltip.
    if (r.Contains(m.x, m.y) && gui.clipStack.GetVisibleRect().Contains(m.x, m.y)) gui.SetMouseTooltip(content.tooltip);
  }
  return false;
}

void SaveGuiDrawingState(const GuiState& gui, GuiDrawingState& out) {
  out.matrix = gui.clipStack.GetMatrix();
  out.tint = gui.tint;
  out.contentTint = gui.contentTint;
  out.backgroundTint = gui.backgroundTint;
  // Stored as 0 or 1, whatever nonzero value the state held.
  out.enabled = gui.enabled != 0 ? 1 : 0;
}

void RestoreGuiDrawingState(GuiState& gui, GuiEvent& event, const GuiDrawingState& saved) {
  // Goes through the clip stack rather than a plain assignment, because the mouse position in the
  // event, and the projection on paint, have to follow the restored matrix.
  gui.clipStack.SetMatrix(event, saved.matrix);
  gui.tint = saved.tint;
  gui.contentTint = saved.contentTint;
  gui.backgroundTint = saved.backgroundTint;
  gui.enabled = saved.enabled;
}

}  // namespace orrery
