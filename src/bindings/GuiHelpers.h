// What the GUI table's rows call beyond one field: the GUI state scripts
// reach (its absence raises), tooltips and names converted between the
// scripts' UTF-8 and the GUI's UTF-16, the window layer's entries, and the
// clipboard and cursor blink of the platform layer, which the application
// shell installs (the binding layer lies below it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/math/Matrix4x4.h"
#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "core/text/LabeledString.h"
#include "bindings/frame/BindingFrame.h"
#include "gui/GuiState.h"

namespace orrery {

// The GUI state; null when the GUI does not run, after raising the
// script's EngineException.
GuiState* GuiOfScripts();

// The tooltip of the current control, else the fallback one; none when
// both are empty. `currentOnly` reads the first alone.
std::optional<std::string> GuiTooltipForScript(bool currentOnly);
void SetGuiTooltipFromScript(const LabeledString& text);

void GuiRaiseWindowForScript(int32_t id);
void GuiLowerWindowForScript(int32_t id);
void GuiFocusWindowForScript(int32_t id);
void GuiBeginWindowLayerForScript();
void GuiEndWindowLayerForScript();
Rect GuiWindowRectForScript(int32_t id);
void GuiSetWindowRectForScript(int32_t id, const Rect& rect);
Rect GuiWindowsBoundsForScript();

std::string GuiFocusedControlNameForScript();
void GuiNameNextControlForScript(const LabeledString& name);
void GuiFocusControlForScript(const LabeledString& name);

int32_t GuiControlIdForScript(int32_t hint, int32_t focusType);
int32_t GuiControlIdForRectForScript(int32_t hint, int32_t focusType, const Rect& rect);
int32_t GuiTakeNextControlIdForScript();

void GuiPushClipForScript(const Rect& rect, Vector2 scrollOffset, Vector2 renderOffset, bool resetOffset);
void GuiPopClipForScript();
void GuiReapplyClipForScript();
void GuiSetMatrixForScript(const Matrix4x4& matrix);
// The visible rectangle of the top clip in its own coordinates: the
// negated scroll and the clip's size.
Rect GuiLocalVisibleRectForScript();

class ImageTexture;
class ObjectBase;
class TextureBase;
struct ScriptObject;
// The built-in objects scripts reach through the GUI, each a field of the
// built-in behaviour "Default Gui Skin Holder" (its bound script, the
// engine library's DefaultLookHolder): 0 the default look, its field
// kGuiLookHolderField. Null when the built-in resources hold no such
// behaviour, its script is not bound or the field is missing.
inline constexpr int32_t kGuiBuiltinObjectCount = 1;
inline constexpr const char* kGuiLookHolderName = "Default Gui Skin Holder";
inline constexpr const char* kGuiLookHolderClass = "DefaultLookHolder";
inline constexpr const char* kGuiLookHolderField = "look";
ScriptObject* GuiBuiltinObjectForScript(int32_t index);
// Stores the GUI input state's script option; the value it then holds.
bool GuiSetInputOptionForScript(bool value);
// The built-in image texture of that name when the name is one of the
// interface textures' ("Interface " and more); null otherwise.
ImageTexture* GuiInterfaceTextureForScript(const LabeledString& name);

// A style's drawing, cursor and index conversions for scripts (`style` a
// style record, null for the empty style). Drawing happens on the repaint
// alone (at any other event it draws nothing, as the controls do); text
// indices are UTF-16 units, clamped to the text.
void GuiStyleDrawForScript(void* style, const Rect& rect, std::u16string_view text, bool hover, bool active,
                           bool on, bool focus);
void GuiStyleDrawControlForScript(void* style, const Rect& rect, std::u16string_view text, int32_t controlId,
                                  bool on);
// The text with its cursor and selection (or, with `composition`, the
// composition underline from `cursor` to `select`), drawn as the control
// `controlId` with the mouse and keyboard state the GUI holds for it.
void GuiStyleDrawSelectionForScript(void* style, const Rect& rect, std::u16string_view text, int32_t controlId,
                                    int32_t cursor, int32_t select, bool composition, const ColorRGBA& cursorColor,
                                    const ColorRGBA& selectionColor);
void GuiStyleDrawCursorForScript(void* style, const Rect& rect, std::u16string_view text, int32_t index,
                                 const ColorRGBA& color);
Vector2 GuiStyleCursorPointForScript(void* style, const Rect& rect, std::u16string_view text, int32_t index);
int32_t GuiStyleIndexAtPointForScript(void* style, const Rect& rect, std::u16string_view text, Vector2 point);
Vector2 GuiStyleSizeOfContentForScript(void* style, std::u16string_view text, TextureBase* image);
void GuiStyleWidthRangeForScript(void* style, std::u16string_view text, float& minWidth, float& maxWidth);

// The platform layer's clipboard and cursor blink (installed by the
// application shell; without them the clipboard is empty and the blink
// rate is the platform layer's constant, passed in by the shell too).
struct GuiPlatformHooks {
  void (*setClipboardText)(std::string_view text) = nullptr;
  LabeledString (*getClipboardText)() = nullptr;
  // Cursor blinks per second.
  float (*cursorBlinkRate)() = nullptr;
  // The input-method request: while the input layer's composition mode is
  // automatic, the window's input method stays attached while it is set.
  bool (*inputMethodRequested)() = nullptr;
  void (*setInputMethodRequested)(bool requested) = nullptr;
};
void SetGuiPlatformHooks(const GuiPlatformHooks& hooks);
LabeledString GuiClipboardTextForScript();
void GuiSetClipboardTextForScript(const LabeledString& text);
float GuiCursorBlinkRateForScript();
bool GuiInputMethodRequestedForScript();
void GuiSetInputMethodRequestedForScript(bool requested);


// What a script event object holds: a GUI event record, either one made for
// scripts (counted: every script object holding it keeps it) or the GUI's
// own record (never freed by scripts). Script-made records are freed on the
// main thread only, after the GUI has stopped pointing at them: a record
// whose last holder went away (on the finaliser thread) waits in a list
// that the next new current event empties.
struct ScriptGuiEvent {
  GuiEvent* event = nullptr;
  bool counted = false;
};

ScriptGuiEvent* NewScriptGuiEvent();
ScriptGuiEvent* CopyScriptGuiEvent(ScriptGuiEvent* source);
// Any thread.
void ReleaseScriptGuiEvent(ScriptGuiEvent* handle);
// Main thread: frees the records nobody holds any more.
void FreeUnheldScriptGuiEvents();
// The record a script event stands for; raises (and answers a scratch
// record) when it is neither a live script record nor the GUI's own.
GuiEvent& EventOfScript(ScriptGuiEvent* handle);
// A new script event for the GUI's current record.
ScriptGuiEvent* CurrentScriptGuiEvent();
// The address of the GUI's current record (0 without a GUI).
void* CurrentGuiEventAddress();
// Points `handle` at the record at `address`: only a live script record or
// the GUI's own record is taken; anything else raises.
void AttachScriptGuiEvent(ScriptGuiEvent* handle, void* address);
// Makes the script event the GUI's current event.
void SetCurrentEventFromScript(ScriptGuiEvent* handle);
std::string ScriptGuiEventText(ScriptGuiEvent* handle);
void SetScriptGuiEventText(ScriptGuiEvent* handle, const LabeledString& text);
int32_t ScriptGuiEventFilteredType(ScriptGuiEvent* handle);
int32_t ScriptGuiEventTypeForControl(ScriptGuiEvent* handle, int32_t id);
// Live script records (tests).
size_t LiveScriptGuiEventCount();

// Rectangle offsets on a rectangle: Add grows it by the four edges,
// Remove shrinks it.
struct EdgeOffsetRecord;
Rect AddEdgeOffsets(const EdgeOffsetRecord& offsets, const Rect& rect);
Rect RemoveEdgeOffsets(const EdgeOffsetRecord& offsets, const Rect& rect);


class GuiStyle;

// Controls for scripts: the style's record (0: an empty style), the
// content's text, image (null: none) and tooltip, the script's UTF-16 read
// in place.
bool GuiLabelForScript(const Rect& rect, std::u16string_view text, TextureBase* image, std::u16string_view tooltip,
                       void* style);
bool GuiButtonForScript(const Rect& rect, std::u16string_view text, TextureBase* image, std::u16string_view tooltip,
                        void* style);
bool GuiToggleForScript(const Rect& rect, bool value, std::u16string_view text, TextureBase* image,
                        std::u16string_view tooltip, void* style);
// Registers window `id`: its function (called with the window id while
// the window layer runs it) and a copy of the style live until the window
// layer releases them.
Rect GuiWindowForScript(int32_t id, const Rect& rect, const ScriptCallback& function, std::u16string_view title,
                        TextureBase* image, std::u16string_view tooltip, void* style);
void GuiWindowDragAreaForScript(const Rect& rect);
// The window layer's hooks over script callbacks and style copies.
void InstallGuiWindowScriptHooks();

}  // namespace orrery
