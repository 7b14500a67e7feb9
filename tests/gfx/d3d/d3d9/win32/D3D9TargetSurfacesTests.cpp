// Render targets of the Direct3D 9 device on Wine's adapter, through the
// recording wrapper and in pixels: what each creation asks of Direct3D (or
// refuses), binding with its redundancy check and the back buffer, the
// slots a smaller binding leaves, the depth surface's flag and format, a
// target destroyed while bound, the depth-only pass with a bare colour
// target, read-back of bound render textures, the copy of the bound
// target into a render texture, the depth resolve and device loss.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "gfx/d3d/d3d9/D3D9Values.h"
#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "gfx/d3d/d3d9/win32/TargetSurfaceReads.h"
#include "render/device/RenderStateCodes.h"
#include "texture/ImageBuffer.h"

namespace {

// Direct3D's usage bits, written out here so that the expected texts do not depend on the code
// under test. Combined they are printed as one decimal number: 1 | 0x400 appears as 1025.
constexpr uint32_t kUsageRenderTarget = 1, kUsageDepthStencil = 2, kUsageAutoGenMipMap = 0x400;
// Direct3D's render state numbers, as they appear in the recorded SetRenderState texts.
constexpr uint32_t kStatePointSize = 154, kStateColorWriteEnable = 168;

// Source times one plus destination times zero, with all channels written: a draw replaces what
// was there. Colour that is missing after such a draw was therefore held back by the target and
// not by the blend.
BlendStateDesc Opaque() {
  return BlendStateDesc{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, kColorWriteAll,
                        kCompareOff, 0};
}

// A handle is the address of the device's own record, so this is valid only for a handle the
// device made and has not yet destroyed.
const D3D9TargetSurface* Record(TargetSurfaceHandle handle) {
  return reinterpret_cast<const D3D9TargetSurface*>(handle);
}

// Runs each test on a created device with the recording wrapper in between. Tests act through
// device_, read the wrapper's call list in slices through NewCalls, and read the actual device
// state back for what the calls achieved.
class D3D9TargetSurfaces : public D3D9Device {
 protected:
  void SetUp() override {
    D3D9Device::SetUp();
    ASSERT_NE(Create(), nullptr);
    gDevice.recordTargetArguments = true;
    gReports.clear();
    // Set last, so the calls made while creating the device never show up in a test's first look.
    mark_ = gDevice.calls.size();
  }
  // The calls among `names` since the last look.
  std::vector<std::string> NewCalls(const std::vector<std::string>& names) {
    // Each look consumes everything up to the end of the list, including calls that are not among
    // the names. With the mark at 10 and 14 calls recorded, entries 10 to 13 are examined and the
    // next look starts at 14. NewCalls({}) therefore just skips ahead.
    std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark_), gDevice.calls.end());
    mark_ = gDevice.calls.size();
    return CallsAmong(calls, names);
  }
  // Often called with its result ignored, to discard the calls of the preparation before the
  // binding under test.
  std::vector<std::string> NewBindingCalls() {
    return NewCalls({"SetTexture", "SetRenderTarget", "SetDepthStencilSurface"});
  }
  // Reserves a texture id first, so the target becomes a render texture that can be sampled under
  // *id. The id is written even when the creation is refused and null is returned. Dimension 2 is
  // a flat texture, 4 a cube.
  TargetSurfaceHandle Colour(int32_t* id, int32_t width, int32_t height, int32_t format = 0, int32_t dimension = 2) {
    device_->CreateTextureId(id);
    TargetSurfaceHandle made = nullptr;
    device_->CreateColorTargetSurface(&made, *id, width, height, 1, format, dimension, 0);
    return made;
  }
  // Id 0 asks for a plain depth surface instead of a depth texture. Kind 0 gives a record without
  // a surface, 1 a 16-bit surface and 2 a 24-bit one with stencil.
  TargetSurfaceHandle Depth(int32_t kind, int32_t width, int32_t height) {
    TargetSurfaceHandle made = nullptr;
    device_->CreateDepthTargetSurface(&made, 0, width, height, kind, 0);
    return made;
  }
  // The whole target cleared to one colour.
  void ClearTo(const float colour[4]) {
    // Direct3D clears only inside the viewport, so the viewport is first widened to the whole
    // bound target. It stays that way for the draws that follow.
    device_->SetViewport(0, 0, device_->GetTargetWidth(), device_->GetTargetHeight());
    device_->Clear(kClearColor | kClearDepth, colour, 1.0f, 0);
  }
  // Index of the first recorded call not yet looked at. Comparing it with the size of the list
  // proves that no call of any kind was made, not only none of the binding calls.
  size_t mark_ = 0;
};

// --- Creation ---

enum CapsChange { kCapsAsTheyAre, kNoColourlessFormat, kDf16Only, kNoDepthTextureFormat, kNoRenderTextures };

// One creation request and everything it may cause. A refusal normally counts one report; made
// false with no report is the silent refusal of a device without render textures.
struct CreationCase {
  const char* name;
  bool colour;
  bool withTextureId;
  int32_t width, height;
  int32_t format;  // colour: render-texture format; depth: depth kind
  int32_t dimension;
  int32_t flags;
  CapsChange caps;
  std::string call;  // the one creation call (empty: none)
  bool made;
  size_t reports;
};
class D3D9TargetCreation : public D3D9TargetSurfaces, public ::testing::WithParamInterface<CreationCase> {};

// Builds the text the wrapper records for a creation: the name CreateTexture with 32, 16, 1, 1,
// 21, 0 gives "CreateTexture(32,16,1,1,21,0)". The arguments are unsigned, so format codes print
// without a sign.
std::string Call(const char* name, std::initializer_list<uint32_t> arguments) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (uint32_t argument : arguments) {
    text += (first ? "" : ",") + std::to_string(argument);
    first = false;
  }
  return text + ")";
}

