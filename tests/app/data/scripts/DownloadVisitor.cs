// The download test's behaviour: reads the address of the test's loopback
// server from the data folder, asks for a bundle through the disk cache
// (downloaded into it on the first run, read from it on the next), loads
// an asset from it, then downloads the same content as a plain request and
// makes a bundle of its body, and fetches a text. Each coroutine step
// waits by yielding the request. Every step is written to the log, where
// the test reads it.
using System.Collections;
using System.IO;
using Orrery;

namespace TurningTest {

public class DownloadVisitor : ScriptBehaviourComponent {
  void OnFirstFrame() {
    ObjectBase.KeepAcrossLoads(this);
    StartRoutine(Visit());
  }

  static void Write(string text) { EngineLog.Write("DownloadVisitor: " + text); }

  IEnumerator Visit() {
    string server = File.ReadAllText(Player.DataFolder + "/server-address.txt").Trim();
    string cachedUrl = server + "/bundles/quarry.bundle";
    Write("cached before: " + DownloadCache.IsVersionCached(cachedUrl, 7) + ", cache enabled " +
          DownloadCache.Enabled);

    DownloadRequest cached = DownloadRequest.ForCachedBundle(cachedUrl, 7);
    yield return cached;
    BundleAsset bundle = cached.Bundle;
    EntityObject lantern = (EntityObject)bundle.LoadAsset("Lantern", typeof(EntityObject));
    Write("through the cache: done " + cached.IsDone + ", error " + (cached.Error ?? "none") + ", bundle '" +
          bundle.ObjectName + "', lantern '" + lantern.ObjectName + "'");
    bundle.Unload(true);
    cached.Dispose();
    Write("cached after: " + DownloadCache.IsVersionCached(cachedUrl, 7) + ", another version " +
          DownloadCache.IsVersionCached(cachedUrl, 8));

    DownloadRequest plain = new DownloadRequest(server + "/bundles/quarry-lzma.bundle");
    yield return plain;
    BundleAsset fromBody = plain.Bundle;
    EntityObject second = (EntityObject)fromBody.LoadAsset("LANTERN", typeof(EntityObject));
    Write("from a plain request: " + plain.Size + " bytes, bundle '" + fromBody.ObjectName + "', lantern '" +
          second.ObjectName + "'");
    fromBody.Unload(true);
    plain.Dispose();

    DownloadRequest missing = DownloadRequest.ForCachedBundle(server + "/bundles/none.bundle", 1);
    yield return missing;
    Write("a missing bundle: error " + (missing.Error != null) + ", bundle " +
          (missing.Bundle == null ? "none" : "some"));
    missing.Dispose();

    DownloadRequest greeting = new DownloadRequest(server + "/greeting");
    yield return greeting;
    Write("greeting '" + greeting.Text + "'");
    greeting.Dispose();
    Write("done, quitting");
    Player.RequestQuit();
  }
}

}  // namespace TurningTest
