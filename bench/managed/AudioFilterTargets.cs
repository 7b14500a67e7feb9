// The script filter of bench/audio_effects: a behaviour whose audio-filter
// method halves every sample of the block it is given.
using Orrery;

namespace ScriptBench {

public class BenchGainFilter : ScriptBehaviourComponent {
  void OnAudioSamples(float[] samples, int channels) {
    for (int i = 0; i < samples.Length; ++i) samples[i] *= 0.5f;
  }
}

}  // namespace ScriptBench
