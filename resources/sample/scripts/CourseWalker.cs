// The sample's second walking figure: a behaviour on a figure with a
// navigation agent that walks it round a loop of stored targets on the
// floor (around the cube, the low blocks, the standing walker and the
// balls that come to rest there), and, when the left mouse button goes
// down over the floor, sends it to the point under the pointer instead
// (the camera's ray through the pointer, a physics ray onto the ground's
// collider, the terrain's, the nearest point of the level's navigation
// data there). After reaching a clicked point it takes up its loop again. Its pose driver's
// "speed" follows the agent's velocity, so it stands when it stops and
// walks at the agent's full speed.
using System.Globalization;
using Orrery;

namespace Sample {

public class CourseWalker : ScriptBehaviourComponent {
  // Stored with the behaviour in its level file.
  public Vector3[] targets;
  // The ground's collider (the terrain's): a click on anything else is
  // not a place to walk to.
  public ColliderBase floor;
  // The camera whose picture the user clicks on.
  public CameraComponent view;
  // How near (across the floor) a target counts as reached.
  public float arrivalDistance = 0.35f;
  // How far from a clicked point the navigation data is searched.
  public float clickSearchDistance = 1.0f;

  // The balls lie on a layer of their own, which the click's ray passes
  // through: the floor under a ball can be clicked.
  const int BallLayer = 8;
  const float RayLength = 200.0f;

  NavAgentComponent agent;
  PoseDriverComponent driver;
  TransformComponent place;
  int next;
  bool walking;
  bool toClick;
  Vector3 destination;

  // The index of the loop's target the figure walks to next.
  public int NextTarget { get { return next; } }

  void OnCreated() {
    agent = FindComponent(typeof(NavAgentComponent)) as NavAgentComponent;
    driver = FindComponent(typeof(PoseDriverComponent)) as PoseDriverComponent;
    place = FindTransform();
    if (driver != null) driver.SetFloat("speed", 0.0f);
  }

  void OnFrame() {
    if (agent == null || place == null) return;
    // The first frame: the level's navigation data is in place by now.
    if (!walking && !toClick && targets != null && targets.Length > 0) {
      walking = true;
      Head(targets[next]);
    }
    if (UserInput.MouseButtonWentDown(0)) TakeClick();
    if ((walking || toClick) && Reached()) {
      if (toClick) {
        Note("reached the clicked point");
        toClick = false;
      } else {
        Note("reached target " + next);
        next = (next + 1) % targets.Length;
      }
      walking = targets != null && targets.Length > 0;
      if (walking) Head(targets[next]);
    }
    if (driver != null) {
      Vector3 v = agent.Velocity;
      float top = agent.Speed;
      float pace = top > 0.0f ? (float)System.Math.Sqrt(v.x * v.x + v.z * v.z) / top : 0.0f;
      driver.SetFloat("speed", pace > 1.0f ? 1.0f : pace);
    }
  }

  bool Reached() {
    Vector3 at = place.WorldPosition;
    float dx = at.x - destination.x;
    float dz = at.z - destination.z;
    return dx * dx + dz * dz <= arrivalDistance * arrivalDistance;
  }

  void Head(Vector3 target) {
    // The destination the agent keeps is the target snapped onto the data.
    NavSurfaceHit onFloor;
    destination = NavSurface.SamplePosition(target, out onFloor, clickSearchDistance, -1) ? onFloor.position : target;
    agent.WalkTo(destination);
  }

  void TakeClick() {
    if (view == null || floor == null) return;
    Vector3 pointer = UserInput.PointerPosition;
    Ray ray = view.ScreenPointToRay(new Vector2(pointer.x, pointer.y));
    RayHit hit;
    if (!PhysicsWorld.Raycast(ray.origin, ray.direction, out hit, RayLength, ~(1 << BallLayer))) return;
    if (hit.collider != floor) return;
    NavSurfaceHit onFloor;
    if (!NavSurface.SamplePosition(hit.point, out onFloor, clickSearchDistance, -1)) return;
    destination = onFloor.position;
    if (!agent.WalkTo(destination)) return;
    toClick = true;
    Note("sent by a click to " + Format(destination) + " from the floor at " + Format(hit.point));
  }

  static string Format(Vector3 p) {
    return string.Format(CultureInfo.InvariantCulture, "({0:0.000}, {1:0.000}, {2:0.000})", p.x, p.y, p.z);
  }

  void Note(string what) {
    EngineLog.Write(string.Format(CultureInfo.InvariantCulture, "CourseWalker: {0} at {1:0.000} s, standing at {2}",
                                  what, FrameClock.Now, Format(place.WorldPosition)));
  }
}

}  // namespace Sample
