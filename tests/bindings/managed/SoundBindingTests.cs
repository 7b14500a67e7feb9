// The sound entries through the generated bindings, called by
// tests/bindings/runtime/SoundBindingRuntimeTests.cpp, which starts a sound
// manager on the engine's WAV writer and makes the clips first: emitters
// with the clamps of their values, clips' samples through float arrays,
// zones and filters kept in their ranges, the output's entries, and what
// hostile arguments get (an exception, or the value held in range).
using System;
using Orrery;

namespace ScriptTests {

public static class SoundBindingTests {
  static SoundAsset ClipOf(int channels) {
    foreach (ObjectBase found in ObjectBase.FindAll(typeof(SoundAsset))) {
      var clip = (SoundAsset)found;
      if (clip.Channels == channels) return clip;
    }
    return null;
  }

  static T Attach<T>(string className) where T : ComponentBase {
    return (T)new EntityObject("Sound " + className).AttachComponent(className);
  }

  // Filters go on an entity with a sound component.
  static T AttachFilter<T>(string className) where T : ComponentBase {
    var entity = new EntityObject("Filtered " + className);
    entity.AttachComponent("SoundEmitterComponent");
    return (T)entity.AttachComponent(className);
  }

  public static string EmitterValuesAreHeldInRange() {
    var f = new Failures();
    var emitter = Attach<SoundEmitterComponent>("SoundEmitterComponent");
    emitter.Priority = 300;
    f.Same(emitter.Priority, 255, "priority 300");
    emitter.Priority = -5;
    f.Same(emitter.Priority, 0, "priority -5");
    emitter.MinDistance = 2f;
    emitter.MaxDistance = 0.5f;
    f.Same(emitter.MaxDistance, 2f, "max distance below min");
    emitter.Volume = 3f;
    f.Same(emitter.Volume, 1f, "volume 3");
    emitter.Volume = float.NaN;
    f.Same(emitter.Volume, 1f, "volume NaN");
    emitter.Pan = -5f;
    f.Same(emitter.Pan, -1f, "pan -5");
    emitter.DopplerLevel = 50f;
    f.Same(emitter.DopplerLevel, 5f, "3-D level 50");
    emitter.Pitch = 7f;
    f.Same(emitter.Pitch, 3f, "pitch 7");
    emitter.PanLevel = 0.25f;
    f.Same(emitter.PanLevel, 0.25f, "pan level");
    emitter.Spread = 90f;
    f.Same(emitter.Spread, 90f, "spread");
    emitter.Spread = 9000f;
    f.Same(emitter.Spread, 360f, "spread beyond a turn");
    emitter.Loop = true;
    f.Same(emitter.Loop, true, "loop");
    emitter.Mute = true;
    f.Same(emitter.Mute, true, "mute");
    emitter.BypassEffects = true;
    f.Same(emitter.BypassEffects, true, "bypass effects");
    emitter.IgnoreVolume = true;
    f.Same(emitter.IgnoreVolume, true, "ignore volume");
    emitter.PlayOnActivation = false;
    f.Same(emitter.PlayOnActivation, false, "play on activation");
    emitter.RolloffMode = 1;
    f.Same(emitter.RolloffMode, 1, "rolloff mode");
    f.Raises<ArgumentException>(() => emitter.Pitch = float.NaN, "pitch NaN");
    f.Raises<ArgumentException>(() => emitter.RolloffMode = 7, "rolloff mode 7");
    f.Raises<ArgumentException>(() => emitter.TimeSamples = -1, "a negative position");
    f.Raises<NullReferenceException>(() => emitter.PlayOneShot(null), "a one-shot of no clip");
    f.Raises<ArgumentException>(() => emitter.PlayOneShot(ClipOf(1), float.NaN), "a one-shot at NaN");
    emitter.Clip = ClipOf(1);
    f.Same(emitter.Clip, ClipOf(1), "clip");
    emitter.Time = -3f;
    f.Same(emitter.TimeSamples, 0, "a negative time");
    emitter.TimeSamples = 480;
    f.Same(emitter.TimeSamples, 480, "a position before playing");
    emitter.VelocityUpdateMode = 2;
    f.Same(emitter.VelocityUpdateMode, 2, "velocity from the movement");
    f.Raises<ArgumentException>(() => emitter.VelocityUpdateMode = 3, "velocity mode 3");
    var wave = new float[64];
    emitter.GetOutputData(wave, 0);
    f.Same(wave[0], 0f, "no channel, no wave data");
    emitter.GetSpectrumData(new float[64], 0, 0);
    emitter.Clip = null;
    f.Same(emitter.Clip, null, "no clip");
    ObjectBase.DestroyNow(emitter.Entity);
    f.Raises<NullReferenceException>(() => emitter.Volume = 0.5f, "a destroyed emitter");
    return f.Text;
  }

