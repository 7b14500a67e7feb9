// The key that goes between the sample's levels: R opens the level of the
// build list this behaviour names (the Rooms level from the main level,
// the main level from the Rooms level). Where it names a screen text's
// entity and a line, it adds the line to that text, so the screen says
// which key to press.
using Orrery;

namespace Sample {

public class RoomsKey : ScriptBehaviourComponent {
  public const string Key = "r";
  // Stored with the behaviour.
  public int levelToOpen = 1;
  public string noteEntity = "";
  public string noteLine = "";
  bool opening;

  void OnCreated() {
    if (noteEntity.Length == 0 || noteLine.Length == 0) return;
    EntityObject note = EntityObject.FindByPath(noteEntity);
    ScreenTextElement text = note != null ? note.FindComponent(typeof(ScreenTextElement)) as ScreenTextElement : null;
    if (text != null) text.Text = text.Text + "\n" + noteLine;
  }

  void OnFrame() {
    if (opening || !UserInput.KeyWentDown(Key)) return;
    opening = true;
    EngineLog.Write("RoomsKey: opening level " + levelToOpen);
    Player.OpenLevel("", levelToOpen);
  }
}

}  // namespace Sample
