// Terrains drawn through Mesa: the tree's patch meshes and render nodes on
// the desktop OpenGL device, directly and through the queued device with its
// render thread, into a 96 x 64 target. The depth at the finest level
// equals the test's own ray cast through the heightfield's triangles; a
// steep terrain drawn at mixed levels, seen from below, shows the background
// nowhere the test's own construction of the stitched surface is hit (and a
// control run with unstitched edges does); the built-in terrain shaders
// compile on the device; on flat ground lit by one directional light and
// the ambient light, six solid layers (the first and the added pass) give
// each pixel the weighted sum of their colours times the light, and the
// base map drawn far away agrees with them, on the desktop device and on
// the OpenGL ES 2 device with the shaders' GLSL ES programs; the OpenGL
// ES 1.1 device, which has no programs, draws the near ground as the base
// map lit per vertex (under a white ambient light there: the same sums).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TerrainShaderSupport.h"
#include "TerrainTestSupport.h"
#include "render/device/BuiltinNameTables.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/lighting/LightComponent.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"
#include "content/ContentBuilder.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentTextFiles.h"
#include "core/math/Matrix4x4.h"
#include "core/objects/ObjectLookups.h"
#include "gfx/gl/gles/GlesEntryPoints.h"
#include "gfx/gl/gles/GlesFixedRenderDevice.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "mesh/ImmediateDrawing.h"
#include "mesh/MeshAsset.h"
#include "render/RendererScene.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "terrain/PatchIndexBuilder.h"
#include "terrain/TerrainLodTree.h"

namespace orrery::terrain_pixel_tests {
namespace {

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;
constexpr float kFov = 60.0f;
constexpr float kNear = 1.0f;
constexpr float kFar = 2000.0f;

// Writes the window depth of each fragment into red, green and blue (24
// bits), so that the colour read back carries it.
constexpr const char* kDepthShader = R"(shader "Test/Terrain Depth" {
  alternative {
    pass {
      cull off;
      program vtx {
        variant "opengl" {
          text `!!GLSL
#ifdef VERTEX
uniform mat4 orr_MatrixMVP;
void main() { gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
void main() {
  float v = gl_FragCoord.z * 255.0;
  float r = floor(v);
  v = (v - r) * 255.0;
  float g = floor(v);
  float b = floor((v - g) * 255.0 + 0.5);
  gl_FragColor = vec4(r / 255.0, g / 255.0, b / 255.0, 1.0);
}
#endif
`;
          inputs { vertex -> position; }
        }
      }
      program frg {
        variant "opengl" {
          text `!!GLSL
#ifdef VERTEX
uniform mat4 orr_MatrixMVP;
void main() { gl_Position = orr_MatrixMVP * gl_Vertex; }
#endif
#ifdef FRAGMENT
void main() {
  float v = gl_FragCoord.z * 255.0;
  float r = floor(v);
  v = (v - r) * 255.0;
  float g = floor(v);
  float b = floor((v - g) * 255.0 + 0.5);
  gl_FragColor = vec4(r / 255.0, g / 255.0, b / 255.0, 1.0);
}
#endif
`;
        }
      }
    }
  }
}
)";

enum class Device { kDirect, kQueued, kGles2, kGles1 };

const char* DeviceName(const ::testing::TestParamInfo<Device>& info) {
  switch (info.param) {
    case Device::kDirect:
      return "Direct";
    case Device::kQueued:
      return "Queued";
    case Device::kGles2:
      return "Gles2";
    case Device::kGles1:
      return "Gles1";
  }
  return "Unknown";
}

struct Camera {
  Vector3 eye;
  Vector3 target;
};

// View (world to camera, looking down -z) and projection, column-major,
// built as a camera entity builds them.
struct Projection {
  Matrix4x4 view;
  Matrix4x4 projection;
  Vector3 eye, right, up, back;

  explicit Projection(const Camera& camera) {
    eye = camera.eye;
    Vector3 forward = camera.target - camera.eye;
    forward = forward * (1.0f / std::sqrt(forward.x * forward.x + forward.y * forward.y + forward.z * forward.z));
    back = forward * -1.0f;
    // The world is left-handed (x right, y up, z ahead), as the cameras
    // take it: the view mirrors z into the device's camera space.
    const Vector3 worldUp(0, 1, 0);
    right = Cross(worldUp, forward);
    right = right * (1.0f / std::sqrt(right.x * right.x + right.y * right.y + right.z * right.z));
    up = Cross(forward, right);
    view.SetIdentity();
    const Vector3 axes[3] = {right, up, back};
    for (int r = 0; r < 3; ++r) {
      view.m[0 * 4 + r] = r == 0 ? axes[0].x : r == 1 ? axes[1].x : axes[2].x;
      view.m[1 * 4 + r] = r == 0 ? axes[0].y : r == 1 ? axes[1].y : axes[2].y;
      view.m[2 * 4 + r] = r == 0 ? axes[0].z : r == 1 ? axes[1].z : axes[2].z;
      view.m[3 * 4 + r] = -(axes[r].x * eye.x + axes[r].y * eye.y + axes[r].z * eye.z);
    }
    projection.SetPerspective(kFov, static_cast<float>(kWidth) / kHeight, kNear, kFar);
  }
  static Vector3 Cross(const Vector3& a, const Vector3& b) {
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
  }
  // The world ray through the centre of pixel (px, py), y up.
  void Ray(int32_t px, int32_t py, double origin[3], double direction[3]) const {
    const double t = std::tan(kFov * M_PI / 360.0);
    const double aspect = static_cast<double>(kWidth) / kHeight;
    const double sx = ((px + 0.5) / kWidth * 2.0 - 1.0) * t * aspect;
    const double sy = ((py + 0.5) / kHeight * 2.0 - 1.0) * t;
    const double d[3] = {sx * right.x + sy * up.x - back.x, sx * right.y + sy * up.y - back.y,
                         sx * right.z + sy * up.z - back.z};
    origin[0] = eye.x, origin[1] = eye.y, origin[2] = eye.z;
    for (int i = 0; i < 3; ++i) direction[i] = d[i];
  }
  // Window depth (0..1) of a world point.
  double Depth(const double p[3]) const {
    double v[4];
    for (int r = 0; r < 4; ++r) v[r] = view.m[r] * p[0] + view.m[4 + r] * p[1] + view.m[8 + r] * p[2] + view.m[12 + r];
    const float* m = projection.m;
    const double z = m[2] * v[0] + m[6] * v[1] + m[10] * v[2] + m[14] * v[3];
    const double w = m[3] * v[0] + m[7] * v[1] + m[11] * v[2] + m[15] * v[3];
    return 0.5 * (z / w) + 0.5;
  }
};

