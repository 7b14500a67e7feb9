// The hand-written members of the movie and capture-device textures, over
// the internal calls of VideoTextures.bindings.
using System;

namespace Orrery {

// One capture device as scripts see it.
public struct CaptureDevice {
  // Unique among the devices: repeated names have numbers appended.
  public string name;
  // 1 for every device.
  public int flags;
}

public partial class CaptureDeviceTexture {
  public CaptureDeviceTexture(string deviceName) : this(deviceName, 0, 0, 0f) {}
  public CaptureDeviceTexture(string deviceName, int requestedWidth, int requestedHeight)
      : this(deviceName, requestedWidth, requestedHeight, 0f) {}

  // The capture devices on this machine, listed again on every read.
  public static CaptureDevice[] Devices {
    get {
      string[] names = ListDeviceNames();
      var devices = new CaptureDevice[names.Length];
      for (int i = 0; i < names.Length; ++i) {
        devices[i].name = names[i];
        devices[i].flags = 1;
      }
      return devices;
    }
  }

  // A block of the picture (rows bottom-up); null when blockWidth x
  // blockHeight is beyond an array's size, empty for a zero side.
  public ColorRGBA[] GetPixels(int x, int y, int blockWidth, int blockHeight) {
    if ((long)blockWidth * blockHeight > int.MaxValue || (long)blockWidth * blockHeight < int.MinValue) return null;
    return PixelBlock(x, y, blockWidth, blockHeight);
  }

  public ColorRGBA[] GetPixels() { return GetPixels(0, 0, Width, Height); }

  // The whole picture as 32-bit colours: into the given array, which must
  // hold exactly width x height colours (otherwise reported, and null), or
  // into a new one.
  public ColorRGBA32[] GetPixels32(ColorRGBA32[] colors = null) {
    if (colors == null) return NewPixels32();
    return FillPixels32(colors) ? colors : null;
  }
}

public partial class DownloadRequest {
  // A movie texture playing the body as it arrives (null for a content
  // bundle's request).
  public VideoTexture Movie { get { return RequestMovie(this); } }
}

}  // namespace Orrery
