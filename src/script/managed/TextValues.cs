// Fonts' glyph records and character questions as scripts see them.
using System;
using System.Runtime.InteropServices;

namespace Orrery {

// One glyph of a font: where its picture lies in the font's atlas, where
// its quad lies around the pen, how far the pen moves after it, and the
// size and style it was made for (0, 0: the font's own).
[StructLayout(LayoutKind.Sequential)]
public struct FontGlyphRecord {
  public int index;
  public Rect atlasRect;
  public Rect quadRect;
  public float width;
  public int size;
  public int style;
  // The picture lies turned by a quarter in the atlas.
  [MarshalAs(UnmanagedType.U1)] public bool rotated;
}

public partial class ScreenTextElement {
  // The element's font; reads give the built-in default font when it has
  // none of its own.
  public FontAsset Font { get { return FontObject; } set { SetFontId(value); } }
}

public partial class WorldTextComponent {
  public FontAsset Font { get { return FontObject; } set { SetFontId(value); } }
}

public partial class FontAsset {
  // Whether the font can draw the character.
  public bool HasCharacter(char character) { return HasCharacterCode(character); }

  // The character's glyph at the size and style; false when the font holds
  // none (a dynamic font holds only what was requested).
  public bool GetGlyph(char character, out FontGlyphRecord glyph, int size = 0, int style = 0) {
    return GlyphOfCode(character, out glyph, size, style);
  }
}

}  // namespace Orrery
