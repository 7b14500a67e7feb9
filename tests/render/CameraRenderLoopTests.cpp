// A camera's render through the loop on a recording device: the entries of
// its cull results drawn pass by pass in the forward order, the render-queue
// hooks at their queue positions, and the registry's walks with changes
// requested during a walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "render/camera/CameraComponent.h"
#include "render/camera/CameraRegistry.h"
#include "core/objects/ReportCapture.h"
#include "render/camera/CameraServices.h"
#include "render/camera/CubeImageServices.h"
#include "render/shadows/ShadowServices.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/VertexBatchLayout.h"
#include "render/loop/RenderLoopServices.h"
#include "render/loop/RenderQueueEntry.h"
#include "render/screen/CameraCullResults.h"

namespace orrery::render_test::camera_render_loop_tests {
namespace {

using orrery::testing::RecordingRenderDevice;

// One log shared by the fake applyPass and the hooks, so a single vector holds passes and hooks in
// the order they ran. It is static and outlives a test, which is why SetUp clears it.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// Materials by instance id: their queue and name. Every material is its own
// shader, with one forward technique of two passes (base, then unlit).
struct FakeMaterial {
  // Handed to the loop by materialRenderQueue. The tests use 1000 and 2000 for opaque entries and
  // 3000 for transparent ones.
  int32_t queue;
  std::string name;
};
// The materials are plain entities, so everything the loop learns about them comes from this map.
// The service lambdas capture nothing and reach it through this function.
std::map<InstanceId, FakeMaterial>& Materials() {
  static std::map<InstanceId, FakeMaterial> materials;
  return materials;
}

// applyPass returns the address of this object, so it has to outlive the call; a local would leave
// a dangling pointer.
const VertexBatchLayout& Layout() {
  static const VertexBatchLayout layout;
  return layout;
}

// Stands in for the material system with just enough answers for the loop: resolve an id, read its
// queue, find a technique, count and tag its passes, then apply them. Applying a pass is the step
// that leaves a trace in Log().
RenderLoopServices FakeServices() {
  RenderLoopServices services;
  services.resolveMaterial = [](InstanceId id) -> ObjectBase* {
    ObjectRef reference(id);
    // An id that Material() did not register resolves to nullptr, even if an object with that id
    // exists.
    return Materials().count(id) != 0 ? reference.Resolve() : nullptr;
  };
  services.materialShader = [](ObjectBase* material) { return material; };
  // operator[] would add an entry with queue 0 and an empty name for an unknown id, so this counts
  // on resolveMaterial having filtered the ids first.
  services.materialRenderQueue = [](ObjectBase* material) { return Materials()[material->GetInstanceId()].queue; };
  // The forward path gets technique index 0; any other path gets -1, so nothing here can be drawn
  // by another path.
  services.techniqueIndex = [](ObjectBase*, int32_t path) { return path == kTechniqueForward ? 0 : -1; };
  services.techniquePassCount = [](ObjectBase*, int32_t) { return 2; };
  services.passTagWord = [](ObjectBase*, int32_t, int32_t pass) {
    // The light mode sits in the upper 16 bits of the tag word. Pass 0 is tagged as the base pass
    // and pass 1 as unlit, which is what makes the loop draw them in separate rounds.
    return static_cast<uint32_t>(pass == 0 ? kLightModePixelBase : kLightModeUnlit) << 16;
  };
  services.applyPass = [](ObjectBase* material, int32_t pass, ObjectBase*, int32_t) {
    // Logs "name/pass", for example "solid/0", once per application. Two renderers sharing a
    // material therefore show up as two equal entries.
    Log().push_back(Materials()[material->GetInstanceId()].name + "/" + std::to_string(pass));
    return &Layout();
  };
  return services;
}

// A queue hook that leaves its name in the same log as the passes, so its position among them can
// be compared directly.
class LoggingHook : public RenderQueueHook {
 public:
  explicit LoggingHook(std::string name) : name_(std::move(name)) {}
  void DrawAtQueue() override {
    // Logged before the action runs, so the entry marks where the hook was called whatever the
    // action then does to the registry.
    Log().push_back(name_);
    if (action) action();
  }
  // Optional; a hook without an action only logs.
  std::function<void()> action;

