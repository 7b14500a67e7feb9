/*
 * Carries script calls into the running GUI and hands the answers back in forms a script can keep.
 * Entries that go through GuiOfScripts raise a script exception without a GUI and then return a
 * neutral value. Event records made for scripts are counted by handle under one lock; the last
 * release only queues a record, and FreeUnheldScriptGuiEvents has to be called for the queue to be
 * emptied. Control entries turn the script's texts into a ControlContent and read the style record
 * while a ScriptRecordUse stands. Window functions and styles cross as handles to heap objects,
 * which the GUI calls, resolves and releases through hooks that must be installed before a window
 * is registered.
 */
#include "bindings/GuiHelpers.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "bindings/StoredRecordsHelpers.h"
#include "bindings/TextsHelpers.h"
#include "core/text/UnicodeConversion.h"
#include "gui/GuiDrawing.h"
#include "gui/GuiNames.h"
#include "gui/GuiStyle.h"
#include "gui/GuiWindows.h"
#include "objectstore/content/BuiltinResources.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptRuntimeApi.h"
#include "texture/ImageTexture.h"
#include "texture/TextureBase.h"

namespace orrery {

namespace {

// Replaced as a whole by SetGuiPlatformHooks. The wrappers test their own hook before calling it,
// so a partly filled set works.
GuiPlatformHooks gPlatform;

// Without the shell's hook (tests of the binding layer alone) the blink
// rate is that of a 530 ms blink time, the platform layer's value.
constexpr float kFallbackCursorBlinkRate = 1000.0f / 530.0f;

// The conversion writes into a LabeledString, so the bytes are copied once more to give the caller
// a string that owns them.
std::string Utf8Of(const std::u16string& text) {
  LabeledString out;
  WideToUtf8(text, out);
  return std::string(out.View());
}

}  // namespace

// After the raise the function still returns normally with null, so a caller has to test the
// result and pick its own neutral answer.
GuiState* GuiOfScripts() {
  GuiState* gui = GetGuiState();
  if (gui == nullptr) RaiseEngineScriptException("The GUI is not running.");
  return gui;
}

// The mouse tooltip wins over the keyboard one, and an empty tooltip counts as none, so nullopt
// covers both "not set" and "set to nothing". With currentOnly the keyboard tooltip is never
// looked at.
std::optional<std::string> GuiTooltipForScript(bool currentOnly) {
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr) return std::nullopt;
  if (gui->mouseTooltip != nullptr && !gui->mouseTooltip->empty()) return Utf8Of(*gui->mouseTooltip);
  if (!currentOnly && gui->keyboardTooltip != nullptr && !gui->keyboardTooltip->empty()) {
    return Utf8Of(*gui->keyboardTooltip);
  }
  return std::nullopt;
}

// Both tooltips get the same text, so that neither the mouse nor the keyboard one keeps an older
// value for the getter to find.
void SetGuiTooltipFromScript(const LabeledString& text) {
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr) return;
  std::u16string wide;
  Utf8ToWide(text.View(), wide);
  gui->SetMouseTooltip(wide);
  gui->SetKeyboardTooltip(wide);
}

void GuiRaiseWindowForScript(int32_t id) {
  if (GuiState* gui = GuiOfScripts()) RaiseWindow(*gui, id);
}
void GuiLowerWindowForScript(int32_t id) {
  if (GuiState* gui = GuiOfScripts()) LowerWindow(*gui, id);
}
void GuiFocusWindowForScript(int32_t id) {
  if (GuiState* gui = GuiOfScripts()) SetFocusedWindow(*gui, id);
}
void GuiBeginWindowLayerForScript() {
  if (GuiState* gui = GuiOfScripts()) BeginWindows(*gui, false);
}
void GuiEndWindowLayerForScript() {
  if (GuiState* gui = GuiOfScripts()) EndWindows(*gui);
}
Rect GuiWindowRectForScript(int32_t id) {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? GetWindowRect(*gui, id) : Rect();
}
void GuiSetWindowRectForScript(int32_t id, const Rect& rect) {
  if (GuiState* gui = GuiOfScripts()) SetWindowRect(*gui, id, rect);
}
Rect GuiWindowsBoundsForScript() {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? GetWindowsBoundingRect(*gui) : Rect();
}