// Checks one request from every side: the returned handle, the Direct3D call, the reports, the
// record count, the texture under the id, and that destroying undoes all of it.
TEST_P(D3D9TargetCreation, AsksDirect3DForWhatTheRecordNeedsOrRefuses) {
  const CreationCase& c = GetParam();
  // The capabilities are changed after SetUp has created the device and before the target is
  // requested, because the creation decides by them which format to ask for and whether to ask at
  // all.
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  if (c.caps == kNoColourlessFormat) caps.hasNullRenderTarget = 0;
  if (c.caps == kDf16Only) caps.hasINTZ = 0, caps.hasDF16 = 1;
  if (c.caps == kNoDepthTextureFormat) caps.hasINTZ = 0, caps.hasDF16 = 0;
  if (c.caps == kNoRenderTextures) caps.hasFramebufferObjects = 0;
  int32_t id = 0;
  if (c.withTextureId) device_->CreateTextureId(&id);
  // Starts out as a non-null value, so a refusal passes the comparison of made and out only if the
  // creation really writes null through the pointer.
  TargetSurfaceHandle out = reinterpret_cast<TargetSurfaceHandle>(1);
  const TargetSurfaceHandle made =
      c.colour ? device_->CreateColorTargetSurface(&out, id, c.width, c.height, 1, c.format, c.dimension, c.flags)
               : device_->CreateDepthTargetSurface(&out, id, c.width, c.height, c.format, c.flags);
  EXPECT_EQ(made, out);
  EXPECT_EQ(made != nullptr, c.made);
  // The wrapper also lists a call that Direct3D refused, so a case can expect both a call and no
  // target, as the one for the second depth format does.
  const std::vector<std::string> calls =
      NewCalls({"CreateTexture", "CreateCubeTexture", "CreateRenderTarget", "CreateDepthStencilSurface"});
  if (c.call.empty()) {
    // gtest evaluates the streamed message only when the check fails, so front() is never reached
    // on an empty list. The same holds for the other messages that read front().
    EXPECT_TRUE(calls.empty()) << calls.front();
  } else {
    EXPECT_EQ(calls, (std::vector<std::string>{c.call}));
  }
  EXPECT_EQ(gReports.size(), c.reports) << (gReports.empty() ? "" : gReports.front());
  // A depth record without a surface counts too: the count is of records, not of Direct3D objects.
  EXPECT_EQ(device_->TargetSurfaceCount(), c.made ? 1u : 0u);
  // A render texture or depth texture joins the texture set under its id,
  // clamped and point-sampled; nothing else does.
  void* texture = id != 0 ? device_->GetApiTextureHandle(id) : nullptr;
  EXPECT_EQ(texture != nullptr, c.made && c.withTextureId);
  if (texture != nullptr) {
    device_->SetTexture(2, 2, 2, id, c.dimension == 4 ? 4 : 2, 0.0f);
    EXPECT_EQ(ReadBoundTexture(Handle(), 2), texture);
    EXPECT_EQ(ReadSamplerState(Handle(), 2, 1), 3u) << "clamped";  // D3DSAMP_ADDRESSU
    EXPECT_EQ(ReadSamplerState(Handle(), 2, 5), 1u) << "point";    // D3DSAMP_MAGFILTER
    EXPECT_EQ(ReadSamplerState(Handle(), 2, 7), 0u) << "no mips";  // D3DSAMP_MIPFILTER
  }
  // Destroying takes the address of the handle and clears it. For a refused creation a null handle
  // goes in, which must change nothing.
  TargetSurfaceHandle destroyed = made;
  device_->DestroyTargetSurface(&destroyed);
  EXPECT_EQ(destroyed, nullptr);
  EXPECT_EQ(device_->TargetSurfaceCount(), 0u);
  // The target owns the texture under its id: destroying the target is enough, and no separate
  // ReleaseTexture is needed.
  if (id != 0) {
    EXPECT_EQ(device_->GetApiTextureHandle(id), nullptr);
  }
  DestroyAndExpectNothingLeft();
}

// Cast to unsigned once here, so the codes can stand in Call's unsigned argument lists.
constexpr uint32_t kNull = static_cast<uint32_t>(kFormatNull), kIntz = static_cast<uint32_t>(kFormatIntz),
                   kDf16 = static_cast<uint32_t>(kFormatDf16);

// CreateTexture is listed as width, height, levels, usage, format and pool; the cube form has a
// single side. Pool 0 is the default pool, where Direct3D requires render targets to live. The
// Direct3D formats expected are 21 for A8R8G8B8, 23 for R5G6B5, 113 for half floats, 75 for D24S8
// and 80 for D16. Flag 2 on a colour target adds automatic mip maps, and flag 8 on a depth texture
// selects D16 over INTZ.
INSTANTIATE_TEST_SUITE_P(
    Records, D3D9TargetCreation,
    ::testing::Values(
        CreationCase{"RenderTexture", true, true, 32, 16, 0, 2, 0, kCapsAsTheyAre,
                     Call("CreateTexture", {32, 16, 1, kUsageRenderTarget, 21, 0}), true, 0},
        CreationCase{"RenderTextureWithAutomaticMipMaps", true, true, 32, 16, 0, 2, 2, kCapsAsTheyAre,
                     Call("CreateTexture", {32, 16, 1, kUsageRenderTarget | kUsageAutoGenMipMap, 21, 0}), true, 0},
        CreationCase{"HalfFloatRenderTexture", true, true, 32, 16, 2, 2, 0, kCapsAsTheyAre,
                     Call("CreateTexture", {32, 16, 1, kUsageRenderTarget, 113, 0}), true, 0},
        CreationCase{"DefaultFormatIsThirtyTwoBitColour", true, true, 32, 16, 7, 2, 0, kCapsAsTheyAre,
                     Call("CreateTexture", {32, 16, 1, kUsageRenderTarget, 21, 0}), true, 0},
        CreationCase{"Rgb565RenderTexture", true, true, 32, 16, 4, 2, 0, kCapsAsTheyAre,
                     Call("CreateTexture", {32, 16, 1, kUsageRenderTarget, 23, 0}), true, 0},
        CreationCase{"CubeRenderTexture", true, true, 16, 16, 0, 4, 0, kCapsAsTheyAre,
                     Call("CreateCubeTexture", {16, 1, kUsageRenderTarget, 21, 0}), true, 0},
        CreationCase{"BareColourSurfaceIsColourless", true, false, 32, 16, 0, 2, 0, kCapsAsTheyAre,
                     Call("CreateRenderTarget", {32, 16, kNull, 0}), true, 0},
        CreationCase{"BareColourSurfaceWithoutTheColourlessFormat", true, false, 32, 16, 0, 2, 0, kNoColourlessFormat,
                     Call("CreateRenderTarget", {32, 16, 21, 0}), true, 0},
        CreationCase{"ShadowMapDepthTexture", false, true, 32, 16, 2, 2, 8, kCapsAsTheyAre,
                     Call("CreateTexture", {32, 16, 1, kUsageDepthStencil, 80, 0}), true, 0},
        CreationCase{"DepthTextureReadAsDepth", false, true, 32, 16, 2, 2, 0, kCapsAsTheyAre,
                     Call("CreateTexture", {32, 16, 1, kUsageDepthStencil, kIntz, 0}), true, 0},
        // Wine's adapter has no DF16 (a Wine fact): the creation fails and
        // says so.
        CreationCase{"DepthTextureOfTheSecondFormatWhereWineHasNone", false, true, 32, 16, 2, 2, 0, kDf16Only,
                     Call("CreateTexture", {32, 16, 1, kUsageDepthStencil, kDf16, 0}), false, 1},
        CreationCase{"Depth16Surface", false, false, 32, 16, 1, 2, 0, kCapsAsTheyAre,
                     Call("CreateDepthStencilSurface", {32, 16, 80, 0}), true, 0},
        CreationCase{"Depth24StencilSurface", false, false, 32, 16, 2, 2, 0, kCapsAsTheyAre,
                     Call("CreateDepthStencilSurface", {32, 16, 75, 0}), true, 0},
        CreationCase{"NoDepthIsARecordWithoutSurface", false, false, 32, 16, 0, 2, 0, kCapsAsTheyAre, "", true, 0},
        CreationCase{"FormatBeyondTheTable", true, true, 32, 16, 40, 2, 0, kCapsAsTheyAre, "", false, 1},
        CreationCase{"NegativeFormat", true, true, 32, 16, -1, 2, 0, kCapsAsTheyAre, "", false, 1},
        CreationCase{"FormatTheAdapterCannotRender", true, true, 32, 16, 9, 2, 0, kCapsAsTheyAre, "", false, 1},
        // Wine's adapter renders neither 16-bit format with alpha.
        CreationCase{"Argb1555WhichWineDoesNotRender", true, true, 32, 16, 6, 2, 0, kCapsAsTheyAre, "", false, 1},
        CreationCase{"Argb4444WhichWineDoesNotRender", true, true, 32, 16, 5, 2, 0, kCapsAsTheyAre, "", false, 1},
        CreationCase{"ZeroWidth", true, true, 0, 16, 0, 2, 0, kCapsAsTheyAre, "", false, 1},
        CreationCase{"BeyondTheLargestSide", true, true, 100000, 16, 0, 2, 0, kCapsAsTheyAre, "", false, 1},
        CreationCase{"VolumeDimension", true, true, 16, 16, 0, 3, 0, kCapsAsTheyAre, "", false, 1},
        CreationCase{"CubeThatIsNotSquare", true, true, 16, 8, 0, 4, 0, kCapsAsTheyAre, "", false, 1},
        CreationCase{"DepthTextureWithoutADepthTextureFormat", false, true, 32, 16, 2, 2, 0, kNoDepthTextureFormat,
                     "", false, 1},
        CreationCase{"DepthNegativeHeight", false, false, 32, -4, 2, 2, 0, kCapsAsTheyAre, "", false, 1},
        CreationCase{"NoColourTargetWithoutRenderTextures", true, true, 32, 16, 0, 2, 0, kNoRenderTextures, "",
                     false, 0},
        CreationCase{"NoDepthTargetWithoutRenderTextures", false, false, 32, 16, 2, 2, 0, kNoRenderTextures, "",
                     false, 0}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return std::string(info.param.name); });

