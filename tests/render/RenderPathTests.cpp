// The vertex-lit render path and replacement-shader rendering through a
// camera's render on a recording device: which techniques and passes each
// path draws, in which order, with which device lights, and which objects a
// replacement shader skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "render/camera/CameraServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "render/lighting/LevelLightmaps.h"
#include "render/lighting/LightComponent.h"
#include "render/loop/RenderLoopServices.h"
#include "render/loop/RenderQueueEntry.h"
#include "render/loop/VertexLitRenderPath.h"
#include "render/camera/CameraDepthTextures.h"
#include "render/loop/DeferredServices.h"
#include "render/shadows/ShadowServices.h"

namespace orrery::render_test::render_path_tests {
namespace {

using orrery::testing::RecordingRenderDevice;

std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// A fake shader: its techniques by render path (kTechnique...), each
// technique's passes by light mode, and its tags (key -> value) per
// technique; the tag of the active technique is the one of technique 0.
struct FakeShader {
  std::map<int32_t, int32_t> techniqueOfPath;
  std::map<int32_t, std::vector<int32_t>> passModes;  // technique -> light modes
  std::map<int32_t, std::map<std::string, std::string>> tags;  // technique -> tags
};

// Materials by instance id: queue, name and shader (a shader is an object
// of its own so that a replacement shader can be one too).
struct FakeMaterial {
  int32_t queue;
  std::string name;
  InstanceId shader;
};

std::map<InstanceId, FakeMaterial>& Materials() {
  static std::map<InstanceId, FakeMaterial> materials;
  return materials;
}
std::map<InstanceId, FakeShader>& Shaders() {
  static std::map<InstanceId, FakeShader> shaders;
  return shaders;
}
std::map<std::string, int32_t>& TagIds() {
  static std::map<std::string, int32_t> ids;
  return ids;
}
int32_t TagIdOf(const std::string& text) {
  auto found = TagIds().find(text);
  if (found != TagIds().end()) return found->second;
  const int32_t id = static_cast<int32_t>(TagIds().size());
  TagIds()[text] = id;
  return id;
}
std::string TagTextOf(int32_t id) {
  for (const auto& [text, known] : TagIds()) {
    if (known == id) return text;
  }
  return "?";
}

const VertexBatchLayout& Layout() {
  static const VertexBatchLayout layout;
  return layout;
}

ObjectBase* Resolve(InstanceId id) {
  ObjectRef reference(id);
  return reference.Resolve();
}

RenderLoopServices FakeServices() {
  RenderLoopServices services;
  services.resolveMaterial = [](InstanceId id) -> ObjectBase* {
    return Materials().count(id) != 0 ? Resolve(id) : nullptr;
  };
  services.materialShader = [](ObjectBase* material) { return Resolve(Materials()[material->GetInstanceId()].shader); };
  services.materialRenderQueue = [](ObjectBase* material) { return Materials()[material->GetInstanceId()].queue; };
  services.techniqueIndex = [](ObjectBase* shader, int32_t path) {
    const auto& map = Shaders()[shader->GetInstanceId()].techniqueOfPath;
    auto found = map.find(path);
    return found != map.end() ? found->second : -1;
  };
  services.techniquePassCount = [](ObjectBase* shader, int32_t technique) {
    return static_cast<int32_t>(Shaders()[shader->GetInstanceId()].passModes[technique].size());
  };
  services.passTagWord = [](ObjectBase* shader, int32_t technique, int32_t pass) {
    return static_cast<uint32_t>(Shaders()[shader->GetInstanceId()].passModes[technique][static_cast<size_t>(pass)])
           << 16;
  };
  services.applyPass = [](ObjectBase* material, int32_t pass, ObjectBase* shader, int32_t technique) {
    const std::string& name = Materials()[material->GetInstanceId()].name;
    std::string entry = name + "/t" + std::to_string(technique) + "p" + std::to_string(pass);
    if (shader->GetInstanceId() != Materials()[material->GetInstanceId()].shader) entry += std::string("@") + shader->GetName();
    if (IsVertexLitDrawActive()) entry += "*";
    Log().push_back(entry);
    return &Layout();
  };
  services.shaderTagId = [](const char* text) { return TagIdOf(text); };
  services.shaderTagValue = [](ObjectBase* shader, int32_t key) {
    const auto& tags = Shaders()[shader->GetInstanceId()].tags[0];
    auto found = tags.find(TagTextOf(key));
    return found != tags.end() ? TagIdOf(found->second) : -1;
  };
  services.findTechniqueByTag = [](ObjectBase* shader, int32_t key, int32_t value) {
    for (const auto& [technique, tags] : Shaders()[shader->GetInstanceId()].tags) {
      auto found = tags.find(TagTextOf(key));
      if (found != tags.end() && TagIdOf(found->second) == value) return technique;
    }
    return -1;
  };
  return services;
}

// Records the device's fixed-function lights per draw.
class LightRecordingDevice : public RecordingRenderDevice {
 public:
  void SetLight(int32_t index, const FixedLightDesc*) override { lightsOn = std::max(lightsOn, index + 1); }
  void TurnOffLightsFrom(int32_t first) override {
    lightsOn = std::min(lightsOn, first);
    lightCounts.push_back(first);
  }
  int32_t lightsOn = 0;
  // The light count of every light list set, in order.
  std::vector<int32_t> lightCounts;
};

class LoggingHook : public RenderQueueHook {
 public:
  explicit LoggingHook(std::string name) : name_(std::move(name)) {}
  void DrawAtQueue() override { Log().push_back(name_ + (IsVertexLitDrawActive() ? " during vertex-lit drawing" : "")); }

