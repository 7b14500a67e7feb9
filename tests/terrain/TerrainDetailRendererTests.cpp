// The detail renderer on the desktop OpenGL device (Mesa) and on the
// queued device over it, drawing into a 96 x 64 target: the built-in
// detail shaders compile, the patch range and its culling, the cache's
// life, the property blocks and the nodes, and pixels: a blade faces the
// camera from every side, stands on the heights the heightfield gives,
// sways with the wave only while it moves, and pebbles are lit by the
// normals their mode says.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TerrainShaderSupport.h"
#include "TerrainTestSupport.h"
#include "TreeTestSupport.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentTextFiles.h"
#include "core/math/RotationConversions.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/time/FrameTimeManager.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/gles/GlesEntryPoints.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "mesh/ImmediateDrawing.h"
#include "mesh/MeshAsset.h"
#include "mesh/MeshRendererComponent.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/BuiltinNameTables.h"
#include "render/device/BuiltinShaderValues.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/RendererPropertyBlockServices.h"
#include "terrain/TerrainDetailRenderer.h"
#include "terrain/TerrainNames.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace orrery::terrain_test::terrain_detail_renderer_tests {
namespace {

// The fixture builds a device, an off-screen target, a 64-unit terrain with its detail grid, and a
// camera. A test sets prototypes, paints densities, makes a renderer, places the viewer and calls
// Render, which fills the renderer's patch caches and adds transient nodes to the camera. Draw
// then plays these nodes back through their material's pass and returns the pixels. Nodes stay on
// the camera until they are cleared, so a test that counts or draws them clears them before it
// renders again. Expected sizes, colours and ranges are mostly computed in the tests from the same
// inputs.
constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;

// Selects what SetUp builds: the desktop device itself, the same device behind the queue, or a
// GLES 2 device on its own window service.
enum class Device { kDirect, kQueued, kGles2 };

// A failed read is recorded as a test failure with the reader's error, but the text is still
// returned, so the caller carries on with what it got.
std::string ShaderFile(const char* file) {
  std::string text;
  LabeledString error;
  EXPECT_TRUE(ReadExpandedTextFile(file, ORRERY_TEST_SHADER_FOLDER, text, error)) << error.CStr();
  return text;
}

struct Frame {
  std::vector<uint8_t> pixels;
  // Rows are packed without padding, four bytes a pixel, from the bottom row up: pixel (2, 1)
  // starts at byte (96 + 2) x 4 = 392. There is no range check, so callers must keep x within
  // 0..95 and y within 0..63.
  const uint8_t* At(int32_t x, int32_t y) const { return &pixels[static_cast<size_t>((y * kWidth + x) * 4)]; }
  // Draw clears to black, so a colour channel above 8 of 255 means something was drawn there.
  // Alpha is not looked at.
  bool Covered(int32_t x, int32_t y) const {
    const uint8_t* p = At(x, y);
    return p[0] > 8 || p[1] > 8 || p[2] > 8;
  }
  int32_t CoveredCount() const {
    int32_t n = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) n += Covered(x, y) ? 1 : 0;
    return n;
  }
  // Columns and rows (rows from the bottom) of the covered pixels.
  void Extent(int32_t& x0, int32_t& x1, int32_t& y0, int32_t& y1) const {
    // The range starts inside out, so a frame with nothing covered leaves x1 = -1 below x0 = 96.
    // Callers test x1 >= x0 before they use the result.
    x0 = kWidth, x1 = -1, y0 = kHeight, y1 = -1;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        if (Covered(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
};

// The index is the mesh mode that prototypes, caches, materials and property blocks share: 0 for
// quads, 1 for meshes on their own normals, 2 for meshes on the ground's normals. The names below
// must stay in the same order.
const char* const kShaderFiles[3] = {"vegetation-grass.shader", "vegetation-detail-mesh.shader",
                                     "vegetation-detail-mesh-ground.shader"};
const char* const kShaderNames[3] = {kDetailQuadShaderName, kDetailMeshShaderName, kDetailGroundMeshShaderName};

class DetailRendererTest : public TerrainTest, public ::testing::WithParamInterface<Device> {
 public:
  // A failed assertion here skips the test body but still runs TearDown, which is why TearDown
  // checks the pointers for null before it uses them.
  void SetUp() override {
    TerrainTest::SetUp();
    InstallRendererPropertyBlockServices();
    InstallMeshRenderServices();
    // Both window services are process-wide and one of them is replaced below, so the current ones
    // are kept for TearDown to put back.
    savedContext_ = GetGlWindowContextService();
    savedWindow_ = GetGlesWindowService();
    if (GetParam() == Device::kGles2) {
      ASSERT_TRUE(LoadGlesLibraryPair());
      InstallOffscreenGlesWindow(kWidth, kHeight);
      device_ = CreateGles2RenderDevice();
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
    shaders_ = std::make_unique<TestShaders>();
    // A derived fixture can set skipShaders_ and add its own shaders afterwards. That works
    // because no renderer exists until a test calls Renderer().
    if (!skipShaders_)
      for (int m = 0; m < 3; ++m) shaders_->Add(ShaderFile(kShaderFiles[m]), kShaderNames[m]);
    // 33 height samples a side span 32 cells, so over 64 units the samples lie 2 units apart. The
    // tests that write heights rely on this size.
    terrain_ = Terrain(33);
    terrain_->GetHeightfield().SetSize(Vector3(64.0f, 8.0f, 64.0f));
    grid_ = &terrain_->GetDetailGrid();
    // 64 detail samples over 64 units make one sample one unit wide, so the sample coordinates
    // given to Paint are also terrain-local x and z.
    grid_->SetResolution(64, 8);  // 8 x 8 patches of 8 x 8 samples, 8 units a patch
    viewer_ = CreateNamedEntity("Viewer");
    camera_ = static_cast<CameraComponent*>(AddComponentOfClass(*viewer_, CameraComponent::kClassId, nullptr, nullptr));
    ASSERT_NE(camera_, nullptr);
    camera_->SetFieldOfView(60.0f);
    camera_->SetNearClip(0.1f);
    camera_->SetFarClip(500.0f);
    // The aspect matches the target, 96 / 64 = 1.5, so a unit covers as many pixels across as it
    // does upwards. The blade width test relies on that.
    camera_->SetAspect(static_cast<float>(kWidth) / kHeight);
    white_ = Solid(ColorRGBA(1, 1, 1, 1));
  }
  // Things are taken down users first: the renderer, then nodes and materials, then shaders, then
  // meshes and textures, and the device last.
  void TearDown() override {
    renderer_.reset();
    // The queued device may still hold recorded work, so it is drained before the objects that
    // work can refer to are destroyed.
    if (device_ != nullptr) device_->FlushAndWait();
    if (camera_ != nullptr) DestroyTransientNodes(camera_->GetTransientNodes(), 0);
    SetRuntimePlaying(false);
    if (time_ != nullptr) {
      // The slot is emptied before the manager is freed, so the table is not left pointing at a
      // dead object.
      SetManagerByIndex(kManagerSlotFrameTime, nullptr);
      DestroyObjectAndFree(time_);
    }
    // These materials were made from shaders that shaders_ added and they show white_, so they go
    // before both.
    for (MaterialAsset* material : materials_) DestroyObjectAndFree(material);
    if (viewer_ != nullptr) DestroyObjectNow(viewer_);
    shaders_.reset();
    for (ObjectBase* object : owned_) DestroyObjectAndFree(object);
    owned_.clear();
    if (device_ != nullptr) {
      device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
      device_->DestroyTargetSurface(&color_);
      device_->DestroyTargetSurface(&depth_);
      // The current-device pointer is cleared before the device is destroyed, and the threading
      // mode is set back to direct so the next test does not inherit it.
      SetRenderDevice(nullptr);
      device_->Destroy(true);
      SetRenderThreadingMode(kThreadingDirect);
    }
    SetGlWindowContextService(savedContext_);
    SetGlesWindowService(savedWindow_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    TerrainTest::TearDown();
  }
  // All 16 texels are equal, so neither the texture coordinates nor the filtering can change a
  // sampled colour. The texture goes to owned_, and TearDown frees it.
  ImageTexture* Solid(const ColorRGBA& c) {
    auto* texture = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
    texture->Reset();
    EXPECT_TRUE(texture->InitTexture(4, 4, kFormatRGBA32, 0, 1));
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) texture->SetPixel(0, x, y, c);
    texture->Apply(false, false);
    owned_.push_back(texture);
    return texture;
  }
  // The viewer at `eye`, turned by `pitch` about x (positive looks down)
  // and `yaw` about y, looking along +z at no turn.
  void Place(const Vector3& eye, float pitch, float yaw = 0.0f) {
    auto* t = static_cast<TransformComponent*>(viewer_->FindComponentOfClass(TransformComponent::kClassId));
    t->SetLocalPosition(eye);
    t->SetLocalRotation(EulerToQuaternion(Vector3(pitch, yaw, 0.0f)));
  }
  // Writes one density into a w x h block of samples starting at column x and row y, where rows
  // run along z. Sample (24, 25) is in patch (3, 3), as 24 / 8 and 25 / 8 both round down to 3. A
  // failed assertion leaves only this helper, not the test that called it.
  void Paint(int layer, int x, int y, int w, int h, int value) {
    std::vector<int32_t> values(static_cast<size_t>(w * h), value);
    ASSERT_TRUE(grid_->SetDetailLayer(x, y, w, h, layer, values.data(), values.size()));
  }
  // Minimum and maximum scales are equal, so no random size enters and a blade's width and height
  // are exactly the arguments.
  DetailLayerPrototype Quad(float width, float height) {
    DetailLayerPrototype p;
    p.meshMode = 0;
    p.quadTexture = ObjectRef(white_->GetInstanceId());
    p.minScaleXZ = p.maxScaleXZ = width;
    p.minScaleY = p.maxScaleY = height;
    return p;
  }
  // A flat square pebble (side 1, a little above its foot), white, with
  // normals straight up, on a mesh renderer whose material shows `white_`.
  DetailLayerPrototype Pebble(int mode) {
    // The mesh, material and entity are made on the first call and shared by later ones, so a test
    // can ask for both mesh modes without building the pebble twice.
    if (pebbleEntity_ == nullptr) {
      auto* mesh = ProduceObjectOfClass<MeshAsset>();
      mesh->Reset();
      const Vector3 p[4] = {Vector3(-0.5f, 0.02f, -0.5f), Vector3(-0.5f, 0.02f, 0.5f), Vector3(0.5f, 0.02f, 0.5f),
                            Vector3(0.5f, 0.02f, -0.5f)};
      const Vector3 n[4] = {Vector3(0, 1, 0), Vector3(0, 1, 0), Vector3(0, 1, 0), Vector3(0, 1, 0)};
      const Vector2 uv[4] = {Vector2(0, 0), Vector2(0, 1), Vector2(1, 1), Vector2(1, 0)};
      mesh->SetVertices(p, 4);
      mesh->SetNormals(n, 4);
      mesh->SetUV(0, uv, 4);
      // Two triangles share the edge from corner 0 to corner 2. Both wind the same way: the edges
      // (0, 0, 1) and (1, 0, 1) of the first have the cross product (0, 1, 0), which points up.
      const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
      mesh->SetIndices(indices, 6, 0, kMeshTriangles, 17);
      owned_.push_back(mesh);
      // This pass paints a constant white with no lighting, so the shading that the pebble test
      // expects cannot come from this material.
      ShaderAsset* shader = shaders_->Add(
          "shader \"Test/Pebble\" {\n  params {\n    albedo \"Base\" texture 2d = \"white\";\n  }\n"
          "  alternative {\n    pass { color (1, 1, 1, 1); }\n  }\n}\n",
          "Test/Pebble");
      MaterialAsset* material = MaterialAsset::CreateForShader(shader, 0);
      material->SetTexture(MakePropertyNameId(kTerrainMainTextureProperty), white_);
      materials_.push_back(material);
      pebbleEntity_ = MakeTreePrefab(mesh, {material});
      entities_.push_back(pebbleEntity_);
    }
    DetailLayerPrototype p;
    p.meshMode = mode;
    p.usesEntityMesh = 1;
    p.prototype = ObjectRef(pebbleEntity_->GetInstanceId());
    // Fixed scales and white for both noise colours keep random size and tint out of the result,
    // which leaves the lighting as the only thing that changes the pebble's colour.
    p.minScaleXZ = p.maxScaleXZ = 1.0f;
    p.minScaleY = p.maxScaleY = 1.0f;
    p.noiseHighColor = p.noiseLowColor = ColorRGBA(1, 1, 1, 1);
    return p;
  }
  // Replaces and destroys the renderer of an earlier call, so references from that call are no
  // longer valid. A test that loops over cases gets an empty cache each time.
  TerrainDetailRenderer& Renderer(const Vector3& position = Vector3(0, 0, 0), int32_t lightmap = -1) {
    renderer_ = std::make_unique<TerrainDetailRenderer>(terrain_->GetInstanceId(), position, lightmap);
    return *renderer_;
  }
  GrowableArray<TransientRenderNode*>& Nodes() { return camera_->GetTransientNodes(); }
  void ClearNodes() { DestroyTransientNodes(Nodes(), 0); }
  // The manager is put in its slot before it is updated. The sway test checks that the frame delta
  // is above zero after these two updates.
  void UseTime() {
    time_ = ProduceObjectOfClass<FrameTimeManager>();
    time_->Reset();
    SetManagerByIndex(kManagerSlotFrameTime, time_);
    // Frames of exactly 1/50 s.
    time_->SetCaptureFrameRate(50);
    time_->Update();
    time_->Update();
  }
  // One directional light towards `toLight` and the ambient light, as the
  // forward renderer hands them to the main light's pass.
  void SetLights(const Vector3& toLight, float lightShare, float ambientShare) {
    // The values are written straight into the device's built-in table, so this has to run after
    // SetUp has made the device and before Draw applies a pass.
    BuiltinShaderValues& values = device_->GetBuiltinValues();
    // A fourth component of 0 marks the vector as a direction and not a position.
    const float direction[4] = {toLight.x, toLight.y, toLight.z, 0};
    const float colour[4] = {lightShare, lightShare, lightShare, 1};
    std::memcpy(values.vectors[kBuiltinLightPositionVector], direction, sizeof(direction));
    std::memcpy(values.vectors[kBuiltinLightColorVector], colour, sizeof(colour));
    for (const char* name : {"orr_IrradianceLinearR", "orr_IrradianceLinearG", "orr_IrradianceLinearB",
                             "orr_IrradianceQuadR", "orr_IrradianceQuadG", "orr_IrradianceQuadB",
                             "orr_IrradianceQuadFinal"}) {
      int32_t index = 0;
      ASSERT_TRUE(FindBuiltinVector(name, &index)) << name;
      const bool linear = std::string(name).find("Linear") != std::string::npos;
      // Only the constant term of the linear vectors is set. A normal n gives dot((n, 1), (0, 0,
      // 0, 0.2)) = 0.2 whichever way it points, so the ambient light is the same on every surface.
      const float term[4] = {0, 0, 0, linear ? ambientShare : 0.0f};
      std::memcpy(values.vectors[index], term, sizeof(term));
    }
  }
  // Every submitted node with its material's first pass and its values,
  // in the viewer's view, on black; then read back (rows from the bottom).
  Frame Draw() {
    RenderDevice& d = *device_;
    d.BindTargetSurfacesSimple(1, &color_, depth_, 0);
    d.BeginFrame();
    d.SetViewport(0, 0, kWidth, kHeight);
    const float black[4] = {0, 0, 0, 0};
    d.Clear(kClearColor | kClearDepth | kClearStencil, black, 1.0f, 0);
    d.SetProjectionMatrix(camera_->GetProjectionMatrix().m);
    GrowableArray<TransientRenderNode*>& nodes = Nodes();
    for (uint32_t i = 0; i < nodes.Size(); ++i) {
      auto* mesh = static_cast<MeshAsset*>(nodes[i]->GetMesh());
      auto* material = static_cast<MaterialAsset*>(nodes[i]->material);
      // A node without a mesh or a material is passed over quietly. Tests that need a node check
      // the count themselves.
      if (mesh == nullptr || material == nullptr) continue;
      d.SetViewMatrix(camera_->GetWorldToCameraMatrix().m);
      d.SetWorldMatrix(nodes[i]->worldMatrix.m);
      const VertexBatchLayout* layout = material->ApplyPass(0, 0, true);
      // A pass that cannot be applied fails the test, but the loop goes on to the next node, since
      // the draw below needs a layout to dereference.
      EXPECT_NE(layout, nullptr);
      if (layout == nullptr) continue;
      // The node's own values go on top of the material's after the pass is applied, and are taken
      // off after the draw so that they do not reach the next node.
      d.SetPropertyOverrides(nodes[i]->propertyOverrides);
      DrawMeshSubset(*layout, *mesh, nodes[i]->submeshIndex);
      d.SetPropertyOverrides(nullptr);
    }
    d.EndFrame();
    Frame frame;
    // The buffer holds 96 x 64 x 4 = 24576 bytes. It starts at zero, so if the read fails without
    // writing, the frame counts as uncovered.
    frame.pixels.assign(static_cast<size_t>(kWidth * kHeight * 4), 0);
    EXPECT_TRUE(d.CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(frame.pixels.data())));
    return frame;
  }
  // Window position (x, y from the bottom) of a world point.
  Vector3 Project(const Vector3& p) {
    // The matrix is stored by columns, with the translation in elements 12 to 15. After the
    // division by w, -1..1 is mapped to pixels, so a point on the view axis lands at (48, 32). The
    // point must lie in front of the camera; z is left as it comes from the division.
    const float* m = camera_->GetWorldToClipMatrix().m;
    float c[4];
    for (int r = 0; r < 4; ++r) c[r] = m[r] * p.x + m[4 + r] * p.y + m[8 + r] * p.z + m[12 + r];
    return Vector3((c[0] / c[3] * 0.5f + 0.5f) * kWidth, (c[1] / c[3] * 0.5f + 0.5f) * kHeight, c[2] / c[3]);
  }
  // The instance positions (uv1 on the terrain) of the generated mesh.
  static std::vector<Vector3> FeetOf(const MeshAsset& mesh, uint32_t verticesEach) {
    // Takes the first vertex of each group of verticesEach. With 4 it gives one foot for each
    // quad, whose vertex position is the foot and not a corner; with 1 it gives every vertex, as
    // the pebble test needs for the corners.
    std::vector<Vector3> feet;
    for (uint32_t i = 0; i < mesh.GetVertexCount(); i += verticesEach) {
      Vector3 p;
      // The channel is stepped by its stride, as other channels may lie between two positions. The
      // 12 bytes are the three floats of a Vector3.
      std::memcpy(&p, mesh.GetChannelPointer(kChannelPosition) + i * mesh.GetChannelStride(kChannelPosition), 12);
      feet.push_back(p);
    }
    return feet;
  }
  int32_t Generated(int mode) const {
    int32_t n = 0;
    for (const auto& [key, entry] : renderer_->GetCache(mode)) n += entry.generated;
    return n;
  }

  // Has to be set before this class's SetUp runs, because it is read there.
  bool skipShaders_ = false;
  RenderDevice* device_ = nullptr;
  const GlWindowContextService* savedContext_ = nullptr;
  const GlesWindowService* savedWindow_ = nullptr;
  int32_t colorTexture_ = 0;
  TargetSurfaceHandle color_ = nullptr;
  TargetSurfaceHandle depth_ = nullptr;
  std::unique_ptr<TestShaders> shaders_;
  TerrainDataAsset* terrain_ = nullptr;
  // Points into terrain_ and is valid only as long as that asset lives.
  TerrainDetailGrid* grid_ = nullptr;
  EntityObject* viewer_ = nullptr;
  CameraComponent* camera_ = nullptr;
  ImageTexture* white_ = nullptr;
  EntityObject* pebbleEntity_ = nullptr;
  // Stays null unless a test calls UseTime, and TearDown then leaves the manager slot alone.
  FrameTimeManager* time_ = nullptr;
  std::vector<MaterialAsset*> materials_;
  std::unique_ptr<TerrainDetailRenderer> renderer_;
};

// Gives each instance a readable suffix. The test framework needs these to be unique and made of
// letters, digits or underscores.
std::string DeviceName(const ::testing::TestParamInfo<Device>& info) {
  switch (info.param) {
    case Device::kDirect:
      return "Direct";
    case Device::kQueued:
      return "Queued";
    case Device::kGles2:
      return "Gles2";
  }
  return "Unknown";
}

TEST_P(DetailRendererTest, TheBuiltInDetailShadersRunOnTheDevice) {
  TerrainDetailRenderer& renderer = Renderer();
  for (int m = 0; m < 3; ++m) {
    MaterialAsset* material = renderer.GetModeMaterial(m);
    ASSERT_NE(material, nullptr) << m;
    EXPECT_TRUE(material->GetShader()->IsSupported()) << m;
    // A layout comes back only if the pass can be applied on this device, which goes further than
    // the shader's own claim of support.
    EXPECT_NE(material->ApplyPass(0, 0, true), nullptr) << m;
    EXPECT_EQ(material->GetObjectFlags(), kDetailObjectFlags);
  }
}

// A unit-wide blade seen from the front and from the side at the same
// distance covers the same columns: it turns to face the camera.
TEST_P(DetailRendererTest, ABladeHasTheSameScreenWidthFromTwoYaws) {
  grid_->SetPrototypes({Quad(1.0f, 2.0f)});
  // Sample (0, 1) of patch (3, 3): its dither entry gives exactly one blade.
  Paint(0, 24, 25, 1, 1, 1);
  TerrainDetailRenderer& renderer = Renderer();
  Place(Vector3(24.0f, 3.0f, 10.0f), 0.0f);
  // This first render only makes the patch's mesh, so that the blade's exact foot can be read from
  // it. The two views below are placed around that foot.
  renderer.Render(*camera_, 100.0f, 0, 1.0f);
  ASSERT_EQ(renderer.GetCounts().nodes, 1);
  const MeshAsset* mesh = renderer.GetCache(0).begin()->second.mesh;
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->GetVertexCount(), 4u);
  const Vector3 foot = FeetOf(*mesh, 4)[0];
  int32_t widths[2];
  for (int view = 0; view < 2; ++view) {
    ClearNodes();
    // 6 units away, looking at the blade's middle along +z, then along -x.
    const float yaw = view == 0 ? 0.0f : -1.5707963f;
    // Both eyes are 6 units from the foot and 1 unit up, half the height of the 2-unit blade, so
    // the blade sits in the middle of the view.
    const Vector3 eye = view == 0 ? foot + Vector3(0, 1, -6) : foot + Vector3(6, 1, 0);
    Place(eye, 0.0f, yaw);
    renderer.Render(*camera_, 100.0f, 0, 1.0f);
    ASSERT_EQ(Nodes().Size(), 1u);
    const Frame frame = Draw();
    int32_t x0, x1, y0, y1;
    frame.Extent(x0, x1, y0, y1);
    ASSERT_GE(x1, x0) << view;
    widths[view] = x1 - x0 + 1;
    // The blade's screen width at 6 units for a 60-degree view 64 high.
    const double want = 1.0 / (2.0 * 6.0 * std::tan(M_PI / 6.0)) * kHeight;
    EXPECT_NEAR(widths[view], want, 2.0) << view;
  }
  // The two views are compared more tightly than either is with the computed width: a flat card
  // that did not turn would be seen edge-on from the side.
  EXPECT_NEAR(widths[0], widths[1], 1);
}

// On a slope the blades' lowest pixels are where the heightfield's height
// under each blade projects.
TEST_P(DetailRendererTest, BladesStandOnTheHeightsTheHeightfieldGives) {
  Heightfield& heightfield = terrain_->GetHeightfield();
  std::vector<float> heights(33 * 33);
  // The slope rises along both x and z, so a blade that took its height from the wrong axis or a
  // neighbouring sample would be off.
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 33; ++x) heights[static_cast<size_t>(y * 33 + x)] = 0.1f + 0.02f * x + 0.01f * y;
  heightfield.SetHeights(0, 0, 33, 33, heights.data(), false);
  grid_->SetPrototypes({Quad(0.3f, 1.0f)});
  // Sample (0, 1) of three patches: its dither entry gives one blade each.
  Paint(0, 24, 25, 1, 1, 1);
  Paint(0, 32, 33, 1, 1, 1);
  Paint(0, 40, 25, 1, 1, 1);
  TerrainDetailRenderer& renderer = Renderer();
  Place(Vector3(32.0f, 6.0f, 10.0f), 0.15f);
  renderer.Render(*camera_, 100.0f, 0, 1.0f);
  std::vector<Vector3> feet;
  for (const auto& [key, entry] : renderer.GetCache(0))
    if (entry.mesh != nullptr)
      for (const Vector3& f : FeetOf(*entry.mesh, 4)) feet.push_back(f);
  ASSERT_EQ(feet.size(), 3u);
  for (const Vector3& foot : feet) {
    // The heightfield takes positions as fractions of the terrain's size, so x and z are divided
    // by 64.
    const float u = foot.x / 64.0f, v = foot.z / 64.0f;
    EXPECT_NEAR(foot.y, heightfield.GetInterpolatedHeight(u, v), 1e-4f);
  }
  const Frame frame = Draw();
  for (const Vector3& foot : feet) {
    // The expected point uses the heightfield's height and not the foot stored in the mesh, so the
    // pixel check does not depend on the renderer's own value.
    const Vector3 at = Project(Vector3(foot.x, heightfield.GetInterpolatedHeight(foot.x / 64.0f, foot.z / 64.0f),
                                       foot.z));
    const int32_t column = static_cast<int32_t>(at.x);
    ASSERT_TRUE(column >= 0 && column < kWidth);
    int32_t lowest = -1;
    // Searches the foot's column from the bottom row up and stops at the first covered pixel. The
    // result stays -1 if the column is empty.
    for (int32_t y = 0; y < kHeight && lowest < 0; ++y)
      if (frame.Covered(column, y)) lowest = y;
    ASSERT_GE(lowest, 0) << foot.x << "," << foot.z;
    // Row y covers y to y + 1, so its centre, y + 0.5, is compared with the projected height.
    EXPECT_NEAR(lowest + 0.5, at.y, 1.5) << foot.x << "," << foot.z;
  }
}

TEST_P(DetailRendererTest, TheTipsSwayBetweenFramesOnlyWhileTheWaveMovesAndTheRuntimePlays) {
  UseTime();
  ASSERT_GT(time_->GetFrame().delta, 0.0f);
  grid_->SetPrototypes({Quad(0.4f, 2.0f)});
  Paint(0, 24, 25, 1, 1, 1);
  Paint(0, 32, 25, 1, 1, 1);
  TerrainDetailRenderer& renderer = Renderer();
  // Renders the same view twice and returns whether the pixels differ and whether the wave phase
  // moved. The clock is not updated in between, so a change in phase comes from the second Render
  // call itself.
  const auto twoFrames = [&](float speed, bool playing) {
    grid_->waveSpeed = speed;
    // This scale sets the amplitude of the sway. At zero, a moving phase would not show in the
    // pixels.
    grid_->waveScaleA = 2.0f;
    SetRuntimePlaying(playing);
    Place(Vector3(25.0f, 2.0f, 20.0f), 0.0f);
    ClearNodes();
    renderer.Render(*camera_, 100.0f, 0, 1.0f);
    const float phase = renderer.GetWavePhase();
    const Frame a = Draw();
    // Without this the second frame would draw the first frame's nodes as well as its own.
    ClearNodes();
    renderer.Render(*camera_, 100.0f, 0, 1.0f);
    const Frame b = Draw();
    // Two empty frames would also be equal, so the blades have to be in view before the comparison
    // means anything.
    EXPECT_GT(a.CoveredCount(), 20);
    return std::pair<bool, bool>{a.pixels != b.pixels, renderer.GetWavePhase() != phase};
  };
  EXPECT_EQ(twoFrames(30.0f, true), (std::pair<bool, bool>{true, true}));
  // The wave stands still in either case below: at speed 0 while playing, or at speed 30 while not
  // playing. Both the phase and the picture must then stay the same.
  EXPECT_EQ(twoFrames(0.0f, true), (std::pair<bool, bool>{false, false}));
  EXPECT_EQ(twoFrames(30.0f, false), (std::pair<bool, bool>{false, false}));
}

// On a slope under a directional light a pebble on the ground's normals is
// lit as the ground beneath it, and one on its own normals (up, whatever
// its turn) as a level surface: ambient + light x the normal's cosine,
// computed here.
TEST_P(DetailRendererTest, PebblesAreLitByTheNormalsTheirModeSays) {
  Heightfield& heightfield = terrain_->GetHeightfield();
  std::vector<float> heights(33 * 33);
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 33; ++x) heights[static_cast<size_t>(y * 33 + x)] = 0.05f + 0.028f * x;
  heightfield.SetHeights(0, 0, 33, 33, heights.data(), false);
  const Vector3 toLight = NormalizeVector3(Vector3(-0.8f, 0.5f, 0.1f));
  const float lightShare = 0.6f, ambientShare = 0.2f;
  SetLights(toLight, lightShare, ambientShare);
  for (int mode : {1, 2}) {
    grid_->SetPrototypes({Pebble(mode)});
    // All 64 patches are emptied so that the layer painted for the previous mode is gone. One new
    // sample then gives one pebble.
    for (int32_t p = 0; p < 64; ++p) grid_->patches[static_cast<size_t>(p)].layerIds.clear(),
                                     grid_->patches[static_cast<size_t>(p)].densities.clear();
    Paint(0, 24, 25, 1, 1, 1);
    TerrainDetailRenderer& renderer = Renderer();
    ClearNodes();
    renderer.Render(*camera_, 100.0f, 0, 1.0f);
    const MeshAsset* mesh = renderer.GetCache(mode).begin()->second.mesh;
    ASSERT_NE(mesh, nullptr);
    Vector3 centre(0, 0, 0);
    // The mesh holds a single pebble of four corners, so a quarter of each adds up to its centre.
    // More pebbles would break this sum.
    for (const Vector3& corner : FeetOf(*mesh, 1)) centre = centre + corner * 0.25f;
    ClearNodes();
    // The eye is 2 units above and 2 behind the centre and looks down by 45 degrees (0.785398
    // radians), so the centre falls in the middle of the frame.
    Place(centre + Vector3(0, 2.0f, -2.0f), 0.785398f);
    renderer.Render(*camera_, 100.0f, 0, 1.0f);
    ASSERT_EQ(renderer.GetCounts().nodesByMode[mode], 1);
    const Frame frame = Draw();
    const Vector3 at = Project(centre);
    const uint8_t* pixel = frame.At(static_cast<int32_t>(at.x), static_cast<int32_t>(at.y));
    const Vector3 n = mode == 2 ? heightfield.GetInterpolatedNormal(centre.x / 64.0f, centre.z / 64.0f)
                                : Vector3(0, 1, 0);
    // With these numbers a level normal has a cosine of 0.527 and gives 0.2 + 0.6 x 0.527 = 0.516,
    // about 132 of 255. The ground's normal has a cosine of 0.618 and gives about 145. The gap is
    // well above the tolerance of 4, so using the wrong normals fails.
    const float lit = ambientShare + lightShare * std::max(0.0f, Dot(NormalizeVector3(n), toLight));
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(pixel[c], std::min(1.0f, lit) * 255.0f, 4.0f) << "mode " << mode << " channel " << c;
  }
  // The two differ: the slope faces the light.
  const Vector3 ground = heightfield.GetInterpolatedNormal(0.4f, 0.4f);
  EXPECT_GT(Dot(ground, toLight) - toLight.y, 0.05f);
}

