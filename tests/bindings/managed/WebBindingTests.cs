// The web and disk-cache bindings from a script: each method answers with
// one text the native test (WebBindingRuntimeTests.cpp) checks against its
// loopback server. Misuse is caught here and answered with the exception's
// type name. Requests are waited for by looking at IsDone, as a script
// without a coroutine would.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Threading;
using Orrery;

namespace ScriptTests {

public static class WebBindingTests {
  static string Failure(Action action) {
    try {
      action();
      return "none";
    } catch (Exception e) {
      return e.GetType().Name;
    }
  }

  static void Wait(DownloadRequest request) {
    while (!request.IsDone) Thread.Sleep(1);
  }

  static string Describe(DownloadRequest request) {
    Wait(request);
    return "error=" + (request.Error ?? "none") + " size=" + request.Size + " received=" + request.BytesReceived +
           " progress=" + request.Progress;
  }

  // A GET: the body as text and bytes, and a header the server sent.
  public static string Get(string url) {
    using (var request = new DownloadRequest(url)) {
      string text = Describe(request) + " text=" + request.Text + " bytes=" + request.Bytes.Length +
                    " served=" + request.ResponseHeaders.Contains("X-Served: quarry");
      request.WriteTextToLog();
      return text;
    }
  }

  // Headers need post data: null data with headers is refused; an empty
  // array sends a GET with the headers.
  public static string HeadersWithoutData(string url) {
    var headers = new Dictionary<string, string>();
    headers["X-Lamp"] = "oil";
    using (var refused = new DownloadRequest(url, null, headers)) {
      using (var empty = new DownloadRequest(url, new byte[0], headers)) {
        return "refused " + refused.IsDone + ":" + (refused.Error != null) + " empty post " + Describe(empty);
      }
    }
  }

  // A POST of bytes with header pairs (the odd last one ignored).
  public static string Post(string url) {
    string[] headers = { "X-Lamp", "oil", "Content-Type", "application/octet-stream", "X-Odd" };
    using (var request = new DownloadRequest(url, new byte[] { 1, 2, 0, 255, 7 }, headers)) {
      return Describe(request) + " upload=" + request.UploadProgress + " text=" + request.Text;
    }
  }

  // A server error is the request's error, not an exception.
  public static string NotFound(string url) {
    var request = new DownloadRequest(url);
    string text = Describe(request) + " text=" + request.Text.Length;
    request.Dispose();
    return text;
  }

  // Text from bytes that are no valid UTF-8, with a NUL inside.
  public static string BrokenText(string url) {
    var request = new DownloadRequest(url);
    Wait(request);
    string text = request.Text;
    var codes = new List<string>();
    foreach (char c in text) codes.Add(((int)c).ToString("X"));
    request.Dispose();
    return string.Join(",", codes.ToArray());
  }

  // URLs and headers the request refuses: done at once with an error; a
  // null header name or value is the script's mistake.
  public static string Refused(string goodUrl) {
    var results = new List<string>();
    string[] urls = { "file:///etc/passwd", "ftp://127.0.0.1/x", "", null, "http://127.0.0.1/a b",
                      "http://127.0.0.1/\r\nHost: elsewhere" };
    foreach (string url in urls) {
      var request = new DownloadRequest(url);
      results.Add(request.IsDone + ":" + (request.Error != null));
      request.Dispose();
    }
    var badHeader = new DownloadRequest(goodUrl, new byte[0], new string[] { "X-Evil", "a\r\nInjected: yes" });
    results.Add("header " + badHeader.IsDone + ":" + (badHeader.Error != null));
    badHeader.Dispose();
    var badName = new DownloadRequest(goodUrl, new byte[0], new string[] { "X Evil:", "a" });
    results.Add("name " + badName.IsDone + ":" + (badName.Error != null));
    badName.Dispose();
    results.Add("null value " + Failure(() => new DownloadRequest(goodUrl, new byte[0], new string[] { "X-Lamp", null })));
    results.Add("null name " + Failure(() => new DownloadRequest(goodUrl, new byte[0], new string[] { null, "a" })));
    return string.Join("|", results.ToArray());
  }

  // A request that has not finished: its body is refused, aborting ends
  // it, disposing twice is harmless, and a disposed request is refused.
  public static string Unfinished(string stallingUrl) {
    var request = new DownloadRequest(stallingUrl);
    string text = "done=" + request.IsDone + " text=" + Failure(() => { string t = request.Text; }) +
                  " bytes=" + Failure(() => { byte[] b = request.Bytes; }) +
                  " bundle=" + Failure(() => { BundleAsset b = request.Bundle; }) +
                  " priority=" + Failure(() => request.SetDecodePriority(9)) + "," + request.SetDecodePriority(4);
    request.Dispose();
    request.Dispose();
    text += " disposed=" + Failure(() => { bool done = request.IsDone; }) + "," +
            Failure(() => { string error = request.Error; });
    return text;
  }