// The test's own ray cast: every cell of the grid as the two triangles of
// its diagonal from (x, y) to (x + 1, y + 1); the nearest hit's distance
// along the ray, or a negative value for none.
double CastRay(const Heightfield& h, const Vector3& offset, const double o[3], const double d[3]) {
  const Vector3 s = h.GetScale();
  double best = -1.0;
  const auto corner = [&](int32_t x, int32_t y, double out[3]) {
    out[0] = x * s.x + offset.x;
    out[1] = h.GetHeight(x, y) + offset.y;
    out[2] = y * s.z + offset.z;
  };
  const auto triangle = [&](const double a[3], const double b[3], const double c[3]) {
    // Moller-Trumbore.
    double e1[3], e2[3], p[3], t[3], q[3];
    for (int i = 0; i < 3; ++i) e1[i] = b[i] - a[i], e2[i] = c[i] - a[i], t[i] = o[i] - a[i];
    p[0] = d[1] * e2[2] - d[2] * e2[1], p[1] = d[2] * e2[0] - d[0] * e2[2], p[2] = d[0] * e2[1] - d[1] * e2[0];
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-12) return;
    const double u = (t[0] * p[0] + t[1] * p[1] + t[2] * p[2]) / det;
    if (u < 0.0 || u > 1.0) return;
    q[0] = t[1] * e1[2] - t[2] * e1[1], q[1] = t[2] * e1[0] - t[0] * e1[2], q[2] = t[0] * e1[1] - t[1] * e1[0];
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    if (v < 0.0 || u + v > 1.0) return;
    const double distance = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    if (distance > 0.0 && (best < 0.0 || distance < best)) best = distance;
  };
  for (int32_t x = 0; x + 1 < h.GetWidth(); ++x)
    for (int32_t y = 0; y + 1 < h.GetHeight(); ++y) {
      double c00[3], c10[3], c01[3], c11[3];
      corner(x, y, c00), corner(x + 1, y, c10), corner(x, y + 1, c01), corner(x + 1, y + 1, c11);
      triangle(c00, c10, c11);
      triangle(c00, c11, c01);
    }
  return best;
}

// The surface the drawn patches should close up into, by the test's own
// construction: every drawn patch as the plain grid of its level's samples,
// with the odd vertices of each edge its flags stitch lowered onto the line
// between their even neighbours (the coarser neighbour's edge).
double CastRayDrawn(const TerrainLodTree& tree, const Heightfield& h, const double o[3], const double d[3]) {
  const Vector3 s = h.GetScale();
  const Vector3 offset = tree.GetPosition();
  double best = -1.0;
  const auto triangle = [&](const double a[3], const double b[3], const double c[3]) {
    double e1[3], e2[3], p[3], t[3], q[3];
    for (int i = 0; i < 3; ++i) e1[i] = b[i] - a[i], e2[i] = c[i] - a[i], t[i] = o[i] - a[i];
    p[0] = d[1] * e2[2] - d[2] * e2[1], p[1] = d[2] * e2[0] - d[0] * e2[2], p[2] = d[0] * e2[1] - d[1] * e2[0];
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-12) return;
    const double u = (t[0] * p[0] + t[1] * p[1] + t[2] * p[2]) / det;
    if (u < 0.0 || u > 1.0) return;
    q[0] = t[1] * e1[2] - t[2] * e1[1], q[1] = t[2] * e1[0] - t[0] * e1[2], q[2] = t[0] * e1[1] - t[1] * e1[0];
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    if (v < 0.0 || u + v > 1.0) return;
    const double distance = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    if (distance > 0.0 && (best < 0.0 || distance < best)) best = distance;
  };
  for (const TerrainLodNode& node : tree.GetNodes()) {
    if (node.state != kLodDrawn) continue;
    const int32_t g = 1 << node.level;
    const int32_t flags = node.neighbourFlags;
    double vertex[17][17][3];
    for (int32_t i = 0; i < 17; ++i)
      for (int32_t j = 0; j < 17; ++j) {
        const int32_t sx = g * (16 * node.x + i), sy = g * (16 * node.y + j);
        double height = h.GetHeight(sx, sy);
        const bool oddOnStitched = ((flags & kPatchEdgeLeft) == 0 && i == 0 && j % 2 == 1) ||
                                   ((flags & kPatchEdgeRight) == 0 && i == 16 && j % 2 == 1) ||
                                   ((flags & kPatchEdgeTop) == 0 && j == 16 && i % 2 == 1) ||
                                   ((flags & kPatchEdgeBottom) == 0 && j == 0 && i % 2 == 1);
        if (oddOnStitched) {
          const bool alongY = i == 0 || i == 16;
          const int32_t ax = alongY ? sx : sx - g, ay = alongY ? sy - g : sy;
          const int32_t bx = alongY ? sx : sx + g, by = alongY ? sy + g : sy;
          height = 0.5 * (static_cast<double>(h.GetHeight(ax, ay)) + h.GetHeight(bx, by));
        }
        vertex[i][j][0] = sx * s.x + offset.x;
        vertex[i][j][1] = height + offset.y;
        vertex[i][j][2] = sy * s.z + offset.z;
      }
    for (int32_t i = 0; i < 16; ++i)
      for (int32_t j = 0; j < 16; ++j) {
        triangle(vertex[i][j], vertex[i + 1][j], vertex[i + 1][j + 1]);
        triangle(vertex[i][j], vertex[i + 1][j + 1], vertex[i][j + 1]);
      }
  }
  return best;
}

