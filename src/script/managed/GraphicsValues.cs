// Value types of the graphics bindings whose layout the native side shares
// (checked at start-up against their native twins).
namespace Orrery {

// One detail level of a group as scripts give it: its screen-relative height
// (falling from the first level to the last) and its renderers.
public struct DetailLevelSpec {
  public float heightFraction;
  public RendererBase[] renderers;
  public DetailLevelSpec(float heightFraction, RendererBase[] renderers) {
    this.heightFraction = heightFraction;
    this.renderers = renderers;
  }
}

}  // namespace Orrery
