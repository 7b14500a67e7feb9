// The screen element, world text and font entries through the generated
// bindings, called by tests/bindings/runtime/TextsBindingRuntimeTests.cpp,
// which sets a 320 x 200 screen and makes the fonts first: a dynamic font
// over DejaVu Sans and a static font of two records. Each check returns
// "ok" or its failures.
using System;
using System.Reflection;
using System.Runtime.Serialization;
using Orrery;

namespace ScriptTests {

public static class TextsBindingTests {
  static ScreenImageElement picture;
  static ScreenTextElement caption;
  static ScreenElementLayer layer;

  // An image covering x 120..200, y 50..150 of the 320 x 200 screen: its
  // position is the centre in screen units, its scale the size.
  static ScreenImageElement MakePicture(string name, float z) {
    var entity = new EntityObject(name);
    entity.FindTransform().WorldPosition = new Vector3(0.5f, 0.5f, z);
    entity.FindTransform().ScaleInParent = new Vector3(0.25f, 0.5f, 1f);
    return (ScreenImageElement)entity.AttachComponent("ScreenImageElement");
  }

  public static string ImageRectangleAndHitTests() {
    var f = new Failures();
    picture = MakePicture("Picture", 0f);
    Rect r = picture.GetScreenRect(null);
    f.Near(r.x, 120f, "x");
    f.Near(r.y, 50f, "y");
    f.Near(r.width, 80f, "width");
    f.Near(r.height, 100f, "height");
    f.Expect(picture.HitTest(new Vector2(120f, 60f)), "the left edge is inside");
    f.Expect(picture.HitTest(new Vector2(130f, 50f)), "the top edge is inside");
    f.Expect(!picture.HitTest(new Vector2(200f, 60f)), "the right edge is outside");
    f.Expect(!picture.HitTest(new Vector2(130f, 150f)), "the bottom edge is outside");
    f.Expect(!picture.HitTest(new Vector2(119.9f, 60f)), "left of the left edge");
    f.Expect(picture.HitTest(new Vector2(199.9f, 149.9f)), "just inside the far corner");
    // The inset moves the rectangle in pixels.
    picture.PixelInset = new Rect { x = -20f, y = 5f, width = 10f, height = 0f };
    Rect inset = picture.PixelInset;
    f.Near(inset.x, -20f, "inset x read back");
    f.Near(inset.width, 10f, "inset width read back");
    r = picture.GetScreenRect(null);
    f.Near(r.x, 100f, "x with the inset");
    f.Near(r.width, 90f, "width with the inset");
    f.Near(r.y, 55f, "y with the inset");
    f.Near(r.height, 100f, "height with the inset (the inset moves both edges by its y)");
    picture.PixelInset = new Rect();
    return f.Text;
  }

  public static string ImageColourTextureAndBorder(ImageTexture texture) {
    var f = new Failures();
    var image = MakePicture("Framed", 0f);
    image.Color = new ColorRGBA { r = 0.25f, g = 0.5f, b = 0.75f, a = 1f };
    f.Near(image.Color, new ColorRGBA { r = 0.25f, g = 0.5f, b = 0.75f, a = 1f }, "the colour");
    f.Same(image.Texture, null, "no texture at first");
    image.Texture = texture;
    f.Same(image.Texture, texture, "the texture");
    image.Texture = null;
    f.Same(image.Texture, null, "the texture cleared");

    var border = new EdgeOffsets { Left = 3, Right = 4, Top = 5, Bottom = 6 };
    image.Border = border;
    EdgeOffsets first = image.Border;
    EdgeOffsets second = image.Border;
    f.Expect(!ReferenceEquals(first, second), "two reads give two objects");
    f.Ints(new[] { first.Left, first.Right, first.Top, first.Bottom }, new[] { 3, 4, 5, 6 }, "the first read");
    f.Ints(new[] { second.Left, second.Right, second.Top, second.Bottom }, new[] { 3, 4, 5, 6 }, "the second read");
    // A copy: changing what was read changes nothing on the element.
    first.Left = 99;
    f.Same(image.Border.Left, 3, "the border after changing a read copy");
    f.Raises<NullReferenceException>(() => image.Border = null, "a null border");
    var released = new EdgeOffsets();
    released.Release();
    f.Raises<NullReferenceException>(() => image.Border = released, "a released border");
    f.Same(image.Border.Right, 4, "the border after misuse");
    ScreenImageElement none = null;
    f.Raises<NullReferenceException>(() => none.Color = new ColorRGBA(), "a null element");
    return f.Text;
  }

