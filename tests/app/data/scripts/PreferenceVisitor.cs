// The preferences test's behaviour: on the player's first run it stores one
// value of each kind in the content's preferences; on the next run it reads
// them back. It also finds an object of the content by its path. Every step
// is written to the log, where the test reads it.
using Orrery;

namespace TurningTest {

public class PreferenceVisitor : ScriptBehaviourComponent {
  static void Write(string text) { EngineLog.Write("PreferenceVisitor: " + text); }

  void OnFirstFrame() {
    int runs = SavedPreferences.ReadInt("runs", 0);
    if (runs == 0) {
      bool stored = SavedPreferences.StoreInt("runs", 1) & SavedPreferences.StoreFloat("volume", 0.5f) &
                    SavedPreferences.StoreText("keeper", "Lantern Keeper");
      Write("first run, stored " + stored + ", has runs " + SavedPreferences.Contains("runs"));
    } else {
      Write("run " + (runs + 1) + ", volume " + SavedPreferences.ReadFloat("volume", 0f).ToString(System.Globalization.CultureInfo.InvariantCulture) + ", keeper '" +
            SavedPreferences.ReadText("keeper", "none") + "'");
      SavedPreferences.StoreInt("runs", runs + 1);
    }
    ObjectBase found = ContentResources.Load("Scripts/Visitor");
    Write("by path: " + (found == null ? "null" : "'" + found.ObjectName + "'") + ", wrong type null: " +
          (ContentResources.Load("scripts/visitor", typeof(EntityObject)) == null) + ", missing null: " +
          (ContentResources.Load("scripts/none") == null));
    Player.RequestQuit();
  }
}

}  // namespace TurningTest
