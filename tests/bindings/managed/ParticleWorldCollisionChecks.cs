// A script that gives a colliding effect particles, which are refused when
// they are not numbers, called by tests/bindings/runtime/ParticleWorldCollisionScriptTests.cpp.
using System;
using Orrery;

namespace ScriptTests {

public static class ParticleWorldCollisionChecks {
  static ParticleRecord Falling(float x, float y) {
    ParticleRecord r = new ParticleRecord();
    r.position = new Vector3(x, y, 0f);
    r.velocity = new Vector3(0f, -2f, 0f);
    r.rotationAxis = new Vector3(0f, 0f, 1f);
    r.size = 0.1f;
    r.color = new ColorRGBA32();
    r.lifetime = 5f;
    r.startLifetime = 5f;
    return r;
  }

  // Four particles falling onto the floor. With the second's position and
  // the third's velocity not numbers the entry refuses them all; then the
  // four as numbers (the native test spoils the two in the buffer).
  public static string GiveParticles(ParticleEffectComponent e) {
    ParticleRecord[] records = {Falling(-1f, 0.3f), Falling(0f, 0.3f), Falling(1f, 0.3f), Falling(2f, 0.3f)};
    ParticleRecord[] spoiled = (ParticleRecord[])records.Clone();
    spoiled[1].position.x = float.NaN;
    spoiled[2].velocity.y = float.NaN;
    string seen = Outcome.Of(() => e.SetParticles(spoiled)) + " " + e.ParticleCount;
    e.SetParticles(records);
    return seen + " | " + e.ParticleCount;
  }

  // Per particle: "up" when it bounced off the floor and is above it, else
  // "-".
  public static string Bounced(ParticleEffectComponent e) {
    ParticleRecord[] read = new ParticleRecord[e.ParticleCount];
    e.GetParticles(read);
    string text = "";
    foreach (ParticleRecord r in read) {
      bool up = r.velocity.y > 1.9f && r.position.y > 0f && !float.IsNaN(r.position.x);
      text += (text.Length > 0 ? " " : "") + (up ? "up" : "-");
    }
    return text;
  }
}

}