std::string GuiFocusedControlNameForScript() {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? gui->GetFocusedControlName() : std::string();
}
void GuiNameNextControlForScript(const LabeledString& name) {
  if (GuiState* gui = GuiOfScripts()) gui->NameNextControl(std::string(name.View()));
}
void GuiFocusControlForScript(const LabeledString& name) {
  if (GuiState* gui = GuiOfScripts()) gui->FocusNamedControl(std::string(name.View()));
}

int32_t GuiControlIdForScript(int32_t hint, int32_t focusType) {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? gui->AllocateControlId(hint, focusType) : 0;
}
int32_t GuiControlIdForRectForScript(int32_t hint, int32_t focusType, const Rect& rect) {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? gui->AllocateControlId(hint, focusType, rect) : 0;
}
// Hands out the counter's value and moves it on: with nextId at 7 the script gets 7 and the next
// request starts from 8.
int32_t GuiTakeNextControlIdForScript() {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr ? gui->idCounter->nextId++ : 0;
}

void GuiPushClipForScript(const Rect& rect, Vector2 scrollOffset, Vector2 renderOffset, bool resetOffset) {
  if (GuiState* gui = GuiOfScripts()) gui->clipStack.Push(gui->CurrentEvent(), rect, scrollOffset, renderOffset, resetOffset);
}
void GuiPopClipForScript() {
  if (GuiState* gui = GuiOfScripts()) gui->clipStack.Pop(gui->CurrentEvent());
}
void GuiReapplyClipForScript() {
  if (GuiState* gui = GuiOfScripts()) gui->clipStack.Reapply(gui->CurrentEvent());
}
void GuiSetMatrixForScript(const Matrix4x4& matrix) {
  if (GuiState* gui = GuiOfScripts()) gui->clipStack.SetMatrix(gui->CurrentEvent(), matrix);
}
// The visible area in the coordinates of the innermost clip: its size is that of the absolute
// rectangle, its corner the negated scroll offset. A 200 by 100 clip scrolled by (10, 40) gives
// (-10, -40, 200, 100). The count is tested first because back() on an empty stack would be
// undefined.
Rect GuiLocalVisibleRectForScript() {
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr || gui->clipStack.Count() == 0) return Rect();
  const GuiClipEntry& top = gui->clipStack.Entries().back();
  return Rect(-top.scrollOffset.x, -top.scrollOffset.y, top.absoluteRect.width, top.absoluteRect.height);
}

// Copies the whole set over the former one, so a hook left null in the new set is switched off,
// not kept.
void SetGuiPlatformHooks(const GuiPlatformHooks& hooks) { gPlatform = hooks; }

LabeledString GuiClipboardTextForScript() {
  return gPlatform.getClipboardText != nullptr ? gPlatform.getClipboardText() : LabeledString();
}
void GuiSetClipboardTextForScript(const LabeledString& text) {
  if (gPlatform.setClipboardText != nullptr) gPlatform.setClipboardText(text.View());
}
bool GuiInputMethodRequestedForScript() {
  return gPlatform.inputMethodRequested != nullptr && gPlatform.inputMethodRequested();
}
void GuiSetInputMethodRequestedForScript(bool requested) {
  if (gPlatform.setInputMethodRequested != nullptr) gPlatform.setInputMethodRequested(requested);
}

// The fallback comes to about 1.89 per second.
float GuiCursorBlinkRateForScript() {
  return gPlatform.cursorBlinkRate != nullptr ? gPlatform.cursorBlinkRate() : kFallbackCursorBlinkRate;
}

}  // namespace orrery

