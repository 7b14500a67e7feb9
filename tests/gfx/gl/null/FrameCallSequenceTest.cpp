// The device calls of one 2,000-object frame through the whole pipeline
// (the camera registry's walk, culling, the entry lists and their sort, the
// path's light lists, batching and pass set-up, and the draws), folded into
// a digest of every call with its arguments, in order. The frame's scene has
// what the pipeline's orders depend on: three materials on two shaders (one
// of them transparent, with two passes), objects outside the view, objects
// of two material slots, and a point light that reaches only part of the
// grid besides the directional light (and the same without it, where
// every object's lights are the sun's alone).
//
// The expected digests were recorded from the pipeline as it was before its
// per-frame work was cut (queue order, sort order, pass order and device
// calls must not change with it), on both paths the camera can be given:
// vertex-lit (the null device's own profile) and forward (a profile with
// fragment programs).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/objects/AttachNew.h"
#include "core/objects/EntityObject.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"
#include "core/math/RotationConversions.h"
#include "core/objects/InstanceIdTable.h"
#include "core/transform/TransformComponent.h"
#include "shader/properties/PropertyNameId.h"
#include "mesh/MeshRendererComponent.h"
#include "mesh/MeshServices.h"
#include "render/RenderNodeData.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/lighting/LightComponent.h"
#include "shader/assets/MaterialAsset.h"
#include "shader/assets/RenderLoopMaterialServices.h"
#include "shader/assets/ShaderAsset.h"
#include "shader/properties/MaterialPropertySheet.h"

namespace orrery::frame_call_sequence_test {
namespace {

using testing::AttachNew;

constexpr int32_t kObjects = 2000;
constexpr int32_t kColumns = 50;
constexpr int32_t kTargetWidth = 320;
constexpr int32_t kTargetHeight = 200;

constexpr const char* kLitText = R"(shader "Test/Sequence Lit" {
  params {
    surface_color "Surface colour" color = (0.8, 0.4, 0.2, 1);
  }
  alternative {
    pass {
      meta { lightpass = "per_vertex"; }
      lighting on;
      material { diffuse surface_color; ambient surface_color; }
    }
  }
})";

constexpr const char* kGlassText = R"(shader "Test/Sequence Glass" {
  params {
    surface_color "Surface colour" color = (0.2, 0.5, 0.9, 0.5);
  }
  alternative {
    pass {
      meta { lightpass = "per_vertex"; }
      lighting on;
      blend src_alpha one_minus_src_alpha;
      material { diffuse surface_color; ambient surface_color; }
    }
    pass {
      blend one one;
      color surface_color;
    }
  }
})";

// FNV-1a over the calls' names and argument bytes.
class DigestDevice final : public testing::RecordingRenderDevice {
 public:
  uint64_t digest = 14695981039346656037ull;
  int64_t callCount = 0;
  int64_t drawCount = 0;

