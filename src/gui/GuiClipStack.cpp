/*
 * Keeps the nested clips of a GUI call and derives from the top one what controls see and where
 * they draw. Begin stores the absolute mouse and opens the root clip, Push and Pop change the top,
 * and End closes the root and puts the mouse back into the event. Those changes go through
 * ApplyTop, which converts the mouse and, for a paint event, has SetUpDevice load the projection.
 * The drawing clip ends up as a matrix among the built-in shader values, which the texture from
 * EnsureGuiClipTexture is bound to.
 */
#include "gui/GuiClipStack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/math/Quaternion.h"
#include "render/camera/DeviceMatrixHelpers.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "core/objects/BuiltinObjectFlags.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ProduceObject.h"
#include "shader/language/ShaderStateCodes.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "texture/DisplayManager.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"
#include "texture/TextureSamplingSettings.h"
#include "texture/RenderTargetTexture.h"

namespace orrery {

namespace {

constexpr uint32_t kPaintKind = 7;
constexpr uint32_t kWheelKind = 6;
constexpr uint32_t kSkipKind = kGuiEventKindSkip;
constexpr uint32_t kConsumedKind = 12;

// Held as an id rather than a pointer, so a texture destroyed elsewhere fails to resolve and is
// made anew.
InstanceId gClipTexture = 0;
KeptPropertyId gClipTextureId(kGuiClipTextureProperty);

// Halves go up on both sides of zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3.
float RoundHalfUp(float v) { return std::floor(v + 0.5f); }

Vector2 Apply(const Matrix4x4& m, Vector2 p) {
  const Vector3 r = m.MultiplyPoint3(Vector3(p.x, p.y, 0.0f));
  return Vector2(r.x, r.y);
}

void Report(const char* message) { ReportError(message, 0, __FILE__, __LINE__, kReportError); }


}  // namespace

GuiClipStack::GuiClipStack() : matrix_(Matrix4x4::Identity()), inverseMatrix_(Matrix4x4::Identity()) {}

// The event must still hold the absolute mouse position here, since ApplyTop overwrites it with
// the local one. The root's scroll cancels its corner, so local and GUI coordinates agree at this
// level: a mouse x of 50 becomes 50 - 10000 + 10000 = 50.
void GuiClipStack::Begin(GuiEvent& event) {
  mouseAbsolute_ = event.pointerPosition;
  previousMouseAbsolute_ = event.pointerPosition - event.pointerDelta;
  // Every GUI call begins here: the identity is copied, not rebuilt.
  static const Matrix4x4 kIdentity = Matrix4x4::Identity();
  matrix_ = kIdentity;
  inverseMatrix_ = kIdentity;
  inverseIsOfMatrix_ = true;
  entries_.clear();
  GuiClipEntry root;
  root.absoluteRect = kGuiRootClipRect;
  root.givenRect = kGuiRootClipRect;
  root.scrollOffset = kGuiRootClipScroll;
  entries_.push_back(root);
  ApplyTop(event);
}

void GuiClipStack::Push(GuiEvent& event, const Rect& rect, Vector2 scrollOffset, Vector2 renderOffset,
                        bool resetOffset) {
  if (entries_.empty()) {
    Report("GUI clip pushed outside a GUI call: no clip is open");
    return;
  }
  // A copy, because push_back may move the entries while the parent's values are still in use.
  const GuiClipEntry parent = entries_.back();
  const Rect& p = parent.absoluteRect;
  if (!IsFiniteGuiRect(rect) || !std::isfinite(scrollOffset.x) || !std::isfinite(scrollOffset.y) ||
      !std::isfinite(renderOffset.x) || !std::isfinite(renderOffset.y)) {
    // Refused, but still pushed so that the caller's pop balances: a clip
    // of no size at the parent's corner holds neither the mouse nor any
    // drawing, and no NaN reaches the mouse position or the projection.
    ReportErrorString(FormatString("GUI clip (%g, %g, %g, %g) is not a finite rectangle: nothing inside it is shown",
                                   rect.x, rect.y, rect.width, rect.height),
                      0, __FILE__, __LINE__, kReportError);
    GuiClipEntry empty;
    empty.absoluteRect = Rect(p.x, p.y, 0.0f, 0.0f);
    empty.givenRect = Rect(0.0f, 0.0f, 0.0f, 0.0f);
    empty.totalScrollOffset = parent.totalScrollOffset;
    empty.renderOffset = resetOffset ? Vector2(p.x, p.y) : parent.renderOffset;
    entries_.push_back(empty);
    ApplyTop(event);
    return;
  }
  float x0 = p.x + rect.x + parent.scrollOffset.x;
  float y0 = p.y + rect.y + parent.scrollOffset.y;
  // The far edges are taken before the near ones are cut; computed afterwards, they would move
  // right or down by the part cut off.
  float x1 = x0 + rect.width;
  float y1 = y0 + rect.height;
  // The part cut off on the left goes into the scroll, so that local coordinates still count from
  // the given corner. With a parent at x 100 and a rectangle at x -30 of width 80, x0 is 70 and x1
  // is 150; the clip becomes 100 to 150 with scroll -30, and a mouse at 100 reads as 100 + 30 -
  // 100 = 30.
  if (x0 < p.x) {
    scrollOffset.x += x0 - p.x;
    x0 = p.x;
  }
  if (y0 < p.y) {
    scrollOffset.y += y0 - p.y;
    y0 = p.y;
  }
  x1 = std::min(x1, p.GetXMax());
  y1 = std::min(y1, p.GetYMax());
  // A rectangle wholly past the parent's far edge would get a negative size. With a parent ending
  // at 300 and x0 at 350, x1 is first cut to 300, then set to 350, giving width 0.
  if (x1 < x0) x1 = x0;
  if (y1 < y0) y1 = y0;
  GuiClipEntry entry;
  entry.absoluteRect = Rect(x0, y0, x1 - x0, y1 - y0);
  entry.givenRect = rect;
  entry.scrollOffset = scrollOffset;
  entry.totalScrollOffset = parent.totalScrollOffset + scrollOffset;
  // With resetOffset the offset starts again from this clip's own scrolled corner; otherwise it
  // adds to what the parent has. SetUpDevice subtracts it from the clip's position.
  entry.renderOffset = resetOffset ? Vector2(x0 + scrollOffset.x + renderOffset.x, y0 + scrollOffset.y + renderOffset.y)
                                   : parent.renderOffset + renderOffset;
  entries_.push_back(entry);
  ApplyTop(event);
}

void GuiClipStack::Pop(GuiEvent& event) {
  // The root entry cannot be popped here; End removes it.
  if (entries_.size() <= 1) {
    Report("GUI clip popped more often than pushed");
    return;
  }
  entries_.pop_back();
  ApplyTop(event);
}

void GuiClipStack::End(GuiEvent& event) {
  // Skipped and consumed events may end with clips still open without a report. Just one entry is
  // popped below, and the next Begin clears whatever is left.
  if (entries_.size() != 1 && event.kind != kSkipKind && event.kind != kConsumedKind) {
    if (entries_.empty()) {
      Report("GUI clips ended with no clip open");
      return;
    }
    Report("GUI clips not balanced: a pushed clip was not popped");
  }
  if (!entries_.empty()) entries_.pop_back();
  // Gives the event back its absolute position, and the delta it had when Begin read it.
  event.pointerPosition = mouseAbsolute_;
  event.pointerDelta = mouseAbsolute_ - previousMouseAbsolute_;
}

void GuiClipStack::SetMatrix(GuiEvent& event, const Matrix4x4& matrix) {
  // Setting the matrix already set (windows restore it around every window
  // and pass) keeps its inverse: inverting it again gives the same bits.
  if (inverseIsOfMatrix_ && SameGuiMatrixBits(matrix.m, matrix_.m)) {
    if (!entries_.empty()) ApplyTop(event);
    return;
  }
  matrix_ = matrix;
  // Stays false if the inversion fails, so that setting the same matrix again retries instead of
  // taking the early return. On failure matrix_ is already the new one, and the top clip is not
  // reapplied.
  inverseIsOfMatrix_ = false;
  Matrix4x4 inverse;
  if (!InvertMatrix4x4Full(matrix, inverse)) {
    Report("GUI matrix has no inverse: the GUI keeps converting the mouse with the previous one");
    return;
  }
  inverseMatrix_ = inverse;
  inverseIsOfMatrix_ = true;
  if (!entries_.empty()) ApplyTop(event);
}

Vector2 GuiClipStack::UnclipPoint(Vector2 p) const {
  if (entries_.empty()) return Vector2();
  const GuiClipEntry& t = entries_.back();
  // The matrix goes last: ClipPoint takes it off first, so the two undo
  // each other for any invertible matrix.
  return Apply(matrix_, p + t.scrollOffset + Vector2(t.absoluteRect.x, t.absoluteRect.y));
}

// Takes off the matrix, then the top clip's scroll and corner. With an identity matrix, a clip at
// (100, 50) and scroll (0, -20), the point (110, 60) becomes (10, 30).
Vector2 GuiClipStack::ClipPoint(Vector2 p) const {
  if (entries_.empty()) return Vector2();
  const GuiClipEntry& t = entries_.back();
  return Apply(inverseMatrix_, p) - t.scrollOffset - Vector2(t.absoluteRect.x, t.absoluteRect.y);
}

// Adds offsets without applying the matrix, so unlike UnclipPoint the result stays in GUI space.
Rect GuiClipStack::UnclipRect(const Rect& r) const {
  if (entries_.empty()) return Rect();
  const GuiClipEntry& t = entries_.back();
  return Rect(r.x + t.scrollOffset.x + t.absoluteRect.x, r.y + t.scrollOffset.y + t.absoluteRect.y, r.width,
              r.height);
}

Rect GuiClipStack::ClipRect(const Rect& r) const {
  if (entries_.empty()) return Rect();
  const GuiClipEntry& t = entries_.back();
  return Rect(r.x - t.totalScrollOffset.x - t.absoluteRect.x, r.y - t.totalScrollOffset.y - t.absoluteRect.y,
              r.width, r.height);
}

// Brings the event, the inside flag, the visible rectangle and, on paint, the device into line
// with the top entry. It starts from the stored absolute mouse each time, so repeated calls do not
// add up.
void GuiClipStack::ApplyTop(GuiEvent& event) {
  if (entries_.empty()) return;
  const GuiClipEntry& t = entries_.back();
  event.pointerPosition = ClipPoint(mouseAbsolute_);
  // The top rectangle is stored in GUI space, so the mouse is tested with the matrix taken off but
  // without the clip's offsets.
  const Vector2 inGui = Apply(inverseMatrix_, mouseAbsolute_);
  mouseInside_ = t.absoluteRect.Contains(inGui.x, inGui.y) ? 0xFFFFFFFFu : 0u;
  // Both ends pass through ClipPoint, so the clip's offsets cancel and the matrix alone changes
  // the delta: at a scale of 2, a move of 10 becomes 5. A wheel event keeps the delta it came
  // with.
  if (event.kind != kWheelKind) event.pointerDelta = event.pointerPosition - ClipPoint(previousMouseAbsolute_);
  // The clip in its own coordinates. A clip 50 wide whose scroll is -30 shows local x from 30 to
  // 80.
  visibleRect_ = Rect(-t.scrollOffset.x, -t.scrollOffset.y, t.absoluteRect.width, t.absoluteRect.height);
  if (event.kind == kPaintKind) SetUpDevice(t);
}

void GuiClipStack::SetUpDevice(const GuiClipEntry& t) {
  RenderDevice* device = GetRenderDevice();
  if (device != nullptr) {
    const Rect r(RoundHalfUp(t.absoluteRect.x - t.renderOffset.x), RoundHalfUp(t.absoluteRect.y - t.renderOffset.y),
                 RoundHalfUp(std::max(t.absoluteRect.width, 0.0f)), RoundHalfUp(std::max(t.absoluteRect.height, 0.0f)));
    // The sizes stay 0 when there is neither an active render texture nor a display; the device
    // matrices are then left alone, and the drawing clip is still set.
    float tw = 0.0f, th = 0.0f;
    if (RenderTargetTexture* target = device->GetActiveRenderTexture()) {
      tw = static_cast<float>(target->GetWidth());
      th = static_cast<float>(target->GetHeight());
    } else if (DisplayManager* display = GetDisplayManager()) {
      tw = static_cast<float>(display->GetWidth());
      th = static_cast<float>(display->GetHeight());
    }
    if (tw > 0.0f && th > 0.0f) {
      // The viewport covers the whole target while the projection below spans the clip's size, so
      // positions are shrunk by clip over target. With a clip 200 wide at x 100 on a target 800
      // wide and no scroll, s.x is 0.25 and local x 0 lands at 25; 25 of 200 is an eighth of the
      // target, which is pixel 100.
      const Vector3 s(r.width / tw, r.height / th, 1.0f);
      const Vector3 corner = matrix_.MultiplyPoint3(Vector3(r.x, r.y, 0.0f));
      const Vector3 translation(s.x * corner.x, s.y * corner.y, 0.0f);
      Matrix4x4 trs;
      trs.SetTRS(translation, Quaternion::Identity(), s);
      Matrix4x4 placement;
      MultiplyMatrix4x4(trs, matrix_, placement);
      device->SetViewport(0, 0, static_cast<int32_t>(tw), static_cast<int32_t>(th));
      const Vector3 scrolled = matrix_.MultiplyPoint3(Vector3(-t.scrollOffset.x, -t.scrollOffset.y, 0.0f));
      const Vector2 o(s.x * scrolled.x, s.y * scrolled.y);
      Matrix4x4 ortho;
      ortho.SetOrtho(o.x, o.x + RoundHalfUp(t.absoluteRect.width), o.y + RoundHalfUp(t.absoluteRect.height), o.y,
                     kGuiProjectionNear, kGuiProjectionFar);
      Matrix4x4 projection;
      MultiplyMatrix4x4(ortho, placement, projection);
      ApplyHalfPixelOffset(*device, false, projection);
      device->SetProjectionMatrix(projection.m);
      const Matrix4x4 identity = Matrix4x4::Identity();
      device->SetViewMatrix(identity.m);
      // GUI quads are given in the clip's coordinates: no object placement.
      device->SetWorldMatrix(identity.m);
    }
  }
  SetGuiClipRect(visibleRect_);
}

// Maps the rectangle's edges to 1/16 and 15/16. For x 100 and width 200 the scale is 0.875 / 200 =
// 0.004375 and the offset 0.0625 - 0.4375 = -0.375, so x 100 gives 0.0625 and x 300 gives 0.9375.
// An empty side takes the default scale, which avoids dividing by zero.
Matrix4x4 MakeGuiClipMatrix(const Rect& r) {
  const float xs = r.width > 0.0f ? kGuiClipMatrixScale / r.width : kGuiClipMatrixDefaultScale;
  const float ys = r.height > 0.0f ? kGuiClipMatrixScale / r.height : kGuiClipMatrixDefaultScale;
  Matrix4x4 m = Matrix4x4::Identity();
  m.m[0] = xs;
  m.m[5] = ys;
  m.m[12] = kGuiClipMatrixOffset - r.x * xs;
  m.m[13] = kGuiClipMatrixOffset - r.y * ys;
  return m;
}

GuiClipMatrixState gGuiClipMatrixState;

void SetGuiClipRectFully(const Rect& rect) {
  GuiClipMatrixState& state = gGuiClipMatrixState;
  // The process's table of built-in values is made once and never freed.
  if (state.current == nullptr) state.current = ProcessBuiltinShaderValues().matrices[kGuiClipBuiltinMatrix];
  if (state.set && rect == state.rect && SameGuiMatrixBits(state.current, state.matrix.m)) return;
  state.set = true;
  state.rect = rect;
  state.matrix = MakeGuiClipMatrix(rect);
  // Written straight into the table of built-in values; state.matrix keeps a copy, so a later call
  // can tell when the table has been changed by something else.
  std::memcpy(state.current, state.matrix.m, sizeof(state.matrix.m));
}


ImageTexture* EnsureGuiClipTexture() {
  if (auto* known = ObjectCast<ImageTexture>(ObjectRef(gClipTexture).Resolve())) return known;
  // The global values come into being with the first shader made; a GUI
  // drawn before any (its own materials are made on first use, inside the
  // repaint) must still find its clip there, or the first controls drawn
  // sample the default texture and show at half opacity.
  if (GetGlobalPropertySheet() == nullptr) InitializeShaderPropertyGlobals();
  MaterialPropertySheet* global = GetGlobalPropertySheet();
  // Each early return leaves gClipTexture unset, so the next call tries again.
  if (global == nullptr) return nullptr;
  auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  if (texture == nullptr) return nullptr;
  texture->Reset();
  texture->SetName("GUI clip");
  texture->SetObjectFlags(kHiddenBuiltinFlags);
  if (!texture->InitTexture(kGuiClipTextureSize, kGuiClipTextureSize, kFormatAlpha8, 0, 1)) {
    DestroyObjectAndFree(texture);
    return nullptr;
  }
  if (uint8_t* pixels = texture->GetPixelData()) {
    for (int32_t y = 0; y < kGuiClipTextureSize; ++y) {
      for (int32_t x = 0; x < kGuiClipTextureSize; ++x) pixels[y * kGuiClipTextureSize + x] = GuiClipTexel(x, y);
    }
  }
  // Point sampling keeps the step between 255 and 0 sharp. Clamping holds positions far outside
  // the clip on the transparent border, where a repeating texture would show them again.
  texture->SetFilterMode(kFilterPoint);
  texture->SetWrapMode(kWrapClamp);
  texture->Apply(false, false);
  gClipTexture = texture->GetInstanceId();
  if (TexturePropertyBinding* binding = global->SetTexture(gClipTextureId.Get(), texture)) {
    // Ties the texture's matrix to the built-in entry that SetGuiClipRectFully writes, so a new
    // clip needs no change to the binding.
    binding->matrixPropertyId = kBuiltinMatrixTag | kGuiClipBuiltinMatrix;
    binding->isIdentity = 0;
    binding->SetTexGenMode(kTexGenEyeLinear);
  }
  return texture;
}

}  // namespace orrery
