// Shows a camera's depth-and-normals texture on the screen as it is stored:
// the camera asks for the texture every frame, and its last image effect
// draws it through a material whose shader reads it from the global shader
// properties.
using Orrery;

namespace TurningTest {

public class DepthNormalsView : ScriptBehaviourComponent {
  public MaterialAsset view;

  void OnFrame() {
    var camera = EntityObject.FindByPath("Camera").FindCamera() as CameraComponent;
    if (camera != null) camera.DepthTextureMode = 2;
  }

  void OnCameraImage(RenderTargetTexture source, RenderTargetTexture destination) {
    Drawing.Blit(source, destination, view);
  }
}

}  // namespace TurningTest
