// The sample content's generated panel: a behaviour on the panel left of
// the cube whose material's textures the generator makes from the package
// "Panel pattern" of assets0 (stripes tinted by a colour input, the tint's
// strength pulsing with the material's time input). Once a second it sets
// the colour input to the next of a few colours and asks for new textures;
// the player's log names each colour it sets. A stored capture rate above 0
// steps the frames by a fixed time, and waitForEachPicture makes every frame
// wait for its own picture and log the time and colour it was made with, so
// that captured pictures are the same on every run.
using System.Globalization;
using Orrery;

namespace Sample {

public class GeneratedPanel : ScriptBehaviourComponent {
  // Stored with the behaviour; 0 leaves the frame clock alone.
  public int captureFramesPerSecond = 0;
  public bool waitForEachPicture = false;
  public float secondsBetweenColours = 1.0f;

  // The material's colour input and time input.
  const string TintInput = "tint";
  const string TimeInput = "clock";

  // None of them strongly red: the sample's balls are the only red things
  // in view.
  static readonly ColorRGBA[] Colours = {
    new ColorRGBA { r = 0.75f, g = 0.5f, b = 1.0f, a = 1.0f },
    new ColorRGBA { r = 0.25f, g = 0.75f, b = 1.0f, a = 1.0f },
    new ColorRGBA { r = 0.5f, g = 1.0f, b = 0.375f, a = 1.0f },
    new ColorRGBA { r = 1.0f, g = 0.875f, b = 0.25f, a = 1.0f },
  };

  GeneratedMaterial material;
  float nextChange;
  int shown;

  static string Text(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

  void OnCreated() {
    var renderer = FindComponent(typeof(MeshRendererComponent)) as MeshRendererComponent;
    material = renderer != null ? renderer.SharedMaterial as GeneratedMaterial : null;
    if (material == null || !material.HasInput(TintInput)) {
      EngineLog.Write("GeneratedPanel: the panel's material has no generated colour input");
      material = null;
      return;
    }
    if (captureFramesPerSecond > 0) FrameClock.CaptureFramesPerSecond = captureFramesPerSecond;
    nextChange = FrameClock.Now;
    EngineLog.Write("GeneratedPanel: started at frame " + FrameClock.FramesCounted + ", time input updated every " +
                    material.UpdateRate + " ms");
  }

  void OnFrame() {
    if (material == null) return;
    if (FrameClock.Now >= nextChange) {
      ColorRGBA colour = Colours[shown % Colours.Length];
      material.SetInputColor(TintInput, colour);
      EngineLog.Write("GeneratedPanel: colour " + Text(colour.r) + " " + Text(colour.g) + " " + Text(colour.b) +
                      " at frame " + FrameClock.FramesCounted);
      ++shown;
      nextChange += secondsBetweenColours;
      if (!waitForEachPicture) material.RebuildTextures();
    }
    if (!waitForEachPicture) return;
    // The time input the frame clock gave this frame and the colour are in
    // the picture once the wait returns.
    material.RebuildTexturesNow();
    ColorRGBA tint = material.GetInputColor(TintInput);
    EngineLog.Write("GeneratedPanel: frame " + FrameClock.FramesCounted + " made with clock " +
                    Text(material.GetInputFloat(TimeInput)) + " colour " + Text(tint.r) + " " + Text(tint.g) + " " +
                    Text(tint.b));
  }
}

}  // namespace Sample
