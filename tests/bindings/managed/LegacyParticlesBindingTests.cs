// The older particle family's bindings from a script, called by
// tests/bindings/runtime/LegacyParticlesBindingRuntimeTests.cpp with
// components the native test made: every entry of the emitter, the
// animation component and the renderer, the records' layouts, and what
// misuse gives. Each method returns a text the native test checks.
using System;
using System.Globalization;
using System.Runtime.InteropServices;
using Orrery;

namespace ScriptTests {

public static class LegacyParticleChecks {
  static string F(float value) {
    return ((float)Math.Round(value, 3) + 0f).ToString(CultureInfo.InvariantCulture);
  }
  static string B(bool value) { return value ? "T" : "F"; }
  static string V(Vector3 v) { return F(v.x) + "," + F(v.y) + "," + F(v.z); }
  static string C(ColorRGBA c) { return F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(c.a); }
  static Rect Box(float x, float y, float width, float height) {
    Rect r = new Rect();
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    return r;
  }
  static string R(Rect r) { return F(r.x) + "," + F(r.y) + "," + F(r.width) + "," + F(r.height); }

  // The name of the exception the action raised, or "none".
  static string Raised(Action action) {
    try {
      action();
    } catch (Exception e) {
      return e.GetType().Name;
    }
    return "none";
  }

  static ColorRGBA Colour(float r, float g, float b, float a) {
    ColorRGBA c = new ColorRGBA();
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = a;
    return c;
  }

  // Every value of the emitter written and read back: the not-negative
  // setters store 0 for a negative value, the others keep it; the angular
  // velocity is the rate itself.
  public static string EmitterValues(EmitterBase e) {
    e.Emits = false;
    e.Simulates = false;
    bool offBoth = !e.Emits && !e.Simulates;
    e.Simulates = true;
    e.MinSize = -2f;
    e.MaxSize = 0.75f;
    e.MinEnergy = -1f;
    e.MaxEnergy = 4f;
    e.MinEmission = -3f;
    e.MaxEmission = 12f;
    e.EmitterVelocityScale = -2f;
    e.WorldVelocity = new Vector3(1f, 2f, 3f);
    e.LocalVelocity = new Vector3(-1f, 0f, 0.5f);
    e.RandomVelocity = new Vector3(0f, 0.25f, 0f);
    e.UseWorldSpace = false;
    e.RandomRotation = true;
    e.RandomAngularVelocity = -5f;
    e.AngularVelocity = 90f;
    return B(offBoth) + " " + B(e.Simulates) + " | " + F(e.MinSize) + " " + F(e.MaxSize) + " " + F(e.MinEnergy) + " " +
           F(e.MaxEnergy) + " " + F(e.MinEmission) + " " + F(e.MaxEmission) + " " + F(e.EmitterVelocityScale) +
           " | " + V(e.WorldVelocity) + " " + V(e.LocalVelocity) + " " + V(e.RandomVelocity) + " | " +
           B(e.UseWorldSpace) + " " + B(e.RandomRotation) + " " + F(e.RandomAngularVelocity) + " " +
           F(e.AngularVelocity);
  }

  static LegacyParticleRecord Particle(float x, float energy) {
    LegacyParticleRecord p = new LegacyParticleRecord();
    p.position = new Vector3(x, 1f, 2f);
    p.velocity = new Vector3(0f, -1f, 0f);
    p.size = 0.5f;
    p.rotation = 45f;
    p.angularVelocity = 90f;
    p.energy = energy;
    p.startEnergy = 3f;
    p.color = Colour(1f, 0.5f, 0f, 1f);
    return p;
  }

  // Emitting one with a colour channel of 2 stores 255 there; the particle
  // reads back in the script's units; set, count, emit, clear.
  public static string Particles(EmitterBase e) {
    e.Emits = false;
    LegacyEmitRecord one = new LegacyEmitRecord();
    one.position = new Vector3(1f, 2f, 3f);
    one.velocity = new Vector3(0f, 4f, 0f);
    one.size = 0.25f;
    one.energy = 2f;
    one.color = Colour(2f, 0.5f, -1f, 1f);
    one.rotation = 90f;
    one.angularVelocity = 180f;
    e.Emit(one);
    LegacyParticleRecord[] read = e.GetParticles();
    string first = read.Length + " " + V(read[0].position) + " " + V(read[0].velocity) + " " + F(read[0].size) + " " +
                   F(read[0].rotation) + " " + F(read[0].angularVelocity) + " " + F(read[0].energy) + " " +
                   F(read[0].startEnergy) + " " + C(read[0].color);
    e.SetParticles(new LegacyParticleRecord[] {Particle(0f, 1f), Particle(1f, 2f), Particle(2f, 3f)});
    int set = e.ParticleCount;
    e.Emit(5);
    int emitted = e.ParticleCount;
    e.ClearParticles();
    int cleared = e.ParticleCount;
    e.SetParticles(new LegacyParticleRecord[0]);
    return first + " | " + set + " " + emitted + " " + cleared + " " + e.ParticleCount + " " + e.GetParticles().Length;
  }