// --- The cache and the range ---

TEST_P(DetailRendererTest, ADistanceBelowOnePatchStillCoversTheCentrePatchAndItsNeighbours) {
  grid_->SetPrototypes({Quad(0.5f, 1.0f)});
  Paint(0, 0, 0, 64, 64, 2);
  TerrainDetailRenderer& renderer = Renderer();
  // In patch (3, 4), near its corner with (4, 5): the centre is (4, 5).
  Place(Vector3(31.5f, 1.0f, 39.5f), 0.0f);
  // A distance of 2 gives a radius of ceil(8 x 2 / 64) = 1 patch. The centre is floor(31.5 / 8 +
  // 0.5) = 4 in x and floor(39.5 / 8 + 0.5) = 5 in z.
  renderer.Render(*camera_, 2.0f, 0, 1.0f);
  std::vector<int32_t> keys;
  for (const auto& [key, entry] : renderer.GetCache(0)) keys.push_back(key);
  std::vector<int32_t> want;
  for (int z = 4; z <= 6; ++z)
    for (int x = 3; x <= 5; ++x) want.push_back(z * 8 + x);
  EXPECT_EQ(keys, want);
}

TEST_P(DetailRendererTest, ACameraFarOutsideClampsTheRangeToTheBorderAndTheDistanceRejectsIt) {
  grid_->SetPrototypes({Quad(0.5f, 1.0f)});
  Paint(0, 0, 0, 64, 64, 2);
  TerrainDetailRenderer& renderer = Renderer();
  // Centre patch x = floor(1003 x 8 / 64 + 0.5) = 125; a distance of 937
  // gives rx = ceil(8 x 937 / 64) = 118: the range is clamped to the
  // border column x = 7, whose patches lie more than 937 away.
  Place(Vector3(1003.0f, 1.0f, 32.0f), 0.0f, -1.5707963f);
  renderer.Render(*camera_, 937.0f, 0, 1.0f);
  // One column of 8 patches remains. They are within the patch range, so they get entries, but the
  // exact distance test leaves them invisible: the border at 64 is 939 units from the eye.
  EXPECT_EQ(renderer.GetCache(0).size(), 8u);
  for (const auto& [key, entry] : renderer.GetCache(0)) {
    EXPECT_EQ(entry.x, 7);
    EXPECT_EQ(entry.visible, 0);
  }
  EXPECT_EQ(renderer.GetCounts().nodes, 0);
  EXPECT_EQ(Nodes().Size(), 0u);
  // A shorter distance does not reach the grid at all.
  renderer.Render(*camera_, 10.0f, 0, 1.0f);
  EXPECT_TRUE(renderer.GetCache(0).empty());
  // Far beyond any float the range still stays inside.
  Place(Vector3(3e38f, 1.0f, -3e38f), 0.0f);
  // 3e38 x 8 is beyond the largest float, so the centre can become infinite before it is turned
  // into a patch index. The test asks only that the range stays within the 64 patches.
  renderer.Render(*camera_, 1e30f, 0, 1.0f);
  EXPECT_LE(renderer.GetCache(0).size(), 64u);
}

