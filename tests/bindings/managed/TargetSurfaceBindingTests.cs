// Render-texture surfaces handed to scripts and render targets set from
// them, through the generated bindings; called by tests/script/runtime/
// TargetSurfaceBindingRuntimeTests.cpp on a device whose surfaces are
// records. Misuse is reported by the engine, never raised: each refused
// call here must leave the target it found.
using System;
using System.Collections.Generic;
using Orrery;

namespace ScriptTests {

public static class TargetSurfaceBindingTests {
  sealed class Failures {
    readonly List<string> items = new List<string>();
    public void Same(object actual, object expected, string what) {
      if (!Equals(actual, expected)) items.Add(what + ": " + actual + " instead of " + expected);
    }
    public void Quiet(Action call, string what) {
      try {
        call();
      } catch (Exception e) {
        items.Add(what + " raised " + e.GetType().Name);
      }
    }
    public string Text { get { return items.Count == 0 ? "ok" : string.Join("; ", items.ToArray()); } }
  }

  static RenderTargetTexture Target(string name, int width, int height) {
    var target = new RenderTargetTexture(width, height);
    target.ObjectName = name;
    return target;
  }

  // Leaves the colour of "Picture" bound with the depth of "Occluders" (the
  // native side looks at the device afterwards).
  public static string ColourOfOneWithDepthOfAnother() {
    var f = new Failures();
    var picture = Target("Picture", 48, 32);
    var occluders = Target("Occluders", 48, 32);
    f.Same(picture.IsCreated, false, "not created at first");
    TargetSurface color = picture.ColorSurface;
    f.Same(picture.IsCreated, true, "created when its surface is asked for");
    f.Same(color.Texture, picture, "the colour surface's texture");
    f.Same(color.IsScreen, false, "a texture's surface is not the screen");
    TargetSurface depth = occluders.DepthSurface;
    f.Same(depth.Texture, occluders, "the depth surface's texture");
    f.Same(Drawing.ActiveColorSurface.IsScreen, true, "the screen before");

    f.Quiet(() => Drawing.SetTargetSurfaces(color, depth), "set");
    f.Same(RenderTargetTexture.Active, picture, "the colour's texture is the active one");
    f.Same(Drawing.ActiveColorSurface, color, "the active colour surface");
    f.Same(Drawing.ActiveDepthSurface, depth, "the active depth surface");
    f.Same(Drawing.ActiveDepthSurface.Texture, occluders, "the active depth surface's texture");
    // What was read back sets the same target again.
    f.Quiet(() => Drawing.SetTargetSurfaces(Drawing.ActiveColorSurface, Drawing.ActiveDepthSurface), "set again");
    f.Same(Drawing.ActiveDepthSurface, depth, "still the other texture's depth");
    return f.Text;
  }

  // Three colour surfaces with the depth of the first, then the screen.
  public static string SeveralColoursThenTheScreen() {
    var f = new Failures();
    f.Same(Drawing.TargetColorSurfaceLimit, 4, "the colour surface limit");
    var albedo = Target("Albedo", 64, 32);
    var normals = Target("Normals", 64, 32);
    var speculars = Target("Speculars", 64, 32);
    var colors = new TargetSurface[] {albedo.ColorSurface, normals.ColorSurface, speculars.ColorSurface};
    f.Quiet(() => Drawing.SetTargetSurfaces(colors, albedo.DepthSurface), "three colours");
    f.Same(RenderTargetTexture.Active, albedo, "the first colour's texture is the active one");
    f.Same(Drawing.ActiveColorSurface, colors[0], "the first colour surface");
    f.Quiet(() => Drawing.SetTargetSurfaces(new TargetSurface(), new TargetSurface()), "the screen");
    f.Same(RenderTargetTexture.Active, null, "no active texture");
    f.Same(Drawing.ActiveColorSurface.IsScreen, true, "the screen's colour");
    f.Same(Drawing.ActiveDepthSurface.IsScreen, true, "the screen's depth");
    f.Quiet(() => Drawing.SetTargetSurfaces(colors, albedo.DepthSurface), "three colours again");
    f.Quiet(() => Drawing.SetTargetSurfaces(new TargetSurface[] {new TargetSurface()}, new TargetSurface()),
            "the screen from an array");
    f.Same(RenderTargetTexture.Active, null, "no active texture after the array");
    return f.Text;
  }

  // Ten refused calls, each reported once by the engine; the target set
  // first stays.
  public static string RefusedSurfaces() {
    var f = new Failures();
    var kept = Target("Kept", 64, 32);
    var small = Target("Small", 32, 32);
    var released = Target("Released", 64, 32);
    var destroyed = Target("Destroyed", 64, 32);
    TargetSurface keptColor = kept.ColorSurface;
    TargetSurface keptDepth = kept.DepthSurface;
    TargetSurface releasedColor = released.ColorSurface;
    TargetSurface releasedDepth = released.DepthSurface;
    released.Release();
    TargetSurface destroyedColor = destroyed.ColorSurface;
    TargetSurface destroyedDepth = destroyed.DepthSurface;
    ObjectBase.DestroyNow(destroyed);
    Drawing.SetTargetSurfaces(keptColor, keptDepth);
    var five = new TargetSurface[] {keptColor, keptColor, keptColor, keptColor, keptColor};
    var calls = new KeyValuePair<string, Action>[] {
      new KeyValuePair<string, Action>("a released texture", () => Drawing.SetTargetSurfaces(releasedColor, releasedDepth)),
      new KeyValuePair<string, Action>("a destroyed texture", () => Drawing.SetTargetSurfaces(destroyedColor, keptDepth)),
      new KeyValuePair<string, Action>("a colour surface as depth", () => Drawing.SetTargetSurfaces(keptColor, keptColor)),
      new KeyValuePair<string, Action>("a depth surface as colour", () => Drawing.SetTargetSurfaces(keptDepth, keptDepth)),
      new KeyValuePair<string, Action>("sizes that differ", () => Drawing.SetTargetSurfaces(keptColor, small.DepthSurface)),
      new KeyValuePair<string, Action>("an empty array", () => Drawing.SetTargetSurfaces(new TargetSurface[0], keptDepth)),
      new KeyValuePair<string, Action>("no array", () => Drawing.SetTargetSurfaces((TargetSurface[]) null, keptDepth)),
      new KeyValuePair<string, Action>("five colours", () => Drawing.SetTargetSurfaces(five, keptDepth)),
      new KeyValuePair<string, Action>("colour without depth", () => Drawing.SetTargetSurfaces(keptColor, new TargetSurface())),
      new KeyValuePair<string, Action>("depth without colour", () => Drawing.SetTargetSurfaces(new TargetSurface(), keptDepth)),
    };
    foreach (var call in calls) {
      f.Quiet(call.Value, call.Key);
      f.Same(RenderTargetTexture.Active, kept, call.Key + ": the active texture");
      f.Same(Drawing.ActiveColorSurface, keptColor, call.Key + ": the colour surface");
      f.Same(Drawing.ActiveDepthSurface, keptDepth, call.Key + ": the depth surface");
    }
    // Made again, a texture's surfaces are new: the old records stay refused.
    released.Create();
    f.Same(released.ColorSurface.Equals(releasedColor), false, "new surfaces after creating again");
    return f.Text;
  }
}

}  // namespace ScriptTests
