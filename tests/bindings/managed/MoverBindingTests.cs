// The character mover bindings from a script: a walker on a floor beside a
// wall, moved, walking with gravity, reading its flags, velocity and
// sizes, hearing what it touched, destroyed from its own touch handler,
// and the values a mover cannot take. The native test runs the frames.
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

// Records every shape its entity's mover touched.
public class MoverTouchListener : ScriptBehaviourComponent {
  void OnMoverTouched(MoverTouch touch) {
    Recorder.Add("touched " + touch.collider.Entity.ObjectName + " n=" + MoverChecks.V(touch.normal) + " mover=" +
                 (touch.mover == MoverChecks.walker) + " dir=" + MoverChecks.V(touch.moveDirection));
  }
}

// Tries to destroy its own mover at once, then asks for it later.
public class MoverDestroyer : ScriptBehaviourComponent {
  public static bool wholeEntity;
  void OnMoverTouched(MoverTouch touch) {
    ObjectBase.DestroyNow(touch.mover);
    Recorder.Add("still there " + (touch.mover != null));
    if (wholeEntity) ObjectBase.DestroyLater(touch.mover.Entity);
    else ObjectBase.DestroyLater(touch.mover);
  }
}

// A touch method whose parameter is no MoverTouch: refused when the class
// is checked, never called.
public class MisdeclaredTouchListener : ScriptBehaviourComponent {
  void OnMoverTouched(int count) { Recorder.Add("misdeclared " + count); }
}

// A touch method may take the record as any object, or take nothing.
public class LooseTouchListener : ScriptBehaviourComponent {
  void OnMoverTouched(object touch) { Recorder.Add("loose " + (touch is MoverTouch)); }
}

public class BareTouchListener : ScriptBehaviourComponent {
  void OnMoverTouched() { Recorder.Add("bare"); }
}

public static class MoverChecks {
  public static CharacterMoverComponent walker;
  static EntityObject floor;
  static EntityObject wall;

  public static string F(float value) { return value.ToString("0.##", CultureInfo.InvariantCulture); }
  public static string V(Vector3 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")"; }
  static string Fails(Action action) { return Outcome.Of(action); }

  static EntityObject Box(string name, Vector3 place, Vector3 size) {
    EntityObject entity = new EntityObject(name);
    TransformComponent transform = entity.FindTransform();
    transform.WorldPosition = place;
    transform.ScaleInParent = size;
    entity.AttachComponent("BoxColliderComponent");
    return entity;
  }

  // The floor's top at y = 0, a wall whose face is at x = 2.5, and a walker
  // (radius 0.5, 2 high, skin 0.05) at the place.
  public static void MakeScene(float x, float y) {
    floor = Box("Floor", new Vector3(0f, -0.5f, 0f), new Vector3(40f, 1f, 40f));
    wall = Box("Wall", new Vector3(3f, 2f, 0f), new Vector3(1f, 4f, 10f));
    EntityObject entity = new EntityObject("Walker");
    entity.FindTransform().WorldPosition = new Vector3(x, y, 0f);
    walker = (CharacterMoverComponent)entity.AttachComponent("CharacterMoverComponent");
  }

  public static void ListenToTouches() { walker.Entity.AttachComponent(typeof(MoverTouchListener)); }

  public static void ListenInEveryWay() {
    walker.Entity.AttachComponent(typeof(MisdeclaredTouchListener));
    walker.Entity.AttachComponent(typeof(LooseTouchListener));
    walker.Entity.AttachComponent(typeof(BareTouchListener));
  }

  // The handler destroys the mover, or its whole entity.
  public static void DestroyOnTouch() {
    MoverDestroyer.wholeEntity = false;
    walker.Entity.AttachComponent(typeof(MoverDestroyer));
  }
  public static void DestroyEntityOnTouch() {
    MoverDestroyer.wholeEntity = true;
    walker.Entity.AttachComponent(typeof(MoverDestroyer));
  }

  public static void Clear() {
    if (walker != null) ObjectBase.DestroyNow(walker.Entity);
    if (floor != null) ObjectBase.DestroyNow(floor);
    if (wall != null) ObjectBase.DestroyNow(wall);
    walker = null;
    floor = null;
    wall = null;
  }

  public static string Place() { return V(walker.Entity.FindTransform().WorldPosition); }

  public static string State() {
    return walker.TouchFlags + " " + walker.OnGround + " " + V(walker.LastVelocity);
  }

  public static string Move(float x, float y) { return walker.MoveBy(new Vector3(x, y, 0f)).ToString(); }

  public static string Walk(float speed) { return walker.Walk(new Vector3(speed, 7f, 0f)).ToString(); }

  public static string Sizes() {
    string before = F(walker.Radius) + " " + F(walker.Height) + " " + V(walker.CapsuleCenter) + " " +
                    F(walker.SteepestSlope) + " " + F(walker.StepHeight) + " " + walker.Collides;
    walker.Radius = 0.3f;
    walker.Height = 1.5f;
    walker.CapsuleCenter = new Vector3(0f, 0.25f, 0f);
    walker.SteepestSlope = 30f;
    walker.StepHeight = 0.2f;
    walker.Collides = false;
    return before + " | " + F(walker.Radius) + " " + F(walker.Height) + " " + V(walker.CapsuleCenter) + " " +
           F(walker.SteepestSlope) + " " + F(walker.StepHeight) + " " + walker.Collides;
  }

  public static string RefusedValues() {
    float nan = float.NaN;
    string result = Fails(() => walker.MoveBy(new Vector3(nan, 0f, 0f))) + " " +
                    Fails(() => walker.MoveBy(new Vector3(0f, float.PositiveInfinity, 0f))) + " " +
                    Fails(() => walker.Walk(new Vector3(0f, 0f, nan))) + " " + Fails(() => walker.Radius = -1f) + " " +
                    Fails(() => walker.Height = nan) + " " + Fails(() => walker.StepHeight = -0.1f) + " " +
                    Fails(() => walker.SteepestSlope = nan) + " " +
                    Fails(() => walker.CapsuleCenter = new Vector3(0f, nan, 0f));
    return result + " | " + F(walker.Radius) + " " + F(walker.Height) + " " + F(walker.StepHeight) + " " +
           F(walker.SteepestSlope) + " " + V(walker.CapsuleCenter);
  }

  // Calls on a mover that is gone.
  public static string CallsOnGone() {
    CharacterMoverComponent gone = walker;
    return (gone == null) + " " + Fails(() => gone.MoveBy(new Vector3(1f, 0f, 0f))) + " " +
           Fails(() => gone.Walk(new Vector3(1f, 0f, 0f))) + " " + Fails(() => { bool ground = gone.OnGround; }) + " " +
           Fails(() => gone.Radius = 1f);
  }
}

}  // namespace ScriptTests