TEST_P(DetailRendererTest, CachedPatchesKeepTheirDensityAndAPatchThatLeavesAndComesBackIsMadeAgain) {
  grid_->SetPrototypes({Quad(0.5f, 1.0f)});
  Paint(0, 0, 0, 64, 64, 6);
  TerrainDetailRenderer& renderer = Renderer();
  Place(Vector3(4.0f, 1.0f, 4.0f), 0.0f);
  // The centre is patch (1, 1) and the radius is 1, so the range is patches 0 to 2 on each axis,
  // and patch 0 is in it.
  renderer.Render(*camera_, 6.0f, 0, 1.0f);
  const int32_t first = renderer.GetCounts().generated;
  EXPECT_GT(first, 0);
  const MeshAsset* mesh = renderer.GetCache(0).at(0).mesh;
  // The count is copied now because this mesh is released when the patch leaves the range.
  const uint32_t vertices = mesh->GetVertexCount();
  // Only the density differs from the call before. A patch that is already cached must not be made
  // again for that.
  renderer.Render(*camera_, 6.0f, 0, 0.2f);
  EXPECT_EQ(renderer.GetCounts().generated, 0);
  EXPECT_EQ(renderer.GetCache(0).at(0).mesh->GetVertexCount(), vertices);
  // Away (patch 0 leaves the range), then back: made again, at the new
  // density.
  Place(Vector3(60.0f, 1.0f, 60.0f), 0.0f);
  renderer.Render(*camera_, 6.0f, 0, 0.2f);
  EXPECT_EQ(renderer.GetCache(0).count(0), 0u);
  EXPECT_GT(renderer.GetCounts().released, 0);
  Place(Vector3(4.0f, 1.0f, 4.0f), 0.0f);
  renderer.Render(*camera_, 6.0f, 0, 0.2f);
  // The same patches are in range as at the start, so as many are generated. The lower density
  // shows only in their smaller meshes.
  EXPECT_EQ(renderer.GetCounts().generated, first);
  EXPECT_LT(renderer.GetCache(0).at(0).mesh->GetVertexCount(), vertices);
}

