// A camera's last image effect: the camera's picture drawn to its
// destination through a material that keeps a quarter of its light. What a
// high-range picture holds above one shows after it; a low-range picture
// was clipped at one before it.
using Orrery;

namespace TurningTest {

public class QuarterPicture : ScriptBehaviourComponent {
  public MaterialAsset quarter;

  void OnCameraImage(RenderTargetTexture source, RenderTargetTexture destination) {
    Drawing.Blit(source, destination, quarter);
  }
}

}  // namespace TurningTest
