// The flare, projector and visibility box entries through the generated
// bindings, called by tests/bindings/runtime/
// FlaresProjectorsAndBoxesBindingRuntimeTests.cpp: a flare's brightness,
// colour and asset, a projector's eight properties written straight into
// its fields, an area box's stored open flag and a volume box's box; a
// value that is not a number is refused with one misuse report (the native
// test counts them) and changes nothing.
using System;
using Orrery;

namespace ScriptTests {

public static class FlaresProjectorsAndBoxesBindingTests {
  public static string FlareBrightnessColourAndAsset() {
    var f = new Failures();
    var entity = new EntityObject("Flare");
    ScreenFlare flare = ScreenFlare.AddTo(entity);
    f.Expect(flare != null, "the flare was added");
    f.Same(flare.Flare, null, "no asset at first");
    flare.Brightness = 2.5f;
    f.Near(flare.Brightness, 2.5f, "brightness");
    flare.Color = new ColorRGBA {r = 0.25f, g = 0.5f, b = 0.75f, a = 1};
    f.Near(flare.Color, new ColorRGBA {r = 0.25f, g = 0.5f, b = 0.75f, a = 1}, "colour");
    flare.Flare = null;
    f.Same(flare.Flare, null, "no asset set");
    flare.Brightness = float.NaN;
    f.Near(flare.Brightness, 2.5f, "a brightness that is not a number is refused");
    ObjectBase.DestroyNow(entity);
    return f.Text;
  }

  public static string ProjectorFields() {
    var f = new Failures();
    var entity = new EntityObject("Projector");
    TextureProjector projector = TextureProjector.AddTo(entity);
    f.Expect(projector != null, "the projector was added");
    // A near distance above the far one is kept as it is.
    projector.FarClip = 2;
    projector.NearClip = 5;
    f.Near(projector.NearClip, 5, "near");
    f.Near(projector.FarClip, 2, "far");
    projector.FieldOfView = 35;
    projector.Aspect = 1.5f;
    projector.Orthographic = true;
    projector.OrthographicHalfHeight = 4;
    projector.ExcludedLayers = 0x30;
    projector.Material = null;
    f.Near(projector.FieldOfView, 35, "field of view");
    f.Near(projector.Aspect, 1.5f, "aspect");
    f.Same(projector.Orthographic, true, "orthographic");
    f.Near(projector.OrthographicHalfHeight, 4, "half height");
    f.Same(projector.ExcludedLayers, 0x30, "excluded layers");
    f.Same(projector.Material, null, "no material");
    projector.FieldOfView = float.PositiveInfinity;
    f.Near(projector.FieldOfView, 35, "a field of view at infinity is refused");
    ObjectBase.DestroyNow(entity);
    return f.Text;
  }

  public static string AreaBoxOpenFlag() {
    var f = new Failures();
    var entity = new EntityObject("Door");
    VisibilityAreaBox door = VisibilityAreaBox.AddTo(entity);
    f.Expect(door != null, "the box was added");
    f.Same(door.Open, true, "open at first");
    door.Open = false;
    f.Same(door.Open, false, "closed");
    door.Open = true;
    f.Same(door.Open, true, "open again");
    ObjectBase.DestroyNow(entity);
    return f.Text;
  }

  public static string VolumeBoxBox() {
    var f = new Failures();
    var entity = new EntityObject("Volume");
    VisibilityVolumeBox volume = VisibilityVolumeBox.AddTo(entity);
    f.Expect(volume != null, "the box was added");
    f.Near(volume.Size, new Vector3(1, 1, 1), "size at first");
    f.Near(volume.Center, new Vector3(0, 0, 0), "centre at first");
    volume.Center = new Vector3(-4, 0.5f, 9);
    volume.Size = new Vector3(10, 4, 6);
    f.Near(volume.Center, new Vector3(-4, 0.5f, 9), "centre");
    f.Near(volume.Size, new Vector3(10, 4, 6), "size");
    volume.Center = new Vector3(0, float.PositiveInfinity, 0);
    f.Near(volume.Center, new Vector3(-4, 0.5f, 9), "a centre at infinity is refused");
    ObjectBase.DestroyNow(entity);
    return f.Text;
  }
}

}  // namespace ScriptTests