struct Frame {
  std::vector<uint8_t> pixels;
  const uint8_t* At(int32_t x, int32_t y) const { return &pixels[static_cast<size_t>((y * kWidth + x) * 4)]; }
  double Depth(int32_t x, int32_t y) const {
    const uint8_t* p = At(x, y);
    return (p[0] + p[1] / 255.0 + p[2] / 65025.0) / 255.0;
  }
  bool Covered(int32_t x, int32_t y) const {
    const uint8_t* p = At(x, y);
    return p[0] != 0 || p[1] != 0 || p[2] != 0;
  }
};

class TerrainPixels : public terrain_test::TerrainTest, public ::testing::WithParamInterface<Device> {
 public:
  void SetUp() override {
    TerrainTest::SetUp();
    savedContext_ = GetGlWindowContextService();
    savedWindow_ = GetGlesWindowService();
    if (GetParam() == Device::kGles2) {
      ASSERT_TRUE(LoadGlesLibraryPair());
      terrain_test::InstallOffscreenGlesWindow(kWidth, kHeight);
      device_ = CreateGles2RenderDevice();
    } else if (GetParam() == Device::kGles1) {
      ASSERT_TRUE(LoadGlesLibrary());
      terrain_test::InstallOffscreenGlesWindow(kWidth, kHeight);
      device_ = CreateGlesFixedRenderDevice();
    } else {
      InstallOpenGLDeviceServices();
      RenderDevice* real = CreateOpenGLRenderDevice();
      ASSERT_NE(real, nullptr);
      device_ = GetParam() == Device::kQueued ? WrapInQueuedRenderDevice(real, true) : real;
    }
    ASSERT_NE(device_, nullptr);
    SetRenderDevice(device_);
    device_->CreateTextureId(&colorTexture_);
    ASSERT_NE(device_->CreateColorTargetSurface(&color_, colorTexture_, kWidth, kHeight, 1, 0, 2, 0), nullptr);
    ASSERT_NE(device_->CreateDepthTargetSurface(&depth_, 0, kWidth, kHeight, 2, 0), nullptr);
    device_->BindTargetSurfacesSimple(1, &color_, depth_, 0);
    device_->SetScreenSize(kWidth, kHeight);
  }
  void TearDown() override {
    trees_.clear();
    DestroyTransientNodes(GetRendererScene().GetTransientNodes(), 0);
    for (MaterialAsset* material : materials_) {
      ShaderAsset* shader = material->GetShader();
      DestroyObjectAndFree(material);
      if (shader != nullptr) DestroyObjectAndFree(shader);
    }
    for (ShaderAsset* shader : shaders_) DestroyObjectAndFree(shader);
    if (device_ != nullptr) {
      device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
      device_->DestroyTargetSurface(&color_);
      device_->DestroyTargetSurface(&depth_);
      SetRenderDevice(nullptr);
      device_->Destroy(true);
      SetRenderThreadingMode(kThreadingDirect);
    }
    SetGlWindowContextService(savedContext_);
    SetGlesWindowService(savedWindow_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    TerrainTest::TearDown();
  }
  using TerrainTest::owned_;
  MaterialAsset* Material(const char* text) {
    MaterialAsset* material = MaterialAsset::CreateFromShaderText(text, 0);
    EXPECT_NE(material, nullptr);
    if (material != nullptr) materials_.push_back(material);
    return material;
  }
  TerrainLodTree* Tree(TerrainDataAsset* terrain, const Vector3& position = Vector3(0, 0, 0)) {
    trees_.push_back(std::make_unique<TerrainLodTree>(terrain->GetInstanceId(), position, -1));
    return trees_.back().get();
  }
  // The submitted render nodes drawn with the material's first pass, then
  // the frame read back.
  Frame Draw(const Projection& projection, MaterialAsset* material) {
    RenderDevice& d = *device_;
    d.BeginFrame();
    d.SetViewport(0, 0, kWidth, kHeight);
    const float black[4] = {0, 0, 0, 0};
    d.Clear(kClearColor | kClearDepth | kClearStencil, black, 1.0f, 0);
    d.SetProjectionMatrix(projection.projection.m);
    GrowableArray<TransientRenderNode*>& nodes = GetRendererScene().GetTransientNodes();
    for (uint32_t i = 0; i < nodes.Size(); ++i) {
      auto* mesh = static_cast<MeshAsset*>(nodes[i]->GetMesh());
      if (mesh == nullptr) continue;
      d.SetViewMatrix(projection.view.m);
      d.SetWorldMatrix(nodes[i]->worldMatrix.m);
      const VertexBatchLayout* layout = material->ApplyPass(0, 0, true);
      EXPECT_NE(layout, nullptr);
      if (layout != nullptr) DrawMeshSubset(*layout, *mesh, 0);
    }
    d.EndFrame();
    Frame frame;
    frame.pixels.assign(static_cast<size_t>(kWidth * kHeight * 4), 0);
    EXPECT_TRUE(d.CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(frame.pixels.data())));
    DestroyTransientNodes(nodes, 0);
    return frame;
  }
  // Heights: hills plus seeded roughness, normalised in [base, base + span].
  TerrainDataAsset* HillyTerrain(int32_t resolution, const Vector3& size, uint32_t seed, float base, float span,
                                 float rough) {
    TerrainDataAsset* terrain = Terrain(resolution);
    Heightfield& heightfield = terrain->GetHeightfield();
    heightfield.SetSize(size);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    const int32_t w = heightfield.GetWidth();
    std::vector<float> heights(static_cast<size_t>(w * w));
    for (int32_t y = 0; y < w; ++y)
      for (int32_t x = 0; x < w; ++x)
        heights[static_cast<size_t>(y * w + x)] =
            base + span * ((1.0f - rough) * 0.5f * (1.0f + std::sin(0.21f * x) * std::cos(0.17f * y)) +
                           rough * noise(random));
    heightfield.SetHeights(0, 0, w, w, heights.data(), false);
    return terrain;
  }

