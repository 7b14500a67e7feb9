// The worked example's one behaviour, on the ball: Space makes the ball hop,
// the arrow keys roll it, a click of the left mouse button knocks (the
// ball's emitter plays its clip), and the ball knocks by itself when it hits
// something fast enough. Two GUI labels show what to press and what
// happened so far.
using Orrery;

namespace Example {

public class Playground : ScriptBehaviourComponent {
  // Stored with the behaviour in content0 (its "scriptFields").
  public float hopSpeed = 4.0f;
  public float rollForce = 6.0f;

  RigidBodyComponent body;
  SoundEmitterComponent emitter;
  bool landed;
  int hops;
  int knocks;

  void OnCreated() {
    body = FindComponent(typeof(RigidBodyComponent)) as RigidBodyComponent;
    emitter = FindComponent(typeof(SoundEmitterComponent)) as SoundEmitterComponent;
    EngineLog.Write("Playground: created on " + Entity.ObjectName);
  }

  void OnFrame() {
    if (body == null) return;
    if (UserInput.KeyWentDown("SPACE")) {
      Vector3 v = body.Velocity;
      body.Velocity = new Vector3(v.x, hopSpeed, v.z);
      ++hops;
    }
    float x = 0.0f, z = 0.0f;
    if (UserInput.IsKeyHeld("LEFT")) x -= 1.0f;
    if (UserInput.IsKeyHeld("RIGHT")) x += 1.0f;
    if (UserInput.IsKeyHeld("UP")) z += 1.0f;
    if (UserInput.IsKeyHeld("DOWN")) z -= 1.0f;
    if (x != 0.0f || z != 0.0f) body.AddForce(new Vector3(x * rollForce, 0.0f, z * rollForce));
    if (UserInput.MouseButtonWentDown(0)) Knock();
  }

  void OnContactBegan(ContactRecord contact) {
    if (!landed && contact.collider != null) {
      landed = true;
      EngineLog.Write("Playground: the ball touches " + contact.collider.Entity.ObjectName);
    }
    Vector3 v = contact.relativeVelocity;
    if (v.x * v.x + v.y * v.y + v.z * v.z > 1.0f) Knock();
  }

  void Knock() {
    ++knocks;
    if (emitter != null) emitter.Play();
  }

  void OnGuiPass() {
    Gui.Label(new Rect { x = 10f, y = 10f, width = 420f, height = 22f },
              "Space: hop    arrows: roll    left click: knock");
    Vector3 pointer = UserInput.PointerPosition;
    Gui.Label(new Rect { x = 10f, y = 34f, width = 420f, height = 22f },
              "hops " + hops + ", knocks " + knocks + ", pointer at " + (int)pointer.x + ", " + (int)pointer.y);
  }
}

}  // namespace Example