namespace orrery {

namespace {

// Guards both containers below. A script-made record is in the map while at least one counted
// handle holds it, and moves to the list when the last one lets go. The GUI's own event is never
// entered in either.
std::mutex gEventsMutex;
// Script-made records and how many script objects hold each.
std::unordered_map<GuiEvent*, int32_t> gLiveEvents;
// Records whose last holder has gone. They wait here, not deleted at once, because the GUI may
// still have one as its current event and must be told to forget it first.
std::vector<GuiEvent*> gUnheldEvents;

// Under gEventsMutex.
void HoldLocked(GuiEvent* event) { ++gLiveEvents[event]; }
// A count going from 2 to 1 leaves the record live; from 1 to 0 it leaves the map and is queued.
// Erasing it also means its address can no longer be attached to a handle. An unknown record is
// ignored.
void DropLocked(GuiEvent* event) {
  auto found = gLiveEvents.find(event);
  if (found == gLiveEvents.end()) return;
  if (--found->second <= 0) {
    gLiveEvents.erase(found);
    gUnheldEvents.push_back(event);
  }
}

// Looks the address up without reading through it, so a pointer to a record that may already be
// deleted can be asked about.
bool IsLiveLocked(GuiEvent* event) { return gLiveEvents.find(event) != gLiveEvents.end(); }

}  // namespace

// The handle starts as the record's single counted holder. It belongs to the caller, and
// ReleaseScriptGuiEvent is what gives both the handle and its hold back.
ScriptGuiEvent* NewScriptGuiEvent() {
  auto* handle = new ScriptGuiEvent();
  handle->event = new GuiEvent();
  handle->event->Init();
  handle->counted = true;
  std::lock_guard<std::mutex> lock(gEventsMutex);
  HoldLocked(handle->event);
  return handle;
}

// The copy is a counted record of its own even when the source is the GUI's own event, so it stays
// valid independently of the GUI. A source that no longer exists raises in EventOfScript, and the
// copy is then made from the blank scratch event.
ScriptGuiEvent* CopyScriptGuiEvent(ScriptGuiEvent* source) {
  const GuiEvent& from = EventOfScript(source);
  auto* handle = new ScriptGuiEvent();
  handle->event = new GuiEvent(from);
  handle->counted = true;
  std::lock_guard<std::mutex> lock(gEventsMutex);
  HoldLocked(handle->event);
  return handle;
}

// Deletes the handle but never the record. An uncounted handle has no hold to give back, since its
// record was not counted for it.
void ReleaseScriptGuiEvent(ScriptGuiEvent* handle) {
  if (handle == nullptr) return;
  if (handle->counted) {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    DropLocked(handle->event);
  }
  delete handle;
}

// Deletes the records that lost their last holder before this call. The GUI is made to forget each
// one before the delete, otherwise its current event pointer could be left dangling.
void FreeUnheldScriptGuiEvents() {
  std::vector<GuiEvent*> unheld;
  {
    std::lock_guard<std::mutex> lock(gEventsMutex);
    // Swapping the list out keeps the lock short: the GUI is called and the records are deleted
    // without it. A record queued meanwhile waits for the next call.
    unheld.swap(gUnheldEvents);
  }
  GuiState* gui = GetGuiState();
  for (GuiEvent* event : unheld) {
    if (gui != nullptr) gui->ForgetCurrentEventPointer(event);
    delete event;
  }
}

// The way from a handle to its record, used by the event entries here. A counted handle keeps its
// record alive by itself; an uncounted one is accepted only while it points to the event of the
// GUI running now, which is compared by address before anything is read. Otherwise it raises and
// still returns a usable reference, to a shared scratch event that is reset at each failure, so
// writes to it reach no real event.
GuiEvent& EventOfScript(ScriptGuiEvent* handle) {
  static GuiEvent scratch;
  if (handle != nullptr && handle->event != nullptr) {
    if (handle->counted) return *handle->event;  // held by this object: alive
    GuiState* gui = GetGuiState();
    if (gui != nullptr && handle->event == gui->OwnEvent()) return *handle->event;
  }
  RaiseStateScriptException("The GUI event no longer exists.");
  scratch.Init();
  return scratch;
}

// Gives a new handle on each call, owned by the caller, while the record behind it is the GUI's
// current one and is not copied.
ScriptGuiEvent* CurrentScriptGuiEvent() {
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr) return nullptr;
  auto* handle = new ScriptGuiEvent();
  handle->event = &gui->CurrentEvent();
  std::lock_guard<std::mutex> lock(gEventsMutex);
  // Only a record found in the map may be counted. Any other stays uncounted, and EventOfScript
  // then accepts the handle only if the record is the GUI's own event. Test and hold happen under
  // one lock, so the last holder cannot let go in between.
  if (IsLiveLocked(handle->event)) {
    handle->counted = true;
    HoldLocked(handle->event);
  }
  return handle;
}

