// A behaviour that drives curves, clips, events, a clip player and its
// playback states through the engine library, recording what it sees into
// the test log (ScriptTests.Recorder). The entity it sits on has a child
// "Arm" and a clip player.
using System;
using System.Globalization;
using Orrery;

namespace ScriptTests {

public class ClipPlayerDriver : RecordingBehaviour {
  ClipPlayerComponent Player { get { return (ClipPlayerComponent)FindClipPlayer(); } }
  TransformComponent Arm { get { return FindTransform().FindDescendant("Arm"); } }

  public void Curves() {
    var curve = new KeyframeCurve(new CurveKey(2f, 20f), new CurveKey(0f, 0f), new CurveKey(1f, 10f, 10f, 10f));
    Recorder.Add("sorted " + N(curve[0].time) + " " + N(curve[1].time) + " " + N(curve[2].time));
    Recorder.Add("count " + curve.KeyCount + " at 0.5 " + N(curve.Evaluate(0.5f) > 0 ? 1 : 0));
    Recorder.Add("added " + curve.AddKey(new CurveKey(3f, 30f)) + " again " + curve.AddKey(new CurveKey(3f, 1f)));
    Recorder.Add("smoothed " + curve.AddSmoothedKey(4f, 40f));
    Recorder.Add("moved to " + curve.MoveKey(0, new CurveKey(5f, 50f)));
    curve.RemoveKey(0);
    Recorder.Add("keys " + curve.Keys.Length + " first " + N(curve.Keys[0].time));
    curve.SmoothSlopes(1, 0f);
    Expect("remove at count", () => curve.RemoveKey(curve.KeyCount));
    Expect("remove at -1", () => curve.RemoveKey(-1));
    Expect("key at count", () => { var k = curve[curve.KeyCount]; });
    Expect("NaN key time", () => curve.AddKey(new CurveKey(float.NaN, 1f)));
    Recorder.Add("empty keys " + new KeyframeCurve().Keys.Length);
    curve.AfterLast = CurveWrap.Repeat;
    Recorder.Add("wrap " + curve.AfterLast);
  }

  public void ClipsAndEvents() {
    var clip = new KeyframeClipAsset();
    clip.ObjectName = "Made";
    clip.DriveProperty("Arm", typeof(TransformComponent), "node.position.x",
                       new KeyframeCurve(new CurveKey(0f, 0f, 2f, 2f), new CurveKey(1f, 2f, 2f, 2f)));
    clip.SampleRate = 30f;
    clip.Wrapping = 2;
    var e = new TimedClipEvent();
    e.Time = 0.5f;
    e.MethodName = "Footstep";
    e.Text = "left";
    e.Integer = 3;
    Recorder.Add("no object " + (e.ObjectArgument == null));
    e.ObjectArgument = Arm;
    Recorder.Add("object arm " + (e.ObjectArgument == Arm));
    clip.AddEvent(e);
    Expect("null event", () => clip.AddEvent(null));
    Expect("null type", () => clip.DriveProperty("Arm", null, "node.position.x", null));
    Recorder.Add("range " + N(clip.RangeStart) + " " + N(clip.RangeEnd) + " rate " + N(clip.SampleRate) +
                 " wrap " + clip.Wrapping + " event " + e.MethodName + " " + e.Text + " " + e.Integer + " " + N(e.Time));
    clip.KeepRotationsContinuous();

    var player = Player;
    player.AddClipAs(clip, "Made");
    Recorder.Add("clips " + player.ClipCount + " states " + player.StateCount);
    Recorder.Add("play " + player.Play("Made"));
    ClipPlayback state = player.StateOf("Made");
    state.Time = 0.5f;
    player.ApplyPoseNow();
    Recorder.Add("arm x " + N(Arm.PositionInParent.x));
    clip.RemoveAllCurves();
    Recorder.Add("after clear " + N(clip.RangeEnd));
  }

