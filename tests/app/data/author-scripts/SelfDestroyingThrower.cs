// Behaviours that destroy what the engine called them for (themselves,
// their entity) and then throw: the engine logs the exception without
// touching the destroyed object.
using System;
using Orrery;

namespace AuthorTest {

public class SelfDestroyingThrower : ScriptBehaviourComponent {
  void OnFrame() {
    Player.RequestQuit();
    ObjectBase.DestroyNow(this);
    throw new InvalidOperationException("SelfDestroyingThrower: thrown after destroying itself");
  }
}

public class EntityDestroyingThrower : ScriptBehaviourComponent {
  void OnFrame() {
    Player.RequestQuit();
    ObjectBase.DestroyNow(Entity);
    throw new InvalidOperationException("EntityDestroyingThrower: thrown after destroying its entity");
  }
}

// The handler of a script message does the same.
public class MessageDestroyingThrower : ScriptBehaviourComponent {
  void OnFrame() {
    Player.RequestQuit();
    SendToScripts("DestroyAndThrow");
  }

  void DestroyAndThrow() {
    ObjectBase.DestroyNow(Entity);
    throw new InvalidOperationException("MessageDestroyingThrower: thrown after destroying its entity");
  }
}

}  // namespace AuthorTest