TEST_P(DetailRendererTest, ReleaseDirtyDropsTheChangedPatchesAndReleaseAllEveryMesh) {
  grid_->SetPrototypes({Quad(0.5f, 1.0f), Pebble(2)});
  Paint(0, 0, 0, 64, 64, 2);
  Paint(1, 0, 0, 64, 64, 1);
  TerrainDetailRenderer& renderer = Renderer();
  Place(Vector3(32.0f, 1.0f, 32.0f), 0.0f);
  renderer.Render(*camera_, 20.0f, 0, 1.0f);
  const size_t quads = renderer.GetCache(0).size(), meshes = renderer.GetCache(2).size();
  ASSERT_GT(quads, 2u);
  // A write to patches (4, 4) and (5, 4) while the renderer hears of it.
  for (DetailPatch& patch : grid_->patches) patch.dirty = 0;
  grid_->patches[4 * 8 + 4].dirty = 1;
  grid_->patches[4 * 8 + 5].dirty = 1;
  renderer.ReleaseDirty();
  EXPECT_EQ(renderer.GetCache(0).size(), quads - 2);
  EXPECT_EQ(renderer.GetCache(2).size(), meshes - 2);
  EXPECT_EQ(renderer.GetCache(0).count(4 * 8 + 4), 0u);
  // The neighbour at (3, 4) was not marked, so its entry must remain.
  EXPECT_EQ(renderer.GetCache(0).count(4 * 8 + 3), 1u);
  grid_->ClearDirtyFlags();
  renderer.ReleaseAll();
  EXPECT_EQ(renderer.GetLiveMeshCount(), 0);
  for (int m = 0; m < 3; ++m) EXPECT_TRUE(renderer.GetCache(m).empty());
}

