// The movie and capture-device texture bindings, called by
// tests/bindings/runtime/VideoTexturesBindingRuntimeTests.cpp, which sets up
// a scripted capture device (30 x 14 pictures whose pixels follow Expected
// below) and serves a movie over a loopback server. Each method returns its
// failures ("ok" when all hold).
using System;
using System.Collections.Generic;
using System.Threading;
using Orrery;

namespace ScriptTests {

public static class VideoTexturesBindingTests {
  static readonly List<string> failures = new List<string>();
  static void Check(string name, bool holds, string got) {
    if (!holds) failures.Add(name + ": " + got);
  }
  static string Failures() {
    string text = string.Join("; ", failures.ToArray());
    failures.Clear();
    return text.Length == 0 ? "ok" : text;
  }

  // The camera's picture, top row first, as the native side writes it.
  static int ExpectedRed(int x, int top) { return (x * 8 + top) & 255; }
  static int ExpectedGreen(int x, int top) { return (top * 17 + 3) & 255; }
  static int ExpectedBlue(int x, int top) { return (x * 5 + top * 9 + 40) & 255; }
  const int W = 30, H = 14;

  static CaptureDeviceTexture texture;

  public static string DeviceList() {
    CaptureDevice[] devices = CaptureDeviceTexture.Devices;
    string[] expected = {"Desk", "Cam", "Cam (1)"};
    Check("count", devices.Length == expected.Length, devices.Length.ToString());
    for (int i = 0; i < Math.Min(devices.Length, expected.Length); ++i) {
      Check("name " + i, devices[i].name == expected[i], devices[i].name);
      Check("flags " + i, devices[i].flags == 1, devices[i].flags.ToString());
    }
    return Failures();
  }

  // Made for the third device; nothing arrived yet.
  public static string StartCapture() {
    texture = new CaptureDeviceTexture("Cam (1)", W, H, 0f);
    Check("requested width", texture.RequestedWidth == W, texture.RequestedWidth.ToString());
    Check("requested height", texture.RequestedHeight == H, texture.RequestedHeight.ToString());
    Check("requested rate", texture.RequestedFrameRate == 0f, texture.RequestedFrameRate.ToString());
    Check("device name", texture.DeviceName == "Cam (1)", texture.DeviceName);
    Check("not playing before Play", !texture.IsPlaying, "playing");
    texture.Play();
    Check("playing", texture.IsPlaying, "not playing");
    Check("no picture yet", !texture.HasPicture, "has one");
    ColorRGBA none = texture.GetPixel(0, 0);
    Check("pixel without a picture", none.r == 0f && none.a == 0f, none.ToString());
    ColorRGBA[] block = texture.GetPixels(0, 0, 0, 5);
    Check("0 x 5 block", block != null && block.Length == 0, block == null ? "null" : block.Length.ToString());
    Check("overflowing block", texture.GetPixels(0, 0, 65536, 65536) == null, "not null");
    texture.Pause();
    Check("paused", !texture.IsPlaying, "playing");
    texture.Play();
    Check("playing again", texture.IsPlaying, "not playing");
    return Failures();
  }

  public static string HasPicture() { return texture.HasPicture ? "yes" : "no"; }

  public static string ReadPixels() {
    Check("size", texture.Width == W && texture.Height == H, texture.Width + " x " + texture.Height);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        ColorRGBA c = texture.GetPixel(x, y);
        int top = H - 1 - y;
        bool same = c.r == ExpectedRed(x, top) / 255f && c.g == ExpectedGreen(x, top) / 255f &&
                    c.b == ExpectedBlue(x, top) / 255f && c.a == 1f;
        if (!same) { Check("pixel " + x + "," + y, false, c.ToString()); return Failures(); }
      }
    }
    ColorRGBA[] block = texture.GetPixels(3, 5, 4, 2);
    Check("block length", block.Length == 8, block.Length.ToString());
    for (int row = 0; row < 2 && block.Length == 8; ++row)
      for (int column = 0; column < 4; ++column)
        Check("block " + column + "," + row, block[row * 4 + column].g == ExpectedGreen(3 + column, H - 1 - (5 + row)) / 255f,
              block[row * 4 + column].ToString());
    ColorRGBA32[] all = texture.GetPixels32();
    Check("all length", all.Length == W * H, all.Length.ToString());
    for (int i = 0; i < all.Length; ++i) {
      int x = i % W, top = H - 1 - i / W;
      if (all[i].r != ExpectedRed(x, top) || all[i].g != ExpectedGreen(x, top) || all[i].b != ExpectedBlue(x, top) ||
          all[i].a != 255) {
        Check("32-bit pixel " + i, false, all[i].r + "," + all[i].g + "," + all[i].b + "," + all[i].a);
        break;
      }
    }
    var given = new ColorRGBA32[W * H];
    Check("into a given array", texture.GetPixels32(given) == given && given[W * H - 1].r == all[W * H - 1].r, "other");
    // Refused: each reported once (the native side counts the reports).
    Check("wrong length", texture.GetPixels32(new ColorRGBA32[W * H + 1]) == null, "not null");
    ColorRGBA outside = texture.GetPixel(W, 0);
    Check("pixel outside", outside.a == 0f, outside.ToString());
    ColorRGBA[] beyond = texture.GetPixels(28, 0, 3, 1);
    Check("block beyond the edge", beyond.Length == 0, beyond.Length.ToString());
    return Failures();
  }

  public static string StopCapture() {
    texture.Stop();
    Check("stopped", !texture.IsPlaying, "playing");
    Check("no picture after Stop", !texture.HasPicture, "has one");
    texture.DeviceName = "Desk";
    Check("name set", texture.DeviceName == "Desk", texture.DeviceName);
    texture.RequestedFrameRate = 12.5f;
    Check("rate set", texture.RequestedFrameRate == 12.5f, texture.RequestedFrameRate.ToString());
    return Failures();
  }

  // Without the user's grant nothing opens.
  public static string PlayWithoutGrant() {
    var refused = new CaptureDeviceTexture("", 0, 0, 0f);
    refused.Play();
    Check("refused", !refused.IsPlaying, "playing");
    return Failures();
  }

  public static string NoDeviceName() {
    var unnamed = new CaptureDeviceTexture("", 0, 0, 0f);
    return unnamed.DeviceName;
  }

  // A movie fed by a download: made from the request, playable once done.
  public static string MovieFromDownload(string url) {
    var request = new DownloadRequest(url);
    for (int i = 0; i < 1000 && !request.IsDone; ++i) Thread.Sleep(10);
    Check("downloaded", request.IsDone && request.Error == null, request.Error);
    VideoTexture movie = request.Movie;
    Check("movie made", movie != null, "null");
    if (movie == null) return Failures();
    Check("ready", movie.IsReadyToPlay, "not ready");
    Check("length from its comment", movie.Duration == 1.5f, movie.Duration.ToString());
    Check("size", movie.Width == 48 && movie.Height == 32, movie.Width + " x " + movie.Height);
    Check("sound clip", movie.AudioClip != null, "null");
    Check("no loop", !movie.Loop, "loops");
    movie.Loop = true;
    Check("loop set", movie.Loop, "no loop");
    movie.Play();
    Check("playing", movie.IsPlaying, "not playing");
    movie.Pause();
    Check("paused", !movie.IsPlaying, "playing");
    movie.Play();
    movie.Stop();
    Check("stopped", !movie.IsPlaying, "playing");
    return Failures();
  }
}

}  // namespace ScriptTests