// The raw counterpart of AttachScriptGuiEvent. It asks for the GUI directly, so without one it
// returns null and raises nothing.
void* CurrentGuiEventAddress() {
  GuiState* gui = GetGuiState();
  return gui != nullptr ? static_cast<void*>(&gui->CurrentEvent()) : nullptr;
}

// Points an existing handle at another record. The address comes from a script, so it is compared
// with the live records and the GUI's own event and is not read through. A null or unknown address
// raises and leaves the handle as it was.
void AttachScriptGuiEvent(ScriptGuiEvent* handle, void* address) {
  if (handle == nullptr) return;
  auto* event = static_cast<GuiEvent*>(address);
  GuiState* gui = GetGuiState();
  std::lock_guard<std::mutex> lock(gEventsMutex);
  const bool live = event != nullptr && IsLiveLocked(event);
  const bool own = event != nullptr && gui != nullptr && event == gui->OwnEvent();
  if (!live && !own) {
    RaiseArgumentScriptException("AttachNative: the address is no GUI event record.");
    return;
  }
  // The new hold must come before the old one is dropped. If the handle is re-attached to the
  // record it alone holds, the count goes 1, 2, 1; the other way round it would reach 0 and queue
  // for deletion a record that is still in use.
  if (live) HoldLocked(event);
  if (handle->counted) DropLocked(handle->event);
  handle->event = event;
  // False for the GUI's own event, so that a later release or attach does not try to drop a hold
  // that was never taken.
  handle->counted = live;
}

void SetCurrentEventFromScript(ScriptGuiEvent* handle) {
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr) return;
  GuiEvent& event = EventOfScript(handle);
  // EventOfScript may have raised and returned its scratch event. Only the GUI's own event or the
  // record this handle counts is installed, so the scratch never becomes the current event.
  if (&event == gui->OwnEvent() || (handle != nullptr && handle->counted && &event == handle->event)) {
    gui->SetCurrentEventPointer(&event);
  }
}

// A record without a text reads as an empty string, because building a std::string from a null
// pointer is undefined.
std::string ScriptGuiEventText(ScriptGuiEvent* handle) {
  const GuiEvent& event = EventOfScript(handle);
  return event.eventText != nullptr ? std::string(event.eventText) : std::string();
}

void SetScriptGuiEventText(ScriptGuiEvent* handle, const LabeledString& text) {
  GuiEvent& event = EventOfScript(handle);
  // A view need not end in a zero, and SetText takes a plain character pointer, so a terminated
  // copy is made for the call.
  const std::string copy(text.View());
  event.SetText(copy.c_str());
}

// The GUI's filter decides which kind the script sees. Without a GUI the record's own kind is
// returned and nothing is raised for the missing GUI.
int32_t ScriptGuiEventFilteredType(ScriptGuiEvent* handle) {
  const GuiEvent& event = EventOfScript(handle);
  GuiState* gui = GetGuiState();
  return static_cast<int32_t>(gui != nullptr ? gui->GetFilteredEventKind(event) : event.kind);
}

int32_t ScriptGuiEventTypeForControl(ScriptGuiEvent* handle, int32_t id) {
  const GuiEvent& event = EventOfScript(handle);
  GuiState* gui = GetGuiState();
  // The control filter reads the current event: for any other record the
  // kind is given as it is.
  if (gui == nullptr || &event != &gui->CurrentEvent()) return static_cast<int32_t>(event.kind);
  return static_cast<int32_t>(gui->FilterEventForControl(id));
}

// Counts the records with at least one holder. Those queued for deletion are no longer included.
size_t LiveScriptGuiEventCount() {
  std::lock_guard<std::mutex> lock(gEventsMutex);
  return gLiveEvents.size();
}