TEST_P(DetailRendererTest, NodesGoOnlyToEntriesWithinTheDistanceAndInViewWithTheirSettings) {
  grid_->SetPrototypes({Quad(0.5f, 1.0f)});
  Paint(0, 0, 0, 64, 64, 2);
  TerrainDetailRenderer& renderer = Renderer(Vector3(100.0f, 5.0f, -20.0f), 7);
  // At the grid's centre, looking along +z.
  Place(Vector3(132.0f, 6.0f, 12.0f), 0.0f);
  renderer.Render(*camera_, 20.0f, 3, 1.0f);
  Plane planes[6];
  ExtractFrustumPlanes(camera_->GetWorldToClipMatrix(), planes);
  // The entries' bounds are relative to the terrain, so the camera is moved into that space: (32,
  // 1, 32), the middle of the grid.
  const Vector3 rel = Vector3(132.0f, 6.0f, 12.0f) - Vector3(100.0f, 5.0f, -20.0f);
  int32_t want = 0;
  for (const auto& [key, entry] : renderer.GetCache(0)) {
    ASSERT_NE(entry.mesh, nullptr);
    const CenterExtentBox& b = entry.bounds;
    double d2 = 0;
    for (int a = 0; a < 3; ++a) {
      const float c = (&b.center.x)[a], e = (&b.extent.x)[a], r = (&rel.x)[a];
      // This is how far the camera lies outside the box along one axis, and 0 when it is within. A
      // box centred at 52 with an extent of 4, seen from 32, is 52 - 32 - 4 = 16 away. The squares
      // are added and compared with 20 x 20 = 400.
      const double out = std::max(0.0f, std::fabs(r - c) - e);
      d2 += out * out;
    }
    // The frustum planes are in world space, so the box is moved by the terrain's position for
    // that test, unlike for the distance.
    const CenterExtentBox world(b.center + Vector3(100.0f, 5.0f, -20.0f), b.extent);
    const bool in = d2 <= 400.0 && CenterExtentBoxInFrustum(world, planes);
    EXPECT_EQ(entry.visible != 0, in) << key;
    want += in ? 1 : 0;
  }
  // Some patches must pass and some must fail, or a renderer that submits everything or nothing
  // could get through.
  ASSERT_GT(want, 0);
  ASSERT_LT(static_cast<size_t>(want), renderer.GetCache(0).size());
  ASSERT_EQ(static_cast<int32_t>(Nodes().Size()), want);
  for (uint32_t i = 0; i < Nodes().Size(); ++i) {
    const TransientRenderNode& node = *Nodes()[i];
    EXPECT_EQ(node.castShadows, 0);
    EXPECT_EQ(node.receiveShadows, 1);
    EXPECT_EQ(node.GetLightmapIndex(), 7);
    EXPECT_EQ(node.nodeLayer, 3);
    EXPECT_EQ(node.material, renderer.GetModeMaterial(0));
    // Elements 12 to 14 are the matrix's translation, which must be the terrain's position, as the
    // mesh vertices are relative to it.
    EXPECT_EQ(node.worldMatrix.m[12], 100.0f);
    EXPECT_EQ(node.worldMatrix.m[13], 5.0f);
    EXPECT_EQ(node.worldMatrix.m[14], -20.0f);
  }
}

