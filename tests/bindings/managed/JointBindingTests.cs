// The joint bindings from a script: joints made on bodies the script made,
// their settings written and read back, motors, ranges and springs that
// turn and hold bodies, a spring joint and a six-axis drive that move a
// body, joints broken (the break reaching the entity's behaviours), and the
// values a joint cannot take. The native test steps the physics world
// between the calls and reads what was recorded.
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

// Hears the joints of its entity break.
public class JointBreakListener : ScriptBehaviourComponent {
  void OnJointBroken(float force) { Recorder.Add("broken " + (force > 0f ? "above 0" : "at 0")); }
}

public static class JointChecks {
  static EntityObject body;
  static EntityObject other;
  static JointBase joint;

  static string F(float value) { return value.ToString("0.##", CultureInfo.InvariantCulture); }
  static string V(Vector3 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")"; }
  static string Fails(Action action) { return Outcome.Of(action); }

  // An entity at the place with a rigid body and a unit box.
  static EntityObject Body(string name, Vector3 place) {
    EntityObject entity = new EntityObject(name);
    entity.FindTransform().WorldPosition = place;
    entity.AttachComponent("RigidBodyComponent");
    entity.AttachComponent("BoxColliderComponent");
    return entity;
  }

  // A joint of the class on a new body at the place, its anchor at the
  // body's centre and its axis the one given.
  static T Joint<T>(string className, Vector3 place, Vector3 axis) where T : JointBase {
    body = Body("Jointed", place);
    T made = (T)body.AttachComponent(className);
    made.Anchor = new Vector3(0f, 0f, 0f);
    made.Axis = axis;
    joint = made;
    return made;
  }

  static HingeMotor Motor(float speed, float forceLimit) {
    HingeMotor motor = new HingeMotor();
    motor.speed = speed;
    motor.forceLimit = forceLimit;
    return motor;
  }

  static HingeSpring Spring(float stiffness, float damping, float targetAngle) {
    HingeSpring spring = new HingeSpring();
    spring.stiffness = stiffness;
    spring.damping = damping;
    spring.targetAngle = targetAngle;
    return spring;
  }

  static AxisDrive Drive(int mode, float stiffness, float damping, float forceLimit) {
    AxisDrive drive = new AxisDrive();
    drive.mode = mode;
    drive.stiffness = stiffness;
    drive.damping = damping;
    drive.forceLimit = forceLimit;
    return drive;
  }

  // Each motion of a six-axis joint: 0 locked, 1 limited, 2 free.
  static void Motions(SixAxisJointComponent six, int x, int y, int z, int turnX, int turnY, int turnZ) {
    six.MotionX = x;
    six.MotionY = y;
    six.MotionZ = z;
    six.TurnMotionX = turnX;
    six.TurnMotionY = turnY;
    six.TurnMotionZ = turnZ;
  }

  public static void Clear() {
    if (body != null) ObjectBase.DestroyNow(body);
    if (other != null) ObjectBase.DestroyNow(other);
    body = null;
    other = null;
    joint = null;
  }

  public static string Place() { return V(body.FindTransform().WorldPosition); }

  // --- Every joint ---

  public static string CommonSettings() {
    JointBase made = Joint<HingeJointComponent>("HingeJointComponent", new Vector3(1f, 4f, -2f), new Vector3(0f, 0f, 1f));
    string result = V(made.Axis) + " " + V(made.Anchor) + " " + float.IsPositiveInfinity(made.BreakingForce) + " " +
                    float.IsPositiveInfinity(made.BreakingTorque) + " " + (made.OtherBody == null);
    made.Anchor = new Vector3(0.5f, -0.25f, 0f);
    made.BreakingForce = 250f;
    made.BreakingTorque = 0f;
    return result + " | " + V(made.Anchor) + " " + F(made.BreakingForce) + " " + F(made.BreakingTorque);
  }