 private:
  std::string name_;
};

// Installs a recording device, the fake services, a fixed screen and one colour-clearing camera,
// and puts the global state back afterwards. Tests add renderers through Material() and Drawn(),
// render, then compare Log() and the device's calls.
class CameraRenderLoop : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    SetRenderDevice(&device_);
    // Copied before the fakes replace them, so that TearDown can reinstall them.
    saved_ = GetRenderLoopServices();
    SetRenderLoopServices(FakeServices());
    SetRegistryScreenRect(Rect(0, 0, 96, 64));
    // A device that runs the forward path (the cameras draw forward).
    savedCaps_ = GetGraphicsCapabilities();
    // Changed only after the copy above; the capabilities are global and would otherwise carry
    // over into later tests.
    GetGraphicsCapabilities().shaderLevel = 30;
    GetGraphicsCapabilities().hasFragmentPrograms = 1;
    camera_ = Attach<CameraComponent>(MakeEntity("Eye"));
    camera_->SetClearMode(kClearToColor);
    Log().clear();
  }
  // The hooks and the device are members of the fixture while the registry and the renderer refer
  // to them by pointer, so both are detached here before they are destroyed. The hooks are removed
  // whether or not the test added them.
  void TearDown() override {
    GetCameraRegistry().RemoveQueueHook(&hook2000_);
    GetCameraRegistry().RemoveQueueHook(&hook3000_);
    RenderTest::TearDown();
    SetRenderLoopServices(saved_);
    GetGraphicsCapabilities().shaderLevel = savedCaps_.shaderLevel;
    GetGraphicsCapabilities().hasFragmentPrograms = savedCaps_.hasFragmentPrograms;
    SetRegistryScreenRect(Rect(0, 0, kDefaultScreenSide, kDefaultScreenSide));
    SetRenderDevice(nullptr);
    Materials().clear();
  }
  // Registers a new entity as a material and returns its id, which is the form Drawn() takes.
  InstanceId Material(const char* name, int32_t queue) {
    EntityObject* material = MakeEntity(name);
    Materials()[material->GetInstanceId()] = {queue, name};
    return material->GetInstanceId();
  }
  // Places a renderer on the z axis with a single material slot. The camera looks along +z from
  // the origin, so z is also the distance to it.
  TestRenderer* Drawn(const char* name, float z, InstanceId material) {
    TestRenderer* renderer = MakeRenderer(name, {0, 0, z});
    renderer->SetMaterialCount(1);
    renderer->SetMaterialAt(0, ObjectRef(material));
    return renderer;
  }

  RecordingRenderDevice device_;
  RenderLoopServices saved_;
  GraphicsCapabilities savedCaps_;
  CameraComponent* camera_ = nullptr;
  LoggingHook hook2000_{"hook 2000"};
  LoggingHook hook3000_{"hook 3000"};
};

TEST_F(CameraRenderLoop, OpaqueBasePassesFirstNearToFarThenTheTransparentListWithItsHooks) {
  const InstanceId solid = Material("solid", 2000);
  const InstanceId glass = Material("glass", 3000);
  TestRenderer* near = Drawn("near", 3.0f, solid);
  TestRenderer* far = Drawn("far", 8.0f, solid);
  TestRenderer* pane = Drawn("pane", 5.0f, glass);
  // Added in the reverse of their queue order, so the expected log can only come from sorting by
  // queue position and not from the order of adding.
  GetCameraRegistry().AddQueueHook(&hook3000_, 3000);
  GetCameraRegistry().AddQueueHook(&hook2000_, 2000);
  RenderScreenCameras();
  // Opaque entries go round by round: pass 0 of both renderers, then pass 1 of both. The single
  // transparent entry gets its two passes in a row. Each hook runs ahead of the entries with its
  // own queue number.
  EXPECT_EQ(Log(), (std::vector<std::string>{"hook 2000", "solid/0", "solid/0", "solid/1", "solid/1", "hook 3000",
                                             "glass/0", "glass/1"}));
  // Two subsets drawn for one material slot: one for each pass.
  EXPECT_EQ(near->drawnSubsets.size(), 2u);
  EXPECT_EQ(far->drawnSubsets.size(), 2u);
  EXPECT_EQ(pane->drawnSubsets.size(), 2u);
  EXPECT_EQ(std::count(device_.calls.begin(), device_.calls.end(), "Clear"), 1);
}