// Grows the rectangle outwards: offsets of left 2, top 3, right 4, bottom 5 turn (10, 10, 100, 50)
// into (8, 7, 106, 58).
Rect AddEdgeOffsets(const EdgeOffsetRecord& o, const Rect& r) {
  return Rect(r.x - static_cast<float>(o.left), r.y - static_cast<float>(o.top),
              r.width + static_cast<float>(o.left) + static_cast<float>(o.right),
              r.height + static_cast<float>(o.top) + static_cast<float>(o.bottom));
}

// The inverse of AddEdgeOffsets: the same offsets turn (10, 10, 100, 50) into (12, 13, 94, 42).
// The size is not held at zero, so a width of 5 with left and right 4 becomes -3.
Rect RemoveEdgeOffsets(const EdgeOffsetRecord& o, const Rect& r) {
  return Rect(r.x + static_cast<float>(o.left), r.y + static_cast<float>(o.top),
              r.width - static_cast<float>(o.left) - static_cast<float>(o.right),
              r.height - static_cast<float>(o.top) - static_cast<float>(o.bottom));
}

}  // namespace orrery

namespace orrery {

namespace {

// Hint of the toggles scripts draw (a control kind of its own).
constexpr int32_t kGuiScriptToggleHint = 0x54676c31;

// What a window handle stands for: the window function or a copy of the
// style the window draws with.
struct ScriptWindowObject {
  // GuiWindowForScript fills just one of the two members per object. Sharing one type lets a
  // single release hook delete either kind of handle.
  ScriptCallback function;
  std::unique_ptr<GuiStyle> style;
};

// A null record stands for a default-built style, shared by the callers. Otherwise the reference
// leads straight into the script's record and is good only while the caller's ScriptRecordUse
// stands.
const GuiStyle& StyleOf(void* record) {
  static const GuiStyle empty;
  return record != nullptr ? *static_cast<const GuiStyle*>(record) : empty;
}

// A script's UTF-16 text as a control shows it, written over the text the
// control showed last (usually the same: a GUI draws its controls again on
// every event). Texts without surrogates (nearly all) are copied as they
// are; a text with surrogates goes through UTF-8 so that an unpaired one
// becomes U+FFFD, as every other text entry makes it.
void AssignControlText(std::u16string_view text, std::u16string& out) {
  if (out.size() == text.size() && std::u16string_view(out) == text) return;
  for (const char16_t unit : text) {
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      LabeledString utf8(kLabelString);
      WideToUtf8(text, utf8);
      Utf8ToWide(utf8.View(), out);
      return;
    }
  }
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) out[i] = text[i];
}

// The content of one kind of control entry, kept from call to call so that
// its texts keep their storage. Control entries run on the main thread; a
// control may report, and a script's log handler, called from inside that
// report, may draw controls again: such a nested call gets a record of its
// own, so the outer control's texts never change under it.
enum ControlContentSlot { kLabelContent, kButtonContent, kToggleContent, kControlContentSlots };

// Claims the kept record of its slot for its own lifetime, or falls back to its member nested_
// when the slot is taken. It has to outlive the control call that reads it.
class KeptControlContent {
 public:
  KeptControlContent(ControlContentSlot slot, std::u16string_view text, std::u16string_view tooltip,
                   TextureBase* image) {
    // Shared by all instances, one record and one flag per slot, so a button drawn while a label
    // is in progress still finds its own kept record free.
    static ControlContent kept[kControlContentSlots];
    static bool inUse[kControlContentSlots];
    if (!inUse[slot]) {
      inUse_ = &inUse[slot];
      *inUse_ = true;
      content_ = &kept[slot];
    }
    AssignControlText(text, content_->text);
    AssignControlText(tooltip, content_->tooltip);
    // Written even without an image, since a kept record would otherwise show the image of the
    // control that used it last.
    content_->image = ObjectRef(image != nullptr ? image->GetInstanceId() : 0);
  }
  ~KeptControlContent() {
    // Only the instance that claimed the slot frees it. A nested one has a null pointer here and
    // leaves the outer control's claim alone.
    if (inUse_ != nullptr) *inUse_ = false;
  }
  // A copy would point at the source's record and clear the slot's flag a second time, so copying
  // is ruled out.
  KeptControlContent(const KeptControlContent&) = delete;
  KeptControlContent& operator=(const KeptControlContent&) = delete;
  operator const ControlContent&() const { return *content_; }