  void Mix(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
      digest ^= bytes[i];
      digest *= 1099511628211ull;
    }
  }
  void Call(const char* name) {
    ++callCount;
    Mix(name, std::strlen(name) + 1);
  }
  template <class T>
  void Value(const T& value) {
    Mix(&value, sizeof(value));
  }
  void Floats(const float* values, size_t count) {
    if (values == nullptr) {
      Value(int32_t{-1});
      return;
    }
    Mix(values, count * sizeof(float));
  }

  void Clear(int32_t flags, const float color[4], float depth, int32_t stencil) override {
    Call("Clear");
    Value(flags);
    Floats(color, 4);
    Value(depth);
    Value(stencil);
  }
  // State objects are numbered in the order they were made, which depends
  // on what the process made before: their descriptions go in instead.
  template <class Desc>
  void Described(const void* handle, const std::vector<Desc>& descs) {
    const auto number = reinterpret_cast<uintptr_t>(handle);
    if (number == 0 || number > descs.size()) {
      Value(int32_t{-1});
      return;
    }
    Value(descs[number - 1]);
  }
  void SetBlendState(BlendStateHandle blend, float reference) override {
    Call("SetBlendState");
    Described(blend, blendDescs);
    Value(reference);
  }
  void SetRasterState(RasterStateHandle raster) override {
    Call("SetRasterState");
    Described(raster, rasterDescs);
  }
  void SetDepthState(DepthStateHandle depth) override {
    Call("SetDepthState");
    const auto number = reinterpret_cast<uintptr_t>(depth);
    if (number == 0 || number > depthDescs.size()) {
      Value(int32_t{-1});
      return;
    }
    Value(depthDescs[number - 1].depthWrite);
    Value(depthDescs[number - 1].compareFunction);
  }
  void SetStencilState(StencilStateHandle stencil, int32_t reference) override {
    Call("SetStencilState");
    Value(stencil != nullptr);
    Value(reference);
  }
  void SetFramebufferSrgbConversion(bool on) override {
    Call("SetFramebufferSrgbConversion");
    Value(on);
  }
  void SetLineFillMode(bool wireframe) override {
    Call("SetLineFillMode");
    Value(wireframe);
    RecordingRenderDevice::SetLineFillMode(wireframe);
  }
  void SetWorldMatrixAndType(const float world[16], int32_t type) override {
    Call("SetWorldMatrixAndType");
    Value(type);
    RecordingRenderDevice::SetWorldMatrixAndType(world, type);
  }
  void SetWorldMatrix(const float m[16]) override {
    Call("SetWorldMatrix");
    Floats(m, 16);
    std::memcpy(world, m, sizeof(world));
  }
  void SetViewMatrix(const float m[16]) override {
    Call("SetViewMatrix");
    Floats(m, 16);
    std::memcpy(view, m, sizeof(view));
  }
  void SetProjectionMatrix(const float m[16]) override {
    Call("SetProjectionMatrix");
    Floats(m, 16);
    std::memcpy(projection, m, sizeof(projection));
  }
  void SetInverseUniformScale(float value) override {
    Call("SetInverseUniformScale");
    Value(value);
    RecordingRenderDevice::SetInverseUniformScale(value);
  }
  void SetNormalizationMode(int32_t mode, bool isMirrored) override {
    Call("SetNormalizationMode");
    Value(mode);
    Value(isMirrored);
  }
  void SetLightingState(bool on, bool separate, int32_t colorMaterial) override {
    Call("SetLightingState");
    Value(on);
    Value(separate);
    Value(colorMaterial);
  }
  void SetMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4],
                   float shine) override {
    Call("SetMaterial");
    Floats(ambient, 4);
    Floats(diffuse, 4);
    Floats(specular, 4);
    Floats(emissive, 4);
    Value(shine);
  }
  void SetColor(const float c[4]) override {
    Call("SetColor");
    Floats(c, 4);
  }
  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) override {
    Call("SetViewport");
    const int32_t rect[4] = {x, y, width, height};
    Value(rect);
    RecordingRenderDevice::SetViewport(x, y, width, height);
  }
  void SetScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
    Call("SetScissorRect");
    const int32_t rect[4] = {x, y, width, height};
    Value(rect);
  }
  void DisableScissor() override { Call("DisableScissor"); }
  void ApplyTextureCombiners(TextureCombinerHandle combiners, const MaterialPropertySheet*) override {
    Call("ApplyTextureCombiners");
    Described(combiners, combinerRequests);
  }
  void SetTexture(int32_t stage, int32_t unit, int32_t sampler, int32_t textureId, int32_t dimension,
                  float mipBias) override {
    Call("SetTexture");
    const int32_t values[5] = {stage, unit, sampler, textureId, dimension};
    Value(values);
    Value(mipBias);
  }
  void SetTexCoordTransform(int32_t unit, int32_t dimension, int32_t texGenMode, bool identity,
                            const float matrix[16]) override {
    Call("SetTexCoordTransform");
    const int32_t values[3] = {unit, dimension, texGenMode};
    Value(values);
    Value(identity);
    if (!identity) Floats(matrix, 16);
  }
  void SetPropertyOverrides(const PropertyValueBlock* block) override {
    Call("SetPropertyOverrides");
    Value(block != nullptr);
  }
  void TurnOffLightsFrom(int32_t first) override {
    Call("TurnOffLightsFrom");
    Value(first);
  }
  void SetLight(int32_t index, const FixedLightDesc* light) override {
    Call("SetLight");
    Value(index);
    Floats(light->position, 4);
    Floats(light->spotDirection, 4);
    Floats(light->color, 4);
    Value(light->attenuation);
    Value(light->spotAngle);
    Value(light->lightType);
  }
  void SetAmbientLight(const float color[4]) override {
    Call("SetAmbientLight");
    Floats(color, 4);
  }
  void ConfigureFog(const FogDesc* desc) override {
    Call("ConfigureFog");
    Value(desc->mode);
  }
  void TurnOffFog() override { Call("TurnOffFog"); }
  void ResetCameraState() override { Call("ResetCameraState"); }
};

DigestDevice* gDevice = nullptr;
std::vector<class SequenceNode>* gNodes = nullptr;