TEST_F(CameraRenderLoop, AHookAfterEveryEntryRunsAtTheEndOfItsListAndNeverInTheOther) {
  // Queue 1000 lies below both hooks, so no entry ever reaches their positions. Hook 2000 must
  // still run after the last opaque entry, and hook 3000 although the transparent list is empty,
  // each exactly once.
  Drawn("near", 3.0f, Material("solid", 1000));
  GetCameraRegistry().AddQueueHook(&hook2000_, 2000);
  GetCameraRegistry().AddQueueHook(&hook3000_, 3000);
  RenderScreenCameras();
  EXPECT_EQ(Log(), (std::vector<std::string>{"solid/0", "solid/1", "hook 2000", "hook 3000"}));
}

TEST_F(CameraRenderLoop, CameraChangesDuringTheWalkWaitForItsEnd) {
  CameraComponent* second = Attach<CameraComponent>(MakeEntity("Second"));
  // The greater depth puts this camera after camera_ in the walk, so it is still waiting its turn
  // when the hook removes it.
  second->SetDepth(1.0f);
  Drawn("near", 3.0f, Material("solid", 2000));
  CameraRegistry& registry = GetCameraRegistry();
  int32_t seenDuringWalk = 0;
  hook2000_.action = [&] {
    // The hook runs for both cameras. Without this check the second camera's render would request
    // the removal again and overwrite seenDuringWalk.
    if (registry.GetCurrentCamera() != camera_) return;
    registry.RemoveCamera(second);
    CameraComponent* list[4];
    seenDuringWalk = registry.GetScreenCameras(list, 4);
  };
  registry.AddQueueHook(&hook2000_, 2000);
  RenderScreenCameras();
  // The second camera was still walked (it draws the entry too) and leaves
  // the lists after the walk.
  EXPECT_EQ(seenDuringWalk, 2);
  // Three entries for each camera: the second set comes from the camera whose removal was already
  // requested.
  EXPECT_EQ(Log(), (std::vector<std::string>{"hook 2000", "solid/0", "solid/1", "hook 2000", "solid/0", "solid/1"}));
  CameraComponent* list[4];
  ASSERT_EQ(registry.GetScreenCameras(list, 4), 1);
  EXPECT_EQ(list[0], camera_);
}

// No walk is in progress here, so the removal takes effect at once and the current camera passes
// to the one that remains.
TEST_F(CameraRenderLoop, RemovingTheCurrentCameraMakesTheFirstScreenCameraCurrent) {
  CameraComponent* second = Attach<CameraComponent>(MakeEntity("Second"));
  second->SetDepth(-1.0f);
  CameraRegistry& registry = GetCameraRegistry();
  registry.SetCurrentCamera(camera_);
  registry.RemoveCamera(camera_);
  EXPECT_EQ(registry.GetCurrentCamera(), second);
}

// The source the program installs for immediate draws: the current
// camera's view, only while a camera renders.
TEST_F(CameraRenderLoop, TheCurrentCameraViewIsTheCurrentCamerasOnlyDuringARender) {
  CameraRegistry& registry = GetCameraRegistry();
  registry.SetCurrentCamera(camera_);
  float view[16] = {};
  EXPECT_FALSE(CurrentRegistryCameraView(view));
  // Stands in for a render in progress. The counter is global, so the call at the end of the test
  // lowers it again.
  RaiseRenderNestingDepth();
  ASSERT_TRUE(CurrentRegistryCameraView(view));
  const Matrix4x4& expected = camera_->GetWorldToCameraMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(view[i], expected.m[i]) << i;
  // A raised nesting depth alone is not enough: without a current camera there is no view to give.
  registry.SetCurrentCamera(nullptr);
  EXPECT_FALSE(CurrentRegistryCameraView(view));
  LowerRenderNestingDepth();
}

