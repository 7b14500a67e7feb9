// The filtered-emitter scene's behaviour, on the entity of an emitter that
// does not play by itself: in its third frame it attaches a filter and
// starts the emitter in the same frame, as a content author would. The
// entity's name says which filter and how the emitter plays:
// "<filter class> Play" or "<filter class> PlayOneShot". Later it says when
// the mix from then on is to be listened to.
using Orrery;

namespace SoundSceneTest {

public class FilterAtPlay : ScriptBehaviourComponent {
  int frames;

  void OnFrame() {
    ++frames;
    // Well after the start has reached the mixer, whatever the machine's pace.
    if (frames == 30) EngineLog.Write("FilterAtPlay: listening");
    if (frames != 3) return;
    string[] words = Entity.ObjectName.Split(' ');
    SoundEmitterComponent emitter = FindComponent(typeof(SoundEmitterComponent)) as SoundEmitterComponent;
    Entity.AttachComponent(words[0]);
    if (words[1] == "PlayOneShot") {
      emitter.PlayOneShot(emitter.Clip);
    } else {
      emitter.Play();
    }
    EngineLog.Write("FilterAtPlay: " + words[0] + " attached, " + words[1]);
  }
}

}  // namespace SoundSceneTest
