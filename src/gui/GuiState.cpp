#include "gui/GuiState.h"

#include <algorithm>

#include "gui/GuiNames.h"
#include "gui/GuiWindows.h"
#include "texture/DisplayManager.h"

namespace orrery {

namespace {

GuiState* gGuiState = nullptr;
GuiInputState* gGuiInputState = nullptr;
// Kept for the whole process: ids stay unique across engine restarts.
GuiIdCounter* gIdCounter = nullptr;
GuiPassHooks gPassHooks;

}  // namespace

void SetGuiPassHooks(const GuiPassHooks& hooks) { gPassHooks = hooks; }
const GuiPassHooks& GetGuiPassHooks() { return gPassHooks; }

void GuiControlIdList::ResetForCall() {
  tabState = 1;
  firstKeyboardId = -1;
  lastKeyboardId = -1;
  beforeFocusedId = -1;
  afterFocusedId = -1;
  holdsKeyboardControl = 0;
  cursor = 0;
}

// ---------------------------------------------------------------------------
// GuiState

GuiState::GuiState() : ownEvent_(std::make_unique<GuiEvent>()) {
  if (gIdCounter == nullptr) gIdCounter = new GuiIdCounter();
  idCounter = gIdCounter;
  currentEvent = ownEvent_.get();
}

GuiState::~GuiState() {
  delete namedControls;
  namedControls = nullptr;
  delete windows;
  windows = nullptr;
}

int32_t GuiState::AllocateControlId(int32_t hint, int32_t focusType) {
  return AllocateControlId(hint, focusType, kGuiNewIdPlaceholderRect);
}

int32_t GuiState::AllocateControlIdFully(int32_t hint, int32_t focusType, const Rect& rect) {
  if (idList == nullptr) return idCounter->nextId++;
  const GuiEvent& e = *currentEvent;
  if (e.kind == kGuiConsumed) return -1;
  const bool focusable = focusType != kGuiFocusNone && focusType != kGuiFocusPassive;
  GuiControlIdList& list = *idList;

  GuiControlIdEntry* entry = nullptr;
  int32_t id = 0;
  for (size_t i = list.cursor; i < list.entries.size(); ++i) {
    if (list.entries[i].hint != hint) continue;
    list.cursor = static_cast<uint32_t>(i + 1);
    entry = &list.entries[i];
    id = entry->id;
    break;
  }
  if (entry == nullptr || id == 0) {
    GuiControlIdEntry added;
    added.hint = hint;
    added.id = idCounter->nextId++;
    added.keyboardFocusable = focusable ? 1 : 0;
    added.rect = kGuiNewIdPlaceholderRect;
    list.entries.push_back(added);
    list.cursor = static_cast<uint32_t>(list.entries.size());
    entry = &list.entries.back();
    id = added.id;
  }

  if (e.kind == kGuiKeyDown && enabled == 1 && focusable) {
    if (list.tabState == 1) {
      if (list.firstKeyboardId == -1) list.firstKeyboardId = id;
      if (id == focusControl) {
        list.tabState = 2;
        list.holdsKeyboardControl = 1;
      } else {
        list.beforeFocusedId = id;
      }
    } else if (list.tabState == 2) {
      list.afterFocusedId = id;
      list.tabState = 3;
    }
    list.lastKeyboardId = id;
  }
  if (e.kind != kGuiArrange && e.kind != kGuiConsumed && focusable) entry->rect = rect;
  if (focusType != kGuiFocusPassive && nextControlName != nullptr) {
    if (namedControls == nullptr) namedControls = new GuiNamedControlMap();
    (*namedControls)[*nextControlName] = GuiNamedControl{id, currentWindowId};
    nextControlName.reset();
  }
  return id;
}

uint32_t GuiState::GetFilteredEventKind(const GuiEvent& event) const {
  const uint32_t k = event.kind;
  if (enabled == 1) {
    if (!clipStack.MouseInside() && IsGuiPointerPressOrRelease(k)) return kGuiSkip;
    return k;
  }
  return k == kGuiPaint || k == kGuiArrange || k == kGuiConsumed ? k : kGuiSkip;
}

void GuiState::SetCurrentEvent(const GuiEvent& event) {
  if (gPassHooks.beforeCurrentEvent != nullptr) gPassHooks.beforeCurrentEvent();
  if (currentEvent == &event) return;
  *currentEvent = event;
}

void GuiState::SetCurrentEventPointer(GuiEvent* event) { currentEvent = event != nullptr ? event : ownEvent_.get(); }

void GuiState::ForgetCurrentEventPointer(const GuiEvent* event) {
  if (currentEvent == event) currentEvent = ownEvent_.get();
}

void GuiState::FocusNamedControl(const std::string& name) {
  if (namedControls != nullptr) {
    auto found = namedControls->find(name);
    if (found != namedControls->end()) {
      focusControl = found->second.controlId;
      SetFocusedWindow(*this, found->second.windowId);
      return;
    }
  }
  focusControl = 0;
  SetFocusedWindow(*this, -1);
}

std::string GuiState::GetFocusedControlName() const {
  if (namedControls == nullptr) return std::string();
  for (const auto& [name, control] : *namedControls) {
    if (control.controlId == focusControl) return name;
  }
  return std::string();
}

void GuiState::NameNextControl(const std::string& name) { nextControlName = std::make_unique<std::string>(name); }

void GuiState::SetMouseTooltip(const std::u16string& text) { mouseTooltip = std::make_unique<std::u16string>(text); }

void GuiState::SetKeyboardTooltip(const std::u16string& text) {
  keyboardTooltip = std::make_unique<std::u16string>(text);
}

void GuiState::BeginGuiCall(GuiControlIdList* list) {
  idList = list;
  tint = backgroundTint = contentTint = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
  enabled = 1;
  changed = 0;
  depth = 1;
  if (list != nullptr) list->ResetForCall();
  ++guiCallDepth;
}

void GuiState::EndGuiCall() {
  nextControlName.reset();
  mouseTooltip.reset();
  keyboardTooltip.reset();
  --guiCallDepth;
  idList = nullptr;
}

// ---------------------------------------------------------------------------
// Tab navigation

int32_t CycleKeyboardControl(const std::vector<GuiControlIdList*>& lists, bool forward) {
  const int32_t count = static_cast<int32_t>(lists.size());
  if (count == 0) return 0;
  int32_t holder = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (lists[i] != nullptr && lists[i]->holdsKeyboardControl != 0) {
      holder = i;
      break;
    }
  }
  if (forward) {
    if (holder >= 0 && lists[holder]->afterFocusedId != -1) return lists[holder]->afterFocusedId;
    const int32_t start = holder >= 0 && holder + 1 < count ? holder + 1 : 0;
    for (int32_t step = 0; step < count; ++step) {
      const GuiControlIdList* list = lists[(start + step) % count];
      if (list != nullptr && list->firstKeyboardId != -1) return list->firstKeyboardId;
    }
    return 0;
  }
  if (holder >= 0 && lists[holder]->beforeFocusedId != -1) return lists[holder]->beforeFocusedId;
  const int32_t start = holder > 0 ? holder - 1 : count - 1;
  for (int32_t step = 0; step < count; ++step) {
    const GuiControlIdList* list = lists[((start - step) % count + count) % count];
    if (list != nullptr && list->lastKeyboardId != -1) return list->lastKeyboardId;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// GuiInputState

GuiInputState::~GuiInputState() {
  delete saved.namedControls;
  delete saved.windows;
}

void GuiInputState::AddBehaviour(const GuiCallerSource& source) {
  if (source.object == nullptr || source.call == nullptr || HasBehaviour(source.object)) return;
  guiBehaviours.push_back(source);
}

void GuiInputState::RemoveBehaviour(void* object) {
  ++removals_;
  guiBehaviours.erase(std::remove_if(guiBehaviours.begin(), guiBehaviours.end(),
                                     [object](const GuiCallerSource& s) { return s.object == object; }),
                      guiBehaviours.end());
}

bool GuiInputState::HasBehaviour(void* object) const {
  for (const GuiCallerSource& s : guiBehaviours) {
    if (s.object == object) return true;
  }
  return false;
}

void GuiInputState::PostEvent(const GuiEvent& event) {
  const uint32_t kind = event.kind;
  if (kind == kGuiPointerDown && event.button >= 0 && event.button < 32) mouseButtons |= 1u << event.button;
  if (kind == kGuiPointerUp && event.button >= 0 && event.button < 32) mouseButtons &= ~(1u << event.button);
  if (kind == kGuiPointerMove) {
    lastEvent = event;
    return;
  }
  if (kind == kGuiSkip) return;
  if ((kind == kGuiPointerDown || kind == kGuiPointerUp || kind == kGuiKeyDown) &&
      gPassHooks.realtimeSinceStart != nullptr) {
    lastInputTime = gPassHooks.realtimeSinceStart();
  }
  lastEvent = event;
  eventQueue.push_back(event);
}

void GuiInputState::ProcessQueuedEvents() {
  // A GUI call may post events (the queue grows while it is walked): each
  // front event is copied out before it runs.
  while (!eventQueue.empty()) {
    GuiEvent front = eventQueue.front();
    RunGuiPass(front, true);
    if (!eventQueue.empty()) eventQueue.pop_front();
  }
}

void GuiInputState::Paint() {
  if (gPassHooks.clearKeyboardCaptured != nullptr) gPassHooks.clearKeyboardCaptured();
  GuiEvent paint = lastEvent;
  paint.kind = kGuiPaint;
  RunGuiPass(paint, false);
}

void GuiInputState::RestoreSaved(GuiState& state) {
  state.focusControl = saved.focusControl;
  state.windowHasFocus = saved.windowHasFocus;
  // A list made outside a pass (a window registered by no GUI call) is
  // dropped: between passes the list lives in `saved`.
  if (state.windows != saved.windows) delete state.windows;
  state.windows = saved.windows;
  saved.windows = nullptr;
  if (state.namedControls != saved.namedControls) delete state.namedControls;
  state.namedControls = saved.namedControls;
  saved.namedControls = nullptr;
}

void GuiInputState::StoreSaved(GuiState& state) {
  saved.focusControl = state.focusControl;
  saved.windowHasFocus = state.windowHasFocus;
  saved.windows = state.windows;
  state.windows = nullptr;
  saved.namedControls = state.namedControls;
  state.namedControls = nullptr;
}

namespace {

// Draws every window back to front, under a fresh clip stack.
void DrawWindowLayer(GuiState& state, GuiEvent& e) {
  state.clipStack.Begin(e);
  EndWindows(state);
  state.clipStack.End(e);
}

}  // namespace

bool GuiInputState::CallCaller(const GuiCallerSource& source, int32_t layoutFlag, uint64_t removalsAtStart) {
  // A caller that left the GUI (destroyed by an earlier call of this pass)
  // is skipped.
  if (source.call == nullptr || !StillCalling(source, removalsAtStart)) return false;
  return source.call(source.object, layoutFlag);
}

void GuiInputState::RunGuiPass(const GuiEvent& event, bool dispatch) {
  GuiState* state = GetGuiState();
  if (state == nullptr) return;
  const uint64_t removalsAtStart = removals_;
  GuiCallerSource override;
  const bool hasOverride = GetGuiOverrideBehaviour(override) != nullptr;
  // The player's dialog sees only the input layer's events, in the GUI's
  // own record: a record a script pointed the GUI at is left aside.
  if (hasOverride && !state->IsCurrentEventOwn()) state->SetCurrentEventPointer(nullptr);
  state->SetCurrentEvent(event);
  GuiEvent& e = state->CurrentEvent();

  if (guiBehaviours.empty() && !hasOverride) {
    guiHasMouse = 0;
    return;
  }
  RestoreSaved(*state);
  if (gPassHooks.cursorLocked != nullptr ? gPassHooks.cursorLocked()
                                         : (GetDisplayManager() != nullptr && GetDisplayManager()->GetCursorLock())) {
    e.pointerPosition = kGuiLockedCursorPosition;
  }
  const uint32_t kind = e.kind;
  int32_t tab = 0;
  if (kind == kGuiKeyDown && (e.character == 9 || e.character == 25)) {
    tab = (e.modifiers & kGuiShiftHeld) != 0 ? -1 : 1;
  }

  // Collection: behaviours outside automatic layout are called at once.
  // The outermost pass reuses the input state's lists (a pass run from
  // inside a GUI call gets its own).
  const bool outermost = passDepth_ == 0;
  struct PassDepth {
    int32_t& depth;
    explicit PassDepth(int32_t& d) : depth(d) { ++depth; }
    ~PassDepth() { --depth; }
  } passDepth(passDepth_);
  std::vector<GuiCallerSource> ownCollected, ownSnapshot;
  std::vector<GuiCallerSource>& collected = outermost ? collectedScratch_ : ownCollected;
  std::vector<GuiCallerSource>& snapshot = outermost ? snapshotScratch_ : ownSnapshot;
  collected.clear();
  bool used = false;
  if (hasOverride) {
    collected.push_back(override);
  } else {
    snapshot.assign(guiBehaviours.begin(), guiBehaviours.end());
    collected.reserve(snapshot.size());
    for (const GuiCallerSource& source : snapshot) {
      if (source.TakesLayout()) {
        collected.push_back(source);
      } else if (!used) {
        used = CallCaller(source, 0, removalsAtStart);
      }
    }
  }

  callers.clear();
  if (!collected.empty()) {
    e.kind = kGuiArrange;
    BeginWindows(*state, true);
    for (const GuiCallerSource& source : collected) {
      CallCaller(source, 1, removalsAtStart);
      callers.push_back(GuiCallerNode{state->depth, source});
    }
    // The layout of the windows: retires the ones nobody registered.
    state->clipStack.Begin(e);
    EndWindows(*state);
    state->clipStack.End(e);
    // Stable by depth: an insertion sort, which takes no buffer and is
    // linear for the usual, already ordered list.
    for (size_t i = 1; i < callers.size(); ++i) {
      if (callers[i - 1].depth <= callers[i].depth) continue;
      const GuiCallerNode moved = callers[i];
      size_t j = i;
      for (; j > 0 && callers[j - 1].depth > moved.depth; --j) callers[j] = callers[j - 1];
      callers[j] = moved;
    }
    e.kind = kind;
  }

  if (dispatch) {
    state->mouseOverGui = guiHasMouse;
    // Windows lie behind the callers of depth 0 or less and in front of
    // those of depth 1 or more: they get the event between the two.
    size_t windowsAt = 0;
    while (windowsAt < callers.size() && callers[windowsAt].depth < 1) ++windowsAt;
    for (size_t i = 0; i <= callers.size() && !used; ++i) {
      if (i == windowsAt) {
        BeginWindows(*state, true);
        EndWindows(*state);
        used = e.kind == kGuiConsumed;
        if (used) break;
      }
      if (i < callers.size()) used = CallCaller(callers[i].source, 1, removalsAtStart);
    }
    if (kind == kGuiPointerDown && !used) state->focusControl = 0;
    if ((kind == kGuiPointerDown || kind == kGuiPointerUp) && used) state->mouseOverGui = 1;
  } else {
    state->mouseOverGui = 0;
    guiHasMouse = 0;
    // Highest depth first, so that lower depths draw in front; the windows
    // are drawn after the callers of depth 1 or more and before those of
    // depth 0 or less.
    BeginWindows(*state, true);
    bool windowsDrawn = false;
    for (size_t i = callers.size(); i-- > 0;) {
      if (!windowsDrawn && callers[i].depth < 1) {
        DrawWindowLayer(*state, e);
        windowsDrawn = true;
      }
      CallCaller(callers[i].source, 1, removalsAtStart);
    }
    if (!windowsDrawn) DrawWindowLayer(*state, e);
  }

  if (tab != 0 && !used && !callers.empty()) {
    std::vector<GuiControlIdList*> lists;
    lists.reserve(callers.size());
    const GuiWindow* focusedWindow =
        state->windows != nullptr ? state->windows->Find(state->windows->focusedWindowId) : nullptr;
    if (focusedWindow != nullptr) {
      // Tab moves within the focused window only.
      lists.push_back(const_cast<GuiControlIdList*>(&focusedWindow->idList));
    } else {
      for (const GuiCallerNode& node : callers) {
        lists.push_back(node.source.idList != nullptr && StillCalling(node.source, removalsAtStart)
                            ? node.source.idList(node.source.object)
                            : nullptr);
      }
    }
    state->focusControl = CycleKeyboardControl(lists, tab > 0);
  }
  StoreSaved(*state);
  ReleaseWindowHandles(saved.windows);
  guiHasMouse = state->mouseOverGui != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Singletons

void CreateGuiSingletons() {
  if (gGuiState == nullptr) gGuiState = new GuiState();
  if (gGuiInputState == nullptr) gGuiInputState = new GuiInputState();
}

void DestroyGuiSingletons() {
  delete gGuiState;
  gGuiState = nullptr;
  delete gGuiInputState;
  gGuiInputState = nullptr;
}

GuiState* GetGuiState() { return gGuiState; }
GuiInputState* GetGuiInputState() { return gGuiInputState; }

namespace {
GuiOverrideSource gOverrideSource = nullptr;
}  // namespace

void SetGuiOverrideSource(GuiOverrideSource provider) { gOverrideSource = provider; }

void* GetGuiOverrideBehaviour(GuiCallerSource& source) {
  source = GuiCallerSource();
  return gOverrideSource != nullptr ? gOverrideSource(source) : nullptr;
}

}  // namespace orrery