  public static string TextElementFields(FontAsset dynamicFont) {
    var f = new Failures();
    var entity = new EntityObject("Caption");
    caption = (ScreenTextElement)entity.AttachComponent("ScreenTextElement");
    caption.Text = "Orbit <b>42</b>";
    f.Same(caption.Text, "Orbit <b>42</b>", "the text");
    caption.Alignment = 65537;
    f.Same(caption.Alignment, 1, "65537 is stored as 1");
    caption.Anchor = 4;
    f.Same(caption.Anchor, 4, "the anchor");
    caption.Anchor = -65532;
    f.Same(caption.Anchor, 4, "-65532 is stored as 4");
    caption.TabSize = 24f;
    f.Near(caption.TabSize, 24f, "the tab size");
    caption.LineSpacing = 1.5f;
    f.Near(caption.LineSpacing, 1.5f, "the line spacing");
    f.Raises<ArgumentException>(() => caption.LineSpacing = float.NaN, "a NaN line spacing");
    f.Near(caption.LineSpacing, 1.5f, "the line spacing after misuse");
    caption.FontSize = 18;
    caption.FontStyle = 2;
    f.Same(caption.FontSize, 18, "the font size");
    f.Same(caption.FontStyle, 2, "the font style");
    caption.PixelOffset = new Vector2(3f, -7f);
    f.Near(caption.PixelOffset.x, 3f, "offset x");
    f.Near(caption.PixelOffset.y, -7f, "offset y");
    f.Expect(caption.ParsesMarkup, "markup on by default");
    caption.ParsesMarkup = false;
    f.Expect(!caption.ParsesMarkup, "markup off");
    caption.SnapsToPixels = false;
    f.Expect(!caption.SnapsToPixels, "no pixel snapping");
    f.Expect(caption.Font != dynamicFont, "not the dynamic font before it is set");
    caption.Font = dynamicFont;
    f.Same(caption.Font, dynamicFont, "the font");
    caption.Font = null;
    f.Expect(caption.Font != dynamicFont, "the default font again");
    caption.Font = dynamicFont;
    return f.Text;
  }

  // A font wrapper made by reflection that names a material: the native
  // class check refuses it with one report and the font stays.
  public static string AFontThatIsAMaterialIsRefused(MaterialAsset material, FontAsset dynamicFont) {
    var f = new Failures();
    var forged = (FontAsset)FormatterServices.GetUninitializedObject(typeof(FontAsset));
    typeof(ObjectBase).GetField("instanceId", BindingFlags.NonPublic | BindingFlags.Instance)
        .SetValue(forged, material.InstanceId);
    f.Quiet(() => caption.Font = forged, "a material as the text element's font");
    f.Same(caption.Font, dynamicFont, "the text element's font stays");
    var entity = new EntityObject("Label");
    var label = (WorldTextComponent)entity.AttachComponent("WorldTextComponent");
    label.Font = dynamicFont;
    f.Quiet(() => label.Font = forged, "a material as the world text's font");
    f.Same(label.Font, dynamicFont, "the world text's font stays");
    return f.Text;
  }

  public static WorldTextComponent MakeWorldText(FontAsset dynamicFont) {
    var entity = new EntityObject("Sign");
    var label = (WorldTextComponent)entity.AttachComponent("WorldTextComponent");
    label.Font = dynamicFont;
    label.Text = "Orrery";
    return label;
  }

  public static string WorldTextSameText(WorldTextComponent label) {
    label.Text = "Orrery";
    return label.Text == "Orrery" ? "ok" : "the text is " + label.Text;
  }

  public static string WorldTextFields(WorldTextComponent label) {
    var f = new Failures();
    label.Text = "Orrery 42";
    f.Same(label.Text, "Orrery 42", "the text");
    label.FontSize = 20;
    label.FontStyle = 1;
    label.DepthOffset = -0.5f;
    label.Alignment = 2;
    label.Anchor = 7;
    label.CharacterSize = 0.25f;
    label.TabSize = 8f;
    label.LineSpacing = 1.25f;
    label.ParsesMarkup = false;
    f.Same(label.FontSize, 20, "the font size");
    f.Same(label.FontStyle, 1, "the font style");
    f.Near(label.DepthOffset, -0.5f, "the depth offset");
    f.Same(label.Alignment, 2, "the alignment");
    f.Same(label.Anchor, 7, "the anchor");
    f.Near(label.CharacterSize, 0.25f, "the character size");
    f.Near(label.TabSize, 8f, "the tab size");
    f.Near(label.LineSpacing, 1.25f, "the line spacing");
    f.Expect(!label.ParsesMarkup, "markup off");
    f.Raises<ArgumentException>(() => label.CharacterSize = float.PositiveInfinity, "an infinite character size");
    f.Near(label.CharacterSize, 0.25f, "the character size after misuse");
    return f.Text;
  }