// SetAspect fixes the ratio of one camera while the other follows the screen: 300 / 100 gives 3,
// and the fixed one keeps 2.
TEST_F(CameraRenderLoop, TheScreenRectangleRefreshesAutomaticAspectsOnly) {
  CameraComponent* fixed = Attach<CameraComponent>(MakeEntity("Fixed"));
  fixed->SetAspect(2.0f);
  camera_->UseAutomaticAspect();
  SetRegistryScreenRect(Rect(0, 0, 300, 100));
  EXPECT_FLOAT_EQ(camera_->GetAspect(), 3.0f);
  EXPECT_FLOAT_EQ(fixed->GetAspect(), 2.0f);
}

TEST(CameraClear, ClearBitsByMode) {
  const int32_t all = kClearColor | kClearDepth | kClearStencil;
  // For the sky mode the second argument decides about colour: with true only depth and stencil
  // are cleared, with false colour is cleared as well.
  EXPECT_EQ(ClearFlagsForMode(kClearToSky, true), kClearDepth | kClearStencil);
  EXPECT_EQ(ClearFlagsForMode(kClearToSky, false), all);
  EXPECT_EQ(ClearFlagsForMode(kClearToColor, true), all);
  EXPECT_EQ(ClearFlagsForMode(kClearDepthOnly, false), kClearDepth | kClearStencil);
  EXPECT_EQ(ClearFlagsForMode(kClearNone, false), 0);
  EXPECT_EQ(ClearFlagsForMode(9, true), all);
}

// --- Rendering outside the camera loop ---

TEST_F(CameraRenderLoop, OnDemandRenderCullsFirstAndPutsTheDeviceStateBack) {
  Drawn("near", 3.0f, Material("solid", 2000));
  // A camera made after the frame's culls, and switched off: an on-demand
  // render still culls and draws for it.
  CameraComponent* late = Attach<CameraComponent>(MakeEntity("Late"));
  late->SetClearMode(kClearToColor);
  late->SetEnabled(false);
  // An arbitrary viewport, unlike the 96 x 64 screen, so that a render which failed to restore it
  // would be noticed.
  device_.SetViewport(1, 2, 30, 40);
  const int32_t before[4] = {1, 2, 30, 40};
  late->RenderOnDemand(kRenderSetupTarget, nullptr, "");
  // One pair of passes only: the enabled camera_ takes no part in another camera's on-demand
  // render.
  EXPECT_EQ(Log(), (std::vector<std::string>{"solid/0", "solid/1"}));
  // No frame was open: the render opened and closed one.
  EXPECT_EQ(std::count(device_.calls.begin(), device_.calls.end(), "BeginFrame"), 1);
  EXPECT_EQ(std::count(device_.calls.begin(), device_.calls.end(), "EndFrame"), 1);
  int32_t after[4];
  device_.GetViewport(after);
  EXPECT_TRUE(std::equal(before, before + 4, after));
  EXPECT_EQ(GetCameraRegistry().GetCurrentCamera(), nullptr);
}

TEST_F(CameraRenderLoop, OnDemandRenderOnAnInvalidDeviceDrawsNothing) {
  Drawn("near", 3.0f, Material("solid", 2000));
  device_.deviceValid = false;
  camera_->RenderOnDemand(kRenderSetupTarget, nullptr, "");
  // Made valid again before the checks, so that the teardown runs on a working device.
  device_.deviceValid = true;
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(std::count(device_.calls.begin(), device_.calls.end(), "EndFrame"), 1);
}

TEST_F(CameraRenderLoop, ClearNowClearsOnceAndDrawsNothing) {
  Drawn("near", 3.0f, Material("solid", 2000));
  camera_->ClearNow();
  EXPECT_EQ(std::count(device_.calls.begin(), device_.calls.end(), "Clear"), 1);
  EXPECT_TRUE(Log().empty());
}

