// The tree renderer on the desktop OpenGL device (Mesa), directly and
// through the queued device: which trees become meshes, whole billboard
// leaves and single billboards for a camera, the cross-fade, the cap on
// meshes, the four lights, the per-tree draws and their values, the tree
// rebuilds and inserts, destruction, the far list split into meshes of
// 16-bit indices, shadow casters, and pixels: a near tree against the
// same prefab drawn by a mesh renderer, a far tree's card against the quad
// the test projects and the atlas picture it samples itself, the fade band
// and the wind's bend.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TerrainShaderSupport.h"
#include "TerrainTestSupport.h"
#include "TreeTestSupport.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentBuilder.h"
#include "content/ContentTextFiles.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/LoadedObjectQueue.h"
#include "objectstore/LoadedObjectAwakening.h"
#include "core/math/RotationConversions.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ReportCapture.h"
#include "core/transform/TransformComponent.h"
#include "gfx/gl/gles/GlesEntryPoints.h"
#include "gfx/gl/gles2/Gles2RenderDevice.h"
#include "gfx/gl/opengl/GlWindowContextService.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "mesh/ImmediateDrawing.h"
#include "objectstore/ObjectDestruction.h"
#include "objectstore/SceneComponents.h"
#include "objectstore/SceneEntities.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/TransientRenderNode.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/VertexBatchLayout.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/RenderLoopServices.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/assets/ShaderNameRegistry.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/RendererPropertyBlockServices.h"
#include "terrain/TerrainInstanceRenderer.h"
#include "terrain/TerrainNames.h"
#include "terrain/WindSourceBehaviour.h"
#include "texture/ImageTexture.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TextureFormat.h"

namespace orrery::terrain_test::terrain_instance_renderer_tests {
namespace {

using testing::ReportCapture;

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;
constexpr float kTerrainSide = 1000.0f;

enum class Device { kDirect, kQueued, kGles2 };

std::string ShaderFile(const char* file) {
  std::string text;
  LabeledString error;
  EXPECT_TRUE(ReadExpandedTextFile(file, ORRERY_TEST_SHADER_FOLDER, text, error)) << error.CStr();
  return text;
}

struct Frame {
  std::vector<uint8_t> pixels;
  const uint8_t* At(int32_t x, int32_t y) const { return &pixels[static_cast<size_t>((y * kWidth + x) * 4)]; }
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
  // The mean x of the covered pixels in the rows from y0 to y1.
  double MeanX(int32_t y0, int32_t y1) const {
    double sum = 0.0;
    int32_t n = 0;
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        if (Covered(x, y)) sum += x, ++n;
    return n > 0 ? sum / n : -1.0;
  }
};

class InstanceRendererTest : public TerrainTest, public ::testing::WithParamInterface<Device> {
 public:
  void SetUp() override {
    TerrainTest::SetUp();
    // The nodes keep copies of the renderer's per-draw values, as the
    // player's start-up arranges.
    InstallRendererPropertyBlockServices();
    InstallMeshRenderServices();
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
    shaders_->Add(ShaderFile("vegetation-billboard.shader"), kBillboardShaderName);
    shaders_->Add(FlatTreeShaderText("Test/Flat Atlas", nullptr), "Test/Flat Atlas");
    treeShader_ = shaders_->Add(FlatTreeShaderText("Test/Flat Tree", "Test/Flat Atlas"), "Test/Flat Tree");
    ASSERT_TRUE(treeShader_->IsSupported());
    terrain_ = Terrain(33);
    terrain_->GetHeightfield().SetSize(Vector3(kTerrainSide, 10.0f, kTerrainSide));
    viewer_ = CreateNamedEntity("Viewer");
    camera_ = static_cast<CameraComponent*>(AddComponentOfClass(*viewer_, CameraComponent::kClassId, nullptr, nullptr));
    ASSERT_NE(camera_, nullptr);
    camera_->SetFieldOfView(60.0f);
    camera_->SetNearClip(0.5f);
    camera_->SetFarClip(2000.0f);
    Place(Vector3(500.0f, 2.0f, 0.0f), 0.0f);
  }
  void TearDown() override {
    // The render thread done with every queued draw before anything goes.
    renderer_.reset();
    if (device_ != nullptr) device_->FlushAndWait();
    DestroyTransientNodes(camera_ != nullptr ? camera_->GetTransientNodes() : GetRendererScene().GetTransientNodes(),
                          0);
    terrain_->GetInstanceSet().SetPrototypes({});
    for (MaterialAsset* material : materials_) DestroyObjectAndFree(material);
    for (EntityObject* light : lights_) DestroyObjectNow(light);
    if (viewer_ != nullptr) DestroyObjectNow(viewer_);
    shaders_.reset();
    // Shaders and meshes before the device that holds their programs.
    for (ObjectBase* object : owned_) DestroyObjectAndFree(object);
    owned_.clear();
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
  // The viewer at `eye`, turned by `pitch` radians about x (positive looks
  // down), looking along +z.
  void Place(const Vector3& eye, float pitch) {
    auto* t = static_cast<TransformComponent*>(viewer_->FindComponentOfClass(TransformComponent::kClassId));
    t->SetLocalPosition(eye);
    t->SetLocalRotation(EulerToQuaternion(Vector3(pitch, 0.0f, 0.0f)));
  }
  MaterialAsset* Material(ShaderAsset* shader, const float color[4]) {
    MaterialAsset* material = MaterialAsset::CreateForShader(shader, 0);
    material->SetColor(MakePropertyNameId("tint"), color);
    materials_.push_back(material);
    return material;
  }
  // Prototypes of flat triangles 8 high with the given colours.
  void UseTriangles(const std::vector<std::vector<float>>& colors, int32_t materialsEach = 1) {
    std::vector<TerrainInstancePrototype> prototypes;
    for (const std::vector<float>& c : colors) {
      std::vector<MaterialAsset*> list;
      for (int32_t m = 0; m < materialsEach; ++m) list.push_back(Material(treeShader_, c.data()));
      MeshAsset* mesh = MakeTriangleMesh(-2.0f, 2.0f, 0.0f, 8.0f, 2.0f);
      owned_.push_back(mesh);
      EntityObject* prefab = MakeTreePrefab(mesh, list);
      entities_.push_back(prefab);
      TerrainInstancePrototype prototype;
      prototype.prototype = ObjectRef(prefab->GetInstanceId());
      prototype.extraFactor = 1.0f;
      prototypes.push_back(prototype);
    }
    terrain_->GetInstanceSet().SetPrototypes(prototypes);
  }
  static TerrainInstanceRecord Tree(float x, float z, int32_t prototype = 0, float scaleXZ = 1.0f,
                                    float scaleY = 1.0f) {
    TerrainInstanceRecord r;
    r.position = Vector3(x / kTerrainSide, 0.0f, z / kTerrainSide);
    r.scaleXZ = scaleXZ;
    r.scaleY = scaleY;
    r.color = ColorRGBA32{255, 255, 255, 255};
    r.colorFactor = ColorRGBA32{255, 255, 255, 255};
    r.prototypeIndex = prototype;
    return r;
  }
  void SetTrees(const std::vector<TerrainInstanceRecord>& trees) { terrain_->GetInstanceSet().instances = trees; }
  TerrainInstanceRenderer& Renderer(int32_t lightmap = -1) {
    renderer_ = std::make_unique<TerrainInstanceRenderer>(&terrain_->GetInstanceSet(), Vector3(0, 0, 0), lightmap);
    return *renderer_;
  }
  GrowableArray<TransientRenderNode*>& Nodes() { return camera_->GetTransientNodes(); }
  void ClearNodes() { DestroyTransientNodes(Nodes(), 0); }
  InstanceRenderRequest Request(float meshDistance, float billboardDistance, float fade, int32_t maxMeshes = 1000) {
    InstanceRenderRequest request;
    request.camera = camera_;
    request.meshDistance = meshDistance;
    request.billboardDistance = billboardDistance;
    request.crossFadeLength = fade;
    request.maxMeshInstances = maxMeshes;
    request.layer = 0;
    return request;
  }
  // Every submitted node drawn with its material's first pass and its
  // property block, in the viewer's view, on black; then read back.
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
      if (mesh == nullptr || material == nullptr) continue;
      d.SetViewMatrix(camera_->GetWorldToCameraMatrix().m);
      d.SetWorldMatrix(nodes[i]->worldMatrix.m);
      const VertexBatchLayout* layout = material->ApplyPass(0, 0, true);
      EXPECT_NE(layout, nullptr);
      if (layout == nullptr) continue;
      d.SetPropertyOverrides(nodes[i]->propertyOverrides);
      DrawMeshSubset(*layout, *mesh, nodes[i]->submeshIndex);
      d.SetPropertyOverrides(nullptr);
    }
    d.EndFrame();
    Frame frame;
    frame.pixels.assign(static_cast<size_t>(kWidth * kHeight * 4), 0);
    EXPECT_TRUE(d.CopyPixelsToImage(0, 0, kWidth, kHeight, reinterpret_cast<ImageReference*>(frame.pixels.data())));
    return frame;
  }
  int32_t CountNodesWithMaterial(MaterialAsset* material) {
    int32_t n = 0;
    for (uint32_t i = 0; i < Nodes().Size(); ++i) n += Nodes()[i]->material == material ? 1 : 0;
    return n;
  }
  LightComponent* AddLight(const Vector3& euler, const ColorRGBA& color, float intensity) {
    EntityObject* entity = CreateNamedEntity("Light");
    lights_.push_back(entity);
    auto* light = static_cast<LightComponent*>(AddComponentOfClass(*entity, LightComponent::kClassId, nullptr, nullptr));
    light->SetType(1);
    light->SetColor(color);
    light->SetIntensity(intensity);
    auto* t = static_cast<TransformComponent*>(entity->FindComponentOfClass(TransformComponent::kClassId));
    t->SetLocalRotation(EulerToQuaternion(euler));
    return light;
  }

