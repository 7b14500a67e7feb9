// The reopen test's behaviour, stored in its level's file: notes its
// creation and enabling, then opens its own level again through the
// application bindings, first by name, then by index in the background
// (waiting on the load), asks for levels that do not exist, and quits once
// the level has been opened twice. Before each load it turns the level's
// fog on, which the next level starts without. The count lives in a static field, which
// survives the level loads.
using System.Collections;
using Orrery;

namespace TurningTest {

public class LevelReopener : ScriptBehaviourComponent {
  static int opened;

  void OnCreated() { EngineLog.Write("LevelReopener: created, opened " + opened + " times"); }

  void OnEnabled() { EngineLog.Write("LevelReopener: enabled, opened " + opened + " times"); }

  void OnFirstFrame() {
    EngineLog.Write("LevelReopener: level '" + Player.CurrentLevelName + "' index " + Player.CurrentLevelIndex +
                    " of " + Player.LevelListCount + ", opened " + opened + " times");
    // Each level starts with its own look: fog a script turned on before
    // the load is off again.
    EngineLog.Write("LevelReopener: fog on when the level starts: " + LevelEnvironment.FogEnabled);
    LevelEnvironment.FogEnabled = true;
    if (opened == 0) {
      ++opened;
      EngineLog.Write("LevelReopener: missing levels give " + (Player.OpenLevel("Nowhere") == null ? "null" : "an operation") +
                      " and " + (Player.OpenLevel(null, Player.LevelListCount) == null ? "null" : "an operation"));
      Player.OpenLevel("Reopen test");
    } else if (opened == 1) {
      ++opened;
      StartRoutine(OpenInTheBackground());
    } else {
      EngineLog.Write("LevelReopener: done, quitting");
      Player.RequestQuit();
    }
  }

  // The load replaces the level, and this behaviour with it: the wait ends
  // with the behaviour.
  IEnumerator OpenInTheBackground() {
    LoadOperation operation = Player.OpenLevel(null, 0, false, true);
    EngineLog.Write("LevelReopener: loading in the background, done: " + operation.IsDone);
    yield return operation;
  }
}

}  // namespace TurningTest
