// A style's looks and insets as objects of their own, and copies of
// styles. A look or an inset taken from a style is a view of that style:
// it holds the style object itself (never the address of its record), so
// the style and its record live at least as long as the view, and every
// read and write goes through the style's own entries. A look or an inset
// made on its own holds its values itself; setting one into a style copies
// them.
using System;

namespace Orrery {

// One look of a style (the background and text colour of a state).
public sealed class GuiStyleState {
  readonly GuiStyle owner;
  readonly GuiLook look;
  ObjectBase background;
  ColorRGBA textColor = new ColorRGBA { r = 0f, g = 0f, b = 0f, a = 1f };

  public GuiStyleState() {}
  internal GuiStyleState(GuiStyle owner, GuiLook look) {
    this.owner = owner;
    this.look = look;
  }

  // The style the look belongs to; null for one made on its own.
  public GuiStyle Owner { get { return owner; } }

  public ColorRGBA TextColor {
    get { return owner != null ? owner.GetLabelColor(look) : textColor; }
    set {
      if (owner != null) owner.SetLabelColor(look, value);
      else textColor = value;
    }
  }
  public ObjectBase Background {
    get { return owner != null ? owner.GetBackground(look) : background; }
    set {
      if (owner != null) owner.SetBackground(look, value);
      else background = value;
    }
  }
}

// One inset of a style (its four edges in pixels).
public sealed class GuiStyleOffsets {
  readonly GuiStyle owner;
  readonly GuiInset inset;
  RectOffset own;

  public GuiStyleOffsets() {}
  internal GuiStyleOffsets(GuiStyle owner, GuiInset inset) {
    this.owner = owner;
    this.inset = inset;
  }

  public GuiStyle Owner { get { return owner; } }

  RectOffset Value {
    get { return owner != null ? owner.GetInset(inset) : own; }
    set {
      if (owner != null) owner.SetInset(inset, value);
      else own = value;
    }
  }
  public int Left { get { return Value.left; } set { RectOffset v = Value; v.left = value; Value = v; } }
  public int Right { get { return Value.right; } set { RectOffset v = Value; v.right = value; Value = v; } }
  public int Top { get { return Value.top; } set { RectOffset v = Value; v.top = value; Value = v; } }
  public int Bottom { get { return Value.bottom; } set { RectOffset v = Value; v.bottom = value; Value = v; } }
  // Sums in 64 bits, wrapped to 32 (never an overflow).
  public int Horizontal { get { RectOffset v = Value; return unchecked((int)((long)v.left + v.right)); } }
  public int Vertical { get { RectOffset v = Value; return unchecked((int)((long)v.top + v.bottom)); } }
  // The rectangle grown by the four edges, and shrunk by them.
  public Rect Add(Rect rect) {
    RectOffset v = Value;
    return new Rect { x = rect.x - v.left, y = rect.y - v.top, width = rect.width + v.left + v.right,
                      height = rect.height + v.top + v.bottom };
  }
  public Rect Remove(Rect rect) {
    RectOffset v = Value;
    return new Rect { x = rect.x + v.left, y = rect.y + v.top, width = rect.width - v.left - v.right,
                      height = rect.height - v.top - v.bottom };
  }
  internal RectOffset Copy() { return Value; }
}

public partial class GuiStyle {
  // A new style holding a copy of every value of the source.
  public GuiStyle(GuiStyle source) {
    if (source == null) throw new ArgumentNullException("source");
    record = CopyRecord(source.record);
    GC.KeepAlive(source);
  }

  public GuiStyleState GetState(GuiLook look) {
    CheckLook((int)look);
    return new GuiStyleState(this, look);
  }
  // Copies the look's values into this style's look.
  public void SetState(GuiLook look, GuiStyleState state) {
    CheckLook((int)look);
    if (state == null) throw new ArgumentNullException("state");
    ObjectBase background = state.Background;
    ColorRGBA color = state.TextColor;
    SetBackground(look, background);
    SetLabelColor(look, color);
  }
  public GuiStyleOffsets GetOffsets(GuiInset inset) {
    CheckInset((int)inset);
    return new GuiStyleOffsets(this, inset);
  }
  public void SetOffsets(GuiInset inset, GuiStyleOffsets offsets) {
    CheckInset((int)inset);
    if (offsets == null) throw new ArgumentNullException("offsets");
    SetInset(inset, offsets.Copy());
  }

  // The look's two conveniences most content uses.
  public GuiStyleState Idle { get { return GetState(GuiLook.Idle); } }
  public GuiStyleOffsets ContentInset { get { return GetOffsets(GuiInset.ContentInset); } }

  static void CheckLook(int look) {
    if (look < 0 || look > 7) throw new ArgumentOutOfRangeException("look", "a style has looks 0 to 7");
  }
  static void CheckInset(int inset) {
    if (inset < 0 || inset > 3) throw new ArgumentOutOfRangeException("inset", "a style has insets 0 to 3");
  }
}

}  // namespace Orrery
