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

#include "core/math/Color.h"
#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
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
// True on a click (press and release inside).
bool ButtonControl(GuiState& gui, const Rect& rect, const ControlContent& content, const GuiStyle& style);
// The value after this event: negated by a click.
bool ToggleControl(GuiState& gui, const Rect& rect, int32_t id, bool value, const ControlContent& content,
                   const GuiStyle& style);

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