 private:
  std::string name_;
};

class RenderPaths : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    SetRenderDevice(&device_);
    saved_ = GetRenderLoopServices();
    SetRenderLoopServices(FakeServices());
    savedCaps_ = GetGraphicsCapabilities();
    GetGraphicsCapabilities().maxLights = 8;
    SetRegistryScreenRect(Rect(0, 0, 96, 64));
    camera_ = Attach<CameraComponent>(MakeEntity("Eye"));
    camera_->SetClearMode(kClearToColor);
    Log().clear();
  }
  void TearDown() override {
    GetCameraRegistry().RemoveQueueHook(&hook2000_);
    GetCameraRegistry().RemoveQueueHook(&hook3000_);
    RenderTest::TearDown();
    GetGraphicsCapabilities().maxLights = savedCaps_.maxLights;
    SetRenderLoopServices(saved_);
    SetRegistryScreenRect(Rect(0, 0, kDefaultScreenSide, kDefaultScreenSide));
    SetRenderDevice(nullptr);
    Materials().clear();
    Shaders().clear();
  }
  InstanceId Shader(const char* name, FakeShader shader) {
    EntityObject* object = MakeEntity(name);
    object->SetName(name);
    Shaders()[object->GetInstanceId()] = std::move(shader);
    return object->GetInstanceId();
  }
  InstanceId Material(const char* name, int32_t queue, InstanceId shader) {
    EntityObject* material = MakeEntity(name);
    Materials()[material->GetInstanceId()] = {queue, name, shader};
    return material->GetInstanceId();
  }
  TestRenderer* Drawn(const char* name, const Vector3& at, InstanceId material) {
    TestRenderer* renderer = MakeRenderer(name, at);
    renderer->SetMaterialCount(1);
    renderer->SetMaterialAt(0, ObjectRef(material));
    return renderer;
  }
  LightComponent* PointLight(const char* name, const Vector3& at) {
    EntityObject* entity = MakeEntity(name, at, false);
    auto* light = Attach<LightComponent>(entity);
    light->SetType(kLightPoint);
    light->SetRange(30.0f);
    entity->Activate();
    return light;
  }

  // Forward technique 0 (main light, further lights), vertex-lit technique
  // 1 (per-vertex pass then an unlit pass, and a forward pass it never
  // draws).
  FakeShader LitShader() {
    FakeShader shader;
    shader.techniqueOfPath = {{kTechniqueForward, 0}, {kTechniqueVertexLit, 1}};
    shader.passModes = {{0, {kLightModePixelBase, kLightModePixelAdditional}},
                        {1, {kLightModeVertex, kLightModeUnlit, kLightModePixelBase}}};
    return shader;
  }

  LightRecordingDevice device_;
  RenderLoopServices saved_;
  GraphicsCapabilities savedCaps_;
  CameraComponent* camera_ = nullptr;
  LoggingHook hook2000_{"hook 2000"};
  LoggingHook hook3000_{"hook 3000"};
};

TEST_F(RenderPaths, AVertexLitCameraDrawsBothListsWithTheVertexLitTechniqueAndNeverAForwardPass) {
  camera_->SetRenderPath(kRenderPathVertexLit);
  const InstanceId lit = Shader("lit", LitShader());
  TestRenderer* solid = Drawn("solid", {0.5f, 0, 6}, Material("solid", 2000, lit));
  TestRenderer* glass = Drawn("glass", {-0.5f, 0, 4}, Material("glass", 3000, lit));
  GetCameraRegistry().AddQueueHook(&hook3000_, 3000);
  GetCameraRegistry().AddQueueHook(&hook2000_, 2000);
  RenderScreenCameras();
  // Every drawn pass is one of the vertex-lit technique's (t1): its
  // per-vertex and unlit passes, never its per-pixel one; the items are
  // drawn with the vertex-lit flag on and no hook sees it.
  EXPECT_EQ(Log(), (std::vector<std::string>{"hook 2000", "solid/t1p0*", "solid/t1p1*", "hook 3000", "glass/t1p0*",
                                             "glass/t1p1*"}));
  EXPECT_EQ(solid->drawnSubsets.size(), 2u);
  EXPECT_EQ(glass->drawnSubsets.size(), 2u);
  EXPECT_FALSE(IsVertexLitDrawActive());
}

