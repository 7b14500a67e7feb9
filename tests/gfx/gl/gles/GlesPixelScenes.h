// Scenes drawn the same way on the desktop OpenGL device and on the
// OpenGL ES devices, into a 96 x 64 render texture with
// depth, and read back as RGBA: the desktop device is the reference.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "render/device/RenderDevice.h"
#include "render/device/TextureCombinerStage.h"

namespace orrery {

inline constexpr int32_t kSceneWidth = 96;
inline constexpr int32_t kSceneHeight = 64;

// What a scene may make on the device it is drawn with.
class SceneKit {
 public:
  explicit SceneKit(RenderDevice& device) : device_(device) {}
  ~SceneKit();
  RenderDevice& device() { return device_; }
  // A texture of RGBA bytes (format 4), bilinear or nearest, clamped.
  int32_t Texture(int32_t width, int32_t height, const std::vector<uint8_t>& rgba, int32_t filter = 0);
  BlendStateHandle Blend(int32_t source, int32_t destination, int32_t alphaCompare = 0);
  DepthStateHandle Depth(int32_t compare, bool write);
  // A mesh of interleaved position, normal, colour and two coordinates,
  // drawn as indexed triangles with every channel bound.
  struct Vertex {
    float position[3];
    float normal[3];
    uint8_t color[4];
    float uv0[2];
    float uv1[2];
  };
  void DrawMesh(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices);
  // A unit cube (half-size 1) with per-face normals, white, uv 0..1.
  void DrawCube();
  // A quad over the rectangle at depth z with corner colours and uv 0..1.
  void DrawQuad(float x0, float y0, float x1, float y1, float z, const uint8_t color[4]);
  // Stages: each with a texture (0 = none), combiner words and constant.
  struct Stage {
    int32_t texture;
    uint32_t colorWord;
    uint32_t alphaWord;
    float constant[4];
    int32_t texGenMode;
    int32_t dimension = 2;  // 4: a cube map
  };
  void ApplyStages(const std::vector<Stage>& stages);
  void ClearStages();

 private:
  RenderDevice& device_;
  std::vector<GpuVertexBuffer*> buffers_;
  std::vector<int32_t> textures_;
  TextureCombinerHandle combiners_ = nullptr;
  std::vector<TextureCombinerStage> stages_;
};

using Scene = std::function<void(SceneKit& kit)>;

// 96 x 64 RGBA, bottom row first.
std::vector<uint8_t> DrawOnDesktopDevice(const Scene& scene);
std::vector<uint8_t> DrawOnGlesDevice(const Scene& scene);
std::vector<uint8_t> DrawOnGles2Device(const Scene& scene);

// How many pixels have a channel further apart than the tolerance.
int32_t CountDifferentPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t tolerance);
// How many pixels differ from the clear colour (the scene drew something).
int32_t CountDrawnPixels(const std::vector<uint8_t>& picture);

// The clear colour of every scene.
inline constexpr float kSceneClear[4] = {0.1f, 0.1f, 0.2f, 1.0f};

// Standard camera: perspective 60 degrees, eye at the origin looking down
// -z (view identity), world as given.
void UsePerspective(RenderDevice& device, float fovDegrees = 60.0f);
void UseOrthographic(RenderDevice& device);

}  // namespace orrery