 private:
  ControlContent nested_;
  ControlContent* content_ = &nested_;
  bool* inUse_ = nullptr;
};

// A content of the script's text alone (and an image), for the style
// entries: a record of its own on every call.
ControlContent TextContentOf(std::u16string_view text, TextureBase* image = nullptr) {
  ControlContent content;
  AssignControlText(text, content.text);
  if (image != nullptr) content.image = ObjectRef(image->GetInstanceId());
  return content;
}

// Turns the integer handle back into the object's address. A zero handle means no function, and
// the call is skipped.
void CallWindowFunction(const GuiWindowCall& call) {
  auto* object = reinterpret_cast<ScriptWindowObject*>(static_cast<uintptr_t>(call.function));
  if (object != nullptr) object->function.Call(call.id);
}

// The style stays owned by the handle's object, so the pointer is good only until that handle is
// released. A function handle has no style and gives null.
const GuiStyle* ResolveWindowStyle(GuiScriptHandle handle) {
  auto* object = reinterpret_cast<ScriptWindowObject*>(static_cast<uintptr_t>(handle));
  return object != nullptr ? object->style.get() : nullptr;
}

// Frees the object and, through its unique_ptr, the style copy if it has one. A zero handle is
// harmless because deleting null does nothing. The handle must not be used afterwards.
void ReleaseWindowObject(GuiScriptHandle handle) {
  delete reinterpret_cast<ScriptWindowObject*>(static_cast<uintptr_t>(handle));
}

GuiScriptHandle HandleOf(ScriptWindowObject* object) {
  return static_cast<GuiScriptHandle>(reinterpret_cast<uintptr_t>(object));
}

}  // namespace

// The order of the locals matters here and in the entries below: they are destroyed in reverse, so
// the content gives its slot back before the use of the script's record ends.
bool GuiLabelForScript(const Rect& rect, std::u16string_view text, TextureBase* image, std::u16string_view tooltip,
                       void* style) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr) return false;
  const KeptControlContent content(kLabelContent, text, tooltip, image);
  return LabelControl(*gui, rect, content, StyleOf(style));
}

bool GuiButtonForScript(const Rect& rect, std::u16string_view text, TextureBase* image, std::u16string_view tooltip,
                        void* style) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr) return false;
  const KeptControlContent content(kButtonContent, text, tooltip, image);
  return ButtonControl(*gui, rect, content, StyleOf(style));
}

bool GuiToggleForScript(const Rect& rect, bool value, std::u16string_view text, TextureBase* image,
                        std::u16string_view tooltip, void* style) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  GuiState* gui = GuiOfScripts();
  // Without a GUI the toggle keeps the state the script passed in; returning false would switch it
  // off.
  if (gui == nullptr) return value;
  const int32_t id = gui->AllocateControlId(kGuiScriptToggleHint, kGuiFocusKeyboard, rect);
  const KeptControlContent content(kToggleContent, text, tooltip, image);
  return ToggleControl(*gui, rect, id, value, content, StyleOf(style));
}

// Registers a window and gives the GUI two handles, one for the function and one for the style,
// each with its own object. From then on ReleaseWindowObject is the way they are deleted. Without
// a GUI the script's rectangle comes back unchanged and nothing is allocated.
Rect GuiWindowForScript(int32_t id, const Rect& rect, const ScriptCallback& function, std::u16string_view title,
                        TextureBase* image, std::u16string_view tooltip, void* style) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  GuiState* gui = GuiOfScripts();
  if (gui == nullptr) return rect;
  // Must come before the registration, because the handles made below mean something only to these
  // hooks.
  InstallGuiWindowScriptHooks();
  auto* functionObject = new ScriptWindowObject();
  functionObject->function = function;
  auto* styleObject = new ScriptWindowObject();
  // The style is copied because the use of the script's record ends with this call, while the
  // window's handle can be resolved later.
  styleObject->style = std::make_unique<GuiStyle>(StyleOf(style));
  ControlContent content = TextContentOf(title, image);
  AssignControlText(tooltip, content.tooltip);
  return RegisterWindow(*gui, id, rect, HandleOf(functionObject), content, HandleOf(styleObject), 0, 0);
}

