// The download test's behaviour: reads the address of the test's loopback
// server from the data folder, asks for a bundle through the disk cache as
// its first act (downloaded into it on the first run, read from it on the
// next), loads an asset from it, then downloads the same content as a
// plain request and makes a bundle of its body, and fetches a text; then
// sees a server error whose body is a valid bundle, answers that hold no
// bundle, a download reset halfway and damaged bundles refused through
// every entry a script has. Each coroutine step waits by yielding the
// request. Every step is written to the log, where the test reads it.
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
  static string None(BundleAsset bundle) { return bundle == null ? "none" : "some"; }

  IEnumerator Visit() {
    string server = File.ReadAllText(Player.DataFolder + "/server-address.txt").Trim();
    string cachedUrl = server + "/bundles/quarry.bundle";
    // The script's first act is the request through the cache: nothing has
    // asked the cache anything before it.
    DownloadRequest cached = DownloadRequest.ForCachedBundle(cachedUrl, 7);
    yield return cached;
    BundleAsset bundle = cached.Bundle;
    EntityObject lantern = (EntityObject)bundle.LoadAsset("Lantern", typeof(EntityObject));
    Write("through the cache: done " + cached.IsDone + ", error " + (cached.Error ?? "none") + ", bundle '" +
          bundle.ObjectName + "', lantern '" + lantern.ObjectName + "'");
    bundle.Unload(true);
    cached.Dispose();
    Write("cached after: " + DownloadCache.IsVersionCached(cachedUrl, 7) + ", another version " +
          DownloadCache.IsVersionCached(cachedUrl, 8) + ", cache enabled " + DownloadCache.Enabled);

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

    // A server error whose body is a whole, valid bundle: an error, no
    // bundle, nothing cached.
    string errorUrl = server + "/bundles/error.bundle";
    DownloadRequest errorAnswer = DownloadRequest.ForCachedBundle(errorUrl, 3);
    yield return errorAnswer;
    Write("an error answer: error '" + (errorAnswer.Error ?? "none") + "', bundle " + None(errorAnswer.Bundle) +
          ", in cache " + DownloadCache.IsVersionCached(errorUrl, 3));
    errorAnswer.Dispose();

    // Answers that hold no bundle: a redirect without a Location whose body
    // is a whole bundle, a page, and a sound archive whose files are no
    // content files. Each is an error (asked of the server once), none is
    // cached.
    foreach (string name in new[] {"redirect", "page", "unloadable"}) {
      string url = server + "/bundles/" + name + ".bundle";
      DownloadRequest refused = DownloadRequest.ForCachedBundle(url, 2);
      yield return refused;
      Write("refused " + name + ": error " + (refused.Error != null) + ", bundle " + None(refused.Bundle) +
            ", in cache " + DownloadCache.IsVersionCached(url, 2) + " (" + refused.Error + ")");
      refused.Dispose();
    }

    // A connection reset halfway through a download into the cache.
    string resetUrl = server + "/bundles/reset.bundle";
    DownloadRequest reset = DownloadRequest.ForCachedBundle(resetUrl, 3);
    yield return reset;
    Write("a reset download: error " + (reset.Error != null) + ", bundle " + None(reset.Bundle) + ", in cache " +
          DownloadCache.IsVersionCached(resetUrl, 3));
    reset.Dispose();

    // Damaged bundles through every entry a script has: a file, bytes, a
    // plain download and a download into the cache.
    foreach (string line in File.ReadAllLines(Player.DataFolder + "/damaged-forms.txt")) {
      string form = line.Trim();
      if (form.Length == 0) continue;
      string path = Player.DataFolder + "/damaged/" + form + ".bundle";
      string url = server + "/damaged/" + form + ".bundle";
      BundleAsset fromFile = BundleAsset.OpenFile(path);
      LoadOperation fromBytes = BundleAsset.LoadFromBytes(File.ReadAllBytes(path));
      yield return fromBytes;
      BundleAsset bytesBundle = BundleAsset.FromOperation(fromBytes);
      DownloadRequest download = new DownloadRequest(url);
      yield return download;
      BundleAsset downloaded = download.Bundle;
      bool downloadError = download.Error != null;
      download.Dispose();
      DownloadRequest cachedDownload = DownloadRequest.ForCachedBundle(url, 1);
      yield return cachedDownload;
      BundleAsset cachedBundle = cachedDownload.Bundle;
      bool cachedError = cachedDownload.Error != null;
      cachedDownload.Dispose();
      Write("damaged " + form + ": file " + None(fromFile) + ", bytes " + None(bytesBundle) + ", download " +
            None(downloaded) + " error " + downloadError + ", cached " + None(cachedBundle) + " error " +
            cachedError + ", in cache " + DownloadCache.IsVersionCached(url, 1));
    }
    Write("done, quitting");
    Player.RequestQuit();
  }
}

}  // namespace TurningTest