// An entry must match both the name and the number of columns. A value stored under the right name
// as another kind therefore gives null, and the test asserts on that.
const float* Value(const PropertyValueBlock& block, const char* name, int columns) {
  const int32_t id = MakePropertyNameId(name);
  for (uint32_t i = 0; i < block.GetEntryCount(); ++i)
    if (block.GetEntry(i).id == id && block.GetEntry(i).columns == columns) return block.GetValues(block.GetEntry(i));
  return nullptr;
}

TEST_P(DetailRendererTest, EachModesValuesHoldTheRangeCameraWaveTintAndBasisOfATiltedCamera) {
  grid_->SetPrototypes({Quad(0.5f, 1.0f)});
  Paint(0, 0, 0, 64, 64, 2);
  grid_->waveTint = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
  grid_->waveScaleA = 0.75f;
  grid_->waveScaleB = 1.5f;
  TerrainDetailRenderer& renderer = Renderer(Vector3(10, 0, 10));
  const Vector3 eye(40.0f, 7.0f, 30.0f);
  const float pitch = 0.6f, yaw = 0.9f, roll = 0.3f;
  auto* t = static_cast<TransformComponent*>(viewer_->FindComponentOfClass(TransformComponent::kClassId));
  t->SetLocalPosition(eye);
  t->SetLocalRotation(EulerToQuaternion(Vector3(pitch, yaw, roll)));
  renderer.Render(*camera_, 12.0f, 0, 1.0f);
  // The basis computed here: the camera's own axes from its rotation
  // matrix; up = world up less its part along the view, normalised; right
  // = backward x up.
  const Matrix3x3 r = QuaternionToMatrix3x3(t->GetWorldRotation());
  const Vector3 forward(r.Get(0, 2), r.Get(1, 2), r.Get(2, 2));
  // forward.y is the dot product of world up and the view direction, so this removes the part of
  // up along the view. Roll does not change forward, so the expected basis ignores the camera's
  // roll. A view straight up or down would leave nothing to normalise.
  Vector3 up = Vector3(0, 1, 0) - forward * forward.y;
  up = NormalizeVector3(up);
  const Vector3 back = forward * -1.0f;
  const Vector3 right = NormalizeVector3(Cross(back, up));
  for (int m = 0; m < 3; ++m) {
    const PropertyValueBlock& block = renderer.GetPropertyBlock(m);
    const float* range = Value(block, kDetailRangeProperty, 1);
    const float* camera = Value(block, kDetailCameraProperty, 4);
    const float* wave = Value(block, kDetailWaveProperty, 4);
    const float* tint = Value(block, kDetailTintProperty, 4);
    const float* r4 = Value(block, kDetailRightProperty, 4);
    const float* u4 = Value(block, kDetailUpProperty, 4);
    ASSERT_TRUE(range && camera && wave && tint && r4 && u4) << m;
    // The range is passed as a square: 12 x 12 = 144.
    EXPECT_FLOAT_EQ(range[0], 144.0f);
    // The camera position is relative to the terrain at (10, 0, 10): 40 - 10 = 30 and 30 - 10 =
    // 20. The fourth component holds the reciprocal of the squared range.
    EXPECT_FLOAT_EQ(camera[0], 30.0f);
    EXPECT_FLOAT_EQ(camera[1], 7.0f);
    EXPECT_FLOAT_EQ(camera[2], 20.0f);
    EXPECT_FLOAT_EQ(camera[3], 1.0f / 144.0f);
    EXPECT_FLOAT_EQ(wave[0], 0.0f);  // not playing
    EXPECT_FLOAT_EQ(wave[1], 1.5f * kDetailWaveFrequencyFactor);
    // Mode 1, meshes on their own normals, gets an amplitude of 0 and so does not sway, while the
    // other two modes take theirs from waveScaleA.
    EXPECT_FLOAT_EQ(wave[2], m == 1 ? 0.0f : 0.75f * kDetailWaveAmplitudeFactor);
    EXPECT_FLOAT_EQ(wave[3], 144.0f);
    EXPECT_FLOAT_EQ(tint[0], 0.1f);
    EXPECT_FLOAT_EQ(tint[3], 0.4f);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(r4[a], (&right.x)[a], 1e-4f) << m << " right " << a;
      EXPECT_NEAR(u4[a], (&up.x)[a], 1e-4f) << m << " up " << a;
    }
    EXPECT_EQ(r4[3], 0.0f);
    EXPECT_EQ(u4[3], 0.0f);
  }
}

