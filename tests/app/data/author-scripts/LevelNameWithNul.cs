// Opens a level by a name that holds a NUL after the name of a real level.
using System;
using Orrery;

namespace AuthorTest {

public class LevelNameWithNul : ScriptBehaviourComponent {
  int frames;

  void OnFrame() {
    ++frames;
    if (frames != 2) return;
    string name = Player.CurrentLevelName + "\0-other";
    EngineLog.Write("LevelNameWithNul: can open: " + Player.CanOpenLevel(name));
    try {
      object operation = Player.OpenLevel(name);
      EngineLog.Write("LevelNameWithNul: opened: " + (operation != null));
    } catch (ArgumentException) {
      EngineLog.Write("LevelNameWithNul: refused");
    }
    Player.RequestQuit();
  }
}

}  // namespace AuthorTest