TEST_F(RenderPaths, AForwardCameraDrawsTheSameObjectsWithTheForwardTechnique) {
  camera_->SetRenderPath(kRenderPathForward);
  GetGraphicsCapabilities().shaderLevel = 30;
  GetGraphicsCapabilities().hasFragmentPrograms = 1;
  const InstanceId lit = Shader("lit", LitShader());
  Drawn("solid", {0.5f, 0, 6}, Material("solid", 2000, lit));
  RenderScreenCameras();
  GetGraphicsCapabilities().shaderLevel = savedCaps_.shaderLevel;
  GetGraphicsCapabilities().hasFragmentPrograms = savedCaps_.hasFragmentPrograms;
  EXPECT_EQ(Log(), (std::vector<std::string>{"solid/t0p0"}));
}

// Two lightmap sets; each bind is logged with its index, scale-offset and
// whether the texture matrix was asked for.
LevelLightmapServices FakeLightmapSets() {
  LevelLightmapServices services;
  services.setCount = [] { return 2; };
  services.textureIds = [](int32_t index) -> const uint32_t* {
    static const uint32_t ids[2][3] = {{11, 12, 0}, {13, 0, 0}};
    return index >= 0 && index < 2 ? ids[index] : nullptr;
  };
  services.bindLightmap = [](int32_t index, const float s[4], bool matrix) {
    char text[96];
    std::snprintf(text, sizeof(text), "bind %d (%g %g %g %g)%s", index, s[0], s[1], s[2], s[3],
                  matrix ? " matrix" : "");
    Log().push_back(text);
    return index >= 0 && index < 2;
  };
  return services;
}

struct LightmapPathCase {
  const char* name;
  int32_t renderPath;
  std::vector<std::string> log;
  // The device: fixed-function texture units, and whether it reads
  // alpha-scaled colour itself (with three units: the three-unit passes).
  int32_t textureUnits = 2;
  uint8_t decodesAlphaScaled = 1;
};

class LightmapPaths : public RenderPaths, public ::testing::WithParamInterface<LightmapPathCase> {};