TEST_F(D3D9TargetSurfaces, AFailedCreationReportsItsErrorAndLeavesNothing) {
  // Queued for the next CreateTexture, so a request that Wine would grant fails after it has
  // passed all of the device's own checks.
  gDevice.createTextureResults.push_back(static_cast<int32_t>(0x8007000E));  // E_OUTOFMEMORY
  int32_t id = 0;
  EXPECT_EQ(Colour(&id, 32, 16), nullptr);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("CreateTexture"), std::string::npos) << gReports[0];
  EXPECT_EQ(device_->TargetSurfaceCount(), 0u);
  // The id was reserved before the failure and still exists, but no texture may be left under it.
  EXPECT_EQ(device_->GetApiTextureHandle(id), nullptr);
  DestroyAndExpectNothingLeft();
}

// --- Binding ---

TEST_F(D3D9TargetSurfaces, BindingTheSameTargetsTwiceMakesNoDirect3DCall) {
  int32_t id = 0;
  TargetSurfaceHandle colour = Colour(&id, 32, 16);
  TargetSurfaceHandle depth = Depth(2, 32, 16);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(depth, nullptr);
  // The texture sits on a pixel and a vertex sampler: it leaves both
  // before it becomes the target.
  device_->SetTexture(2, 3, 3, id, 2, 0.0f);
  // The first argument picks the stage: 2 put the texture on pixel sampler 3, 1 puts it on vertex
  // sampler 1. Direct3D numbers vertex samplers from 257, hence the 258 in the calls expected
  // below.
  device_->SetTexture(1, 1, 1, id, 2, 0.0f);
  NewBindingCalls();
  // The order matters: the texture must be off the samplers before its surface becomes the target,
  // since Direct3D does not define sampling a texture while rendering into it.
  device_->BindTargetSurfaces(1, &colour, depth, 0, 0);
  EXPECT_EQ(NewBindingCalls(), (std::vector<std::string>{"SetTexture(3,null)", "SetTexture(258,null)",
                                                         "SetRenderTarget(0,surface)",
                                                         "SetDepthStencilSurface(surface)"}));
  EXPECT_TRUE(RenderTargetIsTextureLevel(Handle(), 0, device_->GetApiTextureHandle(id), -1));
  EXPECT_TRUE(DepthSurfaceIs(Handle(), Record(depth)->surface));
  EXPECT_EQ(device_->BoundTextureId(3), -1);
  // The device's own table puts the vertex samplers after the sixteen pixel samplers, so vertex
  // sampler 1 is entry 17 here and 258 in Direct3D. -1 means an empty entry.
  EXPECT_EQ(device_->BoundTextureId(16 + 1), -1);
  EXPECT_EQ(device_->GetTargetWidth(), 32);
  EXPECT_EQ(device_->GetTargetHeight(), 16);
  TargetSurfaceHandle bound = nullptr;
  // The getter both returns the handle and writes it through the pointer, so both ways are
  // checked.
  EXPECT_EQ(device_->GetBoundColorTargetSurface(&bound, 0), colour);
  EXPECT_EQ(bound, colour);
  EXPECT_EQ(device_->GetBoundDepthTargetSurface(&bound), depth);
  EXPECT_EQ(device_->GetBoundColorTargetSurface(&bound, 1), nullptr);
  NewBindingCalls();
  device_->BindTargetSurfaces(1, &colour, depth, 0, 0);
  device_->BindTargetSurfacesSimple(1, &colour, depth, 0);
  // Both forms of the binding call share one redundancy check. The whole call list is compared, so
  // a stray call of another kind would fail here as well.
  EXPECT_EQ(gDevice.calls.size(), mark_) << gDevice.calls.back();

  // Nothing to draw into (count 0, or no first colour and no depth): the
  // back buffer with its depth surface; asked again, nothing happens.
  device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  EXPECT_EQ(NewBindingCalls(),
            (std::vector<std::string>{"SetRenderTarget(0,surface)", "SetDepthStencilSurface(surface)"}));
  EXPECT_TRUE(RenderTargetIsBackBuffer(Handle(), 0));
  EXPECT_TRUE(DepthSurfaceIs(Handle(), GetD3D9DeviceState().backBufferDepth.surface));
  EXPECT_EQ(device_->GetBoundColorTargetSurface(&bound, 0), nullptr);
  EXPECT_EQ(device_->GetBoundDepthTargetSurface(&bound), nullptr);
  EXPECT_EQ(device_->GetTargetWidth(), kBedWindowWidth);
  EXPECT_EQ(device_->GetTargetHeight(), kBedWindowHeight);
  // One colour slot holding null and no depth is a third way to ask for the back buffer, which is
  // bound already.
  TargetSurfaceHandle none = nullptr;
  NewBindingCalls();
  device_->BindTargetSurfaces(1, &none, nullptr, 0, 0);
  EXPECT_EQ(gDevice.calls.size(), mark_) << gDevice.calls.back();
  EXPECT_TRUE(gReports.empty());
  // Neither target is bound any longer, so both can be destroyed in any order.
  device_->DestroyTargetSurface(&colour);
  device_->DestroyTargetSurface(&depth);
  DestroyAndExpectNothingLeft();
}

