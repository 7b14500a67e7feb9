// Content that asks for the camera and waits for the user's answer.
using Orrery;

namespace AuthorTest {

public class CaptureAsker : ScriptBehaviourComponent {
  LoadOperation request;
  int frames;

  void OnFrame() {
    if (request == null) request = Player.RequestCaptureAccess(1);
    ++frames;
    if (request.IsDone || frames == 20000) {
      EngineLog.Write("CaptureAsker: done " + request.IsDone + ", video " + Player.HasCaptureAccess(1));
      Player.RequestQuit();
      frames = 20001;
    }
  }
}

}  // namespace AuthorTest