  public static string ConnectsBodies() {
    JointBase made = Joint<HingeJointComponent>("HingeJointComponent", new Vector3(0f, 4f, 0f), new Vector3(0f, 0f, 1f));
    other = Body("Other", new Vector3(0f, 6f, 0f));
    RigidBodyComponent otherBody = (RigidBodyComponent)other.FindRigidBody();
    made.OtherBody = otherBody;
    string connected = (made.OtherBody == otherBody).ToString();
    made.OtherBody = null;
    string detached = (made.OtherBody == null).ToString();
    made.OtherBody = otherBody;
    ObjectBase.DestroyNow(other);
    other = null;
    // The body is gone: the joint reads as held to the world, and setting
    // the gone body again ties it to the world.
    string forgotten = (made.OtherBody == null).ToString();
    string setGone = Fails(() => made.OtherBody = otherBody);
    return connected + " " + detached + " " + forgotten + " " + setGone + " " + (made.OtherBody == null);
  }

  // --- Hinges ---

  public static string HingeSettings() {
    HingeJointComponent hinge =
        Joint<HingeJointComponent>("HingeJointComponent", new Vector3(0f, 3f, 0f), new Vector3(0f, 1f, 0f));
    HingeMotor motor = Motor(90f, 100f);
    motor.Coasting = true;
    hinge.Motor = motor;
    HingeRange range = new HingeRange();
    range.low = 40f;
    range.lowBounce = 0.25f;
    range.high = -30f;
    range.highBounce = 0.5f;
    hinge.Range = range;
    hinge.ReturnSpring = Spring(20f, 2f, 15f);
    hinge.MotorOn = true;
    hinge.RangeOn = true;
    HingeMotor m = hinge.Motor;
    HingeRange r = hinge.Range;
    HingeSpring s = hinge.ReturnSpring;
    return F(m.speed) + " " + F(m.forceLimit) + " " + m.Coasting + " | " + F(r.low) + " " + F(r.lowBounce) + " " +
           F(r.high) + " " + F(r.highBounce) + " | " + F(s.stiffness) + " " + F(s.damping) + " " + F(s.targetAngle) +
           " | " + hinge.MotorOn + " " + hinge.RangeOn + " " + hinge.SpringOn;
  }

  // A wheel turning about the vertical: no weight turns it, only the motor.
  static void MotorWheel(float speed, float low, float high, bool rangeOn) {
    HingeJointComponent hinge =
        Joint<HingeJointComponent>("HingeJointComponent", new Vector3(-2f, 3f, 1f), new Vector3(0f, 1f, 0f));
    hinge.Motor = Motor(speed, 100f);
    HingeRange range = new HingeRange();
    range.low = low;
    range.high = high;
    hinge.Range = range;
    hinge.RangeOn = rangeOn;
    hinge.MotorOn = true;
  }

  public static void MakeMotorWheel(float speed) { MotorWheel(speed, 0f, 0f, false); }
  public static void MakeMotorWheelInRange() { MotorWheel(90f, -20f, 30f, true); }
  public static void MakeMotorWheelInReversedRange() { MotorWheel(90f, 30f, -20f, true); }

  public static void MakeSpringWheel(float target) {
    HingeJointComponent hinge =
        Joint<HingeJointComponent>("HingeJointComponent", new Vector3(3f, 2f, -1f), new Vector3(0f, 1f, 0f));
    hinge.ReturnSpring = Spring(40f, 6f, target);
    hinge.SpringOn = true;
  }

  public static string Turn() {
    HingeJointComponent hinge = (HingeJointComponent)joint;
    return F(hinge.TurnAngle) + " " + F(hinge.TurnSpeed);
  }

  public static string TurnOfInactive() {
    HingeJointComponent hinge =
        Joint<HingeJointComponent>("HingeJointComponent", new Vector3(0f, 3f, 0f), new Vector3(0f, 1f, 0f));
    hinge.Motor = Motor(90f, 100f);
    hinge.MotorOn = true;
    body.SwitchedOn = false;
    return F(hinge.TurnAngle) + " " + F(hinge.TurnSpeed) + " " + F(hinge.Motor.speed);
  }

