// Errors whose log entries must name the author's line: an engine call that
// refuses its argument (its first frames are the engine's generated
// binding), an exception thrown by the author, and one logged without any
// frame.
using System;
using System.Runtime.CompilerServices;
using Orrery;

namespace AuthorTest {

public class ErrorLocations : ScriptBehaviourComponent {
  int frames;

  void OnFrame() {
    ++frames;
    if (frames == 1) {
      Player.CaptureScreen("../outside-the-data-folder.png");  // refused by the engine: the author's line
    } else if (frames == 2) {
      ThrowFromHelper();
    } else if (frames == 3) {
      EntityObject made = EntityObject.MakePrimitive(PrimitiveShape.Cube);
      TransformComponent gone = made.FindTransform();
      ObjectBase.DestroyNow(made);
      Vector3 where = gone.WorldPosition;  // a destroyed object, read through a generated wrapper: the author's line
      EngineLog.Write("ErrorLocations: read " + where);
    } else if (frames == 4) {
      EngineLog.WriteException(new InvalidOperationException("ErrorLocations: never thrown, so no frames"), this);
      EngineLog.Error("ErrorLocations: an error line of the author's");
      Player.RequestQuit();
    }
  }

  // Kept a frame of its own: the line reported is the throw's.
  [MethodImpl(MethodImplOptions.NoInlining)]
  static void ThrowFromHelper() {
    throw new InvalidOperationException("ErrorLocations: thrown by the author");  // thrown: the author's line
  }
}

}  // namespace AuthorTest
