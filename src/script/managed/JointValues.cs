// Value types of scripts' joints, laid out as the engine lays them out.
// Angles are in degrees.
using System.Runtime.InteropServices;

namespace Orrery {

// A hinge motor: turns at the speed (degrees per second) with at most the
// force; a coasting motor only drives, never brakes.
[StructLayout(LayoutKind.Sequential)]
public struct HingeMotor {
  public float speed;
  public float forceLimit;
  int coasting;
  public bool Coasting { get { return (coasting & 0xFFFF) != 0; } set { coasting = value ? 1 : 0; } }
}

// A hinge's angle range, each end with its bounce (0..1) and hardness.
[StructLayout(LayoutKind.Sequential)]
public struct HingeRange {
  public float low;
  public float lowBounce;
  public float lowHardness;
  public float high;
  public float highBounce;
  public float highHardness;
}

// A spring that turns a hinge towards the target angle.
[StructLayout(LayoutKind.Sequential)]
public struct HingeSpring {
  public float stiffness;
  public float damping;
  public float targetAngle;
}

// A limit that may bounce (0..1) and give like a spring: an angle in
// degrees, or a distance for a linear limit.
[StructLayout(LayoutKind.Sequential)]
public struct SoftLimit {
  public float extent;
  public float bounce;
  public float stiffness;
  public float damping;
}

// A drive of one axis: mode bits (1 towards the target place or
// orientation, 2 towards the target speed), the spring and damper that
// pull, and the largest force (infinity: none).
[StructLayout(LayoutKind.Sequential)]
public struct AxisDrive {
  public int mode;
  public float stiffness;
  public float damping;
  public float forceLimit;
}

}  // namespace Orrery
