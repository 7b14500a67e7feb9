// A behaviour whose frame method throws on almost every frame, one kind of
// exception most of the time and a second kind on every tenth frame, until
// it asks the player to quit.
using System;
using Orrery;

namespace AuthorTest {

public class RepeatedThrower : ScriptBehaviourComponent {
  int frames;

  void OnFrame() {
    frames++;
    if (frames >= 40) {
      Player.RequestQuit();
      return;
    }
    if (frames % 10 == 0) throw new ArgumentException("RepeatedThrower: the tenth frame's exception");
    throw new InvalidOperationException("RepeatedThrower: the frame's exception");
  }
}

}  // namespace AuthorTest
