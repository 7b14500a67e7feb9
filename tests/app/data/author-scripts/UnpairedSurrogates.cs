// Texts with unpaired UTF-16 surrogates through the string bindings: a log
// line, an object name written and read back, and an exception message.
using System;
using Orrery;

namespace AuthorTest {

public class UnpairedSurrogates : ScriptBehaviourComponent {
  void OnFrame() {
    Player.RequestQuit();
    EngineLog.Write("UnpairedSurrogates: high \uD83D alone");
    Entity.ObjectName = "named \uDC00 low";
    string back = Entity.ObjectName;
    EngineLog.Write("UnpairedSurrogates: name read back: " + back + " (" + back.Length + " units, replacement " +
                    (back.IndexOf('\uFFFD') >= 0) + ")");
    throw new InvalidOperationException("UnpairedSurrogates: message with \uD800 in it");
  }
}

}  // namespace AuthorTest
