// The navigation bindings from a script: queries on the level's data with
// and without it, planned paths handed to agents, an agent's settings and
// walk, an agent off the mesh, obstacles and link components, the values
// every entry refuses, and a behaviour that destroys its own agent. The
// native test makes the level (an 8 x 8 floor at y 0 from the origin) and
// steps the crowd.
using System;
using System.Globalization;
using System.Text;
using Orrery;

namespace ScriptTests {

// Destroys its entity's agent on its first frame, then reads it.
public class AgentDestroyer : ScriptBehaviourComponent {
  void OnFrame() {
    NavAgentComponent agent = (NavAgentComponent)Entity.FindComponent(typeof(NavAgentComponent));
    if (agent == null) { Recorder.Add("no agent"); return; }
    ObjectBase.DestroyNow(agent);
    Recorder.Add("after " + Outcome.Of(() => { float s = agent.Speed; }));
  }
}

public static class NavigationChecks {
  public static NavAgentComponent walker;
  static string F(float value) { return value.ToString("0.##", CultureInfo.InvariantCulture); }
  static string V(Vector3 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + ")"; }
  static string H(NavSurfaceHit h) {
    return V(h.position) + " " + V(h.normal) + " " + F(h.distance) + " " + h.Hit;
  }

  public static string NoData() {
    var s = new StringBuilder();
    NavSurfaceHit hit;
    s.Append(NavSurface.Raycast(new Vector3(0f, 0f, 0f), new Vector3(3f, 0f, 4f), out hit, -1) + " " + H(hit));
    s.Append(" | " + NavSurface.FindClosestEdge(new Vector3(1f, 0f, 1f), out hit, -1) + " " + H(hit));
    s.Append(" | " + NavSurface.SamplePosition(new Vector3(1f, 0f, 1f), out hit, 5f, -1) + " " + H(hit));
    s.Append(" | " + NavSurface.TriangleCorners().Length + " " + NavSurface.TriangleIndices().Length);
    var path = new NavRouteHandle();
    s.Append(" | " + NavSurface.PlanPath(new Vector3(1f, 0f, 1f), new Vector3(6f, 0f, 6f), -1, path) + " " +
             path.Status + " " + path.Corners.Length);
    return s.ToString();
  }

  public static string Queries() {
    var s = new StringBuilder();
    NavSurfaceHit hit;
    s.Append(NavSurface.Raycast(new Vector3(1f, 0f, 1.5f), new Vector3(6f, 0f, 1.5f), out hit, -1) + " " + H(hit));
    bool blocked = NavSurface.Raycast(new Vector3(1f, 0f, 1.5f), new Vector3(20f, 0f, 1.5f), out hit, -1);
    s.Append(" | " + blocked + " " + F(hit.position.x) + " " + hit.Hit);
    s.Append(" | " + NavSurface.SamplePosition(new Vector3(3f, 1f, 3f), out hit, 2f, -1) + " " + V(hit.position));
    s.Append(" | " + NavSurface.FindClosestEdge(new Vector3(1f, 0f, 4f), out hit, -1) + " " + F(hit.distance));
    Vector3[] corners = NavSurface.TriangleCorners();
    int[] indices = NavSurface.TriangleIndices();
    s.Append(" | " + (corners.Length > 0) + " " + (indices.Length > 0 && indices.Length % 3 == 0));
    var path = new NavRouteHandle();
    s.Append(" | " + path.Status + " " + path.Corners.Length);
    bool planned = NavSurface.PlanPath(new Vector3(1f, 0f, 1f), new Vector3(7f, 0f, 7f), -1, path);
    Vector3[] route = path.Corners;
    s.Append(" | " + planned + " " + path.Status + " " + V(route[0]) + " " + V(route[route.Length - 1]));
    path.ClearCorners();
    s.Append(" | " + path.Status + " " + path.Corners.Length);
    s.Append(" | " + NavSurface.AreaFromName("Ground") + " " + NavSurface.AreaFromName("Groun") + " " +
             NavSurface.AreaFromName("nothing"));
    return s.ToString();
  }

  public static string LongPath() {
    var path = new NavRouteHandle();
    bool planned = NavSurface.PlanPath(new Vector3(0.5f, 0f, 0.5f), new Vector3(299.5f, 0f, 0.5f), -1, path);
    Vector3[] corners = path.Corners;
    return planned + " " + path.Status + " " + (corners.Length >= 2 && corners.Length <= 258) + " " + V(corners[0]);
  }

  public static void MakeWalker(float x, float z) {
    EntityObject entity = new EntityObject("Walker");
    entity.FindTransform().WorldPosition = new Vector3(x, 0f, z);
    walker = (NavAgentComponent)entity.AttachComponent("NavAgentComponent");
  }

  public static string Walk(float x, float z) { return walker.WalkTo(new Vector3(x, 0f, z)) + " " + V(walker.Destination); }
  public static string Where() { return V(walker.Entity.FindTransform().WorldPosition); }
  public static string State() {
    return walker.HasPath + " " + walker.PathStatus + " " + V(walker.Velocity) + " " + F(walker.RemainingDistance);
  }

