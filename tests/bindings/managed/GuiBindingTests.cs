// The GUI state entries through the generated bindings, called by
// tests/bindings/runtime/GuiBindingRuntimeTests.cpp, which opens the clip
// stack and registers the windows first where a check needs them. Each
// check returns "ok" or its failures.
using System;
using Orrery;

namespace ScriptTests {

public static class GuiBindingTests {
  static Rect R(float x, float y, float w, float h) { return new Rect { x = x, y = y, width = w, height = h }; }

  static void Near(Failures f, Rect got, Rect want, string what) {
    f.Near(got.x, want.x, what + ".x");
    f.Near(got.y, want.y, what + ".y");
    f.Near(got.width, want.width, what + ".width");
    f.Near(got.height, want.height, what + ".height");
  }

  public static string TooltipsAreNullUntilSetAndThenBothReadTheText() {
    var f = new Failures();
    f.Same(Gui.Tooltip, null, "the tooltip before any");
    f.Same(Gui.CurrentTooltip, null, "the current tooltip before any");
    Gui.Tooltip = "Speed: 3 m/s \u00e4";
    f.Same(Gui.Tooltip, "Speed: 3 m/s \u00e4", "the tooltip after the setter");
    f.Same(Gui.CurrentTooltip, "Speed: 3 m/s \u00e4", "the current tooltip after the setter");
    return f.Text;
  }

  public static string StateFieldsReadBackWhatWasSet() {
    var f = new Failures();
    var c = new ColorRGBA { r = 0.25f, g = 0.5f, b = 0.75f, a = 0.125f };
    Gui.Color = c;
    Gui.BackgroundColor = new ColorRGBA { r = 1f, g = 0f, b = 0.5f, a = 1f };
    Gui.ContentColor = new ColorRGBA { r = 0f, g = 1f, b = 0f, a = 0.5f };
    f.Near(Gui.Color.b, 0.75f, "colour");
    f.Near(Gui.Color.a, 0.125f, "colour alpha");
    f.Near(Gui.BackgroundColor.b, 0.5f, "background colour");
    f.Near(Gui.ContentColor.a, 0.5f, "content colour");
    Gui.Changed = true;
    f.Expect(Gui.Changed, "changed set");
    Gui.Changed = false;
    f.Expect(!Gui.Changed, "changed cleared");
    Gui.Enabled = false;
    f.Expect(!Gui.Enabled, "enabled cleared");
    Gui.Enabled = true;
    Gui.Depth = -4;
    f.Same(Gui.Depth, -4, "depth");
    Gui.KeyboardControl = 17;
    f.Same(Gui.KeyboardControl, 17, "keyboard control");
    Gui.CaptureControl = 23;
    f.Same(Gui.CaptureControl, 23, "capture control");
    Gui.CaptureControl = 0;
    int first = Gui.TakeNextControlId();
    f.Same(Gui.TakeNextControlId(), first + 1, "the counter counts on");
    f.Same(Gui.CallNesting, 0, "no GUI call runs");
    Gui.MouseOverGui = true;
    f.Expect(Gui.MouseOverGui, "mouse over the GUI");
    // No named control: focusing a name clears the keyboard focus.
    Gui.FocusControl("nothing of that name");
    f.Same(Gui.KeyboardControl, 0, "focus by an unknown name");
    f.Same(Gui.FocusedControlName, "", "no focused name");
    f.Near(Gui.CursorBlinkRate, 1000f / 530f, "the blink rate of a 530 ms blink");
    return f.Text;
  }

