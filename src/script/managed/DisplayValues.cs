// A mode of the display: its size in pixels and its refresh rate (0 when
// the platform does not say).
using System.Runtime.InteropServices;

namespace Orrery {

[StructLayout(LayoutKind.Sequential)]
public struct DisplayMode {
  public int width;
  public int height;
  public int refreshRate;
}

}  // namespace Orrery
