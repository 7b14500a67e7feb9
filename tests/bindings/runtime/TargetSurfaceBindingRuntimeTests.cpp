// Render-texture surfaces from C# (tests/script/managed/
// TargetSurfaceBindingTests.cs) on a device whose target surfaces are
// records: the colour of one texture binds with the depth of another,
// several colours bind in their order, both empty give the screen, and
// every refused record is one report that leaves the target unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "script/runtime/ScriptTestRuntime.h"
#include "texture/RenderTargetTestSupport.h"
#include "texture/RenderTargetTexture.h"

namespace orrery::target_surface_binding_runtime_tests {
namespace {

using test::CallTestStatic;
using test::ScriptTestRuntime;
using test::TextOf;
using texture_test::TargetRecordingDevice;

// The fixture puts a recording device and a fixed set of capabilities in place, and a test then
// runs one named C# check that answers "ok" when its own view holds. The native side compares what
// the script caused: the bind records, the active target and the report texts. Surface handles are
// turned back into the names of their owning textures, so expectations read as names.
// Capabilities, current device and reports are process-wide, so SetUp saves the first two for
// TearDown and clears the third.
class TargetSurfaceBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptTestRuntime::Manager();
    ScriptTestRuntime::ClearReports();
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    // caps refers to the global record, so the copy has to be taken before the edits below or
    // TearDown would restore the edited values.
    savedCaps_ = caps;
    caps.hasFramebufferObjects = 1;
    caps.npotSupport = 2;
    caps.maxRenderTextureSize = 1024;
    // Clearing the array first leaves kTargetFormatColor32 as the one supported format, whatever
    // an earlier user of the global had set.
    std::fill(std::begin(caps.renderTextureFormats), std::end(caps.renderTextureFormats), 0);
    caps.renderTextureFormats[kTargetFormatColor32] = 1;
    previous_ = GetRenderDevice();
    SetRenderDevice(&device_);
  }
  void TearDown() override {
    // The target is unset and the textures are released while device_ is still current, so what
    // they ask of the render device reaches the one the test used. device_ dies with the fixture,
    // so previous_ must be back before then.
    RenderTargetTexture::SetActive(nullptr, 0, -1, 0);
    ReleaseAllRenderTargetTextures();
    SetRenderDevice(previous_);
    GetGraphicsCapabilities() = savedCaps_;
  }
  static std::string Check(const char* name) { return TextOf(CallTestStatic("TargetSurfaceBindingTests", name)); }
  static size_t Reports() { return ScriptTestRuntime::Reports().size(); }
  static size_t ReportsWith(const char* text) { return ScriptTestRuntime::ReportsContaining(text).size(); }
  // The check on the count keeps front() off an empty list; the empty text just adds nothing to a
  // failure message.
  static std::string FirstReport() { return Reports() > 0 ? ScriptTestRuntime::Reports().front().text : ""; }
  static const char* NameOf(TargetSurfaceHandle surface, TargetSurfaceKind kind) {
    RenderTargetTexture* owner = FindRenderTargetOfDeviceSurface(surface, kind);
    return owner != nullptr ? owner->GetName() : "(none)";
  }

  TargetRecordingDevice device_;
  RenderDevice* previous_ = nullptr;
  GraphicsCapabilities savedCaps_{};
};

TEST_F(TargetSurfaceBinding, TheColourOfOneTextureBindsWithTheDepthOfAnother) {
  EXPECT_EQ(Check("ColourOfOneWithDepthOfAnother"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
  EXPECT_STREQ(NameOf(device_.boundColor, TargetSurfaceKind::kColor), "Picture");
  EXPECT_STREQ(NameOf(device_.boundDepth, TargetSurfaceKind::kDepth), "Occluders");
  ASSERT_NE(GetActiveRenderTarget(), nullptr);
  EXPECT_STREQ(GetActiveRenderTarget()->GetName(), "Picture");
  EXPECT_EQ(device_.viewport[2], 48);
  EXPECT_EQ(device_.viewport[3], 32);
}

TEST_F(TargetSurfaceBinding, SeveralColoursBindInTheirOrderAndEmptyRecordsGiveTheScreen) {
  EXPECT_EQ(Check("SeveralColoursThenTheScreen"), "ok");
  EXPECT_EQ(Reports(), 0u) << FirstReport();
  const texture_test::BindRecord* three = nullptr;
  // The script goes on to bind the screen, so the three-colour bind has to be searched for. The
  // last match wins, and the pointer into binds holds because nothing binds after the check has
  // returned.
  for (const auto& bind : device_.binds) {
    if (bind.count == 3) three = &bind;
  }
  ASSERT_NE(three, nullptr);
  EXPECT_STREQ(NameOf(three->colors[0], TargetSurfaceKind::kColor), "Albedo");
  EXPECT_STREQ(NameOf(three->colors[1], TargetSurfaceKind::kColor), "Normals");
  EXPECT_STREQ(NameOf(three->colors[2], TargetSurfaceKind::kColor), "Speculars");
  EXPECT_STREQ(NameOf(three->depth, TargetSurfaceKind::kDepth), "Albedo");
  EXPECT_EQ(device_.boundColor, nullptr) << "the screen at the end";
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
}

TEST_F(TargetSurfaceBinding, EveryRefusedRecordIsReportedOnceAndLeavesTheTarget) {
  // The expectation at the end is on the difference, so binds made before the script ran do not
  // count.
  const size_t bindsBefore = device_.binds.size();
  EXPECT_EQ(Check("RefusedSurfaces"), "ok");
  // Ten reports in total, ten with each of these two phrases, means that every report carries
  // both. The specific texts below account for the same ten: eight found once and one found twice.
  EXPECT_EQ(ReportsWith("Drawing.SetTargetSurfaces"), 10u) << FirstReport();
  EXPECT_EQ(ReportsWith("the render target is left as it was"), 10u);
  EXPECT_EQ(ReportsWith("the depth surface of render texture 'Released' names no live depth surface"), 1u);
  EXPECT_EQ(ReportsWith("the colour surface 0 names a render texture that no longer exists"), 1u);
  EXPECT_EQ(ReportsWith("the depth surface of render texture 'Kept' names no live depth surface"), 1u);
  EXPECT_EQ(ReportsWith("the colour surface 0 of render texture 'Kept' names no live colour surface"), 1u);
  EXPECT_EQ(ReportsWith("'Small' (32 x 32, 1 sample(s)) does not match 'Kept' (64 x 32, 1 sample(s))"), 1u);
  // The counts 0 and 5 lie just outside the accepted range of 1 to 4.
  EXPECT_EQ(ReportsWith("0 colour surfaces were given; a target takes 1 to 4"), 2u);
  EXPECT_EQ(ReportsWith("5 colour surfaces were given"), 1u);
  EXPECT_EQ(ReportsWith("a colour surface was given without a depth surface"), 1u);
  EXPECT_EQ(ReportsWith("a depth surface was given without a colour surface"), 1u);
  EXPECT_EQ(Reports(), 10u) << FirstReport();
  // Only the target the script set first reached the device.
  EXPECT_EQ(device_.binds.size(), bindsBefore + 1);
  EXPECT_STREQ(NameOf(device_.boundColor, TargetSurfaceKind::kColor), "Kept");
}

}  // namespace
}  // namespace orrery::target_surface_binding_runtime_tests