  public static string ClipPointsRoundTripUnderAnInvertibleMatrix() {
    var f = new Failures(1e-3f);
    Gui.PushClip(R(30f, 20f, 200f, 120f), new Vector2 { x = 3f, y = -4f }, new Vector2(), false);
    Near(f, Gui.TopClipRect, R(30f, 20f, 200f, 120f), "the top clip");
    // Turned by 30 degrees, scaled (2, 1.5), moved (40, -7).
    double a = Math.PI / 6.0;
    var m = new Matrix4x4 {
      m00 = (float)(2.0 * Math.Cos(a)), m01 = (float)(-1.5 * Math.Sin(a)), m03 = 40f,
      m10 = (float)(2.0 * Math.Sin(a)), m11 = (float)(1.5 * Math.Cos(a)), m13 = -7f,
      m22 = 1f, m33 = 1f
    };
    Gui.Matrix = m;
    f.Near(Gui.Matrix.m03, 40f, "the matrix reads back");
    var points = new[] { new Vector2 { x = 0f, y = 0f }, new Vector2 { x = 17.5f, y = -60f },
                         new Vector2 { x = 311f, y = 4.25f } };
    foreach (var p in points) {
      Vector2 back = Gui.ClipPoint(Gui.UnclipPoint(p));
      f.Near(back.x, p.x, "clip(unclip) x of " + p.x);
      f.Near(back.y, p.y, "clip(unclip) y of " + p.y);
      Vector2 there = Gui.UnclipPoint(Gui.ClipPoint(p));
      f.Near(there.x, p.x, "unclip(clip) x of " + p.x);
      f.Near(there.y, p.y, "unclip(clip) y of " + p.y);
    }
    // Unclip goes local to screen: the matrix applied last to p + scroll
    // + corner.
    Vector2 q = Gui.UnclipPoint(new Vector2 { x = 10f, y = 0f });
    float ux = 10f + 3f + 30f, uy = -4f + 20f;
    f.Near(q.x, (float)(2.0 * Math.Cos(a) * ux - 1.5 * Math.Sin(a) * uy + 40.0), "unclip x by formula");
    f.Near(q.y, (float)(2.0 * Math.Sin(a) * ux + 1.5 * Math.Cos(a) * uy - 7.0), "unclip y by formula");
    Gui.Matrix = new Matrix4x4 { m00 = 1f, m11 = 1f, m22 = 1f, m33 = 1f };
    Gui.PopClip();
    return f.Text;
  }

  public static string ClipRectsRoundTripOnlyWhenTheTwoOffsetsAgree() {
    var f = new Failures();
    var r = R(12f, -5f, 40f, 30f);
    // One clip over the root: its scroll is its whole scroll.
    Gui.PushClip(R(30f, 20f, 200f, 120f), new Vector2 { x = 3f, y = -4f }, new Vector2(), false);
    Near(f, Gui.ClipRect(Gui.UnclipRect(r)), r, "one clip");
    // A nested clip adds its own scroll: clipping takes off both scrolls,
    // unclipping adds the top's alone, so the first clip's (3, -4) is
    // left over.
    Gui.PushClip(R(10f, 10f, 100f, 60f), new Vector2 { x = 5f, y = 6f }, new Vector2(), false);
    Near(f, Gui.ClipRect(Gui.UnclipRect(r)), R(12f - 3f, -5f + 4f, 40f, 30f), "nested clips");
    // The local visible rectangle: the negated scroll and the clip's size.
    Near(f, Gui.LocalVisibleRect, R(-5f, -6f, 100f, 60f), "the local visible rectangle");
    Gui.PopClip();
    Gui.PopClip();
    return f.Text;
  }

  // The native side registered windows 1 (10, 10, 120, 80), 2 (70, 50,
  // 150, 60) and 3 (300, 20, 40, 90), all at depth 0, 1, 2.
  public static string WindowsRaiseLowerAndRectangles() {
    var f = new Failures();
    Gui.BringWindowToFront(3);
    Gui.BringWindowToFront(3);
    Gui.BringWindowToFront(2);
    Gui.BringWindowToFront(3);
    Gui.SendWindowToBack(1);
    Gui.BringWindowToFront(42);
    Gui.FocusWindow(2);
    Near(f, Gui.GetWindowRect(2), R(70f, 50f, 150f, 60f), "window 2");
    Near(f, Gui.GetWindowRect(42), R(0f, 0f, 0f, 0f), "no window 42");
    Near(f, Gui.WindowsBounds, R(10f, 10f, 330f, 100f), "the bounds");
    Gui.SetWindowRect(1, R(10f, 10f, 120f, 80f));
    Gui.SetWindowRect(3, R(0f, 200f, 40f, 90f));
    Near(f, Gui.GetWindowRect(3), R(0f, 200f, 40f, 90f), "window 3 moved");
    Near(f, Gui.WindowsBounds, R(0f, 10f, 220f, 280f), "the bounds after the move");
    return f.Text;
  }