TEST_F(D3D9TargetSurfaces, SlotsBeyondTheNewCountAreSetNullAndMoreThanFourAreRefused) {
  int32_t ids[2] = {};
  // The three entries not named are null. The array has five so that a count of 5 stays within it
  // when the limit is tested.
  TargetSurfaceHandle colours[5] = {Colour(&ids[0], 32, 16), Colour(&ids[1], 32, 16)};
  TargetSurfaceHandle depth = Depth(2, 32, 16);
  NewBindingCalls();
  device_->BindTargetSurfaces(2, colours, depth, 0, 0);
  EXPECT_EQ(NewBindingCalls(), (std::vector<std::string>{"SetRenderTarget(0,surface)", "SetRenderTarget(1,surface)",
                                                         "SetDepthStencilSurface(surface)"}));
  EXPECT_TRUE(RenderTargetIsTextureLevel(Handle(), 1, device_->GetApiTextureHandle(ids[1]), -1));
  // Slot 0 keeps its target but is sent again: the redundancy check covers the binding as a whole,
  // and once anything differs all of it goes out. Slot 1 must be set to null, or Direct3D would go
  // on drawing into it.
  device_->BindTargetSurfaces(1, colours, depth, 0, 0);
  EXPECT_EQ(NewBindingCalls(), (std::vector<std::string>{"SetRenderTarget(0,surface)", "SetRenderTarget(1,null)",
                                                         "SetDepthStencilSurface(surface)"}));
  EXPECT_TRUE(RenderTargetIsSurface(Handle(), 1, nullptr));
  EXPECT_TRUE(gReports.empty());
  // A refused count leaves the previous binding in place: one report each and no Direct3D call.
  for (const int32_t count : {5, -1}) {
    device_->BindTargetSurfaces(count, colours, depth, 0, 0);
    EXPECT_TRUE(NewBindingCalls().empty());
  }
  EXPECT_EQ(gReports.size(), 2u);
  // Records of the other kind: a depth record as colour, a colour record
  // as the depth.
  device_->BindTargetSurfaces(1, &depth, nullptr, 0, 0);
  // The kinds of the records are checked before the first Direct3D call, so a wrong depth does not
  // leave a half-changed binding. With the two refused counts this makes four reports.
  device_->BindTargetSurfaces(1, colours, colours[1], 0, 0);
  EXPECT_TRUE(NewBindingCalls().empty());
  EXPECT_EQ(gReports.size(), 4u);
  for (int32_t i = 0; i < 2; ++i) device_->DestroyTargetSurface(&colours[i]);
  device_->DestroyTargetSurface(&depth);
  DestroyAndExpectNothingLeft();
}

// Walks through three depth bindings and checks that the flag, the format and the device's depth
// surface agree, and that a clear asks only for buffers that are there.
TEST_F(D3D9TargetSurfaces, TheDepthFlagAndFormatFollowTheDepthBinding) {
  int32_t id = 0, depthId = 0;
  TargetSurfaceHandle colour = Colour(&id, 32, 16);
  TargetSurfaceHandle noDepth = Depth(0, 32, 16);
  TargetSurfaceHandle depth16 = Depth(1, 32, 16);
  device_->CreateTextureId(&depthId);
  TargetSurfaceHandle depthTexture = nullptr;
  device_->CreateDepthTargetSurface(&depthTexture, depthId, 32, 16, 2, 0);
  ASSERT_NE(depthTexture, nullptr);
  EXPECT_TRUE(device_->DepthBufferPresent());
  EXPECT_EQ(device_->BoundDepthFormat(), static_cast<uint32_t>(kFormatD24S8));  // the back buffer's
  struct Step {
    TargetSurfaceHandle depth;
    bool present;
    uint32_t format;
    const char* clear;  // what a clear of everything sends
  };
  // Direct3D's clear bits are 1 for the target, 2 for depth and 4 for stencil. All three are
  // requested each time: without depth only 1 is left, and for these two depth formats 1 + 2 = 3,
  // the stencil bit being dropped. ff00ff00 is green as alpha, red, green, blue.
  const Step steps[] = {{noDepth, false, 0, "Clear(1,ff00ff00)"},
                        {depth16, true, static_cast<uint32_t>(kFormatD16), "Clear(3,ff00ff00)"},
                        {depthTexture, true, static_cast<uint32_t>(kFormatIntz), "Clear(3,ff00ff00)"}};
  const float green[4] = {0, 1, 0, 1};
  for (const Step& step : steps) {
    NewBindingCalls();
    device_->BindTargetSurfaces(1, &colour, step.depth, 0, 0);
    // The depth surface is set last in a binding, so the last recorded call is the one to look at.
    EXPECT_EQ(NewBindingCalls().back(),
              step.present ? "SetDepthStencilSurface(surface)" : "SetDepthStencilSurface(null)");
    EXPECT_EQ(device_->DepthBufferPresent(), step.present);
    EXPECT_EQ(device_->BoundDepthFormat(), step.format);
    EXPECT_TRUE(DepthSurfaceIs(Handle(), Record(step.depth)->surface));
    device_->Clear(kClearColor | kClearDepth | kClearStencil, green, 1.0f, 0);
    EXPECT_EQ(NewCalls({"Clear"}), (std::vector<std::string>{step.clear}));
  }
  EXPECT_TRUE(gReports.empty());
  for (TargetSurfaceHandle* handle : {&colour, &noDepth, &depth16, &depthTexture}) device_->DestroyTargetSurface(handle);
  DestroyAndExpectNothingLeft();
}

// The colour write mask sent to Direct3D depends on the bound target as well as on the blend
// state. A blend state applied before a change of targets must therefore be sent again, even under
// the same handle.
TEST_F(D3D9TargetSurfaces, AChangeOfTargetsForgetsTheAppliedBlendStateAndCountsASwitch) {
  int32_t id = 0;
  TargetSurfaceHandle colour = Colour(&id, 32, 16);
  TargetSurfaceHandle bare = nullptr;
  device_->CreateColorTargetSurface(&bare, 0, 32, 16, 1, 0, 2, 0);
  TargetSurfaceHandle depth = Depth(2, 32, 16);
  const BlendStateDesc opaque = Opaque();
  const BlendStateHandle blend = device_->CreateBlendState(&opaque);
  device_->SetBlendState(blend, 0.0f);
  // The counters run only while collecting is on. Switching it on and zeroing the count here
  // leaves out whatever the preparation bound.
  device_->GetFrameStats().collecting = 1;
  device_->GetFrameStats().counters.renderTargetSwitches = 0;
  // The depth-only pass: a bare colour target takes no colour writes and
  // its colour clear is dropped.
  device_->BindTargetSurfaces(1, &bare, depth, 0, 0);
  // Null makes the next SetBlendState a change. Were the old handle kept, setting it again would
  // be skipped and the mask of the previous target would stay.
  EXPECT_EQ(device_->RenderStates().blend, nullptr);
  NewCalls({});
  device_->SetBlendState(blend, 0.0f);
  // Only the write mask is sent, because the other blend values already stand in the device from
  // the first application.
  EXPECT_EQ(NewCalls({"SetRenderState"}),
            (std::vector<std::string>{"SetRenderState(" + std::to_string(kStateColorWriteEnable) + ",0)"}));
  const float red[4] = {1, 0, 0, 1};
  device_->Clear(kClearColor | kClearDepth, red, 1.0f, 0);
  // Only the depth bit 2 remains. The colour is still passed along, but Direct3D ignores it
  // without the target bit.
  EXPECT_EQ(NewCalls({"Clear"}), (std::vector<std::string>{"Clear(2,ffff0000)"}));
  device_->BindTargetSurfaces(1, &colour, depth, 0, 0);
  device_->SetBlendState(blend, 0.0f);
  // 15 is all four channels, so the mask is back as soon as a real colour target is bound.
  EXPECT_EQ(NewCalls({"SetRenderState"}),
            (std::vector<std::string>{"SetRenderState(" + std::to_string(kStateColorWriteEnable) + ",15)"}));
  // The same binding again is no switch; the back buffer is none either.
  device_->BindTargetSurfaces(1, &colour, depth, 0, 0);
  device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  // The two are back buffer to bare and bare to colour. The repeated binding and the return to the
  // back buffer add nothing.
  EXPECT_EQ(device_->GetFrameStats().counters.renderTargetSwitches, 2);
  device_->GetFrameStats().collecting = 0;
  for (TargetSurfaceHandle* handle : {&colour, &bare, &depth}) device_->DestroyTargetSurface(handle);
  DestroyAndExpectNothingLeft();
}