  public void Players() {
    var player = Player;
    Recorder.Add("clips " + player.ClipCount + " states " + player.StateCount + " playing " + player.AnyPlaying);
    ClipPlayback walk = player.StateOf("Walk");
    Recorder.Add("same object " + ReferenceEquals(walk, player.StateOf("Walk")) + " none " + (player.StateOf("Fly") == null));
    Recorder.Add("play " + player.Play("Walk") + " playing " + player.IsClipPlaying("Walk") + " " + walk.Playing);
    walk.Time = 1f;
    player.ApplyPoseNow();
    Recorder.Add("walk arm x " + N(Arm.PositionInParent.x) + " length " + N(walk.Length) +
                 " fraction " + N(walk.TimeFraction) + " name " + walk.Name + " clip " + walk.Clip.ObjectName);
    ClipPlayback run = player.StateOf("Run");
    player.FadeWeight("Run", 1f, 0f);
    run.Layer = 1;
    run.Weight = 0.25f;
    player.ApplyPoseNow();
    Recorder.Add("blend x " + N(Arm.PositionInParent.x));
    run.CombineMode = 1;
    Recorder.Add("combine " + run.CombineMode);
    run.CombineMode = 0;
    run.SpeedFraction = 0.5f;
    Recorder.Add("speed " + N(run.Speed) + " fraction " + N(run.SpeedFraction));
    player.FadeTo("Run", 0f);
    Recorder.Add("after fade walk " + walk.Playing + " run " + run.Playing);
    ClipPlayback queued = player.QueuePlay("Walk");
    Recorder.Add("queued " + (queued != null) + " states " + player.StateCount);
    ClipPlayback fading = player.QueueFadeTo("Walk", 0.2f, 1);
    Recorder.Add("queued now " + fading.Playing);
    player.StopClip("Walk");
    player.RestartClip("Run");
    player.RestartAll();
    player.StopAll();
    Recorder.Add("stopped " + player.AnyPlaying);
    player.LockLayerTimes(1);
    player.Wrapping = 2;
    player.PlaysOnStart = false;
    player.AnimatesInFixedStep = true;
    Recorder.Add("settings " + player.Wrapping + " " + player.PlaysOnStart + " " + player.AnimatesInFixedStep);
    player.AnimatesInFixedStep = false;
    player.CullingBounds = new CenterExtentBox();
    Recorder.Add("culling " + player.Culling + " seen only " + player.OnlyWhenSeen);
    player.OnlyWhenSeen = true;
    Recorder.Add("culling " + player.Culling);
    player.Culling = 0;
    Recorder.Add("start clip " + (player.StartClip == null));
    player.StartClip = walk.Clip;
    Recorder.Add("start clip " + player.StartClip.ObjectName + " play " + player.Play());
    run.AddMaskTransform(Arm);
    run.RemoveMaskTransform(Arm);

    // Bad input: each refused with an exception, nothing changed.
    Expect("negative layer", () => run.Layer = -1);
    Expect("NaN weight", () => run.Weight = float.NaN);
    Expect("NaN speed", () => run.Speed = float.NaN);
    Expect("NaN fade weight", () => player.FadeWeight("Run", float.NaN, 0f));
    Expect("unknown clip", () => player.Play("Fly"));
    Expect("unknown fade", () => player.FadeTo("Fly", 0.1f));
    Expect("unknown queue", () => player.QueuePlay("Fly"));
    Expect("negative lock", () => player.LockLayerTimes(-2));
    Expect("bad culling", () => player.Culling = 7);
    Expect("null clip", () => player.AddClipAs(null, "x"));
    Recorder.Add("layer " + run.Layer + " weight " + N(run.Weight) + " culling " + player.Culling);

    player.DropClip("Run");
    Expect("dropped state", () => { float w = run.Weight; });
    player.DropClip(walk.Clip);
    Recorder.Add("clips " + player.ClipCount);
  }
}

public class ClipEventReader : ScriptBehaviourComponent {
  void Footstep(ClipEvent e) {
    Recorder.Add("event " + e.MethodName + " at " + e.Time.ToString("0.##", CultureInfo.InvariantCulture) +
                 " state " + (e.State != null ? e.State.Name : "none"));
    var target = e.ObjectArgument as TransformComponent;
    Recorder.Add("text " + e.Text + " number " + e.Number.ToString("0.##", CultureInfo.InvariantCulture) +
                 " integer " + e.Integer + " object " + (target == null ? "none"
                 : target == FindTransform().FindDescendant("Arm") ? "arm" : "other"));
    try {
      e.MethodName = "Other";
      Recorder.Add("changed");
    } catch (Exception x) {
      Recorder.Add("change " + x.GetType().Name);
    }
  }
}

public class GlowBase : ScriptBehaviourComponent {
  public float shared;
}

// Fields a clip's curves drive.
public class FieldGlow : GlowBase {
  public float brightness;
  public bool lit;
  public string label = "none";
  public void Report() {
    Recorder.Add("FieldGlow " + brightness.ToString("0.##", CultureInfo.InvariantCulture) + " " + lit + " " +
                 shared.ToString("0.##", CultureInfo.InvariantCulture) + " " + label);
  }
}

// The same field names on a behaviour of another script.
public class OtherGlow : GlowBase {
  public float brightness;
  public bool lit;
  public string label = "none";
  public void Report() {
    Recorder.Add("OtherGlow " + brightness.ToString("0.##", CultureInfo.InvariantCulture) + " " + lit + " " +
                 shared.ToString("0.##", CultureInfo.InvariantCulture) + " " + label);
  }
}

// Struct fields whose inner floats and bools curves drive by dotted paths.
public struct GlowAim {
  public float x;
  public bool on;
  public float y;
}

public struct GlowTint {
  public float r;
  public GlowAim aim;
  public float g;
  public string note;
}

// Larger than a struct field a curve may reach into.
public struct GlowTable {
  public GlowTint a, b, c, d, e, f, g, h, i, j;
}

public class TintedGlow : GlowBase {
  public GlowTint tint;
  public float plain;
  public FieldGlow link;
  public GlowTable table;
  public static GlowTint everywhere;
  public void Start() { tint.note = "kept"; }
  static string N(float value) { return value.ToString("0.##", CultureInfo.InvariantCulture); }
  public void Report() {
    Recorder.Add("TintedGlow r " + N(tint.r) + " g " + N(tint.g) + " aim " + N(tint.aim.x) + " " + tint.aim.on + " " +
                 N(tint.aim.y) + " plain " + N(plain) + " note " + tint.note + " table " + N(table.a.r) +
                 " static " + N(everywhere.r));
  }
}

}  // namespace ScriptTests