  // A plain body that is no bundle gives no bundle.
  public static string NoBundle(string url) {
    using (var request = new DownloadRequest(url)) {
      Wait(request);
      return "bundle=" + (request.Bundle == null ? "null" : "some");
    }
  }

  public static string FetchNow(string goodUrl, string missingUrl) {
    string text = DownloadRequest.FetchTextNow(goodUrl);
    string failure = Failure(() => DownloadRequest.FetchTextNow(missingUrl));
    string refused = Failure(() => DownloadRequest.FetchTextNow("gopher://127.0.0.1/"));
    DownloadRequest.LogText("a line from the web test");
    DownloadRequest.LogText(null);
    return text + " missing=" + failure + " refused=" + refused;
  }

  // The blocking fetch of one address: its text's length, or the exception.
  public static string FetchOnly(string url) {
    string text = null;
    string failure = Failure(() => { text = DownloadRequest.FetchTextNow(url); });
    return text != null ? "length=" + text.Length : failure;
  }

  // The cache's settings, good and bad.
  public static string CacheSettings() {
    var results = new List<string>();
    long max = DownloadCache.MaximumBytes;
    DownloadCache.MaximumBytes = -5;
    results.Add("negative kept " + (DownloadCache.MaximumBytes == max));
    DownloadCache.MaximumBytes = 1000;
    results.Add("max " + DownloadCache.MaximumBytes + " free " + DownloadCache.FreeBytes + " occupied " +
                DownloadCache.OccupiedBytes);
    DownloadCache.ExpirationSeconds = 20000000;
    results.Add("expiration " + DownloadCache.ExpirationSeconds);
    DownloadCache.ExpirationSeconds = 3600;
    results.Add("expiration " + DownloadCache.ExpirationSeconds);
    bool enabled = DownloadCache.Enabled;
    DownloadCache.Enabled = false;
    results.Add("enabled " + enabled + "," + DownloadCache.Enabled);
    DownloadCache.Enabled = true;
    results.Add("ready " + DownloadCache.Ready);
    return string.Join("|", results.ToArray());
  }

  // Entries by URL and version, and the cache folders.
  public static string CacheEntries(string cachedUrl) {
    var results = new List<string>();
    results.Add("cached " + DownloadCache.IsVersionCached(cachedUrl, 3) + "," +
                DownloadCache.IsVersionCached(cachedUrl, 4) + "," + DownloadCache.IsVersionCached(null, 3));
    results.Add("marked " + DownloadCache.MarkVersionUsed(cachedUrl, 3) + "," +
                DownloadCache.MarkVersionUsed(cachedUrl + "?other", 3));
    var names = new List<string>();
    foreach (DownloadCacheFolder folder in DownloadCache.Folders)
      names.Add(folder.Name + ":" + (folder.UsedBytes >= 0) + ":" + folder.ExpirationSeconds);
    results.Add("folders " + string.Join(",", names.ToArray()));
    results.Add("delete bad " + DownloadCache.DeleteFolder("") + "," + DownloadCache.DeleteFolder("..") + "," +
                DownloadCache.DeleteFolder(null) + "," + DownloadCache.DeleteFolder("a/../..") + "," +
                DownloadCache.DeleteFolder("."));
    return string.Join("|", results.ToArray());
  }

  public static string CacheDelete(string name) { return "deleted " + DownloadCache.DeleteFolder(name); }
  public static string CacheClean() { return "cleaned " + DownloadCache.Clean(); }
}

}  // namespace ScriptTests

namespace ScriptTests {

// Coroutines that wait on requests by yielding them.
public class Downloads : ScriptBehaviourComponent {
  static string address;

  public static void Aim(string url) { address = url; }

  IEnumerator Wait() {
    var request = new DownloadRequest(address);
    Recorder.Add("Wait.started " + request.IsDone);
    yield return request;
    Recorder.Add("Wait.resumed " + request.IsDone + " " + request.Text);
    request.Dispose();
  }

  IEnumerator WaitDisposed() {
    var request = new DownloadRequest(address);
    request.Dispose();
    yield return request;
    Recorder.Add("WaitDisposed.resumed");
  }

  public void StartWait() { StartRoutine("Wait"); }
  public void StartWaitDisposed() { StartRoutine("WaitDisposed"); }
  public void StopEverything() { StopAllRoutines(); }
}

}  // namespace ScriptTests
