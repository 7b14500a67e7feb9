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

  // The string forms pass their texts straight on (no content object made
  // per call).
  public static void Label(Rect rect, string text, GuiStyle style = null, string tooltip = "") {
    style = style ?? DefaultLook.Label;
    LabelOf(rect, text ?? "", null, tooltip ?? "", RecordOf(style));
    GC.KeepAlive(style);
  }
  public static void Label(Rect rect, GuiContent content, GuiStyle style = null) {
    style = style ?? DefaultLook.Label;
    content = content ?? GuiContent.None;
    LabelOf(rect, content.text ?? "", content.image, content.tooltip ?? "", RecordOf(style));
    GC.KeepAlive(style);
  }
  // True once, on the click that completes a press and release inside.
  public static bool Button(Rect rect, string text, GuiStyle style = null, string tooltip = "") {
    style = style ?? DefaultLook.Button;
    bool clicked = ButtonOf(rect, text ?? "", null, tooltip ?? "", RecordOf(style));
    GC.KeepAlive(style);
    return clicked;
  }
  public static bool Button(Rect rect, GuiContent content, GuiStyle style = null) {
    style = style ?? DefaultLook.Button;
    content = content ?? GuiContent.None;
    bool clicked = ButtonOf(rect, content.text ?? "", content.image, content.tooltip ?? "", RecordOf(style));
    GC.KeepAlive(style);
    return clicked;
  }
  // The value after this event: a click negates it.
  public static bool Toggle(Rect rect, bool value, string text, GuiStyle style = null, string tooltip = "") {
    return Toggle(rect, value, new GuiContent(text, tooltip), style);
  }
  public static bool Toggle(Rect rect, bool value, GuiContent content, GuiStyle style = null) {
    style = style ?? DefaultLook.Toggle;
    content = content ?? GuiContent.None;
    bool result = ToggleOf(rect, value, content.text ?? "", content.image, content.tooltip ?? "", RecordOf(style));
    // The default look shows the state in a box beside the label.
    if (style == DefaultLook.Toggle) {
      GuiEvent e = GuiEvent.Current;
      Vector2 mouse = e != null ? e.MousePosition : new Vector2(float.NaN, float.NaN);
      bool hover = mouse.x >= rect.x && mouse.x < rect.x + rect.width && mouse.y >= rect.y &&
                   mouse.y < rect.y + rect.height;
      DefaultLook.Set.DrawToggleState(rect, value, hover);
    }
    GC.KeepAlive(style);
    return result;
  }
  // Registers the window for this event and answers the rectangle it
  // uses: the dragged or set one after a move, else the given one.
  public static Rect Window(int windowId, Rect rect, GuiWindowFunction function, string title, GuiStyle style = null) {
    return Window(windowId, rect, function, new GuiContent(title), style);
  }
  public static Rect Window(int windowId, Rect rect, GuiWindowFunction function, GuiContent title,
                            GuiStyle style = null) {
    style = style ?? DefaultLook.Window;
    title = title ?? GuiContent.None;
    Rect used = WindowOf(windowId, rect, function, title.text ?? "", title.image, title.tooltip ?? "", RecordOf(style));
    GC.KeepAlive(style);
    return used;
  }
}

// What a control shows: a text, an image, both or neither, and the tooltip
// it offers while the mouse lies over it (or it has the keyboard).
public class GuiContent {
  public string text = "";
  public TextureBase image;
  public string tooltip = "";

  // A new empty content each time, so that no caller changes another's.
  public static GuiContent None { get { return new GuiContent(); } }

  public GuiContent() {}
  public GuiContent(string text) { this.text = text ?? ""; }
  public GuiContent(TextureBase image) { this.image = image; }
  public GuiContent(string text, TextureBase image) { this.text = text ?? ""; this.image = image; }
  public GuiContent(string text, string tooltip) { this.text = text ?? ""; this.tooltip = tooltip ?? ""; }
  public GuiContent(TextureBase image, string tooltip) { this.image = image; this.tooltip = tooltip ?? ""; }
  public GuiContent(string text, TextureBase image, string tooltip) {
    this.text = text ?? "";
    this.image = image;
    this.tooltip = tooltip ?? "";
  }
  public GuiContent(GuiContent source) {
    if (source == null) return;
    text = source.text;
    image = source.image;
    tooltip = source.tooltip;
  }
}

public partial class GuiStyle {
  // The size the style gives the content: its text and image laid out
  // with the style's insets (fixed sizes replace their dimensions).
  public Vector2 SizeOfContent(GuiContent content) {
    content = content ?? GuiContent.None;
    Vector2 size = SizeOfContentOf(record, content.text ?? "", content.image);
    GC.KeepAlive(this);
    return size;
  }
}

}  // namespace Orrery