  // Every setting read back after writing it (clamps and substitutes
  // included); every other entry called once.
  public static string Settings() {
    var s = new StringBuilder();
    walker.Speed = 2.5f; s.Append(F(walker.Speed));
    walker.Speed = -1f; s.Append(" " + F(walker.Speed));
    walker.Speed = 3f;
    walker.AngularSpeed = 90f; s.Append(" " + F(walker.AngularSpeed));
    walker.Acceleration = 6f; s.Append(" " + F(walker.Acceleration));
    walker.Radius = 0.4f; s.Append(" " + F(walker.Radius));
    walker.Radius = 0f; s.Append(" " + (walker.Radius > 0f));
    walker.Radius = 0.4f;
    walker.Height = 1.8f; s.Append(" " + F(walker.Height));
    walker.BaseOffset = 0.1f; s.Append(" " + F(walker.BaseOffset));
    walker.BaseOffset = 0f;
    walker.StoppingDistance = 0.2f; s.Append(" " + F(walker.StoppingDistance));
    walker.StoppingDistance = 0f;
    walker.AvoidanceQuality = 2; s.Append(" " + walker.AvoidanceQuality);
    walker.AvoidancePriority = 30; s.Append(" " + walker.AvoidancePriority);
    walker.AreaMask = 5; walker.AreaMask = 5; s.Append(" " + walker.AreaMask);
    walker.AreaMask = -1;
    walker.AutoTraverseOffMeshLinks = false; s.Append(" " + walker.AutoTraverseOffMeshLinks);
    walker.AutoTraverseOffMeshLinks = true;
    walker.AutoRepath = false; s.Append(" " + walker.AutoRepath);
    walker.AutoRepath = true;
    walker.UpdatePosition = false; s.Append(" " + walker.UpdatePosition);
    walker.UpdatePosition = true;
    walker.UpdateRotation = false; s.Append(" " + walker.UpdateRotation);
    walker.UpdateRotation = true;
    walker.SetAreaCost(3, 4f); s.Append(" " + F(walker.GetAreaCost(3)));
    NavAgentComponent.SetDefaultAreaCost(2, 5f); s.Append(" " + F(NavAgentComponent.GetDefaultAreaCost(2)));
    s.Append(" | " + walker.OnOffMeshLink + " " + walker.PathPending + " " + walker.PathStale + " " +
             V(walker.NextPosition) + " " + V(walker.SteeringTarget) + " " + V(walker.DesiredVelocity) + " " +
             V(walker.PathEndPosition));
    NavLinkInfo link = walker.NextOffMeshLink;
    NavLinkInfo current = walker.CurrentOffMeshLink;
    s.Append(" | " + link.Valid + link.Activated + link.ownerInstanceId + link.linkKind + V(link.startPosition) +
             V(link.endPosition) + " " + current.Valid);
    NavSurfaceHit hit;
    s.Append(" | " + walker.FindClosestEdge(out hit) + " " + walker.Raycast(new Vector3(6f, 0f, 1f), out hit) + " " +
             walker.SamplePathPosition(-1, 1f, out hit));
    var path = new NavRouteHandle();
    s.Append(" | " + walker.PlanPath(new Vector3(6f, 0f, 6f), path) + " " + path.Status + " " + walker.SetPath(path));
    var copy = new NavRouteHandle();
    walker.CopyPathTo(copy);
    s.Append(" " + copy.Status);
    walker.Stop(true);
    walker.Resume();
    walker.Move(new Vector3(0.1f, 0f, 0f));
    walker.NextPosition = walker.NextPosition;
    walker.Velocity = new Vector3(0f, 0f, 0f);
    walker.ActivateCurrentOffMeshLink(true);
    walker.ResetPath();
    s.Append(" " + walker.HasPath);
    return s.ToString();
  }

  // An agent off the mesh: velocity zero, invalid status, no path, no
  // destination accepted, a zero link record.
  public static string OffMesh() {
    NavLinkInfo link = walker.NextOffMeshLink;
    return V(walker.Velocity) + " " + walker.PathStatus + " " + walker.HasPath + " " +
           walker.WalkTo(new Vector3(1f, 0f, 1f)) + " " + link.Valid + link.Activated + link.ownerInstanceId +
           link.linkKind + V(link.startPosition) + V(link.endPosition);
  }