// A drawn object with up-to-date world bounds and matrix; its draw is a
// recorded call naming the object and its subset.
class SequenceNode final : public RenderNodeData {
 public:
  SequenceNode() : RenderNodeData(kRenderNodeTransient) {}
  void Render(int32_t subset, const PassChannelSet* channels) override;
  int32_t GetMaterialCount() const override { return second != 0 ? 2 : 1; }
  InstanceId GetMaterialRef(int32_t slot) const override { return slot == 0 ? first : second; }
  InstanceId first = 0;
  InstanceId second = 0;
};

void SequenceNode::Render(int32_t subset, const PassChannelSet* channels) {
  if (gDevice == nullptr || gNodes == nullptr) return;
  gDevice->Call("Draw");
  gDevice->Value(static_cast<int32_t>(this - gNodes->data()));
  gDevice->Value(subset);
  gDevice->Value(channels != nullptr);
  ++gDevice->drawCount;
}

void StartObjectModel() {
  static bool started = false;
  if (started) return;
  started = true;
  EnsureContentObjectModel();
  BuildMessageDispatchTable();
  TransformComponent::InitializeClass();
  InitializeShaderPropertyGlobals();
  InstallRenderLoopMaterialServices();
  InstallMeshRenderServices();
  InstallMeshDeviceServices();
}

struct PathCase {
  const char* name;
  bool forward;
  bool lamp;  // the point light besides the sun
  uint64_t digest;
  int64_t calls;
  int64_t draws;
  // The nodes give slot notices, so the queues keep their resolutions: the
  // calls must be the ones of nodes asked every frame.
  bool slotNotices = false;
};

class FrameCallSequence : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    StartObjectModel();
    savedCaps_ = GetGraphicsCapabilities();
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    // The whole profile is the case's: a device made earlier in the process
    // leaves its own values in the record (with framebuffer objects, for
    // one, the frame switches the sRGB conversion twice more).
    caps.Construct();
    caps.shaderLevel = GetParam().forward ? 20 : 5;
    caps.hasFragmentPrograms = GetParam().forward ? 1 : 0;
    caps.hasVertexPrograms = GetParam().forward ? 1 : 0;
    caps.maxLights = 8;
    previousDevice_ = GetRenderDevice();
    SetRenderDevice(&device_);
    SetRegistryScreenRect(Rect(0, 0, kTargetWidth, kTargetHeight));
  }
  void TearDown() override {
    RendererScene& scene = GetRendererScene();
    for (int32_t i = scene.GetEntryCount() - 1; i >= firstSceneIndex_ && i >= 0; --i) scene.Remove(i);
    for (EntityObject* entity : entities_) {
      std::vector<ComponentBase*> components;
      for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
        if (ComponentBase* component = entity->GetComponentAt(i)) components.push_back(component);
      }
      for (ComponentBase* component : components) DestroyObjectAndFree(component);
      DestroyObjectAndFree(entity);
    }
    // The materials first, then the shaders they were made for.
    for (ObjectBase* asset : assets_) DestroyObjectAndFree(asset);
    gDevice = nullptr;
    gNodes = nullptr;
    SetRenderDevice(previousDevice_);
    GetGraphicsCapabilities() = savedCaps_;
  }

  EntityObject* MakeEntity(const Vector3& position) {
    auto* entity = ProduceObjectOfClass<EntityObject>();
    transforms_.push_back(AttachNew<TransformComponent>(entity));
    transforms_.back()->SetLocalPosition(position);
    entities_.push_back(entity);
    return entity;
  }
  TransformComponent* TransformOf(EntityObject* entity) {
    for (size_t i = 0; i < entities_.size(); ++i) {
      if (entities_[i] == entity) return transforms_[i];
    }
    return nullptr;
  }

  DigestDevice device_;
  RenderDevice* previousDevice_ = nullptr;
  GraphicsCapabilities savedCaps_;
  std::vector<EntityObject*> entities_;
  std::vector<TransformComponent*> transforms_;
  std::vector<SequenceNode> nodes_;
  std::vector<ObjectBase*> assets_;
  int32_t firstSceneIndex_ = -1;
};

