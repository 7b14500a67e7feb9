// A surface of a render texture as scripts hold it: the render texture
// (null for the screen) and a number the engine gave the surface. Scripts
// get them from RenderTargetTexture.ColorSurface / DepthSurface and
// Drawing.ActiveColorSurface / ActiveDepthSurface and hand them back to
// Drawing.SetTargetSurfaces; default(TargetSurface) stands for the screen.
using System.Runtime.InteropServices;

namespace Orrery {

[StructLayout(LayoutKind.Sequential)]
public struct TargetSurface {
  internal RenderTargetTexture texture;
  internal uint surface;

  // The engine writes records in place; this is the same record built here.
  internal TargetSurface(RenderTargetTexture texture, uint surface) {
    this.texture = texture;
    this.surface = surface;
  }

  // The render texture the surface belongs to; null for the screen.
  public RenderTargetTexture Texture { get { return texture; } }
  // Whether the record stands for the screen.
  public bool IsScreen { get { return texture == null; } }
}

}  // namespace Orrery
