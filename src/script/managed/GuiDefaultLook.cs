// The default look: one style per control kind, made on first use from the
// built-in interface textures and the GUI's default font (a style without a
// font uses it). Controls given no style draw with these; content may
// change them, and they stay for the rest of the run.
using System;

namespace Orrery {

public sealed class DefaultLookSet {
  GuiStyle label, button, toggle, toggleBox, toggleMark, textField, window, box;

  static readonly ColorRGBA dark = new ColorRGBA { r = 0.1f, g = 0.1f, b = 0.12f, a = 1f };
  static readonly ColorRGBA light = new ColorRGBA { r = 0.92f, g = 0.92f, b = 0.94f, a = 1f };

  static RectOffset Even(int side) { return new RectOffset { left = side, right = side, top = side, bottom = side }; }

  static void SetLooks(GuiStyle style, ColorRGBA text, string idle, string hovered, string pressed, string focused) {
    SetLooks(style, text, new[] { idle, hovered, pressed, focused, idle, hovered, pressed, focused });
  }

  // One background name per look, off then on (null: none).
  static void SetLooks(GuiStyle style, ColorRGBA text, string[] names) {
    for (int look = 0; look < 8; ++look) {
      style.SetLabelColor((GuiLook)look, text);
      string name = names[look];
      if (name == null) continue;
      ImageTexture image = Gui.InterfaceTexture(name);
      if (image != null) style.SetBackground((GuiLook)look, image);
    }
  }

  public GuiStyle Label {
    get {
      if (label == null) {
        label = new GuiStyle { Name = "label" };
        SetLooks(label, light, null, null, null, null);
        label.SetInset(GuiInset.ContentInset, Even(2));
      }
      return label;
    }
  }

  public GuiStyle Button {
    get {
      if (button == null) {
        // A text longer than the button is cut at the button's content
        // edge, not drawn over the controls beside it.
        button = new GuiStyle { Name = "button", Alignment = 4, Clipping = 1 };
        SetLooks(button, dark, "Interface Button", "Interface Button Hover", "Interface Button Pressed",
                 "Interface Button Focused");
        button.SetInset(GuiInset.ImageBorder, Even(4));
        // One pixel above and below: a line of the font fits the button of
        // two pixels more, so clipping cuts its ends only, never its
        // descenders.
        button.SetInset(GuiInset.ContentInset, new RectOffset { left = 4, right = 4, top = 1, bottom = 1 });
      }
      return button;
    }
  }

  // A toggle's label stands on what lies behind the control, as a label's
  // does, so it takes the label's light colour; the state is shown by a box
  // left of it (DrawToggleState), which a background stretched under the
  // whole control could not show. Its text is cut at the control's edge.
  public GuiStyle Toggle {
    get {
      if (toggle == null) {
        toggle = new GuiStyle { Name = "toggle", Alignment = 3, Clipping = 1 };
        SetLooks(toggle, light, null, null, null, null);
        toggle.SetInset(GuiInset.ContentInset, new RectOffset { left = ToggleLabelLeft, right = 2, top = 0, bottom = 0 });
      }
      return toggle;
    }
  }

  // The toggle's box: a frame for each interaction, and the mark over it
  // in the looks of a toggle that is on.
  const float ToggleBoxSide = 16f;
  const float ToggleBoxLeft = 2f;
  const int ToggleLabelLeft = 20;

  GuiStyle ToggleBox {
    get {
      if (toggleBox == null) {
        toggleBox = new GuiStyle { Name = "toggle box" };
        SetLooks(toggleBox, dark, "Interface Toggle", "Interface Toggle Hover", "Interface Toggle Pressed",
                 "Interface Toggle");
        toggleBox.SetInset(GuiInset.ImageBorder, Even(3));
      }
      return toggleBox;
    }
  }

