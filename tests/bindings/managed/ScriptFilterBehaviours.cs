// Script behaviours with the audio-filter method, run by the sound
// components as script filters on the engine's mixing thread: a gain of one
// half, one that raises, a sine source that ignores its input, and the
// collection the native test forces on the main thread while they run.
using System;
using Orrery;

namespace ScriptTests {

public class AudioHalver : ScriptBehaviourComponent {
  public static int calls;
  void OnAudioSamples(float[] samples, int channels) {
    for (int i = 0; i < samples.Length; ++i) samples[i] *= 0.5f;
    System.Threading.Interlocked.Increment(ref calls);
  }
}

public class AudioThrower : ScriptBehaviourComponent {
  void OnAudioSamples(float[] samples, int channels) {
    for (int i = 0; i < samples.Length; ++i) samples[i] = 0f;
    throw new InvalidOperationException("the filter refuses this block");
  }
}

// A 750 Hz sine of amplitude 0.25 on every channel, from a phase it keeps.
public class SineSource : ScriptBehaviourComponent {
  double phase;
  void OnAudioSamples(float[] samples, int channels) {
    int frames = samples.Length / channels;
    for (int f = 0; f < frames; ++f) {
      float v = (float)(0.25 * Math.Sin(phase));
      for (int c = 0; c < channels; ++c) samples[f * channels + c] = v;
      phase += 2.0 * Math.PI * 750.0 / 48000.0;
    }
  }
}

// Makes garbage on the filter's thread too, so that a collection finds
// the mixer in the runtime.
public class AudioAllocator : ScriptBehaviourComponent {
  public static int calls;
  void OnAudioSamples(float[] samples, int channels) {
    object[] garbage = new object[16];
    for (int i = 0; i < garbage.Length; ++i) garbage[i] = new float[8];
    System.Threading.Interlocked.Increment(ref calls);
  }
}

public static class ScriptFilterChecks {
  public static string Calls() { return AudioHalver.calls.ToString(); }
  public static string AllocatorCalls() { return AudioAllocator.calls.ToString(); }
  public static string Collect() {
    GC.Collect();
    GC.WaitForPendingFinalizers();
    return "collected";
  }
}

}  // namespace ScriptTests