  RenderDevice* device_ = nullptr;
  const GlWindowContextService* savedContext_ = nullptr;
  const GlesWindowService* savedWindow_ = nullptr;
  int32_t colorTexture_ = 0;
  TargetSurfaceHandle color_ = nullptr;
  TargetSurfaceHandle depth_ = nullptr;
  std::unique_ptr<TestShaders> shaders_;
  ShaderAsset* treeShader_ = nullptr;
  TerrainDataAsset* terrain_ = nullptr;
  EntityObject* viewer_ = nullptr;
  CameraComponent* camera_ = nullptr;
  std::vector<MaterialAsset*> materials_;
  std::vector<EntityObject*> lights_;
  std::unique_ptr<TerrainInstanceRenderer> renderer_;
};

const std::vector<float> kGreen = {0.0f, 1.0f, 0.0f, 1.0f};
const std::vector<float> kRed = {1.0f, 0.0f, 0.0f, 1.0f};

TEST_P(InstanceRendererTest, TheBuiltInVegetationShadersRunOnTheDevice) {
  ReportCapture reports;
  const std::pair<const char*, const char*> files[] = {{"vegetation-leaves-atlas.shader", "Vegetation/Leaves Atlas"},
                                                       {"vegetation-bark-atlas.shader", "Vegetation/Bark Atlas"},
                                                       {"vegetation-leaves.shader", "Vegetation/Leaves"},
                                                       {"vegetation-bark.shader", "Vegetation/Bark"}};
  for (const auto& [file, name] : files) {
    ShaderAsset* shader = shaders_->Add(ShaderFile(file), name);
    EXPECT_TRUE(shader->IsSupported()) << file;
  }
  EXPECT_TRUE(GetShaderNameRegistry()->FindShader(kBillboardShaderName)->IsSupported());
  // Each tree shader finds its atlas picture under the dependency key.
  for (const char* name : {"Vegetation/Leaves", "Vegetation/Bark"}) {
    ShaderAsset* shader = GetShaderNameRegistry()->FindShader(name);
    ASSERT_NE(shader, nullptr);
    ShaderAsset* atlas = shader->FindDependencyShader(kTreeAtlasDependency);
    ASSERT_NE(atlas, nullptr) << name;
    EXPECT_EQ(std::string(atlas->GetName()), std::string(name) + " Atlas");
  }
  EXPECT_EQ(reports.Count(), 0u) << (reports.Count() > 0 ? reports.Reports()[0].text : "");
}

TEST_P(InstanceRendererTest, WithoutMaterialsNothingIsMadeOrDrawn) {
  terrain_->GetInstanceSet().prototypes.resize(1);
  terrain_->GetInstanceSet().RefreshPrototypeRuntime();
  SetTrees({Tree(500, 20)});
  const size_t before = GetInstanceIdMapSize();
  TerrainInstanceRenderer& renderer = Renderer();
  EXPECT_FALSE(renderer.DrawsAnything());
  EXPECT_EQ(renderer.GetTree(), nullptr);
  EXPECT_EQ(renderer.GetAtlas(), nullptr);
  renderer.RenderInstances(Request(100, 500, 10));
  EXPECT_EQ(Nodes().Size(), 0u);
  EXPECT_EQ(GetInstanceIdMapSize(), before);
}

// Without the billboard shader one message is logged and far trees are
// simply not drawn: the trees within the mesh distance are meshes.
TEST_P(InstanceRendererTest, AMissingBillboardShaderIsLoggedOnceAndOnlyMeshesAreDrawn) {
  shaders_.reset();
  shaders_ = std::make_unique<TestShaders>();
  shaders_->Add(FlatTreeShaderText("Test/Flat Atlas", nullptr), "Test/Flat Atlas");
  treeShader_ = shaders_->Add(FlatTreeShaderText("Test/Flat Tree", "Test/Flat Atlas"), "Test/Flat Tree");
  ASSERT_EQ(GetShaderNameRegistry()->FindShader(kBillboardShaderName), nullptr);
  UseTriangles({kGreen});
  std::vector<TerrainInstanceRecord> trees;
  for (int32_t i = 0; i < 15; ++i) trees.push_back(Tree(500.0f, 10.0f + 20.0f * i));
  SetTrees(trees);
  ReportCapture reports;
  TerrainInstanceRenderer& renderer = Renderer();
  for (int frame = 0; frame < 3; ++frame) {
    renderer.RenderInstances(Request(100, 250, 20));
    EXPECT_EQ(renderer.GetCounts().meshInstances, 5);
    EXPECT_EQ(renderer.GetCounts().farBillboards, 0);
    EXPECT_EQ(renderer.GetCounts().leafBillboardNodes, 0);
    for (uint32_t i = 0; i < Nodes().Size(); ++i) EXPECT_TRUE(Nodes()[i]->castShadows);
    ClearNodes();
  }
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_NE(std::string(reports.Reports()[0].text).find("billboard shader"), std::string::npos);
}

// A prefab whose mesh is destroyed under its run-time record: its trees
// are skipped, the others drawn.
TEST_P(InstanceRendererTest, TreesWhosePrototypeMeshNoLongerResolvesAreSkipped) {
  UseTriangles({kGreen, kRed});
  SetTrees({Tree(500, 20, 0), Tree(501, 25, 1), Tree(499, 30, 0)});
  TerrainInstanceRenderer& renderer = Renderer();
  auto* mesh = FindLoadedObject(terrain_->GetInstanceSet().prototypeRuntime[1].mesh);
  ASSERT_NE(mesh, nullptr);
  owned_.erase(std::find(owned_.begin(), owned_.end(), mesh));
  DestroyObjectAndFree(mesh);
  renderer.RenderInstances(Request(100, 250, 0));
  EXPECT_EQ(renderer.GetCounts().meshNodes, 2);
  for (uint32_t i = 0; i < Nodes().Size(); ++i)
    EXPECT_EQ(Nodes()[i]->material, terrain_->GetInstanceSet().prototypeRuntime[0].GetMeshMaterial(0));
}

// A row of trees straight ahead along z at 10, 30, ..., 290.
std::vector<TerrainInstanceRecord> Row() {
  std::vector<TerrainInstanceRecord> trees;
  for (int32_t i = 0; i < 15; ++i) trees.push_back(InstanceRendererTest::Tree(500.0f, 10.0f + 20.0f * i));
  return trees;
}

struct DistanceCase {
  const char* name;
  float mesh, billboard, fade;
  bool atlas;
  int32_t maxMeshes;
  int32_t meshes, farBillboards;
};

// One leaf of 15 trees ahead: which become meshes and which single
// billboards (the leaf straddles the mesh range).
TEST_P(InstanceRendererTest, DistancesPickMeshesAndBillboardsAsTheCasesSay) {
  const DistanceCase cases[] = {
      {"MeshesNearBillboardsBeyond", 100, 250, 0, true, 1000, 5, 7},
      {"AMeshDistancePastTheBillboardDistanceDrawsMeshesOnly", 400, 250, 30, true, 1000, 12, 0},
      {"TheFadeBandHoldsMeshesAndTheirCards", 100, 250, 40, true, 1000, 7, 7},
      {"WithoutAnAtlasMeshesOnlyAndNothingBeyond", 100, 250, 40, false, 1000, 5, 0},
      {"TheFarthestSurplusBecomesBillboards", 200, 250, 0, true, 3, 3, 9},
      {"WithoutAnAtlasTheSurplusGoes", 200, 250, 0, false, 3, 3, 0},
  };
  UseTriangles({kGreen});
  SetTrees(Row());
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetRenderTexturesEnabled(c.atlas);
    TerrainInstanceRenderer& renderer = Renderer();
    renderer.RenderInstances(Request(c.mesh, c.billboard, c.fade, c.maxMeshes));
    EXPECT_EQ(renderer.GetCounts().meshInstances, c.meshes);
    EXPECT_EQ(renderer.GetCounts().farBillboards, c.farBillboards);
    EXPECT_EQ(renderer.GetAtlas()->IsUsable(), c.atlas);
    // The meshes are the nearest ones.
    for (const TerrainInstanceRecord& near : renderer.GetNearInstances())
      EXPECT_LT(near.sortDistance, std::pow(10.0f + 20.0f * c.meshes, 2.0f) + 1.0f);
    ClearNodes();
    renderer_.reset();
    SetRenderTexturesEnabled(true);
  }
}