namespace {

// The names every built-in interface texture starts with.
constexpr std::string_view kInterfaceTexturePrefix = "Interface ";

// The GUI while it repaints; null at any other event (or without a GUI,
// after raising).
GuiState* RepaintingGui() {
  GuiState* gui = GuiOfScripts();
  return gui != nullptr && gui->CurrentEvent().kind == kGuiPaint ? gui : nullptr;
}

// Keeps an index within 0 to the text's length in UTF-16 units. The length itself is allowed, as a
// cursor may stand after the last unit: for "abc", -2 becomes 0, 3 stays 3 and 9 becomes 3.
int32_t ClampedIndex(int32_t index, const ControlContent& content) {
  const auto size = static_cast<int32_t>(content.text.size());
  return index < 0 ? 0 : (index > size ? size : index);
}

}  // namespace

// Finds the built-in holder component and reads the look object from its script field. Index 0 is
// the only one known, and a failure on the way gives null without raising.
ScriptObject* GuiBuiltinObjectForScript(int32_t index) {
  if (index != 0) return nullptr;
  // The id is kept, not the pointer: if the holder has been destroyed, the id no longer resolves
  // to it and the holder is looked up again.
  static InstanceId cached = 0;
  auto* holder = dynamic_cast<ScriptBehaviourComponent*>(ObjectRef(cached).Resolve());
  if (holder == nullptr) {
    holder = GetBuiltinResources().FindOfClass<ScriptBehaviourComponent>(kGuiLookHolderName);
    cached = holder != nullptr ? holder->GetInstanceId() : 0;
  }
  // Only the engine library's holder class: its field holds the look
  // object (a script bound to the holder by other content is refused).
  ScriptManager* manager = GetScriptManager();
  ScriptClass* holderClass = manager != nullptr ? manager->FindEngineScriptClass(kGuiLookHolderClass, true) : nullptr;
  if (holder == nullptr || holderClass == nullptr || holder->GetScriptClass() != holderClass) return nullptr;
  ScriptObject* object = holder->GetBoundScriptObject();
  if (object == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptField* field = api.ScriptApiClassGetFieldByName(holderClass, kGuiLookHolderField);
  if (field == nullptr) return nullptr;
  ScriptObject* value = nullptr;
  // For a field of reference type the runtime writes the object pointer to the given address, so
  // the address of the local pointer is passed.
  api.ScriptApiFieldGetValue(object, field, &value);
  return value;
}

// Returns the flag as read back from the input state, so false may also mean that there is no GUI
// or no input state.
bool GuiSetInputOptionForScript(bool value) {
  if (GuiOfScripts() == nullptr) return false;
  GuiInputState* input = GetGuiInputState();
  if (input == nullptr) return false;
  input->SetScriptFlag(value ? 1 : 0);
  return input->scriptFlag != 0;
}

ImageTexture* GuiInterfaceTextureForScript(const LabeledString& name) {
  const std::string_view text = name.View();
  // The name must go on after the prefix: "Interface " alone is refused, "Interface box" passes.
  // The lookup gets the whole name, prefix included.
  if (text.size() <= kInterfaceTexturePrefix.size() || text.substr(0, kInterfaceTexturePrefix.size()) != kInterfaceTexturePrefix) {
    return nullptr;
  }
  return GetBuiltinResources().FindOfClass<ImageTexture>(text);
}

// Draws only during a repaint. At other events the call does nothing, so a script may make it on
// every event.
void GuiStyleDrawForScript(void* style, const Rect& rect, std::u16string_view text, bool hover, bool active,
                           bool on, bool focus) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  if (GuiState* gui = RepaintingGui()) StyleOf(style).Draw(*gui, rect, TextContentOf(text), hover, active, on, focus);
}