TEST_P(DetailRendererTest, AHundredRendersAlongAPathLeaveNoMeshBehind) {
  grid_->SetPrototypes({Quad(0.5f, 1.0f), Pebble(1)});
  Paint(0, 0, 0, 64, 64, 3);
  Paint(1, 0, 0, 64, 64, 1);
  TerrainDetailRenderer& renderer = Renderer();
  std::vector<InstanceId> seen;
  for (int i = 0; i < 100; ++i) {
    const float a = 0.0628f * i;
    // One hundred steps of 0.0628 radians make about one full circle of radius 28 around the
    // centre. The path stays between 4 and 60 on both axes, so patches keep leaving the range and
    // coming back.
    Place(Vector3(32.0f + 28.0f * std::cos(a), 2.0f, 32.0f + 28.0f * std::sin(a)), 0.1f, a);
    ClearNodes();
    renderer.Render(*camera_, 9.0f, 0, 1.0f);
    std::vector<InstanceId> live;
    for (int m = 0; m < 3; ++m)
      for (const auto& [key, entry] : renderer.GetCache(m))
        if (entry.mesh != nullptr) live.push_back(entry.meshId);
    // The renderer's own count must agree with the entries that hold a mesh, summed over the three
    // modes.
    ASSERT_EQ(renderer.GetLiveMeshCount(), static_cast<int32_t>(live.size())) << i;
    // A mesh that lives through several steps is added each time. The duplicates do no harm, as
    // each id is only looked up.
    seen.insert(seen.end(), live.begin(), live.end());
    // Every mesh ever made is alive exactly while an entry holds it.
    for (InstanceId id : seen)
      ASSERT_EQ(FindObjectByIdLocked(id) != nullptr, std::find(live.begin(), live.end(), id) != live.end()) << i;
  }
  EXPECT_GT(seen.size(), 50u);
  // The nodes refer to the meshes, so they are removed before the renderer destroys them.
  ClearNodes();
  renderer.Destroy();
  EXPECT_EQ(renderer.GetLiveMeshCount(), 0);
  for (InstanceId id : seen) EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
  // Destroy gives up the mode materials too, not just the meshes.
  EXPECT_EQ(renderer.GetModeMaterial(0), nullptr);
}

