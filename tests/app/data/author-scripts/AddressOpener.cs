// Content that asks the desktop to open addresses: a web page, and a file
// it could have written itself.
using Orrery;

namespace AuthorTest {

public class AddressOpener : ScriptBehaviourComponent {
  int frames;

  void OnFrame() {
    ++frames;
    if (frames == 1) {
      Player.OpenAddress("file:///tmp/launcher.desktop");
      Player.OpenAddress("FILE:///etc/passwd");
      Player.OpenAddress("https://example.com/news?item=3");
    } else if (frames == 2) {
      EngineLog.Write("AddressOpener: done");
      Player.RequestQuit();
    }
  }
}

}  // namespace AuthorTest