  public static string NoWindowsBoundNothing() {
    var f = new Failures();
    Near(f, Gui.WindowsBounds, R(0f, 0f, 0f, 0f), "no windows");
    Gui.SetWindowRect(1, R(1f, 2f, 3f, 4f));
    Near(f, Gui.GetWindowRect(1), R(0f, 0f, 0f, 0f), "still no window");
    return f.Text;
  }

  public static string EdgeOffsetsAddedAndRemovedGiveTheFirstRectangle() {
    var f = new Failures();
    var o = new EdgeOffsets { Left = 3, Right = 7, Top = -2, Bottom = 11 };
    f.Same(o.Horizontal, 10, "horizontal");
    f.Same(o.Vertical, 9, "vertical");
    var r = R(20f, 30f, 100f, 40f);
    Near(f, o.Add(r), R(17f, 32f, 110f, 49f), "grown");
    Near(f, o.Remove(r), R(23f, 28f, 90f, 31f), "shrunk");
    Near(f, o.Remove(o.Add(r)), r, "add then remove");
    var wide = new EdgeOffsets { Left = int.MaxValue, Right = 1 };
    f.Same(wide.Horizontal, int.MinValue, "a sum past 32 bits wraps");
    return f.Text;
  }

  public static string EventFieldsTextAndUse() {
    var f = new Failures();
    var e = new GuiEvent();
    f.Same(e.RawType, 11, "a new event is nothing");
    f.Same(e.Text, "", "a new event has no text");
    e.Text = "";
    f.Same(e.Text, "", "an empty text reads back empty");
    e.Text = "Günter";
    e.RawType = 4;
    e.Character = (ushort)'q';
    e.KeyCode = (short)-3;
    e.Modifiers = 3;
    e.MousePosition = new Vector2 { x = 12.5f, y = -4f };
    e.Button = 2;
    e.ClickCount = 2;
    e.Pressure = 0.75f;
    var copy = new GuiEvent(e);
    e.Text = "changed";
    f.Same(copy.Text, "Günter", "the copy owns its text");
    f.Same(copy.RawType, 4, "copied kind");
    f.Same((int)copy.Character, (int)'q', "copied character");
    f.Same((int)copy.KeyCode, -3, "copied key code");
    f.Near(copy.MousePosition.x, 12.5f, "copied position");
    f.Same(copy.Button, 2, "copied button");
    f.Near(copy.Pressure, 0.75f, "copied pressure");
    copy.Use();
    f.Same(copy.RawType, 12, "used");
    f.Same(e.RawType, 4, "the original is not used");
    return f.Text;
  }

  public static string AttachTakesOnlyGuiEventRecords() {
    var f = new Failures();
    var e = new GuiEvent();
    bool raised = false;
    try { e.AttachNative(new IntPtr(0x1234560)); } catch (ArgumentException) { raised = true; }
    f.Expect(raised, "a made-up address raises");
    raised = false;
    try { e.AttachNative(IntPtr.Zero); } catch (ArgumentException) { raised = true; }
    f.Expect(raised, "a zero address raises");
    // The GUI's own record: the event the native side made current.
    e.AttachNative(GuiEvent.CurrentAddress);
    f.Same(e.RawType, 2, "the current event's kind");
    f.Near(e.MousePosition.x, 50f, "the current event's position");
    var current = GuiEvent.Current;
    f.Same(current.RawType, 2, "Current reads the same record");
    return f.Text;
  }

  // Released at once, as its finaliser would: the same release entry.
  static void MakeCurrentAndRelease() {
    var e = new GuiEvent { RawType = 4, Character = (ushort)'z' };
    Gui.SetCurrentEvent(e);
    var current = GuiEvent.Current;  // holds the record too
    f_seen = current.Character;
    current.Release();
    e.Release();
  }
  static ushort f_seen;

  public static string AScriptEventMadeCurrentAndReleased() {
    var f = new Failures();
    MakeCurrentAndRelease();
    f.Same((int)f_seen, (int)'z', "the script's event was current");
    return f.Text;
  }

  static ColorRGBA Rgb(float r, float g, float b) { return new ColorRGBA { r = r, g = g, b = b, a = 1f }; }

