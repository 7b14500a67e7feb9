// The GUI's stack of nested clip rectangles with scroll offsets, under one
// GUI matrix that scales, rotates or moves the whole GUI. The top entry
// decides the mouse position and delta that controls see (local to the top
// clip), whether the mouse counts as inside, and, while the event is Paint,
// the device projection and the drawing clip.
//
// Drawing is never scissored: GUI materials sample a 16 x 16 clip texture
// (opaque inside a one-pixel transparent border) through a texture matrix
// that maps the current drawing clip onto its opaque interior, so anything
// outside gets alpha 0 (SetGuiClipRect keeps that matrix current).
//
// Main thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "objectstore/GuiEvent.h"

namespace orrery {

class ImageTexture;

struct GuiClipEntry {
  Rect absoluteRect;  // in GUI space, already cut by the parent
  Rect givenRect;     // as the caller gave it, relative to the parent
  Vector2 scrollOffset;
  Vector2 totalScrollOffset;
  Vector2 renderOffset;
};

// Whether a rectangle from a script is made of numbers at all: one that a
// script computed into NaN or an infinity is refused before it places a
// window or a clip.
inline bool IsFiniteGuiRect(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// The root clip: larger than any screen, and no scroll.
inline constexpr Rect kGuiRootClipRect{-10000.0f, -10000.0f, 40000.0f, 40000.0f};
inline constexpr Vector2 kGuiRootClipScroll{10000.0f, 10000.0f};

// The clip texture's size and the clip matrix's constants: a rectangle's
// edges land on the inner edges of the texture's transparent border (texel
// edges 1/16 and 15/16).
inline constexpr int32_t kGuiClipTextureSize = 16;
inline constexpr float kGuiClipMatrixScale = 14.0f / 16.0f;
inline constexpr float kGuiClipMatrixOffset = 1.0f / 16.0f;
// The scale used for an empty rectangle's side.
inline constexpr float kGuiClipMatrixDefaultScale = 1.0f;
// The built-in matrix that carries the clip matrix to GUI shaders.
inline constexpr int32_t kGuiClipBuiltinMatrix = 13;
// The GUI projection's depth range.
inline constexpr float kGuiProjectionNear = -1.0f;
inline constexpr float kGuiProjectionFar = 100.0f;

class GuiClipStack {
 public:
  GuiClipStack();

  void Begin(GuiEvent& event);
  void Push(GuiEvent& event, const Rect& rect, Vector2 scrollOffset, Vector2 renderOffset, bool resetOffset);
  void Pop(GuiEvent& event);
  void End(GuiEvent& event);
  void Reapply(GuiEvent& event) { ApplyTop(event); }
  void SetMatrix(GuiEvent& event, const Matrix4x4& matrix);
  const Matrix4x4& GetMatrix() const { return matrix_; }
  const Matrix4x4& GetInverseMatrix() const { return inverseMatrix_; }
  void Clear() { entries_.clear(); }

  Vector2 ClipPoint(Vector2 p) const;
  Vector2 UnclipPoint(Vector2 p) const;
  Rect ClipRect(const Rect& r) const;
  Rect UnclipRect(const Rect& r) const;
  Rect GetTopRect() const { return entries_.empty() ? Rect() : entries_.back().givenRect; }
  Rect GetTopAbsoluteRect() const { return entries_.empty() ? Rect() : entries_.back().absoluteRect; }
  const Rect& GetVisibleRect() const { return visibleRect_; }
  bool MouseInside() const { return mouseInside_ != 0; }
  size_t Count() const { return entries_.size(); }
  const std::vector<GuiClipEntry>& Entries() const { return entries_; }
  Vector2 MouseAbsolute() const { return mouseAbsolute_; }

 private:
  void ApplyTop(GuiEvent& event);
  void SetUpDevice(const GuiClipEntry& top);

  std::vector<GuiClipEntry> entries_;
  Matrix4x4 matrix_;
  Matrix4x4 inverseMatrix_;
  Vector2 mouseAbsolute_;
  Vector2 previousMouseAbsolute_;
  Rect visibleRect_;
  uint32_t mouseInside_ = 0;
  // inverseMatrix_ was computed from matrix_ as it is (false after a
  // singular matrix, whose previous inverse is kept).
  bool inverseIsOfMatrix_ = true;
};

// memcmp(a, b, 64) == 0 for two matrices, in word compares.
inline bool SameGuiMatrixBits(const float* a, const float* b) {
  uint64_t differ = 0;
  for (int i = 0; i < 16; i += 2) {
    uint64_t x, y;
    std::memcpy(&x, a + i, sizeof(x));
    std::memcpy(&y, b + i, sizeof(y));
    differ |= x ^ y;
  }
  return differ == 0;
}

// The drawing clip last set and its clip matrix; `current` is the clip
// matrix among the built-in values (null until the first clip is set).
struct GuiClipMatrixState {
  Rect rect;
  bool set = false;
  Matrix4x4 matrix;
  float* current = nullptr;
};
extern GuiClipMatrixState gGuiClipMatrixState;
void SetGuiClipRectFully(const Rect& rect);

// The drawing clip for the following GUI draws: remembered, and turned into
// the clip matrix of the built-in values. Every control sets the clip it
// draws in, nearly always the one already set: the matrix is only rebuilt
// for a new rectangle, or when the built-in values were reset since (a new
// device).
inline void SetGuiClipRect(const Rect& rect) {
  const GuiClipMatrixState& state = gGuiClipMatrixState;
  if (state.set && rect == state.rect && SameGuiMatrixBits(state.current, state.matrix.m)) return;
  SetGuiClipRectFully(rect);
}
inline const Rect& GetGuiClipRect() { return gGuiClipMatrixState.rect; }
// The global texture property that carries the clip texture to GUI
// shaders.
inline constexpr const char* kGuiClipTextureProperty = "orr_GuiClipTexture";
// The clip texture's pixel (x, y): 255 inside, 0 on the border.
constexpr uint8_t GuiClipTexel(int32_t x, int32_t y) {
  return x > 0 && y > 0 && x < kGuiClipTextureSize - 1 && y < kGuiClipTextureSize - 1 ? 255 : 0;
}
// Makes the clip texture and binds it to the global property sheet, once
// (its texture matrix is the clip matrix, coordinates generated from eye
// positions); null while it cannot be made.
ImageTexture* EnsureGuiClipTexture();

// The clip matrix of a rectangle (texture coordinates from GUI positions).
Matrix4x4 MakeGuiClipMatrix(const Rect& rect);
}  // namespace orrery
