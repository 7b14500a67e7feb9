// The default look: one style per control kind, made on first use from the
// built-in interface textures and the GUI's default font (a style without a
// font uses it). Controls given no style draw with these; content may
// change them, and they stay for the rest of the run.
namespace Orrery {

public sealed class DefaultLookSet {
  GuiStyle label, button, toggle, textField, window, box;

  static readonly ColorRGBA dark = new ColorRGBA { r = 0.1f, g = 0.1f, b = 0.12f, a = 1f };
  static readonly ColorRGBA light = new ColorRGBA { r = 0.92f, g = 0.92f, b = 0.94f, a = 1f };

  static RectOffset Even(int side) { return new RectOffset { left = side, right = side, top = side, bottom = side }; }

  static void SetLooks(GuiStyle style, ColorRGBA text, string idle, string hovered, string pressed, string focused) {
    string[] names = { idle, hovered, pressed, focused };
    for (int look = 0; look < 8; ++look) {
      style.SetLabelColor((GuiLook)look, text);
      string name = names[look % 4];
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
        button = new GuiStyle { Name = "button", Alignment = 4 };
        SetLooks(button, dark, "Interface Button", "Interface Button Hover", "Interface Button Pressed",
                 "Interface Button Focused");
        button.SetInset(GuiInset.ImageBorder, Even(4));
        button.SetInset(GuiInset.ContentInset, Even(4));
      }
      return button;
    }
  }

  public GuiStyle Toggle {
    get {
      if (toggle == null) {
        toggle = new GuiStyle { Name = "toggle", Alignment = 3 };
        SetLooks(toggle, light, "Interface Toggle", "Interface Toggle", "Interface Toggle", "Interface Toggle");
        toggle.SetInset(GuiInset.ImageBorder, Even(3));
        toggle.SetInset(GuiInset.ContentInset, new RectOffset { left = 20, right = 2, top = 1, bottom = 1 });
      }
      return toggle;
    }
  }

  public GuiStyle TextField {
    get {
      if (textField == null) {
        textField = new GuiStyle { Name = "text field", Clipping = 1 };
        SetLooks(textField, dark, "Interface Text Field", "Interface Text Field Hover", "Interface Text Field Focused",
                 "Interface Text Field Focused");
        textField.SetInset(GuiInset.ImageBorder, Even(3));
        textField.SetInset(GuiInset.ContentInset, Even(3));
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