  public static string GradientsClampTheirTimeAndTakeAtMostEightKeys() {
    var f = new Failures(1.01f / 255f);
    var g = new ColorGradient();
    var colours = new[] { new GradientColorKey(Rgb(1f, 0f, 0f), 0f), new GradientColorKey(Rgb(0f, 0f, 1f), 1f) };
    var alphas = new[] { new GradientAlphaKey(1f, 0f), new GradientAlphaKey(0.5f, 1f) };
    f.Same(g.SetKeys(colours, alphas), 0, "two keys each are taken");
    foreach (var pair in new[] { new[] { -1f, 0f }, new[] { 2f, 1f }, new[] { float.NaN, 0f } }) {
      ColorRGBA outside = g.EvaluateColor(pair[0]), inside = g.EvaluateColor(pair[1]);
      string at = " at " + pair[0];
      f.Near(outside.r, inside.r, "r" + at);
      f.Near(outside.b, inside.b, "b" + at);
      f.Near(outside.a, inside.a, "a" + at);
    }
    f.Near(g.EvaluateColor(0f).r, 1f, "red at 0");
    f.Near(g.EvaluateColor(1f).b, 1f, "blue at 1");
    f.Near(g.EvaluateColor(1f).a, 0.5f, "half alpha at 1");
    // Halfway: the linear mix of the two keys.
    ColorRGBA half = g.EvaluateColor(0.5f);
    f.Near(half.r, 0.5f, "r halfway");
    f.Near(half.b, 0.5f, "b halfway");
    f.Near(half.a, 0.75f, "a halfway");
    var nine = new GradientColorKey[9];
    for (int i = 0; i < 9; ++i) nine[i] = new GradientColorKey(Rgb(i / 8f, 0f, 0f), i / 8f);
    f.Same(g.SetKeys(nine, alphas), -1, "nine colour keys are refused");
    f.Near(g.EvaluateColor(0f).r, 1f, "a refused call leaves the keys");
    var eight = new GradientColorKey[8];
    Array.Copy(nine, eight, 8);
    f.Same(g.SetKeys(eight, alphas), 0, "eight colour keys are taken");
    f.Same(g.ColorKeyCount, 8, "eight colour keys kept");
    f.Same(g.SetKeys(null, alphas), -1, "null colour keys are refused");
    return f.Text;
  }

  public static string CharactersFittingAWidth(ObjectBase font) {
    var f = new Failures();
    var plain = new GuiStyle();
    f.Same(plain.CharactersFitting("AB", 100f), -1, "no font of its own");
    var style = new GuiStyle();
    style.Font = font;
    // A and B advance 7 each.
    f.Same(style.CharactersFitting("ABAB", 6.5f), 0, "not even the first");
    f.Same(style.CharactersFitting("ABAB", 10f), 1, "one fits 10");
    f.Same(style.CharactersFitting("ABAB", 21f), 3, "three fit 21");
    f.Same(style.CharactersFitting("ABAB", 100f), 4, "all fit 100");
    f.Same(style.CharactersFitting("", 5f), 0, "an empty text");
    return f.Text;
  }

  public static string LastInputTimeAndDefaultFont(FontAsset font) {
    var f = new Failures();
    f.Near(Gui.LastInputTime, 12.5f, "the time of the last press");
    Gui.SetDefaultFont(font);
    return f.Text;
  }

  public static string DefaultFontCleared() {
    Gui.SetDefaultFont(null);
    return "ok";
  }

  public static string TheClipboardCarriesTextBothWays(string fromNative) {
    var f = new Failures();
    f.Same(Gui.ClipboardText, fromNative, "the text the native side put there");
    Gui.ClipboardText = "Orrery \u00fc 42";
    return f.Text;
  }

  // Contents: each constructor keeps what it is given (null text and
  // tooltips become empty), a copy is its own, and the empty content is a
  // new one each time.
  public static string ContentsKeepTheirPartsAndCopiesAreTheirOwn() {
    var f = new Failures();
    var image = new ImageTexture(20, 10, 4, false);
    var full = new GuiContent("Go", image, "Starts the turn");
    f.Same(full.text, "Go", "text");
    f.Same(full.image == image, true, "image");
    f.Same(full.tooltip, "Starts the turn", "tooltip");
    var onlyImage = new GuiContent(image);
    f.Same(onlyImage.text, "", "an image's text");
    f.Same(new GuiContent((string)null).text, "", "a null text");
    f.Same(new GuiContent("a", (string)null).tooltip, "", "a null tooltip");
    var copy = new GuiContent(full);
    copy.text = "Stop";
    f.Same(full.text, "Go", "the copy's change leaves the source");
    f.Same(copy.image == image, true, "the copy's image");
    f.Same(GuiContent.None == GuiContent.None, false, "a new empty content each time");
    // The style measures the image: an empty style adds no insets.
    var style = new GuiStyle();
    Vector2 size = style.SizeOfContent(onlyImage);
    f.Near(size.x, 20f, "the image's width");
    f.Expect(size.y >= 10f, "the image's height: " + size.y);
    style.ForcedWidth = 33f;
    f.Near(style.SizeOfContent(onlyImage).x, 33f, "a fixed width replaces it");
    return f.Text;
  }