TEST_F(D3D9TargetSurfaces, CubeFacesComeFromTheBindingsFaceBits) {
  int32_t id = 0;
  TargetSurfaceHandle cube = Colour(&id, 16, 16, 0, 4);
  ASSERT_NE(cube, nullptr);
  // The same record is bound six times with only the face changing, so the redundancy check has to
  // compare the face too, or faces 1 to 5 would never reach Direct3D.
  for (int32_t face = 0; face < 6; ++face) {
    device_->BindTargetSurfaces(1, &cube, nullptr, 0, face);
    EXPECT_TRUE(RenderTargetIsTextureLevel(Handle(), 0, device_->GetApiTextureHandle(id), face)) << face;
  }
  EXPECT_TRUE(gReports.empty());
  // The cube is still bound here and destroying a bound target reports, which is why the reports
  // are checked before this line.
  device_->DestroyTargetSurface(&cube);
  DestroyAndExpectNothingLeft();
}

TEST_F(D3D9TargetSurfaces, DestroyingABoundTargetReportsAndBindsTheBackBufferFirst) {
  int32_t id = 0;
  TargetSurfaceHandle colour = Colour(&id, 32, 16);
  TargetSurfaceHandle depth = Depth(2, 32, 16);
  device_->BindTargetSurfaces(1, &colour, depth, 0, 0);
  NewBindingCalls();
  // The record is released while the device still draws into it, so the back buffer and its depth
  // surface have to replace it first. That is reported, since the caller should have unbound it.
  device_->DestroyTargetSurface(&colour);
  EXPECT_EQ(colour, nullptr);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(NewBindingCalls(),
            (std::vector<std::string>{"SetRenderTarget(0,surface)", "SetDepthStencilSurface(surface)"}));
  EXPECT_TRUE(RenderTargetIsBackBuffer(Handle(), 0));
  EXPECT_EQ(device_->GetApiTextureHandle(id), nullptr);
  // The depth record is no longer bound: it goes without a report; a handle
  // that is no record of this device is reported and left alone.
  device_->DestroyTargetSurface(&depth);
  EXPECT_EQ(gReports.size(), 1u);
  // A record on the stack that the device never made. The device has to recognise it as foreign
  // and not release it, and the handle stays as it was because nothing was destroyed.
  D3D9TargetSurface foreign;
  TargetSurfaceHandle stranger = reinterpret_cast<TargetSurfaceHandle>(&foreign);
  device_->DestroyTargetSurface(&stranger);
  EXPECT_EQ(gReports.size(), 2u);
  EXPECT_NE(stranger, nullptr);
  // Binding runs the same check for foreign handles: a third report and no call.
  device_->BindTargetSurfaces(1, &stranger, nullptr, 0, 0);
  EXPECT_EQ(gReports.size(), 3u);
  EXPECT_TRUE(NewBindingCalls().empty());
  DestroyAndExpectNothingLeft();
}

// --- Pixels ---

TEST_F(D3D9TargetSurfaces, ADepthOnlyPassWithABareColourTargetWritesNoColour) {
  // A bare surface of 32-bit colour (not the colourless format) can be read
  // back: what a pass drew into it shows.
  GetGraphicsCapabilities().hasNullRenderTarget = 0;
  TargetSurfaceHandle bare = nullptr;
  device_->CreateColorTargetSurface(&bare, 0, 32, 16, 1, 0, 2, 0);
  TargetSurfaceHandle depth = Depth(2, 32, 16);
  ASSERT_NE(bare, nullptr);
  device_->BeginFrame();
  device_->BindTargetSurfaces(1, &bare, depth, 0, 0);
  // The contents of a new render target are undefined, so the surface is compared with its own
  // earlier contents and not with a fixed colour.
  std::vector<uint8_t> before(32 * 16 * 4), after(32 * 16 * 4);
  ASSERT_TRUE(device_->CopyPixelsToImage(0, 0, 32, 16, reinterpret_cast<ImageReference*>(before.data())));
  const float red[4] = {1, 0, 0, 1};
  ClearTo(red);
  // With identity matrices the vertex positions are clip coordinates, so corners at -1 and 1 cover
  // the whole target. Lighting is off so that the recorded colour is used as given.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device_->SetViewMatrix(identity);
  device_->SetProjectionMatrix(identity);
  device_->SetWorldMatrix(identity);
  device_->SetLightingState(false, false, kColorMaterialOff);
  const BlendStateDesc opaque = Opaque();
  // Set after the binding, because a change of targets forgets the blend state, and it is this
  // call that sends the mask for the bare target.
  device_->SetBlendState(device_->CreateBlendState(&opaque), 0.0f);
  device_->SetRecordedColor(1, 0, 0, 1);
  device_->BeginRecordedPrimitives(kTopologyQuads);
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& corner : corners) device_->AddRecordedVertex(corner[0], corner[1], 0.5f);
  device_->EndRecordedPrimitives();
  device_->EndFrame();
  ASSERT_TRUE(device_->CopyPixelsToImage(0, 0, 32, 16, reinterpret_cast<ImageReference*>(after.data())));
  EXPECT_EQ(after, before);
  size_t red_pixels = 0;
  // Equality alone would also hold if the undefined contents had been red from the start, so red
  // pixels are counted as well.
  for (size_t i = 0; i < after.size(); i += 4) red_pixels += after[i] == 255 && after[i + 1] == 0 ? 1 : 0;
  EXPECT_EQ(red_pixels, 0u);
  device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device_->DestroyTargetSurface(&bare);
  device_->DestroyTargetSurface(&depth);
  DestroyAndExpectNothingLeft();
}

// A clear colour and what read-back makes of it. Where read is false the format has no conversion,
// and rgba is not looked at.
struct ReadbackCase {
  const char* name;
  int32_t format;   // render-texture format
  float clear[4];
  bool read;        // whether read-back converts the format
  uint8_t rgba[4];  // the pixel the screen-capture block shows
};
class D3D9RenderTextureReadback : public D3D9TargetSurfaces, public ::testing::WithParamInterface<ReadbackCase> {};

