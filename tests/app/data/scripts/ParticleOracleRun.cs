// The particle oracle scene's behaviour: steadies the frame clock at 50
// frames a second, starts the level's two effects on its second frame (the
// first whose time step is the steady one) and logs their particle counts
// and times as each later frame begins, that is after each of 60 steps of
// 0.02 s, then quits.
using System.Globalization;
using Orrery;

namespace ParticleSceneTest {

public class ParticleOracleRun : ScriptBehaviourComponent {
  public const int Steps = 60;
  int frames;
  ParticleEffectComponent looping;
  ParticleEffectComponent once;

  static ParticleEffectComponent EffectOf(string path) {
    EntityObject entity = EntityObject.FindByPath(path);
    return entity == null ? null : entity.FindComponent(typeof(ParticleEffectComponent)) as ParticleEffectComponent;
  }

  static string Exact(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

  void OnCreated() { FrameClock.CaptureFramesPerSecond = 50; }

  void OnFrame() {
    ++frames;
    if (frames == 2) {
      looping = EffectOf("Looping");
      once = EffectOf("Once");
      if (looping == null || once == null) {
        EngineLog.Write("ParticleOracleRun: the effects are missing, quitting");
        Player.RequestQuit();
        return;
      }
      EngineLog.Write("ParticleOracleRun: started, playing " + looping.IsPlaying + " " + once.IsPlaying);
      looping.Play();
      once.Play();
    } else if (frames > 2 && frames <= Steps + 2) {
      EngineLog.Write("ParticleOracleRun: step " + (frames - 2) + " looping " + looping.ParticleCount + " " +
                      Exact(looping.Time) + " once " + once.ParticleCount + " " + Exact(once.Time) + " " +
                      once.HasLife + " delta " + Exact(FrameClock.StepSeconds));
      if (frames == Steps + 2) {
        EngineLog.Write("ParticleOracleRun: done, quitting");
        Player.RequestQuit();
      }
    }
  }
}

}  // namespace ParticleSceneTest
