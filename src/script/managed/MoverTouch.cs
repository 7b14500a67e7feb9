// What a behaviour's OnMoverTouched method receives for each shape a
// character mover on its entity touched during a move.
namespace Orrery {

public sealed class MoverTouch {
  // The mover that moved and the collider whose shape it touched.
  public CharacterMoverComponent mover;
  public ColliderBase collider;
  // Where it touched, and the surface's normal there (world space).
  public Vector3 point;
  public Vector3 normal;
  // The direction (unit length) and length of the move.
  public Vector3 moveDirection;
  public float moveLength;
}

}  // namespace Orrery
