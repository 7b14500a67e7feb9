// Feeds arbitrary bytes to the GUI as a run of events and GUI calls: each
// record is one step, either an event posted as the input layer or a
// script posts it (any kind, any position, delta, button, character,
// including NaN and infinite coordinates), a pass (the queued events, the
// repaint), or a change of what the callers do in their next calls
// (clips pushed with any rectangle, scroll and offset, unbalanced pops,
// any GUI matrix, named controls, focus by name, disabling, depth).
// Three callers issue buttons, toggles and labels with the real controls,
// and what a script's text field asks of its style: the text with its
// selection or composition drawn, the cursor drawn, cursor points and
// indices at any point, measuring with an image and width ranges, with any
// text, any indices (as the script entries clamp them) and a copy of a
// style whose insets and fixed sizes are anything.
// Nothing may crash, hang or read out of bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/GuiDrawing.h"
#include "gui/GuiState.h"

using namespace orrery;

namespace {

constexpr size_t kMaxSteps = 256;
constexpr int32_t kCallers = 3;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  // Mostly small values, sometimes any bit pattern (NaN, infinities).
  float Float() {
    const uint8_t mode = Byte();
    if ((mode & 7) == 0) {
      const uint32_t bits = static_cast<uint32_t>(Int());
      float f;
      std::memcpy(&f, &bits, sizeof(f));
      return f;
    }
    return static_cast<float>(static_cast<int8_t>(Byte())) * static_cast<float>(mode & 7);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Plan {
  std::vector<Rect> clips;
  std::vector<Vector2> scrolls;
  int32_t extraPops = 0;
  Matrix4x4 matrix = Matrix4x4::Identity();
  bool setMatrix = false;
  bool disabled = false;
  int32_t depth = 1;
  std::string name;
  bool value = false;
  // The text-field work of the next calls.
  bool editing = false;
  std::u16string text;
  int32_t cursor = 0, select = 0;
  bool composition = false;
  Vector2 point;
  EdgeInsets inset{};
  float fixedWidth = 0.0f, fixedHeight = 0.0f;
  int32_t alignment = 0;
  bool wrap = false;
};

// As the script entries take indices: clamped to the text.
int32_t Clamped(int32_t index, const std::u16string& text) {
  const auto size = static_cast<int32_t>(text.size());
  return index < 0 ? 0 : (index > size ? size : index);
}

void EditText(GuiState& g, const Plan& p, const GuiStyle& base) {
  GuiStyle style = base;  // a copy, as scripts copy styles
  style.insets[2] = p.inset;
  style.insets[3] = p.inset;
  style.forcedWidth = p.fixedWidth;
  style.forcedHeight = p.fixedHeight;
  style.alignment = p.alignment;
  style.wrapWords = p.wrap ? 1 : 0;
  ControlContent content;
  content.text = p.text;
  const Rect r(2.0f, 40.0f, 60.0f, 14.0f);
  const int32_t cursor = Clamped(p.cursor, p.text), select = Clamped(p.select, p.text);
  if (g.CurrentEvent().kind == kGuiPaint) {
    style.DrawSelectedText(g, r, content, true, false, false, true, p.composition, cursor, select,
                           ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f), ColorRGBA(0.5f, 0.5f, 1.0f, 0.5f));
    style.DrawCursor(g, r, content, cursor, ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
  }
  (void)style.CursorPointForIndex(r, content, cursor);
  (void)Clamped(style.IndexForCursorPoint(r, content, p.point), p.text);
  (void)style.MeasureSize(content);
  float low = 0.0f, high = 0.0f;
  style.MeasureWidthRange(content, low, high);
  (void)style.GetCharacterIndexAtX(p.text, p.point.x);
}

struct FuzzCaller {
  int32_t index = 0;
  GuiControlIdList ids;
  GuiStyle style;
  Plan plan;

  static bool Call(void* object, int32_t) {
    auto* self = static_cast<FuzzCaller*>(object);
    GuiState& g = *GetGuiState();
    GuiEvent& e = g.CurrentEvent();
    g.clipStack.Begin(e);
    g.BeginGuiCall(&self->ids);
    Plan& p = self->plan;
    g.depth = p.depth;
    if (p.setMatrix) g.clipStack.SetMatrix(e, p.matrix);
    if (p.disabled) g.enabled = 0;
    for (size_t i = 0; i < p.clips.size(); ++i) {
      g.clipStack.Push(e, p.clips[i], p.scrolls[i], Vector2(), (i & 1) != 0);
    }
    ControlContent content;
    content.text = u"ok";
    content.tooltip = u"tip";
    if (!p.name.empty()) g.NameNextControl(p.name);
    ButtonControl(g, Rect(4.0f * self->index, 8.0f, 40.0f, 16.0f), content, self->style);
    const int32_t toggle = g.AllocateControlId(0x1234, kGuiFocusKeyboard);
    p.value = ToggleControl(g, Rect(4.0f, 30.0f, 20.0f, 20.0f), toggle, p.value, ControlContent(), self->style);
    LabelControl(g, Rect(-5.0f, -5.0f, 200.0f, 10.0f), content, self->style);
    if (p.editing) EditText(g, p, self->style);
    g.AllocateControlId(0x4321, kGuiFocusPassive, Rect(1.0f, 1.0f, 1.0f, 1.0f));
    for (size_t i = 0; i < p.clips.size(); ++i) g.clipStack.Pop(e);
    for (int32_t i = 0; i < p.extraPops; ++i) g.clipStack.Pop(e);
    g.EndGuiCall();
    g.clipStack.End(e);
    return e.kind == kGuiConsumed;
  }
  static GuiControlIdList* Ids(void* object) { return &static_cast<FuzzCaller*>(object)->ids; }
};

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  CreateGuiSingletons();
  GuiInputState& input = *GetGuiInputState();
  FuzzCaller callers[kCallers];
  for (int32_t i = 0; i < kCallers; ++i) {
    callers[i].index = i;
    input.AddBehaviour(GuiCallerSource{&callers[i], &FuzzCaller::Call, &FuzzCaller::Ids, i != 2, nullptr});
  }
  Reader in(data, size);
  for (size_t step = 0; step < kMaxSteps && in.More(); ++step) {
    const uint8_t op = in.Byte();
    FuzzCaller& target = callers[(op >> 4) % kCallers];
    switch (op & 15) {
      case 0:
      case 1:
      case 2: {
        GuiEvent e;
        e.kind = in.Byte() & 15;
        e.pointerPosition = Vector2(in.Float(), in.Float());
        e.pointerDelta = Vector2(in.Float(), in.Float());
        e.button = static_cast<int8_t>(in.Byte());
        e.modifiers = in.Byte();
        e.character = static_cast<uint16_t>(in.Byte() | (in.Byte() << 8));
        e.keyCode = static_cast<int16_t>(in.Byte());
        e.clickCount = in.Byte() & 3;
        input.PostEvent(e);
        break;
      }
      case 3: input.ProcessQueuedEvents(); break;
      case 4: input.Paint(); break;
      case 5:
        if (target.plan.clips.size() < 8) {
          target.plan.clips.push_back(Rect(in.Float(), in.Float(), in.Float(), in.Float()));
          target.plan.scrolls.push_back(Vector2(in.Float(), in.Float()));
        }
        break;
      case 6: target.plan.clips.clear(); target.plan.scrolls.clear(); break;
      case 7: target.plan.extraPops = in.Byte() & 3; break;
      case 8:
        for (float& m : target.plan.matrix.m) m = in.Float();
        target.plan.setMatrix = true;
        break;
      case 9: target.plan.disabled = !target.plan.disabled; break;
      case 10: target.plan.depth = static_cast<int8_t>(in.Byte()); break;
      case 11: target.plan.name = std::string(1, static_cast<char>('a' + (in.Byte() & 3))); break;
      case 12: {
        GuiState& g = *GetGuiState();
        const std::string name(1, static_cast<char>('a' + (in.Byte() & 3)));
        g.namedControls = input.saved.namedControls;
        input.saved.namedControls = nullptr;
        g.FocusNamedControl(name);
        (void)g.GetFocusedControlName();
        input.saved.namedControls = g.namedControls;
        g.namedControls = nullptr;
        input.saved.focusControl = g.focusControl;
        break;
      }
      case 13: {
        // A script points the current event at its own record for a while.
        GuiEvent own;
        own.kind = in.Byte() & 15;
        GetGuiState()->SetCurrentEventPointer(&own);
        input.Paint();
        GetGuiState()->ForgetCurrentEventPointer(&own);
        break;
      }
      case 14: input.RemoveBehaviour(&target); break;
      default: {
        if ((in.Byte() & 1) == 0) {
          input.saved.focusControl = in.Int();
          break;
        }
        Plan& p = target.plan;
        p.editing = true;
        const size_t length = in.Byte() & 31;
        p.text.clear();
        for (size_t i = 0; i < length; ++i) {
          // Any unit, unpaired surrogates and line breaks included.
          p.text.push_back(static_cast<char16_t>(in.Byte() | (static_cast<uint32_t>(in.Byte() & 0xd8) << 8)));
        }
        p.cursor = in.Int();
        p.select = in.Int();
        p.composition = (in.Byte() & 1) != 0;
        p.point = Vector2(in.Float(), in.Float());
        p.inset = EdgeInsets{in.Int(), in.Int(), static_cast<int8_t>(in.Byte()), static_cast<int8_t>(in.Byte())};
        p.fixedWidth = in.Float();
        p.fixedHeight = in.Float();
        p.alignment = in.Int();
        p.wrap = (in.Byte() & 1) != 0;
        break;
      }
    }
  }
  input.ProcessQueuedEvents();
  input.Paint();
  DestroyGuiSingletons();
  return 0;
}