  RenderDevice* device_ = nullptr;
  const GlWindowContextService* savedContext_ = nullptr;
  const GlesWindowService* savedWindow_ = nullptr;
  int32_t colorTexture_ = 0;
  TargetSurfaceHandle color_ = nullptr;
  TargetSurfaceHandle depth_ = nullptr;
  std::vector<MaterialAsset*> materials_;
  std::vector<ShaderAsset*> shaders_;
  std::vector<std::unique_ptr<TerrainLodTree>> trees_;
};

TEST_P(TerrainPixels, TheBuiltInTerrainShadersRunOnTheDevice) {
  for (const char* file : {"terrain-layer-base.shader", "terrain-layer-pass.shader", "terrain-base-map.shader"}) {
    std::string text;
    LabeledString error;
    ASSERT_TRUE(ReadExpandedTextFile(file, ORRERY_TEST_SHADER_FOLDER, text, error)) << error.CStr();
    auto* shader = ProduceObjectOfClass<ShaderAsset>(0, kLabelStoredObjects);
    shader->Reset();
    shader->SetText(text.c_str());
    shader->AfterLoad(kAfterLoadCreatedAtRuntime);
    shaders_.push_back(shader);
    EXPECT_TRUE(shader->IsSupported()) << file;
  }
}

// The terrain drawn at its finest level from the camera: every pixel the
// test's ray cast finds on the terrain (away from the silhouette) holds the
// cast's depth, and no pixel off the terrain is covered.
void CheckDepthAgainstRayCast(TerrainPixels& test, TerrainDataAsset* terrain, const Vector3& position,
                              const Camera& camera);

TEST_P(TerrainPixels, DepthAtTheFinestLevelEqualsARayCastThroughTheHeightfield) {
  TerrainDataAsset* terrain = HillyTerrain(65, Vector3(64.0f, 12.0f, 64.0f), 3, 0.1f, 0.6f, 0.1f);
  CheckDepthAgainstRayCast(*this, terrain, Vector3(-32.0f, 0.0f, -32.0f),
                           Camera{Vector3(-40.0f, 30.0f, -45.0f), Vector3(0.0f, 2.0f, 0.0f)});
}

// The content tool's noise terrain (tests/terrain/data/noise-hills.json),
// built by its library as orrery-content builds it and read back through
// the object-store reader.
TEST_P(TerrainPixels, AContentToolTerrainDrawsAtItsRayCastDepth) {
  std::ifstream file(ORRERY_TERRAIN_TEST_DATA "/noise-hills.json");
  ASSERT_TRUE(file.good());
  const ContentJson description = ContentJson::parse(file);
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytesWithPictures(description, ContentBuildOverrides{}, ORRERY_TERRAIN_TEST_DATA, bytes,
                                                error))
      << error.CStr();
  std::vector<const uint8_t*> blocks;
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize)
    blocks.push_back(bytes.data() + offset);
  ObjectStoreFile store;
  ASSERT_TRUE(store.OpenFromMemory("noise-hills", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0));
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  ASSERT_TRUE(store.ReadObject(9, 0, false, false, stored, converted, object));
  owned_.push_back(object);
  ASSERT_TRUE(IsKindOf(object, TerrainDataAsset::kClassId));
  auto* terrain = static_cast<TerrainDataAsset*>(object);
  terrain->AfterLoad(0);
  ASSERT_EQ(terrain->GetHeightfield().GetWidth(), 65);
  CheckDepthAgainstRayCast(*this, terrain, Vector3(-64.0f, -10.0f, -48.0f),
                           Camera{Vector3(-70.0f, 40.0f, -60.0f), Vector3(0.0f, 0.0f, 0.0f)});
}