TEST_P(FrameCallSequence, DeviceCallsOfATwoThousandObjectFrameKeepTheirOrder) {
  auto* lit = ProduceObjectOfClass<ShaderAsset>();
  ASSERT_TRUE(lit->SetTextAndCompile(kLitText));
  auto* glass = ProduceObjectOfClass<ShaderAsset>();
  ASSERT_TRUE(glass->SetTextAndCompile(kGlassText));
  MaterialAsset* warm = MaterialAsset::CreateForShader(lit, 0);
  MaterialAsset* cool = MaterialAsset::CreateForShader(lit, 0);
  const float coolColor[4] = {0.1f, 0.7f, 0.3f, 1.0f};
  cool->SetColor(MakePropertyNameId("surface_color"), coolColor);
  MaterialAsset* clear = MaterialAsset::CreateForShader(glass, 0);
  clear->SetRenderQueue(3000);
  assets_ = {warm, cool, clear, lit, glass};

  // A sun from above and behind, and a lamp near the grid's left half.
  EntityObject* sun = MakeEntity(Vector3());
  TransformOf(sun)->SetLocalRotation(EulerToQuaternion(Vector3(0.6f, 0.3f, 0.0f)));
  AttachNew<LightComponent>(sun)->SetType(kLightDirectional);
  EntityObject* lamp = MakeEntity(Vector3(-12.0f, 2.0f, 56.0f));
  auto* lampLight = AttachNew<LightComponent>(lamp);
  lampLight->SetType(kLightPoint);
  lampLight->SetRange(9.0f);
  lampLight->SetColor(ColorRGBA(1.0f, 0.8f, 0.5f, 1.0f));
  sun->Activate();
  if (GetParam().lamp) lamp->Activate();

  EntityObject* eye = MakeEntity(Vector3(0.5f, -0.5f, 0.0f));
  auto* camera = AttachNew<CameraComponent>(eye);
  eye->Activate();
  camera->SetClearMode(kClearToColor);
  camera->SetBackgroundColor(ColorRGBA{0.1f, 0.1f, 0.2f, 1.0f});
  camera->SetFieldOfView(60.0f);
  camera->SetFarClip(200.0f);

  nodes_ = std::vector<SequenceNode>(kObjects);
  gNodes = &nodes_;
  gDevice = &device_;
  for (int32_t i = 0; i < kObjects; ++i) {
    SequenceNode& node = nodes_[static_cast<size_t>(i)];
    // Rows nearer the camera towards the top; every thirteenth behind it.
    Vector3 center(static_cast<float>(i % kColumns) - 25.0f, static_cast<float>(i / kColumns) - 20.0f,
                   40.0f + static_cast<float>((i * 7) % 31));
    if (i % 13 == 0) center.z = -30.0f;
    node.first = (i % 11 == 0 ? clear : i % 3 == 0 ? cool : warm)->GetInstanceId();
    if (i % 17 == 0) node.second = (i % 2 == 0 ? cool : clear)->GetInstanceId();
    if (GetParam().slotNotices) node.EnableDrawSlotNotices();
    node.worldMatrix.SetTranslate(center);
    node.localBounds = CenterExtentBox(Vector3(), Vector3(0.4f, 0.4f, 0.4f));
    node.worldBounds = CenterExtentBox(center, Vector3(0.4f, 0.4f, 0.4f));
    node.transformDirty = 0;
    node.boundsDirty = 0;
  }
  RendererScene& scene = GetRendererScene();
  firstSceneIndex_ = scene.GetEntryCount();
  for (SequenceNode& node : nodes_) scene.Add(&node);

  // The first frame builds what later frames keep; the second is compared,
  // and a third must make the same calls again.
  RenderScreenCameras();
  scene.AgeVisibility();
  uint64_t digests[2] = {};
  int64_t calls[2] = {};
  int64_t draws[2] = {};
  for (int32_t frame = 0; frame < 2; ++frame) {
    device_.digest = 14695981039346656037ull;
    device_.callCount = 0;
    device_.drawCount = 0;
    RenderScreenCameras();
    scene.AgeVisibility();
    digests[frame] = device_.digest;
    calls[frame] = device_.callCount;
    draws[frame] = device_.drawCount;
  }
  EXPECT_EQ(digests[0], digests[1]);
  EXPECT_EQ(calls[0], calls[1]);
  EXPECT_EQ(draws[0], draws[1]);
  EXPECT_EQ(draws[0], GetParam().draws);
  EXPECT_EQ(calls[0], GetParam().calls);
  EXPECT_EQ(digests[0], GetParam().digest) << std::hex << "0x" << digests[0];
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameCallSequence,
                         ::testing::Values(PathCase{"VertexLit", false, true, 0x069c649064e35bb2ull, 21505, 2176},
                                           PathCase{"VertexLitUnderTheSunAlone", false, false, 0x6589290b2d72d126ull, 19505, 2176},
                                           PathCase{"Forward", true, true, 0xfda6148db6221c56ull, 19505, 2176},
                                           PathCase{"ForwardUnderTheSunAlone", true, false, 0x614c65f53a709f27ull, 17330, 2176},
                                           PathCase{"VertexLitWithSlotNotices", false, true, 0x069c649064e35bb2ull, 21505, 2176, true},
                                           PathCase{"ForwardWithSlotNotices", true, true, 0xfda6148db6221c56ull, 19505, 2176, true}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::frame_call_sequence_test
