// The physics bindings (rigid bodies and constant forces, colliders and
// surface materials, world queries, settings and contacts), called by
// tests/script/runtime/PhysicsBindingRuntimeTests.cpp, which steps the
// physics world between the calls of one test. Each check returns "ok" or
// its failures; misuse raises a script exception and changes nothing.
using System;
using System.Collections.Generic;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class PhysicsBindingTests {
  static Vector3 V(float x, float y, float z) { return new Vector3(x, y, z); }

  // An entity at the position on the layer (set before its collider, so
  // that the shape is made on it).
  static EntityObject Place(string name, Vector3 position, int layer) {
    var entity = new EntityObject(name);
    entity.LayerIndex = layer;
    entity.FindTransform().WorldPosition = position;
    return entity;
  }

  static BoxColliderComponent Box(string name, Vector3 position, Vector3 size, int layer) {
    BoxColliderComponent box = BoxColliderComponent.AddTo(Place(name, position, layer));
    box.Size = size;
    box.Center = V(0, 0, 0);
    return box;
  }

  static RigidBodyComponent Ball(string name, Vector3 position, float radius, bool gravity) {
    EntityObject entity = Place(name, position, 0);
    SphereColliderComponent sphere = SphereColliderComponent.AddTo(entity);
    sphere.Radius = radius;
    sphere.Center = V(0, 0, 0);
    RigidBodyComponent body = RigidBodyComponent.AddTo(entity);
    body.UseGravity = gravity;
    return body;
  }

  // --- Bodies pushed and read ---

  static RigidBodyComponent faller;
  static RigidBodyComponent pushed;
  static RigidBodyComponent turned;
  static ContinuousForceBehaviour forces;
  static RigidBodyComponent shoved;

  // Settings kept, pushes that act at once, and two bodies that the native
  // test steps: one falling, one pushed along x by a constant force.
  public static string Bodies() {
    var f = new Failures();
    RigidBodyComponent body = Ball("Settings ball", V(50, 50, 50), 0.5f, false);
    body.Mass = 2;
    f.Near(body.Mass, 2, "mass");
    body.Drag = 0.5f;
    f.Near(body.Drag, 0.5f, "drag");
    body.AngularDrag = 0.25f;
    f.Near(body.AngularDrag, 0.25f, "angular drag");
    f.Expect(!body.UseGravity, "gravity off");
    body.IsKinematic = true;
    f.Expect(body.IsKinematic, "kinematic");
    // Pushes on a kinematic body do nothing.
    body.AddForce(V(100, 0, 0), PushKind.Impulse);
    f.Near(body.Velocity, V(0, 0, 0), "kinematic velocity after an impulse");
    body.IsKinematic = false;
    // An impulse of 4 N s on 2 kg: 2 m/s at once; a change of velocity
    // whatever the mass.
    body.AddForce(V(4, 0, 0), PushKind.Impulse);
    f.Near(body.Velocity, V(2, 0, 0), "velocity after an impulse");
    body.AddForce(V(0, 0, 1), PushKind.VelocityChange);
    f.Near(body.Velocity, V(2, 0, 1), "velocity after a change");
    body.Velocity = V(0, 3, 0);
    f.Near(body.Velocity, V(0, 3, 0), "velocity set");
    body.AngularVelocity = V(0, 1, 0);
    f.Near(body.AngularVelocity, V(0, 1, 0), "angular velocity set");
    // A point one unit along x turns with the body: 1 rad/s about y.
    f.Near(body.GetRelativePointVelocity(V(1, 0, 0)), V(0, 3, -1), 1e-3f, "relative point velocity");
    f.Near(body.GetPointVelocity(V(51, 50, 50)), V(0, 3, -1), 1e-3f, "point velocity");
    body.Position = V(40, 50, 50);
    f.Near(body.Position, V(40, 50, 50), "position set");
    Quaternion quarter = new Quaternion(0, 0.70710678f, 0, 0.70710678f);
    body.Rotation = quarter;
    Quaternion read = body.Rotation;
    f.Near(Math.Abs(read.x * quarter.x + read.y * quarter.y + read.z * quarter.z + read.w * quarter.w), 1, 1e-4f,
           "rotation set");
    // The bounds of a sphere of radius 0.5 around (40, 50, 50).
    f.Near(body.ClosestPointOnBounds(V(45, 50, 50)), V(40.5f, 50, 50), 1e-3f, "closest point on bounds");
    body.FreezeRotation = true;
    f.Expect(body.FreezeRotation && body.Constraints == 112, "freeze rotation sets the three rotation bits");
    body.Constraints = 2 | 16 | 1 | 128 | 256;
    f.Expect(body.Constraints == 18, "constraints keep only the freeze bits: " + body.Constraints);
    f.Expect(!body.FreezeRotation, "freeze rotation needs all three rotation bits");
    body.Constraints = 0;
    body.CollisionDetectionMode = 1;
    f.Expect(body.CollisionDetectionMode == 1, "continuous collision detection");
    f.Raises<ArgumentException>(() => body.CollisionDetectionMode = 3, "collision detection mode 3");
    body.Interpolation = 1;
    f.Expect(body.Interpolation == 1, "interpolation");
    body.Interpolation = 0;
    body.SolverIterationCount = 12;
    f.Expect(body.SolverIterationCount == 12, "solver iterations");
    body.SleepVelocity = 0.2f;
    f.Near(body.SleepVelocity, 0.2f, 1e-3f, "sleep velocity");
    body.SleepAngularVelocity = 0.3f;
    f.Near(body.SleepAngularVelocity, 0.3f, 1e-3f, "sleep angular velocity");
    body.MaxAngularVelocity = 20;
    f.Near(body.MaxAngularVelocity, 20, 1e-3f, "largest angular velocity");
    body.CenterOfMass = V(0, 0.25f, 0);
    f.Near(body.CenterOfMass, V(0, 0.25f, 0), "centre of mass");
    f.Near(body.WorldCenterOfMass, V(40, 50.25f, 50), 1e-3f, "world centre of mass");
    body.InertiaTensor = V(1, 2, 3);
    f.Near(body.InertiaTensor, V(1, 2, 3), 1e-3f, "inertia tensor");
    body.DetectCollisions = false;
    f.Expect(!body.DetectCollisions, "collisions off");
    body.DetectCollisions = true;
    body.FullFriction = false;
    f.Expect(!body.FullFriction, "simple friction");
    body.FullFriction = true;
    body.Sleep();
    f.Expect(body.IsSleeping(), "asleep");
    body.WakeUp();
    f.Expect(!body.IsSleeping(), "awake");
    body.SetDensity(1000);
    // A sphere of radius 0.5 at 1000 kg per cubic metre.
    f.Near(body.Mass, 1000 * 4.0f / 3.0f * (float)Math.PI * 0.125f, 1, "mass from the density");

    faller = Ball("Faller", V(0, 100, 0), 0.5f, true);
    pushed = Ball("Pushed", V(10, 100, 0), 0.5f, false);
    pushed.Mass = 2;
    forces = ContinuousForceBehaviour.AddTo(EntityOf(pushed));
    forces.Force = V(4, 0, 0);
    f.Near(forces.Force, V(4, 0, 0), "constant force");
    forces.RelativeTorque = V(0, 0, 0);
    f.Near(forces.RelativeTorque, V(0, 0, 0), "constant relative torque");
    // A force of 50 N on 1 kg acts over the next step only.
    shoved = Ball("Shoved", V(30, 100, 0), 0.5f, false);
    shoved.AddForce(V(50, 0, 0));
    turned = Ball("Turned", V(20, 100, 0), 0.5f, false);
    turned.AddTorque(V(0, 1, 0), PushKind.VelocityChange);
    f.Near(turned.AngularVelocity, V(0, 1, 0), 1e-3f, "turned at once");
    return f.Text;
  }

  static EntityObject EntityOf(ComponentBase component) { return component.Entity; }

  // After 25 steps of 20 ms.
  public static string BodiesAfterSteps() {
    var f = new Failures();
    // Falling 0.5 s from rest: 4.9 m/s, about 1.2 m down.
    f.Near(faller.Velocity.y, -9.81f * 0.5f, 0.05f, "falling speed");
    f.Near(faller.Position.y, 100 - 0.5f * 9.81f * 0.25f, 0.15f, "fallen height");
    f.Near(faller.FindTransform().WorldPosition.y, faller.Position.y, 1e-3f, "the transform follows the body");
    // 4 N on 2 kg for 0.5 s.
    f.Near(pushed.Velocity.x, 1, 0.01f, "pushed speed");
    f.Near(shoved.Velocity.x, 50 * 0.02f, 0.01f, "shoved for one step");
    // Still turning, slowed a little by the angular drag.
    f.Near(turned.AngularVelocity.y, 1, 0.05f, "still turning");
    return f.Text;
  }

  // --- Colliders sized and queried, materials changed ---

  public static string Colliders() {
    var f = new Failures();
    BoxColliderComponent box = Box("Crate", V(0, -20, 0), V(2, 1, 4), 0);
    f.Near(box.Size, V(2, 1, 4), "box size");
    box.Center = V(0, 0.5f, 0);
    f.Near(box.Center, V(0, 0.5f, 0), "box centre");
    CenterExtentBox bounds = box.Bounds;
    f.Near(bounds.center, V(0, -19.5f, 0), 1e-3f, "box bounds centre");
    f.Near(bounds.extent, V(1, 0.5f, 2), 1e-2f, "box bounds extent");
    f.Near(box.ClosestPointOnBounds(V(5, -19.5f, 0)), V(1, -19.5f, 0), 2e-2f, "closest point of the box");
    f.Expect(box.AttachedRigidBody == null, "a static box has no body");
    f.Expect(box.Enabled && !box.IsTrigger, "enabled, not a trigger");
    RayHit hit;
    f.Expect(box.Raycast(new Ray { origin = V(0, -10, 0), direction = V(0, -1, 0) }, out hit), "ray at the box");
    f.Near(hit.point, V(0, -19, 0), 1e-2f, "hit point");
    f.Near(hit.normal, V(0, 1, 0), 1e-3f, "hit normal");
    f.Near(hit.distance, 9, 1e-2f, "hit distance");
    f.Expect((object)hit.collider == (object)box, "the hit names the collider's own script object");
    f.Expect(!box.Raycast(new Ray { origin = V(0, -10, 0), direction = V(0, -1, 0) }, out hit, 5), "a short ray");
    f.Expect(hit.collider == null, "a miss names no collider");
    box.Enabled = false;
    f.Expect(!box.Enabled, "disabled");
    f.Expect(!box.Raycast(new Ray { origin = V(0, -10, 0), direction = V(0, -1, 0) }, out hit), "a disabled box");
    box.Enabled = true;
    box.IsTrigger = true;
    f.Expect(box.IsTrigger, "trigger");
    box.IsTrigger = false;
    f.Raises<ArgumentException>(() => box.Size = V(float.NaN, 1, 1), "a NaN box size");
    f.Near(box.Size, V(2, 1, 4), "the size after misuse");

    RigidBodyComponent ball = Ball("Sized ball", V(30, -20, 0), 0.5f, false);
    var sphere = (SphereColliderComponent)ball.FindComponent(typeof(SphereColliderComponent));
    f.Expect(sphere.AttachedRigidBody == ball, "the sphere's body");
    sphere.Radius = 2;
    f.Near(sphere.Radius, 2, "sphere radius");
    f.Near(sphere.Bounds.extent, V(2, 2, 2), 1e-2f, "sphere bounds");

    CapsuleColliderComponent capsule = CapsuleColliderComponent.AddTo(Place("Capsule", V(-30, -20, 0), 0));
    capsule.Radius = 0.5f;
    capsule.Height = 3;
    capsule.Direction = 0;
    f.Expect(capsule.Direction == 0 && capsule.Radius == 0.5f && capsule.Height == 3, "capsule values");
    f.Near(capsule.Bounds.extent.x, 1.5f, 2e-2f, "a capsule along x");
    f.Raises<ArgumentException>(() => capsule.Direction = 3, "capsule direction 3");
    f.Expect(capsule.Direction == 0, "the direction after misuse");

    RayColliderComponent rayCollider = RayColliderComponent.AddTo(Place("Feeler", V(-40, -20, 0), 0));
    rayCollider.Length = 2.5f;
    rayCollider.Center = V(0, 1, 0);
    f.Expect(rayCollider.Length == 2.5f, "ray length");
    f.Near(rayCollider.Center, V(0, 1, 0), "ray centre");

    MeshColliderComponent meshCollider = MeshColliderComponent.AddTo(Place("Shaped", V(-50, -20, 0), 0));
    meshCollider.SharedMesh = null;
    f.Expect(meshCollider.SharedMesh == null, "no mesh");
    meshCollider.Convex = true;
    f.Expect(meshCollider.Convex, "convex");
    meshCollider.SmoothSphereCollisions = true;
    f.Expect(meshCollider.SmoothSphereCollisions, "smooth sphere collisions");

    EntityObject car = Place("Car", V(60, 50, 0), 0);
    RigidBodyComponent.AddTo(car).UseGravity = false;
    WheelColliderComponent wheel = WheelColliderComponent.AddTo(car);
    wheel.Radius = 0.4f;
    wheel.SuspensionDistance = 0.2f;
    wheel.SuspensionSpring = new WheelSpring { spring = 1000, damper = 50, targetPosition = 0.5f };
    wheel.ForwardFriction = new WheelFriction { extremumSlip = 1, extremumValue = 1, asymptoteSlip = 2, asymptoteValue = 0.5f, stiffness = 1 };
    wheel.Mass = 0;
    wheel.MotorTorque = 10;
    wheel.SteerAngle = 30;
    f.Near(wheel.Radius, 0.4f, "wheel radius");
    f.Near(wheel.SuspensionDistance, 0.2f, "suspension distance");
    f.Near(wheel.SuspensionSpring.damper, 50, "suspension damper");
    f.Near(wheel.ForwardFriction.asymptoteValue, 0.5f, "forward grip");
    f.Expect(wheel.Mass > 0, "the wheel's mass stays above 0");
    f.Near(wheel.MotorTorque, 10, "motor torque");
    f.Near(wheel.SteerAngle, 30, 1e-3f, "steer angle");
    f.Expect(!wheel.IsGrounded, "a wheel in the air");
    var contact = new WheelContact { force = 7 };
    f.Expect(!wheel.GetGroundHit(ref contact), "no ground hit in the air");
    f.Expect(contact.force == 7, "the record is left as it was");
    return f.Text;
  }

  // A mesh collider made from a script's mesh: a ray strikes its triangle
  // and the hit's texture coordinate is the mesh's, blended there.
  public static string MeshHit() {
    var f = new Failures();
    var mesh = new MeshAsset();
    mesh.Vertices = new Vector3[] { V(-1, 0, -1), V(1, 0, -1), V(1, 0, 1), V(-1, 0, 1) };
    mesh.UV = new Vector2[] { new Vector2(0, 0), new Vector2(1, 0), new Vector2(1, 1), new Vector2(0, 1) };
    mesh.Triangles = new int[] { 0, 2, 1, 0, 3, 2 };
    MeshColliderComponent ground = MeshColliderComponent.AddTo(Place("Ground", V(1000, 0, 0), 0));
    ground.SharedMesh = mesh;
    f.Expect(ground.SharedMesh == mesh, "the shared mesh");
    RayHit hit;
    f.Expect(PhysicsWorld.Raycast(V(1000.5f, 5, 0.5f), V(0, -1, 0), out hit), "a ray onto the mesh");
    f.Expect(hit.collider == ground, "the mesh collider struck");
    f.Near(hit.point, V(1000.5f, 0, 0.5f), 1e-3f, "the point");
    Vector2 uv = hit.TextureCoord;
    f.Near(uv.x, 0.75f, 1e-3f, "the texture coordinate's u");
    f.Near(uv.y, 0.75f, 1e-3f, "the texture coordinate's v");
    Vector2 uv2 = hit.TextureCoord2;
    f.Near(uv2.x, 0.75f, 1e-3f, "the first set stands in for a missing second");
    return f.Text;
  }

  public static string Materials() {
    var f = new Failures();
    var rubber = new SurfaceMaterial("Rubber");
    f.Expect(rubber.ObjectName == "Rubber", "the material's name");
    rubber.Bounciness = 0.75f;
    rubber.DynamicFriction = 0.9f;
    rubber.StaticFriction = 1.1f;
    rubber.DynamicFriction2 = 0.3f;
    rubber.StaticFriction2 = 0.4f;
    rubber.FrictionDirection2 = V(1, 0, 0);
    rubber.FrictionCombine = 3;
    rubber.BounceCombine = 1;
    f.Near(rubber.Bounciness, 0.75f, "bounciness");
    f.Near(rubber.DynamicFriction, 0.9f, "dynamic friction");
    f.Near(rubber.StaticFriction, 1.1f, "static friction");
    f.Near(rubber.DynamicFriction2, 0.3f, "second dynamic friction");
    f.Near(rubber.StaticFriction2, 0.4f, "second static friction");
    f.Near(rubber.FrictionDirection2, V(1, 0, 0), "second friction direction");
    f.Expect(rubber.FrictionCombine == 3 && rubber.BounceCombine == 1, "combine modes");
    f.Raises<ArgumentException>(() => rubber.Bounciness = 2, "bounciness 2");
    f.Raises<ArgumentException>(() => rubber.DynamicFriction = float.NaN, "NaN friction");
    f.Near(rubber.Bounciness, 0.75f, "bounciness after misuse");

    BoxColliderComponent plain = Box("Plain", V(0, -40, 0), V(1, 1, 1), 0);
    f.Expect(plain.SharedMaterial == null, "no shared material at first");
    SurfaceMaterial own = plain.Material;
    f.Expect(own != null, "its own default material");
    f.Expect(plain.Material == own, "the same own material the second time");
    f.Expect(plain.SharedMaterial == own, "the own material is now the shared one");

    BoxColliderComponent coated = Box("Coated", V(5, -40, 0), V(1, 1, 1), 0);
    coated.SharedMaterial = rubber;
    f.Expect(coated.SharedMaterial == rubber, "the shared material set");
    SurfaceMaterial copy = coated.Material;
    f.Expect(copy != rubber, "the own material is a copy");
    f.Near(copy.Bounciness, 0.75f, "the copy's bounciness");
    copy.Bounciness = 0.1f;
    f.Near(rubber.Bounciness, 0.75f, "the shared material keeps its bounciness");
    coated.SharedMaterial = null;
    f.Expect(coated.SharedMaterial == null, "the material taken off");
    return f.Text;
  }

  // Two balls dropped onto a floor, one bouncing fully and one not at all.
  static RigidBodyComponent bouncy;
  static RigidBodyComponent dead;

  public static string DropOnFloor() {
    var f = new Failures();
    Box("Floor", V(0, 200, 0), V(40, 1, 40), 0);
    var lively = new SurfaceMaterial("Lively") { Bounciness = 1, BounceCombine = 3 };
    var still = new SurfaceMaterial("Still") { Bounciness = 0, BounceCombine = 1 };
    bouncy = Ball("Bouncy", V(-5, 203, 0), 0.5f, true);
    dead = Ball("Dead", V(5, 203, 0), 0.5f, true);
    ((ColliderBase)bouncy.FindComponent(typeof(SphereColliderComponent))).SharedMaterial = lively;
    ((ColliderBase)dead.FindComponent(typeof(SphereColliderComponent))).SharedMaterial = still;
    return f.Text;
  }

  public static string BouncedOnFloor() {
    var f = new Failures();
    // The floor's top is at 200.5 and bounces not at all; the lively
    // material takes the larger of two bounces, the still one the smaller:
    // the dead ball rests on the floor, the bouncy one is back in the air.
    f.Near(dead.Position.y, 201, 0.05f, "the dead ball rests on the floor");
    f.Expect(bouncy.Position.y > 201.5f, "the bouncy ball bounced back up: " + bouncy.Position.y);
    return f.Text;
  }

  // --- World queries ---

  // Three boxes along -z at z = 10, 20, 30 (layers 0, 4 and 31) in an
  // empty corner of the world, x = 300.
  public static string Queries() {
    var f = new Failures();
    BoxColliderComponent near = Box("Near", V(300, 0, -10), V(2, 2, 2), 0);
    BoxColliderComponent middle = Box("Middle", V(300, 0, -20), V(2, 2, 2), 4);
    BoxColliderComponent far = Box("Far", V(300, 0, -30), V(2, 2, 2), 31);
    Vector3 origin = V(300, 0, 0);
    Vector3 along = V(0, 0, -2);  // not unit length: made so

    f.Expect(PhysicsWorld.Raycast(origin, along), "any hit");
    f.Expect(!PhysicsWorld.Raycast(origin, along, 8), "nothing within 8");
    RayHit hit;
    f.Expect(PhysicsWorld.Raycast(origin, along, out hit), "the closest hit");
    f.Expect(hit.collider == near, "the closest is the near box");
    f.Near(hit.distance, 9, 1e-2f, "its distance");
    f.Near(hit.point, V(300, 0, -9), 1e-2f, "its point");
    f.Near(hit.normal, V(0, 0, 1), 1e-3f, "its normal");
    // Layer masks: without layer 0 the middle box is the closest; the mask
    // of layer 31 alone (a negative number) finds the far one.
    f.Expect(PhysicsWorld.Raycast(origin, along, out hit, float.PositiveInfinity, ~1) && hit.collider == middle,
             "the closest outside layer 0");
    f.Expect(PhysicsWorld.Raycast(origin, along, out hit, float.PositiveInfinity, 1 << 31) && hit.collider == far,
             "layer 31 alone");
    f.Expect(!PhysicsWorld.Raycast(origin, along, 1000, 1 << 7), "an empty layer");

    RayHit[] all = PhysicsWorld.RaycastAll(origin, along);
    f.Expect(all.Length == 3, "three hits: " + all.Length);
    if (all.Length == 3) {
      f.Expect(all[0].collider == near && all[1].collider == middle && all[2].collider == far, "nearest first");
      f.Near(all[2].distance, 29, 1e-2f, "the far distance");
    }
    f.Expect(PhysicsWorld.RaycastAll(origin, V(0, 1, 0)).Length == 0, "no hits upwards");
    RayHit[] two = new RayHit[2];
    f.Expect(PhysicsWorld.RaycastInto(origin, along, two) == 2, "two of three hits into two places");
    f.Expect(two[0].collider == near && two[1].collider == middle, "the nearest two");
    RayHit[] four = new RayHit[4];
    f.Expect(PhysicsWorld.RaycastInto(origin, along, four) == 3 && four[3].collider == null, "three hits in four places");

    f.Expect(PhysicsWorld.CapsuleCast(V(299, 0, 0), V(301, 0, 0), 0.5f, along, out hit) && hit.collider == near,
             "a capsule cast");
    f.Near(hit.distance, 8.5f, 2e-2f, "the capsule's distance");
    f.Expect(PhysicsWorld.CapsuleCastAll(V(299, 0, 0), V(301, 0, 0), 0.5f, along).Length == 3, "a capsule cast for all");

    ColliderBase[] touching = PhysicsWorld.OverlapSphere(V(300, 0, -15), 6);
    f.Expect(touching.Length == 2, "two boxes in the sphere: " + touching.Length);
    ColliderBase[] one = new ColliderBase[1];
    f.Expect(PhysicsWorld.OverlapSphereInto(V(300, 0, -15), 6, one) == 1 && one[0] != null, "one of two into one place");
    f.Expect(PhysicsWorld.CheckSphere(V(300, 0, -12), 1.5f), "a sphere touching the near box");
    f.Expect(!PhysicsWorld.CheckSphere(V(300, 0, -15), 1.5f), "a sphere between boxes");
    f.Expect(PhysicsWorld.CheckCapsule(V(300, 5, -20), V(300, -5, -20), 0.5f), "a capsule through the middle box");
    f.Expect(!PhysicsWorld.CheckCapsule(V(300, 5, -20), V(300, -5, -20), 0.5f, 1), "not on layer 0");
    f.Expect(PhysicsWorld.HitTextureCoord(null, new Vector2(0.5f, 0.5f), V(0, 0, 0), 0, 0).x == 0, "no collider, no coordinate");
    return f.Text;
  }

  // --- World settings ---

  public static string Settings() {
    var f = new Failures();
    PhysicsWorld.Gravity = V(0, -5, 1);
    f.Near(PhysicsWorld.Gravity, V(0, -5, 1), "gravity");
    PhysicsWorld.Gravity = V(0, -9.81f, 0);
    PhysicsWorld.SkinWidth = 0.02f;
    f.Near(PhysicsWorld.SkinWidth, 0.02f, 1e-4f, "skin width");
    PhysicsWorld.BounceThreshold = 1.5f;
    f.Near(PhysicsWorld.BounceThreshold, 1.5f, 1e-4f, "bounce threshold");
    PhysicsWorld.SleepVelocity = 0.3f;
    f.Near(PhysicsWorld.SleepVelocity, 0.3f, 1e-4f, "sleep velocity");
    PhysicsWorld.SleepAngularVelocity = 0.4f;
    f.Near(PhysicsWorld.SleepAngularVelocity, 0.4f, 1e-4f, "sleep angular velocity");
    PhysicsWorld.MaxAngularVelocity = 11;
    f.Near(PhysicsWorld.MaxAngularVelocity, 11, 1e-4f, "largest angular velocity");
    int[][] iterations = { new[] { 8, 8 }, new[] { 0, 1 }, new[] { -3, 1 }, new[] { 500, 100 } };
    foreach (int[] c in iterations) {
      PhysicsWorld.SolverIterationCount = c[0];
      f.Expect(PhysicsWorld.SolverIterationCount == c[1],
               "solver iterations " + c[0] + " give " + PhysicsWorld.SolverIterationCount);
    }
    f.Raises<ArgumentException>(() => PhysicsWorld.Gravity = V(0, float.NaN, 0), "NaN gravity");
    f.Near(PhysicsWorld.Gravity, V(0, -9.81f, 0), "gravity after misuse");
    PhysicsWorld.IgnoreLayerCollision(3, 9);
    f.Expect(PhysicsWorld.GetIgnoreLayerCollision(3, 9) && PhysicsWorld.GetIgnoreLayerCollision(9, 3), "3 and 9 ignored");
    PhysicsWorld.IgnoreLayerCollision(9, 3, false);
    f.Expect(!PhysicsWorld.GetIgnoreLayerCollision(3, 9), "3 and 9 collide again");
    return f.Text;
  }

  // Two boxes on layers 5 and 6 fall onto floors while their layers, or
  // the pairs, are ignored: they fall through.
  static RigidBodyComponent throughLayer;
  static RigidBodyComponent throughPair;
  static RigidBodyComponent stopped;

  public static string IgnoredPairs() {
    var f = new Failures();
    Box("Layer floor", V(500, 0, 0), V(10, 1, 10), 5);
    BoxColliderComponent pairFloor = Box("Pair floor", V(520, 0, 0), V(10, 1, 10), 0);
    Box("Plain floor", V(540, 0, 0), V(10, 1, 10), 0);
    PhysicsWorld.IgnoreLayerCollision(5, 6);
    EntityObject falling = Place("Layer faller", V(500, 2, 0), 6);
    BoxColliderComponent.AddTo(falling).Size = V(1, 1, 1);
    throughLayer = RigidBodyComponent.AddTo(falling);
    throughPair = Ball("Pair faller", V(520, 2, 0), 0.5f, true);
    PhysicsWorld.IgnoreCollision((ColliderBase)throughPair.FindComponent(typeof(SphereColliderComponent)), pairFloor);
    stopped = Ball("Plain faller", V(540, 2, 0), 0.5f, true);
    return f.Text;
  }

  public static string IgnoredPairsAfterSteps() {
    var f = new Failures();
    f.Expect(throughLayer.Position.y < -1, "the layer pair was ignored: " + throughLayer.Position.y);
    f.Expect(throughPair.Position.y < -1, "the collider pair was ignored: " + throughPair.Position.y);
    f.Near(stopped.Position.y, 1, 0.05f, "the plain ball rests on its floor");
    return f.Text;
  }

  // A wheel under a body that cannot tip, over a floor.
  static WheelColliderComponent groundWheel;
  static BoxColliderComponent wheelFloor;

  public static string WheelOverFloor() {
    var f = new Failures();
    wheelFloor = Box("Road", V(-800, 0, 0), V(10, 1, 10), 0);
    EntityObject cart = Place("Cart", V(-800, 1.2f, 0), 0);
    RigidBodyComponent body = RigidBodyComponent.AddTo(cart);
    body.Mass = 10;
    body.FreezeRotation = true;
    groundWheel = WheelColliderComponent.AddTo(cart);
    groundWheel.Center = V(0, 0, 0);
    groundWheel.Radius = 0.4f;
    groundWheel.SuspensionDistance = 0.5f;
    groundWheel.SuspensionSpring = new WheelSpring { spring = 2000, damper = 300, targetPosition = 0.5f };
    return f.Text;
  }

  public static string WheelOverFloorAfterSteps() {
    var f = new Failures();
    f.Expect(groundWheel.IsGrounded, "the wheel stands on the road");
    var contact = new WheelContact();
    f.Expect(groundWheel.GetGroundHit(ref contact), "a ground hit");
    f.Expect(contact.collider == wheelFloor, "on the road");
    f.Near(contact.normal, V(0, 1, 0), 1e-2f, "the road's normal");
    f.Near(contact.point.y, 0.5f, 0.05f, "on the road's top");
    f.Expect(contact.force > 0, "the spring carries the cart: " + contact.force);
    return f.Text;
  }

  // --- Contacts ---

  public static string ContactScene() {
    var f = new Failures();
    Box("Landing", V(-300, 0, 0), V(10, 1, 10), 0);
    RigidBodyComponent ball = Ball("Lander", V(-300, 1.6f, 0), 0.5f, true);
    ball.Entity.AttachComponent(typeof(ContactWatcher));
    return f.Text;
  }

  // --- Bad input ---

  // Values that are not numbers are refused before anything changes.
  public static string NotNumbers() {
    var f = new Failures();
    RigidBodyComponent body = Ball("Guarded", V(700, 0, 0), 0.5f, false);
    float nan = float.NaN;
    f.Raises<ArgumentException>(() => body.AddForce(V(nan, 0, 0)), "a NaN force");
    f.Raises<ArgumentException>(() => body.AddForce(V(float.PositiveInfinity, 0, 0), PushKind.Impulse), "an infinite impulse");
    f.Raises<ArgumentException>(() => body.AddRelativeForce(V(0, nan, 0)), "a NaN relative force");
    f.Raises<ArgumentException>(() => body.AddTorque(V(0, 0, nan)), "a NaN torque");
    f.Raises<ArgumentException>(() => body.AddRelativeTorque(V(nan, 0, 0)), "a NaN relative torque");
    f.Raises<ArgumentException>(() => body.AddForceAtPosition(V(1, 0, 0), V(nan, 0, 0)), "a force at a NaN position");
    f.Raises<ArgumentException>(() => body.AddExplosionForce(nan, V(0, 0, 0), 5), "a NaN explosion");
    f.Raises<ArgumentException>(() => body.Position = V(nan, 0, 0), "a NaN position");
    f.Raises<ArgumentException>(() => body.MovePosition(V(0, nan, 0)), "a move to a NaN position");
    f.Raises<ArgumentException>(() => body.Rotation = new Quaternion(nan, 0, 0, 1), "a NaN rotation");
    f.Raises<ArgumentException>(() => body.Rotation = new Quaternion(0, 0, 0, 0), "a zero rotation");
    f.Raises<ArgumentException>(() => body.Velocity = V(0, 0, nan), "a NaN velocity");
    f.Raises<ArgumentException>(() => body.Mass = nan, "a NaN mass");
    f.Raises<ArgumentException>(() => body.Mass = -1, "a negative mass");
    var forces = ContinuousForceBehaviour.AddTo(EntityOf(body));
    f.Raises<ArgumentException>(() => forces.Force = V(nan, 0, 0), "a NaN constant force");
    f.Near(body.Position, V(700, 0, 0), "the position after misuse");
    f.Near(body.Velocity, V(0, 0, 0), "the velocity after misuse");
    f.Near(body.Mass, 1, "the mass after misuse");
    f.Near(forces.Force, V(0, 0, 0), "the constant force after misuse");
    return f.Text;
  }

  // Directions of no length or that are not numbers cast nothing (false,
  // empty arrays, no collider); each gives one warning.
  public static string DirectionsThatPointNowhere() {
    var f = new Failures();
    Box("Target", V(900, 0, -10), V(2, 2, 2), 0);
    RigidBodyComponent body = Ball("Sweeper", V(900, 0, 0), 0.5f, false);
    Vector3 origin = V(900, 0, 0);
    Vector3[] nowhere = { V(0, 0, 0), V(float.NaN, 0, -1), V(0, 0, 1e-7f) };
    foreach (Vector3 direction in nowhere) {
      RayHit hit = new RayHit { distance = 5 };
      f.Expect(!PhysicsWorld.Raycast(origin, direction), "raycast");
      f.Expect(!PhysicsWorld.Raycast(origin, direction, out hit) && hit.collider == null, "raycast with hit");
      f.Expect(PhysicsWorld.RaycastAll(origin, direction).Length == 0, "raycast all");
      f.Expect(PhysicsWorld.RaycastInto(origin, direction, new RayHit[2]) == 0, "raycast into");
      f.Expect(!PhysicsWorld.CapsuleCast(origin, V(901, 0, 0), 0.5f, direction, out hit), "capsule cast");
      f.Expect(PhysicsWorld.CapsuleCastAll(origin, V(901, 0, 0), 0.5f, direction).Length == 0, "capsule cast all");
      f.Expect(!body.SweepTest(direction, out hit) && hit.collider == null, "sweep test");
      f.Expect(body.SweepTestAll(direction).Length == 0, "sweep test all");
    }
    // The same casts along a real direction find the target.
    RayHit found;
    f.Expect(body.SweepTest(V(0, 0, -1), out found) && found.collider != null, "a sweep that hits");
    f.Near(found.distance, 8.5f, 2e-2f, "the sweep's distance");
    f.Expect(body.SweepTestAll(V(0, 0, -1)).Length == 1, "a sweep for all hits");
    f.Expect(!PhysicsWorld.Raycast(V(float.NaN, 0, 0), V(0, 0, -1)), "a NaN origin");
    // A body that is gone: the direction is looked at first.
    RigidBodyComponent gone = Ball("Gone", V(950, 0, 0), 0.5f, false);
    ObjectBase.DestroyNow(gone.Entity);
    RayHit none;
    f.Expect(!gone.SweepTest(V(0, 0, 0), out none), "a body that is gone, swept nowhere");
    f.Raises<NullReferenceException>(() => gone.SweepTest(V(0, 0, -1), out none), "a body that is gone, swept");
    return f.Text;
  }

  // Layer numbers outside 0..31 are reported by the world and change
  // nothing.
  public static string LayersOutOfRange() {
    var f = new Failures();
    PhysicsWorld.IgnoreLayerCollision(-1, 2);
    PhysicsWorld.IgnoreLayerCollision(2, 32);
    f.Expect(!PhysicsWorld.GetIgnoreLayerCollision(-1, 2), "layer -1");
    f.Expect(!PhysicsWorld.GetIgnoreLayerCollision(2, 2), "layer 2 with itself stays");
    return f.Text;
  }

  // Arrays shorter than the hits take the nearest hits, as many as they
  // hold, and nothing past their end.
  public static string ShortArrays() {
    var f = new Failures();
    BoxColliderComponent first = Box("First", V(-600, 0, -5), V(2, 2, 2), 0);
    Box("Second", V(-600, 0, -10), V(2, 2, 2), 0);
    Box("Third", V(-600, 0, -15), V(2, 2, 2), 0);
    RayHit[] one = new RayHit[1];
    f.Expect(PhysicsWorld.RaycastInto(V(-600, 0, 0), V(0, 0, -1), one) == 1, "one hit into one place");
    f.Expect(one[0].collider == first, "the nearest");
    f.Near(one[0].distance, 4, 1e-2f, "its distance");
    ColliderBase[] two = new ColliderBase[2];
    f.Expect(PhysicsWorld.OverlapSphereInto(V(-600, 0, -10), 10, two) == 2 && two[0] != null && two[1] != null,
             "two of three colliders into two places");
    f.Expect(PhysicsWorld.RaycastAll(V(-600, 0, 0), V(0, 0, -1)).Length == 3, "all three for a new array");
    return f.Text;
  }

  // Arrays that are missing.
  public static string MissingArrays() {
    var f = new Failures();
    f.Raises<ArgumentNullException>(() => PhysicsWorld.RaycastInto(V(0, 0, 0), V(0, 0, 1), null), "no hit array");
    f.Raises<ArgumentNullException>(() => PhysicsWorld.OverlapSphereInto(V(0, 0, 0), 1, null), "no collider array");
    f.Expect(PhysicsWorld.RaycastInto(V(0, 0, 0), V(0, 0, 1), new RayHit[0]) == 0, "an empty hit array");
    return f.Text;
  }
}

// Records the first contact its entity's body makes: the other side, how
// many points, the first point's normal and which colliders it names.
public class ContactWatcher : ScriptBehaviourComponent {
  static string Text(Vector3 v) {
    return string.Format(CultureInfo.InvariantCulture, "({0:0.0},{1:0.0},{2:0.0})", v.x, v.y, v.z);
  }
  bool heard;
  void OnContactBegan(ContactRecord contact) {
    if (heard) return;
    heard = true;
    ColliderBase mine = (ColliderBase)FindComponent(typeof(SphereColliderComponent));
    string text = "began with " + contact.collider.ObjectName + " body=" + (contact.body == null ? "none" : "some") +
                  " points=" + (contact.contacts.Length > 0 ? "some" : "none");
    if (contact.contacts.Length > 0) {
      ContactSample first = contact.contacts[0];
      text += " normal=" + Text(first.normal) + " this=" + (first.thisCollider == mine ? "mine" : "other") +
              " other=" + first.otherCollider.ObjectName;
    }
    Recorder.Add(text);
  }
}

}  // namespace ScriptTests