void CheckDepthAgainstRayCast(TerrainPixels& test, TerrainDataAsset* terrain, const Vector3& position,
                              const Camera& camera) {
  TerrainLodTree* tree = test.Tree(terrain, position);
  TerrainLodView view;
  view.position = camera.eye;
  view.viewportHeight = kHeight;
  view.fieldOfView = kFov;
  tree->UpdateLod(view, 0, 0.0f, 1000.0f);
  tree->Render(nullptr, 0, true, nullptr);
  const Projection projection(camera);
  const Frame frame = test.Draw(projection, test.Material(kDepthShader));
  const Heightfield& heightfield = terrain->GetHeightfield();
  std::vector<double> hits(static_cast<size_t>(kWidth * kHeight));
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      double o[3], d[3];
      projection.Ray(x, y, o, d);
      hits[static_cast<size_t>(y * kWidth + x)] = CastRay(heightfield, tree->GetPosition(), o, d);
    }
  const auto hit = [&](int32_t x, int32_t y) {
    return x < 0 || y < 0 || x >= kWidth || y >= kHeight ? -1.0 : hits[static_cast<size_t>(y * kWidth + x)];
  };
  int32_t compared = 0, wrongDepth = 0, wrongCover = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      // Pixels beside the silhouette may go either way.
      bool edge = false;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) edge |= (hit(x + i, y + j) < 0.0) != (hit(x, y) < 0.0);
      if (edge) continue;
      const double t = hit(x, y);
      if (t < 0.0) {
        if (frame.Covered(x, y) && ++wrongCover <= 5) ADD_FAILURE() << "covered outside the terrain at " << x << "," << y;
        continue;
      }
      double o[3], d[3], p[3];
      projection.Ray(x, y, o, d);
      for (int i = 0; i < 3; ++i) p[i] = o[i] + t * d[i];
      const double want = projection.Depth(p);
      ++compared;
      // 2e-5 in window depth: well under a hundredth of a unit at the
      // distances here (about 40-100 units, near plane 1).
      if (std::fabs(frame.Depth(x, y) - want) > 2e-5 && ++wrongDepth <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": depth " << frame.Depth(x, y) << ", ray cast " << want;
      }
    }
  EXPECT_GT(compared, kWidth * kHeight / 4);
  EXPECT_EQ(wrongDepth, 0);
  EXPECT_EQ(wrongCover, 0);
}

// Pixels whose ray (and its eight neighbours' rays) hits the terrain but
// that show the background.
int32_t CountCrackPixels(const Frame& frame, const std::vector<double>& hits) {
  const auto hit = [&](int32_t x, int32_t y) {
    return x < 0 || y < 0 || x >= kWidth || y >= kHeight ? -1.0 : hits[static_cast<size_t>(y * kWidth + x)];
  };
  int32_t cracks = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      bool inside = true;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) inside &= hit(x + i, y + j) >= 0.0;
      if (inside && !frame.Covered(x, y)) ++cracks;
    }
  return cracks;
}

