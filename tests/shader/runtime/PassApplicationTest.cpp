// Pass application: the device calls a pass makes, in order, with values
// taken from properties; channel bindings; screen copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/GlobalFogMode.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "shader/properties/BindableTexture.h"
#include "shader/properties/MaterialPropertySheet.h"
#include "shader/properties/PropertyNameId.h"
#include "shader/properties/TexturePropertyBinding.h"
#include "shader/runtime/PassApplication.h"
#include "shader/runtime/ScreenCopyServices.h"
#include "shader/runtime/ShaderObject.h"

namespace orrery::pass_application_test {
namespace {

using testing::RecordingRenderDevice;
using Calls = std::vector<std::string>;

// Gives each test a pass with blend, depth and raster states on a recording null device, plus an
// empty sheet. Tests change the pass or the sheet, call Apply and read what the device recorded.
class PassApplication : public ::testing::Test {
 protected:
  PassApplication() {
    InitializeShaderPropertyGlobals();
    SetRenderDevice(&device);
    pass = new ShaderPass;
    pass->blendState = device.CreateBlendState(&pass->blendDesc);
    DepthStateDesc depth = {1, {}, 4};
    pass->depthState = device.CreateDepthState(&depth);
    RasterStateDesc raster = {2, 0.0f, 0.0f};
    pass->rasterState = device.CreateRasterState(&raster);
    EXPECT_TRUE(pass->IsSupported(&sheet));
  }
  ~PassApplication() override {
    // The pass goes first, while the device that made its states is still set.
    pass->Release();
    SetGlobalFogMode(0);
    SetRenderDevice(nullptr);
    ReleaseShaderPropertyGlobals();
  }
  // Clears the log first, so it holds the calls of this one application. The list is returned as a
  // copy and also stays in device.calls.
  Calls Apply() {
    device.calls.clear();
    pass->Apply(&sheet);
    return device.calls;
  }
  static bool Has(const Calls& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  RecordingRenderDevice device{kRendererNull};
  MaterialPropertySheet sheet;
  ShaderPass* pass = nullptr;
};

TEST_F(PassApplication, AnUnlitPassSetsStateInTheDocumentedOrder) {
  const Calls expected = {"TurnOffFog",
                          "SetResolvedGpuPrograms",
                          "SetLightingState(0,0,0)",
                          "SetColor",
                          "SetBlendState",
                          "SetDepthState(1)",
                          "SetRasterState(1)",
                          "ApplyTextureCombiners(1)"};
  // Compares the whole list, so an extra, missing or moved call fails the test.
  EXPECT_EQ(Apply(), expected);
  EXPECT_FALSE(Has(device.calls, "SetMaterial")) << "material colours are not sent for an unlit pass";
}

TEST_F(PassApplication, LightingSendsTheMaterialFromProperties) {
  pass->lighting = 1;
  pass->separateSpecular = 1;
  pass->colorMaterial = 2;
  const int32_t diffuse = MakePropertyNameId("apply_diffuse");
  const float red[4] = {1, 0, 0, 0.5f};
  sheet.SetVector(diffuse, red);
  pass->diffuse.vectorPropertyId = diffuse;
  pass->diffuse.components[0] = {0.25f, -1};  // ignored: the whole-vector id wins
  const int32_t gloss = MakePropertyNameId("apply_gloss");
  sheet.SetFloat(gloss, 12.0f);
  // These values pair a literal with a property id: an id of -1 selects the literal, otherwise the
  // property is read. Here the 0 is ignored and 12 is sent.
  pass->shininess = {0.0f, gloss};
  const Calls calls = Apply();
  EXPECT_TRUE(Has(calls, "SetLightingState(1,1,2)"));
  // Stops the test here if no material was sent, because the checks below read what that call
  // stored.
  ASSERT_TRUE(Has(calls, "SetMaterial"));
  EXPECT_EQ(std::vector<float>(device.material[1], device.material[1] + 4), std::vector<float>(red, red + 4));
  EXPECT_FLOAT_EQ(device.shininess, 12.0f);
  // A material colour that the pass leaves unset is sent as opaque black.
  EXPECT_EQ(std::vector<float>(device.material[0], device.material[0] + 4), (std::vector<float>{0, 0, 0, 1}));
}

TEST_F(PassApplication, ColourAndAlphaReferenceComeFromPropertiesPerComponent) {
  const int32_t cut = MakePropertyNameId("apply_cutoff");
  sheet.SetFloat(cut, 0.3f);
  pass->alphaReference = {0.0f, cut};
  const int32_t green = MakePropertyNameId("apply_green");
  sheet.SetFloat(green, 0.75f);
  pass->color.components[1] = {0.0f, green};
  pass->color.components[2] = {0.5f, -1};
  Apply();
  EXPECT_FLOAT_EQ(device.blendReference, 0.3f);
  // Red is unset and gives 0, green comes from the property, blue from the literal, and alpha
  // falls back to 1.
  EXPECT_EQ(std::vector<float>(device.color, device.color + 4), (std::vector<float>{0, 0.75f, 0.5f, 1}));
}

TEST_F(PassApplication, FogFollowsTheGlobalModeWhenThePassSaysSo) {
  // -1 means that the pass follows the global mode, so the same pass has fog off with mode 0 and
  // on with mode 2.
  pass->fogMode = -1;
  SetGlobalFogMode(0);
  EXPECT_TRUE(Has(Apply(), "TurnOffFog"));
  SetGlobalFogMode(2);
  pass->fogStart = {3.0f, -1};
  pass->fogEnd = {30.0f, -1};
  EXPECT_TRUE(Has(Apply(), "ConfigureFog"));
  EXPECT_EQ(device.fog.mode, 2);
  EXPECT_FLOAT_EQ(device.fog.start, 3.0f);
  EXPECT_FLOAT_EQ(device.fog.end, 30.0f);
  pass->fogMode = 1;
  Apply();
  EXPECT_EQ(device.fog.mode, 1) << "a pass's own mode wins";
  // The global mode is still 2, so 0 on a pass really turns fog off and does not mean "not set".
  pass->fogMode = 0;
  EXPECT_TRUE(Has(Apply(), "TurnOffFog"));
}

TEST_F(PassApplication, TextureStagesAreSkippedWhileAFragmentProgramIsActive) {
  device.fragmentProgramActive = true;
  EXPECT_FALSE(Has(Apply(), "ApplyTextureCombiners(1)"));
}

TEST_F(PassApplication, WithoutAVertexProgramThePassReturnsItsOwnChannels) {
  // The result is a pointer into the pass, not a copy, so it is valid only as long as the pass
  // lives.
  EXPECT_EQ(pass->Apply(&sheet), &pass->channels);
}

TEST_F(PassApplication, WithAVertexProgramTheChosenVariantsChannelsAreReturned) {
  ProgramVariantSet* set = new ProgramVariantSet(1);
  ProgramVariant* variant = new ProgramVariant(LabeledString("!!GLSL"), nullptr);
  variant->channels.Bind(2, 9);
  set->AddVariant(variant, 0);
  pass->AttachStage(kVertexProgramStage, set);
  // The pass holds its own reference after AttachStage, so the set and its variant outlive this
  // release.
  set->Release();
  // The variant is chosen during Apply, and its channels replace the pass's own.
  EXPECT_EQ(pass->Apply(&sheet), &variant->channels);
  EXPECT_TRUE(Has(device.calls, "SetMaterial")) << "a vertex program gets the material too";
}

TEST_F(PassApplication, AnUnusableStageMarksThePassFailed) {
  ProgramVariantSet* empty = new ProgramVariantSet(1);
  // Adding null leaves the set without a variant, which makes it unusable for a stage.
  empty->AddVariant(nullptr, 0);
  EXPECT_EQ(pass->AttachStage(kFragmentProgramStage, empty), 0u);
  EXPECT_EQ(pass->stageFailed, 1);
  // The blend state itself is fine; the failed stage alone makes the pass report no support.
  EXPECT_FALSE(pass->IsBlendSupported());
  empty->Release();
}

TEST(ShaderMatrixValues, UseTheLiteralOrTheMatrixProperty) {
  InitializeShaderPropertyGlobals();
  MaterialPropertySheet sheet;
  ShaderMatrixValue value = {};
  value.literal[0] = 7.0f;
  // -1 selects the literal matrix; with a property id, the sheet's matrix replaces all of it.
  value.propertyId = -1;
  EXPECT_FLOAT_EQ(value.Evaluate(&sheet)[0], 7.0f);
  float stored[16] = {};
  stored[0] = 3.0f;
  value.propertyId = MakePropertyNameId("apply_matrix");
  sheet.SetMatrix(value.propertyId, 16, stored);
  EXPECT_FLOAT_EQ(value.Evaluate(&sheet)[0], 3.0f);
  ReleaseShaderPropertyGlobals();
}

// A texture that the fake pool hands out.
class PoolTexture final : public BindableTexture {
 public:
  int32_t GetDeviceTextureId() const override { return 40; }
  int32_t GetTextureDimension() const override { return 2; }
  float GetMipBias() const override { return 0.0f; }
  float GetUVScaleX() const override { return 1.0f; }
  float GetUVScaleY() const override { return 1.0f; }
  void GetTexelSizeVector(float out[4]) const override { out[0] = out[1] = out[2] = out[3] = 1.0f; }
  ~PoolTexture() override = default;
};

// State of the fake screen and pool. It is global because the service table holds plain functions,
// which cannot carry captured state.
struct FakeScreen {
  int taken = 0;
  int released = 0;
  int copies = 0;
  int lastWidth = 0;
  int lastFormat = 0;
  bool highRange = false;
  std::vector<PoolTexture*> textures;
} gScreen;

// The entries are matched to the service fields by position, so their order must follow the
// struct.
const ScreenCopyServices kFakeScreenServices = {
    [] { return true; },
    []() -> void* { return &gScreen; },
    [](int32_t*, int32_t*) { return false; },
    [](void*, float rect[4]) {
      rect[0] = 0;
      rect[1] = 0;
      // Deliberately fractional, so that the test can see the copy size being rounded: 63.6
      // becomes 64.
      rect[2] = 63.6f;
      rect[3] = 32.2f;
    },
    [](void*, float rect[4]) {
      rect[0] = 0;
      rect[1] = 0;
      rect[2] = 64;
      rect[3] = 32;
    },
    [](void*) { return gScreen.highRange; },
    [](void*, float out[16]) {
      // Indices 0, 5, 10 and 15 are the diagonal, so this is the identity and adds nothing to the
      // copy's texture matrix.
      for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    },
    [](int32_t width, int32_t, int32_t, int32_t format, int32_t, int32_t) -> BindableTexture* {
      ++gScreen.taken;
      gScreen.lastWidth = width;
      gScreen.lastFormat = format;
      gScreen.textures.push_back(new PoolTexture);
      return gScreen.textures.back();
    },
    [](BindableTexture*) { ++gScreen.released; },
    [](BindableTexture*, int32_t, int32_t, int32_t, int32_t) { ++gScreen.copies; },
    [](BindableTexture*, bool) {},
    [](BindableTexture*, int32_t) {},
};

// Adds the fake screen to the pass fixture. The destructor gives the copies back while the
// services are still installed, then clears the global sheet's textures, and deletes the pool's
// textures last, since the fake release only counts.
class ScreenCopies : public PassApplication {
 protected:
  ScreenCopies() {
    gScreen = FakeScreen{};
    SetScreenCopyServices(&kFakeScreenServices);
  }
  ~ScreenCopies() override {
    ReleaseScreenCopyTextures();
    GetGlobalPropertySheet()->SetTexture(DefaultScreenCopyNameId(), nullptr);
    GetGlobalPropertySheet()->SetTexture(MakePropertyNameId("copy_named"), nullptr);
    SetScreenCopyServices(nullptr);
    for (PoolTexture* texture : gScreen.textures) delete texture;
  }
};

TEST_F(ScreenCopies, NamedCopiesAreMadeOncePerCameraUnnamedOnesEveryTime) {
  ShaderPass* named = new ShaderPass;
  named->kind = kPassScreenCopy;
  named->screenCopyName = MakePropertyNameId("copy_named");
  ShaderPass* unnamed = new ShaderPass;
  unnamed->kind = kPassScreenCopy;
  // A screen copy pass draws nothing, so it returns null where other passes return their channels.
  EXPECT_EQ(named->Apply(&sheet), nullptr);
  EXPECT_EQ(named->Apply(&sheet), nullptr);
  EXPECT_EQ(gScreen.copies, 1);
  EXPECT_EQ(CountNamedScreenCopies(), 1);
  unnamed->Apply(&sheet);
  unnamed->Apply(&sheet);
  // One named copy and two unnamed ones; the second use of the named pass found its copy already
  // made.
  EXPECT_EQ(gScreen.copies, 3);
  EXPECT_EQ(gScreen.released, 1) << "the earlier unnamed copy went back to the pool";
  EXPECT_EQ(gScreen.lastWidth, 64) << "the viewport size is rounded";
  EXPECT_EQ(gScreen.lastFormat, 7);
  TexturePropertyBinding* binding = GetGlobalPropertySheet()->GetTextureBinding(DefaultScreenCopyNameId());
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->texGenMode, 3);
  EXPECT_FLOAT_EQ(binding->matrix[0], 0.5f);
  // Together with the offset 0.5 in element 12, this maps -1..1 to 0..1: x = -1 gives 0 and x = 1
  // gives 1. The minus sign flips y.
  EXPECT_FLOAT_EQ(binding->matrix[5], -0.5f);
  EXPECT_FLOAT_EQ(binding->matrix[12], 0.5f);
  ReleaseScreenCopyTextures();
  // One was given back earlier; the named copy and the last unnamed one follow now.
  EXPECT_EQ(gScreen.released, 3);
  EXPECT_EQ(CountNamedScreenCopies(), 0);
  named->Release();
  unnamed->Release();
}

TEST_F(ScreenCopies, ScreenCopyPassesNeedRenderTextures) {
  ShaderPass* copy = new ShaderPass;
  copy->kind = kPassScreenCopy;
  // Sets the capabilities the pass needs, so that only the presence of the services decides the
  // two results.
  GetGraphicsCapabilities().npotSupport = 1;
  GetGraphicsCapabilities().screenCopyFlag = 1;
  EXPECT_TRUE(copy->IsSupported(&sheet));
  SetScreenCopyServices(nullptr);
  EXPECT_FALSE(copy->IsSupported(&sheet));
  // Rebuilds the shared capabilities, so the values set above do not reach later tests.
  GetGraphicsCapabilities().Destruct();
  GetGraphicsCapabilities().Construct();
  copy->Release();
}

}  // namespace
}  // namespace orrery::pass_application_test