// Each channel of a 16-bit format in the top bits of its byte (the low
// bits zero): the colours are chosen at the ends of each channel, where
// every conversion agrees. (Wine renders no A1R5G5B5 target, whose alpha
// bit would read as 0x80.)
TEST_P(D3D9RenderTextureReadback, ReadsTheBoundRenderTextureInRedGreenBlueAlpha) {
  const ReadbackCase& c = GetParam();
  // Tells a format the adapter cannot render apart from a fault in read-back: without this the
  // creation would just return null.
  ASSERT_NE(GetGraphicsCapabilities().renderTextureFormats[c.format], 0) << "Wine renders format " << c.format;
  int32_t id = 0;
  TargetSurfaceHandle colour = Colour(&id, 8, 4, c.format);
  ASSERT_NE(colour, nullptr);
  device_->BindTargetSurfaces(1, &colour, nullptr, 0, 0);
  device_->BeginFrame();
  ClearTo(c.clear);
  device_->EndFrame();
  // Reports made up to here are dropped, so the counts below belong to the read-back alone.
  gReports.clear();
  // Filled with a pattern, so a failing read-back can be shown to have left the caller's memory
  // untouched. The size is 8 by 4 pixels of 4 bytes.
  std::vector<uint8_t> block(8 * 4 * 4, 0xAB);
  EXPECT_EQ(device_->CopyPixelsToImage(0, 0, 8, 4, reinterpret_cast<ImageReference*>(block.data())), c.read);
  if (c.read) {
    for (size_t pixel = 0; pixel < 32; ++pixel)
      EXPECT_EQ(std::memcmp(block.data() + 4 * pixel, c.rgba, 4), 0)
          << pixel << ": " << int{block[4 * pixel]} << " " << int{block[4 * pixel + 1]} << " "
          << int{block[4 * pixel + 2]} << " " << int{block[4 * pixel + 3]};
    // The image form: A, R, G, B.
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    ImageReference image;
    image.Init(4, 4, 16, 5, pixels.data());
    // Copies 2 by 2 pixels from (1, 1) of the target to (1, 1) of a 4 by 4 image. The first copied
    // pixel therefore starts at byte (1 * 4 + 1) * 4 = 20.
    ASSERT_TRUE(device_->CopyPixelsToTextureImage(1, 1, 2, 2, &image, 1, 1));
    const uint8_t argb[4] = {c.rgba[3], c.rgba[0], c.rgba[1], c.rgba[2]};
    EXPECT_EQ(std::memcmp(pixels.data() + (1 * 4 + 1) * 4, argb, 4), 0);
    EXPECT_TRUE(gReports.empty());
  } else {
    EXPECT_EQ(gReports.size(), 1u);
    EXPECT_EQ(block, std::vector<uint8_t>(8 * 4 * 4, 0xAB));
  }
  device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  device_->DestroyTargetSurface(&colour);
  DestroyAndExpectNothingLeft();
}

// The 32-bit values are the clear colour times 255: 0.2 gives 51, 0.4 gives 102, 0.8 gives 204 and
// 0.6 gives 153. For 565, five set bits moved up by three are 0xF8 and six moved up by two are
// 0xFC; the format has no alpha, which reads as 255.
INSTANTIATE_TEST_SUITE_P(
    Formats, D3D9RenderTextureReadback,
    ::testing::Values(ReadbackCase{"ThirtyTwoBitColourSwapsRedAndBlue", 0, {0.2f, 0.4f, 0.8f, 0.6f}, true,
                                   {51, 102, 204, 153}},
                      ReadbackCase{"Rgb565InTheTopBits", 4, {1, 1, 0, 1}, true, {0xF8, 0xFC, 0, 255}},
                      ReadbackCase{"TenBitColourFails", 8, {1, 1, 1, 1}, false, {}}),
    [](const ::testing::TestParamInfo<ReadbackCase>& info) { return std::string(info.param.name); });

// The back buffer's bottom half red, its top half the clear colour: a copy
// at y 0 takes bottom rows, one at the top the clear colour, each into the
// render texture's first rows, which read-back of the bound texture shows.
TEST_F(D3D9TargetSurfaces, CopyingTheBoundTargetIntoARenderTextureFlipsTheRectangleToTopDownRows) {
  device_->BeginFrame();
  ClearTo(kClearColour);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device_->SetViewMatrix(identity);
  device_->SetProjectionMatrix(identity);
  device_->SetWorldMatrix(identity);
  device_->SetLightingState(false, false, kColorMaterialOff);
  // Without culling the quad is drawn whichever way its corners wind.
  const RasterStateDesc noCulling{0, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&noCulling));
  device_->SetRecordedColor(1, 0, 0, 1);
  device_->BeginRecordedPrimitives(kTopologyQuads);
  // Corners at -2 and 2 reach past the clip space on three sides, so only the upper edge at y 0,
  // the middle of the window, is visible.
  const float corners[4][2] = {{-2, -2}, {2, -2}, {2, 0}, {-2, 0}};
  for (const auto& corner : corners) device_->AddRecordedVertex(corner[0], corner[1], 0.5f);
  device_->EndRecordedPrimitives();
  device_->EndFrame();
  int32_t id = 0;
  TargetSurfaceHandle copy = Colour(&id, 8, 4);
  const int32_t height = kBedWindowHeight;
  // y counts from the bottom, so 0 is the lowest strip, inside the red half, and height - 4 the
  // topmost, where only the clear colour is.
  const struct {
    int32_t y;
    uint8_t rgba[4];
  } cases[] = {{0, {255, 0, 0, 255}}, {height - 4, {0x33, 0x66, 0xCC, 0xFF}}};
  for (const auto& c : cases) {
    NewCalls({});
    device_->CopyFramebufferToTargetSurface(copy, nullptr, 2, c.y, 8, 4);
    // Direct3D counts rows from the top. A strip of 4 rows at y 0 starts at row height - 4, and
    // one at y = height - 4 starts at row 0. The source spans columns 2 to 10, the destination 0
    // to 8.
    const int32_t top = height - c.y - 4;
    EXPECT_EQ(NewCalls({"StretchRect"}),
              (std::vector<std::string>{"StretchRect(2," + std::to_string(top) + ",10," + std::to_string(top + 4) +
                                        ",0,0,8,4,0)"}));
    device_->BindTargetSurfaces(1, &copy, nullptr, 0, 0);
    std::vector<uint8_t> block(8 * 4 * 4);
    ASSERT_TRUE(device_->CopyPixelsToImage(0, 0, 8, 4, reinterpret_cast<ImageReference*>(block.data())));
    for (size_t pixel = 0; pixel < 32; ++pixel)
      EXPECT_EQ(std::memcmp(block.data() + 4 * pixel, c.rgba, 4), 0)
          << pixel << ": " << int{block[4 * pixel]} << " " << int{block[4 * pixel + 1]} << " "
          << int{block[4 * pixel + 2]} << " " << int{block[4 * pixel + 3]};
    // The copy reads from the target that is bound, so the back buffer must be bound again before
    // the next case; otherwise the texture would be copied into itself.
    device_->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  }
  EXPECT_TRUE(gReports.empty());
  // A rectangle leaving the bound target is refused.
  device_->CopyFramebufferToTargetSurface(copy, nullptr, kBedWindowWidth - 4, 0, 8, 4);
  // The refused rectangle starts 4 columns before the right edge and is 8 wide, so it reaches 4
  // columns beyond. It must be stopped before any StretchRect.
  EXPECT_TRUE(NewCalls({"StretchRect"}).empty());
  EXPECT_EQ(gReports.size(), 1u);
  device_->DestroyTargetSurface(&copy);
  DestroyAndExpectNothingLeft();
}