TEST_P(InstanceRendererTest, AFadeLengthOfZeroDrawsEveryNearTreeOpaqueAndAFadingOneCastsNoShadow) {
  UseTriangles({kGreen});
  SetTrees(Row());
  TerrainInstanceRenderer& renderer = Renderer();
  renderer.RenderInstances(Request(100, 250, 0));
  ASSERT_EQ(renderer.GetCounts().meshNodes, 5);
  for (uint32_t i = 0; i < Nodes().Size(); ++i)
    if (Nodes()[i]->material != renderer.GetBillboardMaterial()) {
      EXPECT_TRUE(Nodes()[i]->castShadows) << i;
      EXPECT_TRUE(Nodes()[i]->receiveShadows) << i;
    }
  ClearNodes();
  renderer.RenderInstances(Request(100, 250, 40));
  int32_t opaque = 0, fading = 0;
  for (uint32_t i = 0; i < Nodes().Size(); ++i) {
    if (Nodes()[i]->material == renderer.GetBillboardMaterial()) continue;
    (Nodes()[i]->castShadows ? opaque : fading) += 1;
    EXPECT_EQ(Nodes()[i]->castShadows, Nodes()[i]->receiveShadows);
  }
  // Trees at 10 .. 110 are within 100 + 40 - a whole fade step of 1.
  EXPECT_EQ(opaque, 5);
  EXPECT_EQ(fading, 2);
}

TEST_P(InstanceRendererTest, OnlyTheFirstFourLightsReachTheShadersAndUnusedSlotsAreZero) {
  UseTriangles({kGreen});
  SetTrees(Row());
  TerrainInstanceRenderer& renderer = Renderer();
  MaterialPropertySheet* global = GetGlobalPropertySheet();
  ASSERT_NE(global, nullptr);
  std::vector<LightComponent*> lights;
  for (int32_t i = 0; i < 5; ++i) lights.push_back(AddLight(Vector3(0.1f * i, 0.0f, 0.0f), ColorRGBA(1, 0.5f, 0.25f, 1), 1.0f + i));
  InstanceRenderRequest request = Request(100, 250, 0);
  const LightComponent* const* list = const_cast<const LightComponent* const*>(lights.data());
  request.lights = list;
  request.lightCount = 5;
  renderer.RenderInstances(request);
  for (int32_t i = 0; i < 4; ++i) {
    const float* c = global->FindVector(MakePropertyNameId(kTreeLightColorProperties[i]));
    const float* d = global->FindVector(MakePropertyNameId(kTreeLightDirectionProperties[i]));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_FLOAT_EQ(c[0], 1.0f + i);
    EXPECT_FLOAT_EQ(c[1], 0.5f * (1.0f + i));
    // Towards the light: the negated forward axis.
    EXPECT_NEAR(d[1], std::sin(0.1f * i), 1e-5f);
    EXPECT_NEAR(d[2], -std::cos(0.1f * i), 1e-5f);
    EXPECT_EQ(d[3], 0.0f);
  }
  ClearNodes();
  request.lightCount = 2;
  renderer.RenderInstances(request);
  for (int32_t i = 2; i < 4; ++i) {
    const float* c = global->FindVector(MakePropertyNameId(kTreeLightColorProperties[i]));
    ASSERT_NE(c, nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[k], 0.0f);
  }
}

