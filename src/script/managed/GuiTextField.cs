// The one-line text field of the script side, written over the style's
// drawing, cursor and index entries: a press places the cursor (Shift
// extends the selection), a drag selects, and while the field holds the
// keyboard it takes typed characters, Backspace, Delete, the arrows, Home
// and End (Shift selecting), Ctrl+A, and copy, cut and paste through the
// platform clipboard; while it holds the keyboard it asks for the input
// method and draws the composition at its cursor. Tab and Return are left
// to the GUI (Tab moves the focus) and to the caller.
using System;

namespace Orrery {

public partial class GuiStyle {
  // Draws the style's look for the given state over the rectangle (on the
  // repaint only).
  public void Draw(Rect rect, string text, bool hover, bool active, bool on, bool focus) {
    DrawOf(record, rect, text ?? "", hover, active, on, focus);
    GC.KeepAlive(this);
  }
  // Draws as the control does: the state from the mouse, the capture and
  // the keyboard focus the GUI holds for `controlId`.
  public void Draw(Rect rect, string text, int controlId, bool on = false) {
    DrawControlOf(record, rect, text ?? "", controlId, on);
    GC.KeepAlive(this);
  }
  // The text with the selection from `cursor` to `select` (the cursor
  // alone when they agree), or with `composition` the underline of the
  // text being composed between them.
  public void DrawWithSelection(Rect rect, string text, int controlId, int cursor, int select, bool composition,
                                ColorRGBA cursorColor, ColorRGBA selectionColor) {
    DrawSelectionOf(record, rect, text ?? "", controlId, cursor, select, composition, cursorColor, selectionColor);
    GC.KeepAlive(this);
  }
  public void DrawCursor(Rect rect, string text, int index, ColorRGBA color) {
    DrawCursorOf(record, rect, text ?? "", index, color);
    GC.KeepAlive(this);
  }
  // Where the cursor stands before character `index`, and the index whose
  // cursor lies nearest a point.
  public Vector2 CursorPoint(Rect rect, string text, int index) {
    Vector2 p = CursorPointOf(record, rect, text ?? "", index);
    GC.KeepAlive(this);
    return p;
  }
  public int IndexAtPoint(Rect rect, string text, Vector2 point) {
    int index = IndexAtPointOf(record, rect, text ?? "", point);
    GC.KeepAlive(this);
    return index;
  }
  // The narrowest and widest the text may be laid out.
  public void WidthRange(string text, out float minWidth, out float maxWidth) {
    WidthRangeOf(record, text ?? "", out minWidth, out maxWidth);
    GC.KeepAlive(this);
  }
}

// The editing state of the text field that holds the keyboard (one at a
// time, like the keyboard focus itself).
public sealed class GuiTextEditor {
  public int controlId;
  public int cursor;
  public int select;

  public bool HasSelection { get { return cursor != select; } }
  public int SelectionStart { get { return Math.Min(cursor, select); } }
  public int SelectionLength { get { return Math.Abs(cursor - select); } }

  internal void Clamp(int length) {
    cursor = Math.Max(0, Math.Min(cursor, length));
    select = Math.Max(0, Math.Min(select, length));
  }

  internal string ReplaceSelection(string text, string insert, int maxLength) {
    int start = SelectionStart;
    string kept = text.Remove(start, SelectionLength);
    if (maxLength >= 0 && kept.Length + insert.Length > maxLength) {
      insert = insert.Substring(0, Math.Max(0, maxLength - kept.Length));
    }
    cursor = select = start + insert.Length;
    return kept.Insert(start, insert);
  }
}

public static partial class Gui {
  // The control-id hint of text fields.
  public const int TextFieldHint = 0x54784631;
  // Key codes and modifier bits of GUI events the text field reads.
  public const int KeyBackspace = 8;
  public const int KeyDelete = 127;
  public const int KeyRight = 275;
  public const int KeyLeft = 276;
  public const int KeyHome = 278;
  public const int KeyEnd = 279;
  public const int ShiftHeld = 0x01;
  public const int ControlHeld = 0x02;
  public const int CommandHeld = 0x08;

  static readonly GuiTextEditor textEditor = new GuiTextEditor();
  static readonly ColorRGBA textCursorColor = new ColorRGBA { r = 1f, g = 1f, b = 1f, a = 1f };
  static readonly ColorRGBA textSelectionColor = new ColorRGBA { r = 0.5f, g = 0.65f, b = 1f, a = 0.5f };

  // The field that holds the keyboard's editing state (its control id is
  // 0 when no field has the keyboard).
  public static GuiTextEditor TextEditor { get { return textEditor; } }

