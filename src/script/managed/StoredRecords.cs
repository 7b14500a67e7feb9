// The engine classes whose objects wrap a native record: keyframe curves,
// colour gradients and GUI styles. The record's address is the first field
// (the stored script fields find it there); the constructor makes the
// record and the finaliser frees it. Stored in a behaviour's fields, they
// keep their keys, colours and settings in their own stored form.
using System;
using System.Runtime.InteropServices;

namespace Orrery {

// Wrap modes of a keyframe curve's ends.
public enum CurveWrap { PingPong = 0, Repeat = 1, Clamp = 2 }

[StructLayout(LayoutKind.Sequential)]
public partial class KeyframeCurve {
  internal IntPtr record;

  public KeyframeCurve() { record = NewRecord(); }
  ~KeyframeCurve() {
    if (record != IntPtr.Zero) FreeRecord(record);
    record = IntPtr.Zero;
  }

  public int KeyCount { get { return KeyCountOf(record); } }
  // Inserts a key with flat slopes in time order: its index, or -1 when a
  // key has that time already.
  public int AddKey(float time, float value) { return AddKeyTo(record, time, value); }
  public float KeyTime(int index) { return KeyTimeOf(record, index); }
  public float KeyValue(int index) { return KeyValueOf(record, index); }
  public float Evaluate(float time) { return EvaluateRecord(record, time); }
  public CurveWrap BeforeFirst {
    get { return (CurveWrap)PreWrapOf(record); }
    set { SetPreWrapOf(record, (int)value); }
  }
  public CurveWrap AfterLast {
    get { return (CurveWrap)PostWrapOf(record); }
    set { SetPostWrapOf(record, (int)value); }
  }
}

[StructLayout(LayoutKind.Sequential)]
public partial class ColorGradient {
  internal IntPtr record;

  public ColorGradient() { record = NewRecord(); }
  ~ColorGradient() {
    if (record != IntPtr.Zero) FreeRecord(record);
    record = IntPtr.Zero;
  }

  // Up to eight colour keys (their alpha is ignored) at times in [0, 1].
  public void SetColorKeys(ColorRGBA[] colors, float[] times) { SetColorKeysOf(record, colors, times); }
  // Up to eight alpha keys at times in [0, 1].
  public void SetAlphaKeys(float[] alphas, float[] times) { SetAlphaKeysOf(record, alphas, times); }
  public int ColorKeyCount { get { return ColorKeyCountOf(record); } }
  public int AlphaKeyCount { get { return AlphaKeyCountOf(record); } }
  public ColorRGBA32 Evaluate(float time) { return EvaluateRecord(record, time); }
}

// Which look of a style: the state a control is in, then the same states
// when the control is on.
public enum GuiLook { Idle = 0, Hovered, Pressed, KeyFocused, IdleOn, HoveredOn, PressedOn, KeyFocusedOn }
// Which inset of a style.
public enum GuiInset { ImageBorder = 0, OuterMargin, ContentInset, BackgroundOverflow }

[StructLayout(LayoutKind.Sequential)]
public partial class GuiStyle {
  internal IntPtr record;

  public GuiStyle() { record = NewRecord(); }
  ~GuiStyle() {
    if (record != IntPtr.Zero) FreeRecord(record);
    record = IntPtr.Zero;
  }

  public string Name { get { return NameOf(record); } set { SetNameOf(record, value); } }
  // 0..8: upper-left, upper-centre, upper-right, middle-left ... lower-right.
  public int Alignment { get { return (int)NumberOf(record, 0); } set { SetNumberOf(record, 0, value); } }
  public bool WrapWords { get { return NumberOf(record, 1) != 0; } set { SetNumberOf(record, 1, value ? 1 : 0); } }
  public bool MarkupEnabled { get { return NumberOf(record, 2) != 0; } set { SetNumberOf(record, 2, value ? 1 : 0); } }
  public int Clipping { get { return (int)NumberOf(record, 3); } set { SetNumberOf(record, 3, value); } }
  // 0 image left of the text, 1 image above it, 2 image only, 3 text only.
  public int ImageLayout { get { return (int)NumberOf(record, 4); } set { SetNumberOf(record, 4, value); } }
  public Vector2 ContentShift {
    get { return new Vector2(NumberOf(record, 5), NumberOf(record, 6)); }
    set { SetNumberOf(record, 5, value.x); SetNumberOf(record, 6, value.y); }
  }
  public float ForcedWidth { get { return NumberOf(record, 7); } set { SetNumberOf(record, 7, value); } }
  public float ForcedHeight { get { return NumberOf(record, 8); } set { SetNumberOf(record, 8, value); } }
  public int FontSize { get { return (int)NumberOf(record, 9); } set { SetNumberOf(record, 9, value); } }
  public int FontStyle { get { return (int)NumberOf(record, 10); } set { SetNumberOf(record, 10, value); } }
  public bool ExpandWidth { get { return NumberOf(record, 11) != 0; } set { SetNumberOf(record, 11, value ? 1 : 0); } }
  public bool ExpandHeight { get { return NumberOf(record, 12) != 0; } set { SetNumberOf(record, 12, value ? 1 : 0); } }

  public RectOffset GetInset(GuiInset inset) {
    int i = (int)inset;
    return new RectOffset { left = InsetOf(record, i, 0), right = InsetOf(record, i, 1), top = InsetOf(record, i, 2),
                            bottom = InsetOf(record, i, 3) };
  }
  public void SetInset(GuiInset inset, RectOffset value) {
    int i = (int)inset;
    SetInsetOf(record, i, 0, value.left);
    SetInsetOf(record, i, 1, value.right);
    SetInsetOf(record, i, 2, value.top);
    SetInsetOf(record, i, 3, value.bottom);
  }
  public ColorRGBA GetLabelColor(GuiLook look) { return LabelColorOf(record, (int)look); }
  public void SetLabelColor(GuiLook look, ColorRGBA color) { SetLabelColorOf(record, (int)look, color); }
  public ObjectBase GetBackground(GuiLook look) { return BackgroundOf(record, (int)look); }
  public void SetBackground(GuiLook look, ObjectBase image) { SetBackgroundOf(record, (int)look, image); }
  // None: the GUI's default font.
  public ObjectBase Font { get { return FontOf(record); } set { SetFontOf(record, value); } }
}

}  // namespace Orrery