// One tree of a prototype with three materials on a mesh of two sub-meshes:
// two draws, each with its material clone, the raised bounds, the lightmap
// index and the per-draw values.
TEST_P(InstanceRendererTest, ANearTreeIsOneDrawPerSubMeshWithAMaterialAndItsValues) {
  UseTriangles({kGreen}, 3);
  auto* mesh = static_cast<MeshAsset*>(FindLoadedObject(terrain_->GetInstanceSet().prototypeRuntime[0].mesh));
  ASSERT_NE(mesh, nullptr);
  const uint16_t indices[3] = {0, 1, 2};
  mesh->SetSubMeshCount(2);
  mesh->SetIndices(indices, 3, 1, kMeshTriangles, MeshAsset::kIndices16Bit);
  mesh->SetLocalBounds(CenterExtentBox(Vector3(1.0f, 4.0f, 0.5f), Vector3(2.0f, 4.0f, 2.0f)));
  terrain_->GetInstanceSet().RefreshPrototypeRuntime();
  TerrainInstanceRecord tree = Tree(500, 40, 0, 2.0f, 1.5f);
  tree.color = ColorRGBA32{255, 128, 0, 255};
  tree.colorFactor = ColorRGBA32{255, 255, 127, 255};
  SetTrees({tree});
  for (int32_t lightmap : {-1, 3}) {
    SCOPED_TRACE(lightmap);
    TerrainInstanceRenderer& renderer = Renderer(lightmap);
    renderer.RenderInstances(Request(100, 250, 0));
    const TerrainInstancePrototypeRuntime& record = terrain_->GetInstanceSet().prototypeRuntime[0];
    ASSERT_EQ(Nodes().Size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      TransientRenderNode* node = Nodes()[i];
      EXPECT_EQ(node->submeshIndex, static_cast<int32_t>(i));
      EXPECT_EQ(node->material, record.GetMeshMaterial(i));
      EXPECT_EQ(node->GetLightmapIndex(), lightmap == -1 ? -1 : 254);
      EXPECT_NEAR(node->worldMatrix.m[12], 500.0f, 1e-3f);
      EXPECT_NEAR(node->worldMatrix.m[14], 40.0f, 1e-3f);
      // Extent scaled by (2, 1.5, 2), centre raised by 4 x 0.5.
      EXPECT_FLOAT_EQ(node->localBounds.extent.x, 4.0f);
      EXPECT_FLOAT_EQ(node->localBounds.extent.y, 6.0f);
      EXPECT_FLOAT_EQ(node->localBounds.center.y, 6.0f);
      EXPECT_FLOAT_EQ(node->localBounds.center.x, 1.0f);
      const PropertyValueBlock* block = node->propertyOverrides;
      ASSERT_NE(block, nullptr);
      const auto find = [&](const char* name) -> const float* {
        for (uint32_t e = 0; e < block->GetEntryCount(); ++e)
          if (block->GetEntry(e).id == MakePropertyNameId(name)) return block->GetValues(block->GetEntry(e));
        return nullptr;
      };
      const float* color = find(kTreeColorProperty);
      ASSERT_NE(color, nullptr);
      // (color x (factor + 1)) >> 8: 255, 128, 0 -> 255, 128, 0 over 255.
      EXPECT_FLOAT_EQ(color[1], 1.0f * 128.0f / 255.0f);
      EXPECT_FLOAT_EQ(color[2], 0.0f);
      const float* scale = find(kTreeScaleProperty);
      ASSERT_NE(scale, nullptr);
      EXPECT_EQ(scale[0], 2.0f);
      EXPECT_EQ(scale[1], 1.5f);
      EXPECT_EQ(scale[3], 1.0f);
      const float* fade = find(kTreeFadeProperty);
      ASSERT_NE(fade, nullptr);
      EXPECT_EQ(fade[0], 1.0f);
      const float* cutoff = find(kTreeMaterialFloatProperty);
      ASSERT_NE(cutoff, nullptr);
      EXPECT_FLOAT_EQ(cutoff[0], 0.5f);  // k over the record's factor: the material's cut-off
      const float* bend = find(kTreeBendProperty);
      ASSERT_NE(bend, nullptr);
      for (int k = 0; k < 16; ++k) EXPECT_NEAR(bend[k], (k % 5 == 0) ? 1.0f : 0.0f, 1e-5f);
      ASSERT_NE(find(kWindPropertyName), nullptr);
      ASSERT_NE(find(kTreeViewProperty), nullptr);
    }
    ClearNodes();
  }
}

TEST_P(InstanceRendererTest, RebuildsAndInsertsReplaceTheTreeAndADestroyLeavesNothing) {
  UseTriangles({kGreen});
  SetTrees({});
  const size_t before = GetInstanceIdMapSize();
  TerrainInstanceRenderer& renderer = Renderer();
  EXPECT_EQ(renderer.GetTree(), nullptr);
  // No tree yet: an insert builds one from the whole set.
  TerrainInstanceSet& set = terrain_->GetInstanceSet();
  std::vector<TerrainInstanceRecord> trees;
  for (int32_t i = 0; i < 1000; ++i) trees.push_back(Tree(100.0f + 0.5f * i, 600.0f));
  set.instances = trees;
  renderer.AddInstanceToTree(trees.back());
  ASSERT_NE(renderer.GetTree(), nullptr);
  EXPECT_FALSE(renderer.GetTree()->IsLeaf());
  // Far away: every leaf a billboard mesh.
  renderer.RenderInstances(Request(50, 1000, 0));
  EXPECT_GT(renderer.GetCounts().leafBillboardNodes, 0);
  ClearNodes();
  // Everything gone: the tree and the leaves' meshes with it.
  set.instances.clear();
  renderer.RebuildTree(kInstanceLeafSize);
  EXPECT_EQ(renderer.GetTree(), nullptr);
  EXPECT_TRUE(renderer.GetBillboardNodes().empty());
  renderer.RenderInstances(Request(50, 1000, 0));
  EXPECT_EQ(Nodes().Size(), 0u);
  // A full leaf: 1000 at one point never split, the next insert rebuilds.
  set.instances.assign(1000, Tree(300, 600));
  renderer.RebuildTree(kInstanceLeafSize);
  ASSERT_NE(renderer.GetTree(), nullptr);
  const TerrainInstanceTreeNode* first = renderer.GetTree();
  EXPECT_EQ(first->instances.size(), 1000u);
  set.instances.push_back(Tree(300, 600));
  renderer.AddInstanceToTree(set.instances.back());
  EXPECT_EQ(renderer.GetTree()->instances.size(), 1001u);
  renderer.RenderInstances(Request(50, 1000, 0));
  EXPECT_EQ(renderer.GetCounts().leafBillboardNodes, 1);
  ClearNodes();
  renderer.Destroy();
  EXPECT_EQ(renderer.GetTree(), nullptr);
  EXPECT_EQ(renderer.GetAtlas(), nullptr);
  EXPECT_EQ(GetInstanceIdMapSize(), before);
}

