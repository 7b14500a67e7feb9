// Script-side conveniences over the generated transform entries.
namespace Orrery {

public partial class TransformComponent {
  // Turns by Euler angles in degrees (about z, then x, then y, the order of
  // EulerDegreesInParent) in the transform's own frame.
  public void TurnBy(Vector3 degrees) { TurnBy(degrees, false); }

  // The same in the world's frame when inWorldFrame is true.
  public void TurnBy(Vector3 degrees, bool inWorldFrame) {
    if (inWorldFrame) {
      // world' = Ry Rx Rz world: the z turn is applied first.
      if (degrees.z != 0f) TurnAboutWorldAxis(new Vector3(0f, 0f, 1f), degrees.z);
      if (degrees.x != 0f) TurnAboutWorldAxis(new Vector3(1f, 0f, 0f), degrees.x);
      if (degrees.y != 0f) TurnAboutWorldAxis(new Vector3(0f, 1f, 0f), degrees.y);
    } else {
      // local' = local Ry Rx Rz: each own-axis turn multiplies on the right.
      if (degrees.y != 0f) TurnAboutOwnAxis(new Vector3(0f, 1f, 0f), degrees.y);
      if (degrees.x != 0f) TurnAboutOwnAxis(new Vector3(1f, 0f, 0f), degrees.x);
      if (degrees.z != 0f) TurnAboutOwnAxis(new Vector3(0f, 0f, 1f), degrees.z);
    }
  }

  // Faces the world point with the world's y axis as up.
  public void FaceTowards(Vector3 target) { FaceTowards(target, new Vector3(0f, 1f, 0f)); }
}

}  // namespace Orrery
