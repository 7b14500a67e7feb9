// The bindings of the renderers that make their geometry every frame
// (skinned meshes, lines, trails), called by
// tests/script/runtime/GeometryRendererBindingRuntimeTests.cpp. Each check
// returns "ok" or its failures; misuse raises a script exception and
// changes nothing.
using System;
using System.Collections.Generic;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class GeometryRendererBindingTests {
  static Vector3 V(float x, float y, float z) { return new Vector3(x, y, z); }

  // An arm of two bones over the native test's skin: the renderer and the
  // upper arm at (2, 0, 0), the forearm one unit along, turned 90 degrees
  // about z. Bakes the bent pose into the target.
  public static string Skinned(MeshAsset skin, MeshAsset target) {
    var f = new Failures();
    var arm = new EntityObject("Arm");
    var upper = new EntityObject("Upper");
    var fore = new EntityObject("Fore");
    arm.FindTransform().WorldPosition = V(2, 0, 0);
    upper.FindTransform().WorldPosition = V(2, 0, 0);
    fore.FindTransform().AttachTo(upper.FindTransform(), false);
    fore.FindTransform().PositionInParent = V(1, 0, 0);
    fore.FindTransform().EulerDegreesInParent = V(0, 0, 90);

    SkinnedRendererComponent skinned = SkinnedRendererComponent.AddTo(arm);
    f.Expect(skinned.SharedMesh == null, "no mesh at first");
    f.Expect(skinned.Bones.Length == 0, "no bones at first");
    f.Expect(skinned.RootBone == null, "no root bone at first");
    skinned.SharedMesh = skin;
    f.Expect(skinned.SharedMesh == skin, "the shared mesh");
    skinned.SetBones(new TransformComponent[] { upper.FindTransform(), fore.FindTransform() });
    TransformComponent[] bones = skinned.Bones;
    f.Expect(bones.Length == 2 && bones[0] == upper.FindTransform() && bones[1] == fore.FindTransform(), "the bones");
    skinned.RootBone = fore.FindTransform();
    f.Expect(skinned.RootBone == fore.FindTransform(), "the root bone");
    skinned.BonesPerVertex = 2;
    f.Expect(skinned.BonesPerVertex == 2, "two bones per vertex");
    f.Raises<ArgumentException>(() => skinned.BonesPerVertex = 3, "three bones per vertex");
    f.Raises<ArgumentException>(() => skinned.BonesPerVertex = -1, "-1 bones per vertex");
    f.Expect(skinned.BonesPerVertex == 2, "the bones per vertex after misuse");
    skinned.BonesPerVertex = 4;
    skinned.BoundsFollowPose = true;
    f.Expect(skinned.BoundsFollowPose, "bounds follow the pose");
    skinned.BoundsFollowPose = false;
    f.Expect(!skinned.BoundsFollowPose, "stored bounds");
    skinned.LocalBounds = new CenterExtentBox { center = V(0.5f, 0.5f, 0), extent = V(1, 0.75f, 0.25f) };
    f.Near(skinned.LocalBounds.center, V(0.5f, 0.5f, 0), "local bounds centre");
    f.Near(skinned.LocalBounds.extent, V(1, 0.75f, 0.25f), "local bounds extent");
    f.Raises<ArgumentException>(
        () => skinned.LocalBounds = new CenterExtentBox { center = V(float.NaN, 0, 0), extent = V(1, 1, 1) },
        "bounds that are not numbers");
    f.Near(skinned.LocalBounds.center, V(0.5f, 0.5f, 0), "local bounds after misuse");

    f.Raises<NullReferenceException>(() => skinned.BakeInto(null), "baking into null");
    f.Expect(!skinned.BakeInto(skin), "baking into its own mesh is refused");
    f.Expect(skinned.BakeInto(target), "baked");
    f.Expect(skinned.RootBone == fore.FindTransform(), "the root bone after baking");

    // A bone that is gone reads as null; a null bone is kept as a gap.
    skinned.SetBones(new TransformComponent[] { upper.FindTransform(), null });
    bones = skinned.Bones;
    f.Expect(bones.Length == 2 && bones[0] == upper.FindTransform() && bones[1] == null, "a gap in the bones");
    skinned.RootBone = null;
    f.Expect(skinned.RootBone == null, "no root bone");
    skinned.SharedMesh = null;
    f.Expect(skinned.SharedMesh == null, "no mesh");
    return f.Text;
  }

  public static string Lines() {
    var f = new Failures();
    var holder = new EntityObject("Line");
    LineRendererComponent line = LineRendererComponent.AddTo(holder);
    f.Expect(line.PointCount == 2, "a new line has two points");
    line.PointCount = 3;
    f.Near(line.GetPoint(2), V(0, 0, 0), "a new point");
    line.SetPoint(0, V(-1, 0, 0));
    line.SetPoint(2, V(4, 5, 6));
    f.Near(line.GetPoint(2), V(4, 5, 6), "the last point");
    f.Near(line.GetPoint(0), V(-1, 0, 0), "the first point");
    f.Raises<IndexOutOfRangeException>(() => line.SetPoint(3, V(9, 9, 9)), "a point at the count");
    f.Raises<IndexOutOfRangeException>(() => line.SetPoint(-1, V(9, 9, 9)), "a point at -1");
    f.Raises<IndexOutOfRangeException>(() => line.GetPoint(3), "reading a point at the count");
    f.Raises<ArgumentException>(() => line.PointCount = -2, "a negative count");
    f.Expect(line.PointCount == 3, "the count after misuse");
    line.InWorldSpace = false;
    f.Expect(!line.InWorldSpace, "local space");
    line.InWorldSpace = true;
    f.Expect(line.InWorldSpace, "world space");
    line.SetWidths(0.5f, 2f);
    f.Raises<ArgumentException>(() => line.SetWidths(float.NaN, 1f), "a width that is not a number");
    line.SetColours(new ColorRGBA { r = 1, g = 0, b = 0, a = 1 }, new ColorRGBA { r = 0, g = 0, b = 1, a = 0.5f });
    return f.Text;
  }

  public static string Trails() {
    var f = new Failures();
    var holder = new EntityObject("Comet");
    TrailRendererComponent trail = TrailRendererComponent.AddTo(holder);
    trail.Lifetime = 2.5f;
    f.Near(trail.Lifetime, 2.5f, "the lifetime");
    trail.StartWidth = 0.75f;
    trail.EndWidth = 0.125f;
    f.Near(trail.StartWidth, 0.75f, "the start width");
    f.Near(trail.EndWidth, 0.125f, "the end width");
    f.Raises<ArgumentException>(() => trail.Lifetime = -1f, "a negative lifetime");
    f.Raises<ArgumentException>(() => trail.Lifetime = float.NaN, "a lifetime that is not a number");
    f.Raises<ArgumentException>(() => trail.EndWidth = float.PositiveInfinity, "an endless width");
    f.Near(trail.Lifetime, 2.5f, "the lifetime after misuse");
    f.Near(trail.EndWidth, 0.125f, "the end width after misuse");
    trail.DestroyWhenDone = true;
    f.Expect(trail.DestroyWhenDone, "destroyed when done");
    trail.DestroyWhenDone = false;
    f.Expect(!trail.DestroyWhenDone, "kept when done");
    f.Expect(trail.PointCount == 0, "no points before it moves");
    return f.Text;
  }
}

}  // namespace ScriptTests