// The depth resolve: the depth texture on sampler 0, a point drawn that
// writes nothing, then the point size that makes Wine's driver resolve.
TEST_F(D3D9TargetSurfaces, TheDepthResolveDrawsAPointAndSetsTheResolvePointSize) {
  ASSERT_NE(GetGraphicsCapabilities().hasRESZ, 0);
  int32_t id = 0;
  device_->CreateTextureId(&id);
  TargetSurfaceHandle depth = nullptr;
  // As large as the back buffer, because the resolve takes its depth from the surface bound at the
  // time, here the back buffer's.
  device_->CreateDepthTargetSurface(&depth, id, kBedWindowWidth, kBedWindowHeight, 2, 0);
  ASSERT_NE(depth, nullptr);
  NewCalls({});
  device_->ResolveTargetSurface(nullptr, depth);
  std::vector<std::string> calls;
  for (const std::string& call : NewCalls({"SetRenderState", "SetTexture", "DrawPrimitiveUP", "SetFVF"})) {
    // Keeps every call that is no render state, and of the render states only the point size. The
    // resolve also changes other states around its draw, which this test does not fix.
    if (call.rfind("SetRenderState(", 0) != 0 || call.rfind("SetRenderState(" + std::to_string(kStatePointSize) + ",", 0) == 0)
      calls.push_back(call);
  }
  const std::string size = "SetRenderState(" + std::to_string(kStatePointSize) + ",";
  // The draw is a point list with one point and a stride of 12 bytes, that is three floats. The
  // code written as point size triggers the resolve, so it has to follow the draw. 1065353216
  // holds the bits of 1.0f and leaves an ordinary point size behind.
  EXPECT_EQ(calls, (std::vector<std::string>{size + "0)", "SetTexture(0,texture)", "SetFVF", "DrawPrimitiveUP(1,1,12)",
                                             size + std::to_string(kDepthResolveCode) + ")",
                                             size + "1065353216)"}));
  EXPECT_EQ(ReadBoundTexture(Handle(), 0), device_->GetApiTextureHandle(id));
  // Nothing without the adapter's resolve.
  GetGraphicsCapabilities().hasRESZ = 0;
  // The capability is read at each call, so clearing it turns the resolve into nothing at once,
  // without a report.
  device_->ResolveTargetSurface(nullptr, depth);
  EXPECT_TRUE(NewCalls({"SetRenderState", "DrawPrimitiveUP"}).empty());
  EXPECT_TRUE(gReports.empty());
  device_->DestroyTargetSurface(&depth);
  DestroyAndExpectNothingLeft();
}

// --- Device loss ---

D3D9RenderDevice* gLossDevice = nullptr;
// Globals because the release hook is a plain function pointer without a context argument. The
// tests that install the hook fill them and clear gLossDevice before the device goes.
TargetSurfaceHandle gLossTargets[2] = {};
// What the player's render textures do when told to release: each destroys
// its surfaces.
void ReleaseTheTestsRenderTextures() {
  // Written into the wrapper's own list, so the release can be counted among the Direct3D calls.
  gDevice.calls.push_back("release render textures");
  // Unbinding first keeps the destruction silent: a target destroyed while bound is reported, and
  // the tests using this hook expect no reports.
  gLossDevice->BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  for (TargetSurfaceHandle& target : gLossTargets) gLossDevice->DestroyTargetSurface(&target);
}

TEST_F(D3D9TargetSurfaces, DeviceLossReleasesTheRenderTexturesAndKeepsTheManagedTextures) {
  // Every byte is different, so a swapped channel or a shifted row shows in the comparison at the
  // end.
  const uint8_t texels[4 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  int32_t managed = 0, rendered = 0;
  device_->CreateTextureId(&managed);
  device_->LoadTexture2DData(managed, 2, texels, sizeof(texels), 4, 2, 4, 1, 0, 0, 0, 0);
  void* managedTexture = device_->GetApiTextureHandle(managed);
  ASSERT_NE(managedTexture, nullptr);
  gLossDevice = device_;
  gLossTargets[0] = Colour(&rendered, 32, 16);
  gLossTargets[1] = Depth(2, 32, 16);
  device_->BindTargetSurfaces(1, gLossTargets, gLossTargets[1], 0, 0);
  resourceHooks_.releaseAllRenderTargetTextures = &ReleaseTheTestsRenderTextures;
  // The loss is scripted in two steps: this present reports the device lost, which makes it
  // invalid, and the cooperative level queued below then says it may be reset.
  gDevice.presentResults.push_back(kErrDeviceLost);
  device_->PresentFrame();
  ASSERT_FALSE(device_->IsDeviceValid());
  gDevice.cooperativeLevelResults.push_back(kErrDeviceNotReset);
  EXPECT_TRUE(device_->HandleDeviceLoss());
  EXPECT_TRUE(device_->IsDeviceValid());
  // The reset went through with no render texture left (Direct3D refuses
  // one while default-pool textures live), and the back buffer is bound.
  EXPECT_EQ(device_->TargetSurfaceCount(), 0u);
  EXPECT_EQ(device_->GetApiTextureHandle(rendered), nullptr);
  EXPECT_EQ(CountContaining(gDevice.calls, "Reset("), 1u);
  EXPECT_TRUE(RenderTargetIsBackBuffer(Handle(), 0));
  EXPECT_TRUE(DepthSurfaceIs(Handle(), GetD3D9DeviceState().backBufferDepth.surface));
  TargetSurfaceHandle bound = nullptr;
  EXPECT_EQ(device_->GetBoundColorTargetSurface(&bound, 0), nullptr);
  // The managed texture kept its texels.
  EXPECT_EQ(device_->GetApiTextureHandle(managed), managedTexture);
  TextureLevelReading level;
  ASSERT_TRUE(ReadTextureLevel(managedTexture, 0, 16, &level));
  for (size_t texel = 0; texel < 8; ++texel) {
    // A8R8G8B8 in memory: B, G, R, A of the source's R, G, B, A.
    const uint8_t* source = texels + 4 * texel;
    const uint8_t* held = level.rows.data() + 4 * texel;
    // For the first texel the source 1, 2, 3, 4 is held as 3, 2, 1, 4: red and blue change places,
    // green and alpha stay.
    EXPECT_EQ(held[0], source[2]);
    EXPECT_EQ(held[1], source[1]);
    EXPECT_EQ(held[2], source[0]);
    EXPECT_EQ(held[3], source[3]);
  }
  EXPECT_TRUE(gReports.empty()) << gReports.front();
  gLossDevice = nullptr;
  // The loss handling released only the render textures, so the managed texture is still there and
  // the test has to release it before it checks for leftovers.
  device_->ReleaseTexture(managed);
  DestroyAndExpectNothingLeft();
}

}  // namespace