// A cube target is any object here: the loop services activate its faces.
class CubeRender : public CameraRenderLoop {
 protected:
  // Runs after the base SetUp, so this copy of the capabilities already holds the forward-path
  // values. TearDown undoes the two in reverse: first the whole structure from this copy, then the
  // base puts back its own two fields.
  void SetUp() override {
    CameraRenderLoop::SetUp();
    savedCaps_ = GetGraphicsCapabilities();
    GetGraphicsCapabilities().hasCubeMaps = 1;
    GetGraphicsCapabilities().hasCubeRenderTargets = 1;
    // Starts from the fakes already installed and replaces only the activation, so materials and
    // passes keep logging as before.
    RenderLoopServices services = GetRenderLoopServices();
    services.activateRenderTarget = [](ObjectBase* texture, int32_t face) {
      // A null texture is refused and leaves no face in the record.
      if (texture == nullptr) return false;
      Faces().push_back(face);
      return true;
    };
    SetRenderLoopServices(services);
    Faces().clear();
    target_ = MakeEntity("Cube target");
  }
  void TearDown() override {
    GetGraphicsCapabilities() = savedCaps_;
    CameraRenderLoop::TearDown();
  }
  static std::vector<int32_t>& Faces() {
    static std::vector<int32_t> faces;
    return faces;
  }
  GraphicsCapabilities savedCaps_;
  ObjectBase* target_ = nullptr;
};

TEST_F(CubeRender, EachMaskedFaceIsDrawnLookingAlongItsAxis) {
  // Ahead of the camera along +z only: the +Z face (4) alone sees it.
  Drawn("ahead", 3.0f, Material("solid", 2000));
  // 0x3F sets bits 0 to 5, one for each face. All six are activated, but only face 4 has the
  // renderer in view, hence a single pair of passes in the log.
  ASSERT_TRUE(camera_->RenderToCubeFaces(target_, 0x3F));
  EXPECT_EQ(Faces(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"solid/0", "solid/1"}));
}

TEST_F(CubeRender, OnlyTheMaskedFacesAreDrawnAndTheCameraIsPutBack) {
  Drawn("ahead", 3.0f, Material("solid", 2000));
  // A distinctive angle, set beforehand so that its return can be checked after the faces have
  // been drawn.
  camera_->SetFieldOfView(40.0f);
  camera_->UseAutomaticAspect();
  const float aspect = camera_->GetAspect();
  // Bits 0, 2 and 5 are set, so faces 0, 2 and 5 are drawn in ascending order.
  ASSERT_TRUE(camera_->RenderToCubeFaces(target_, 0b100101));
  EXPECT_EQ(Faces(), (std::vector<int32_t>{0, 2, 5}));
  EXPECT_TRUE(Log().empty());  // the +Z face was not asked for
  EXPECT_FLOAT_EQ(camera_->GetFieldOfView(), 40.0f);
  EXPECT_FLOAT_EQ(camera_->GetAspect(), aspect);
  EXPECT_TRUE(camera_->IsAutomaticAspect());
  EXPECT_TRUE(camera_->IsWorldToCameraImplicit());
  EXPECT_TRUE(camera_->GetTargetTextureRef().IsNull());
  EXPECT_EQ(camera_->GetCurrentCubeFace(), -1);
}

TEST_F(CubeRender, ADeviceWithoutCubeTargetsRendersNothing) {
  Drawn("ahead", 3.0f, Material("solid", 2000));
  // hasCubeMaps stays 1, so this capability alone causes the refusal, and it comes before any face
  // is activated.
  GetGraphicsCapabilities().hasCubeRenderTargets = 0;
  EXPECT_FALSE(camera_->RenderToCubeFaces(target_, 0x3F));
  EXPECT_TRUE(Faces().empty());
  EXPECT_TRUE(Log().empty());
}