  // --- Spring joints ---

  public static string MakeHangingWeight() {
    SpringJointComponent spring =
        Joint<SpringJointComponent>("SpringJointComponent", new Vector3(-1f, 3f, 2f), new Vector3(1f, 0f, 0f));
    // Hung from the world point 1 above the weight's centre.
    spring.Anchor = new Vector3(0f, 1f, 0f);
    spring.Stiffness = 200f;
    spring.Damping = 4f;
    spring.ShortestDistance = 0f;
    spring.LongestDistance = 0f;
    return F(spring.Stiffness) + " " + F(spring.Damping) + " " + F(spring.ShortestDistance) + " " +
           F(spring.LongestDistance);
  }

  public static void Stiffen(float stiffness) { ((SpringJointComponent)joint).Stiffness = stiffness; }

  // --- Swing-twist joints ---

  public static string SwingTwistSettings() {
    SwingTwistJointComponent limb = Joint<SwingTwistJointComponent>("SwingTwistJointComponent",
                                                                    new Vector3(0f, 2f, 0f), new Vector3(1f, 0f, 0f));
    limb.SecondAxis = new Vector3(0f, 0f, 1f);
    SoftLimit low = new SoftLimit();
    low.extent = -20f;
    low.bounce = 0.1f;
    limb.LowTwist = low;
    SoftLimit high = new SoftLimit();
    high.extent = 70f;
    limb.HighTwist = high;
    SoftLimit swing = new SoftLimit();
    swing.extent = 35f;
    swing.stiffness = 5f;
    swing.damping = 1f;
    limb.FirstSwing = swing;
    swing.extent = 10f;
    limb.SecondSwing = swing;
    limb.OrientationDrive = Drive(1, 30f, 2f, float.PositiveInfinity);
    limb.TargetTurnRate = new Vector3(0f, 1f, 0f);
    // Handed to the joint normalised.
    limb.TargetOrientation = new Quaternion(0f, 0f, 0f, 2f);
    Quaternion q = limb.TargetOrientation;
    AxisDrive d = limb.OrientationDrive;
    return V(limb.SecondAxis) + " " + F(limb.LowTwist.extent) + " " + F(limb.LowTwist.bounce) + " " +
           F(limb.HighTwist.extent) + " " + F(limb.FirstSwing.extent) + " " + F(limb.FirstSwing.stiffness) + " " +
           F(limb.SecondSwing.extent) + " | " + d.mode + " " + F(d.stiffness) + " " + F(d.damping) + " " +
           float.IsPositiveInfinity(d.forceLimit) + " | " + V(limb.TargetTurnRate) + " " + F(q.w);
  }

  // --- Six-axis joints ---

  // A slider free along x only, driven towards the target along x.
  public static string MakeSlider(float target) {
    SixAxisJointComponent slider = Joint<SixAxisJointComponent>("SixAxisJointComponent", new Vector3(1f, 2f, 3f),
                                                                new Vector3(1f, 0f, 0f));
    slider.SecondAxis = new Vector3(0f, 1f, 0f);
    Motions(slider, 2, 0, 0, 0, 0, 0);
    slider.DriveX = Drive(1, 400f, 40f, 1000f);
    slider.TargetPlace = new Vector3(target, 0f, 0f);
    return slider.MotionX + " " + slider.MotionY + " " + slider.TurnMotionZ + " " + F(slider.DriveX.stiffness) + " " +
           V(slider.TargetPlace);
  }

  public static void Target(float target) { ((SixAxisJointComponent)joint).TargetPlace = new Vector3(target, 0f, 0f); }