// 40,000 single billboards (the surplus over the mesh cap): the far list
// is split into meshes of at most 16,384 quads, and every index of each
// stays within its own vertices.
TEST_P(InstanceRendererTest, FortyThousandSingleBillboardsAreSplitIntoMeshesOf16BitIndices) {
  UseTriangles({kGreen});
  // 40,001 trees at one spot within the mesh distance: one leaf that
  // cannot split, resolved tree by tree, and all but one over the cap.
  SetTrees(std::vector<TerrainInstanceRecord>(40001, Tree(500, 50)));
  TerrainInstanceRenderer& renderer = Renderer();
  renderer.RenderInstances(Request(100, 400, 0, 1));
  EXPECT_EQ(renderer.GetCounts().farBillboards, 40000);
  ASSERT_EQ(renderer.GetFarBillboardMeshes().size(), 3u);
  EXPECT_EQ(renderer.GetCounts().farBillboardNodes, 3);
  size_t quads = 0;
  for (InstanceId id : renderer.GetFarBillboardMeshes()) {
    auto* mesh = static_cast<MeshAsset*>(FindLoadedObject(id));
    ASSERT_NE(mesh, nullptr);
    EXPECT_LE(mesh->GetVertexCount(), 4u * kFarBillboardsPerMesh);
    EXPECT_EQ(mesh->GetIndexCount(), mesh->GetVertexCount() / 4 * 6);
    const uint16_t* indices = mesh->GetSubMeshIndexPointer(0);
    uint32_t largest = 0;
    for (uint32_t i = 0; i < mesh->GetIndexCount(); ++i) largest = std::max<uint32_t>(largest, indices[i]);
    EXPECT_EQ(largest + 1, mesh->GetVertexCount());
    quads += mesh->GetVertexCount() / 4;
  }
  EXPECT_EQ(quads, 40000u);
  ClearNodes();
  // Fewer the next frame: the spare meshes go.
  terrain_->GetInstanceSet().instances.resize(101);
  renderer.RebuildTree(kInstanceLeafSize);
  renderer.RenderInstances(Request(100, 400, 0, 1));
  EXPECT_EQ(renderer.GetFarBillboardMeshes().size(), 1u);
  ClearNodes();
  // A leaf that cannot split and holds more than one mesh's quads is never
  // drawn whole: its trees go to the far list, split the same way.
  SetTrees(std::vector<TerrainInstanceRecord>(20000, Tree(500, 300)));
  renderer.RebuildTree(kInstanceLeafSize);
  renderer.RenderInstances(Request(100, 400, 0, 1));
  EXPECT_EQ(renderer.GetCounts().leafBillboardNodes, 0);
  EXPECT_EQ(renderer.GetCounts().farBillboards, 20000);
  EXPECT_EQ(renderer.GetFarBillboardMeshes().size(), 2u);
}

// Per frame along a scripted camera path over a seeded forest: the leaves
// drawn whole keep their meshes while they stay in billboard range, lose
// them at the end of the render that stops using them, and are sorted
// again only when the camera changes region around them.
TEST_P(InstanceRendererTest, LeafMeshesLiveWhileInRangeAndAreSortedOnlyOnARegionChange) {
  UseTriangles({kGreen, kRed});
  std::mt19937 random(117);
  std::uniform_real_distribution<float> spot(0.0f, kTerrainSide);
  std::vector<TerrainInstanceRecord> trees;
  for (int32_t i = 0; i < 6000; ++i) trees.push_back(Tree(spot(random), spot(random), i % 2));
  SetTrees(trees);
  TerrainInstanceRenderer& renderer = Renderer();
  struct Step {
    float z;
    float pitch;
  };
  // Forward along z, then back; looking slightly down.
  const Step path[] = {{0, 0.05f}, {0, 0.05f}, {5, 0.05f}, {150, 0.05f}, {150, 0.05f}, {600, 0.05f}, {0, 0.05f}};
  int32_t live = 0;
  for (const Step& step : path) {
    Place(Vector3(500.0f, 20.0f, step.z), step.pitch);
    renderer.RenderInstances(Request(60, 300, 10, 200));
    const InstanceRenderCounts& counts = renderer.GetCounts();
    // Every leaf drawn whole has a mesh: built now, or kept from before.
    EXPECT_EQ(counts.leafBillboardNodes, static_cast<int32_t>(renderer.GetBillboardNodes().size()));
    EXPECT_EQ(counts.leafBillboardNodes, live + counts.leafMeshesBuilt - counts.leafMeshesFreed);
    EXPECT_LE(counts.meshInstances, 200);
    live = counts.leafBillboardNodes;
    ClearNodes();
  }
  // The same place twice: nothing built, freed or sorted the second time.
  Place(Vector3(500.0f, 20.0f, 300.0f), 0.05f);
  renderer.RenderInstances(Request(60, 300, 10, 200));
  ClearNodes();
  renderer.RenderInstances(Request(60, 300, 10, 200));
  EXPECT_EQ(renderer.GetCounts().leafMeshesBuilt, 0);
  EXPECT_EQ(renderer.GetCounts().leafMeshesFreed, 0);
  EXPECT_EQ(renderer.GetCounts().leafSorts, 0);
  EXPECT_GT(renderer.GetCounts().leafBillboardNodes, 0);
  ClearNodes();
  // A small step within every leaf's region sorts nothing either.
  Place(Vector3(500.5f, 20.0f, 300.5f), 0.05f);
  renderer.RenderInstances(Request(60, 300, 10, 200));
  EXPECT_LE(renderer.GetCounts().leafSorts, 2);
}

TEST_P(InstanceRendererTest, TreesOutsideTheViewWithinTheShadowDistanceAreCastersCappedByDistance) {
  UseTriangles({kGreen});
  // In view ahead; behind the camera at 10, 15, 20 (out of view, their
  // shadows reaching into it); far behind, past the shadow distance.
  SetTrees({Tree(500, 100), Tree(500, -10), Tree(500, -15), Tree(500, -20), Tree(500, -400)});
  Place(Vector3(500.0f, 2.0f, 0.0f), 0.0f);
  // Shining ahead and down from behind the camera.
  LightComponent* sun = AddLight(Vector3(0.25f, 0.0f, 0.0f), ColorRGBA(1, 1, 1, 1), 1.0f);
  TerrainInstanceRenderer& renderer = Renderer();
  renderer.RenderInstances(Request(100, 500, 0));
  ClearNodes();
  renderer.RenderShadowCasters(*sun, *camera_, 100.0f, 10, 0);
  EXPECT_EQ(renderer.GetCounts().shadowCasters, 3);
  for (uint32_t i = 0; i < Nodes().Size(); ++i) {
    EXPECT_TRUE(Nodes()[i]->castShadows);
    EXPECT_LT(Nodes()[i]->worldMatrix.m[14], 0.0f);
  }
  ClearNodes();
  // The cap keeps the nearest.
  renderer.RenderShadowCasters(*sun, *camera_, 100.0f, 2, 0);
  ASSERT_EQ(renderer.GetCounts().shadowCasters, 2);
  for (uint32_t i = 0; i < Nodes().Size(); ++i) EXPECT_GT(Nodes()[i]->worldMatrix.m[14], -17.0f);
}

