// Clips whose samples a script generates, driven by
// tests/bindings/runtime/GeneratedClipRuntimeTests.cpp: a reader that hands
// out a ramp it counts through (the native test checks the clip and the mix
// against the same ramp), the longest array and the threads it was called
// on, the positions the engine reported, a reader that gives up with an
// exception after its first array, and the shapes the initialiser refuses.
using System;
using System.Threading;
using Orrery;

namespace ScriptTests {

public static class GeneratedClipChecks {
  // Float n of every generated clip here (interleaved across its channels).
  public static float RampValue(long n) { return (float)((n * 7) % 2001 - 1000) / 1024f; }

  static long handed;
  static int longest;
  static int mainThread;
  static int offMainCalls;
  static int lastPosition = -1;
  static int positionCalls;
  static int failingCalls;
  // Kept so that the collector never takes the clips' delegates.
  static SoundAsset ramp;
  static SoundAsset failing;

  static void Ramp(float[] samples) {
    if (samples.Length > longest) longest = samples.Length;
    if (Thread.CurrentThread.ManagedThreadId != mainThread) Interlocked.Increment(ref offMainCalls);
    // Garbage on whatever thread the engine calls from, so that a
    // collection finds that thread in the runtime.
    object[] garbage = new object[4];
    for (int i = 0; i < garbage.Length; ++i) garbage[i] = new float[4];
    for (int i = 0; i < samples.Length; ++i) samples[i] = RampValue(handed + i);
    handed += samples.Length;
  }

  static int rampChannels = 1;

  // The reader goes on from where the engine moved to.
  static void Position(int position) {
    handed = (long)position * rampChannels;
    lastPosition = position;
    Interlocked.Increment(ref positionCalls);
  }

  public static string MakeRampClip(int frames, int channels, int stream) {
    mainThread = Thread.CurrentThread.ManagedThreadId;
    handed = 0;
    longest = 0;
    offMainCalls = 0;
    rampChannels = channels;
    ramp = SoundAsset.CreateGenerated("Ramp", frames, channels, 48000, false, stream != 0, Ramp, Position);
    return ramp.InstanceId.ToString();
  }

  // Fills its second array too, then raises: the engine keeps what it had.
  public static string MakeFailingClip(int frames) {
    failingCalls = 0;
    failing = SoundAsset.CreateGenerated("Failing", frames, 1, 48000, false, false, samples => {
      for (int i = 0; i < samples.Length; ++i) samples[i] = 0.5f;
      if (++failingCalls > 1) throw new InvalidOperationException("the generator gave up");
    });
    return failing.InstanceId.ToString();
  }

  public static string Longest() { return longest.ToString(); }
  public static string OffMainCalls() { return offMainCalls.ToString(); }
  public static string LastPosition() { return lastPosition.ToString(); }
  public static string PositionCalls() { return positionCalls.ToString(); }

  public static string RefusedShapes() {
    var f = new Failures();
    SoundSampleReader silent = samples => {};
    f.Raises<ArgumentException>(() => SoundAsset.CreateGenerated("none", 0, 1, 48000, false, false, silent), "no samples");
    f.Raises<ArgumentException>(() => SoundAsset.CreateGenerated("negative", -5, 1, 48000, false, true, silent), "negative length");
    f.Raises<ArgumentException>(() => SoundAsset.CreateGenerated("mute", 100, 0, 48000, false, false, silent), "no channels");
    f.Raises<ArgumentException>(() => SoundAsset.CreateGenerated("wide", 100, 33, 48000, false, false, silent), "33 channels");
    f.Raises<ArgumentException>(() => SoundAsset.CreateGenerated("still", 100, 1, 0, false, false, silent), "rate 0");
    f.Raises<ArgumentException>(() => SoundAsset.CreateGenerated("huge", int.MaxValue, 32, 48000, false, true, silent),
                                "more bytes than a clip holds");
    // No reader: a clip of silence.
    SoundAsset quiet = null;
    f.Quiet(() => quiet = SoundAsset.CreateGenerated("quiet", 100, 2, 22050, true, false, null), "no reader");
    if (quiet != null) {
      f.Same(quiet.Samples, 100, "quiet samples");
      f.Same(quiet.Channels, 2, "quiet channels");
      f.Same(quiet.Frequency, 22050, "quiet rate");
      var back = new float[200];
      quiet.GetData(back, 0);
      f.Floats(back, new float[200], "quiet data");
    }
    return f.Text;
  }

  public static string Collect() {
    GC.Collect();
    GC.WaitForPendingFinalizers();
    return "collected";
  }
}

}  // namespace ScriptTests