  // A one-line text field: the text after this event (at most `maxLength`
  // characters when it is 0 or more); `Changed` is set when it changed.
  public static string TextField(Rect rect, string text, GuiStyle style = null, int maxLength = -1) {
    text = text ?? "";
    GuiStyle look = style ?? DefaultLook.TextField;
    // A fixed size of the style is the field's size for input as well as
    // for drawing.
    if (look.ForcedWidth != 0f) rect.width = look.ForcedWidth;
    if (look.ForcedHeight != 0f) rect.height = look.ForcedHeight;
    int id = ControlId(TextFieldHint, 1, rect);
    GuiEvent e = GuiEvent.Current;
    if (e == null) return text;
    GuiTextEditor editor = textEditor;
    bool focused = KeyboardControl == id;
    if (focused && editor.controlId != id) {
      // Focus came by Tab, by name or by a press: the cursor goes to the end.
      editor.controlId = id;
      editor.cursor = editor.select = text.Length;
    } else if (!focused && editor.controlId == id) {
      editor.controlId = 0;
    }
    if (editor.controlId == id) editor.Clamp(text.Length);
    Vector2 mouse = e.MousePosition;
    bool inside = mouse.x >= rect.x && mouse.x < rect.x + rect.width && mouse.y >= rect.y &&
                  mouse.y < rect.y + rect.height;
    switch (e.TypeForControl(id)) {
      case 0:  // press
        if (!inside) break;
        KeyboardControl = id;
        CaptureControl = id;
        if (editor.controlId != id) editor.controlId = id;
        editor.cursor = look.IndexAtPoint(rect, text, mouse);
        if ((e.Modifiers & ShiftHeld) == 0) editor.select = editor.cursor;
        e.Use();
        break;
      case 3:  // drag
        if (CaptureControl != id) break;
        editor.cursor = look.IndexAtPoint(rect, text, mouse);
        e.Use();
        break;
      case 1:  // release
        if (CaptureControl != id) break;
        CaptureControl = 0;
        e.Use();
        break;
      case 4:  // key down
        if (!focused) break;
        string edited = text;
        if (EditKey(e, editor, ref edited, maxLength)) {
          if (edited != text) {
            text = edited;
            Changed = true;
          }
          e.Use();
        }
        break;
      case 7:  // repaint
        if (!focused) {
          look.Draw(rect, text, id);
          break;
        }
        InputMethodRequested = true;
        string composing = UserInput.CompositionText;
        if (!string.IsNullOrEmpty(composing)) {
          int at = editor.SelectionStart;
          string shown = text.Remove(at, editor.SelectionLength).Insert(at, composing);
          look.DrawWithSelection(rect, shown, id, at, at + composing.Length, true, textCursorColor,
                                 textSelectionColor);
        } else {
          look.DrawWithSelection(rect, text, id, editor.cursor, editor.select, false, textCursorColor,
                                 textSelectionColor);
        }
        break;
    }
    return text;
  }

  // One key-down event for the field with the keyboard: true when the
  // field took it (the text may then have changed).
  static bool EditKey(GuiEvent e, GuiTextEditor editor, ref string text, int maxLength) {
    bool shift = (e.Modifiers & ShiftHeld) != 0;
    bool command = (e.Modifiers & (ControlHeld | CommandHeld)) != 0;
    int key = e.KeyCode;
    char c = (char)e.Character;
    switch (key) {
      case KeyBackspace:
        if (!editor.HasSelection && editor.cursor > 0) editor.select = editor.cursor - 1;
        text = editor.ReplaceSelection(text, "", -1);
        return true;
      case KeyDelete:
        if (!editor.HasSelection && editor.cursor < text.Length) editor.select = editor.cursor + 1;
        text = editor.ReplaceSelection(text, "", -1);
        return true;
      case KeyLeft:
      case KeyRight:
      case KeyHome:
      case KeyEnd: {
        int target;
        if (key == KeyHome) target = 0;
        else if (key == KeyEnd) target = text.Length;
        else if (!shift && editor.HasSelection) target = key == KeyLeft ? editor.SelectionStart : editor.SelectionStart + editor.SelectionLength;
        else target = Math.Max(0, Math.Min(text.Length, editor.cursor + (key == KeyLeft ? -1 : 1)));
        editor.cursor = target;
        if (!shift) editor.select = target;
        return true;
      }
    }
    if (command && key == 'a') {
      editor.select = 0;
      editor.cursor = text.Length;
      return true;
    }
    if (command && (key == 'c' || key == 'x')) {
      if (editor.HasSelection) {
        ClipboardText = text.Substring(editor.SelectionStart, editor.SelectionLength);
        if (key == 'x') text = editor.ReplaceSelection(text, "", -1);
      }
      return true;
    }
    if (command && key == 'v') {
      string pasted = ClipboardText ?? "";
      // One line: the pasted text ends at its first line break.
      int end = pasted.IndexOfAny(new[] { '\n', '\r' });
      if (end >= 0) pasted = pasted.Substring(0, end);
      text = editor.ReplaceSelection(text, pasted, maxLength);
      return true;
    }
    // Typed characters; Tab and Return belong to the GUI and the caller.
    if (key == 0 && c != '\0' && c != '\t' && c != '\n' && !command) {
      text = editor.ReplaceSelection(text, c.ToString(), maxLength);
      return true;
    }
    return false;
  }
}

}  // namespace Orrery