  // Records the engine cannot take are refused before anything changes.
  public static string ParticleMisuse(EmitterBase e) {
    e.Emits = false;
    e.SetParticles(new LegacyParticleRecord[] {Particle(0f, 1f)});
    string tooMany = Raised(() => e.SetParticles(new LegacyParticleRecord[16251]));
    string negative = Raised(() => e.Emit(-1));
    string notATime = Raised(() => e.Simulate(float.NaN));
    string backwards = Raised(() => e.Simulate(-0.5f));
    return tooMany + " " + negative + " " + notATime + " " + backwards + " " + e.ParticleCount;
  }

  // The records as the script lays them out: their sizes and every field's
  // offset, for the native test to compare with its own.
  public static string Layouts() {
    Type p = typeof(LegacyParticleRecord);
    Type m = typeof(LegacyEmitRecord);
    string[] pf = {"position", "velocity", "size", "rotation", "angularVelocity", "energy", "startEnergy", "color"};
    string[] mf = {"position", "velocity", "size", "energy", "color", "rotation", "angularVelocity"};
    string text = Marshal.SizeOf(p) + " " + Marshal.SizeOf(m) + " |";
    foreach (string f in pf) text += " " + Marshal.OffsetOf(p, f).ToInt32();
    text += " |";
    foreach (string f in mf) text += " " + Marshal.OffsetOf(m, f).ToInt32();
    return text;
  }

  // Every value of the animation component; the colour animation in and
  // out, a null array and a wrong count refused; autodestruct as a flag.
  public static string AnimationValues(LegacyParticleAnimationComponent a) {
    string defaults = C(a.ColorAnimation[0]) + " " + a.ColorAnimation.Length;
    a.AnimatesColor = false;
    a.WorldRotationAxis = new Vector3(0f, 1f, 0f);
    a.LocalRotationAxis = new Vector3(1f, 0f, 0f);
    a.RandomForce = new Vector3(0f, 0f, 2f);
    a.Force = new Vector3(0f, -9.5f, 0f);
    a.Damping = 0.5f;
    a.SizeGrowth = -0.25f;
    ColorRGBA[] five = {Colour(1f, 0f, 0f, 1f), Colour(0f, 1f, 0f, 0.5f), Colour(0f, 0f, 1f, 0.25f),
                        Colour(2f, -1f, 0.5f, 1f), Colour(0.2f, 0.4f, 0.6f, 0.8f)};
    a.ColorAnimation = five;
    ColorRGBA[] back = a.ColorAnimation;
    string nulled = Raised(() => a.ColorAnimation = null);
    string four = Raised(() => a.ColorAnimation = new ColorRGBA[4]);
    a.Autodestructs = true;
    bool armed = a.Autodestructs;
    return defaults + " | " + B(a.AnimatesColor) + " " + V(a.WorldRotationAxis) + " " + V(a.LocalRotationAxis) + " " +
           V(a.RandomForce) + " " + V(a.Force) + " " + F(a.Damping) + " " + F(a.SizeGrowth) + " | " + C(back[3]) + " " +
           C(back[4]) + " | " + nulled + " " + four + " " + C(a.ColorAnimation[0]) + " | " + B(armed);
  }

  public static string Autodestructs(LegacyParticleAnimationComponent a) { return B(a.Autodestructs); }