  public static string SixAxisSettings() {
    SixAxisJointComponent six = Joint<SixAxisJointComponent>("SixAxisJointComponent", new Vector3(0f, 2f, 0f),
                                                             new Vector3(1f, 0f, 0f));
    SoftLimit limit = new SoftLimit();
    limit.extent = 0.5f;
    limit.bounce = 0.2f;
    six.LinearRange = limit;
    limit.extent = -25f;
    six.LowTurnX = limit;
    limit.extent = 50f;
    six.HighTurnX = limit;
    limit.extent = 30f;
    six.TurnYRange = limit;
    limit.extent = 20f;
    six.TurnZRange = limit;
    AxisDrive drive = Drive(3, 10f, 1f, 50f);
    six.DriveY = drive;
    six.DriveZ = drive;
    six.TurnXDrive = drive;
    six.TurnYZDrive = drive;
    six.OrientationDrive = drive;
    six.OrientationDriveMode = 1;
    six.TargetSpeed = new Vector3(0f, 0.5f, 0f);
    six.TargetTurnRate = new Vector3(1f, 0f, 0f);
    six.TargetOrientation = new Quaternion(0f, 0.6f, 0f, 0.8f);
    six.CorrectionMode = 1;
    six.CorrectionDistance = 0.3f;
    six.CorrectionAngle = 8f;
    six.FrameInWorldSpace = true;
    six.EndsSwapped = true;
    return F(six.LinearRange.extent) + " " + F(six.LinearRange.bounce) + " " + F(six.LowTurnX.extent) + " " +
           F(six.HighTurnX.extent) + " " + F(six.TurnYRange.extent) + " " + F(six.TurnZRange.extent) + " | " +
           six.DriveY.mode + " " + six.DriveZ.mode + " " + F(six.TurnXDrive.forceLimit) + " " +
           F(six.TurnYZDrive.stiffness) + " " + F(six.OrientationDrive.damping) + " " + six.OrientationDriveMode +
           " | " + V(six.TargetSpeed) + " " + V(six.TargetTurnRate) + " " + F(six.TargetOrientation.y) + " | " +
           six.CorrectionMode + " " + F(six.CorrectionDistance) + " " + F(six.CorrectionAngle) + " " +
           six.FrameInWorldSpace + " " + six.EndsSwapped;
  }

  // --- Breaking ---

  // A 1 kg body held in place by a six-axis joint with every motion
  // locked: it takes about 9.8 N.
  public static void MakeLamp(float breakingForce) {
    SixAxisJointComponent lamp = Joint<SixAxisJointComponent>("SixAxisJointComponent", new Vector3(2f, 5f, -1f),
                                                              new Vector3(1f, 0f, 0f));
    Motions(lamp, 0, 0, 0, 0, 0, 0);
    lamp.BreakingForce = breakingForce;
    body.AttachComponent(typeof(JointBreakListener));
  }

  public static void WeakenTo(float force) { joint.BreakingForce = force; }

  // Whether the joint component is still there.
  public static string JointLeft() { return (joint != null) + " " + (body.FindComponent(typeof(JointBase)) != null); }

  // --- Bad values ---

  public static string RefusedValues() {
    HingeJointComponent hinge =
        Joint<HingeJointComponent>("HingeJointComponent", new Vector3(0f, 3f, 0f), new Vector3(0f, 1f, 0f));
    float nan = float.NaN;
    HingeMotor motor = new HingeMotor();
    motor.speed = nan;
    HingeMotor pushing = new HingeMotor();
    pushing.forceLimit = -1f;
    HingeRange range = new HingeRange();
    range.lowBounce = 1.5f;
    HingeSpring spring = new HingeSpring();
    spring.damping = -2f;
    string result = Fails(() => hinge.Axis = new Vector3(nan, 0f, 0f)) + " " +
                    Fails(() => hinge.Anchor = new Vector3(0f, float.PositiveInfinity, 0f)) + " " +
                    Fails(() => hinge.BreakingForce = nan) + " " + Fails(() => hinge.BreakingTorque = -1f) + " " +
                    Fails(() => hinge.Motor = motor) + " " + Fails(() => hinge.Motor = pushing) + " " +
                    Fails(() => hinge.Range = range) + " " + Fails(() => hinge.ReturnSpring = spring);
    // Nothing changed.
    return result + " | " + V(hinge.Axis) + " " + F(hinge.Motor.forceLimit) + " " +
           float.IsPositiveInfinity(hinge.BreakingForce) + " " + float.IsPositiveInfinity(hinge.BreakingTorque);
  }

