// The immediate-mode GUI's run-time state. No widget tree is kept: script
// behaviours with a GUI method are called once per GUI event and issue
// their controls on the spot; each control decides from the current event
// whether it reacts, draws or does nothing.
//
// Two singletons: GuiInputState (the behaviours that take part, the event
// queue the input layer fills, the callers sorted by depth and what belongs
// to it between passes) and GuiState (focus, per-call colours and flags,
// the current control-id list, the clip stack and the current event).
// RunGuiPass dispatches one event to every caller: a layout dispatch of kind
// Arrange first (which also collects each caller's depth), then the event
// itself from the lowest depth up, or, for Paint, from the highest down so
// that lower depths draw in front.
//
// Controls get stable ids by matching a hint against their caller's id list
// in call order; the capture control (the one the mouse pressed) and the
// focus control (keyboard) are ids. Tab and shift-Tab move keyboard focus
// over the keyboard-focusable controls of all callers.
//
// Main thread only; nothing here is locked.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/math/Color.h"
#include "core/math/Rect.h"
#include "gui/GuiClipStack.h"
#include "objectstore/GuiEvent.h"

namespace orrery {

enum GuiEventKind : uint32_t {
  kGuiPointerDown = 0,
  kGuiPointerUp = 1,
  kGuiPointerMove = 2,
  kGuiPointerDrag = 3,
  kGuiKeyDown = 4,
  kGuiKeyUp = 5,
  kGuiWheelTurn = 6,
  kGuiPaint = 7,
  kGuiArrange = 8,
  // Made by no source in the player; scripts may make them current. The
  // control filter treats them like a pointer press and release.
  kGuiPointerDownOther = 9,
  kGuiPointerUpOther = 10,
  kGuiSkip = kGuiEventKindSkip,
  kGuiConsumed = 12,
};

inline bool IsGuiPointerPressOrRelease(uint32_t kind) {
  return kind == kGuiPointerDown || kind == kGuiPointerUp || kind == kGuiPointerDownOther ||
         kind == kGuiPointerUpOther;
}

// Bits of GuiEvent::modifiers.
inline constexpr uint32_t kGuiShiftHeld = 0x01;
inline constexpr uint32_t kGuiControlHeld = 0x02;
inline constexpr uint32_t kGuiAltHeld = 0x04;
inline constexpr uint32_t kGuiCommandHeld = 0x08;
inline constexpr uint32_t kGuiCapsLockOn = 0x20;
inline constexpr uint32_t kGuiFunctionKey = 0x40;

// How a control takes keyboard focus: 0 and 2 never (2 is also passive: it
// never takes a pending control name).
inline constexpr int32_t kGuiFocusNone = 0;
inline constexpr int32_t kGuiFocusKeyboard = 1;
inline constexpr int32_t kGuiFocusPassive = 2;

struct GuiControlIdEntry {
  int32_t hint = 0;
  int32_t id = 0;
  uint8_t keyboardFocusable = 0;
  Rect rect;
};

// One per script behaviour with a GUI method and one per GUI window.
struct GuiControlIdList {
  int32_t tabState = 1;  // 1 searching for the focus control, 2 just passed it, 3 done
  int32_t firstKeyboardId = -1;
  int32_t lastKeyboardId = -1;
  int32_t beforeFocusedId = -1;
  int32_t afterFocusedId = -1;
  uint8_t holdsKeyboardControl = 0;
  std::vector<GuiControlIdEntry> entries;
  uint32_t cursor = 0;

  void ResetForCall();
};

// Shared by every GuiState of the process; only grows.
struct GuiIdCounter {
  int32_t nextId = 1;
  int32_t captureControl = 0;
};

struct GuiNamedControl {
  int32_t controlId = 0;
  int32_t windowId = -1;
};
using GuiNamedControlMap = std::map<std::string, GuiNamedControl>;

// The window layer's list (gui/GuiWindows.h).
struct GuiWindowList;

// What takes part in the GUI pass: a script behaviour, or a native caller.
// `call` runs one GUI call (layout flag) and answers whether it used the
// event; `idList` gives the caller's control-id list.
struct GuiCallerSource {
  void* object = nullptr;
  bool (*call)(void* object, int32_t layoutFlag) = nullptr;
  GuiControlIdList* (*idList)(void* object) = nullptr;
  bool takesLayout = true;
  // When set, asked at every pass instead of `takesLayout` (a behaviour's
  // script may change it).
  bool (*usesLayout)(void* object) = nullptr;

