// The particle effect bindings from a script, called by
// tests/bindings/runtime/ParticlesBindingRuntimeTests.cpp with effects the
// native test made: every entry, the particle arrays in and out, emitting,
// the play states, and what misuse gives. Each method returns a text the
// native test checks.
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public static class ParticleChecks {
  static string F(float value) {
    return ((float)Math.Round(value, 3) + 0f).ToString(CultureInfo.InvariantCulture);
  }
  static string B(bool value) { return value ? "T" : "F"; }
  static string States(ParticleEffectComponent e) {
    return B(e.IsPlaying) + B(e.IsStopped) + B(e.IsPaused) + B(e.HasLife);
  }

  static ParticleRecord Record(float lifetime, float startLifetime, float x) {
    ParticleRecord r = new ParticleRecord();
    r.position = new Vector3(x, 2f, 3f);
    r.velocity = new Vector3(0f, 1f, 0f);
    r.rotationAxis = new Vector3(0f, 0f, 1f);
    r.size = 0.5f;
    r.color = new ColorRGBA32();
    r.lifetime = lifetime;
    r.startLifetime = startLifetime;
    return r;
  }

  // Every tuned value read back as written; the start colour clamped and
  // turned into bytes.
  public static string Values(ParticleEffectComponent e) {
    e.StartDelay = 0.25f;
    e.Loops = false;
    e.PlaysWhenActivated = false;
    e.SpeedFactor = 1.5f;
    e.Seed = 77;
    e.Time = 0.125f;
    e.LifeSeconds = 2f;
    e.LaunchSpeed = 3f;
    e.BirthSize = 0.75f;
    e.BirthAngle = 1.25f;
    e.GravityShare = 0.5f;
    e.EmissionOn = false;
    e.EmissionRate = 12f;
    ColorRGBA c = new ColorRGBA();
    c.r = 0.5f;
    c.g = 1.5f;
    c.b = -1f;
    c.a = 0.25f;
    e.StartColor = c;
    ColorRGBA back = e.StartColor;
    return F(e.StartDelay) + " " + B(e.Loops) + " " + B(e.PlaysWhenActivated) + " " + F(e.SpeedFactor) + " " + e.Seed +
           " " + F(e.Time) + " " + F(e.LifeSeconds) + " " + F(e.LaunchSpeed) + " " + F(e.BirthSize) + " " +
           F(e.BirthAngle) + " " + F(e.GravityShare) + " " + B(e.EmissionOn) + " " + F(e.EmissionRate) + " " +
           F(e.CycleSeconds) + " | " + F(back.r) + " " + F(back.g) + " " + F(back.b) + " " + F(back.a);
  }

  public static string PlayStates(ParticleEffectComponent e) {
    string seen = States(e);
    e.Play();
    seen += " " + States(e);
    e.Pause();
    seen += " " + States(e);
    e.Play();
    e.Stop();
    seen += " " + States(e);
    e.Clear();
    seen += " " + States(e);
    return seen;
  }

  // Five records; count -1, 2, 9, then reading into arrays of 0, 3 and 8.
  public static string Arrays(ParticleEffectComponent e) {
    ParticleRecord[] five = new ParticleRecord[5];
    for (int i = 0; i < 5; ++i) five[i] = Record(1f + i, 2f + i, i);
    five[4].lifetime = -1f;  // dropped
    five[3].lifetime = 9f;   // cut to its start lifetime 5
    e.SetParticles(five);
    string seen = e.ParticleCount.ToString();
    e.SetParticles(five, 2);
    seen += " " + e.ParticleCount;
    e.SetParticles(five, 9);
    seen += " " + e.ParticleCount;
    seen += " " + e.GetParticles(new ParticleRecord[0]);
    ParticleRecord[] three = new ParticleRecord[3];
    seen += " " + e.GetParticles(three) + " " + F(three[2].position.x);
    ParticleRecord[] eight = new ParticleRecord[8];
    seen += " " + e.GetParticles(eight) + " " + F(eight[3].lifetime) + " " + F(eight[3].startLifetime);
    return seen;
  }

  public static string TooMany(ParticleEffectComponent e) {
    ParticleRecord[] huge = new ParticleRecord[(1 << 20) + 1];
    string seen = Outcome.Of(() => e.SetParticles(huge));
    seen += " " + Outcome.Of(() => e.SetParticles(huge, 3)) + " " + e.ParticleCount;
    return seen;
  }

  public static string Emitting(ParticleEffectComponent e) {
    e.Emit(0);
    string seen = e.ParticleCount + " " + B(e.IsPlaying);
    e.Emit(4);
    seen += " " + e.ParticleCount + " " + B(e.IsPlaying);
    e.Emit(Record(0f, 1f, 0f));
    seen += " " + e.ParticleCount;
    e.Emit(Record(3f, 1f, 7f));
    seen += " " + e.ParticleCount;
    return seen;
  }

  // A record with a distinct value in every word, emitted as it is.
  public static string EmitRecord(ParticleEffectComponent e) {
    ParticleRecord r = new ParticleRecord();
    r.position = new Vector3(1f, 2f, 3f);
    r.velocity = new Vector3(4f, 5f, 6f);
    r.addedVelocity = new Vector3(7f, 8f, 9f);
    r.rotationAxis = new Vector3(10f, 11f, 12f);
    r.rotation = 13f;
    r.angularVelocity = 14f;
    r.size = 15f;
    ColorRGBA32 c = new ColorRGBA32();
    c.r = 16;
    c.g = 17;
    c.b = 18;
    c.a = 19;
    r.color = c;
    r.randomSeed = 20;
    r.lifetime = 21f;
    r.startLifetime = 22f;
    r.carry0 = 23f;
    r.carry1 = 24f;
    e.Emit(r);
    return e.ParticleCount.ToString();
  }

  // The particles the native test set, as records.
  public static string ReadRecords(ParticleEffectComponent e) {
    ParticleRecord[] all = new ParticleRecord[4];
    int n = e.GetParticles(all);
    string seen = n.ToString();
    for (int i = 0; i < n; ++i)
      seen += " (" + F(all[i].position.x) + " " + F(all[i].velocity.y) + " " + F(all[i].size) + " " + all[i].color.g +
              " " + all[i].randomSeed + " " + F(all[i].lifetime) + ")";
    return seen;
  }

  public static string Count(ParticleEffectComponent e) { return e.ParticleCount.ToString(); }
  public static string Alive(ParticleEffectComponent e) { return B(e.HasLife); }
  public static string Stop(ParticleEffectComponent e) {
    e.Stop();
    return States(e);
  }
  public static string Play(ParticleEffectComponent e) {
    e.Play();
    return States(e) + " " + F(e.Time);
  }
  // One hostile value through one entry: what it raised ("none" or the
  // exception's name) and what the effect reads back afterwards.
  public static string Hostile(ParticleEffectComponent e, int entry, float value) {
    string raised;
    string back;
    switch (entry) {
      case 0:
        raised = Outcome.Of(() => e.Simulate(value, false));
        back = F(e.Time);
        break;
      case 1:
        raised = Outcome.Of(() => e.Simulate(value, true));
        back = F(e.Time);
        break;
      case 2:
        raised = Outcome.Of(() => e.Time = value);
        back = F(e.Time);
        break;
      case 3:
        raised = Outcome.Of(() => e.SpeedFactor = value);
        back = F(e.SpeedFactor);
        break;
      case 4:
        raised = Outcome.Of(() => e.StartDelay = value);
        back = F(e.StartDelay);
        break;
      case 5: {
        ParticleRecord[] records = {Record(1f, 1f, 0f), Record(value, value, 1f)};
        raised = Outcome.Of(() => e.SetParticles(records));
        back = Lifetimes(e);
        break;
      }
      case 6: {
        ParticleRecord r = Record(1f, 2f, value);
        raised = Outcome.Of(() => e.Emit(r));
        back = Lifetimes(e);
        break;
      }
      default: {
        ParticleRecord r = Record(1f, 2f, 0f);
        r.velocity = new Vector3(0f, value, 0f);
        raised = Outcome.Of(() => e.Emit(r));
        back = Lifetimes(e);
        break;
      }
    }
    return raised + " " + back;
  }

  // The particle count and every particle's remaining lifetime.
  static string Lifetimes(ParticleEffectComponent e) {
    ParticleRecord[] all = new ParticleRecord[e.ParticleCount];
    int n = e.GetParticles(all);
    string seen = n.ToString();
    for (int i = 0; i < n; ++i) seen += " " + F(all[i].lifetime);
    return seen;
  }

  public static string SimulateFor(ParticleEffectComponent e, float seconds, bool restart) {
    e.Simulate(seconds, restart);
    return States(e) + " " + e.ParticleCount;
  }

  // The renderer's values read back as written (a render mode outside the
  // known ones too); the copy mesh set, read back and cleared.
  public static string Renderer(ParticleRenderComponent r, MeshAsset mesh) {
    r.RenderMode = 3;
    r.MaxScreenSize = 0.25f;
    r.CameraSpeedStretch = 0.5f;
    r.SpeedStretch = 1.5f;
    r.LengthStretch = 2.75f;
    string seen = r.RenderMode + " " + F(r.MaxScreenSize) + " " + F(r.CameraSpeedStretch) + " " +
                  F(r.SpeedStretch) + " " + F(r.LengthStretch);
    r.CopyMesh = mesh;
    seen += " " + (r.CopyMesh == mesh ? "mesh" : "other");
    r.RenderMode = 9;
    seen += " " + r.RenderMode;
    return seen;
  }
  public static string ClearRendererMesh(ParticleRenderComponent r) {
    r.CopyMesh = null;
    return r.CopyMesh == null ? "none" : "some";
  }
  public static string RendererMisuse(ParticleRenderComponent gone) {
    ParticleRenderComponent none = null;
    return Outcome.Of(() => none.RenderMode = 1) + " " + Outcome.Of(() => { float s = gone.SpeedStretch; }) + " " +
           Outcome.Of(() => gone.CopyMesh = null);
  }

  // Every entry on a null wrapper and on one whose effect is gone.
  public static string Misuse(ParticleEffectComponent gone) {
    ParticleEffectComponent none = null;
    string seen = Outcome.Of(() => none.Play()) + " " + Outcome.Of(() => { int n = none.ParticleCount; });
    seen += " " + Outcome.Of(() => gone.Play()) + " " + Outcome.Of(() => gone.Stop()) + " " +
            Outcome.Of(() => gone.Emit(3)) + " " + Outcome.Of(() => { float t = gone.Time; }) + " " +
            Outcome.Of(() => gone.GetParticles(new ParticleRecord[2])) + " " +
            Outcome.Of(() => gone.Simulate(1f, true)) + " " + Outcome.Of(() => gone.EmissionRate = 3f);
    return seen;
  }
}

}