  public static string RefusedSixAxisValues() {
    SixAxisJointComponent six = Joint<SixAxisJointComponent>("SixAxisJointComponent", new Vector3(0f, 2f, 0f),
                                                             new Vector3(1f, 0f, 0f));
    SoftLimit negative = new SoftLimit();
    negative.extent = -1f;
    SoftLimit bouncy = new SoftLimit();
    bouncy.bounce = 2f;
    AxisDrive unknownBits = new AxisDrive();
    unknownBits.mode = 4;
    AxisDrive nanSpring = new AxisDrive();
    nanSpring.stiffness = float.NaN;
    return Fails(() => six.MotionX = -1) + " " + Fails(() => six.TurnMotionZ = 3) + " " +
           Fails(() => six.LinearRange = negative) + " " + Fails(() => six.TurnYRange = negative) + " " +
           Fails(() => six.LowTurnX = bouncy) + " " + Fails(() => six.DriveX = unknownBits) + " " +
           Fails(() => six.OrientationDrive = nanSpring) + " " +
           Fails(() => six.TargetOrientation = new Quaternion(0f, 0f, 0f, 0f)) + " " +
           Fails(() => six.TargetPlace = new Vector3(float.NaN, 0f, 0f)) + " " +
           Fails(() => six.CorrectionDistance = -1f) + " | " + six.MotionX + " " + six.TurnMotionZ + " " +
           F(six.LinearRange.extent) + " " + six.DriveX.mode;
  }

  public static string RefusedSwingTwistAndSpringValues() {
    SwingTwistJointComponent limb = Joint<SwingTwistJointComponent>("SwingTwistJointComponent",
                                                                    new Vector3(0f, 2f, 0f), new Vector3(1f, 0f, 0f));
    SoftLimit wide = new SoftLimit();
    wide.extent = 200f;
    SoftLimit backwards = new SoftLimit();
    backwards.extent = -5f;
    string result = Fails(() => limb.LowTwist = wide) + " " + Fails(() => limb.FirstSwing = backwards) + " " +
                    Fails(() => limb.SecondSwing = wide) + " " +
                    Fails(() => limb.TargetTurnRate = new Vector3(0f, float.NaN, 0f)) + " " +
                    Fails(() => limb.SecondAxis = new Vector3(0f, 0f, float.NegativeInfinity));
    other = Body("Weight", new Vector3(4f, 2f, 0f));
    SpringJointComponent spring = (SpringJointComponent)other.AttachComponent("SpringJointComponent");
    return result + " | " + Fails(() => spring.Stiffness = -1f) + " " + Fails(() => spring.Damping = float.NaN) + " " +
           Fails(() => spring.ShortestDistance = -0.5f) + " " +
           Fails(() => spring.LongestDistance = float.PositiveInfinity) + " " + F(spring.Stiffness);
  }

  // Calls on a joint whose component is gone.
  public static string CallsOnDestroyed() {
    HingeJointComponent hinge =
        Joint<HingeJointComponent>("HingeJointComponent", new Vector3(0f, 3f, 0f), new Vector3(0f, 1f, 0f));
    ObjectBase.DestroyNow(hinge);
    return Fails(() => { float angle = hinge.TurnAngle; }) + " " + Fails(() => hinge.MotorOn = true) + " " +
           Fails(() => { Vector3 axis = hinge.Axis; }) + " " + Fails(() => hinge.OtherBody = null);
  }
}

}  // namespace ScriptTests