  // The stereo clip of 1000 frames holds frame i = (i / 1000, -i / 1000).
  public static string ClipSamplesThroughArrays() {
    var f = new Failures();
    SoundAsset stereo = ClipOf(2);
    f.Same(stereo.Samples, 1000, "frames");
    f.Same(stereo.Frequency, 48000, "frequency");
    f.Near(stereo.Length, 1000f / 48000f, 1e-6f, "length");
    f.Same(stereo.IsReady, true, "ready");
    var read = new float[1000];
    stereo.GetData(read, 0);
    // 1000 floats are 500 frames.
    f.Near(read[998], 499f / 1000f, 1f / 32768f, "frame 499 left");
    f.Near(read[999], -499f / 1000f, 1f / 32768f, "frame 499 right");
    var tail = new float[4];
    stereo.GetData(tail, 998);
    f.Near(tail[0], 998f / 1000f, 1f / 32768f, "from frame 998");
    var written = new float[] {0.5f, -0.5f, 2f, float.NaN};
    f.Same(stereo.SetData(written, 10), true, "written");
    var back = new float[4];
    stereo.GetData(back, 10);
    f.Near(back[0], 0.5f, 1f / 32768f, "written left");
    f.Near(back[2], 32767f / 32768f, 1f / 32768f, "2 held to full scale");
    f.Same(back[3], 0f, "NaN is silence");
    f.Raises<ArgumentException>(() => stereo.GetData(read, -1), "a negative offset");
    f.Raises<ArgumentException>(() => stereo.SetData(written, -1), "a negative write offset");
    stereo.GetData(null, 0);
    f.Raises<ArgumentNullException>(() => stereo.SetData(null, 0), "a null array to write");
    var huge = new float[1 << 22];
    stereo.GetData(huge, 0);
    f.Same(huge[(1 << 22) - 1], 0f, "past the clip nothing is written");
    stereo.GetData(read, 2000000000);
    return f.Text;
  }

  public static string AClipWithoutChannelsRefuses() {
    var f = new Failures();
    SoundAsset empty = ClipOf(0);
    f.Raises<ArgumentException>(() => empty.GetData(new float[8], 0), "read of no channels");
    f.Raises<ArgumentException>(() => empty.SetData(new float[8], 0), "write of no channels");
    return f.Text;
  }

  public static string ZoneValuesAreHeldInRange() {
    var f = new Failures();
    var zone = Attach<SoundZoneComponent>("SoundZoneComponent");
    zone.Room = -20000;
    f.Same(zone.Room, -10000, "room -20000");
    zone.Reverb = 2.7f;
    f.Same(zone.Reverb, 2f, "reverb 2.7 cut to a whole level");
    zone.Reflections = -3.9f;
    f.Same(zone.Reflections, -3f, "reflections cut towards zero");
    zone.MinDistance = 12f;
    zone.MaxDistance = 3f;
    f.Same(zone.MaxDistance, 12f, "max below min");
    zone.DecayTime = 100f;
    f.Same(zone.DecayTime, 20f, "decay 100");
    zone.Preset = 3;
    f.Same(zone.Preset, 3, "preset");
    f.Raises<ArgumentException>(() => zone.Reverb = float.NaN, "reverb NaN");
    ObjectBase.DestroyNow(zone.Entity);
    return f.Text;
  }

