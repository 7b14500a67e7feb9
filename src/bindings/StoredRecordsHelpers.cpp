/*
 * Holds the native side of script objects that wrap a curve, a gradient or a GUI style. A script
 * object keeps an untyped pointer from one of the New or Copy functions, passes it to the
 * functions of the same kind, and gives it up through the matching Free function. A null record or
 * a bad index gives a neutral result or is ignored. Uses and frees on different threads are
 * ordered through one shared atomic counter, and InstallStoredRecordOps registers an operations
 * table for each of the three kinds.
 */
#include "bindings/StoredRecordsHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "animation/AnimationNames.h"
#include "animation/curves/KeyframeCurve.h"
#include "core/log/Log.h"
#include "core/math/ColorGradient.h"
#include "core/text/UnicodeConversion.h"
#include "core/objects/InstanceIdTable.h"
#include "gui/GuiStyle.h"
#include "script/ScriptRecordValues.h"

namespace orrery {

namespace {

// The casts are unchecked and the pointer carries no mark of its kind, so a record must only reach
// functions of the kind it was created as.
KeyframeCurve* Curve(void* record) { return static_cast<KeyframeCurve*>(record); }
ColorGradient* Gradient(void* record) { return static_cast<ColorGradient*>(record); }
GuiStyle* Style(void* record) { return static_cast<GuiStyle*>(record); }

// The upper bound is exclusive, so with a count of 0 no index is valid.
bool ValidIndex(int32_t index, int32_t count) { return index >= 0 && index < count; }

// A record is made, changed and read on whichever thread its script object
// is used, and freed on the runtime's finaliser thread, which finds it
// through the managed heap: the collector orders the free after the last
// use, but by means no thread checker sees. Every access ends with a
// release on one counter and the free starts with an acquire of it, so the
// hand-over is stated in the program itself.
std::atomic<uint32_t> gRecordHandOver{0};

using RecordUse = ScriptRecordUse;

// The loaded number is of no interest; the acquire is what matters. Since the counter changes only
// by read-modify-write steps, the load pairs with the releases before the value it sees as well as
// with the latest one.
void TakeOverForFree() { (void)gRecordHandOver.load(std::memory_order_acquire); }

// The tables have static storage because InstallStoredRecordOps passes their addresses on.
const ScriptRecordOps kCurveOps = ScriptRecordOpsOf<KeyframeCurve, false>::Make(KeyframeCurve::kStoredTypeName);
const ScriptRecordOps kGradientOps = ScriptRecordOpsOf<ColorGradient, false>::Make(ColorGradient::kStoredTypeName);
const ScriptRecordOps kGuiStyleOps = ScriptRecordOpsOf<GuiStyle, true>::Make(GuiStyle::kStoredTypeName);

}  // namespace

// Running in the destructor puts the release after the work: a RecordUse declared first in a
// function is destroyed last, once the return value is computed. Nested uses add more than once
// and the counter may wrap, neither of which matters, as only the ordering is used.
ScriptRecordUse::~ScriptRecordUse() { gRecordHandOver.fetch_add(1, std::memory_order_release); }

void InstallStoredRecordOps() {
  SetScriptRecordOps(ScriptRecordKind::kCurve, &kCurveOps);
  SetScriptRecordOps(ScriptRecordKind::kGradient, &kGradientOps);
  SetScriptRecordOps(ScriptRecordKind::kGuiStyle, &kGuiStyleOps);
}

// --- Curves ---

void* NewCurveRecord() {
  // Creation counts as a use too, so the constructor's writes are ordered before the delete even
  // when nothing else touches the record.
  const RecordUse use;
  return new KeyframeCurve();
}
void FreeCurveRecord(void* record) {
  // Has to come before the delete, which reads and destroys what other threads wrote. Deleting
  // null does nothing, so no check is needed.
  TakeOverForFree();
  delete Curve(record);
}

int32_t CurveKeyCount(void* record) {
  const RecordUse use;
  return record != nullptr ? static_cast<int32_t>(Curve(record)->KeyCount()) : 0;
}

// Returns what the curve's AddKey gives, or -1 for a null record or a time that is NaN or
// infinite, which has no place among keys ordered by time. The value is not checked. Zero slopes
// make the curve flat at the new key.
int32_t CurveAddKey(void* record, float time, float value) {
  const RecordUse use;
  if (record == nullptr || !std::isfinite(time)) return -1;
  FloatCurveKey key;
  key.time = time;
  key.value = value;
  key.inSlope = 0.0f;
  key.outSlope = 0.0f;
  return Curve(record)->AddKey(key);
}

float CurveKeyTime(void* record, int32_t index) {
  const RecordUse use;
  // Tested while still signed: -1 would turn into 4294967295 in the cast below. A refused index
  // reads as 0, which a caller cannot tell from a key at time 0.
  if (record == nullptr || !ValidIndex(index, CurveKeyCount(record))) return 0.0f;
  return Curve(record)->KeyAt(static_cast<uint32_t>(index)).time;
}

float CurveKeyValue(void* record, int32_t index) {
  const RecordUse use;
  if (record == nullptr || !ValidIndex(index, CurveKeyCount(record))) return 0.0f;
  return Curve(record)->KeyAt(static_cast<uint32_t>(index)).value;
}

float CurveEvaluate(void* record, float time) {
  const RecordUse use;
  return record != nullptr ? Curve(record)->Evaluate(time) : 0.0f;
}
int32_t CurvePreWrap(void* record) {
  const RecordUse use;
  // A null record answers with the clamp mode, as CurvePostWrap does too.
  return record != nullptr ? Curve(record)->GetPreWrap() : kCurveWrapClamp;
}
void SetCurvePreWrap(void* record, int32_t mode) {
  const RecordUse use;
  if (record != nullptr) Curve(record)->SetPreWrap(mode);
}
int32_t CurvePostWrap(void* record) {
  const RecordUse use;
  return record != nullptr ? Curve(record)->GetPostWrap() : kCurveWrapClamp;
}
void SetCurvePostWrap(void* record, int32_t mode) {
  const RecordUse use;
  if (record != nullptr) Curve(record)->SetPostWrap(mode);
}

// --- Gradients ---

void* NewGradientRecord() {
  const RecordUse use;
  return new ColorGradient();
}
void FreeGradientRecord(void* record) {
  TakeOverForFree();
  delete Gradient(record);
}

void SetGradientColorKeys(void* record, ScriptArrayView<ColorRGBA> colors, ScriptArrayView<float> times) {
  const RecordUse use;
  if (record == nullptr) return;
  GradientColorKey keys[kColorGradientMaxKeys];
  // Pairs colours with times up to the shorter list and the size of the stack buffer: 5 colours
  // with 3 times make 3 keys. The excess is dropped silently, whereas SetGradientKeysFromScript
  // refuses lists that are too long.
  const int n = std::min({colors.count, times.count, static_cast<int32_t>(kColorGradientMaxKeys)});
  for (int i = 0; i < n; ++i) keys[i] = GradientColorKey{colors[i], times[i]};
  Gradient(record)->SetColorKeys(keys, n);
}

void SetGradientAlphaKeys(void* record, ScriptArrayView<float> alphas, ScriptArrayView<float> times) {
  const RecordUse use;
  if (record == nullptr) return;
  GradientAlphaKey keys[kColorGradientMaxKeys];
  // The alpha keys follow the same rule and are set apart from the colour keys, so the two lists
  // may differ in length.
  const int n = std::min({alphas.count, times.count, static_cast<int32_t>(kColorGradientMaxKeys)});
  for (int i = 0; i < n; ++i) keys[i] = GradientAlphaKey{alphas[i], times[i]};
  Gradient(record)->SetAlphaKeys(keys, n);
}

int32_t GradientColorKeyCount(void* record) {
  const RecordUse use;
  return record != nullptr ? Gradient(record)->GetColorKeyCount() : 0;
}
int32_t GradientAlphaKeyCount(void* record) {
  const RecordUse use;
  return record != nullptr ? Gradient(record)->GetAlphaKeyCount() : 0;
}
ColorRGBA32 GradientEvaluate(void* record, float time) {
  const RecordUse use;
  // The time goes to the gradient as given; GradientEvaluateColor is the variant that first holds
  // it to 0..1.
  return record != nullptr ? Gradient(record)->Evaluate(time) : ColorRGBA32();
}

// Replaces both key lists or neither: 0 when the keys were set, -1 when a list was refused and the
// gradient kept what it had.
int32_t SetGradientKeysFromScript(void* record, ScriptArrayView<GradientColorKey> colorKeys,
                                  ScriptArrayView<GradientAlphaKey> alphaKeys) {
  const RecordUse use;
  if (record == nullptr) return -1;
  // Both lists are described up front so that one loop checks them before SetKeys runs. A good
  // colour list followed by a bad alpha list therefore changes nothing.
  const struct {
    const char* what;
    bool isNull;
    int32_t count;
  } lists[] = {{"colour", colorKeys.data == nullptr, colorKeys.count},
               {"alpha", alphaKeys.data == nullptr, alphaKeys.count}};
  char message[128];
  for (const auto& list : lists) {
    if (list.isNull) {
      std::snprintf(message, sizeof(message), "Gradient keys: the %s keys are null", list.what);
      ReportError(message, 0, __FILE__, __LINE__, kReportError);
      return -1;
    }
    if (list.count > kColorGradientMaxKeys) {
      std::snprintf(message, sizeof(message), "Gradient keys: %d %s keys are more than the limit of %d",
                    static_cast<int>(list.count), list.what, static_cast<int>(kColorGradientMaxKeys));
      ReportError(message, 0, __FILE__, __LINE__, kReportError);
      return -1;
    }
  }
  Gradient(record)->SetKeys(colorKeys.data, colorKeys.count, alphaKeys.data, alphaKeys.count);
  return 0;
}

ColorRGBA GradientEvaluateColor(void* record, float time) {
  const RecordUse use;
  if (record == nullptr) return ColorRGBA();
  // NaN goes to 0 like a time before the start.
  const float t = time >= 1.0f ? 1.0f : (time > 0.0f ? time : 0.0f);
  const ColorRGBA32 c = Gradient(record)->Evaluate(t);
  // Bytes become fractions of 255: 255 gives 1 and 51 gives 0.2.
  return ColorRGBA(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// --- GUI styles ---

void* NewGuiStyleRecord() {
  const RecordUse use;
  return new GuiStyle();
}
void* CopyGuiStyleRecord(void* source) {
  const RecordUse use;
  // A null source gives a default style, so the result is a new record either way, to be freed by
  // FreeGuiStyleRecord independently of the source.
  return source != nullptr ? new GuiStyle(*Style(source)) : new GuiStyle();
}
void FreeGuiStyleRecord(void* record) {
  TakeOverForFree();
  delete Style(record);
}

LabeledString GuiStyleName(void* record) {
  const RecordUse use;
  return record != nullptr ? Style(record)->name : LabeledString();
}
void SetGuiStyleName(void* record, const LabeledString& name) {
  const RecordUse use;
  if (record != nullptr) Style(record)->name = name;
}

namespace {
// Anything but zero counts as on, including 0.25 and NaN.
uint8_t AsByte(float value) { return value != 0.0f ? 1 : 0; }
int32_t AsInt(float value) {
  // The comparisons are negated so that NaN fails the first one and gives INT32_MIN. The bound
  // below is 2^31 as a float, so what reaches the cast fits an int32 and loses only its fraction:
  // 3.9 becomes 3.
  if (!(value > -2147483648.0f)) return INT32_MIN;
  if (!(value < 2147483647.0f)) return INT32_MAX;
  return static_cast<int32_t>(value);
}
}  // namespace

// One float carries each of these fields, whatever its stored type; flags come out as the number
// of their byte. Integers above 2^24 may be rounded: 16777217 reads as 16777216. An unknown
// selector gives 0.
float GuiStyleNumberOf(void* record, int32_t which) {
  const RecordUse use;
  if (record == nullptr) return 0.0f;
  const GuiStyle& s = *Style(record);
  switch (which) {
    case kGuiStyleAlignment: return static_cast<float>(s.alignment);
    case kGuiStyleWrapWords: return s.wrapWords;
    case kGuiStyleMarkupEnabled: return s.markupEnabled;
    case kGuiStyleClipping: return static_cast<float>(s.clipping);
    case kGuiStyleImageLayout: return static_cast<float>(s.imageLayout);
    case kGuiStyleContentShiftX: return s.contentShift.x;
    case kGuiStyleContentShiftY: return s.contentShift.y;
    case kGuiStyleForcedWidth: return s.forcedWidth;
    case kGuiStyleForcedHeight: return s.forcedHeight;
    case kGuiStyleFontSize: return static_cast<float>(s.fontSize);
    case kGuiStyleFontStyle: return static_cast<float>(s.fontStyle);
    case kGuiStyleExpandWidth: return s.expandWidth;
    case kGuiStyleExpandHeight: return s.expandHeight;
    default: return 0.0f;
  }
}

// The counterpart of GuiStyleNumberOf; a new field needs a case in both switches. Integer fields
// go through AsInt and flags through AsByte, while float fields take the value unchanged. An
// unknown selector changes nothing.
void SetGuiStyleNumber(void* record, int32_t which, float value) {
  const RecordUse use;
  if (record == nullptr) return;
  GuiStyle& s = *Style(record);
  switch (which) {
    case kGuiStyleAlignment: s.alignment = AsInt(value); break;
    case kGuiStyleWrapWords: s.wrapWords = AsByte(value); break;
    case kGuiStyleMarkupEnabled: s.markupEnabled = AsByte(value); break;
    case kGuiStyleClipping: s.clipping = AsInt(value); break;
    case kGuiStyleImageLayout: s.imageLayout = AsInt(value); break;
    case kGuiStyleContentShiftX: s.contentShift.x = value; break;
    case kGuiStyleContentShiftY: s.contentShift.y = value; break;
    case kGuiStyleForcedWidth: s.forcedWidth = value; break;
    case kGuiStyleForcedHeight: s.forcedHeight = value; break;
    case kGuiStyleFontSize: s.fontSize = AsInt(value); break;
    case kGuiStyleFontStyle: s.fontStyle = AsInt(value); break;
    case kGuiStyleExpandWidth: s.expandWidth = AsByte(value); break;
    case kGuiStyleExpandHeight: s.expandHeight = AsByte(value); break;
    default: break;
  }
}

namespace {
// Points into the record itself, so the result must not be kept past the caller's own use. Null
// stands for a null record or an index outside 0..3.
int32_t* Edge(void* record, int32_t inset, int32_t edge) {
  if (record == nullptr || !ValidIndex(inset, 4) || !ValidIndex(edge, 4)) return nullptr;
  EdgeInsets& e = Style(record)->insets[inset];
  // This order defines the edge numbers scripts use: 0 left, 1 right, 2 top, 3 bottom. Inset 1
  // with edge 2 is the top of insets[1].
  int32_t* edges[4] = {&e.left, &e.right, &e.top, &e.bottom};
  return edges[edge];
}
}  // namespace

int32_t GuiStyleInset(void* record, int32_t inset, int32_t edge) {
  const RecordUse use;
  const int32_t* value = Edge(record, inset, edge);
  return value != nullptr ? *value : 0;
}
void SetGuiStyleInset(void* record, int32_t inset, int32_t edge, int32_t value) {
  const RecordUse use;
  if (int32_t* target = Edge(record, inset, edge)) *target = value;
}

ColorRGBA GuiStyleLabelColor(void* record, int32_t look) {
  const RecordUse use;
  // The limit of 8 is repeated in each function that takes a look, and has to agree with the
  // length of the looks array.
  if (record == nullptr || !ValidIndex(look, 8)) return ColorRGBA();
  return Style(record)->looks[look].labelColor;
}
void SetGuiStyleLabelColor(void* record, int32_t look, const ColorRGBA& color) {
  const RecordUse use;
  if (record != nullptr && ValidIndex(look, 8)) Style(record)->looks[look].labelColor = color;
}

ObjectBase* GuiStyleBackground(void* record, int32_t look) {
  const RecordUse use;
  if (record == nullptr || !ValidIndex(look, 8)) return nullptr;
  // The style stores an instance id and not a pointer, so the image is looked up on each read and
  // one that no longer exists does not leave a dangling pointer.
  return ResolveHandle(Style(record)->looks[look].backgroundImage.instanceId);
}
void SetGuiStyleBackground(void* record, int32_t look, ObjectBase* image) {
  const RecordUse use;
  // A null image is stored as id 0, the mark for no background.
  if (record != nullptr && ValidIndex(look, 8))
    Style(record)->looks[look].backgroundImage.instanceId = image != nullptr ? image->GetInstanceId() : 0;
}

ObjectBase* GuiStyleFont(void* record) {
  const RecordUse use;
  // Looked up by id on each call, like the backgrounds; SetGuiStyleFont stores 0 for no font.
  return record != nullptr ? ResolveHandle(Style(record)->font.instanceId) : nullptr;
}
void SetGuiStyleFont(void* record, ObjectBase* font) {
  const RecordUse use;
  if (record != nullptr) Style(record)->font.instanceId = font != nullptr ? font->GetInstanceId() : 0;
}

}  // namespace orrery

namespace orrery {

namespace {

// The style measures 16-bit text while scripts' strings arrive here as UTF-8, so the text is
// converted on each call. The content's other fields keep their defaults.
ControlContent TextContent(const LabeledString& text) {
  ControlContent content;
  Utf8ToWide(text.View(), content.text);
  return content;
}

}  // namespace

float GuiStyleLineHeightOf(void* record) { return record != nullptr ? Style(record)->GetLineHeight() : 0.0f; }

// Measures the wide form of the text, not its UTF-8 bytes: "é" is two bytes but one 16-bit unit. A
// null record gives -1, which keeps it apart from index 0.
int32_t GuiStyleCharactersFitting(void* record, const LabeledString& text, float width) {
  if (record == nullptr) return -1;
  std::u16string wide;
  Utf8ToWide(text.View(), wide);
  return Style(record)->GetCharacterIndexAtX(wide, width);
}

Vector2 GuiStyleSizeOfText(void* record, const LabeledString& text) {
  return record != nullptr ? Style(record)->MeasureSize(TextContent(text)) : Vector2();
}

// Takes the width as an input and returns the height for it, where GuiStyleSizeOfText lets the
// style work out both.
float GuiStyleHeightOfText(void* record, const LabeledString& text, float width) {
  return record != nullptr ? Style(record)->MeasureHeight(TextContent(text), width) : 0.0f;
}

}  // namespace orrery
