/*
 * Runs the window layer around one GUI event. BeginWindows goes first and gives input to one
 * chosen window; the GUI code registers its windows through RegisterWindow, and EndWindows then
 * lays them out or draws them. Both run a window through CallWindow, which switches the GuiState
 * to that window's tints, matrix, clip and control ids around its function. Depth order decides
 * which window is hit first and which is drawn last; raising, lowering or pressing a window
 * changes its depth, and a sort turns depths back into list positions.
 */
#include "gui/GuiWindows.h"

#include <algorithm>
#include <limits>

#include "core/log/Log.h"
#include "core/memory/LabeledAllocator.h"
#include "core/text/FormatString.h"
#include "core/math/Vector3.h"
#include "gui/GuiDrawing.h"

namespace orrery {

namespace {

// Empty until SetGuiWindowHooks fills it, so each use below tests its entry for null first.
GuiWindowHooks gHooks;

// The third pointer kind that only scripts make current; it goes to the
// window under the mouse like kinds 9 and 10.
constexpr uint32_t kGuiPointerKindFromScripts = 15;

// One drag at a time, process-wide: the mouse's offset from the window's
// corner and the window's size when the drag began.
struct GuiWindowDrag {
  Vector2 offset;
  float width = 0.0f;
  float height = 0.0f;
};
// Written on the press and read on later drag events; the capture control tells whose drag it is.
GuiWindowDrag gDrag;

// Zeroes the handle even when no release hook is set, so a second Release of the same field does
// nothing.
void Release(GuiScriptHandle& handle) {
  if (handle != 0 && gHooks.releaseHandle != nullptr) gHooks.releaseHandle(handle);
  handle = 0;
}

void ReleaseHandles(GuiWindow& w) {
  Release(w.function);
  Release(w.userObject);
  Release(w.style);
}

// Renumbers depths to 0..n-1 after sorting, which keeps -1 free to mean "in front of all sorted
// windows". With depths 0, 1, -1, -1 (two new windows), the new ones become 0 and 1 and the old
// ones 2 and 3. The sort is stable, so of two new windows the one registered first is in front.
void SortWindows(GuiWindowList& list) {
  std::stable_sort(list.windows.begin(), list.windows.end(),
                   [](const std::unique_ptr<GuiWindow>& a, const std::unique_ptr<GuiWindow>& b) {
                     return a->depth < b->depth;
                   });
  for (size_t i = 0; i < list.windows.size(); ++i) list.windows[i]->depth = static_cast<int32_t>(i);
  list.needsSort = 0;
}

void SortIfNeeded(GuiWindowList& list) {
  if (list.needsSort != 0) SortWindows(list);
}

Vector2 Affine(const Matrix4x4& m, Vector2 p) {
  const Vector3 r = m.MultiplyPoint3(Vector3(p.x, p.y, 0.0f));
  return Vector2(r.x, r.y);
}

// The front window whose rectangle holds the mouse, each window tested
// under its own GUI matrix; null for none.
GuiWindow* WindowUnderMouse(GuiState& gui, GuiWindowList& list) {
  GuiEvent& e = gui.CurrentEvent();
  // The first hit wins, so the list must be sorted before this call. The matrix of the last window
  // tested stays set; BeginWindows restores the drawing state afterwards.
  for (const std::unique_ptr<GuiWindow>& w : list.windows) {
    gui.clipStack.SetMatrix(e, w->matrix);
    if (w->rect.Contains(e.pointerPosition.x, e.pointerPosition.y)) return w.get();
  }
  return nullptr;
}

void CallWindow(GuiState& gui, GuiWindowList& list, GuiWindow& w) {
  GuiEvent& e = gui.CurrentEvent();
  // The tints, enabled flag and matrix are not put back here: BeginWindows and EndWindows save the
  // drawing state before they call and restore it after.
  gui.tint = w.tint;
  gui.backgroundTint = w.backgroundTint;
  gui.contentTint = w.contentTint;
  gui.enabled = w.enabled;
  gui.clipStack.SetMatrix(e, w.matrix);
  // While this is set, BeginWindows and EndWindows return at once and WindowDragArea knows which
  // window to move.
  list.currentWindow = &w;
  const int32_t keptWindowId = gui.currentWindowId;
  gui.currentWindowId = w.id;
  // Tested before the clip push, while the pointer is still in the coordinates that w.rect uses.
  const bool mouseInside = w.rect.Contains(e.pointerPosition.x, e.pointerPosition.y);
  if (e.kind == kGuiPaint && mouseInside) gui.mouseOverGui = 1;
  const int32_t keptFocus = gui.windowHasFocus;
  const bool focused = list.focusedWindowId == w.id;
  gui.windowHasFocus = focused ? 1 : 0;
  if (e.kind == kGuiPaint && w.style != 0 && gHooks.resolveStyle != nullptr) {
    if (const GuiStyle* style = gHooks.resolveStyle(w.style)) {
      ControlContent title;
      title.text = w.title;
      title.tooltip = w.titleTooltip;
      title.image = w.titleImage;
      style->Draw(gui, w.rect, title, mouseInside, false, focused, false);
    }
  }
  gui.clipStack.Push(e, w.rect, Vector2(), Vector2(), false);
  GuiControlIdList* keptIds = gui.idList;
  // Controls inside the window draw their ids from the window's own list, so their ids do not
  // depend on how many controls the surrounding GUI code made.
  gui.BeginGuiCall(&w.idList);
  if (w.function != 0 && gHooks.callWindowFunction != nullptr) {
    GuiWindowCall call;
    call.function = w.function;
    call.id = w.id;
    call.userObject = w.userObject;
    call.scriptFlag = w.scriptFlag;
    call.width = w.rect.width;
    call.height = w.rect.height;
    call.style = w.style;
    gHooks.callWindowFunction(call);
  }
  gui.EndGuiCall();
  gui.idList = keptIds;
  gui.clipStack.Pop(e);
  list.currentWindow = nullptr;
  gui.currentWindowId = keptWindowId;
  gui.windowHasFocus = keptFocus;
}

// The windows in the order given, as raw pointers: a window function may
// register new windows or re-sort the list while the layer walks it, and no
// window is destroyed while a function runs.
// The snapshot lives for one walk: the thread's frame stack.
LabeledVector<GuiWindow*> Snapshot(const GuiWindowList& list) {
  LabeledVector<GuiWindow*> out = MakeLabeledVector<GuiWindow*>(kLabelTempScratch);
  out.reserve(list.windows.size());
  for (const std::unique_ptr<GuiWindow>& w : list.windows) out.push_back(w.get());
  return out;
}

}  // namespace

GuiWindowList::~GuiWindowList() {
  // Handles are plain integers, so destroying a GuiWindow would not give them back by itself.
  for (std::unique_ptr<GuiWindow>& w : windows) ReleaseHandles(*w);
}

GuiWindow* GuiWindowList::Find(int32_t id) const {
  for (const std::unique_ptr<GuiWindow>& w : windows) {
    if (w->id == id) return w.get();
  }
  return nullptr;
}

void SetGuiWindowHooks(const GuiWindowHooks& hooks) { gHooks = hooks; }
const GuiWindowHooks& GetGuiWindowHooks() { return gHooks; }

Rect RegisterWindow(GuiState& gui, int32_t id, const Rect& rect, GuiScriptHandle function,
                    const ControlContent& title, GuiScriptHandle style, GuiScriptHandle userObject,
                    uint8_t scriptFlag) {
  if (!IsFiniteGuiRect(rect)) {
    // Not registered: it takes no place, gets no input and draws nothing
    // (a window registered before goes at the next layout pass), and the
    // handles taken for it are given back at once.
    ReportErrorString(FormatString("GUI window %d: its rectangle (%g, %g, %g, %g) is not finite; the window is not "
                                   "shown",
                                   id, rect.x, rect.y, rect.width, rect.height),
                      0, __FILE__, __LINE__, kReportError);
    Release(function);
    Release(style);
    Release(userObject);
    return rect;
  }
  // The list is created by the first registration; until then the other functions see a null list
  // and do nothing or return defaults.
  if (gui.windows == nullptr) gui.windows = new GuiWindowList();
  GuiWindowList& list = *gui.windows;
  GuiWindow* w = list.Find(id);
  if (w == nullptr) {
    auto created = std::make_unique<GuiWindow>();
    created->id = id;
    created->depth = -1;
    w = created.get();
    list.windows.push_back(std::move(created));
    list.needsSort = 1;
  }
  // A moved rectangle wins over the caller's once. A caller that passes the returned rectangle
  // back in next time keeps the move; one that passes a constant gets its own rectangle back at
  // the registration after.
  if (w->rectOverridden != 0) {
    w->rectOverridden = 0;
  } else {
    w->rect = rect;
  }
  w->title = title.text;
  w->titleTooltip = title.tooltip;
  w->titleImage = title.image;
  // The old handles go before the new ones are stored, so the caller must take fresh handles for
  // each registration, even for the same objects.
  ReleaseHandles(*w);
  w->style = style;
  w->function = function;
  w->userObject = userObject;
  w->usedThisFrame = 1;
  // The GUI state at registration is captured here, because CallWindow runs later, when that state
  // may have changed.
  w->enabled = gui.enabled != 0 ? 1 : 0;
  w->tint = gui.tint;
  w->backgroundTint = gui.backgroundTint;
  w->contentTint = gui.contentTint;
  w->matrix = gui.clipStack.GetMatrix();
  w->scriptFlag = scriptFlag;
  return w->rect;
}

void WindowDragArea(GuiState& gui, const Rect& rect) {
  GuiWindow* w = gui.windows != nullptr ? gui.windows->currentWindow : nullptr;
  if (w == nullptr) {
    ReportError("GUI: a window drag area outside a window function does nothing", 0, __FILE__, __LINE__,
                kReportError);
    return;
  }
  // The id is allocated on every event kind, before the switch, so that the controls after it get
  // the same ids on each event.
  const int32_t id = gui.AllocateControlId(0, kGuiFocusPassive);
  GuiEvent& e = gui.CurrentEvent();
  // Absolute coordinates are used because the window's own coordinates shift with the window while
  // it is dragged.
  const Vector2 mouse = gui.clipStack.MouseAbsolute();
  switch (e.kind) {
    case kGuiPointerDown:
      if (rect.Contains(e.pointerPosition.x, e.pointerPosition.y)) {
        gui.SetCaptureControl(id);
        e.kind = kGuiConsumed;
        // With an identity matrix, a window at (100, 50) pressed at (130, 60) gives the offset
        // (30, 10). A drag to (200, 90) then puts the corner at (170, 80).
        gDrag.offset = mouse - Affine(w->matrix, Vector2(w->rect.x, w->rect.y));
        gDrag.width = w->rect.width;
        gDrag.height = w->rect.height;
      }
      break;
    case kGuiPointerDrag:
      // Capture 0 means no control holds the mouse, so an id of 0 must not count as a match.
      if (id != 0 && gui.CaptureControl() == id) {
        Matrix4x4 inverse;
        // A window matrix without an inverse, such as one with a zero scale, falls back to the
        // clip stack's current inverse.
        if (!InvertMatrix4x4Full(w->matrix, inverse)) inverse = gui.clipStack.GetInverseMatrix();
        const Vector2 p = Affine(inverse, mouse - gDrag.offset);
        // The size comes from the press, so a drag moves the window without resizing it.
        w->rect = Rect(p.x, p.y, gDrag.width, gDrag.height);
        w->rectOverridden = 1;
        e.kind = kGuiConsumed;
      }
      break;
    case kGuiPointerUp:
      if (id != 0 && gui.CaptureControl() == id) {
        gui.SetCaptureControl(0);
        e.kind = kGuiConsumed;
      }
      break;
    default:
      break;
  }
}

void RaiseWindow(GuiState& gui, int32_t id) {
  if (gui.windows == nullptr) return;
  GuiWindowList& list = *gui.windows;
  GuiWindow* w = list.Find(id);
  if (w == nullptr) return;
  // The smallest depth among the other windows: raising the front window
  // again leaves it where it is.
  int32_t lowest = 0;
  for (const std::unique_ptr<GuiWindow>& other : list.windows) {
    if (other.get() != w) lowest = std::min(lowest, other->depth);
  }
  // Depth becomes at most -1. If another window already waits at -1 for the next sort, this one
  // gets -2 and still lands in front.
  w->depth = lowest - 1;
  list.needsSort = 1;
}

void LowerWindow(GuiState& gui, int32_t id) {
  if (gui.windows == nullptr) return;
  GuiWindowList& list = *gui.windows;
  GuiWindow* w = list.Find(id);
  if (w == nullptr) return;
  int32_t highest = 0;
  for (const std::unique_ptr<GuiWindow>& other : list.windows) {
    if (other.get() != w) highest = std::max(highest, other->depth);
  }
  // With depths 0, 1, 2, lowering the front window gives it 3; the next sort renumbers it to 2.
  w->depth = highest + 1;
  list.needsSort = 1;
}

void SetFocusedWindow(GuiState& gui, int32_t id) {
  // The id is not checked here; EndWindows resets it to -1 on the next Arrange if no such window
  // exists.
  if (gui.windows != nullptr) gui.windows->focusedWindowId = id;
}

int32_t GetFocusedWindow(const GuiState& gui) { return gui.windows != nullptr ? gui.windows->focusedWindowId : -1; }

Rect GetWindowRect(const GuiState& gui, int32_t id) {
  if (gui.windows == nullptr) return Rect();
  const GuiWindow* w = gui.windows->Find(id);
  return w != nullptr ? w->rect : Rect();
}

void SetWindowRect(GuiState& gui, int32_t id, const Rect& rect) {
  if (gui.windows == nullptr) return;
  GuiWindow* w = gui.windows->Find(id);
  if (w == nullptr) return;
  if (!IsFiniteGuiRect(rect)) {
    ReportErrorString(FormatString("GUI window %d: the rectangle (%g, %g, %g, %g) set for it is not finite; it keeps "
                                   "its own",
                                   id, rect.x, rect.y, rect.width, rect.height),
                      0, __FILE__, __LINE__, kReportError);
    return;
  }
  // An unchanged rectangle leaves rectOverridden alone, so the next registration can still move
  // the window.
  if (w->rect.x == rect.x && w->rect.y == rect.y && w->rect.width == rect.width && w->rect.height == rect.height) {
    return;
  }
  w->rect = rect;
  w->rectOverridden = 1;
}

Rect GetWindowsBoundingRect(const GuiState& gui) {
  // A list whose windows were all retired bounds nothing either: the empty
  // starting rectangle would come out with a huge negative size.
  if (gui.windows == nullptr || gui.windows->windows.empty()) return Rect();
  constexpr float kFar = std::numeric_limits<float>::max();
  float minX = kFar, minY = kFar, maxX = -kFar, maxY = -kFar;
  for (const std::unique_ptr<GuiWindow>& w : gui.windows->windows) {
    minX = std::min(minX, w->rect.x);
    minY = std::min(minY, w->rect.y);
    maxX = std::max(maxX, w->rect.GetXMax());
    maxY = std::max(maxY, w->rect.GetYMax());
  }
  // Windows (10, 10, 100, 50) and (80, 40, 60, 60) reach to 140 and 100, which gives (10, 10, 130,
  // 90).
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

void BeginWindows(GuiState& gui, bool resetClip) {
  GuiWindowList* list = gui.windows;
  // A window function that asks for the layer again would walk (and, on
  // Arrange, retire) the windows under its own feet.
  if (list != nullptr && list->currentWindow != nullptr) return;
  GuiEvent& e = gui.CurrentEvent();
  GuiDrawingState kept;
  SaveGuiDrawingState(gui, kept);
  if (resetClip) gui.clipStack.Begin(e);
  if (list != nullptr) {
    SortIfNeeded(*list);
    GuiWindow* chosen = nullptr;
    switch (e.kind) {
      case kGuiPointerDown:
      case kGuiWheelTurn:
        // Focus is cleared first, so a press or wheel turn outside the windows drops it.
        list->focusedWindowId = -1;
        chosen = WindowUnderMouse(gui, *list);
        if (chosen != nullptr) {
          // The list was sorted above, so -1 is lower than every other depth and the window
          // becomes index 0. The pointer stays valid through the sort, which moves only the
          // unique_ptrs.
          chosen->depth = -1;
          list->focusedWindowId = chosen->id;
          SortWindows(*list);
        }
        break;
      case kGuiPointerUp:
      case kGuiPointerMove:
      case kGuiPointerDrag:
        // While a control holds the mouse, events follow the focused window even when the pointer
        // has left its rectangle; otherwise a fast drag would lose its window.
        if (gui.CaptureControl() != 0) {
          chosen = list->Find(list->focusedWindowId);
        } else {
          chosen = WindowUnderMouse(gui, *list);
        }
        break;
      case kGuiPointerDownOther:
      case kGuiPointerUpOther:
      case kGuiPointerKindFromScripts:
        chosen = WindowUnderMouse(gui, *list);
        break;
      case kGuiPaint:
        break;
      case kGuiArrange:
        // RegisterWindow sets the mark again; EndWindows retires the windows still unmarked.
        for (std::unique_ptr<GuiWindow>& w : list->windows) w->usedThisFrame = 0;
        break;
      default:
        chosen = list->Find(list->focusedWindowId);
        break;
    }
    if (chosen != nullptr) CallWindow(gui, *list, *chosen);
  }
  RestoreGuiDrawingState(gui, e, kept);
  if (resetClip) gui.clipStack.End(e);
}

void EndWindows(GuiState& gui) {
  GuiWindowList* list = gui.windows;
  if (list != nullptr && list->currentWindow != nullptr) return;
  GuiEvent& e = gui.CurrentEvent();
  // Kept now because a window function may consume the event and change e.kind, while the last
  // step needs the original kind.
  const uint32_t kind = e.kind;
  GuiDrawingState kept;
  SaveGuiDrawingState(gui, kept);
  if (list != nullptr) {
    if (kind == kGuiPaint) {
      SortIfNeeded(*list);
      const LabeledVector<GuiWindow*> order = Snapshot(*list);
      // Index 0 is the front, so the walk runs from the end and the front window is painted over
      // the others.
      for (size_t i = order.size(); i-- > 0;) CallWindow(gui, *list, *order[i]);
    } else if (kind == kGuiArrange) {
      if (list->windows.empty()) {
        list->focusedWindowId = -1;
      } else {
        // Going backwards keeps the indices still to be visited valid after an erase.
        for (size_t i = list->windows.size(); i-- > 0;) {
          if (list->windows[i]->usedThisFrame == 0) {
            ReleaseHandles(*list->windows[i]);
            list->windows.erase(list->windows.begin() + static_cast<std::ptrdiff_t>(i));
            list->needsSort = 1;
          }
        }
        if (list->Find(list->focusedWindowId) == nullptr) list->focusedWindowId = -1;
        SortIfNeeded(*list);
        for (GuiWindow* w : Snapshot(*list)) CallWindow(gui, *list, *w);
      }
    }
  }
  RestoreGuiDrawingState(gui, e, kept);
  // Handles taken during Arrange are kept, because BeginWindows calls a window on the next event
  // before it has been registered again.
  if (kind != kGuiArrange) ReleaseWindowHandles(list);
}

void ReleaseWindowHandles(GuiWindowList* list) {
  if (list == nullptr) return;
  for (std::unique_ptr<GuiWindow>& w : list->windows) ReleaseHandles(*w);
}

}  // namespace orrery