// Draws the trees at the pixel error (of a fixed list) that leaves the most
// levels drawn, and counts holes where the test's own stitched surface is
// hit: with the stitched variants, and in a control run with every edge at
// full resolution.
void CheckNoCracks(TerrainPixels& test, const std::vector<TerrainLodTree*>& trees, const Camera& camera) {
  TerrainLodView view;
  view.position = camera.eye;
  view.viewportHeight = kHeight;
  view.fieldOfView = kFov;
  const Projection projection(camera);
  MaterialAsset* material = test.Material(kDepthShader);
  const auto select = [&](float pixelError) {
    for (TerrainLodTree* tree : trees) tree->UpdateLod(view, 0, pixelError, 1000.0f);
    for (TerrainLodTree* tree : trees) tree->EnforceNeighbourLevels();
  };
  float pixelError = 0.0f;
  int32_t levelsDrawn = 0;
  for (float candidate = 0.5f; candidate < 600.0f; candidate *= 1.5f) {
    select(candidate);
    int32_t levels = 0;
    for (int32_t level = 0; level <= trees[0]->GetLevels(); ++level) {
      bool any = false;
      for (TerrainLodTree* tree : trees)
        for (const TerrainLodNode& node : tree->GetNodes()) any |= node.state == kLodDrawn && node.level == level;
      levels += any ? 1 : 0;
    }
    if (levels > levelsDrawn) levelsDrawn = levels, pixelError = candidate;
  }
  ASSERT_GE(levelsDrawn, 2);
  select(pixelError);
  for (TerrainLodTree* tree : trees) tree->Render(nullptr, 0, true, nullptr);
  std::vector<double> hits(static_cast<size_t>(kWidth * kHeight));
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      double o[3], d[3];
      projection.Ray(x, y, o, d);
      double best = -1.0;
      for (TerrainLodTree* tree : trees) {
        auto* data = static_cast<TerrainDataAsset*>(FindLoadedObject(tree->GetLinks().terrainData));
        const double t = CastRayDrawn(*tree, data->GetHeightfield(), o, d);
        if (t >= 0.0 && (best < 0.0 || t < best)) best = t;
      }
      hits[static_cast<size_t>(y * kWidth + x)] = best;
    }
  const Frame stitched = test.Draw(projection, material);
  // Holes: pixels whose neighbourhood the cast finds all on the surface the
  // drawn patches should make, showing the background.
  const int32_t stitchedHoles = CountCrackPixels(stitched, hits);
  // The control: the same meshes with every edge at full resolution.
  select(pixelError);
  for (TerrainLodTree* tree : trees) tree->Render(nullptr, 0, true, nullptr);
  for (TerrainLodTree* tree : trees)
    for (const TerrainLodNode& node : tree->GetNodes()) {
      if (node.mesh != nullptr) SetPatchIndices(*node.mesh, kPatchEdgesFull);
    }
  const Frame unstitched = test.Draw(projection, material);
  const int32_t unstitchedHoles = CountCrackPixels(unstitched, hits);
  EXPECT_GT(unstitchedHoles, stitchedHoles) << "pixel error " << pixelError << ", " << levelsDrawn << " levels";
  std::printf("crack pixels: %d stitched, %d with every edge at full resolution (pixel error %g, %d levels)\n",
              stitchedHoles, unstitchedHoles, pixelError, levelsDrawn);
  EXPECT_EQ(stitchedHoles, 0);
}

TEST_P(TerrainPixels, MixedLevelsShowNoCracksAndUnstitchedEdgesDo) {
  // Steep and rough; from below and steeply, a line of sight through a
  // crack leaves the terrain and finds the background.
  TerrainDataAsset* terrain = HillyTerrain(129, Vector3(128.0f, 60.0f, 128.0f), 5, 0.0f, 1.0f, 0.8f);
  CheckNoCracks(*this, {Tree(terrain, Vector3(-64.0f, 0.0f, -64.0f))},
                Camera{Vector3(-60.0f, -70.0f, -50.0f), Vector3(0.0f, 10.0f, 0.0f)});
}

TEST_P(TerrainPixels, TwoLinkedTerrainsShowNoCracksAlongTheirSeam) {
  // Two terrains of different heights side by side along x, sharing their
  // edge row of samples; seen from below across the seam at x = 0.
  TerrainDataAsset* west = HillyTerrain(65, Vector3(64.0f, 40.0f, 64.0f), 6, 0.0f, 1.0f, 0.8f);
  TerrainDataAsset* east = HillyTerrain(65, Vector3(64.0f, 40.0f, 64.0f), 7, 0.0f, 1.0f, 0.8f);
  // The shared row: the east terrain's first column is the west's last.
  std::vector<float> edge(65);
  ASSERT_TRUE(west->GetHeightfield().GetHeights(64, 0, 1, 65, edge.data()));
  ASSERT_TRUE(east->GetHeightfield().SetHeights(0, 0, 1, 65, edge.data(), false));
  TerrainLodTree* westTree = Tree(west, Vector3(-64.0f, 0.0f, -32.0f));
  TerrainLodTree* eastTree = Tree(east, Vector3(0.0f, 0.0f, -32.0f));
  westTree->SetNeighbours(nullptr, nullptr, eastTree, nullptr);
  eastTree->SetNeighbours(westTree, nullptr, nullptr, nullptr);
  CheckNoCracks(*this, {westTree, eastTree},
                Camera{Vector3(-60.0f, -70.0f, -50.0f), Vector3(0.0f, 10.0f, 0.0f)});
}

// --- Colours ---

// Six solid layers; the weights of each layer over the terrain, by region of
// the weight maps (u along x, v along z): they add up to 1 everywhere.
constexpr float kLayerColors[6][3] = {{0.9f, 0.1f, 0.1f}, {0.1f, 0.8f, 0.2f}, {0.2f, 0.3f, 0.9f},
                                      {0.9f, 0.9f, 0.2f}, {0.1f, 0.9f, 0.9f}, {0.8f, 0.3f, 0.8f}};
void RegionWeights(int32_t tx, int32_t ty, int32_t side, float out[6]) {
  for (int l = 0; l < 6; ++l) out[l] = 0.0f;
  const bool left = tx < side / 2, low = ty < side / 2;
  if (left && low) out[0] = 0.6f, out[4] = 0.4f;
  if (left && !low) out[1] = 1.0f;
  if (!left && low) out[2] = 0.5f, out[3] = 0.25f, out[5] = 0.25f;
  if (!left && !low) out[5] = 0.7f, out[3] = 0.3f;
}

