// The physics tables' script values and the public forms that the tables'
// internal calls stand behind: casts that give arrays of hits, and the forms
// that fill a script's own array (as many results as it holds; the number
// written is returned).
using System;
using System.Runtime.InteropServices;

namespace Orrery {

public partial struct RayHit {
  // The texture coordinate of the hit on a mesh collider's first set.
  public Vector2 TextureCoord {
    get { return PhysicsWorld.HitTextureCoord(collider, new Vector2(barycentricU, barycentricV), point, faceIndex, 0); }
  }
  // The same on the mesh's second set (the first when it has no second).
  public Vector2 TextureCoord2 {
    get { return PhysicsWorld.HitTextureCoord(collider, new Vector2(barycentricU, barycentricV), point, faceIndex, 1); }
  }
}

// A wheel's suspension: the spring's strength, its damper, and where along
// its travel it rests (0 fully out, 1 fully in).
[StructLayout(LayoutKind.Sequential)]
public struct WheelSpring {
  public float spring;
  public float damper;
  public float targetPosition;
}

// How a tyre grips: the force at the slip where grip peaks and where it has
// fallen to its asymptote, and a stiffness that scales both.
[StructLayout(LayoutKind.Sequential)]
public struct WheelFriction {
  public float extremumSlip;
  public float extremumValue;
  public float asymptoteSlip;
  public float asymptoteValue;
  public float stiffness;
}

// Where a wheel touches the ground: the point and normal, the wheel's
// forward and sideways directions there, the suspension's force, the slips
// and the collider touched.
[StructLayout(LayoutKind.Sequential)]
public struct WheelContact {
  public Vector3 point;
  public Vector3 normal;
  public Vector3 forwardDir;
  public Vector3 sidewaysDir;
  public float force;
  public float forwardSlip;
  public float sidewaysSlip;
  public ColliderBase collider;
}

public static partial class PhysicsWorld {
  // Every layer.
  public const int AllLayers = -1;

  public static RayHit[] RaycastAll(Vector3 origin, Vector3 direction, float distance = float.PositiveInfinity,
                                    int layerMask = AllLayers) {
    return (RayHit[])RaycastAllHits(origin, direction, distance, layerMask);
  }

  public static RayHit[] RaycastAll(Ray ray, float distance = float.PositiveInfinity, int layerMask = AllLayers) {
    return RaycastAll(ray.origin, ray.direction, distance, layerMask);
  }

  // The nearest hits, as many as `results` holds.
  public static int RaycastInto(Vector3 origin, Vector3 direction, RayHit[] results,
                                float distance = float.PositiveInfinity, int layerMask = AllLayers) {
    if (results == null) throw new ArgumentNullException("results");
    return RaycastIntoHits(origin, direction, results, distance, layerMask);
  }

  public static RayHit[] CapsuleCastAll(Vector3 point1, Vector3 point2, float radius, Vector3 direction,
                                        float distance = float.PositiveInfinity, int layerMask = AllLayers) {
    return (RayHit[])CapsuleCastAllHits(point1, point2, radius, direction, distance, layerMask);
  }

  // The colliders overlapping the sphere, as many as `results` holds.
  public static int OverlapSphereInto(Vector3 position, float radius, ColliderBase[] results,
                                      int layerMask = AllLayers) {
    if (results == null) throw new ArgumentNullException("results");
    return OverlapSphereIntoColliders(position, radius, results, layerMask);
  }
}

public partial class RigidBodyComponent {
  // The nearest collider the body's shapes would touch moving along the
  // direction; false when none, or for a direction of no length.
  public bool SweepTest(Vector3 direction, out RayHit hit, float distance = float.PositiveInfinity) {
    return SweepTestOf(this, direction, out hit, distance);
  }

  public RayHit[] SweepTestAll(Vector3 direction, float distance = float.PositiveInfinity) {
    return (RayHit[])SweepTestAllOf(this, direction, distance);
  }
}

}  // namespace Orrery
