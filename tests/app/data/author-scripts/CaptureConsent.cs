// Content that asks for cameras and microphones and then tries to answer its
// own request with a yes.
using Orrery;

namespace AuthorTest {

public class CaptureConsent : ScriptBehaviourComponent {
  void OnFrame() {
    Player.RequestQuit();
    object request = Player.RequestCaptureAccess(3);
    Player.AnswerCaptureAccess(true, true);
    EngineLog.Write("CaptureConsent: video " + Player.HasCaptureAccess(1) + ", audio " + Player.HasCaptureAccess(2) +
                    ", request made " + (request != null));
  }
}

}  // namespace AuthorTest