  // Atlas rectangles run from the top down: their height is negative.
  public static string DynamicFontCharacters(FontAsset font) {
    var f = new Failures();
    f.Expect(!font.HasCharacter((char)31), "31 is not a character of a dynamic font");
    f.Expect(font.HasCharacter(' '), "32 is");
    f.Expect(font.HasCharacter('\u4e2d'), "any code above 32 is");
    FontGlyphRecord glyph;
    f.Expect(!font.GetGlyph('Q', out glyph, 0, 0), "Q is not in the atlas before it is requested");
    font.RequestCharacters("QRQ", 0, 0);
    f.Expect(font.GetGlyph('Q', out glyph, 0, 0), "Q after the request");
    f.Same(glyph.index, (int)'Q', "the glyph's index is the character");
    f.Expect(glyph.width > 0f, "Q moves the pen");
    f.Expect(glyph.atlasRect.width > 0f && glyph.atlasRect.height != 0f,
             "Q has a place in the atlas (" + glyph.atlasRect.x + ", " + glyph.atlasRect.y + ", " +
             glyph.atlasRect.width + ", " + glyph.atlasRect.height + ")");
    f.Expect(glyph.quadRect.width > 0f, "Q has a quad");
    f.Expect(font.GetGlyph('R', out glyph, 0, 0), "R after the request");
    f.Expect(!font.GetGlyph('S', out glyph, 0, 0), "S was not requested");
    string[] names = font.FontNames;
    f.Same(string.Join("|", names), "DejaVu Sans", "the font's own name");
    font.FontNames = new[] { "DejaVu Sans", "DejaVu Serif" };
    names = font.FontNames;
    f.Same(string.Join("|", names), "DejaVu Sans|DejaVu Serif", "the names");
    f.Raises<ArgumentException>(() => font.FontNames = new[] { "DejaVu Sans", null }, "a null name");
    f.Same(font.FontNames.Length, 2, "the names after misuse");
    return f.Text;
  }

  public static string StaticFontRecords(FontAsset font, MaterialAsset material) {
    var f = new Failures();
    FontGlyphRecord[] records = font.Glyphs;
    f.Same(records.Length, 2, "two records");
    f.Same(records[0].index, 65, "the first record's index");
    f.Near(records[0].width, 7f, "the first record's width");
    f.Expect(records[1].rotated, "the second record is turned");
    f.Expect(font.HasCharacter('A'), "A is held");
    f.Expect(!font.HasCharacter('C'), "C is not");
    // Names belong to dynamic fonts: reported, nothing kept.
    f.Quiet(() => font.FontNames = new[] { "DejaVu Sans" }, "names of a static font");
    f.Same(font.FontNames.Length, 0, "a static font keeps no names");
    var replaced = new FontGlyphRecord[3];
    for (int i = 0; i < 3; ++i) {
      replaced[i].index = 67 + i;
      replaced[i].width = 5f + i;
      replaced[i].atlasRect = new Rect { x = 0.25f * i, y = 0f, width = 0.25f, height = 0.5f };
      replaced[i].quadRect = new Rect { x = 0f, y = -1f, width = 4f, height = 8f };
    }
    replaced[2].rotated = true;
    font.Glyphs = replaced;
    f.Expect(!font.HasCharacter('A'), "A is gone after the records were replaced");
    f.Expect(font.HasCharacter('D'), "D is held after the records were replaced");
    FontGlyphRecord glyph;
    f.Expect(font.GetGlyph('E', out glyph, 0, 0), "E's glyph");
    f.Near(glyph.width, 7f, "E's width");
    f.Near(glyph.atlasRect.x, 0.5f, "E's place in the atlas");
    f.Expect(glyph.rotated, "E is turned");
    records = font.Glyphs;
    f.Same(records.Length, 3, "three records read back");
    f.Near(records[1].atlasRect.x, 0.25f, "the second record read back");
    replaced[1].width = float.NaN;
    f.Raises<ArgumentException>(() => font.Glyphs = replaced, "a record that is not a number");
    f.Same(font.Glyphs.Length, 3, "the records after misuse");
    f.Same(font.Material, null, "no material at first");
    font.Material = material;
    f.Same(font.Material, material, "the material");
    return f.Text;
  }

  public static ScreenImageElement MakeLayerScene() {
    var view = new EntityObject("View");
    CameraComponent.AddTo(view);
    layer = (ScreenElementLayer)view.AttachComponent("ScreenElementLayer");
    picture = MakePicture("Back", 0f);
    return MakePicture("Front", 1f);
  }

  public static string LayerHitTests(ScreenImageElement front) {
    var f = new Failures();
    f.Expect(layer != null, "the camera's layer");
    if (layer == null) return f.Text;
    f.Same(layer.HitTest(new Vector2(150f, 100f)), front, "the front element is hit");
    f.Same(layer.HitTest(new Vector2(10f, 10f)), null, "nothing outside the elements");
    return f.Text;
  }
}

}  // namespace ScriptTests