// A cube texture in memory: the faces are drawn into one pooled target and
// read back one by one; the fakes record what the texture side is asked.
class CubeImageRender : public CubeRender {
 protected:
  // Two sets of services are faked: the cube image side, which describes the texture and reads
  // faces back, and the shadow side, which lends, activates and releases the pooled target. Both
  // write into Image().
  void SetUp() override {
    CubeRender::SetUp();
    savedImages_ = GetCubeImageServices();
    savedShadows_ = GetShadowServices();
    CubeImageServices images;
    images.describe = [](ObjectBase* texture, int32_t& side, int32_t& format, bool& writable) {
      // Only the texture of the current record counts as a cube image, and notACube turns even
      // that one down.
      if (texture != Image().texture || Image().notACube) return false;
      side = Image().side;
      format = Image().format;
      writable = Image().writable;
      return true;
    };
    images.readFace = [](ObjectBase*, int32_t face, int32_t side, bool flip) {
      Image().reads.push_back(face);
      Image().readSide = side;
      Image().flipped = flip;
      // Stays nullptr unless a target other than the pooled one is active at the moment of
      // reading.
      Image().readWhileActive = Image().active == Image().poolGives ? nullptr : Image().active;
    };
    images.finish = [](ObjectBase*) { ++Image().finished; };
    SetCubeImageServices(images);
    // Starts from the installed shadow services, so the entries not replaced below stay as they
    // were.
    ShadowServices shadows = GetShadowServices();
    shadows.getTemporaryTarget = [](int32_t width, int32_t height, int32_t, int32_t, int32_t, int32_t) {
      Image().requested = {width, height};
      return Image().poolGives;
    };
    shadows.releaseTemporaryTarget = [](ObjectBase* target) { Image().released.push_back(target); };
    // With no way to create a target, the pooled one is the only target these fakes hand out.
    shadows.createTarget = nullptr;
    shadows.activateTarget = [](ObjectBase* target, int32_t) { Image().active = target; };
    SetShadowServices(shadows);
    // The reset must come before the two assignments below, or it would wipe them.
    Image() = ImageRecord{};
    Image().texture = MakeEntity("Cube picture");
    Image().poolGives = MakeEntity("Pooled face target");
  }
  void TearDown() override {
    SetCubeImageServices(savedImages_);
    SetShadowServices(savedShadows_);
    CubeRender::TearDown();
  }

 public:
  // Public: the cases of the refusal table arrange it.
  struct ImageRecord {
    ObjectBase* texture = nullptr;
    // Set to nullptr by a refusal case to play a pool that has nothing to give.
    ObjectBase* poolGives = nullptr;
    ObjectBase* active = nullptr;
    ObjectBase* readWhileActive = nullptr;
    bool notACube = false;
    int32_t side = 16;
    int32_t format = kCubeImageFormatARGB;
    bool writable = true;
    std::vector<int32_t> reads;
    int32_t readSide = 0;
    bool flipped = false;
    int32_t finished = 0;
    // Stays {0, 0} until the pool is asked, so a width other than 0 tells the refusal test that
    // the render got that far.
    std::pair<int32_t, int32_t> requested{0, 0};
    std::vector<ObjectBase*> released;
  };
  static ImageRecord& Image() {
    static ImageRecord record;
    return record;
  }

 protected:
  orrery::testing::ReportCapture reports_;
  CubeImageServices savedImages_;
  ShadowServices savedShadows_;
};

TEST_F(CubeImageRender, EveryMaskedFaceIsDrawnIntoThePooledTargetAndReadBackInTurn) {
  Drawn("ahead", 3.0f, Material("solid", 2000));
  // The read-back has to be told about a flipped projection; the flag passed to readFace is
  // checked below.
  device_.flipProjectionY = true;
  // Bits 0, 1, 4 and 5 are set, so four faces are drawn and read, each before the next one
  // overwrites the shared target.
  ASSERT_TRUE(camera_->RenderToCubeImage(Image().texture, 0b110011));
  device_.flipProjectionY = false;
  EXPECT_EQ(Image().reads, (std::vector<int32_t>{0, 1, 4, 5}));
  // The target is flat: drawn whole for every face, the same size as a face.
  EXPECT_EQ(Faces(), (std::vector<int32_t>{-1, -1, -1, -1}));
  // The size comes from the side of 16 that describe reports, not from the 96 x 64 screen.
  EXPECT_EQ(Image().requested, (std::pair<int32_t, int32_t>{16, 16}));
  EXPECT_EQ(Image().readSide, 16);
  EXPECT_TRUE(Image().flipped);
  EXPECT_EQ(Image().readWhileActive, nullptr);
  EXPECT_EQ(Log(), (std::vector<std::string>{"solid/0", "solid/1"}));  // only the +Z face sees it
  EXPECT_EQ(Image().released, (std::vector<ObjectBase*>{Image().poolGives}));
  EXPECT_EQ(Image().finished, 1);
  EXPECT_TRUE(camera_->GetTargetTextureRef().IsNull());
  EXPECT_TRUE(camera_->IsWorldToCameraImplicit());
  EXPECT_EQ(reports_.Count(), 0u);
}