  // A label's tooltip comes from its content while the mouse lies over it
  // (the GUI's repaint at (50, 40)): the one under the mouse wins.
  public static string ALabelsContentGivesItsTooltip() {
    var f = new Failures();
    Gui.Label(R(0f, 0f, 20f, 10f), new GuiContent("Far", "far away"));
    f.Same(Gui.CurrentTooltip, null, "a label away from the mouse");
    Gui.Label(R(40f, 30f, 30f, 20f), new GuiContent("Near", "under the mouse"));
    f.Same(Gui.CurrentTooltip, "under the mouse", "the label under the mouse");
    Gui.Button(R(40f, 30f, 30f, 20f), new GuiContent("Button", "a button's tip"));
    f.Same(Gui.CurrentTooltip, "a button's tip", "the button under the mouse");
    // Texts beyond ASCII take the full conversion, the string forms too.
    Gui.Label(R(40f, 30f, 30f, 20f), "Grüße", null, "über \u00e9t\u00e9 \U0001F600");
    f.Same(Gui.CurrentTooltip, "über \u00e9t\u00e9 \U0001F600", "a tooltip beyond ASCII");
    return f.Text;
  }

  // Controls one after another under the mouse, each tooltip longer,
  // shorter, equal or one unit apart from the one before: each control
  // shows exactly its own text. An unpaired surrogate becomes U+FFFD, a
  // pair stays.
  public static string EachControlShowsItsOwnTexts() {
    var f = new Failures();
    Rect under = R(40f, 30f, 30f, 20f);
    var cases = new[] {
      new { kind = "label", tip = "a much longer tooltip than the others", shown = "a much longer tooltip than the others" },
      new { kind = "label", tip = "short", shown = "short" },
      new { kind = "label", tip = "short", shown = "short" },
      new { kind = "label", tip = "shore", shown = "shore" },
      new { kind = "button", tip = "button tip", shown = "button tip" },
      new { kind = "toggle", tip = "toggle tip", shown = "toggle tip" },
      new { kind = "label", tip = "bad \ud800 unit", shown = "bad \ufffd unit" },
      new { kind = "button", tip = "\udc00 first", shown = "\ufffd first" },
      new { kind = "label", tip = "pair \ud83d\ude00", shown = "pair \ud83d\ude00" },
      new { kind = "toggle", tip = "x", shown = "x" },
    };
    foreach (var c in cases) {
      if (c.kind == "label") Gui.Label(under, "Label", null, c.tip);
      else if (c.kind == "button") Gui.Button(under, "Button", null, c.tip);
      else Gui.Toggle(under, false, "Toggle", null, c.tip);
      f.Same(Gui.CurrentTooltip, c.shown, c.kind + " with \"" + c.tip + "\"");
    }
    // Read back by the caller from the GUI state itself (the getter's
    // conversion would hide an unpaired surrogate kept by the control).
    Gui.Label(under, "Label", null, "end \ud800");
    return f.Text;
  }

  static int linesSeen;
  static void DrawFromTheLog(string message, string stack, int kind) {
    ++linesSeen;
    Gui.Label(R(40f, 30f, 30f, 20f), "Inner", null, "the inner label's tooltip, longer than the outer one's");
  }

  // The first label painted without a font reports that once, from inside
  // the label; a log handler draws another label from inside that report.
  // "unreported" when the report was made earlier in this process.
  public static string ALabelDrawnFromInsideAnotherLeavesItsTextsAlone() {
    var f = new Failures();
    linesSeen = 0;
    EngineLog.LineWritten += DrawFromTheLog;
    Player.ForwardLogLines(true);
    Gui.Label(R(40f, 30f, 30f, 20f), "Outer", null, "outer tip");
    Player.ForwardLogLines(false);
    EngineLog.LineWritten -= DrawFromTheLog;
    if (linesSeen == 0) return "unreported";
    f.Same(Gui.CurrentTooltip, "outer tip", "the outer label's tooltip after the inner label");
    Gui.Label(R(40f, 30f, 30f, 20f), "Again", null, "again");
    f.Same(Gui.CurrentTooltip, "again", "the next label");
    return f.Text;
  }

