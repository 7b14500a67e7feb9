// Web requests and the disk cache of downloaded bundles, over the internal
// calls of the web binding table (Web.bindings).
using System;
using System.Collections.Generic;

namespace Orrery {

// One URL fetched over HTTP or HTTPS while the game runs: a GET, or a POST
// of bytes, with headers of the script's own; or a content bundle asked
// for by URL, version and checksum, which the disk cache serves when it
// holds that version (no request reaches the server then) and which is
// downloaded into the cache otherwise. Yield the request in a coroutine to
// wait for it. What goes wrong on the way (a refused URL or header, a
// server error, a broken connection) is the Error text, not an exception.
// Dispose aborts a transfer that still runs.
public sealed partial class DownloadRequest : IDisposable {
  public DownloadRequest(string url) { StartRequest(this, url, false, null, null); }

  public DownloadRequest(string url, byte[] postData) {
    StartRequest(this, url, postData != null, postData, null);
  }

  // Header pairs: name, value, name, value ... (an odd last one is
  // ignored). Headers need post data: with null data the request is
  // refused; an empty array sends a GET with the headers.
  public DownloadRequest(string url, byte[] postData, string[] headerPairs) {
    StartRequest(this, url, postData != null, postData, headerPairs);
  }

  public DownloadRequest(string url, byte[] postData, Dictionary<string, string> headers) {
    string[] pairs = null;
    if (headers != null) {
      pairs = new string[headers.Count * 2];
      int i = 0;
      foreach (KeyValuePair<string, string> header in headers) {
        pairs[i++] = header.Key;
        pairs[i++] = header.Value;
      }
    }
    StartRequest(this, url, postData != null, postData, pairs);
  }

  DownloadRequest() {}

  // A content bundle by URL and version from the disk cache, downloaded
  // into it when it is not there. A checksum other than 0 is the CRC-32
  // the bundle's files must have.
  public static DownloadRequest ForCachedBundle(string url, int version, uint checksum = 0) {
    var request = new DownloadRequest();
    StartCachedRequest(request, url, version, unchecked((int)checksum));
    return request;
  }

  ~DownloadRequest() {
    if (operation != IntPtr.Zero) FinalizeRequest(this);
  }

  // Aborts the transfer when it still runs and lets the request go; a
  // second call does nothing. Other members throw afterwards.
  public void Dispose() {
    DisposeRequest(this, true);
    GC.SuppressFinalize(this);
  }

  public bool IsDone { get { return RequestIsDone(this); } }
  // 0 to 1.
  public float Progress { get { return RequestProgress(this); } }
  public float UploadProgress { get { return RequestUploadProgress(this); } }
  // The body's size once done (0 for a bundle request).
  public int Size { get { return RequestSize(this); } }
  public int BytesReceived { get { return RequestBytesReceived(this); } }
  // The body as text and as bytes, once done (before: an exception).
  public string Text { get { return (string)RequestText(this); } }
  public byte[] Bytes { get { return RequestBytes(this); } }
  // Null when nothing went wrong.
  public string Error { get { return (string)RequestError(this); } }
  // The response's header lines as the server sent them.
  public string ResponseHeaders { get { return RequestResponseHeaders(this); } }
  // The bundle, once done: the cached or downloaded bundle of a bundle
  // request, or one made from a plain request's body; null on failure.
  public BundleAsset Bundle { get { return RequestBundle(this); } }

  // The thread priority of decoding the bundle behind the request, 0
  // (lowest) to 4 (highest).
  public int SetDecodePriority(int priority) { return RequestSetPriority(this, priority); }

  public void WriteTextToLog() { RequestLogText(this); }

  // Fetches the URL while the game waits; the body as text. A failure
  // throws with its reason.
  public static string FetchTextNow(string url) { return (string)FetchText(url); }
}

// One cache folder of the disk cache (one per content that downloaded
// bundles).
public struct DownloadCacheFolder {
  public string Name;
  // As far as the folder's scan has counted.
  public int UsedBytes;
  public int ExpirationSeconds;
}

public static partial class DownloadCache {
  public static DownloadCacheFolder[] Folders {
    get {
      string[] texts = FolderTexts();
      var folders = new DownloadCacheFolder[texts.Length];
      for (int i = 0; i < texts.Length; ++i) {
        string[] parts = texts[i].Split(new char[] { ' ' }, 3);
        folders[i].UsedBytes = int.Parse(parts[0], System.Globalization.CultureInfo.InvariantCulture);
        folders[i].ExpirationSeconds = int.Parse(parts[1], System.Globalization.CultureInfo.InvariantCulture);
        folders[i].Name = parts.Length > 2 ? parts[2] : "";
      }
      return folders;
    }
  }
}

}  // namespace Orrery