void GuiStyleDrawControlForScript(void* style, const Rect& rect, std::u16string_view text, int32_t controlId,
                                  bool on) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  if (GuiState* gui = RepaintingGui()) StyleOf(style).DrawControl(*gui, rect, TextContentOf(text), controlId, on);
}

// Works out the control's visual state from the GUI itself, where GuiStyleDrawForScript takes it
// from the script.
void GuiStyleDrawSelectionForScript(void* style, const Rect& rect, std::u16string_view text, int32_t controlId,
                                    int32_t cursor, int32_t select, bool composition, const ColorRGBA& cursorColor,
                                    const ColorRGBA& selectionColor) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  GuiState* gui = RepaintingGui();
  if (gui == nullptr) return;
  const ControlContent content = TextContentOf(text);
  const Vector2 mouse = gui->CurrentEvent().pointerPosition;
  const int32_t capture = gui->CaptureControl();
  const bool inside = rect.Contains(mouse.x, mouse.y);
  // Hover needs the pointer inside both the rectangle and the clip, and no other control holding
  // the capture. For control 12 a capture of 0 or 12 allows it, while 15 rules it out, so dragging
  // from one control does not light up another.
  const bool hover = inside && gui->clipStack.MouseInside() && (capture == controlId || capture == 0);
  const bool active = capture == controlId && gui->enabled != 0;
  // The keyboard focus shows only while the GUI is enabled and its window has the focus, although
  // focusControl itself may keep naming the control.
  const bool focus = gui->focusControl == controlId && gui->enabled != 0 && gui->windowHasFocus != 0;
  // Both indices are clamped separately and keep their order, so the selection end may lie before
  // the cursor.
  StyleOf(style).DrawSelectedText(*gui, rect, content, hover, active, false, focus, composition,
                                  ClampedIndex(cursor, content), ClampedIndex(select, content), cursorColor,
                                  selectionColor);
}

void GuiStyleDrawCursorForScript(void* style, const Rect& rect, std::u16string_view text, int32_t index,
                                 const ColorRGBA& color) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  GuiState* gui = RepaintingGui();
  if (gui == nullptr) return;
  const ControlContent content = TextContentOf(text);
  StyleOf(style).DrawCursor(*gui, rect, content, ClampedIndex(index, content), color);
}

// Only measures, so unlike the drawing entries it needs neither a GUI nor a repaint and answers at
// any event.
Vector2 GuiStyleCursorPointForScript(void* style, const Rect& rect, std::u16string_view text, int32_t index) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  const ControlContent content = TextContentOf(text);
  return StyleOf(style).CursorPointForIndex(rect, content, ClampedIndex(index, content));
}

int32_t GuiStyleIndexAtPointForScript(void* style, const Rect& rect, std::u16string_view text, Vector2 point) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  const ControlContent content = TextContentOf(text);
  // The style's answer is clamped too, so the script can use it directly as a position in the text
  // it passed.
  return ClampedIndex(StyleOf(style).IndexForCursorPoint(rect, content, point), content);
}

Vector2 GuiStyleSizeOfContentForScript(void* style, std::u16string_view text, TextureBase* image) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  return StyleOf(style).MeasureSize(TextContentOf(text, image));
}

void GuiStyleWidthRangeForScript(void* style, std::u16string_view text, float& minWidth, float& maxWidth) {
  const ScriptRecordUse use;  // ends after the last read of the style record
  StyleOf(style).MeasureWidthRange(TextContentOf(text), minWidth, maxWidth);
}

void GuiWindowDragAreaForScript(const Rect& rect) {
  if (GuiState* gui = GuiOfScripts()) WindowDragArea(*gui, rect);
}

// Called for each window a script registers, so it returns early once its hooks are in place.
// Testing one hook is enough because the three are set together. Another set found there is
// replaced as a whole.
void InstallGuiWindowScriptHooks() {
  if (GetGuiWindowHooks().callWindowFunction == &CallWindowFunction) return;
  GuiWindowHooks hooks;
  hooks.callWindowFunction = &CallWindowFunction;
  hooks.resolveStyle = &ResolveWindowStyle;
  hooks.releaseHandle = &ReleaseWindowObject;
  SetGuiWindowHooks(hooks);
}

}  // namespace orrery
