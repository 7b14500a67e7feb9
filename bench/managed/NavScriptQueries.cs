// The loops of bench/nav_script_queries: surface rays and path plans on the
// level's navigation data made through the generated bindings, the same
// inputs as the benchmark's C++ loop over the data asset.
using Orrery;

namespace ScriptBench {

public static class NavScriptQueries {
  // How many rays a wall stopped.
  public static int Rays(Vector3[] starts, Vector3[] ends) {
    int hits = 0;
    NavSurfaceHit hit;
    for (int i = 0; i < starts.Length; ++i)
      if (NavSurface.Raycast(starts[i], ends[i], out hit, -1)) ++hits;
    return hits;
  }

  // How many plans found a path; the path object is reused.
  public static int Paths(Vector3[] starts, Vector3[] ends, NavRouteHandle path) {
    int found = 0;
    for (int i = 0; i < starts.Length; ++i)
      if (NavSurface.PlanPath(starts[i], ends[i], -1, path)) ++found;
    return found;
  }

  public static NavRouteHandle NewPath() { return new NavRouteHandle(); }
}

}  // namespace ScriptBench
