// The sample content's movie panel: a behaviour on the panel beside the
// cube that finds the movie its material shows (the sample's own 3-second
// movie, stored in assets0) and plays it in a loop. Its sound plays from the
// panel's emitter. The player's log says when it starts. A stored capture
// rate above 0 steps the frames by a fixed time (for captured pictures).
using Orrery;

namespace Sample {

public class MoviePanel : ScriptBehaviourComponent {
  // Stored with the behaviour; 0 leaves the frame clock alone.
  public int captureFramesPerSecond = 0;
  VideoTexture movie;

  void OnCreated() {
    var renderer = FindComponent(typeof(MeshRendererComponent)) as MeshRendererComponent;
    MaterialAsset material = renderer != null ? renderer.SharedMaterial : null;
    movie = material != null ? material.GetTexture("albedo") as VideoTexture : null;
    if (movie == null) {
      EngineLog.Write("MoviePanel: the panel's material shows no movie");
      return;
    }
    if (captureFramesPerSecond > 0) FrameClock.CaptureFramesPerSecond = captureFramesPerSecond;
    movie.Play();
    EngineLog.Write("MoviePanel: started at frame " + FrameClock.FramesCounted);
    EngineLog.Write("MoviePanel: playing a movie of " + movie.Duration + " seconds, " + movie.Width + " x " +
                    movie.Height + (movie.IsPlaying ? "" : " (not playing)"));
  }

  void OnDestroyed() {
    if (movie != null) movie.Stop();
  }
}

}  // namespace Sample