TEST_P(LightmapPaths, BindEachObjectsLightmapSetBeforeItsPassesAreSetUp) {
  const LightmapPathCase& c = GetParam();
  const LevelLightmapServices saved = GetLevelLightmapServices();
  SetLevelLightmapServices(FakeLightmapSets());
  GetGraphicsCapabilities().shaderLevel = 30;
  GetGraphicsCapabilities().hasFragmentPrograms = 1;
  GetGraphicsCapabilities().maxTextureUnits = c.textureUnits;
  GetGraphicsCapabilities().uploadDecodesAlphaScaledColor = c.decodesAlphaScaled;
  camera_->SetRenderPath(c.renderPath);
  // Forward technique 0 (main light, unlit), vertex-lit technique 1 (per
  // vertex) and, for lightmapped objects, technique 2 (a two-unit and a
  // three-unit vertex lightmap pass).
  FakeShader shader;
  shader.techniqueOfPath = {{kTechniqueForward, 0}, {kTechniqueVertexLit, 1}, {kTechniqueVertexLitLightmap, 2}};
  shader.passModes = {{0, {kLightModePixelBase, kLightModeUnlit}},
                      {1, {kLightModeVertex}},
                      {2, {kLightModeVertexLightmap, kLightModeVertexLightmapThreeUnit}}};
  const InstanceId lit = Shader("lit", shader);
  const float nearScaleOffset[4] = {0.5f, 0.25f, 0.125f, 0.75f};
  const float farScaleOffset[4] = {2.0f, 1.0f, 0.0f, 0.5f};
  TestRenderer* nearOne = Drawn("near", {0.5f, 0, 4}, Material("near", 2000, lit));
  nearOne->SetLightmapIndex(1);
  nearOne->SetLightmapScaleOffset(nearScaleOffset);
  TestRenderer* farOne = Drawn("far", {-0.5f, 0, 6}, Material("far", 2000, lit));
  farOne->SetLightmapIndex(0);
  farOne->SetLightmapScaleOffset(farScaleOffset);
  Drawn("plain", {0.0f, 0, 8}, Material("plain", 2000, lit));
  RenderScreenCameras();
  GetGraphicsCapabilities().shaderLevel = savedCaps_.shaderLevel;
  GetGraphicsCapabilities().hasFragmentPrograms = savedCaps_.hasFragmentPrograms;
  GetGraphicsCapabilities().maxTextureUnits = savedCaps_.maxTextureUnits;
  GetGraphicsCapabilities().uploadDecodesAlphaScaledColor = savedCaps_.uploadDecodesAlphaScaledColor;
  SetLevelLightmapServices(saved);
  EXPECT_EQ(Log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LightmapPaths,
    ::testing::Values(
        // Within a pass the objects go by lightmap index: far (set 0),
        // near (set 1), then the renderer without one (255); every pass
        // binds its object's set, and fixed-function passes ask for the
        // texture matrix. After each list the path binds no set, so that
        // nothing drawn next picks the last object's lightmap.
        LightmapPathCase{"Forward",
                         kRenderPathForward,
                         {"bind 0 (2 1 0 0.5)", "far/t0p0", "bind 1 (0.5 0.25 0.125 0.75)", "near/t0p0",
                          "bind 255 (1 1 0 0)", "plain/t0p0", "bind 0 (2 1 0 0.5)", "far/t0p1",
                          "bind 1 (0.5 0.25 0.125 0.75)", "near/t0p1", "bind 255 (1 1 0 0)", "plain/t0p1",
                          "bind -1 (1 1 0 0)", "bind -1 (1 1 0 0)"}},
        // Two texture units: the two-unit lightmap pass.
        LightmapPathCase{"VertexLit",
                         kRenderPathVertexLit,
                         {"bind 0 (2 1 0 0.5) matrix", "far/t2p0*", "bind 1 (0.5 0.25 0.125 0.75) matrix", "near/t2p0*",
                          "bind 255 (1 1 0 0) matrix", "plain/t1p0*", "bind -1 (1 1 0 0)", "bind -1 (1 1 0 0)"}},
        // Three units and the device reads alpha-scaled colour: the
        // three-unit pass instead.
        LightmapPathCase{"VertexLitThreeUnits",
                         kRenderPathVertexLit,
                         {"bind 0 (2 1 0 0.5) matrix", "far/t2p1*", "bind 1 (0.5 0.25 0.125 0.75) matrix", "near/t2p1*",
                          "bind 255 (1 1 0 0) matrix", "plain/t1p0*", "bind -1 (1 1 0 0)", "bind -1 (1 1 0 0)"},
                         3},
        // Three units, but the device leaves alpha-scaled colour to the
        // upload: the two-unit pass.
        LightmapPathCase{"VertexLitThreeUnitsWithoutTheCapability",
                         kRenderPathVertexLit,
                         {"bind 0 (2 1 0 0.5) matrix", "far/t2p0*", "bind 1 (0.5 0.25 0.125 0.75) matrix", "near/t2p0*",
                          "bind 255 (1 1 0 0) matrix", "plain/t1p0*", "bind -1 (1 1 0 0)", "bind -1 (1 1 0 0)"},
                         8, 0}),
    [](const ::testing::TestParamInfo<LightmapPathCase>& info) { return std::string(info.param.name); });

TEST_F(RenderPaths, AnObjectWithoutAVertexLitTechniqueIsNotDrawnByTheVertexLitPath) {
  camera_->SetRenderPath(kRenderPathVertexLit);
  FakeShader forwardOnly;
  forwardOnly.techniqueOfPath = {{kTechniqueForward, 0}};
  forwardOnly.passModes = {{0, {kLightModePixelBase}}};
  TestRenderer* skipped = Drawn("forward only", {0, 0, 5}, Material("forward only", 2000, Shader("fw", forwardOnly)));
  TestRenderer* drawn = Drawn("lit", {1, 0, 5}, Material("lit", 2000, Shader("lit", LitShader())));
  RenderScreenCameras();
  EXPECT_TRUE(skipped->drawnSubsets.empty());
  EXPECT_EQ(drawn->drawnSubsets.size(), 2u);
}

TEST_F(RenderPaths, EachVertexLitObjectGetsItsNearestLightsAsDeviceLightsUpToTheDeviceLimit) {
  camera_->SetRenderPath(kRenderPathVertexLit);
  GetGraphicsCapabilities().maxLights = 3;
  for (int i = 0; i < 5; ++i) PointLight(("Lamp " + std::to_string(i)).c_str(), Vector3(2.0f * i - 4.0f, 1.0f, 6.0f));
  FakeShader perVertex;
  perVertex.techniqueOfPath = {{kTechniqueVertexLit, 0}};
  perVertex.passModes = {{0, {kLightModeVertex}}};
  const InstanceId material = Material("lit", 2000, Shader("per vertex", perVertex));
  TestRenderer* object = Drawn("lit", {0, 0, 6}, material);
  RenderScreenCameras();
  ASSERT_EQ(object->drawnSubsets.size(), 1u);
  EXPECT_EQ(device_.lightsOn, 3);
}

// Under directional lights alone the vertex-lit path shares light lists
// between objects; a light that leaves a layer out must still leave the
// objects of that layer unlit, whichever object comes first.
struct SunLayerCase {
  const char* name;
  uint32_t sunLayers;
  std::vector<int32_t> lightCounts;  // per light-list set-up, near to far
};

class VertexLitSunLayers : public RenderPaths, public ::testing::WithParamInterface<SunLayerCase> {};

TEST_P(VertexLitSunLayers, ObjectsOfALayerTheSunLeavesOutGetNoLight) {
  camera_->SetRenderPath(kRenderPathVertexLit);
  EntityObject* sunEntity = MakeEntity("Sun", Vector3(), false);
  auto* sun = Attach<LightComponent>(sunEntity);
  sun->SetType(kLightDirectional);
  sun->SetLayerFilter(LayerMask(GetParam().sunLayers));
  sunEntity->Activate();
  FakeShader perVertex;
  perVertex.techniqueOfPath = {{kTechniqueVertexLit, 0}};
  perVertex.passModes = {{0, {kLightModeVertex}}};
  const InstanceId material = Material("lit", 2000, Shader("per vertex", perVertex));
  const struct {
    const char* name;
    float z;
    int32_t layer;
  } objects[] = {{"near on 3", 4.0f, 3}, {"middle on 0", 6.0f, 0}, {"far on 3", 8.0f, 3}};
  for (const auto& o : objects) {
    TestRenderer* renderer = MakeRenderer(o.name, {0, 0, o.z}, 0.5f, o.layer);
    renderer->SetMaterialCount(1);
    renderer->SetMaterialAt(0, ObjectRef(material));
  }
  device_.lightCounts.clear();
  RenderScreenCameras();
  EXPECT_EQ(device_.lightCounts, GetParam().lightCounts);
}

INSTANTIATE_TEST_SUITE_P(Filters, VertexLitSunLayers,
                         ::testing::Values(SunLayerCase{"SeesEveryLayer", 0xFFFFFFFFu, {1}},
                                           SunLayerCase{"LeavesOutLayerThree", ~(1u << 3), {0, 1, 0}},
                                           SunLayerCase{"SeesOnlyLayerThree", 1u << 3, {1, 0, 1}}),
                         [](const ::testing::TestParamInfo<SunLayerCase>& info) { return std::string(info.param.name); });

// Under one directional light, objects that follow each other in the list
// with the same shader and lightmap state share their light set or list
// and their passes; an object whose shader, lightmap state or layer
// differs from the one before must still get its own, wherever it sits in
// the list.
struct RunBreakCase {
  const char* name;
  int32_t renderPath;
  uint32_t sunLayers;
  std::vector<std::string> log;
  std::vector<int32_t> lightCounts;  // per light-list set-up
};

class RunBreaks : public RenderPaths, public ::testing::WithParamInterface<RunBreakCase> {};

TEST_P(RunBreaks, EveryObjectGetsTheTechniqueAndLightsOfItsOwnState) {
  const RunBreakCase& c = GetParam();
  const LevelLightmapServices savedLightmaps = GetLevelLightmapServices();
  SetLevelLightmapServices(FakeLightmapSets());
  GetGraphicsCapabilities().shaderLevel = 30;
  GetGraphicsCapabilities().hasFragmentPrograms = 1;
  camera_->SetRenderPath(c.renderPath);
  EntityObject* sunEntity = MakeEntity("Sun", Vector3(), false);
  auto* sun = Attach<LightComponent>(sunEntity);
  sun->SetType(kLightDirectional);
  sun->SetLayerFilter(LayerMask(c.sunLayers));
  sunEntity->Activate();
  // "old": vertex-lit techniques only (the forward path falls back to
  // them), a lightmapped one among them; "new": a forward technique and a
  // vertex-lit one of two passes.
  FakeShader old;
  old.techniqueOfPath = {{kTechniqueVertexLit, 1}, {kTechniqueVertexLitLightmap, 2}};
  old.passModes = {{1, {kLightModeVertex}}, {2, {kLightModeVertexLightmap}}};
  FakeShader fresh;
  fresh.techniqueOfPath = {{kTechniqueForward, 0}, {kTechniqueVertexLit, 3}};
  fresh.passModes = {{0, {kLightModePixelBase}}, {3, {kLightModeVertex, kLightModeUnlit}}};
  const InstanceId oldShader = Shader("old", old);
  const InstanceId freshShader = Shader("new", fresh);
  // In list order (the order they join the scene), each with a material of
  // its own, so that each is a batch of its own and logs its pass.
  const struct {
    const char* name;
    InstanceId shader;
    int32_t lightmap;
    int32_t layer;
  } objects[] = {{"a", oldShader, -1, 0},     {"b", oldShader, -1, 0},   {"c", oldShader, 0, 0},
                 {"d", oldShader, -1, 0},     {"e", oldShader, -1, 3},   {"f", oldShader, -1, 0},
                 {"g", freshShader, -1, 0},   {"h", freshShader, -1, 0}, {"i", oldShader, -1, 0},
                 {"j", oldShader, 1, 0},      {"k", oldShader, 1, 0}};
  float z = 4.0f;
  for (const auto& o : objects) {
    TestRenderer* renderer = MakeRenderer(o.name, {0, 0, z}, 0.25f, o.layer);
    renderer->SetMaterialCount(1);
    renderer->SetMaterialAt(0, ObjectRef(Material(o.name, 2000, o.shader)));
    renderer->SetLightmapIndex(o.lightmap);
    z += 0.5f;
  }
  device_.lightCounts.clear();
  RenderScreenCameras();
  GetGraphicsCapabilities().shaderLevel = savedCaps_.shaderLevel;
  GetGraphicsCapabilities().hasFragmentPrograms = savedCaps_.hasFragmentPrograms;
  SetLevelLightmapServices(savedLightmaps);
  EXPECT_EQ(Log(), c.log);
  EXPECT_EQ(device_.lightCounts, c.lightCounts);
}

const std::vector<std::string> kForwardLog = {
    "bind 0 (1 1 0 0) matrix", "c/t2p0", "bind 1 (1 1 0 0) matrix", "k/t2p0", "bind 1 (1 1 0 0) matrix", "j/t2p0",
    "bind 255 (1 1 0 0)", "h/t0p0", "bind 255 (1 1 0 0)", "g/t0p0", "bind 255 (1 1 0 0) matrix", "i/t1p0",
    "bind 255 (1 1 0 0) matrix", "f/t1p0", "bind 255 (1 1 0 0) matrix", "e/t1p0", "bind 255 (1 1 0 0) matrix",
    "d/t1p0", "bind 255 (1 1 0 0) matrix", "b/t1p0", "bind 255 (1 1 0 0) matrix", "a/t1p0", "bind -1 (1 1 0 0)",
    "bind -1 (1 1 0 0)"};
const std::vector<std::string> kVertexLitLog = {
    "bind 0 (1 1 0 0) matrix", "c/t2p0*", "bind 1 (1 1 0 0) matrix", "k/t2p0*", "bind 1 (1 1 0 0) matrix", "j/t2p0*",
    "bind 255 (1 1 0 0) matrix", "i/t1p0*", "bind 255 (1 1 0 0) matrix", "h/t3p0*", "bind 255 (1 1 0 0) matrix",
    "g/t3p0*", "bind 255 (1 1 0 0) matrix", "f/t1p0*", "bind 255 (1 1 0 0) matrix", "e/t1p0*",
    "bind 255 (1 1 0 0) matrix", "d/t1p0*", "bind 255 (1 1 0 0) matrix", "b/t1p0*", "bind 255 (1 1 0 0) matrix",
    "a/t1p0*", "bind 255 (1 1 0 0) matrix", "h/t3p1*", "bind 255 (1 1 0 0) matrix", "g/t3p1*", "bind -1 (1 1 0 0)",
    "bind -1 (1 1 0 0)"};

INSTANTIATE_TEST_SUITE_P(
    Table, RunBreaks,
    ::testing::Values(
        // By lightmap index, then by shader and material (each object has
        // a material of its own): the
        // lightmapped objects take the lightmapped technique (2), the
        // objects of "new" its own techniques, the rest technique 1; on
        // the vertex-lit path "new" draws its second pass after the list's
        // first passes. Where the sun leaves out layer three, "e" alone
        // gets no light.
        RunBreakCase{"Forward", kRenderPathForward, ~0u, kForwardLog, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        RunBreakCase{"ForwardSunLeavesOutLayerThree", kRenderPathForward, ~(1u << 3), kForwardLog,
                     {1, 1, 1, 1, 1, 0, 1, 1, 1}},
        RunBreakCase{"VertexLit", kRenderPathVertexLit, ~0u, kVertexLitLog, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        RunBreakCase{"VertexLitSunLeavesOutLayerThree", kRenderPathVertexLit, ~(1u << 3), kVertexLitLog,
                     {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1}}),
    [](const ::testing::TestParamInfo<RunBreakCase>& info) { return std::string(info.param.name); });

TEST_F(RenderPaths, AReplacementShaderDrawsEachObjectWithTheTechniqueOfItsShadersTagValue) {
  FakeShader opaque;
  opaque.techniqueOfPath = {{kTechniqueForward, 0}};
  opaque.passModes = {{0, {kLightModePixelBase}}};
  opaque.tags = {{0, {{"kind", "solid"}}}};
  FakeShader cutout = opaque;
  cutout.tags = {{0, {{"kind", "holes"}}}};
  FakeShader glassy = opaque;
  glassy.tags = {{0, {{"kind", "glass"}}}};  // the replacement has no technique for it
  FakeShader untagged = opaque;
  untagged.tags = {{0, {{"other", "solid"}}}};  // does not declare the key
  FakeShader replacement;
  replacement.passModes = {{0, {kLightModeUnlit, kLightModeUnlit}}, {1, {kLightModeUnlit}}};
  replacement.tags = {{0, {{"kind", "holes"}}}, {1, {{"kind", "solid"}}}};
  const InstanceId replacementId = Shader("depth", replacement);

  Drawn("far solid", {0, 0, 9}, Material("far solid", 2000, Shader("a", opaque)));
  Drawn("near solid", {1, 0, 3}, Material("near solid", 2000, Shader("b", opaque)));
  Drawn("fence", {-1, 0, 7}, Material("fence", 2450, Shader("c", cutout)));
  TestRenderer* pane = Drawn("pane", {0, 1, 5}, Material("pane", 3000, Shader("d", glassy)));
  TestRenderer* plain = Drawn("plain", {0, -1, 5}, Material("plain", 2000, Shader("e", untagged)));
  camera_->AssignReplacementShader(Resolve(replacementId), "kind");
  RenderScreenCameras();
  // Technique 0 first (both of its passes before the next item), then
  // technique 1 near to far; the pane and the plain object are skipped.
  EXPECT_EQ(Log(), (std::vector<std::string>{"fence/t0p0@depth", "fence/t0p1@depth", "near solid/t1p0@depth",
                                             "far solid/t1p0@depth"}));
  EXPECT_TRUE(pane->drawnSubsets.empty());
  EXPECT_TRUE(plain->drawnSubsets.empty());
}

TEST_F(RenderPaths, AnEmptyReplacementTagDrawsEverySlotWithTheFirstTechnique) {
  FakeShader plain;
  plain.techniqueOfPath = {{kTechniqueForward, 0}};
  plain.passModes = {{0, {kLightModePixelBase}}};
  FakeShader replacement;
  replacement.passModes = {{0, {kLightModeUnlit}}, {1, {kLightModeUnlit}}};
  replacement.tags = {{1, {{"kind", "solid"}}}};
  const InstanceId replacementId = Shader("flat", replacement);
  TestRenderer* twoSlots = MakeRenderer("two slots", {0, 0, 5});
  twoSlots->SetMaterialCount(2);
  twoSlots->SetMaterialAt(0, ObjectRef(Material("first", 2000, Shader("a", plain))));
  twoSlots->SetMaterialAt(1, ObjectRef(Material("second", 3000, Shader("b", plain))));
  camera_->AssignReplacementShader(Resolve(replacementId), "");
  RenderScreenCameras();
  EXPECT_EQ(Log(), (std::vector<std::string>{"first/t0p0@flat", "second/t0p0@flat"}));
  EXPECT_EQ(twoSlots->drawnSubsets.size(), 2u);
}

// A camera whose prepass mask asks for both depth textures draws its opaque
// objects into each with the built-in replacement shader of that texture
// (objects whose shader's queue tag the replacement has no technique for
// are left out), publishes each, then draws its scene; both textures go
// back to the pool when the camera's render ends.
TEST_F(RenderPaths, ACameraAskingForDepthTexturesDrawsThemBeforeItsSceneAndReturnsThemAfter) {
  camera_->SetRenderPath(kRenderPathForward);
  camera_->SetDepthPrepassMask(kPrepassDepth | kPrepassDepthNormals);
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  caps.shaderLevel = 30;
  caps.hasFragmentPrograms = 1;
  caps.hasFramebufferObjects = 1;
  caps.renderTextureFormats[1] = 1;
  FakeShader opaque;
  opaque.techniqueOfPath = {{kTechniqueForward, 0}};
  opaque.passModes = {{0, {kLightModePixelBase}}};
  opaque.tags = {{0, {{"order", "surfaces"}}}};
  FakeShader glassy = opaque;
  glassy.tags = {{0, {{"order", "translucent"}}}};
  FakeShader depth;
  depth.passModes = {{0, {kLightModeUnlit}}};
  depth.tags = {{0, {{"order", "surfaces"}}}};
  static InstanceId depthShader = 0;
  static InstanceId normalsShader = 0;
  depthShader = Shader("depth", depth);
  normalsShader = Shader("normals", depth);
  Drawn("solid", {0.5f, 0, 6}, Material("solid", 2000, Shader("a", opaque)));
  Drawn("glass", {-0.5f, 0, 4}, Material("glass", 3000, Shader("b", glassy)));
  static EntityObject* textures[2] = {};
  static int32_t taken = 0;
  taken = 0;
  textures[0] = MakeEntity("depth texture");
  textures[1] = MakeEntity("normals texture");

  const ShadowServices savedShadows = GetShadowServices();
  const DeferredServices savedDeferred = GetDeferredServices();
  ShadowServices shadows = savedShadows;
  shadows.getTemporaryTarget = [](int32_t, int32_t, int32_t, int32_t format, int32_t, int32_t) -> ObjectBase* {
    Log().push_back("take format " + std::to_string(format));
    return taken < 2 ? textures[taken++] : nullptr;
  };
  shadows.createTarget = [](ObjectBase*) { return true; };
  shadows.activateTarget = [](ObjectBase* target, int32_t) { Log().push_back(std::string("into ") + target->GetName()); };
  shadows.releaseTemporaryTarget = [](ObjectBase* target) { Log().push_back(std::string("return ") + target->GetName()); };
  shadows.setGlobalTexture = [](const char* name, ObjectBase* texture) {
    if (texture != nullptr) Log().push_back(std::string(name) + " = " + texture->GetName());
  };
  SetShadowServices(shadows);
  DeferredServices deferred = savedDeferred;
  deferred.depthTextureShader = []() { return Resolve(depthShader); };
  deferred.depthNormalsTextureShader = []() { return Resolve(normalsShader); };
  SetDeferredServices(deferred);

  RenderScreenCameras();
  SetShadowServices(savedShadows);
  SetDeferredServices(savedDeferred);
  caps.shaderLevel = savedCaps_.shaderLevel;
  caps.hasFragmentPrograms = savedCaps_.hasFragmentPrograms;
  caps.hasFramebufferObjects = savedCaps_.hasFramebufferObjects;
  caps.renderTextureFormats[1] = savedCaps_.renderTextureFormats[1];

  EXPECT_EQ(GetLastDepthTexturesDrawn(), kPrepassDepth | kPrepassDepthNormals);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "take format 1", "into depth texture", "solid/t0p0@depth",
                       std::string(kCameraDepthTexturePropertyName) + " = depth texture", "take format 0",
                       "into normals texture", "solid/t0p0@normals",
                       std::string(kCameraDepthNormalsTexturePropertyName) + " = normals texture", "solid/t0p0",
                       "glass/t0p0", "return depth texture", "return normals texture"}));
}