class TerrainColours : public TerrainPixels {
 protected:
  void SetUp() override {
    TerrainPixels::SetUp();
    if (device_ == nullptr) return;
    shaders_ = std::make_unique<terrain_test::TestShaders>();
    for (const auto& [file, name] : {std::pair{"terrain-layer-base.shader", "Terrain/Layer Base"},
                                     std::pair{"terrain-layer-pass.shader", "Terrain/Layer Pass"},
                                     std::pair{"terrain-base-map.shader", "Terrain/Base Map"}}) {
      std::string text;
      LabeledString error;
      ASSERT_TRUE(ReadExpandedTextFile(file, ORRERY_TEST_SHADER_FOLDER, text, error)) << error.CStr();
      ASSERT_TRUE(shaders_->Add(text, name)->IsSupported()) << file;
    }
  }
  void TearDown() override {
    trees_.clear();
    shaders_.reset();
    TerrainPixels::TearDown();
  }
  ImageTexture* Solid(const float c[3]) {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
    texture->Reset();
    EXPECT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) texture->SetPixel(0, x, y, ColorRGBA{c[0], c[1], c[2], 1.0f});
    texture->Apply(false, false);
    owned_.push_back(texture);
    return texture;
  }
  // One directional light towards `toLight` with its share, and the ambient
  // light as the constant term of the irradiance, as the forward renderer
  // hands them to the main light's pass.
  void SetLights(const float toLight[3], float lightShare, float ambientShare) {
    BuiltinShaderValues& values = device_->GetBuiltinValues();
    const float direction[4] = {toLight[0], toLight[1], toLight[2], 0};
    const float colour[4] = {lightShare, lightShare, lightShare, 1};
    std::memcpy(values.vectors[kBuiltinLightPositionVector], direction, sizeof(direction));
    std::memcpy(values.vectors[kBuiltinLightColorVector], colour, sizeof(colour));
    for (const char* name : {"orr_IrradianceLinearR", "orr_IrradianceLinearG", "orr_IrradianceLinearB",
                             "orr_IrradianceQuadR", "orr_IrradianceQuadG", "orr_IrradianceQuadB",
                             "orr_IrradianceQuadFinal"}) {
      int32_t index = 0;
      ASSERT_TRUE(FindBuiltinVector(name, &index)) << name;
      const bool linear = std::string(name).find("Linear") != std::string::npos;
      const float term[4] = {0, 0, 0, linear ? ambientShare : 0.0f};
      std::memcpy(values.vectors[index], term, sizeof(term));
    }
  }
  // The submitted nodes, each with the main-light pass of its own material.
  Frame DrawWithNodeMaterials(const Projection& projection) {
    RenderDevice& d = *device_;
    d.BeginFrame();
    d.SetViewport(0, 0, kWidth, kHeight);
    const float black[4] = {0, 0, 0, 0};
    d.Clear(kClearColor | kClearDepth | kClearStencil, black, 1.0f, 0);
    d.SetProjectionMatrix(projection.projection.m);
    GrowableArray<TransientRenderNode*>& nodes = GetRendererScene().GetTransientNodes();
    for (uint32_t i = 0; i < nodes.Size(); ++i) {
      auto* mesh = static_cast<MeshAsset*>(nodes[i]->GetMesh());
      auto* material = static_cast<MaterialAsset*>(nodes[i]->material);
      if (mesh == nullptr || material == nullptr) continue;
      d.SetViewMatrix(projection.view.m);
      d.SetWorldMatrix(nodes[i]->worldMatrix.m);
      const VertexBatchLayout* layout = material->ApplyPass(0, 0, true);
      EXPECT_NE(layout, nullptr);
      if (layout != nullptr) DrawMeshSubset(*layout, *mesh, 0);
    }
    d.EndFrame();
    Frame frame;
    frame.pixels.assign(static_cast<size_t>(kWidth * kHeight * 4), 0);
    EXPECT_TRUE(d.CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(frame.pixels.data())));
    DestroyTransientNodes(nodes, 0);
    return frame;
  }
  std::unique_ptr<terrain_test::TestShaders> shaders_;
};

