// The visibility boxes' entries through the generated bindings, called by
// tests/bindings/runtime/VisibilityBoxesBindingRuntimeTests.cpp: an area
// box's stored open flag and its box, a volume box's box; a size or centre
// that is not a number is refused with one misuse report (the native test
// counts them) and changes nothing.
using System;
using Orrery;

namespace ScriptTests {

public static class VisibilityBoxesBindingTests {
  public static string AreaBoxOpenFlagAndBox() {
    var f = new Failures();
    var entity = new EntityObject("Door");
    VisibilityAreaBox door = VisibilityAreaBox.AddTo(entity);
    f.Expect(door != null, "the box was added");
    f.Same(door.Open, true, "open at first");
    door.Open = false;
    f.Same(door.Open, false, "closed");
    door.Open = true;
    f.Same(door.Open, true, "open again");
    f.Near(door.Size, new Vector3(1, 1, 1), "size at first");
    door.Center = new Vector3(1, 2, 3);
    door.Size = new Vector3(2, 3, 0.5f);
    f.Near(door.Center, new Vector3(1, 2, 3), "centre");
    f.Near(door.Size, new Vector3(2, 3, 0.5f), "size");
    door.Size = new Vector3(float.NaN, 1, 1);
    f.Near(door.Size, new Vector3(2, 3, 0.5f), "a size that is not a number is refused");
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
