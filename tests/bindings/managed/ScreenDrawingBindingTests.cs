// Screen-texture drawing and random-write targets through the generated
// bindings, called by tests/script/runtime/ScreenDrawingBindingRuntimeTests.cpp
// on the null device: textures drawn whole and in nine parts, misuse
// (no texture, negative borders, rectangles that are not numbers, indices
// outside the targets) reported once each and never raised.
using System;
using System.Collections.Generic;
using Orrery;

namespace ScriptTests {

public static class ScreenDrawingBindingTests {
  public static string TexturesDrawn() {
    var f = new Failures();
    var picture = new ImageTexture(16, 8, 4, false);
    var screen = new Rect {x = 6, y = 5, width = 40, height = 30};
    f.Quiet(() => Drawing.DrawTexture(screen, picture), "whole");
    f.Quiet(() => Drawing.DrawTexture(screen, picture, (MaterialAsset) null), "whole, default material");
    f.Quiet(() => Drawing.DrawTexture(screen, picture, 3, 5, 2, 4), "nine parts");
    f.Quiet(() => Drawing.DrawTexture(screen, picture, new Rect {x = 0, y = 0, width = 0.5f, height = 1}, 3, 5, 2, 4,
                                      new ColorRGBA32 {r = 255, g = 255, b = 255, a = 255}, null), "nine parts of a part");
    ObjectBase.DestroyNow(picture);
    return f.Text;
  }

  // Four reports: no texture, a negative border, a border past the limit
  // and a rectangle that is not a number.
  public static string TextureMisuse() {
    var f = new Failures();
    var picture = new ImageTexture(16, 8, 4, false);
    var screen = new Rect {x = 6, y = 5, width = 40, height = 30};
    f.Quiet(() => Drawing.DrawTexture(screen, null), "no texture");
    f.Quiet(() => Drawing.DrawTexture(screen, picture, 3, -1, 2, 4), "a negative border");
    f.Quiet(() => Drawing.DrawTexture(screen, picture, 3, 5, 20000, 4), "a border past the limit");
    f.Quiet(() => Drawing.DrawTexture(new Rect {x = float.NaN, y = 5, width = 40, height = 30}, picture), "a rectangle that is not a number");
    ObjectBase.DestroyNow(picture);
    return f.Text;
  }

  // The native side offers two targets: index 1 is taken, index 2 is
  // reported by the device check and index 8 by the entry's range check.
  public static string RandomWriteTargets() {
    var f = new Failures();
    f.Same(Drawing.RandomWriteTargetCount, 2, "two targets offered");
    var target = new RenderTargetTexture(16, 8);
    f.Same(target.RandomWrite, false, "not a random-write texture at first");
    target.RandomWrite = true;
    f.Same(target.RandomWrite, true, "a random-write texture");
    f.Same(target.TexelOffset.x, 0.0f, "no texel offset on this device");
    f.Quiet(() => Drawing.SetRandomWriteTarget(1, target), "index 1");
    f.Quiet(() => Drawing.SetRandomWriteTarget(1, null), "index 1 emptied");
    f.Quiet(() => Drawing.SetRandomWriteTarget(2, target), "index 2");
    f.Quiet(() => Drawing.SetRandomWriteTarget(8, target), "index 8");
    f.Quiet(() => Drawing.ClearRandomWriteTargets(), "cleared");
    ObjectBase.DestroyNow(target);
    return f.Text;
  }

  // Render textures turned off, then on again (the native side looks
  // between the two).
  public static string RenderTexturesTurnedOff() {
    Drawing.EnableRenderTextures(false);
    return "ok";
  }
  public static string RenderTexturesTurnedOn() {
    Drawing.EnableRenderTextures(true);
    return "ok";
  }

  // Two pictures and a null packed into a third, then two larger ones into
  // at most 32 x 32 pixels; a bad padding raises.
  public static string AtlasPacking() {
    var f = new Failures();
    var wide = new ImageTexture(8, 2, 4, false);
    var square = new ImageTexture(4, 4, 4, false);
    var atlas = new ImageTexture(1, 1, 4, false);
    Rect[] places = atlas.PackTextures(new[] {wide, null, square}, 1, 64, false);
    f.Same(places.Length, 3, "one place per picture");
    if (places.Length == 3) {
      f.Same(places[1].width, 0.0f, "the null's place is empty");
      // Each place keeps its picture's shape in the atlas's pixels.
      f.Same(Math.Round(places[0].width * atlas.Width), 8.0, "the wide picture's width");
      f.Same(Math.Round(places[0].height * atlas.Height), 2.0, "the wide picture's height");
      f.Same(Math.Round(places[2].width * atlas.Width), 4.0, "the square's width");
      bool apart = places[0].x + places[0].width <= places[2].x || places[2].x + places[2].width <= places[0].x ||
                   places[0].y + places[0].height <= places[2].y || places[2].y + places[2].height <= places[0].y;
      f.Same(apart, true, "the places do not overlap");
    }
    f.Same(atlas.IsReadable, true, "still readable");
    // Too large for 32 pixels: the pictures are shrunk into the largest
    // size, and the atlas keeps no readable copy when asked.
    var large = new ImageTexture(64, 16, 4, false);
    var larger = new ImageTexture(32, 32, 4, false);
    f.Same(atlas.PackTextures(new[] {large, larger}, 0, 32, true).Length, 2, "two places in 32 pixels");
    f.Same(atlas.Width <= 32 && atlas.Height <= 32, true, "within the largest size");
    ObjectBase.DestroyNow(large);
    ObjectBase.DestroyNow(larger);
    f.Same(atlas.IsReadable, false, "no longer readable");
    try {
      atlas.PackTextures(new[] {wide}, -1, 64, false);
      f.Same("accepted", "raised", "a negative padding");
    } catch (ArgumentException) {
    }
    ObjectBase.DestroyNow(wide);
    ObjectBase.DestroyNow(square);
    ObjectBase.DestroyNow(atlas);
    return f.Text;
  }

  // A device without targets: any index is reported.
  public static string NoRandomWriteTargets() {
    var f = new Failures();
    f.Same(Drawing.RandomWriteTargetCount, 0, "no targets offered");
    var target = new RenderTargetTexture(16, 8);
    f.Quiet(() => Drawing.SetRandomWriteTarget(0, target), "index 0");
    ObjectBase.DestroyNow(target);
    return f.Text;
  }
}

}  // namespace ScriptTests