  // Each refused call's exception; the settings unchanged after them.
  public static string Refusals() {
    float nan = float.NaN;
    NavSurfaceHit hit;
    var path = new NavRouteHandle();
    var s = new StringBuilder();
    s.Append(Outcome.Of(() => walker.WalkTo(new Vector3(nan, 0f, 0f))));
    s.Append(" " + Outcome.Of(() => walker.Destination = new Vector3(0f, float.PositiveInfinity, 0f)));
    s.Append(" " + Outcome.Of(() => walker.Speed = nan));
    s.Append(" " + Outcome.Of(() => walker.Radius = nan));
    s.Append(" " + Outcome.Of(() => walker.Move(new Vector3(0f, 0f, nan))));
    s.Append(" " + Outcome.Of(() => walker.Velocity = new Vector3(nan, 0f, 0f)));
    s.Append(" " + Outcome.Of(() => walker.SamplePathPosition(-1, nan, out hit)));
    s.Append(" " + Outcome.Of(() => NavSurface.Raycast(new Vector3(nan, 0f, 0f), new Vector3(0f, 0f, 0f), out hit, -1)));
    s.Append(" " + Outcome.Of(() => NavSurface.SamplePosition(new Vector3(0f, 0f, 0f), out hit, -1f, -1)));
    s.Append(" " + Outcome.Of(() => NavSurface.SamplePosition(new Vector3(0f, 0f, 0f), out hit, nan, -1)));
    s.Append(" " + Outcome.Of(() => NavSurface.PlanPath(new Vector3(0f, 0f, 0f), new Vector3(1f, 1f, 1f), -1, null)));
    s.Append(" " + Outcome.Of(() => walker.SetPath(null)));
    s.Append(" " + Outcome.Of(() => walker.CopyPathTo(null)));
    s.Append(" " + Outcome.Of(() => walker.PlanPath(new Vector3(1f, 1f, 1f), null)));
    path.Release();
    s.Append(" " + Outcome.Of(() => { int status = path.Status; }));
    s.Append(" " + Outcome.Of(() => walker.SetAreaCost(40, 2f)) + " " + F(walker.GetAreaCost(40)) + " " +
             F(walker.GetAreaCost(-1)));
    NavAgentComponent.SetDefaultAreaCost(1, -3f);
    NavAgentComponent.SetDefaultAreaCost(1, nan);
    NavAgentComponent.SetDefaultAreaCost(33, 2f);
    s.Append(" " + F(NavAgentComponent.GetDefaultAreaCost(1)) + " " + F(NavAgentComponent.GetDefaultAreaCost(33)));
    s.Append(" | " + F(walker.Speed) + " " + F(walker.Radius) + " " + V(walker.Velocity));
    return s.ToString();
  }

  // Entries on a destroyed agent raise the null-reference exception.
  public static string Destroyed() {
    NavAgentComponent gone = walker;
    ObjectBase.DestroyNow(gone);
    NavSurfaceHit hit;
    return Outcome.Of(() => gone.WalkTo(new Vector3(1f, 1f, 1f))) + " " + Outcome.Of(() => { float s = gone.Speed; }) + " " +
           Outcome.Of(() => gone.FindClosestEdge(out hit)) + " " + Outcome.Of(() => gone.Radius = 1f);
  }

  public static void DestroyFromBehaviour() { walker.Entity.AttachComponent(typeof(AgentDestroyer)); }
  public static string WalkerGone() { return (walker == null) + " " + Outcome.Of(() => { bool p = walker.HasPath; }); }

  public static string Obstacle() {
    EntityObject entity = new EntityObject("Post");
    entity.FindTransform().WorldPosition = new Vector3(4f, 0f, 4f);
    var obstacle = (NavObstacleComponent)entity.AttachComponent("NavObstacleComponent");
    var s = new StringBuilder();
    obstacle.Radius = 0.7f; s.Append(F(obstacle.Radius));
    obstacle.Radius = 0f; s.Append(" " + (obstacle.Radius > 0f));
    obstacle.Height = 1.5f; s.Append(" " + F(obstacle.Height));
    obstacle.Velocity = new Vector3(1f, 0f, 2f); s.Append(" " + V(obstacle.Velocity));
    s.Append(" " + Outcome.Of(() => obstacle.Velocity = new Vector3(float.NaN, 0f, 0f)));
    s.Append(" " + Outcome.Of(() => obstacle.Height = float.PositiveInfinity));
    s.Append(" " + Outcome.Of(() => obstacle.Radius = float.NaN));
    s.Append(" " + V(obstacle.Velocity) + " " + F(obstacle.Height));
    ObjectBase.DestroyNow(obstacle);
    s.Append(" " + Outcome.Of(() => { float r = obstacle.Radius; }));
    ObjectBase.DestroyNow(entity);
    return s.ToString();
  }

  public static string Link() {
    EntityObject entity = new EntityObject("Bridge");
    var link = (NavLinkComponent)entity.AttachComponent("NavLinkComponent");
    var s = new StringBuilder();
    s.Append((NavSurface.LinkFromInstanceId(link.InstanceId) == link) + " " +
             (NavSurface.LinkFromInstanceId(entity.InstanceId) == null) + " " +
             (NavSurface.LinkFromInstanceId(0) == null));
    s.Append(" " + link.Activated + " " + link.Occupied + " " + F(link.CostOverride));
    link.Activated = false; s.Append(" " + link.Activated);
    link.CostOverride = 3f; s.Append(" " + F(link.CostOverride));
    s.Append(" " + Outcome.Of(() => link.CostOverride = float.NaN) + " " + F(link.CostOverride));
    ObjectBase.DestroyNow(link);
    s.Append(" " + Outcome.Of(() => { bool a = link.Activated; }));
    ObjectBase.DestroyNow(entity);
    return s.ToString();
  }

  public static void Clear() {
    if (walker != null) ObjectBase.DestroyNow(walker.Entity);
    walker = null;
  }
}

}  // namespace ScriptTests
