// Render target textures on the null device (the windowless mode): the
// device offers no render textures, so targets are never made and the back
// buffer stays active, quietly; the temporary pool still hands out, reuses
// and ages its targets, and nothing counts against the memory total.
#include <gtest/gtest.h>

#include "content/ContentToolStartup.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageBuffer.h"
#include "texture/RenderTargetTexture.h"
#include "texture/TemporaryRenderTargetPool.h"

namespace orrery::null_render_target_test {
namespace {

using testing::ReportCapture;

class NullDeviceRenderTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GetGraphicsCapabilities().Construct();
    device = CreateNullRenderDevice();
    SetRenderDevice(device);
    CreateTemporaryRenderTargetPool();
  }
  void TearDown() override {
    GetTemporaryRenderTargetPool()->DestroyAll();
    for (InstanceId id : owned_) DestroyObjectAndFree(FindObjectByIdLocked(id));
    SetRenderDevice(nullptr);
    device->Destroy(true);
  }
  RenderTargetTexture* Make(const char* name, int32_t width, int32_t height) {
    auto* target = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
    target->Reset();
    target->SetName(name);
    target->AfterLoad(kAfterLoadCreatedAtRuntime);
    target->SetWidth(width);
    target->SetHeight(height);
    owned_.push_back(target->GetInstanceId());
    return target;
  }

  RenderDevice* device = nullptr;
  std::vector<InstanceId> owned_;
};

TEST_F(NullDeviceRenderTargets, TargetsAreNeverMadeAndTheBackBufferStaysActiveWithoutReports) {
  RenderTargetTexture* target = Make("Windowless mirror", 320, 200);
  ReportCapture reports;
  EXPECT_FALSE(RenderTargetsAvailable());
  EXPECT_FALSE(target->Create());
  RenderTargetTexture::SetActive(target, 0, -1, 0);
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
  EXPECT_FALSE(target->IsCreated());
  target->CopyFromCurrentTarget(0, 0, 10, 10);
  target->DiscardContents();
  target->Release();
  ReleaseAllRenderTargetTextures();
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(device->GetRenderTargetMemory(), 0);
  // Its settings stay usable for when a drawing device takes over.
  target->SetWidth(64);
  EXPECT_EQ(target->GetWidth(), 64);
}

TEST_F(NullDeviceRenderTargets, ThePoolStillHandsOutReusesAndAgesItsTargets) {
  TemporaryRenderTargetPool& pool = *GetTemporaryRenderTargetPool();
  RenderTargetTexture* first = pool.GetTemporary(128, 64, kDepthBuffer24, kTargetFormatDefault, 0, 0);
  ASSERT_NE(first, nullptr);
  RenderTargetTexture::SetActive(first, 0, -1, 0);
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
  pool.ReleaseTemporary(first);
  EXPECT_EQ(pool.GetTemporary(128, 64, kDepthBuffer24, kTargetFormatDefault, 0, 0), first);
  pool.ReleaseTemporary(first);
  const InstanceId id = first->GetInstanceId();
  for (int32_t frame = 0; frame < 16; ++frame) pool.AgeFreeTextures();
  EXPECT_EQ(FindObjectByIdLocked(id), nullptr);
  EXPECT_EQ(device->GetRenderTargetMemory(), 0);
}

}  // namespace
}  // namespace orrery::null_render_target_test