TEST_P(TerrainColours, EachPixelIsTheWeightedSumOfItsLayersLitAndTheBaseMapAgrees) {
  constexpr int32_t kMapSide = 16;
  constexpr float kGround = 0.25f;  // normalised height of the flat ground
  TerrainDataAsset* terrain = Terrain(33);
  terrain->GetHeightfield().SetSize(Vector3(64.0f, 8.0f, 64.0f));
  std::vector<float> flat(33 * 33, kGround);
  terrain->GetHeightfield().SetHeights(0, 0, 33, 33, flat.data(), false);
  TerrainLayerSet& layerSet = terrain->GetLayerSet();
  layerSet.SetWeightMapSize(kMapSide);
  layerSet.SetBaseMapSize(kMapSide);
  std::vector<TerrainLayerRecord> records(6);
  for (int l = 0; l < 6; ++l) records[static_cast<size_t>(l)].layerTexture = ObjectRef(Solid(kLayerColors[l])->GetInstanceId());
  layerSet.SetLayers(records);
  std::vector<float> weights(static_cast<size_t>(kMapSide * kMapSide * 6));
  for (int32_t ty = 0; ty < kMapSide; ++ty)
    for (int32_t tx = 0; tx < kMapSide; ++tx) RegionWeights(tx, ty, kMapSide, &weights[static_cast<size_t>((ty * kMapSide + tx) * 6)]);
  ASSERT_TRUE(layerSet.SetWeights(0, 0, kMapSide, kMapSide, weights.data()));
  layerSet.RenderBaseMap(true);
  const float toLight[3] = {0.3f / 0.8775f, 0.8f / 0.8775f, 0.2f / 0.8775f};
  const float lightShare = 0.55f, ambientShare = 0.3f;
  SetLights(toLight, lightShare, ambientShare);
  // Without programs the ground is lit per vertex by the device's own
  // lights: none here, and a white ambient light, so each pixel is its
  // colour.
  const bool fixedFunction = GetParam() == Device::kGles1;
  if (fixedFunction) {
    const float white[4] = {1, 1, 1, 1};
    device_->SetAmbientLight(white);
  }
  const Vector3 position(-32.0f, 0.0f, -32.0f);
  TerrainLodTree* tree = Tree(terrain, position);
  const Camera camera{Vector3(-20.0f, 45.0f, -50.0f), Vector3(0.0f, 0.0f, 0.0f)};
  const Projection projection(camera);
  TerrainLodView view;
  view.position = camera.eye;
  view.viewportHeight = kHeight;
  view.fieldOfView = kFov;
  // Near: the two splat passes on every patch; without programs one pass,
  // the base map standing for every layer (the alternative such a device
  // keeps has no layers-per-pass tag).
  tree->UpdateLod(view, 0, 0.0f, 10000.0f);
  tree->Render(nullptr, 0, true, nullptr);
  ASSERT_EQ(GetRendererScene().GetTransientNodes().Size(), (fixedFunction ? 1u : 2u) * 4u);
  const Frame nearFrame = DrawWithNodeMaterials(projection);
  // Far: the base map on every patch.
  tree->UpdateLod(view, 0, 0.0f, 0.0f);
  tree->Render(nullptr, 0, true, nullptr);
  ASSERT_EQ(GetRendererScene().GetTransientNodes().Size(), 4u);
  const Frame farFrame = DrawWithNodeMaterials(projection);
  // The test's own colour at each pixel: the ray's point on the ground, the
  // weights sampled bilinearly there (texel centres at (i + 0.5) / side,
  // clamped), the layers' colours times the light.
  const double groundY = kGround * 8.0 + position.y;
  const double lighting = fixedFunction ? 1.0 : ambientShare + lightShare * toLight[1];
  int32_t checked = 0, wrongNear = 0, wrongFar = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      double o[3], d[3];
      projection.Ray(x, y, o, d);
      if (d[1] >= 0.0) continue;
      const double t = (groundY - o[1]) / d[1];
      const double u = (o[0] + t * d[0] - position.x) / 64.0, v = (o[2] + t * d[2] - position.z) / 64.0;
      // Off the terrain, and a margin where the edge pixels blend.
      if (u < 0.02 || v < 0.02 || u > 0.98 || v > 0.98) continue;
      const double fx = u * kMapSide - 0.5, fy = v * kMapSide - 0.5;
      const int32_t ix = static_cast<int32_t>(std::floor(fx)), iy = static_cast<int32_t>(std::floor(fy));
      const double ax = fx - ix, ay = fy - iy;
      double colour[3] = {0, 0, 0};
      for (int32_t j = 0; j < 2; ++j)
        for (int32_t i = 0; i < 2; ++i) {
          const int32_t sx = std::clamp(ix + i, 0, kMapSide - 1), sy = std::clamp(iy + j, 0, kMapSide - 1);
          const double share = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
          float w[6];
          RegionWeights(sx, sy, kMapSide, w);
          for (int l = 0; l < 6; ++l)
            for (int c = 0; c < 3; ++c) colour[c] += share * w[l] * kLayerColors[l][c];
        }
      ++checked;
      const uint8_t* pn = nearFrame.At(x, y);
      const uint8_t* pf = farFrame.At(x, y);
      bool nearOk = true, farOk = true;
      for (int c = 0; c < 3; ++c) {
        const double want = std::min(1.0, colour[c] * lighting) * 255.0;
        // A few steps: 8-bit weights and layer colours, and the blend of
        // two passes each rounded to 8 bits.
        nearOk &= std::fabs(pn[c] - want) <= 5.0;
        farOk &= std::fabs(pf[c] - pn[c]) <= 6.0;
      }
      if (!nearOk && ++wrongNear <= 5)
        ADD_FAILURE() << "near pixel " << x << "," << y << " is " << int(pn[0]) << "," << int(pn[1]) << ","
                      << int(pn[2]) << ", want " << colour[0] * lighting * 255 << "," << colour[1] * lighting * 255
                      << "," << colour[2] * lighting * 255;
      if (!farOk && ++wrongFar <= 5)
        ADD_FAILURE() << "far pixel " << x << "," << y << " is " << int(pf[0]) << "," << int(pf[1]) << ","
                      << int(pf[2]) << ", near " << int(pn[0]) << "," << int(pn[1]) << "," << int(pn[2]);
    }
  EXPECT_GT(checked, kWidth * kHeight / 4);
  EXPECT_EQ(wrongNear, 0);
  EXPECT_EQ(wrongFar, 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, TerrainColours,
                         ::testing::Values(Device::kDirect, Device::kQueued, Device::kGles2, Device::kGles1), DeviceName);

INSTANTIATE_TEST_SUITE_P(Devices, TerrainPixels, ::testing::Values(Device::kDirect, Device::kQueued), DeviceName);

}  // namespace
}  // namespace orrery::terrain_pixel_tests