TEST_F(RenderPaths, ACameraWithoutAPrepassMaskDrawsNoDepthTexture) {
  camera_->SetRenderPath(kRenderPathVertexLit);
  Drawn("solid", {0.5f, 0, 6}, Material("solid", 2000, Shader("lit", LitShader())));
  RenderScreenCameras();
  EXPECT_EQ(GetLastDepthTextureMask(), 0);
  EXPECT_EQ(GetLastDepthTexturesDrawn(), 0);
}

// Which depth passes a camera draws before its scene: a forward camera the
// ones it asks for; a deferred camera none where the device draws
// depth-format targets (its deferred path makes both textures from its own
// buffers), and without them always the depth pass, whose depth its light
// passes need, but never the depth-and-normals pass.
struct PrepassCase {
  const char* name;
  int32_t renderPath;
  bool depthFormatTargets;
  int32_t asked;
  int32_t drawn;
  // The quality level turns the scene-depth keyword on; it is on.
  bool keywordLevel = false;
  bool keyword = false;
};
class DepthPrepasses : public RenderPaths, public ::testing::WithParamInterface<PrepassCase> {};

TEST_P(DepthPrepasses, FollowTheRenderPathAndTheDevice) {
  const PrepassCase& c = GetParam();
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  const GraphicsCapabilities saved = caps;
  caps.shaderLevel = 30;
  caps.hasFragmentPrograms = 1;
  caps.hasVertexPrograms = 1;
  caps.hasFramebufferObjects = 1;
  caps.hasDepthTextures = 1;
  caps.maxDrawBuffers = 1;
  caps.renderTextureFormats[1] = c.depthFormatTargets ? 1 : 0;
  camera_->SetRenderPath(c.renderPath);
  camera_->SetDepthPrepassMask(c.asked);
  const CameraServices savedCameras = GetCameraServices();
  CameraServices cameras = savedCameras;
  static bool keywordLevel = false;
  keywordLevel = c.keywordLevel;
  cameras.sceneDepthKeywordLevel = [] { return keywordLevel; };
  SetCameraServices(cameras);
  const ShadowServices savedShadows = GetShadowServices();
  ShadowServices shadows = savedShadows;
  shadows.setKeyword = [](const char* name, bool on) {
    Log().push_back(std::string(name) + (on ? " on" : " off"));
  };
  SetShadowServices(shadows);
  const int32_t path = camera_->GetRenderPath();
  RenderCameraDepthTextures(*camera_);
  const int32_t mask = GetLastDepthTextureMask();
  caps = saved;
  SetCameraServices(savedCameras);
  SetShadowServices(savedShadows);
  EXPECT_EQ(path, c.renderPath);
  EXPECT_EQ(mask, c.drawn);
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log().back(), std::string(kSceneDepthKeyword) + (c.keyword ? " on" : " off"));
  EXPECT_EQ(GetLastSceneDepthKeyword(), c.keyword);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, DepthPrepasses,
    ::testing::Values(PrepassCase{"ForwardDrawsBoth", kRenderPathForward, true, kPrepassDepth | kPrepassDepthNormals,
                                  kPrepassDepth | kPrepassDepthNormals},
                      PrepassCase{"ForwardWithoutDepthTargetsStillAsks", kRenderPathForward, false,
                                  kPrepassDepthNormals, kPrepassDepthNormals},
                      PrepassCase{"DeferredTakesBothFromItsBuffers", kRenderPathDeferredLighting, true,
                                  kPrepassDepth | kPrepassDepthNormals, 0},
                      PrepassCase{"DeferredAskingNothingDrawsNothing", kRenderPathDeferredLighting, true, 0, 0},
                      PrepassCase{"DeferredWithoutDepthTargetsDrawsOnlyDepth", kRenderPathDeferredLighting, false,
                                  kPrepassDepth | kPrepassDepthNormals, kPrepassDepth},
                      PrepassCase{"DeferredWithoutDepthTargetsAlwaysDrawsDepth", kRenderPathDeferredLighting, false,
                                  0, kPrepassDepth},
                      PrepassCase{"KeywordOnForForwardDepth", kRenderPathForward, true, kPrepassDepth, kPrepassDepth,
                                  true, true},
                      PrepassCase{"KeywordOffForForwardNormalsAlone", kRenderPathForward, true, kPrepassDepthNormals,
                                  kPrepassDepthNormals, true, false},
                      PrepassCase{"KeywordOnForEveryDeferredCamera", kRenderPathDeferredLighting, true, 0, 0, true,
                                  true},
                      PrepassCase{"KeywordOffWhenTheLevelLeavesItOff", kRenderPathForward, true, kPrepassDepth,
                                  kPrepassDepth, false, false}),
    [](const ::testing::TestParamInfo<PrepassCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::render_test::render_path_tests