TEST_P(DetailRendererTest, BadDistancesAndATerrainWithoutSizeDrawNothing) {
  grid_->SetPrototypes({Quad(0.5f, 1.0f)});
  Paint(0, 0, 0, 64, 64, 2);
  Place(Vector3(32.0f, 1.0f, 20.0f), 0.0f);
  // NaN is in the list because it fails every comparison: a plain check for distance <= 0 would
  // let it through.
  for (float distance : {0.0f, -5.0f, std::nanf(""), -INFINITY}) {
    TerrainDetailRenderer& renderer = Renderer();
    ClearNodes();
    renderer.Render(*camera_, distance, 0, 1.0f);
    EXPECT_EQ(Nodes().Size(), 0u) << distance;
    EXPECT_EQ(renderer.GetLiveMeshCount(), 0) << distance;
  }
  // A NaN density is 0: the strong dither cells still draw.
  {
    TerrainDetailRenderer& renderer = Renderer();
    ClearNodes();
    renderer.Render(*camera_, 20.0f, 0, std::nanf(""));
    EXPECT_GT(Nodes().Size(), 0u);
  }
  // A terrain whose heightfield has no samples has no size (the range
  // would divide by it).
  auto* bare = ProduceObjectOfClass<TerrainDataAsset>();
  bare->Reset();
  owned_.push_back(bare);
  ASSERT_LE(bare->GetHeightfield().GetSize().x, 0.0f);
  bare->GetDetailGrid().SetResolution(64, 8);
  bare->GetDetailGrid().SetPrototypes({Quad(0.5f, 1.0f)});
  std::vector<int32_t> values(64 * 64, 2);
  ASSERT_TRUE(bare->GetDetailGrid().SetDetailLayer(0, 0, 64, 64, 0, values.data(), values.size()));
  // This renderer is local to the test, so it is destroyed on return, before TearDown frees the
  // terrain asset it was made for.
  TerrainDetailRenderer renderer(bare->GetInstanceId(), Vector3(0, 0, 0), -1);
  ClearNodes();
  renderer.Render(*camera_, 20.0f, 0, 1.0f);
  EXPECT_EQ(Nodes().Size(), 0u);
  EXPECT_EQ(renderer.GetLiveMeshCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, DetailRendererTest, ::testing::Values(Device::kDirect, Device::kQueued, Device::kGles2),
                         DeviceName);

// A quad shader the device does not support (no program it can run): the
// quads are never made or drawn, the meshes still are.
class DetailRendererWithoutQuadShader : public DetailRendererTest {
 public:
  void SetUp() override {
    // Set before the base SetUp, which would otherwise register the real quad shader under the
    // same name.
    skipShaders_ = true;
    DetailRendererTest::SetUp();
    // The only program is a GLES 2 variant, so the desktop device finds none it can run and the
    // shader counts as unsupported.
    shaders_->Add(
        "shader \"Vegetation/Grass\" {\n  alternative {\n    pass {\n      program vtx {\n        variant \"gles2\" {\n"
        "          text `!!GLES\nvoid main() { gl_Position = vec4(0.0); }\n`;\n        }\n      }\n    }\n  }\n"
        "  quiet_when_unsupported;\n}\n",
        kDetailQuadShaderName);
    // Starts at 1, as mode 0 has just been given the shader above.
    for (int m = 1; m < 3; ++m) shaders_->Add(ShaderFile(kShaderFiles[m]), kShaderNames[m]);
  }
};

TEST_P(DetailRendererWithoutQuadShader, NeverMakesOrDrawsQuads) {
  grid_->SetPrototypes({Quad(0.5f, 1.0f), Pebble(1)});
  Paint(0, 0, 0, 64, 64, 2);
  Paint(1, 0, 0, 64, 64, 1);
  TerrainDetailRenderer& renderer = Renderer();
  // The material for quads exists even though its shader cannot run, so a renderer that checked
  // only for a null material would still draw them.
  ASSERT_NE(renderer.GetModeMaterial(0), nullptr);
  ASSERT_FALSE(renderer.GetModeMaterial(0)->GetShader()->IsSupported());
  Place(Vector3(32.0f, 1.0f, 20.0f), 0.0f);
  renderer.Render(*camera_, 20.0f, 0, 1.0f);
  // The quad layer is painted over the whole grid, so an empty cache shows that the patches are
  // skipped before any mesh is made, not just left undrawn.
  EXPECT_TRUE(renderer.GetCache(0).empty());
  EXPECT_EQ(renderer.GetCounts().nodesByMode[0], 0);
  EXPECT_GT(renderer.GetCounts().nodesByMode[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, DetailRendererWithoutQuadShader, ::testing::Values(Device::kDirect, Device::kQueued),
                         DeviceName);

}  // namespace
}  // namespace orrery::terrain_test::terrain_detail_renderer_tests