  bool TakesLayout() const { return usesLayout != nullptr ? usesLayout(object) : takesLayout; }
};

struct GuiCallerNode {
  int32_t depth = 0;
  GuiCallerSource source;
};

struct GuiSavedState {
  int32_t focusControl = 0;
  int32_t windowHasFocus = 1;
  GuiWindowList* windows = nullptr;
  GuiNamedControlMap* namedControls = nullptr;
};

class GuiState {
 public:
  GuiState();
  ~GuiState();
  GuiState(const GuiState&) = delete;
  GuiState& operator=(const GuiState&) = delete;

  int32_t AllocateControlId(int32_t hint, int32_t focusType);
  // Every control of every pass asks for its id: the common case (the next
  // entry of the caller's list holds the hint, and nothing focuses or names
  // the control) is answered here; the rest, including new entries, goes to
  // AllocateControlIdFully.
  int32_t AllocateControlId(int32_t hint, int32_t focusType, const Rect& rect) {
    if (idList != nullptr && currentEvent->kind != kGuiConsumed &&
        (focusType == kGuiFocusPassive || (focusType == kGuiFocusNone && nextControlName == nullptr))) {
      GuiControlIdList& list = *idList;
      // Compared as iterators: no division by the entry size.
      const auto next = list.entries.begin() + list.cursor;
      if (next < list.entries.end() && next->hint == hint && next->id != 0) {
        ++list.cursor;
        return next->id;
      }
    }
    return AllocateControlIdFully(hint, focusType, rect);
  }
  int32_t AllocateControlIdFully(int32_t hint, int32_t focusType, const Rect& rect);
  // The event kind a control sees: Skip when the event is not for it.
  uint32_t FilterEventForControl(int32_t id) const {
    const uint32_t k = currentEvent->kind;
    const int32_t h = idCounter->captureControl;
    const bool inside = clipStack.MouseInside();
    if (h == 0) {
      if (enabled == 0) return k == kGuiPaint || k == kGuiArrange || k == kGuiConsumed ? k : kGuiSkip;
      if (!inside && IsGuiPointerPressOrRelease(k)) return kGuiSkip;
      return k;
    }
    if (k >= kGuiPaint) return k;
    if (k <= kGuiPointerDrag) return enabled != 0 && (inside || id == h) ? k : kGuiSkip;
    return enabled != 0 && (inside || id == h || id == focusControl) ? k : kGuiSkip;
  }
  uint32_t GetFilteredEventKind(const GuiEvent& event) const;
  // Runs the script-side hook that precedes a new current event, then
  // copies the event into the record `currentEvent` points at.
  void SetCurrentEvent(const GuiEvent& event);
  // Points `currentEvent` at a record a script owns (null: back to the
  // system's own record). The owner keeps the record alive while it is
  // current, and calls ForgetCurrentEventPointer before freeing it.
  void SetCurrentEventPointer(GuiEvent* event);
  // The record `event` is going away: the system's own record becomes
  // current again when it was the current one.
  void ForgetCurrentEventPointer(const GuiEvent* event);
  GuiEvent& CurrentEvent() { return *currentEvent; }
  const GuiEvent& CurrentEvent() const { return *currentEvent; }
  bool IsCurrentEventOwn() const { return currentEvent == ownEvent_.get(); }
  // The GUI's own event record (current whenever no script record is).
  GuiEvent* OwnEvent() const { return ownEvent_.get(); }

  void FocusNamedControl(const std::string& name);
  std::string GetFocusedControlName() const;
  void NameNextControl(const std::string& name);
  void SetMouseTooltip(const std::u16string& text);
  void SetKeyboardTooltip(const std::u16string& text);

  void BeginGuiCall(GuiControlIdList* list);
  void EndGuiCall();

  int32_t CaptureControl() const { return idCounter->captureControl; }
  void SetCaptureControl(int32_t id) { idCounter->captureControl = id; }

  // The id of the window whose function runs, or -1.
  int32_t currentWindowId = -1;

