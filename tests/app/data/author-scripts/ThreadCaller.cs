// A behaviour that starts a thread of its own which reaches for graphics and
// the object world while the main thread draws frames: every call is
// refused with the engine's exception, and the player goes on drawing
// frames until the behaviour quits. The thread hands only counters over
// (atomic increments, read after it ended), no objects of its own making.
using System;
using System.Threading;
using Orrery;

namespace AuthorTest {

public class ThreadCaller : ScriptBehaviourComponent {
  const int Rounds = 200;
  static readonly string[] kCalls = {
      "making a mesh", "setting vertices", "making a render texture", "drawing into a render texture",
      "setting a light", "making an entity", "moving the entity"};
  readonly int[] refused = new int[kCalls.Length];
  readonly int[] otherwise = new int[kCalls.Length];
  Thread worker;
  int done;
  int framesAfter;

  void Attempt(int index, Action call) {
    try {
      call();
      Interlocked.Increment(ref otherwise[index]);
    } catch (EngineException) {
      Interlocked.Increment(ref refused[index]);
    } catch (Exception) {
      Interlocked.Increment(ref otherwise[index]);
    }
  }

  void OnFirstFrame() {
    var mesh = new MeshAsset();
    var target = new RenderTargetTexture(16, 8);
    var light = LightComponent.AddTo(Entity);
    var transform = Entity.FindTransform();
    worker = new Thread(() => {
      // Many rounds, so that the calls overlap the main thread's frames.
      for (int round = 0; round < Rounds; ++round) {
        Attempt(0, () => new MeshAsset());
        Attempt(1, () => mesh.Vertices = new Vector3[3]);
        Attempt(2, () => new RenderTargetTexture(16, 16));
        Attempt(3, () => RenderTargetTexture.Active = target);
        Attempt(4, () => light.Intensity = 2);
        Attempt(5, () => new EntityObject("made off the main thread"));
        Attempt(6, () => transform.WorldPosition = new Vector3 {x = 1});
      }
      Interlocked.Exchange(ref done, 1);
    });
    worker.Start();
  }

  void OnFrame() {
    if (Interlocked.CompareExchange(ref done, 0, 0) == 0) return;
    if (framesAfter == 0) {
      worker.Join();
      for (int i = 0; i < kCalls.Length; ++i) {
        int count = Interlocked.CompareExchange(ref refused[i], 0, 0);
        int other = Interlocked.CompareExchange(ref otherwise[i], 0, 0);
        EngineLog.Write("ThreadCaller: " + kCalls[i] + ": EngineException x" + count);
        if (other != 0) EngineLog.Write("ThreadCaller: " + kCalls[i] + ": other outcomes x" + other);
      }
    }
    ++framesAfter;
    if (framesAfter == 3) {
      EngineLog.Write("ThreadCaller: three frames after the thread");
      Player.RequestQuit();
    }
  }
}

}  // namespace AuthorTest