  GuiStyle ToggleMark {
    get {
      if (toggleMark == null) {
        toggleMark = new GuiStyle { Name = "toggle mark" };
        const string mark = "Interface Toggle Mark";
        SetLooks(toggleMark, dark, new string[] { null, null, null, null, mark, mark, mark, mark });
      }
      return toggleMark;
    }
  }

  // Draws the box of a toggle of this look in `rect` (on the repaint; other
  // events draw nothing): a square at the left, centred in the height and
  // no larger than the control, with the mark when on.
  internal void DrawToggleState(Rect rect, bool on, bool hover) {
    float side = Math.Min(ToggleBoxSide, Math.Min(rect.height, rect.width - ToggleBoxLeft));
    if (!(side > 0f)) return;
    var square = new Rect { x = rect.x + ToggleBoxLeft, y = rect.y + (float)Math.Floor((rect.height - side) * 0.5f),
                            width = side, height = side };
    ToggleBox.Draw(square, "", hover, false, on, false);
    if (on) ToggleMark.Draw(square, "", hover, false, true, false);
  }

  // A one-line field: as tall as a line of its font and the content inset
  // above and below, whatever height it is given (a shorter field cut off
  // the line's lower part, descenders and all). Without a font yet the
  // given height stands.
  public GuiStyle TextField {
    get {
      if (textField == null) {
        textField = new GuiStyle { Name = "text field", Clipping = 1 };
        SetLooks(textField, dark, "Interface Text Field", "Interface Text Field Hover", "Interface Text Field Focused",
                 "Interface Text Field Focused");
        textField.SetInset(GuiInset.ImageBorder, Even(3));
        textField.SetInset(GuiInset.ContentInset, Even(3));
        float line = textField.LineHeight;
        if (line > 0f) textField.ForcedHeight = (float)Math.Ceiling(line) + 6f;
      }
      return textField;
    }
  }

  public GuiStyle Window {
    get {
      if (window == null) {
        window = new GuiStyle { Name = "window", Alignment = 1 };
        SetLooks(window, light, "Interface Window", "Interface Window", "Interface Window", "Interface Window");
        window.SetInset(GuiInset.ImageBorder, Even(8));
        window.SetInset(GuiInset.ContentInset, new RectOffset { left = 6, right = 6, top = 3, bottom = 6 });
      }
      return window;
    }
  }

  public GuiStyle Box {
    get {
      if (box == null) {
        box = new GuiStyle { Name = "box", Alignment = 1 };
        SetLooks(box, light, "Interface Box", "Interface Box", "Interface Box", "Interface Box");
        box.SetInset(GuiInset.ImageBorder, Even(4));
        box.SetInset(GuiInset.ContentInset, Even(4));
      }
      return box;
    }
  }
}

// The built-in behaviour "Default Gui Skin Holder" is bound to this class
// (built-in script 1), so the default look is the holder's: one set for the
// run, kept as long as the holder lives. Its styles are made on first use,
// never while the holder is read from the built-in file.
public sealed class DefaultLookHolder : ScriptBehaviourComponent {
  readonly DefaultLookSet look = new DefaultLookSet();

  public DefaultLookSet Look { get { return look; } }
}

// The default look as controls given no style find it: the holder's set
// (Gui.BuiltinObject(0), asked each time, so that a holder read again
// after its objects were unloaded is followed); without built-in
// resources, a set of the engine library's own, made from the same
// textures where they exist.
public static class DefaultLook {
  static DefaultLookSet own;

  public static DefaultLookSet Set {
    get {
      var held = Gui.BuiltinObject(0) as DefaultLookSet;
      if (held != null) return held;
      if (own == null) own = new DefaultLookSet();
      return own;
    }
  }

  public static GuiStyle Label { get { return Set.Label; } }
  public static GuiStyle Button { get { return Set.Button; } }
  public static GuiStyle Toggle { get { return Set.Toggle; } }
  public static GuiStyle TextField { get { return Set.TextField; } }
  public static GuiStyle Window { get { return Set.Window; } }
  public static GuiStyle Box { get { return Set.Box; } }
}

}  // namespace Orrery