TEST_F(CubeImageRender, AnEmptyMaskReadsNothingButStillFinishes) {
  // An empty mask is a success, not a refusal: the target is still borrowed and given back, and
  // the texture finished, with no face in between.
  ASSERT_TRUE(camera_->RenderToCubeImage(Image().texture, 0));
  EXPECT_TRUE(Image().reads.empty());
  EXPECT_EQ(Image().finished, 1);
  EXPECT_EQ(Image().released.size(), 1u);
}

// One reason to refuse: arrange spoils a setup that would otherwise render, passTexture chooses
// between the texture and nullptr, and reported says whether a report is expected.
struct RefusedCubeImage {
  const char* name;
  std::function<void(CameraComponent&)> arrange;
  bool passTexture;
  bool reported;
};

// Gives the table's lambdas, which stand outside the fixture, a short way to the record.
CubeImageRender::ImageRecord& Fake() { return CubeImageRender::Image(); }

class RefusedCubeImageRender : public CubeImageRender, public ::testing::WithParamInterface<RefusedCubeImage> {};

TEST_P(RefusedCubeImageRender, IsFalseDrawsNothingAndReportsOnceOrNot) {
  const RefusedCubeImage& refused = GetParam();
  Drawn("ahead", 3.0f, Material("solid", 2000));
  refused.arrange(*camera_);
  // Cleared after arrange, so that only reports from the render itself are counted.
  reports_.Clear();
  EXPECT_FALSE(camera_->RenderToCubeImage(refused.passTexture ? Image().texture : nullptr, 0x3F));
  EXPECT_EQ(reports_.Count(), refused.reported ? 1u : 0u);
  EXPECT_TRUE(Image().reads.empty());
  EXPECT_TRUE(Log().empty());
  // A refused render must not finish the texture, unlike the empty mask, which does.
  EXPECT_EQ(Image().finished, 0);
  // Whatever the pool gave went back.
  EXPECT_EQ(Image().released.size(), Image().requested.first != 0 && Image().poolGives != nullptr ? 1u : 0u);
}

// Each row breaks one condition and leaves the others intact. The missing cube capability is the
// only silent refusal; the others report once. Changes to the record end with the next SetUp, and
// the capability is put back by the teardown.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCubeImageRender,
    ::testing::Values(
        RefusedCubeImage{"NoTexture", [](CameraComponent&) {}, false, true},
        RefusedCubeImage{"NotACubePicture", [](CameraComponent&) { Fake().notACube = true; }, true, true},
        RefusedCubeImage{"RGBAPixels", [](CameraComponent&) { Fake().format = 4; }, true, true},
        RefusedCubeImage{"FloatPixels", [](CameraComponent&) { Fake().format = 6; }, true, true},
        RefusedCubeImage{"PixelsNotKept", [](CameraComponent&) { Fake().writable = false; }, true, true},
        RefusedCubeImage{"CameraBesideThePicture",
                         [](CameraComponent& camera) { camera.SetViewportRect(Rect(1.5f, 0, 1, 1)); }, true, true},
        RefusedCubeImage{"NoPooledTarget", [](CameraComponent&) { Fake().poolGives = nullptr; }, true, true},
        RefusedCubeImage{"NoCubeTargets",
                         [](CameraComponent&) { GetGraphicsCapabilities().hasCubeRenderTargets = 0; }, true, false}),
    [](const ::testing::TestParamInfo<RefusedCubeImage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::render_test::camera_render_loop_tests
