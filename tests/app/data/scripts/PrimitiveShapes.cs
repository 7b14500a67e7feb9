// The primitives test's behaviour: on its first frame makes one entity of
// each primitive shape through the object bindings, in a row across the
// view (the plane, 10 units wide and lying flat, stood up towards the
// camera and shrunk to a unit), then asks for a picture and quits.
using Orrery;

namespace TurningTest {

public class PrimitiveShapes : ScriptBehaviourComponent {
  public const int CaptureFrame = 5;
  public const int QuitFrame = 8;
  int frames;

  void OnFirstFrame() {
    for (int shape = 0; shape <= 4; ++shape) {
      EntityObject entity = EntityObject.MakePrimitive((PrimitiveShape)shape);
      if (entity == null) {
        EngineLog.Write("PrimitiveShapes: no entity for shape " + shape);
        continue;
      }
      TransformComponent transform = entity.FindTransform();
      transform.WorldPosition = new Vector3(-6.0f + 3.0f * shape, 0.0f, 0.0f);
      if ((PrimitiveShape)shape == PrimitiveShape.Plane) {
        transform.EulerDegreesInParent = new Vector3(-90.0f, 0.0f, 0.0f);
        transform.ScaleInParent = new Vector3(0.1f, 0.1f, 0.1f);
      }
      EngineLog.Write("PrimitiveShapes: made " + (PrimitiveShape)shape);
    }
    EngineLog.Write("PrimitiveShapes: shape 5 gives " + (EntityObject.MakePrimitive((PrimitiveShape)5) == null ? "null" : "an entity"));
  }

  void OnFrame() {
    ++frames;
    if (frames == CaptureFrame) {
      Player.CaptureScreen("primitives.png");
    } else if (frames == QuitFrame) {
      EngineLog.Write("PrimitiveShapes: captured, quitting");
      Player.RequestQuit();
    }
  }
}

}  // namespace TurningTest
