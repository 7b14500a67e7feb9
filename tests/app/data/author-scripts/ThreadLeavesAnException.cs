// A behaviour whose own thread calls the engine from off the main thread
// and does not catch the engine's exception: the thread ends on it, and the
// behaviour goes on drawing frames until it quits.
using System.Threading;
using Orrery;

namespace AuthorTest {

public class ThreadLeavesAnException : ScriptBehaviourComponent {
  Thread worker;
  int framesAfter;

  void OnFirstFrame() {
    worker = new Thread(() => {
      new MeshAsset();
      EngineLog.Write("ThreadLeavesAnException: the call was taken");
    });
    worker.Name = "Mesh maker";
    worker.Start();
  }

  void OnFrame() {
    if (worker == null || worker.IsAlive) return;
    ++framesAfter;
    if (framesAfter == 3) {
      EngineLog.Write("ThreadLeavesAnException: three frames after the thread ended");
      Player.RequestQuit();
    }
  }
}

}  // namespace AuthorTest