  static ColorRGBA C(float r, float g, float b, float a) { return new ColorRGBA { r = r, g = g, b = b, a = a }; }

  // Views of a style made where nothing else keeps the style.
  static void ViewsOfAFreshStyle(out GuiStyleState state, out GuiStyleOffsets offsets, out WeakReference style) {
    var s = new GuiStyle();
    s.SetLabelColor(GuiLook.Hovered, C(1f, 0f, 0f, 1f));
    s.SetInset(GuiInset.ContentInset, new RectOffset { left = 3, right = 5, top = 2, bottom = 7 });
    state = s.GetState(GuiLook.Hovered);
    offsets = s.GetOffsets(GuiInset.ContentInset);
    style = new WeakReference(s);
  }

  // A look and an inset taken from a style read and write that style, and
  // keep it (and so its record) alive after every other reference went
  // and the collector ran.
  public static string StyleLooksAndInsetsAreViewsThatKeepTheirStyle() {
    var f = new Failures();
    GuiStyleState state;
    GuiStyleOffsets offsets;
    WeakReference style;
    ViewsOfAFreshStyle(out state, out offsets, out style);
    for (int i = 0; i < 3; ++i) {
      GC.Collect();
      GC.WaitForPendingFinalizers();
    }
    f.Same(style.IsAlive, true, "the style lives while its views do");
    f.Near(state.TextColor, C(1f, 0f, 0f, 1f), "the look's colour after the collection");
    f.Same(offsets.Left + "," + offsets.Right + "," + offsets.Top + "," + offsets.Bottom, "3,5,2,7", "the inset");
    state.TextColor = C(0f, 0f, 1f, 0.5f);
    offsets.Bottom = 1;
    var owner = (GuiStyle)style.Target;
    f.Near(owner.GetLabelColor(GuiLook.Hovered), C(0f, 0f, 1f, 0.5f), "a write through the look");
    f.Same(owner.GetInset(GuiInset.ContentInset).bottom, 1, "a write through the inset");
    f.Same(offsets.Horizontal, 8, "horizontal");
    f.Same(offsets.Vertical, 3, "vertical");
    Rect r = R(10f, 20f, 30f, 40f);
    Near(f, offsets.Remove(offsets.Add(r)), r, "add then remove");
    f.Same(state.Owner == owner && offsets.Owner == owner, true, "the owners");
    return f.Text;
  }

  // A look or an inset made on its own holds its values; setting it into a
  // style copies them; indices outside the style's looks and insets and
  // null values raise.
  public static string FreeLooksAndInsetsAreCopiedIntoAStyle() {
    var f = new Failures();
    var free = new GuiStyleState();
    f.Near(free.TextColor, C(0f, 0f, 0f, 1f), "a new look's colour");
    var image = new ImageTexture(4, 4, 4, false);
    free.TextColor = C(0.25f, 0.5f, 0.75f, 1f);
    free.Background = image;
    var style = new GuiStyle();
    style.SetState(GuiLook.PressedOn, free);
    free.TextColor = C(1f, 1f, 1f, 1f);
    f.Near(style.GetLabelColor(GuiLook.PressedOn), C(0.25f, 0.5f, 0.75f, 1f), "copied colour");
    f.Same(style.GetBackground(GuiLook.PressedOn) == image, true, "copied background");
    var edges = new GuiStyleOffsets { Left = 1, Right = 2, Top = 3, Bottom = 4 };
    style.SetOffsets(GuiInset.OuterMargin, edges);
    edges.Left = 9;
    f.Same(style.GetInset(GuiInset.OuterMargin).left, 1, "copied inset");
    f.Same(Raised(() => style.GetState((GuiLook)8)), "ArgumentOutOfRangeException", "look 8");
    f.Same(Raised(() => style.GetOffsets((GuiInset)(-1))), "ArgumentOutOfRangeException", "inset -1");
    f.Same(Raised(() => style.SetState(GuiLook.Idle, null)), "ArgumentNullException", "a null look");
    return f.Text;
  }

