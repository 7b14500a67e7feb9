// Clips whose samples a script generates. The engine calls the clip's two
// methods below on its own threads (its stream thread while a streamed clip
// plays, the main thread when it reads a whole clip at creation), with the
// thread attached to the runtime for that call: the reader fills the array
// with the next samples (interleaved, -1 to 1), the position receiver hears
// where the engine moved to. An exception is logged and the engine's buffer
// keeps what it held. Derived clip classes may replace the two methods.
using System;

namespace Orrery {

public delegate void SoundSampleReader(float[] samples);
public delegate void SoundPositionReceiver(int position);

public partial class SoundAsset {
  SoundSampleReader sampleReader;
  SoundPositionReceiver positionReceiver;

  // A clip of lengthSamples frames of channels at frequency, read from the
  // reader as it plays (stream) or once, now.
  public static SoundAsset CreateGenerated(string name, int lengthSamples, int channels, int frequency, bool threeD,
                                           bool stream, SoundSampleReader reader,
                                           SoundPositionReceiver positionReceiver = null) {
    SoundAsset clip = new SoundAsset();
    clip.sampleReader = reader;
    clip.positionReceiver = positionReceiver;
    clip.MakeScriptSound(name, lengthSamples, channels, frequency, threeD, stream);
    return clip;
  }

  protected virtual void ReadSamplesForEngine(float[] samples) {
    SoundSampleReader reader = sampleReader;
    if (reader != null) reader(samples);
  }

  protected virtual void ReceivePositionForEngine(int position) {
    SoundPositionReceiver receiver = positionReceiver;
    if (receiver != null) receiver(position);
  }
}

}  // namespace Orrery
