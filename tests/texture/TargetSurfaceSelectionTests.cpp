// Surface numbers of render textures and render targets set from them on a
// recording device: numbers are fresh for every creation and name one kind
// of surface; a colour surface binds with the depth surface of another
// texture of its size; every refused request is one report and leaves the
// bound target as it was; nothing named selects the back buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RenderTargetTestSupport.h"
#include "core/objects/ReportCapture.h"
#include "texture/TargetSurfaceSelection.h"

namespace orrery::texture_test::target_surface_selection_tests {
namespace {

using testing::ReportCapture;

// Names a surface by the texture and the number it has at the moment of the call. A request built
// before Create() would carry 0, and one built before the surfaces are made again would carry a
// number that no longer names anything.
NamedTargetSurface Color(RenderTargetTexture* texture) {
  return {true, texture, texture->GetColorSurfaceId()};
}
NamedTargetSurface DepthOf(RenderTargetTexture* texture) {
  return {true, texture, texture->GetDepthSurfaceId()};
}
// Stands for "no surface given": the cases below rely on it counting neither as a colour nor as a
// depth surface.
const NamedTargetSurface kNone{};

// The textures every case draws on: two of 64 x 32 (colour and depth of the
// target), one of another size, one with another sample count, four
// colours for several surfaces at once, and one released after creation.
struct Scene {
  RenderTargetTexture* mirror = nullptr;
  RenderTargetTexture* depthSource = nullptr;
  // Differs from the mirror in width only, 32 against 64, which is enough to make the two unusable
  // together.
  RenderTargetTexture* small = nullptr;
  RenderTargetTexture* sampled = nullptr;
  // The object itself stays alive after Release(); only its surfaces and their numbers are gone.
  // That makes it a different case from a null texture.
  RenderTargetTexture* released = nullptr;
  // Copied before the release, because a released texture answers 0 when asked for its number.
  uint32_t releasedColor = 0;
  uint32_t releasedDepth = 0;
  // Index 0 is "Albedo", 1 is "Normals" and 2 is "Speculars"; the tests pick them by index.
  std::vector<RenderTargetTexture*> extras;
};

using SurfaceTargets = RenderTargetFixture;

class SurfaceTargetsWithScene : public RenderTargetFixture {
 protected:
  // Creates every texture up front, so that the tests begin with live surfaces and known numbers.
  // A failed ASSERT here leaves only this method, but Google Test then skips the test body too.
  void SetUp() override {
    RenderTargetFixture::SetUp();
    scene.mirror = Make("Mirror", 64, 32);
    scene.depthSource = Make("Depth source", 64, 32);
    scene.small = Make("Small", 32, 32);
    scene.sampled = Make("Sampled", 64, 32);
    // Set before Create(), so that the surfaces are made with two samples. The size stays that of
    // the mirror, so the sample count is the only thing that can make the two mismatch.
    scene.sampled->SetAntiAliasing(2);
    scene.released = Make("Released", 64, 32);
    for (const char* name : {"Albedo", "Normals", "Speculars"}) scene.extras.push_back(Make(name, 64, 32));
    for (RenderTargetTexture* t : {scene.mirror, scene.depthSource, scene.small, scene.sampled, scene.released}) {
      ASSERT_TRUE(t->Create());
    }
    for (RenderTargetTexture* t : scene.extras) ASSERT_TRUE(t->Create());
    scene.releasedColor = scene.released->GetColorSurfaceId();
    scene.releasedDepth = scene.released->GetDepthSurfaceId();
    // Has to come after the two reads above, or the stale numbers would both be 0 and would no
    // longer stand for surfaces that once existed.
    scene.released->Release();
  }
  Scene scene;
};

// Follows one texture through create, create again and release, and after each step looks its old
// and new numbers up. A lookup needs both the number and the right kind, so a colour number asked
// for as depth finds nothing.
TEST_F(SurfaceTargets, NumbersAreFreshForEveryCreationAndNameOneKindOfSurface) {
  RenderTargetTexture* target = Make("Mirror", 64, 32);
  EXPECT_EQ(target->GetColorSurfaceId(), 0u) << "no number before the surfaces exist";
  ASSERT_TRUE(target->Create());
  const uint32_t color = target->GetColorSurfaceId();
  const uint32_t depth = target->GetDepthSurfaceId();
  ASSERT_NE(color, 0u);
  ASSERT_NE(depth, 0u);
  EXPECT_NE(color, depth);
  EXPECT_EQ(FindRenderTargetOfSurface(color, TargetSurfaceKind::kColor), target);
  EXPECT_EQ(FindRenderTargetOfSurface(depth, TargetSurfaceKind::kDepth), target);
  EXPECT_EQ(FindRenderTargetOfSurface(color, TargetSurfaceKind::kDepth), nullptr);
  EXPECT_EQ(FindRenderTargetOfSurface(depth, TargetSurfaceKind::kColor), nullptr);
  // The same rule holds when the search starts from the device's surface instead of its number.
  EXPECT_EQ(FindRenderTargetOfDeviceSurface(target->GetDepthSurface(), TargetSurfaceKind::kDepth), target);
  EXPECT_EQ(FindRenderTargetOfDeviceSurface(target->GetDepthSurface(), TargetSurfaceKind::kColor), nullptr);

  // Made again, the surfaces get new numbers and the old ones name nothing.
  ASSERT_TRUE(target->Create());
  EXPECT_NE(target->GetColorSurfaceId(), color);
  // Compared with the old depth number as well: if the new colour took it over, a stale depth name
  // would point at a live surface of the wrong kind.
  EXPECT_NE(target->GetColorSurfaceId(), depth);
  EXPECT_EQ(FindRenderTargetOfSurface(color, TargetSurfaceKind::kColor), nullptr);
  const uint32_t second = target->GetColorSurfaceId();
  target->Release();
  EXPECT_EQ(target->GetColorSurfaceId(), 0u);
  EXPECT_EQ(FindRenderTargetOfSurface(second, TargetSurfaceKind::kColor), nullptr);
  // The released texture reports 0 as its number at this point, so a search that merely compared
  // numbers could wrongly return it for 0.
  EXPECT_EQ(FindRenderTargetOfSurface(0, TargetSurfaceKind::kColor), nullptr);
}

TEST_F(SurfaceTargets, ADestroyedTexturesNumbersNameNothing) {
  auto* target = ProduceObjectOfClass<RenderTargetTexture>(0, kLabelTextureAssets, ObjectCreationMode::kDefault);
  target->Reset();
  target->AfterLoad(kAfterLoadCreatedAtRuntime);
  ASSERT_TRUE(target->Create());
  // Both numbers are copied out first, since the texture must not be touched once it has been
  // freed.
  const uint32_t color = target->GetColorSurfaceId();
  const uint32_t depth = target->GetDepthSurfaceId();
  DestroyObjectAndFree(target);
  EXPECT_EQ(FindRenderTargetOfSurface(color, TargetSurfaceKind::kColor), nullptr);
  EXPECT_EQ(FindRenderTargetOfSurface(depth, TargetSurfaceKind::kDepth), nullptr);
}

// Takes colour from one texture and depth from another, both 64 x 32, then checks the bind, the
// active texture and the viewport. The second half reads the bound pair back and selects it again,
// as a caller does who saves and restores a target.
TEST_F(SurfaceTargetsWithScene, AColourSurfaceBindsWithTheDepthSurfaceOfAnotherTexture) {
  ReportCapture reports;
  const NamedTargetSurface colors[1] = {Color(scene.mirror)};
  ASSERT_TRUE(SelectTargetSurfaces(colors, 1, DepthOf(scene.depthSource), "Test"));
  EXPECT_EQ(reports.Count(), 0u);
  // Stops the test here when nothing was bound, because back() on an empty list is undefined.
  ASSERT_FALSE(device->binds.empty());
  EXPECT_EQ(device->binds.back().count, 1);
  EXPECT_EQ(device->binds.back().color, scene.mirror->GetColorSurface());
  EXPECT_EQ(device->binds.back().depth, scene.depthSource->GetDepthSurface());
  // The texture of the colour surface becomes the active one; the owner of the depth surface does
  // not count.
  EXPECT_EQ(GetActiveRenderTarget(), scene.mirror);
  EXPECT_EQ(device->viewport[2], 64);
  EXPECT_EQ(device->viewport[3], 32);

  // What is bound reads back as the same two surfaces, and hands back
  // without a change.
  const NamedTargetSurface boundColor = BoundTargetSurface(TargetSurfaceKind::kColor);
  const NamedTargetSurface boundDepth = BoundTargetSurface(TargetSurfaceKind::kDepth);
  EXPECT_EQ(boundColor.texture, scene.mirror);
  EXPECT_EQ(boundColor.surfaceId, scene.mirror->GetColorSurfaceId());
  EXPECT_EQ(boundDepth.texture, scene.depthSource);
  EXPECT_EQ(boundDepth.surfaceId, scene.depthSource->GetDepthSurfaceId());
  // Goes to the back buffer in between. Without this step the pair would still be bound, and the
  // checks below would pass even if selecting it again did nothing.
  RenderTargetTexture::SetActive(nullptr, 0, -1, 0);
  EXPECT_TRUE(SelectTargetSurfaces(&boundColor, 1, boundDepth, "Test"));
  EXPECT_EQ(device->boundColor, scene.mirror->GetColorSurface());
  EXPECT_EQ(device->boundDepth, scene.depthSource->GetDepthSurface());
  EXPECT_EQ(reports.Count(), 0u);
}

TEST_F(SurfaceTargetsWithScene, FourColourSurfacesBindInTheirOrder) {
  // Deliberately not in the order of creation, so that a bind which sorted the surfaces or walked
  // the textures would fail the checks on the slots.
  const NamedTargetSurface colors[4] = {Color(scene.extras[2]), Color(scene.mirror), Color(scene.extras[0]),
                                        Color(scene.extras[1])};
  ReportCapture reports;
  // The depth belongs to the second colour's texture, which shows that it need not come from the
  // first.
  ASSERT_TRUE(SelectTargetSurfaces(colors, 4, DepthOf(scene.mirror), "Test"));
  EXPECT_EQ(reports.Count(), 0u);
  const BindRecord& bind = device->binds.back();
  EXPECT_EQ(bind.count, 4);
  EXPECT_EQ(bind.colors[0], scene.extras[2]->GetColorSurface());
  EXPECT_EQ(bind.colors[1], scene.mirror->GetColorSurface());
  EXPECT_EQ(bind.colors[2], scene.extras[0]->GetColorSurface());
  EXPECT_EQ(bind.colors[3], scene.extras[1]->GetColorSurface());
  EXPECT_EQ(bind.depth, scene.mirror->GetDepthSurface());
  EXPECT_EQ(GetActiveRenderTarget(), scene.extras[2]) << "the first colour's texture is the active one";
}

TEST_F(SurfaceTargetsWithScene, NothingNamedSelectsTheBackBuffer) {
  // Binds a texture first, so that reaching the back buffer is a visible change and not merely the
  // starting state.
  RenderTargetTexture::SetActive(scene.mirror, 0, -1, 0);
  ReportCapture reports;
  // Two unnamed colours are accepted only because the depth is unnamed too. One named surface
  // among them turns the request into one of the refusals listed further down.
  const NamedTargetSurface colors[2] = {kNone, kNone};
  EXPECT_TRUE(SelectTargetSurfaces(colors, 2, kNone, "Test"));
  EXPECT_EQ(reports.Count(), 0u);
  EXPECT_EQ(GetActiveRenderTarget(), nullptr);
  EXPECT_EQ(device->boundColor, nullptr);
  EXPECT_EQ(device->boundDepth, nullptr);
  EXPECT_FALSE(BoundTargetSurface(TargetSurfaceKind::kColor).named);
  EXPECT_FALSE(BoundTargetSurface(TargetSurfaceKind::kDepth).named);
}

TEST_F(SurfaceTargets, ATextureWithoutSurfacesIsCreatedWhenItsSurfaceIsAskedFor) {
  RenderTargetTexture* target = Make("Late", 48, 32);
  // Asking for a surface makes the missing surfaces first, whereas GetColorSurfaceId() on such a
  // texture just answers 0. The number returned is therefore usable at once.
  const NamedTargetSurface depth = SurfaceOfRenderTarget(*target, TargetSurfaceKind::kDepth);
  EXPECT_TRUE(target->IsCreated());
  EXPECT_EQ(depth.texture, target);
  EXPECT_EQ(depth.surfaceId, target->GetDepthSurfaceId());
  EXPECT_NE(depth.surfaceId, 0u);
  EXPECT_EQ(SurfaceOfRenderTarget(*target, TargetSurfaceKind::kColor).surfaceId, target->GetColorSurfaceId());
}

// --- Refused requests ---

struct Request {
  // The list and the count travel separately, as they do in SelectTargetSurfaces, so a case can
  // state a count of its own.
  std::vector<NamedTargetSurface> colors;
  int32_t count = -1;  // -1: the number of colours given
  NamedTargetSurface depth;
};

struct RefusalCase {
  const char* name;
  // A function rather than a finished request, because the table is built before any scene exists.
  // Textures and numbers can be read only after SetUp() has run for the case.
  std::function<Request(const Scene&)> request;
  // A part of the expected report. It ties the case to the rule that should refuse it, so a
  // refusal for another reason fails the test.
  const char* reportText;
};

class RefusedSurfaceTargets : public SurfaceTargetsWithScene, public ::testing::WithParamInterface<RefusalCase> {};

// Binds a known target, makes the faulty request and checks three things: the call returns false,
// exactly one report appears, and neither the active texture nor the device's surfaces have
// changed.
TEST_P(RefusedSurfaceTargets, AreReportedOnceAndLeaveTheTargetAsItWas) {
  RenderTargetTexture::SetActive(scene.depthSource, 0, -1, 0);
  // Taken after the line above has made its own bind. Comparing the number of binds later also
  // catches a request that binds something and then puts the old target back.
  const size_t binds = device->binds.size();
  const Request request = GetParam().request(scene);
  // With -1 the length of the list is used, so five colours give 5. An explicit 0 is kept as it
  // is, because the test is for 0 or more.
  const int32_t count = request.count >= 0 ? request.count : static_cast<int32_t>(request.colors.size());
  ReportCapture reports;
  EXPECT_FALSE(SelectTargetSurfaces(request.colors.data(), count, request.depth, "Drawing.SetTargetSurfaces"));
  // An ASSERT, since the next line reads the first report and would run past an empty list.
  ASSERT_EQ(reports.Count(), 1u);
  const std::string& text = reports.Reports()[0].text;
  EXPECT_NE(text.find("Drawing.SetTargetSurfaces"), std::string::npos) << text;
  EXPECT_NE(text.find(GetParam().reportText), std::string::npos) << text;
  EXPECT_EQ(device->binds.size(), binds);
  EXPECT_EQ(GetActiveRenderTarget(), scene.depthSource);
  EXPECT_EQ(device->boundColor, scene.depthSource->GetColorSurface());
  EXPECT_EQ(device->boundDepth, scene.depthSource->GetDepthSurface());
}

// Apart from the fault under test, a row is kept as valid as it can be, so that the expected text
// can only come from the check it is meant for.
const RefusalCase kRefusals[] = {
    {"ANumberThatNamesNothing",
     [](const Scene& s) { return Request{{{true, s.mirror, 0xFFFFFF00u}}, -1, DepthOf(s.mirror)}; },
     "names no live colour surface"},
    {"ColourNumberUsedAsDepth",
     [](const Scene& s) { return Request{{Color(s.mirror)}, -1, {true, s.mirror, s.mirror->GetColorSurfaceId()}}; },
     "names no live depth surface"},
    {"DepthNumberUsedAsColour",
     [](const Scene& s) {
       // The number is live and belongs to this very texture; only its kind is wrong.
       return Request{{{true, s.mirror, s.mirror->GetDepthSurfaceId()}}, -1, DepthOf(s.mirror)};
     },
     "names no live colour surface"},
    {"ASurfaceOfAnotherTexture",
     [](const Scene& s) {
       // Here the number is live and of the right kind, but the texture named beside it is not its
       // owner. The report has to give the real owner, "Depth source".
       return Request{{{true, s.mirror, s.depthSource->GetColorSurfaceId()}}, -1, DepthOf(s.mirror)};
     },
     "but a surface of 'Depth source'"},
    {"DepthOfAnotherSize",
     [](const Scene& s) { return Request{{Color(s.mirror)}, -1, DepthOf(s.small)}; }, "does not match"},
    {"ColoursOfDifferentSizes",
     [](const Scene& s) { return Request{{Color(s.mirror), Color(s.small)}, -1, DepthOf(s.mirror)}; },
     "'Small' (32 x 32, 1 sample(s)) does not match 'Mirror' (64 x 32"},
    {"AnotherSampleCount",
     [](const Scene& s) { return Request{{Color(s.sampled)}, -1, DepthOf(s.mirror)}; }, "does not match"},
    {"AReleasedTexture",
     [](const Scene& s) {
       // The texture is valid and the numbers were once its own, but they lost their meaning with
       // the release.
       return Request{{{true, s.released, s.releasedColor}}, -1, {true, s.released, s.releasedDepth}};
     },
     "'Released'"},
    {"ATextureThatNoLongerExists",
     [](const Scene& s) { return Request{{{true, nullptr, 7}}, -1, DepthOf(s.mirror)}; }, "no longer exists"},
    {"AnEmptyArray", [](const Scene& s) { return Request{{}, 0, DepthOf(s.mirror)}; },
     "0 colour surfaces were given; a target takes 1 to 4"},
    {"FiveColours",
     [](const Scene& s) {
       // All five are live and 64 x 32, so nothing but their number can be the reason for the
       // refusal.
       return Request{{Color(s.mirror), Color(s.extras[0]), Color(s.extras[1]), Color(s.extras[2]),
                       Color(s.depthSource)},
                      -1,
                      DepthOf(s.mirror)};
     },
     "5 colour surfaces were given"},
    {"ColourWithoutDepth", [](const Scene& s) { return Request{{Color(s.mirror)}, -1, kNone}; },
     "a colour surface was given without a depth surface"},
    {"DepthWithoutColour", [](const Scene& s) { return Request{{kNone}, -1, DepthOf(s.mirror)}; },
     "a depth surface was given without a colour surface"},
    {"ALaterColourNamingNothing",
     [](const Scene& s) { return Request{{Color(s.mirror), kNone}, -1, DepthOf(s.mirror)}; },
     "colour surface 1 names no render texture"},
    {"ALaterColourAfterTheScreen", [](const Scene& s) { return Request{{kNone, Color(s.mirror)}, -1, kNone}; },
     "colour surface 1 names a render texture while the first names none"},
};

// Google Test accepts only letters, digits and underscores in these names and needs them to be
// unique, so a new row must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedSurfaceTargets, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::texture_test::target_surface_selection_tests
