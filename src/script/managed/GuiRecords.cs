// The GUI's value records as scripts hold them, and what the gradient
// offers beyond its stored-record members.
using System;
using System.Runtime.InteropServices;

namespace Orrery {

// A gradient's colour at a time in [0, 1] (the colour's alpha is ignored).
[StructLayout(LayoutKind.Sequential)]
public partial struct GradientColorKey {
  public ColorRGBA color;
  public float time;
  public GradientColorKey(ColorRGBA color, float time) { this.color = color; this.time = time; }
}

// A gradient's alpha at a time in [0, 1].
[StructLayout(LayoutKind.Sequential)]
public partial struct GradientAlphaKey {
  public float alpha;
  public float time;
  public GradientAlphaKey(float alpha, float time) { this.alpha = alpha; this.time = time; }
}

public partial class ColorGradient {
  // Both key lists at once, at most eight each: a null or longer list is
  // reported and answers -1, the gradient unchanged; 0 when taken.
  public int SetKeys(GradientColorKey[] colorKeys, GradientAlphaKey[] alphaKeys) {
    return SetKeysOf(record, colorKeys, alphaKeys);
  }
  // The colour at the time clamped to [0, 1].
  public ColorRGBA EvaluateColor(float time) { return EvaluateColorOf(record, time); }
}

}  // namespace Orrery

namespace Orrery {

public partial class GuiStyle {
  // The line height of the style's font (else the GUI's default font).
  public float LineHeight { get { float h = LineHeightOf(record); GC.KeepAlive(this); return h; } }
  // How many characters of a one-line text fit the width, by their
  // advances; -1 without a font of the style's own.
  public int CharactersFitting(string text, float width) {
    int n = CharactersFittingOf(record, text, width);
    GC.KeepAlive(this);
    return n;
  }
  public Vector2 SizeOfText(string text) {
    Vector2 size = SizeOfTextOf(record, text);
    GC.KeepAlive(this);
    return size;
  }
  public float HeightOfText(string text, float width) {
    float h = HeightOfTextOf(record, text, width);
    GC.KeepAlive(this);
    return h;
  }
}

}  // namespace Orrery

namespace Orrery {

public static partial class Gui {
  static IntPtr RecordOf(GuiStyle style) { return style != null ? style.record : IntPtr.Zero; }

  public static void Label(Rect rect, string text, GuiStyle style = null, string tooltip = "") {
    style = style ?? DefaultLook.Label;
    LabelOf(rect, text ?? "", tooltip ?? "", RecordOf(style));
    GC.KeepAlive(style);
  }
  // True once, on the click that completes a press and release inside.
  public static bool Button(Rect rect, string text, GuiStyle style = null, string tooltip = "") {
    style = style ?? DefaultLook.Button;
    bool clicked = ButtonOf(rect, text ?? "", tooltip ?? "", RecordOf(style));
    GC.KeepAlive(style);
    return clicked;
  }
  // The value after this event: a click negates it.
  public static bool Toggle(Rect rect, bool value, string text, GuiStyle style = null, string tooltip = "") {
    style = style ?? DefaultLook.Toggle;
    bool result = ToggleOf(rect, value, text ?? "", tooltip ?? "", RecordOf(style));
    GC.KeepAlive(style);
    return result;
  }
  // Registers the window for this event and answers the rectangle it
  // uses: the dragged or set one after a move, else the given one.
  public static Rect Window(int windowId, Rect rect, GuiWindowFunction function, string title, GuiStyle style = null) {
    style = style ?? DefaultLook.Window;
    Rect used = WindowOf(windowId, rect, function, title ?? "", RecordOf(style));
    GC.KeepAlive(style);
    return used;
  }
}

}  // namespace Orrery