// --- Pixels ---

// A near tree drawn by the renderer (no wind, opaque) covers the pixels
// the same prefab covers drawn at the same place by a mesh renderer's
// draw: the mesh at the world position with the material.
TEST_P(InstanceRendererTest, ANearTreeMatchesTheSamePrefabDrawnAsAnOrdinaryMesh) {
  UseTriangles({kGreen});
  Place(Vector3(500.0f, 4.0f, 0.0f), 0.0f);
  SetTrees({Tree(502, 14)});
  TerrainInstanceRenderer& renderer = Renderer();
  renderer.RenderInstances(Request(100, 250, 0));
  ASSERT_EQ(renderer.GetCounts().meshNodes, 1);
  const Frame trees = Draw();
  ClearNodes();
  // The second path: a plain node of the prefab's mesh and material.
  Matrix4x4 world;
  world.SetTranslate(Vector3(502.0f, 0.0f, 14.0f));
  const TerrainInstancePrototypeRuntime& record = terrain_->GetInstanceSet().prototypeRuntime[0];
  SubmitRenderNode(new TransientRenderNode(world, FindLoadedObject(record.mesh), materials_[0], 0, true, true, 0),
                   camera_);
  const Frame plain = Draw();
  ASSERT_GT(plain.CoveredCount(), 100);
  int32_t differing = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      for (int k = 0; k < 3; ++k) differing += std::abs(trees.At(x, y)[k] - plain.At(x, y)[k]) > 3 ? 1 : 0;
  EXPECT_EQ(differing, 0);
}

// A device without programs draws a tree shader's fixed-function pass,
// which reads none of the tree renderer's values: the tree's scales (and
// bend) come in its world matrix there, so that it covers the pixels the
// program path covers for the same tree, and not those of the prototype at
// unit size.
constexpr const char* kFixedFunctionTreeShader = R"(shader "Test/Fixed Tree" {
  params { tint "Tint" color = (1, 1, 1, 1); }
  alternative {
    pass {
      cull off;
      color (0, 1, 0, 1);
    }
  }
})";

TEST_P(InstanceRendererTest, ATreeDrawnWithoutProgramsHasItsScalesInItsWorldMatrix) {
  Place(Vector3(500.0f, 6.0f, 0.0f), 0.0f);
  const TerrainInstanceRecord tree = Tree(501, 30, 0, 2.0f, 1.5f);
  UseTriangles({kGreen});
  SetTrees({tree});
  Renderer().RenderInstances(Request(100, 250, 0));
  ASSERT_EQ(renderer_->GetCounts().meshNodes, 1);
  const Frame programmed = Draw();
  ClearNodes();
  ASSERT_GT(programmed.CoveredCount(), 100);

  treeShader_ = shaders_->Add(kFixedFunctionTreeShader, "Test/Fixed Tree");
  ASSERT_TRUE(treeShader_->IsSupported());
  UseTriangles({kGreen});
  SetTrees({tree});
  Renderer().RenderInstances(Request(100, 250, 0));
  ASSERT_EQ(Nodes().Size(), 1u);
  // The triangle's tip (0, 8, 0) lands 12 above the tree's foot; its
  // corner (2, 0, 0) 4 to the side; the bounds are the prototype's own.
  const TransientRenderNode* node = Nodes()[0];
  const Vector3 tip = node->worldMatrix.MultiplyPoint3(Vector3(0.0f, 8.0f, 0.0f));
  const Vector3 corner = node->worldMatrix.MultiplyPoint3(Vector3(2.0f, 0.0f, 0.0f));
  EXPECT_NEAR(tip.x, 501.0f, 1e-3f);
  EXPECT_NEAR(tip.y, 12.0f, 1e-3f);
  EXPECT_NEAR(tip.z, 30.0f, 1e-3f);
  EXPECT_NEAR(corner.x, 505.0f, 1e-3f);
  EXPECT_NEAR(corner.y, 0.0f, 1e-3f);
  const TerrainInstancePrototypeRuntime& record = terrain_->GetInstanceSet().prototypeRuntime[0];
  EXPECT_EQ(node->localBounds.extent.y, record.boundsExtent.y);
  EXPECT_EQ(node->localBounds.center.y, record.boundsCenter.y);
  const Frame fixed = Draw();
  int32_t differing = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) differing += fixed.Covered(x, y) != programmed.Covered(x, y) ? 1 : 0;
  EXPECT_LE(differing, programmed.CoveredCount() / 100) << fixed.CoveredCount() << " covered, "
                                                         << programmed.CoveredCount() << " by the program";
}

