// The transform and frame clock bindings, called by
// tests/script/runtime/TransformsBindingRuntimeTests.cpp with transforms the
// native test made. Each method returns a text the native test checks.
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class TransformsBindingTests {
  static string F(float value) {
    // Rounded, and -0 written as 0.
    return ((float)Math.Round(value, 3) + 0f).ToString(CultureInfo.InvariantCulture);
  }
  static string F(Vector3 v) { return "(" + F(v.x) + " " + F(v.y) + " " + F(v.z) + ")"; }
  static string F(Quaternion q) { return "(" + F(q.x) + " " + F(q.y) + " " + F(q.z) + " " + F(q.w) + ")"; }
  static string F(Matrix4x4 m) {
    return "[" + F(m.m00) + " " + F(m.m01) + " " + F(m.m02) + " " + F(m.m03) + " / " + F(m.m10) + " " + F(m.m11) +
           " " + F(m.m12) + " " + F(m.m13) + " / " + F(m.m20) + " " + F(m.m21) + " " + F(m.m22) + " " + F(m.m23) + "]";
  }
  static Vector3 V(float x, float y, float z) { return new Vector3(x, y, z); }

  // Runs the action; the type name of what it threw, or "none".
  static string Thrown(Action action) {
    try {
      action();
      return "none";
    } catch (Exception e) {
      return e.GetType().Name;
    }
  }

  // --- Pose ---

  public static string MoveUnderParent(TransformComponent parent, TransformComponent child) {
    parent.PositionInParent = V(10f, 0f, 0f);
    parent.ScaleInParent = V(2f, 2f, 2f);
    child.PositionInParent = V(1f, 2f, 3f);
    string seen = F(child.PositionInParent) + " " + F(child.WorldPosition);
    child.WorldPosition = V(0f, 0f, 0f);
    return seen + " " + F(child.PositionInParent) + " " + F(child.ScaleInParent) + " " + F(child.ApproximateWorldScale);
  }

  public static string TurnByDegrees(TransformComponent t) {
    t.EulerDegreesInParent = V(0f, 90f, 0f);
    string seen = F(t.EulerDegreesInParent) + " " + F(t.OrientationInParent);
    t.TurnAboutOwnAxis(V(2f, 0f, 0f), 90f);  // own x: after the y turn it lies along the world's -z
    seen += " " + F(t.DirectionToWorld(V(0f, 1f, 0f)));
    t.OrientationInParent = new Quaternion(0f, 0f, 0f, 2f);  // normalised on the way in
    t.TurnAboutWorldAxis(V(0f, 0f, 1f), 90f);
    seen += " " + F(t.OrientationInParent);
    t.TurnAboutOwnAxis(V(0f, 0f, 0f), 90f);  // no axis: nothing
    seen += " " + F(t.OrientationInParent);
    return seen;
  }

  // Angles read back right after being set give the same rotation (they may
  // come back wrapped or as the other solution).
  public static string EulerRoundTrips(TransformComponent t) {
    Vector3[] cases = {V(30f, 45f, 60f), V(-30f, 0f, 0f), V(0f, 0f, 350f), V(89f, 10f, -20f), V(200f, 0f, 0f)};
    string failures = "";
    foreach (Vector3 angles in cases) {
      t.EulerDegreesInParent = angles;
      Quaternion set = t.OrientationInParent;
      Vector3 back = t.EulerDegreesInParent;
      t.EulerDegreesInParent = back;
      Quaternion again = t.OrientationInParent;
      float dot = Math.Abs(set.x * again.x + set.y * again.y + set.z * again.z + set.w * again.w);
      if (dot < 0.99999f) failures += F(angles) + " came back as " + F(back) + "; ";
    }
    return failures.Length == 0 ? "ok" : failures;
  }

  // The world-frame turns of a child whose parent is turned itself.
  public static string TurnInFrames(TransformComponent child) {
    Quaternion before = child.WorldOrientation;
    child.TurnBy(V(0f, 90f, 0f), true);
    string world = F(child.DirectionToWorld(V(0f, 0f, 1f)));
    child.WorldOrientation = before;
    child.TurnBy(V(0f, 90f, 0f));
    return world + " " + F(child.DirectionToWorld(V(0f, 0f, 1f)));
  }

  public static string WorldOrientationUnderParent(TransformComponent child) {
    child.WorldOrientation = new Quaternion(0f, 0.7071068f, 0f, 0.7071068f);
    return F(child.WorldOrientation) + " " + F(child.OrientationInParent);
  }

  public static string FaceAPoint(TransformComponent t) {
    t.WorldPosition = V(0f, 1f, 0f);
    t.FaceTowards(V(5f, 1f, 0f));
    string seen = F(t.DirectionToWorld(V(0f, 0f, 1f)));
    t.FaceTowards(V(0f, 9f, 0f), V(0f, 1f, 0f));  // along up: the fallback turn
    return seen + " " + F(t.DirectionToWorld(V(0f, 0f, 1f)));
  }

  // --- Between frames ---

  public static string ConvertBetweenFrames(TransformComponent child) {
    Vector3 world = child.PointToWorld(V(1f, 0f, 0f));
    Vector3 back = child.PointToSelf(world);
    Vector3 direction = child.DirectionToWorld(V(1f, 0f, 0f));
    Vector3 directionBack = child.DirectionToSelf(direction);
    Matrix4x4 toWorld = child.SelfToWorldMatrix;
    Matrix4x4 toSelf = child.WorldToSelfMatrix;
    return F(world) + " " + F(back) + " " + F(direction) + " " + F(directionBack) + " " + F(toWorld) + " " +
           F(toSelf);
  }

  // --- Hierarchy ---

  public static string Attach(TransformComponent child, TransformComponent parent, bool keepWorldPose) {
    child.AttachTo(parent, keepWorldPose);
    return F(child.PositionInParent) + " " + F(child.WorldPosition) + " " +
           (child.ParentTransform == parent ? "attached" : "not attached");
  }

  public static string SetParentKeepsTheWorldPose(TransformComponent child, TransformComponent parent) {
    child.ParentTransform = parent;
    string seen = F(child.WorldPosition) + " " + F(child.PositionInParent);
    child.ParentTransform = null;
    return seen + " " + (child.ParentTransform == null ? "root" : "child") + " " + F(child.WorldPosition);
  }

  public static string WalkTheHierarchy(TransformComponent root, TransformComponent grandchild) {
    TransformComponent child = root.ChildAt(0);
    return root.NumberOfChildren + " " + (child.ChildAt(0) == grandchild) + " " + (grandchild.TopAncestor == root) +
           " " + grandchild.IsDescendantOf(root) + " " + grandchild.IsDescendantOf(grandchild) + " " +
           root.IsDescendantOf(grandchild) + " " + grandchild.IsDescendantOf(null) + " " +
           (root.FindDescendant("Middle/Bottom") == grandchild) + " " + (root.FindDescendant("Nowhere") == null);
  }

  public static string ChildIndexesOutOfRange(TransformComponent root) {
    string message = "";
    try {
      root.ChildAt(7);
    } catch (Exception e) {
      message = e.Message;
    }
    return Thrown(() => root.ChildAt(-1)) + " " + Thrown(() => root.ChildAt(root.NumberOfChildren)) + " " +
           Thrown(() => root.ChildAt(0)) + " " + message;
  }

  public static string ReleaseChildren(TransformComponent root) {
    root.ReleaseAllChildren();
    return root.NumberOfChildren.ToString();
  }

  // --- Misuse ---

  // Every kind of entry on a transform that is gone (or none at all).
  public static string UseAGoneTransform(TransformComponent gone, TransformComponent live) {
    return Thrown(() => { Vector3 p = gone.PositionInParent; }) + " " +
           Thrown(() => gone.PositionInParent = V(1f, 1f, 1f)) + " " +
           Thrown(() => gone.TurnBy(V(0f, 10f, 0f))) + " " +
           Thrown(() => gone.ChildAt(0)) + " " +
           Thrown(() => { int n = gone.NumberOfChildren; }) + " " +
           Thrown(() => gone.FindDescendant(null)) + " " +
           Thrown(() => live.AttachTo(gone, true)) + " " + (live.ParentTransform == null ? "root" : "child") + " " +
           Thrown(() => live.IsDescendantOf(gone)) + " " + live.IsDescendantOf(gone);
  }

  public static string UseNoTransform() {
    TransformComponent none = null;
    return Thrown(() => { Vector3 p = none.WorldPosition; }) + " " + Thrown(() => none.ChildAt(0));
  }

  // --- Frame clock ---

  static string R(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

  // Every reading, exact, in a fixed order.
  public static string ReadTheClock() {
    return FrameClock.FramesCounted + " " + FrameClock.StepsCounted + " " + R(FrameClock.Now) + " " +
           R(FrameClock.StepSeconds) + " " + R(FrameClock.SmoothedStepSeconds) + " " + R(FrameClock.SinceLevelLoad) +
           " " + R(FrameClock.FixedNow) + " " + R(FrameClock.RealSecondsSinceStart);
  }

  public static string ChangeTheClockSettings() {
    float scale = FrameClock.Rate;
    FrameClock.Rate = 0.5f;
    string seen = F(FrameClock.Rate);
    FrameClock.Rate = 1000f;  // refused with a report
    FrameClock.Rate = -1f;    // refused with a report
    seen += " " + F(FrameClock.Rate);
    FrameClock.Rate = scale;

    float fixedStep = FrameClock.FixedStepSeconds;
    float longest = FrameClock.LongestStepSeconds;
    FrameClock.FixedStepSeconds = 1e-9f;  // far below the floor
    seen += " " + FrameClock.FixedStepSeconds.ToString(CultureInfo.InvariantCulture);
    FrameClock.FixedStepSeconds = 2f;  // above the longest step: raises it
    seen += " " + F(FrameClock.LongestStepSeconds);
    FrameClock.LongestStepSeconds = 0.5f;  // below the fixed step: the fixed step
    seen += " " + F(FrameClock.LongestStepSeconds);
    FrameClock.FixedStepSeconds = fixedStep;
    FrameClock.LongestStepSeconds = longest;

    FrameClock.CaptureFramesPerSecond = 25;
    seen += " " + FrameClock.CaptureFramesPerSecond;
    FrameClock.CaptureFramesPerSecond = 0;
    return seen;
  }
}

}  // namespace ScriptTests
