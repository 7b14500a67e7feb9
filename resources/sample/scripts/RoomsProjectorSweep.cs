// The Rooms level's projector: it casts a checker pattern down on the
// first room's floor and sweeps its field of view between its narrowest
// and widest, by the frame, through the projector's binding.
using Orrery;

namespace Sample {

public class RoomsProjectorSweep : ScriptBehaviourComponent {
  // Stored with the behaviour (degrees, frames).
  public float narrowest = 20.0f;
  public float widest = 55.0f;
  public int framesPerSweep = 240;
  TextureProjector projector;
  int frames;

  public float FieldOfViewAt(int frame) {
    if (framesPerSweep <= 0) return narrowest;
    double phase = (frame % framesPerSweep) / (double)framesPerSweep * 2.0 * System.Math.PI;
    return narrowest + (widest - narrowest) * 0.5f * (1.0f - (float)System.Math.Cos(phase));
  }

  void OnCreated() {
    projector = FindComponent(typeof(TextureProjector)) as TextureProjector;
    if (projector != null) projector.FieldOfView = FieldOfViewAt(0);
  }

  void OnFrame() {
    if (projector == null) return;
    ++frames;
    projector.FieldOfView = FieldOfViewAt(frames);
  }
}

}  // namespace Sample