  int32_t focusControl = 0;
  GuiNamedControlMap* namedControls = nullptr;
  GuiWindowList* windows = nullptr;
  ColorRGBA tint{1.0f, 1.0f, 1.0f, 1.0f};
  ColorRGBA backgroundTint{1.0f, 1.0f, 1.0f, 1.0f};
  ColorRGBA contentTint{1.0f, 1.0f, 1.0f, 1.0f};
  int32_t enabled = 1;
  int32_t changed = 0;
  int32_t depth = 0;
  int32_t windowHasFocus = 1;
  std::unique_ptr<std::string> nextControlName;
  std::unique_ptr<std::u16string> mouseTooltip;
  std::unique_ptr<std::u16string> keyboardTooltip;
  GuiControlIdList* idList = nullptr;
  GuiClipStack clipStack;
  int32_t mouseOverGui = 0;
  GuiIdCounter* idCounter = nullptr;
  GuiEvent* currentEvent = nullptr;
  int32_t guiCallDepth = 0;

 private:
  std::unique_ptr<GuiEvent> ownEvent_;
};

// What the GUI asks of the layers above it; empty entries do nothing.
struct GuiPassHooks {
  // The script side's hook before a new current event.
  void (*beforeCurrentEvent)() = nullptr;
  // Clears the input layer's keyboard-captured flag before a repaint.
  void (*clearKeyboardCaptured)() = nullptr;
  // Real time since start-up, in seconds.
  double (*realtimeSinceStart)() = nullptr;
  // Whether the cursor is locked (the mouse position is then off screen).
  bool (*cursorLocked)() = nullptr;
};
void SetGuiPassHooks(const GuiPassHooks& hooks);
const GuiPassHooks& GetGuiPassHooks();

class GuiInputState {
 public:
  GuiInputState() = default;
  ~GuiInputState();
  GuiInputState(const GuiInputState&) = delete;
  GuiInputState& operator=(const GuiInputState&) = delete;

  void PostEvent(const GuiEvent& event);
  void ProcessQueuedEvents();
  void Paint();
  // Runs one GUI pass; dispatch false is the repaint pass.
  void RunGuiPass(const GuiEvent& event, bool dispatch);

  // The GUI behaviours, in the order they joined.
  void AddBehaviour(const GuiCallerSource& source);
  void RemoveBehaviour(void* object);
  bool HasBehaviour(void* object) const;
  size_t BehaviourCount() const { return guiBehaviours.size(); }

  double GetLastInputTime() const { return lastInputTime; }
  void SetScriptFlag(uint8_t flag) { scriptFlag = flag; }

  std::vector<GuiCallerSource> guiBehaviours;
  std::deque<GuiEvent> eventQueue;
  uint8_t guiHasMouse = 0;
  uint8_t scriptFlag = 0;
  uint32_t mouseButtons = 0;
  std::vector<GuiCallerNode> callers;
  double lastInputTime = 0.0;
  GuiEvent lastEvent;
  GuiSavedState saved;

 private:
  void RestoreSaved(GuiState& state);
  void StoreSaved(GuiState& state);
  // `removalsAtStart` is the removal count when the pass began: while it
  // is unchanged no caller can have left, and none needs looking up.
  bool CallCaller(const GuiCallerSource& source, int32_t layoutFlag, uint64_t removalsAtStart);
  bool StillCalling(const GuiCallerSource& source, uint64_t removalsAtStart) const {
    return removals_ == removalsAtStart || HasBehaviour(source.object);
  }

  uint64_t removals_ = 0;
  // Passes running (a GUI call may run one); the outermost uses the lists
  // below, kept across passes so that a pass takes no heap block.
  int32_t passDepth_ = 0;
  std::vector<GuiCallerSource> collectedScratch_;
  std::vector<GuiCallerSource> snapshotScratch_;
};

// Tab navigation over the callers' lists: the next (or previous) keyboard
// control, 0 when there is none.
int32_t CycleKeyboardControl(const std::vector<GuiControlIdList*>& lists, bool forward);

void CreateGuiSingletons();
void DestroyGuiSingletons();
// Null before CreateGuiSingletons and after DestroyGuiSingletons.
GuiState* GetGuiState();
GuiInputState* GetGuiInputState();

// The behaviour that alone takes the GUI when the player shows its own
// dialog; none while the player has no such dialog.
void* GetGuiOverrideBehaviour(GuiCallerSource& source);
// Where the player's own dialog comes from (null: none), asked at every
// pass; it answers the caller's object (null: no dialog) and fills `source`.
using GuiOverrideSource = void* (*)(GuiCallerSource& source);
void SetGuiOverrideSource(GuiOverrideSource provider);

}  // namespace orrery
