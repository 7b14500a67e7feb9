// Uses the author's own library (AuthorLibrary.dll).
using Orrery;

namespace AuthorTest {

public class LibraryUser : ScriptBehaviourComponent {
  int frames;

  void OnFrame() {
    ++frames;
    if (frames == 3) {
      EngineLog.Write("LibraryUser: quitting");
      Player.RequestQuit();
    } else if (frames == 1) {
      Greet();
    }
  }

  static void Greet() { EngineLog.Write("LibraryUser: " + AuthorTools.Greeting.Text()); }
}

}  // namespace AuthorTest