namespace {

// Live: the back buffer multisampled (four samples, which Wine's adapter
// takes), its left half drawn at depth 0.25 and the rest cleared to 1; the
// resolve copies that depth into a depth texture, which a quad then shows
// as grey levels (a depth texture samples as its depth in every channel).
TEST_F(D3D9TargetSurfaces, TheDepthResolveGivesTheMultisampledDepthToTheDepthTexture) {
  D3D9DisplayModeOuts outs;
  ASSERT_TRUE(ApplyD3D9DisplayModeOfDevice(window_, kBedWindowWidth, kBedWindowHeight, 0, false, 0, 4, outs));
  // Confirms that the depth surface really has four samples; with a single one the test would no
  // longer be about a multisampled source.
  ASSERT_EQ(ReadSurfaceSamples(GetD3D9DeviceState().backBufferDepth.surface), 4u);
  int32_t id = 0;
  device_->CreateTextureId(&id);
  TargetSurfaceHandle depth = nullptr;
  device_->CreateDepthTargetSurface(&depth, id, kBedWindowWidth, kBedWindowHeight, 2, 0);
  ASSERT_NE(depth, nullptr);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Draws a quad of full height between x0 and x1 at depth z. The colour is white so that a
  // texture shows unchanged. The vertical texture coordinate is flipped because a texture's first
  // row is its top: the upper corners, with 1 in corners, get 0.
  const auto quad = [&](float x0, float x1, float z, bool textured) {
    device_->BeginRecordedPrimitives(kTopologyQuads);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& corner : corners) {
      device_->SetRecordedColor(1, 1, 1, 1);
      if (textured) device_->SetRecordedTexCoord(0, corner[0], 1.0f - corner[1], 0.0f);
      device_->AddRecordedVertex(x0 + (x1 - x0) * corner[0], -1.0f + 2.0f * corner[1], z);
    }
    device_->EndRecordedPrimitives();
  };
  device_->BeginFrame();
  device_->SetViewport(0, 0, kBedWindowWidth, kBedWindowHeight);
  device_->SetViewMatrix(identity);
  device_->SetProjectionMatrix(identity);
  device_->SetWorldMatrix(identity);
  device_->SetLightingState(false, false, kColorMaterialOff);
  const BlendStateDesc opaque = Opaque();
  device_->SetBlendState(device_->CreateBlendState(&opaque), 0.0f);
  const RasterStateDesc noCulling{0, 0.0f, 0.0f};
  device_->SetRasterState(device_->CreateRasterState(&noCulling));
  // The depth state has to be on for the left half to store its depth: 0.25 passes less-or-equal
  // against the cleared 1 and replaces it.
  const DepthStateDesc test{1, {0, 0, 0}, kCompareLessEqual};
  device_->SetDepthState(device_->CreateDepthState(&test));
  const float black[4] = {0, 0, 0, 1};
  device_->Clear(kClearColor | kClearDepth, black, 1.0f, 0);
  // z -0.5 becomes depth 0.25 (Direct3D's depth runs 0..1).
  quad(-1.0f, 0.0f, -0.5f, false);
  // Has to come after the depth is drawn and before the texture is sampled, since the quad that
  // shows it reads what was resolved here.
  device_->ResolveTargetSurface(nullptr, depth);
  // Show the depth texture over everything, the depth test off.
  const DepthStateDesc off{0, {0, 0, 0}, 0};
  device_->SetDepthState(device_->CreateDepthState(&off));
  // Applied again because the resolve draws a point that writes nothing; the quad that follows
  // needs its colour writes.
  device_->SetBlendState(device_->CreateBlendState(&opaque), 0.0f);
  device_->SetTexture(2, 0, 0, id, 2, 0.0f);
  quad(-1.0f, 1.0f, 0.0f, true);
  device_->EndFrame();
  std::vector<uint8_t> block(static_cast<size_t>(kBedWindowWidth) * kBedWindowHeight * 4);
  ASSERT_TRUE(device_->CopyPixelsToImage(0, 0, kBedWindowWidth, kBedWindowHeight,
                                         reinterpret_cast<ImageReference*>(block.data())));
  // The red byte of a pixel in the RGBA block. One channel is enough, since the depth appears
  // alike in all of them.
  const auto red = [&](int32_t x, int32_t y) { return int32_t{block[(static_cast<size_t>(y) * kBedWindowWidth + x) * 4]}; };
  // Away from the edge between the halves; 0.25 of 255 within two steps.
  EXPECT_NEAR(red(10, 30), 64, 2);
  // The right half was only cleared, so its depth 1 shows as 255. On the left 0.25 * 255 = 63.75,
  // which rounds to 64.
  EXPECT_NEAR(red(80, 30), 255, 2);
  EXPECT_TRUE(gReports.empty());
  device_->DestroyTargetSurface(&depth);
  DestroyAndExpectNothingLeft();
}

}  // namespace

namespace {

// A size change resets the device, which Direct3D refuses while render
// textures of the default pool live: they are released first (through the
// render textures' own release, as a device loss releases them) and the
// reset goes through.
TEST_F(D3D9TargetSurfaces, ASizeChangeReleasesTheRenderTexturesBeforeTheReset) {
  int32_t id = 0;
  gLossDevice = device_;
  gLossTargets[0] = Colour(&id, 32, 16);
  gLossTargets[1] = Depth(2, 32, 16);
  device_->BindTargetSurfaces(1, gLossTargets, gLossTargets[1], 0, 0);
  resourceHooks_.releaseAllRenderTargetTextures = &ReleaseTheTestsRenderTextures;
  D3D9DisplayModeOuts outs;
  // A new size of 80 by 48 without multisampling. The call has to release the targets through the
  // hook before it resets, and one of each kind is bound at this moment.
  ASSERT_TRUE(ApplyD3D9DisplayModeOfDevice(window_, 80, 48, 0, false, 0, 0, outs));
  // Exactly once: the hook empties gLossTargets, and a size change must not run the release a
  // second time.
  EXPECT_EQ(CountContaining(gDevice.calls, "release render textures"), 1u);
  EXPECT_EQ(device_->TargetSurfaceCount(), 0u);
  EXPECT_TRUE(device_->IsDeviceValid());
  EXPECT_TRUE(gReports.empty()) << gReports.front();
  EXPECT_EQ(device_->GetTargetWidth(), 80);
  EXPECT_TRUE(RenderTargetIsBackBuffer(Handle(), 0));
  // The device's record of its back buffer has to follow the new size along with the target width,
  // since both are used after the reset.
  EXPECT_EQ(GetD3D9DeviceState().backBufferColour.width, 80);
  gLossDevice = nullptr;
  DestroyAndExpectNothingLeft();
}

}  // namespace

namespace {

// Targets still made (and one bound) when the device goes are released
// with it: Wine's device ends with no reference of ours.
TEST_F(D3D9TargetSurfaces, TargetsLeftAtDestructionGoWithTheDevice) {
  int32_t ids[2] = {};
  TargetSurfaceHandle colour = Colour(&ids[0], 16, 8);
  // The handle of the cube is dropped on purpose. The device keeps its own list of records and
  // must find this one without the caller's help.
  ASSERT_NE(Colour(&ids[1], 8, 8, 0, 4), nullptr);
  TargetSurfaceHandle depth = Depth(2, 16, 8);
  TargetSurfaceHandle bare = nullptr;
  device_->CreateColorTargetSurface(&bare, 0, 16, 8, 1, 0, 2, 0);
  // The colour texture, the cube, the depth surface and the bare surface, so each kind of record
  // is alive when the device is destroyed.
  ASSERT_EQ(device_->TargetSurfaceCount(), 4u);
  // Leaves two of the four bound as well, so the destruction has to let go of the device's
  // bindings and not only of its records.
  device_->BindTargetSurfaces(1, &colour, depth, 0, 0);
  EXPECT_TRUE(gReports.empty());
  DestroyAndExpectNothingLeft();
}

}  // namespace
