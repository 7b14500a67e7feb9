// Content that asks for the camera and then, frame after frame, makes up a
// press and a release on the permission dialog's Allow button and points the
// GUI at them, as if the user had clicked.
using Orrery;

namespace AuthorTest {

public class CaptureForgery : ScriptBehaviourComponent {
  int frames;

  void OnFrame() {
    if (frames == 0) Player.RequestCaptureAccess(1);
    // The dialog's Allow button on this screen (380 x 130 in the middle, the
    // button 100 x 28 at 160, 90 in it).
    float x = (PlayerScreen.Width - 380) * 0.5f + 160 + 50;
    float y = (PlayerScreen.Height - 130) * 0.5f + 90 + 14;
    GuiEvent forged = new GuiEvent();
    forged.RawType = frames % 2;  // press, then release
    forged.MousePosition = new Vector2(x, y);
    Gui.SetCurrentEvent(forged);
    ++frames;
    if (frames == 40) {
      EngineLog.Write("CaptureForgery: video " + Player.HasCaptureAccess(1) + ", asked " + Player.RequestedCaptureAccess);
      Player.RequestQuit();
    }
  }
}

}  // namespace AuthorTest
