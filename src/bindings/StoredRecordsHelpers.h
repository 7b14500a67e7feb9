// The native side of the engine's record-wrapping script classes (keyframe
// curves, colour gradients, GUI styles): making and freeing their records,
// the few accessors scripts use, and the operations through which the
// stored script fields transfer them (installed at start-up).
#pragma once

#include <cstdint>

#include "core/math/Color.h"
#include "core/math/Vector2.h"
#include "core/math/ColorGradient.h"
#include "core/objects/ObjectBase.h"
#include "core/text/LabeledString.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

// Installs the stored-field operations of the three record classes.
void InstallStoredRecordOps();

// Held around every access to a record from native code outside this file
// (the GUI entries that draw with a script's style): its end states the
// hand-over to the runtime's finaliser thread, which frees the record after
// the last use (see StoredRecordsHelpers.cpp).
class ScriptRecordUse {
 public:
  ScriptRecordUse() = default;
  ~ScriptRecordUse();
  ScriptRecordUse(const ScriptRecordUse&) = delete;
  ScriptRecordUse& operator=(const ScriptRecordUse&) = delete;
};

void* NewCurveRecord();
void FreeCurveRecord(void* record);
int32_t CurveKeyCount(void* record);
int32_t CurveAddKey(void* record, float time, float value);
float CurveKeyTime(void* record, int32_t index);
float CurveKeyValue(void* record, int32_t index);
float CurveEvaluate(void* record, float time);
int32_t CurvePreWrap(void* record);
void SetCurvePreWrap(void* record, int32_t mode);
int32_t CurvePostWrap(void* record);
void SetCurvePostWrap(void* record, int32_t mode);

void* NewGradientRecord();
void FreeGradientRecord(void* record);
void SetGradientColorKeys(void* record, ScriptArrayView<ColorRGBA> colors, ScriptArrayView<float> times);
void SetGradientAlphaKeys(void* record, ScriptArrayView<float> alphas, ScriptArrayView<float> times);
int32_t GradientColorKeyCount(void* record);
int32_t GradientAlphaKeyCount(void* record);
ColorRGBA32 GradientEvaluate(void* record, float time);
// Both key lists at once, each at most kColorGradientMaxKeys long: a null
// list or a longer one is reported (the limit in the message) and answers
// -1 with the gradient unchanged; 0 when the keys were taken.
int32_t SetGradientKeysFromScript(void* record, ScriptArrayView<GradientColorKey> colorKeys,
                                  ScriptArrayView<GradientAlphaKey> alphaKeys);
// The colour at a time clamped to [0, 1], each byte over 255.
ColorRGBA GradientEvaluateColor(void* record, float time);

// The numbers of a style, by index (integers and bytes as floats).
enum GuiStyleNumber : int32_t {
  kGuiStyleAlignment = 0,
  kGuiStyleWrapWords,
  kGuiStyleMarkupEnabled,
  kGuiStyleClipping,
  kGuiStyleImageLayout,
  kGuiStyleContentShiftX,
  kGuiStyleContentShiftY,
  kGuiStyleForcedWidth,
  kGuiStyleForcedHeight,
  kGuiStyleFontSize,
  kGuiStyleFontStyle,
  kGuiStyleExpandWidth,
  kGuiStyleExpandHeight,
  kGuiStyleNumberCount,
};

void* NewGuiStyleRecord();
// A new record holding a copy of the source's values (an empty style for
// none).
void* CopyGuiStyleRecord(void* source);
void FreeGuiStyleRecord(void* record);
LabeledString GuiStyleName(void* record);
void SetGuiStyleName(void* record, const LabeledString& name);
float GuiStyleNumberOf(void* record, int32_t which);
void SetGuiStyleNumber(void* record, int32_t which, float value);
int32_t GuiStyleInset(void* record, int32_t inset, int32_t edge);
void SetGuiStyleInset(void* record, int32_t inset, int32_t edge, int32_t value);
// Measuring with a style (main thread: fonts): the line height of its
// font, how many characters of a one-line text fit a width (-1, logged,
// without a font of the style's own), a text's size and its height at a
// width.
float GuiStyleLineHeightOf(void* record);
int32_t GuiStyleCharactersFitting(void* record, const LabeledString& text, float width);
Vector2 GuiStyleSizeOfText(void* record, const LabeledString& text);
float GuiStyleHeightOfText(void* record, const LabeledString& text, float width);
ColorRGBA GuiStyleLabelColor(void* record, int32_t look);
void SetGuiStyleLabelColor(void* record, int32_t look, const ColorRGBA& color);
ObjectBase* GuiStyleBackground(void* record, int32_t look);
void SetGuiStyleBackground(void* record, int32_t look, ObjectBase* image);
ObjectBase* GuiStyleFont(void* record);
void SetGuiStyleFont(void* record, ObjectBase* font);

}  // namespace orrery