  // Every value of the renderer; the tile setters and the sheet's
  // rectangles; script rectangles in and out, refused when null or too many.
  public static string RendererValues(EmitterParticleRenderer r) {
    r.RenderMode = 3;
    r.LengthScale = 1.5f;
    r.VelocityScale = -0.5f;
    r.CameraVelocityScale = 0.25f;
    r.MaxParticleSize = -1f;
    r.TileColumns = 0;
    r.TileRows = -3;
    string oneByOne = r.TileColumns + " " + r.TileRows + " " + (r.TileRectangles == null ? "null" : "" + r.TileRectangles.Length);
    r.TileColumns = 4;
    r.TileRows = 2;
    Rect[] sheet = r.TileRectangles;
    r.CycleCount = -2f;
    float cycles = r.CycleCount;
    r.CycleCount = 2.5f;
    Rect[] own = {Box(0f, 0f, 0.5f, 0.5f), Box(0.5f, 0.5f, 0.5f, 0.5f)};
    r.TileRectangles = own;
    Rect[] ownBack = r.TileRectangles;
    string nulled = Raised(() => r.TileRectangles = null);
    string tooMany = Raised(() => r.TileRectangles = new Rect[4097]);
    return r.RenderMode + " " + F(r.LengthScale) + " " + F(r.VelocityScale) + " " + F(r.CameraVelocityScale) + " " +
           F(r.MaxParticleSize) + " | " + oneByOne + " | " + sheet.Length + " " + R(sheet[5]) + " " + R(sheet[0]) +
           " | " + F(cycles) + " " + F(r.CycleCount) + " | " + ownBack.Length + " " + R(ownBack[1]) + " | " + nulled +
           " " + tooMany + " " + r.TileRectangles.Length;
  }

  static EmitterBase kept;
  public static void Keep(EmitterBase e) { kept = e; }
  // The kept wrapper after the native test destroyed its emitter, and a
  // null one.
  public static string DestroyedAndNull() {
    EmitterBase gone = kept;
    EmitterBase none = null;
    return Raised(() => { float s = gone.MinSize; }) + " " + Raised(() => gone.Emit(1)) + " " +
           Raised(() => { float s = none.MaxSize; });
  }

  // Two particles that cross the floor in the next step and one that does
  // not, with messages on.
  public static string FallOntoTheFloor(EmitterBase e) {
    e.Emits = false;
    LegacyParticleRecord a = Particle(0.2f, 2f);
    a.position = new Vector3(0.2f, -0.2f, 0f);
    a.velocity = new Vector3(2f, -4f, 0f);
    LegacyParticleRecord b = a;
    b.position = new Vector3(3.2f, -0.2f, 0f);
    LegacyParticleRecord c = a;
    c.position = new Vector3(6f, 3f, 0f);
    e.SetParticles(new LegacyParticleRecord[] {a, b, c});
    e.Simulate(0.1f);
    return "" + e.ParticleCount;
  }

  // One particle that has just gone into the floor (from above it a step
  // of any frame length earlier); the emitter makes none of its own.
  public static void OneHittingTheFloor(EmitterBase e) {
    e.Emits = false;
    LegacyParticleRecord a = Particle(0.2f, 2f);
    a.position = new Vector3(0.2f, -0.01f, 0f);
    a.velocity = new Vector3(2f, -4f, 0f);
    e.SetParticles(new LegacyParticleRecord[] {a});
  }

  // That particle's step run by the script itself; whether the emitter is
  // still there afterwards and how many particles it holds.
  public static string SimulateTheHit(EmitterBase e) {
    OneHittingTheFloor(e);
    e.Simulate(0.1f);
    return (e != null) + " " + (e != null ? e.ParticleCount : -1);
  }

  public static string StillThere(EmitterBase e) { return (e != null) + ""; }

  // The hit's step with a behaviour that empties (emitted 0) or refills
  // the emitter from the message; the particles it holds afterwards.
  public static string ReshapeOnHit(EmitterBase e, int emitted) {
    ParticleHitReshaper.emitter = e;
    ParticleHitReshaper.emitted = emitted;
    OneHittingTheFloor(e);
    e.Simulate(0.1f);
    return "" + e.ParticleCount;
  }
}

// Counts the particle hits its entity hears, naming the other entity.
public class ParticleHitCounter : ScriptBehaviourComponent {
  void OnParticleHit(EntityObject other) { Recorder.Add(Entity.ObjectName + " hit " + other.ObjectName); }
}

// Empties its emitter (emitted 0) or emits that many more particles into
// it from the hit message.
public class ParticleHitReshaper : ScriptBehaviourComponent {
  public static EmitterBase emitter;
  public static int emitted;
  void OnParticleHit(EntityObject other) {
    if (emitted == 0) emitter.ClearParticles();
    else emitter.Emit(emitted);
    Recorder.Add("particles " + emitter.ParticleCount);
  }
}

// Destroys its own entity (the emitter's, or the surface's) at once from
// the hit message, then asks for it to go later.
public class ParticleHitDestroyer : ScriptBehaviourComponent {
  void OnParticleHit(EntityObject other) {
    EntityObject self = Entity;
    ObjectBase.DestroyNow(self);
    Recorder.Add("still there " + (self != null));
    if (self != null) ObjectBase.DestroyLater(self);
  }
}

}
