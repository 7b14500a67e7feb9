// Drawing styled controls during Paint, and the controls whose logic is
// native: label, button and toggle. Everything is drawn in the top clip's
// coordinates under the projection the clip stack set up; GUI materials
// sample the clip texture instead of using a scissor rectangle.
//
// Main thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "gui/GuiNames.h"
#include "gui/GuiState.h"
#include "gui/GuiStyle.h"
#include "objectstore/GuiEvent.h"

namespace orrery {

class GuiState;
class MaterialAsset;
class TextLayout;
class TextureBase;

// Built-in shaders of the three GUI materials.
// (The plain interface shaders also draw screen images and the cursor,
// which the GUI's clip must not cut.)
inline constexpr const char* kGuiTextureShaderName = "Interface/Clipped Texture";
inline constexpr const char* kGuiTextShaderName = "Interface/Clipped Text";
inline constexpr const char* kGuiScriptShaderName = "Interface/Clipped Rectangle";
// Texture and colour properties the GUI materials are given.
inline constexpr const char* kGuiMainTextureProperty = "albedo";
inline constexpr const char* kGuiColorProperty = "tint";

// The composition underline: thickness and offset as fractions of the line
// height, and the tolerance below which a line step counts as the last.
inline constexpr float kGuiUnderlineThickness = 0.08f;
inline constexpr float kGuiUnderlineOffset = 0.95f;
inline constexpr float kGuiUnderlineTolerance = 0.5f;

// A drawn rectangle's edge snapped to the pixel grid: floor(v + 0.5),
// exactly (signed zeros, infinities and NaN included), without the library
// call the compiler makes of floor for the base instruction set (every
// control's rectangle is snapped at every repaint).
inline float SnapToGuiPixel(float v) {
  const float x = v + 0.5f;
  // From 2^23 on, infinite or NaN: already whole.
  if (!(std::fabs(x) < 8388608.0f)) return x;
  const float t = static_cast<float>(static_cast<int32_t>(x));
  if (t == x) return x;
  return t > x ? t - 1.0f : t;
}

// Four edges snapped at once, each exactly as SnapToGuiPixel does. The
// edges come in registers: a vector load of values just stored one by one
// would stall on the store forwarding.
inline void SnapToGuiPixels(float a, float b, float c, float d, float out[4]) {
#if defined(__SSE2__)
  const __m128 x = _mm_add_ps(_mm_setr_ps(a, b, c, d), _mm_set1_ps(0.5f));
  // Truncation, one less where it went up (negative fractions); whole
  // values keep their own bits (-0 stays -0). The conversion's answer for
  // values beyond the integer range is replaced below.
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
  const __m128 down = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
  const __m128 whole = _mm_cmpeq_ps(t, x);
  const __m128 snapped = _mm_or_ps(_mm_and_ps(whole, x), _mm_andnot_ps(whole, down));
  // From 2^23 on, infinite or NaN: already whole.
  const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
  const __m128 inRange = _mm_cmplt_ps(magnitude, _mm_set1_ps(8388608.0f));
  _mm_storeu_ps(out, _mm_or_ps(_mm_and_ps(inRange, snapped), _mm_andnot_ps(inRange, x)));
#else
  out[0] = SnapToGuiPixel(a);
  out[1] = SnapToGuiPixel(b);
  out[2] = SnapToGuiPixel(c);
  out[3] = SnapToGuiPixel(d);
#endif
}
inline void SnapToGuiPixels(const float in[4], float out[4]) { SnapToGuiPixels(in[0], in[1], in[2], in[3], out); }

MaterialAsset* GetGuiTextureMaterial();
MaterialAsset* GetGuiTextMaterial();
MaterialAsset* GetGuiScriptMaterial();

// A nine-slice of the texture (borders truncated to whole pixels) with the
// GUI texture material.
void DrawTextureWithBorders(const Rect& rect, TextureBase* texture, float left, float right, float top, float bottom,
                            const ColorRGBA& color);
// The layout's cached glyph quads at its anchor inside `rect`.
void DrawTextLayout(const GuiStyle& style, const Rect& rect, TextLayout& layout, const ColorRGBA& color);

// The rectangles of the cursor (a == b) or of a selection between a and b:
// one on a single line; over several lines the rest of the first line, the
// full lines between, and the start of the last line (none when the
// selection ends at that line's start).
void ComputeSelectionRects(const GuiStyle& style, const Rect& rect, const ControlContent& content, int32_t a,
                           int32_t b, std::vector<Rect>& out);
// The composition underline's rectangles from a to b.
void ComputeUnderlineRects(const GuiStyle& style, const Rect& rect, const ControlContent& content, int32_t a,
                           int32_t b, std::vector<Rect>& out);

bool LabelControl(GuiState& gui, const Rect& rect, const ControlContent& content, const GuiStyle& style);

// The press-and-release logic shared by buttons and toggles; `clicked` is
// set on a click. Inline: it runs for every control of every pass, and
// only the repaint leaves it (to draw).
inline void GuiPressLogic(GuiState& gui, const Rect& r, int32_t id, const ControlContent& content,
                          const GuiStyle& style, bool on, bool& clicked) {
  clicked = false;
  GuiEvent& e = gui.CurrentEvent();
  switch (gui.FilterEventForControl(id)) {
    case kGuiPointerDown:
      if (r.Contains(e.pointerPosition.x, e.pointerPosition.y)) {
        gui.SetCaptureControl(id);
        e.kind = kGuiConsumed;
      }
      return;
    case kGuiPointerUp:
      if (gui.CaptureControl() == id) {
        gui.SetCaptureControl(0);
        e.kind = kGuiConsumed;
        if (r.Contains(e.pointerPosition.x, e.pointerPosition.y)) {
          gui.changed = 1;
          clicked = true;
        }
      }
      return;
    case kGuiPointerDrag:
      if (gui.CaptureControl() == id) e.kind = kGuiConsumed;
      return;
    case kGuiPaint:
      style.DrawControl(gui, r, content, id, on);
      return;
    default:
      return;
  }
}

// True on a click (press and release inside).
inline bool ButtonControl(GuiState& gui, const Rect& rect, const ControlContent& content, const GuiStyle& style) {
  const int32_t id = gui.AllocateControlId(kGuiButtonHint, kGuiFocusNone, rect);
  bool clicked = false;
  GuiPressLogic(gui, rect, id, content, style, false, clicked);
  return clicked;
}

// The value after this event: negated by a click.
inline bool ToggleControl(GuiState& gui, const Rect& rect, int32_t id, bool value, const ControlContent& content,
                          const GuiStyle& style) {
  bool clicked = false;
  GuiPressLogic(gui, rect, id, content, style, value, clicked);
  return clicked ? !value : value;
}

struct GuiDrawingState {
  Matrix4x4 matrix;
  ColorRGBA tint;
  ColorRGBA contentTint;
  ColorRGBA backgroundTint;
  uint8_t enabled = 1;
};
void SaveGuiDrawingState(const GuiState& gui, GuiDrawingState& out);
void RestoreGuiDrawingState(GuiState& gui, GuiEvent& event, const GuiDrawingState& saved);

}  // namespace orrery