  public static string FilterValuesAreHeldInRange() {
    var f = new Failures();
    var echo = AttachFilter<EchoFilterComponent>("EchoFilterComponent");
    echo.Delay = 5;
    f.Same(echo.Delay, 10, "echo delay 5");
    echo.Delay = 6000;
    f.Same(echo.Delay, 5000, "echo delay 6000");
    echo.Delay = -40;
    f.Same(echo.Delay, 10, "echo delay -40");
    var high = AttachFilter<HighPassFilterComponent>("HighPassFilterComponent");
    high.Resonance = 0.5f;
    f.Same(high.Resonance, 1f, "high-pass resonance 0.5");
    high.CutoffFrequency = float.NaN;
    f.Same(high.CutoffFrequency, 5000f, "high-pass cutoff NaN");
    var low = AttachFilter<LowPassFilterComponent>("LowPassFilterComponent");
    low.CutoffFrequency = 1200f;
    f.Same(low.CutoffFrequency, 1200f, "low-pass cutoff");
    var distortion = AttachFilter<DistortionFilterComponent>("DistortionFilterComponent");
    distortion.Level = 4f;
    f.Same(distortion.Level, 1f, "distortion 4");
    var chorus = AttachFilter<ChorusFilterComponent>("ChorusFilterComponent");
    chorus.Feedback = -1f;
    f.Same(chorus.Feedback, 0f, "chorus feedback -1");
    chorus.ModulationRate = 0.25f;
    f.Same(chorus.ModulationRate, 0.25f, "chorus rate");
    var reverb = AttachFilter<ReverbFilterComponent>("ReverbFilterComponent");
    f.Same(reverb.Preset, 27, "reverb's own values by default");
    reverb.Room = -2500f;
    f.Same(reverb.Room, -2500f, "own room");
    reverb.SpareLevel = -20000f;
    f.Same(reverb.SpareLevel, -10000f, "spare level held");
    reverb.Preset = 3;
    f.Same(reverb.Preset, 3, "preset 3");
    f.Expect(reverb.Room != -2500f, "preset 3 takes the row's room");
    foreach (var component in new ComponentBase[] {echo, high, low, distortion, chorus, reverb})
      ObjectBase.DestroyNow(component.Entity);
    return f.Text;
  }

  public static string OutputEntries() {
    var f = new Failures();
    var wave = new float[256];
    f.Same(SoundOutput.GetOutputData(wave, 0), 0, "wave data");
    var spectrum = new float[256];
    f.Same(SoundOutput.GetSpectrumData(spectrum, 0, 0), 0, "spectrum");
    f.Expect(SoundOutput.GetOutputData(wave, 99) != 0, "a channel the output lacks");
    SoundOutput.Volume = 0.25f;
    f.Same(SoundOutput.Volume, 0.25f, "volume");
    SoundOutput.Volume = 4f;
    f.Same(SoundOutput.Volume, 1f, "volume 4");
    SoundOutput.Paused = true;
    f.Same(SoundOutput.Paused, true, "paused");
    SoundOutput.Paused = false;
    f.Raises<ArgumentException>(() => SoundOutput.OutputSampleRate = -1, "rate -1");
    f.Raises<ArgumentException>(() => SoundOutput.SetDspBufferSize(-1, 4), "a negative block length");
    return f.Text;
  }

  // A delay of 4410 samples at the reference rate: 4800 at the output's.
  public static string PlayDelayed() {
    var emitter = Attach<SoundEmitterComponent>("SoundEmitterComponent");
    emitter.PlayOnActivation = false;
    emitter.Clip = ClipOf(1);
    emitter.Play(4410);
    return emitter.IsPlaying ? "ok" : "not playing";
  }
  // The largest delay a script can ask for: the sound waits for ever.
  public static string PlayDelayedForEver() {
    var emitter = Attach<SoundEmitterComponent>("SoundEmitterComponent");
    emitter.PlayOnActivation = false;
    emitter.Clip = ClipOf(1);
    emitter.Play(ulong.MaxValue);
    return emitter.IsPlaying ? "ok" : "not playing";
  }

  public static string SpeakerMode() { return SoundOutput.SpeakerMode.ToString(); }
  public static string SetSpeakerMode(int mode) {
    SoundOutput.SpeakerMode = mode;
    return "ok";
  }
  public static string ReceiverMode() {
    var f = new Failures();
    var receiver = Attach<SoundReceiverComponent>("SoundReceiverComponent");
    f.Same(receiver.VelocityUpdateMode, 0, "decided on first use");
    receiver.VelocityUpdateMode = 1;
    f.Same(receiver.VelocityUpdateMode, 1, "in the fixed step");
    f.Raises<ArgumentException>(() => receiver.VelocityUpdateMode = -1, "mode -1");
    ObjectBase.DestroyNow(receiver.Entity);
    return f.Text;
  }

  public static string Rate() { return SoundOutput.OutputSampleRate.ToString(); }
  public static string SetRate(int rate) {
    SoundOutput.OutputSampleRate = rate;
    return "ok";
  }
  public static string SetBlocks(int length) {
    SoundOutput.SetDspBufferSize(length, 4);
    return "ok";
  }
  public static string NoOutput() {
    var f = new Failures();
    f.Raises<EngineException>(() => SoundOutput.Volume = 0.5f, "no sound output");
    return f.Text;
  }
}

}  // namespace ScriptTests
