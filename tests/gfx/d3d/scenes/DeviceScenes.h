// The scenes the Direct3D pixel tests draw, through RenderDevice only, so
// that the same code draws them on every device: the Direct3D tests draw a
// scene under Wine and compare their read-back with the picture an ordinary
// program (painter/DeviceScenePainter.cpp) draws of the same scene on the
// desktop OpenGL device in the same run. No picture of Direct3D output is
// kept in the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery {

class RenderDevice;

namespace test {

struct DeviceScene {
  const char* name;
  // Draws one frame into the bound target (the device's size is the
  // target's).
  void (*draw)(RenderDevice& device);
  // The largest difference of a channel (0-255) between two devices'
  // pictures, and how many pixels along each edge are left out (with why).
  int32_t tolerance;
  int32_t edgePixelsLeftOut;
  // Whether the desktop OpenGL device draws the scene the same (else only
  // the Direct3D 9 device's two vertex paths are compared).
  bool comparedWithOpenGL = true;
  // Whether the scene draws meshes (which a device with a shader vertex
  // path draws through generated vertex shaders); clears and recorded
  // primitives do not.
  bool drawsMeshes = true;
};

// "clear": the whole target cleared to one colour (no edges to leave out;
// both devices round the colour the same way). "vertexColours": an unlit
// mesh of four vertex colours; "lit": a wall lit per vertex by a
// directional and a point light with attenuation and the ambient light;
// "linearFog", "exponentialFog", "squaredExponentialFog": a white floor
// under each fog formula; "spotAndSpecular": a wall lit by a spot light
// (inside its inner cone) and a point light with a separate specular
// colour; "colourMaterialAmbientDiffuse", "colourMaterialEmission": lit
// vertex colours as the material's ambient and diffuse or emissive colour;
// "spotCone": a spot light's cones on a wall (Direct3D 9 only);
// "recordedPrimitives": recorded triangles, a strip and quads with vertex
// colours and lit recorded triangles; "texturedQuads": a non-square texture
// point-sampled and clamped, then bilinear and repeated, on recorded quads;
// "eyeLinearDepth": eye-linear coordinates whose texture matrix reads the
// eye-space depth, on a floor (Direct3D 9 only); "mipLevels": a texture of
// one colour per level filtered trilinearly on quads whose footprints pick
// levels 0 to 3; "cubeAndVolume": a cube map of one colour per face and a
// volume texture looked up by given coordinates; "renderTextures": a 2D
// render texture drawn into and sampled, and a cube render texture whose
// faces are cleared through the binding's face bits.
// The fixed-function vertex stage draws them all.
const std::vector<DeviceScene>& DeviceScenes();
// The texture-combiner scenes (CombinerScenes.cpp): "combinersFlat", a
// table of combiner setups (one per cell of a 4 x 4 grid) on textures of
// one colour each, and "combinersGradient", the same setups with a
// gradient texture on the first stage. Each cell is a recorded quad with a
// vertex colour; only the colour channels are written.
const std::vector<DeviceScene>& CombinerScenes();
// The scenes of geometry written every frame (DynamicGeometryScenes.cpp),
// unlit vertex colours only: "recordedColours", recorded triangles, a
// strip, quads and a strip longer than a batch whose cut falls inside its
// last quad; "dynamicChunks", a dynamic chunk of each kind (indexed
// triangles, strip, quads, indexed strip) in each quarter.
const std::vector<DeviceScene>& DynamicGeometryScenes();
// The alpha-test scene (AlphaTestScenes.cpp): "alphaTest", a grid of
// recorded quads of one alpha, one column per compare function (off to
// always), one row per reference (below, equal to and above the quads'
// alpha); only the colour channels are written.
const std::vector<DeviceScene>& AlphaTestScenes();
// Any list's scene of that name.
const DeviceScene* FindDeviceScene(const std::string& name);

// A cell of the flat combiner scene and the colour its setup gives there,
// computed from the scene's values by the combiners' formulas (each stage
// clamped to 0..1), independently of any device: the rectangle in pixels
// of a picture of the size given (rows top first, end exclusive).
struct CombinerCellExpectation {
  const char* name;
  int32_t x0, y0, x1, y1;
  uint8_t rgb[3];
};
std::vector<CombinerCellExpectation> ExpectedCombinerCells(int32_t width, int32_t height);

// The frame start every scene makes (viewport, clear, opaque blending,
// depth test, no fog and no lighting) and the projection moved by half a
// pixel where the device samples pixels at their corners.
void BeginDeviceSceneFrame(RenderDevice& device);
void SetDeviceSceneProjection(RenderDevice& device, const float projection[16]);

// A picture: RGBA bytes, rows top first.
struct ScenePicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};
bool WriteScenePicture(const std::string& path, const ScenePicture& picture);
bool ReadScenePicture(const std::string& path, ScenePicture& picture);

// Pixels whose channels differ by more than the tolerance, leaving out the
// given number of pixels along each edge; -1 when the sizes differ.
int32_t CountDifferingPixels(const ScenePicture& a, const ScenePicture& b, int32_t tolerance, int32_t edge);

}  // namespace test
}  // namespace orrery
