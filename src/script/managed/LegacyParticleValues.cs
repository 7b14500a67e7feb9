// The records the older particle family exchanges with scripts, laid out
// as the engine lays them out, and the array properties of its animation
// component and renderer, which refuse a null array before the engine sees
// it.
using System;
using System.Runtime.InteropServices;

namespace Orrery {

// One particle: 60 bytes. The rotation in degrees, the angular velocity in
// degrees per second, the energies in seconds, the colour in [0, 1].
[StructLayout(LayoutKind.Sequential)]
public struct LegacyParticleRecord {
  public Vector3 position;
  public Vector3 velocity;
  public float size;
  public float rotation;
  public float angularVelocity;
  public float energy;
  public float startEnergy;
  public ColorRGBA color;
}

// One particle to emit: 56 bytes, in the same units.
[StructLayout(LayoutKind.Sequential)]
public struct LegacyEmitRecord {
  public Vector3 position;
  public Vector3 velocity;
  public float size;
  public float energy;
  public ColorRGBA color;
  public float rotation;
  public float angularVelocity;
}

public partial class LegacyParticleAnimationComponent {
  // Exactly five colours over a particle's life; another number raises the
  // engine's exception.
  public ColorRGBA[] ColorAnimation {
    get { return ReadColorAnimation(); }
    set {
      if (value == null) throw new ArgumentNullException("value");
      WriteColorAnimation(value);
    }
  }
}

public partial class EmitterParticleRenderer {
  // The texture sheet's rectangles, one per frame (none for a 1 x 1 sheet).
  public Rect[] TileRectangles {
    get { return ReadTileRectangles(); }
    set {
      if (value == null) throw new ArgumentNullException("value");
      WriteTileRectangles(value);
    }
  }
}

}
