// The record of one particle as scripts read and write it, laid out as the
// engine lays out its particle records: 21 words.
using System.Runtime.InteropServices;

namespace Orrery {

[StructLayout(LayoutKind.Sequential)]
public struct ParticleRecord {
  public Vector3 position;
  public Vector3 velocity;
  // The velocity the modules add on top each step (not integrated into
  // the particle's own velocity).
  public Vector3 addedVelocity;
  public Vector3 rotationAxis;
  // Radians.
  public float rotation;
  public float angularVelocity;
  public float size;
  public ColorRGBA32 color;
  public uint randomSeed;
  // Seconds left, and the particle's whole life.
  public float lifetime;
  public float startLifetime;
  public float carry0;
  public float carry1;
}

}
