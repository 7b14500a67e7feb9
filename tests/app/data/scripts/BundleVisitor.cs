// The bundle test's behaviour: opens a bundle file of the data folder,
// loads assets from it by name and type, opens the level it holds (in the
// background, waiting on the load), unloads it with its objects; then makes
// a bundle of the same content from bytes, waits on that in a coroutine,
// loads from it, unloads it keeping the loaded objects, and quits. Every
// step is written to the log, where the test reads it.
using System.Collections;
using System.IO;
using System.Threading;
using Orrery;

namespace TurningTest {

public class BundleVisitor : ScriptBehaviourComponent {
  void OnFirstFrame() {
    ObjectBase.KeepAcrossLoads(this);
    StartRoutine(Visit());
  }

  static void Write(string text) { EngineLog.Write("BundleVisitor: " + text); }

  // What the call threw: "refused" for an argument exception, "no object"
  // for a null reference, "none" without one (the log must hold no
  // exception's name: the test looks for any that escaped).
  static string Failure(System.Action action) {
    try {
      action();
      return "none";
    } catch (System.ArgumentException) {
      return "refused";
    } catch (System.NullReferenceException) {
      return "no object";
    }
  }

  static string Same(ObjectBase stored, ObjectBase found) {
    if (stored != null && found != null && stored.InstanceId == found.InstanceId) return "same";
    return (stored == null ? "null" : stored.InstanceId.ToString()) + "/" + (found == null ? "null" : found.InstanceId.ToString());
  }

  static bool HasEntityNamed(string name) {
    foreach (ObjectBase found in ObjectBase.FindAll(typeof(EntityObject)))
      if (found.ObjectName == name) return true;
    return false;
  }

  IEnumerator Visit() {
    int thread = Thread.CurrentThread.ManagedThreadId;
    BundleAsset missing = BundleAsset.OpenFile(Player.DataFolder + "/no-such.bundle");
    Write("a missing bundle gives " + (missing == null ? "null" : "a bundle"));
    Write("no bytes give " + (BundleAsset.LoadFromBytes(null) == null ? "null" : "an operation") + ", no path " +
          (BundleAsset.OpenFile(null) == null ? "null" : "a bundle") + ", no operation " +
          Failure(() => BundleAsset.FromOperation(null)));

    BundleAsset bundle = BundleAsset.OpenFile(Player.DataFolder + "/quarry.bundle");
    Write("opened '" + bundle.ObjectName + "', contains LANTERN: " + bundle.Contains("LANTERN"));
    EntityObject lantern = (EntityObject)bundle.LoadAsset("Lantern", typeof(EntityObject));
    ObjectBase lanternTransform = bundle.LoadAsset("lantern", typeof(TransformComponent));
    ObjectBase oil = bundle.LoadAsset("lamp oil", typeof(NamedAssetBase));
    Write("lantern '" + lantern.ObjectName + "', its transform " + (lanternTransform is TransformComponent) +
          ", oil '" + oil.ObjectName + "', nothing named rock: " + (bundle.LoadAsset("rock", typeof(ObjectBase)) == null));
    Write("all entities: " + bundle.LoadAllAssets(typeof(EntityObject)).Length + ", all assets: " +
          bundle.LoadAllAssets(typeof(ObjectBase)).Length);
    Write("the level can be opened: " + Player.CanOpenLevel("quarry"));
    Write("misuse: no type " + Failure(() => bundle.LoadAsset("lantern", null)) + ", no type for all " +
          Failure(() => bundle.LoadAllAssets(null)) + ", no name " + (bundle.LoadAsset(null, typeof(ObjectBase)) == null) +
          ", contains no name " + bundle.Contains(null));

    LoadOperation level = Player.OpenLevel("quarry", -1, true, true);
    yield return level;
    Write("level loaded: " + level.IsDone + ", the floor is there: " + HasEntityNamed("Quarry floor"));
    // The level's behaviour names the bundle's lantern and the level's own
    // floor: the very objects, no copies.
    EntityObject floor = EntityObject.FindByPath("Quarry floor");
    Write("stored references: lantern " + Same(QuarryReferences.Lantern, lantern) + ", floor " +
          Same(QuarryReferences.Floor, floor) + ", floor renderer " +
          Same(QuarryReferences.FloorRenderer, floor == null ? null : floor.FindComponent(typeof(MeshRendererComponent))) +
          ", entities " + ObjectBase.FindAll(typeof(EntityObject)).Length);

    bundle.Unload(true);
    Write("unloaded with its objects: lantern gone " + ObjectBase.SameObject(lantern, null) + ", floor gone " +
          !HasEntityNamed("Quarry floor") + ", level still openable " + Player.CanOpenLevel("quarry"));

    byte[] bytes = File.ReadAllBytes(Player.DataFolder + "/quarry-lzma.bundle");
    LoadOperation request = BundleAsset.LoadFromBytes(bytes);
    Write("from bytes, done at once: " + request.IsDone);
    yield return request;
    BundleAsset fromBytes = BundleAsset.FromOperation(request);
    Write("from bytes, done " + request.IsDone + ", progress " + request.Progress + ", on the main thread " +
          (Thread.CurrentThread.ManagedThreadId == thread) + ", bundle '" + fromBytes.ObjectName + "'");
    EntityObject second = (EntityObject)fromBytes.LoadAsset("LANTERN", typeof(EntityObject));
    fromBytes.Unload(false);
    Write("unloaded keeping its objects: lantern kept '" + second.ObjectName + "', bundle gone " +
          ObjectBase.SameObject(fromBytes, null));

    LoadOperation refused = BundleAsset.LoadFromBytes(new byte[] { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
    yield return refused;
    Write("bytes that are no bundle: done " + refused.IsDone + ", bundle " +
          (BundleAsset.FromOperation(refused) == null ? "none" : "some"));
    Write("done, quitting");
    Player.RequestQuit();
  }
}

// The behaviour of the bundle's level: what its stored fields name, for
// the visitor to compare.
public class QuarryReferences : ScriptBehaviourComponent {
  public EntityObject lantern;
  public EntityObject floor;
  public MeshRendererComponent floorRenderer;
  public static EntityObject Lantern;
  public static EntityObject Floor;
  public static MeshRendererComponent FloorRenderer;

  void OnCreated() {
    Lantern = lantern;
    Floor = floor;
    FloorRenderer = floorRenderer;
  }
}

}  // namespace TurningTest
