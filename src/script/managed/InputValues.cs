// Values the input module hands to scripts; each has the layout of its
// native record (src/bindings/InputHelpers.h), checked field by field
// by the input binding tests.
using System.Runtime.InteropServices;

namespace Orrery {

// Where the device was, how far off that may be, and when.
[StructLayout(LayoutKind.Sequential)]
public struct PositionFix {
  public float latitudeDegrees;
  public float longitudeDegrees;
  public float altitudeMetres;
  public float horizontalErrorMetres;
  public float verticalErrorMetres;
  public double fixSeconds;
}

}  // namespace Orrery