// A far tree's card: the test projects the quad from the corner offsets
// and the atlas camera's basis, reads the atlas back and samples the
// cell's picture; pixels well outside the quad stay black, pixels well
// inside show the atlas texel (background texels, alpha 0, are cut).
TEST_P(InstanceRendererTest, AFarTreesCardCoversTheProjectedQuadAndShowsItsAtlasPicture) {
  UseTriangles({kGreen});
  Place(Vector3(500.0f, 4.0f, 0.0f), 0.0f);
  SetTrees({Tree(501, 25)});
  TerrainInstanceRenderer& renderer = Renderer();
  renderer.RenderInstances(Request(5, 400, 0));
  ASSERT_EQ(renderer.GetCounts().farBillboards + renderer.GetCounts().leafBillboardNodes, 1);
  const Frame frame = Draw();
  const TerrainBillboardAtlas& atlas = *renderer.GetAtlas();
  const int32_t atlasWidth = atlas.GetWidth();
  RenderTargetTexture::SetActive(atlas.GetTexture(), 0, -1, 0);
  auto* image = ProduceObjectOfClass<ImageTexture>(0, kLabelTextureAssets);
  image->Reset();
  owned_.push_back(image);
  ASSERT_TRUE(image->InitTexture(atlasWidth, kAtlasCellHeight, kFormatARGB32, 0, 1));
  image->ReadPixels(0, 0, 0, atlasWidth, kAtlasCellHeight, 0, 0, false, false);
  RenderTargetTexture::SetActive(nullptr, 0, -1, kActivateKeepViewport);
  device_->BindTargetSurfacesSimple(1, &color_, depth_, 0);
  // The quad as the test reckons it: radius R = 2 x reach x 1/2, the
  // picture M = max(height, 2 x reach) high around half the height.
  const TerrainInstancePrototypeRuntime& record = terrain_->GetInstanceSet().prototypeRuntime[0];
  const Matrix4x4& basis = atlas.GetAtlasCameraToWorld();
  const Vector3 right(basis.m[0], basis.m[1], basis.m[2]);
  const double r = 0.5 * 4.0, m = std::max(8.0, 4.0);
  const double bottom = -(0.5 * m - 4.0), top = 4.0 + 0.5 * m;
  const Rect& cell = atlas.GetCellRects()[0];
  const Matrix4x4 toClip = camera_->GetWorldToClipMatrix();
  const auto project = [&](double wx, double wy, double wz, double& sx, double& sy) {
    const float* c = toClip.m;
    const double x = c[0] * wx + c[4] * wy + c[8] * wz + c[12];
    const double y = c[1] * wx + c[5] * wy + c[9] * wz + c[13];
    const double w = c[3] * wx + c[7] * wy + c[11] * wz + c[15];
    sx = (x / w * 0.5 + 0.5) * kWidth;
    sy = (y / w * 0.5 + 0.5) * kHeight;
  };
  double x0, y0, x1, y1;
  project(501.0 - r * right.x, bottom, 25.0 - r * right.z, x0, y0);
  project(501.0 + r * right.x, top, 25.0 + r * right.z, x1, y1);
  (void)record;
  SCOPED_TRACE(::testing::Message() << "quad " << x0 << " " << y0 << " " << x1 << " " << y1 << " covered "
                                    << frame.CoveredCount());
  int32_t inside = 0, outside = 0, matched = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const bool wellOutside = px < x0 - 1.0 || px > x1 + 1.0 || py < y0 - 1.0 || py > y1 + 1.0;
      const bool wellInside = px > x0 + 1.0 && px < x1 - 1.0 && py > y0 + 1.0 && py < y1 - 1.0;
      if (wellOutside) {
        ++outside;
        EXPECT_FALSE(frame.Covered(x, y)) << x << "," << y;
      } else if (wellInside) {
        const double u = cell.x + (px - x0) / (x1 - x0) * cell.width;
        const double v = (py - y0) / (y1 - y0);
        const auto tx = static_cast<int32_t>(u * atlasWidth), ty = static_cast<int32_t>(v * kAtlasCellHeight);
        // Away from the picture's own edges, whose texels the card filters.
        bool edge = false;
        const ColorRGBA c = image->GetPixel(0, tx, ty);
        for (int32_t dy = -3; dy <= 3; ++dy)
          for (int32_t dx = -3; dx <= 3; ++dx)
            edge = edge || (image->GetPixel(0, std::clamp(tx + dx, 0, atlasWidth - 1),
                                            std::clamp(ty + dy, 0, kAtlasCellHeight - 1)).a > 0.5f) != (c.a > 0.5f);
        if (edge) continue;
        ++inside;
        const uint8_t* p = frame.At(x, y);
        if (c.a < 0.5f) {
          matched += !frame.Covered(x, y) ? 1 : 0;
        } else {
          // The texel times the ambient light the renderer set (no lights).
          const ColorRGBA ambient = LevelAmbientColor(false);
          const bool same = std::abs(p[1] - std::lround(255.0f * std::min(1.0f, c.g * ambient.g))) <= 4 &&
                            std::abs(p[0] - std::lround(255.0f * std::min(1.0f, c.r * ambient.r))) <= 4;
          matched += same ? 1 : 0;
        }
      }
    }
  EXPECT_GT(outside, 1000);
  EXPECT_GT(inside, 30);
  EXPECT_EQ(matched, inside);
}

// In the fade band a tree is drawn both as a fading mesh (no shadows) and
// as a card; the frame shows more of it than the card alone covers.
TEST_P(InstanceRendererTest, InTheCrossFadeBandBothTheMeshAndTheCardAreDrawn) {
  UseTriangles({kGreen});
  Place(Vector3(500.0f, 4.0f, 0.0f), 0.0f);
  SetTrees({Tree(500, 24)});
  TerrainInstanceRenderer& renderer = Renderer();
  renderer.RenderInstances(Request(20, 400, 10));
  EXPECT_EQ(renderer.GetCounts().meshInstances, 1);
  EXPECT_EQ(renderer.GetCounts().farBillboards, 1);
  ASSERT_EQ(Nodes().Size(), 2u);
  int32_t cards = 0;
  for (uint32_t i = 0; i < Nodes().Size(); ++i) {
    if (Nodes()[i]->material == renderer.GetBillboardMaterial()) {
      ++cards;
    } else {
      EXPECT_FALSE(Nodes()[i]->castShadows);
    }
  }
  EXPECT_EQ(cards, 1);
  const Frame both = Draw();
  ClearNodes();
  // Past the band: the card alone.
  renderer.RenderInstances(Request(10, 400, 10));
  EXPECT_EQ(renderer.GetCounts().meshInstances, 0);
  const Frame card = Draw();
  EXPECT_GT(card.CoveredCount(), 50);
  EXPECT_GE(both.CoveredCount(), card.CoveredCount());
  // The mesh paints its own unlit green; the card the atlas green times the
  // ambient light, darker.
  const auto bright = [](const Frame& frame) {
    int32_t n = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) n += frame.At(x, y)[1] >= 250 ? 1 : 0;
    return n;
  };
  ASSERT_LT(LevelAmbientColor(false).g, 0.9f);
  EXPECT_GT(bright(both), 50);
  EXPECT_EQ(bright(card), 0);
}

// With a wind source along +x the near tree's top leans right on screen,
// and comes back when the source is disabled.
TEST_P(InstanceRendererTest, WindAlongXMovesTheTopOfANearTreeRightAndBack) {
  UseTriangles({kGreen});
  Place(Vector3(500.0f, 1.0f, 0.0f), 0.0f);
  SetTrees({Tree(500, 15)});
  TerrainInstanceRenderer& renderer = Renderer();
  renderer.RenderInstances(Request(100, 250, 0));
  const Frame still = Draw();
  ClearNodes();
  EntityObject* source = CreateNamedEntity("Wind");
  auto* wind = static_cast<WindSourceBehaviour*>(AddComponentOfClass(*source, WindSourceBehaviour::kClassId, nullptr, nullptr));
  ASSERT_NE(wind, nullptr);
  wind->strength = 2.0f;
  wind->gustAmplitude = 0.0f;
  auto* t = static_cast<TransformComponent*>(source->FindComponentOfClass(TransformComponent::kClassId));
  t->SetLocalRotation(EulerToQuaternion(Vector3(0.0f, 1.5707963f, 0.0f)));  // forward +x
  renderer.RenderInstances(Request(100, 250, 0));
  const Frame blown = Draw();
  ClearNodes();
  wind->SetEnabled(false);
  renderer.RenderInstances(Request(100, 250, 0));
  const Frame calm = Draw();
  ClearNodes();
  DestroyObjectNow(source);
  // The upper rows the still tree covers (row 0 is the bottom).
  int32_t topRow = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      if (still.Covered(x, y)) topRow = y;
  ASSERT_GT(topRow, kHeight / 2);
  const int32_t from = kHeight / 2 + (topRow - kHeight / 2) / 2;
  const double stillTop = still.MeanX(from, kHeight - 1), blownTop = blown.MeanX(from, kHeight - 1),
               calmTop = calm.MeanX(from, kHeight - 1);
  ASSERT_GT(stillTop, 0.0);
  ASSERT_GT(blownTop, 0.0);
  EXPECT_GT(blownTop, stillTop + 1.0);
  EXPECT_NEAR(calmTop, stillTop, 0.01);
}