  // A copied style holds every value of its source and changes apart from it.
  public static string ACopiedStyleIsItsOwn() {
    var f = new Failures();
    var source = new GuiStyle { Name = "source", Alignment = 4, WrapWords = true, FontSize = 13, ForcedWidth = 21f };
    source.SetLabelColor(GuiLook.KeyFocused, C(0.5f, 0.25f, 0f, 1f));
    source.SetInset(GuiInset.ImageBorder, new RectOffset { left = 4, right = 4, top = 4, bottom = 4 });
    var copy = new GuiStyle(source);
    f.Same(copy.Name, "source", "name");
    f.Same(copy.Alignment + " " + copy.WrapWords + " " + copy.FontSize + " " + copy.ForcedWidth, "4 True 13 21", "numbers");
    f.Near(copy.GetLabelColor(GuiLook.KeyFocused), C(0.5f, 0.25f, 0f, 1f), "look");
    f.Same(copy.GetInset(GuiInset.ImageBorder).top, 4, "inset");
    copy.Name = "copy";
    copy.FontSize = 9;
    f.Same(source.Name + " " + source.FontSize, "source 13", "the source after the copy changed");
    f.Same(Raised(() => new GuiStyle((GuiStyle)null)), "ArgumentNullException", "a null source");
    return f.Text;
  }

  static string Raised(Action call) {
    try {
      call();
      return "none";
    } catch (Exception e) {
      return e.GetType().Name;
    }
  }

  // The input option reads back what was stored; the GUI's materials are
  // the same objects at every ask (null without the built-in shaders).
  public static string InputOptionAndMaterials() {
    var f = new Failures();
    f.Same(Gui.SetInputOption(true), true, "set");
    f.Same(Gui.SetInputOption(false), false, "cleared");
    f.Same(Gui.SetInputOption(true), true, "set again");
    f.Same(Gui.TextureMaterial == Gui.TextureMaterial, true, "one texture material");
    f.Same(Gui.TextMaterial == Gui.TextMaterial, true, "one text material");
    Gui.EnsureClipTexture();
    f.Same(Gui.InterfaceTexture("Shader/Default") == null, true, "a name outside the interface textures");
    f.Same(Gui.InterfaceTexture("Interface ") == null, true, "the bare prefix");
    // Only index 0 names a built-in object; the harness loads no built-in
    // resources, so it answers null here.
    f.Same(Gui.BuiltinObject(0) == null, true, "the look holder without built-in resources");
    f.Same(Raised(() => Gui.BuiltinObject(1)), "IndexOutOfRangeException", "index 1");
    f.Same(Raised(() => Gui.BuiltinObject(-1)), "IndexOutOfRangeException", "index -1");
    return f.Text;
  }

  // With the built-in resources loaded, the look is the holder's: one set
  // at every ask, the one controls given no style use, its styles made of
  // the built-in interface textures by their names.
  public static string TheDefaultLookIsTheHoldersOwn() {
    var f = new Failures();
    var held = Gui.BuiltinObject(0) as DefaultLookSet;
    f.Same(held != null, true, "the holder's look is a look set");
    if (held == null) return f.Text;
    f.Same(Gui.BuiltinObject(0) == (object)held, true, "the same set at the second ask");
    f.Same(DefaultLook.Set == held, true, "the default look is the held set");
    f.Same(DefaultLook.Button == held.Button, true, "the default button style is the held one");
    f.Same(held.Button == held.Button, true, "a style made once");
    string[] names = { "Interface Button", "Interface Button Hover", "Interface Button Pressed", "Interface Button Focused" };
    for (int look = 0; look < 8; ++look) {
      ImageTexture expected = Gui.InterfaceTexture(names[look % 4]);
      f.Same(expected != null, true, "texture " + names[look % 4]);
      f.Same(held.Button.GetBackground((GuiLook)look) == expected, true, "button look " + look);
    }
    f.Same(held.TextField.GetBackground((GuiLook)0) == Gui.InterfaceTexture("Interface Text Field"), true,
           "text field look 0");
    f.Same(held.Window.GetBackground((GuiLook)0) == Gui.InterfaceTexture("Interface Window"), true, "window look 0");
    return f.Text;
  }
}

}  // namespace ScriptTests
