// A behaviour that starts a thread of its own which reaches for graphics and
// the object world while the main thread draws frames: every call is
// refused with the engine's exception, and the player goes on drawing
// frames until the behaviour quits.
using System;
using System.Collections.Generic;
using System.Threading;
using Orrery;

namespace AuthorTest {

public class ThreadCaller : ScriptBehaviourComponent {
  Thread worker;
  readonly List<string> outcomes = new List<string>();
  volatile bool done;
  int framesAfter;

  void Attempt(string what, Action call) {
    string outcome;
    try {
      call();
      outcome = "taken";
    } catch (Exception error) {
      outcome = error.GetType().Name;
    }
    lock (outcomes) outcomes.Add(what + ": " + outcome);
  }

  void OnFirstFrame() {
    var mesh = new MeshAsset();
    var target = new RenderTargetTexture(16, 8);
    var light = LightComponent.AddTo(Entity);
    var transform = Entity.FindTransform();
    worker = new Thread(() => {
      // Many rounds, so that the calls overlap the main thread's frames.
      for (int round = 0; round < 200; ++round) {
        Attempt("making a mesh", () => new MeshAsset());
        Attempt("setting vertices", () => mesh.Vertices = new Vector3[3]);
        Attempt("making a render texture", () => new RenderTargetTexture(16, 16));
        Attempt("drawing into a render texture", () => RenderTargetTexture.Active = target);
        Attempt("setting a light", () => light.Intensity = 2);
        Attempt("making an entity", () => new EntityObject("made off the main thread"));
        Attempt("moving the entity", () => transform.WorldPosition = new Vector3 {x = 1});
      }
      done = true;
    });
    worker.Start();
  }

  void OnFrame() {
    if (!done) return;
    if (framesAfter == 0) {
      worker.Join();
      var counts = new SortedDictionary<string, int>();
      lock (outcomes) {
        foreach (string outcome in outcomes) counts[outcome] = counts.ContainsKey(outcome) ? counts[outcome] + 1 : 1;
      }
      foreach (var pair in counts) EngineLog.Write("ThreadCaller: " + pair.Key + " x" + pair.Value);
    }
    ++framesAfter;
    if (framesAfter == 3) {
      EngineLog.Write("ThreadCaller: three frames after the thread");
      Player.RequestQuit();
    }
  }
}

}  // namespace AuthorTest
