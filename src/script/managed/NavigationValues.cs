// Value types of scripts' navigation queries, laid out as the engine lays
// them out.
using System.Runtime.InteropServices;

namespace Orrery {

// What a navigation query found: the point, the normal of the edge or the
// wall met (zero when nothing was met), the distance, the area mask of the
// surface there and whether anything was hit or found.
[StructLayout(LayoutKind.Sequential)]
public struct NavSurfaceHit {
  public Vector3 position;
  public Vector3 normal;
  public float distance;
  public int areaMask;
  int hit;
  public bool Hit { get { return hit != 0; } }
}

// An off-mesh link an agent stands on or meets next: whether the record is
// filled, whether the link is switched on, the instance id of the link
// component that owns it (0 for links of the baked data), its kind and its
// two ends.
[StructLayout(LayoutKind.Sequential)]
public struct NavLinkInfo {
  int valid;
  int activated;
  public int ownerInstanceId;
  public int linkKind;
  public Vector3 startPosition;
  public Vector3 endPosition;
  public bool Valid { get { return valid != 0; } }
  public bool Activated { get { return activated != 0; } }
}

}  // namespace Orrery