// --- A level made by the content tool ---

InstanceId LevelId(int32_t localId) { return 310000 * 2 + localId * 2; }
InstanceId ResolveLevel(int32_t fileIndex, int32_t localId) { return fileIndex == 0 ? LevelId(localId) : 0; }

// A level holding a terrain with a tree prototype (a prefab of a triangle
// mesh and a material of a tree shader whose atlas dependency is listed
// too) and trees the tool places on the ground, read object by object and
// awakened as a level load does: its trees are drawn by the renderer as
// meshes near the camera and as cards far away.
TEST_P(InstanceRendererTest, ATerrainLevelOfTheContentToolDrawsItsTrees) {
  using Json = nlohmann::json;
  const auto ref = [](int32_t id) { return Json{{"localId", id}}; };
  Json instances = Json::array();
  for (int32_t i = 0; i < 8; ++i)
    instances.push_back({{"position", {0.5 + 0.01 * i, (12.0 + 40.0 * i) / 1000.0}}, {"scaleXZ", 1}, {"scaleY", 1},
                         {"color", {255, 255, 255, 255}}});
  const Json level = {
      {"objects",
       {{{"localId", 1}, {"class", "ShaderAsset"},
         {"fields", {{"name", "Level/Flat Atlas"}, {"text", FlatTreeShaderText("Level/Flat Atlas", nullptr)}}}},
        {{"localId", 2}, {"class", "ShaderAsset"},
         {"fields", {{"name", "Level/Flat Tree"}, {"text", FlatTreeShaderText("Level/Flat Tree", "Level/Flat Atlas")}}}},
        {{"localId", 3}, {"class", "MaterialAsset"}, {"fields", {{"name", "Tree"}, {"shader", ref(2)}}}},
        {{"localId", 4}, {"class", "MeshAsset"}, {"fields", {{"name", "Tree"}}},
         {"geometry",
          {{"positions", Json::array({{-2.0, 0.0, 0.0}, {2.0, 0.0, 0.0}, {0.0, 8.0, 0.0}})},
           {"subMeshes", Json::array({{{"topology", "triangles"}, {"indices", Json::array({0u, 1u, 2u})}}})}}}},
        {{"localId", 5}, {"class", "EntityObject"},
         {"fields", {{"name", "Tree prefab"}, {"activeSelf", 1},
                     {"components", {{{"classId", 4}, {"component", ref(9)}},
                                     {{"classId", 33}, {"component", ref(6)}},
                                     {{"classId", 23}, {"component", ref(7)}}}}}}},
        {{"localId", 9}, {"class", "TransformComponent"}, {"fields", {{"owner", ref(5)}}}},
        {{"localId", 6}, {"class", "MeshHolderComponent"}, {"fields", {{"owner", ref(5)}, {"mesh", ref(4)}}}},
        {{"localId", 7}, {"class", "MeshRendererComponent"},
         {"fields", {{"owner", ref(5)}, {"enabled", 1}, {"materials", {ref(3)}}}}},
        {{"localId", 8}, {"class", "TerrainDataAsset"},
         {"fields", {{"name", "Forest floor"},
                     {"detail", {{"instancePrototypes", {{{"prototype", ref(5)}, {"bendFactor", 1.0}}}}}}}},
         {"generated", {{"kind", "terrain"}, {"resolution", 33}, {"size", {1000, 10, 1000}},
                        {"instances", instances}}}}}}};
  std::vector<uint8_t> bytes;
  LabeledString error;
  ASSERT_TRUE(BuildObjectStoreBytes(level, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  ResolveFileReferenceFunction savedResolve;
  GetFileReferenceFunction savedGet;
  GetFileReferenceHooks(savedResolve, savedGet);
  SetFileReferenceHooks(&ResolveLevel, nullptr);
  ObjectStoreFile file;
  ASSERT_TRUE(file.OpenFromMemory("level", ObjectStoreMemoryBlocks(bytes), static_cast<uint32_t>(bytes.size()), 0, 0));
  LoadedObjectQueue queue;
  std::vector<ObjectBase*> objects;
  for (int32_t localId = 1; localId <= 9; ++localId) {
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    ASSERT_TRUE(file.ReadObject(localId, LevelId(localId), true, false, layout, converted, object)) << localId;
    objects.push_back(object);
    queue.Add(object);
  }
  // The shaders are listed by name, as the level's registry lists them.
  GetShaderNameRegistry()->SetEntry(objects[0]->GetInstanceId(), "Level/Flat Atlas");
  GetShaderNameRegistry()->SetEntry(objects[1]->GetInstanceId(), "Level/Flat Tree");
  RegisterQueuedObjects(queue);
  AwakeQueuedObjects(queue);
  queue.Release();
  SetFileReferenceHooks(savedResolve, savedGet);
  auto* terrain = static_cast<TerrainDataAsset*>(objects[7]);
  ASSERT_EQ(terrain->GetClassId(), TerrainDataAsset::kClassId);
  TerrainInstanceSet& set = terrain->GetInstanceSet();
  ASSERT_EQ(set.instances.size(), 8u);
  ASSERT_EQ(set.prototypeRuntime.size(), 1u);
  ASSERT_NE(set.prototypeRuntime[0].GetAtlasMaterial(0), nullptr);
  {
    Place(Vector3(500.0f, 4.0f, 0.0f), 0.0f);
    TerrainInstanceRenderer renderer(&set, Vector3(0, 0, 0), -1);
    renderer.RenderInstances(Request(60, 400, 0));
    EXPECT_EQ(renderer.GetCounts().meshInstances, 2);  // at 12 and 52 ahead
    EXPECT_EQ(renderer.GetCounts().farBillboards, 6);
    const Frame frame = Draw();
    ClearNodes();
    // The nearest tree in white (unlit), the cards darker beyond.
    int32_t white = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) white += frame.At(x, y)[0] >= 250 && frame.At(x, y)[2] >= 250 ? 1 : 0;
    EXPECT_GT(white, 100);
    EXPECT_GT(frame.CoveredCount(), white);
    device_->FlushAndWait();
  }
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
    if (auto* entity = dynamic_cast<EntityObject*>(*it)) {
      while (entity->GetComponentCount() > 0) entity->RemoveComponentAt(0);
    }
  }
  for (ObjectBase* object : objects) DestroyObjectAndFree(object);
  GetShaderNameRegistry()->RebuildNameIndex();
}

INSTANTIATE_TEST_SUITE_P(Devices, InstanceRendererTest, ::testing::Values(Device::kDirect, Device::kQueued, Device::kGles2),
                         [](const ::testing::TestParamInfo<Device>& info) {
                           switch (info.param) {
                             case Device::kDirect:
                               return std::string("Direct");
                             case Device::kQueued:
                               return std::string("Queued");
                             case Device::kGles2:
                               return std::string("Gles2");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace orrery::terrain_test::terrain_instance_renderer_tests
