// The Direct3D 9 device's state objects and loose switches: each setter as
// the list of Direct3D calls it makes (the recording wrapper) and the live
// device's states afterwards (GetRenderState and the other getters, asked
// directly).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "render/device/RenderStateCodes.h"

namespace {

// Direct3D 9's render-state numbers (D3DRENDERSTATETYPE), written out here
// so that a wrong number on the device's side shows.
enum : uint32_t {
  kRsFillMode = 8,
  kRsZWriteEnable = 14,
  kRsAlphaTestEnable = 15,
  kRsSrcBlend = 19,
  kRsDestBlend = 20,
  kRsCullMode = 22,
  kRsZFunc = 23,
  kRsAlphaRef = 24,
  kRsAlphaFunc = 25,
  kRsAlphaBlendEnable = 27,
  kRsStencilEnable = 52,
  kRsStencilFail = 53,
  kRsStencilZFail = 54,
  kRsStencilPass = 55,
  kRsStencilFunc = 56,
  kRsStencilRef = 57,
  kRsStencilMask = 58,
  kRsStencilWriteMask = 59,
  kRsLocalViewer = 142,
  kRsColorWriteEnable = 168,
  kRsBlendOp = 171,
  kRsScissorTestEnable = 174,
  kRsSlopeScaleDepthBias = 175,
  kRsTwoSidedStencilMode = 185,
  kRsCcwStencilFail = 186,
  kRsCcwStencilZFail = 187,
  kRsCcwStencilPass = 188,
  kRsCcwStencilFunc = 189,
  kRsSrgbWriteEnable = 194,
  kRsDepthBias = 195,
  kRsSeparateAlphaBlendEnable = 206,
  kRsSrcBlendAlpha = 207,
  kRsDestBlendAlpha = 208,
  kRsBlendOpAlpha = 209,
};
// D3DRASTERCAPS bits.
constexpr uint32_t kRasterCapsScissorTest = 0x01000000;
constexpr uint32_t kRasterCapsSlopeScaleDepthBias = 0x02000000;
constexpr uint32_t kRasterCapsDepthBias = 0x04000000;

// Spells a call exactly as the recording wrapper logs it, because the tests compare whole strings
// and ExpectLiveStates parses the same shape back. RenderState(168, 15) gives
// "SetRenderState(168,15)", with no space after the comma.
std::string RenderState(uint32_t state, uint32_t value) {
  return "SetRenderState(" + std::to_string(state) + "," + std::to_string(value) + ")";
}
// SetRenderState takes a 32-bit integer even for states that hold a float, so the expected value
// is the float's bit pattern and not its rounded value. 1.5f becomes 0x3FC00000, which the call
// text shows as 1069547520.
uint32_t FloatBits(float value) {
  uint32_t bits;
  // memcpy reads the representation without breaking the aliasing rules, as a pointer cast would.
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Base of all the suites here. It gives each test a freshly created device, a mark in the recorded
// call list so that only the test's own calls are looked at, and the device's capabilities back
// after a test has overwritten them.
class D3D9RenderStates : public D3D9Device {
 protected:
  void SetUp() override {
    D3D9Device::SetUp();
    // A fatal failure here keeps the test body from running, so the tests can use device_ without
    // checking it.
    ASSERT_NE(Create(), nullptr);
    savedCaps_ = GetGraphicsCapabilities();
    savedAdapterCaps_ = GetD3D9DeviceState().adapterCaps;
    // Taken last, so that the calls made while creating the device do not show up in a test's
    // first NewCalls.
    mark_ = gDevice.calls.size();
  }
  // Tests write straight through the references these accessors return, so the saved values go
  // back in before the base class tears the device down. Device state outside these two
  // structures, such as depthFormat, is not covered: a test that changes it has to restore it
  // itself.
  void TearDown() override {
    GetGraphicsCapabilities() = savedCaps_;
    GetD3D9DeviceState().adapterCaps = savedAdapterCaps_;
    D3D9Device::TearDown();
  }
  // The calls since the last look (state calls and the others named).
  std::vector<std::string> NewCalls(const std::vector<std::string>& names = {"SetRenderState"}) {
    // Takes the tail of the record from the mark and then moves the mark to the end. Calls left
    // out by the name filter are consumed as well, so a later look cannot find them: name every
    // kind of call of interest in one look.
    std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark_), gDevice.calls.end());
    mark_ = gDevice.calls.size();
    return CallsAmong(calls, names);
  }
  // Every state a list of SetRenderState calls set holds that value on the
  // live device now (the last value of each state counts).
  void ExpectLiveStates(const std::vector<std::string>& calls) {
    for (const std::string& call : calls) {
      unsigned state = 0;
      unsigned long value = 0;
      // Entries that are not SetRenderState calls do not yield both numbers and are passed over,
      // so a mixed list may be given.
      if (std::sscanf(call.c_str(), "SetRenderState(%u,%lu)", &state, &value) != 2) continue;
      bool last = true;
      for (auto later = std::find(calls.begin(), calls.end(), call) + 1; later != calls.end(); ++later) {
        unsigned laterState = 0;
        unsigned long laterValue = 0;
        if (std::sscanf(later->c_str(), "SetRenderState(%u,%lu)", &laterState, &laterValue) == 2 &&
            laterState == state)
          last = false;
      }
      if (last) {
        // Asks the live device and not the engine's cache, so a value that was recorded but did
        // not take effect fails here. The call text is printed with the failure.
        EXPECT_EQ(ReadRenderState(Handle(), state), value) << call;
      }
    }
    // Steps past anything recorded while the states were being read, so that the next NewCalls
    // starts with the test's own next call.
    mark_ = gDevice.calls.size();
  }

  // Copies taken in SetUp; the two structures themselves are changed in place by the capability
  // tests.
  GraphicsCapabilities savedCaps_{};
  D3D9AdapterCaps savedAdapterCaps_{};
  // Index in gDevice.calls of the first call no look has consumed yet.
  size_t mark_ = 0;
};

// Builds a description from the colour factors, then the alpha factors. Left to the defaults, both
// operations add, all channels are written and there is no alpha test. The last field stays 0.
BlendStateDesc Blend(int32_t source, int32_t destination, int32_t sourceAlpha, int32_t destinationAlpha,
                     int32_t operation = kBlendOpAdd, int32_t operationAlpha = kBlendOpAdd,
                     int32_t mask = kColorWriteAll, int32_t alphaTest = kCompareOff) {
  return BlendStateDesc{source, destination, sourceAlpha, destinationAlpha, operation, operationAlpha, mask, alphaTest,
                        0};
}

// One row of the blend table: a description, the alpha reference it is set with, the capabilities
// to pretend, and the calls that must result on a device that has had no blend state set yet.
struct BlendCase {
  const char* name;
  BlendStateDesc desc;
  float alphaReference;
  // Capabilities the case runs with.
  bool separateAlpha, subtract, minMax;
  // Compared as a whole, so both the order and the absence of further calls count. Values are
  // Direct3D's: factors zero 1, one 2, source alpha 5, inverse source alpha 6, destination colour
  // 9; operations add 1, maximum 5.
  std::vector<std::string> calls;
};

class D3D9BlendStates : public D3D9RenderStates, public ::testing::WithParamInterface<BlendCase> {};

}  // namespace

// Handles are compared as identities: equal descriptions must yield the same handle, and a
// difference in a single field must yield another one. The other tests lean on this when they
// create a state again from its description instead of keeping the handle.
TEST_F(D3D9RenderStates, ByteIdenticalDescriptionsGiveOneHandleConvertedOnce) {
  const BlendStateDesc a = Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendOne, kBlendZero);
  BlendStateDesc b = a;
  EXPECT_EQ(device_->CreateBlendState(&a), device_->CreateBlendState(&b));
  b.alphaToCoverage = 1;
  EXPECT_NE(device_->CreateBlendState(&a), device_->CreateBlendState(&b));
  // The three zeros between the write flag and the compare function are spelled out so that all
  // parts of the description have a fixed value.
  const DepthStateDesc depth{1, {0, 0, 0}, kCompareLessEqual};
  EXPECT_EQ(device_->CreateDepthState(&depth), device_->CreateDepthState(&depth));
  const StencilStateDesc stencil{1, 0xFF, 0x0F, 0, {kCompareAlways, 0, 0, 2}, {kCompareNever, 1, 1, 1}};
  EXPECT_EQ(device_->CreateStencilState(&stencil), device_->CreateStencilState(&stencil));
  const RasterStateDesc raster{2, 1.0f, 0.5f};
  RasterStateDesc other = raster;
  // Only the slope bias differs, 0.25 against 0.5, which must be enough for a second handle.
  other.slopeScaledDepthBias = 0.25f;
  EXPECT_EQ(device_->CreateRasterState(&raster), device_->CreateRasterState(&raster));
  EXPECT_NE(device_->CreateRasterState(&raster), device_->CreateRasterState(&other));
  // A null description gives a null handle, and the check on gReports below shows that this is not
  // reported as an error.
  EXPECT_EQ(device_->CreateBlendState(nullptr), nullptr);
  // Making states talks to nobody.
  EXPECT_TRUE(NewCalls({"SetRenderState", "GetRenderState"}).empty());
  // Covers every creation above, the null one included.
  EXPECT_TRUE(gReports.empty());
}

// Runs one row of the table. The first set must produce exactly the listed calls, the live device
// must then hold those values, and a repeated set must be silent.
TEST_P(D3D9BlendStates, SendsTheChangedStatesAndTheLiveDeviceHoldsThem) {
  const BlendCase& c = GetParam();
  GraphicsCapabilities& caps = GetGraphicsCapabilities();
  // Capabilities are overwritten before the state is created, so that creating and setting both
  // run under the row's values. TearDown puts the real ones back.
  caps.hasBlendFuncSeparate = c.separateAlpha ? 1 : 0;
  caps.hasBlendSubtract = c.subtract ? 1 : 0;
  caps.hasBlendMinMax = c.minMax ? 1 : 0;
  device_->SetBlendState(device_->CreateBlendState(&c.desc), c.alphaReference);
  const std::vector<std::string> calls = NewCalls();
  EXPECT_EQ(calls, c.calls);
  ExpectLiveStates(calls);
  // The same record with the same reference sends nothing.
  device_->SetBlendState(device_->CreateBlendState(&c.desc), c.alphaReference);
  // The description is passed to CreateBlendState again, so this also relies on it returning the
  // handle already in force.
  EXPECT_TRUE(NewCalls().empty());
}

// The write mask comes first in each list, then factors and operation, the alpha half, the blend
// switch and the alpha test. Direct3D's mask has red 1, green 2, blue 4 and alpha 8, so red with
// alpha is 9 and green with blue is 6. A reference of 0.5 gives 0.5 * 255 = 127.5, cut to 127,
// while 3.0 is held at 255. With blending or the alpha test off, only the switch is sent, not the
// values that belong to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D9BlendStates,
    ::testing::Values(
        // ONE/ZERO for colour and alpha: blending off, no factors.
        BlendCase{"OneZeroSwitchesBlendingOff",
                  Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero),
                  0.0f,
                  true,
                  true,
                  true,
                  {RenderState(kRsColorWriteEnable, 15), RenderState(kRsAlphaBlendEnable, 0),
                   RenderState(kRsAlphaTestEnable, 0)}},
        BlendCase{"AlphaBlendingWithTheSameAlphaHalf",
                  Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendSourceAlpha, kBlendOneMinusSourceAlpha),
                  0.0f,
                  true,
                  true,
                  true,
                  {RenderState(kRsColorWriteEnable, 15), RenderState(kRsSrcBlend, 5), RenderState(kRsDestBlend, 6),
                   RenderState(kRsBlendOp, 1), RenderState(kRsSeparateAlphaBlendEnable, 0),
                   RenderState(kRsSrcBlendAlpha, 5), RenderState(kRsDestBlendAlpha, 6), RenderState(kRsBlendOpAlpha, 1),
                   RenderState(kRsAlphaBlendEnable, 1), RenderState(kRsAlphaTestEnable, 0)}},
        BlendCase{"SeparateAlphaHalf",
                  Blend(kBlendDestinationColor, kBlendZero, kBlendOne, kBlendOne, kBlendOpAdd, kBlendOpMax),
                  0.0f,
                  true,
                  true,
                  true,
                  {RenderState(kRsColorWriteEnable, 15), RenderState(kRsSrcBlend, 9), RenderState(kRsDestBlend, 1),
                   RenderState(kRsBlendOp, 1), RenderState(kRsSeparateAlphaBlendEnable, 1),
                   RenderState(kRsSrcBlendAlpha, 2), RenderState(kRsDestBlendAlpha, 2), RenderState(kRsBlendOpAlpha, 5),
                   RenderState(kRsAlphaBlendEnable, 1), RenderState(kRsAlphaTestEnable, 0)}},
        // Without the capability the alpha half is not sent at all.
        BlendCase{"NoSeparateAlphaWithoutTheCapability",
                  Blend(kBlendOne, kBlendOne, kBlendZero, kBlendOne),
                  0.0f,
                  false,
                  true,
                  true,
                  {RenderState(kRsColorWriteEnable, 15), RenderState(kRsSrcBlend, 2), RenderState(kRsDestBlend, 2),
                   RenderState(kRsBlendOp, 1), RenderState(kRsAlphaBlendEnable, 1),
                   RenderState(kRsAlphaTestEnable, 0)}},
        // Maximum and reverse subtract without their capabilities leave the
        // operation states alone.
        BlendCase{"MaximumWithoutTheCapabilityIsNotSent",
                  Blend(kBlendOne, kBlendOne, kBlendOne, kBlendOne, kBlendOpMax, kBlendOpMax),
                  0.0f,
                  true,
                  true,
                  false,
                  {RenderState(kRsColorWriteEnable, 15), RenderState(kRsSrcBlend, 2), RenderState(kRsDestBlend, 2),
                   RenderState(kRsSeparateAlphaBlendEnable, 0), RenderState(kRsSrcBlendAlpha, 2),
                   RenderState(kRsDestBlendAlpha, 2), RenderState(kRsAlphaBlendEnable, 1),
                   RenderState(kRsAlphaTestEnable, 0)}},
        BlendCase{"SubtractWithoutTheCapabilityIsNotSent",
                  Blend(kBlendOne, kBlendOne, kBlendOne, kBlendOne, kBlendOpReverseSubtract, kBlendOpReverseSubtract),
                  0.0f,
                  false,
                  false,
                  true,
                  {RenderState(kRsColorWriteEnable, 15), RenderState(kRsSrcBlend, 2), RenderState(kRsDestBlend, 2),
                   RenderState(kRsAlphaBlendEnable, 1), RenderState(kRsAlphaTestEnable, 0)}},
        // The engine's mask (red bit 3 ... alpha bit 0) reversed.
        BlendCase{"WriteMaskRedAndAlpha",
                  Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd,
                        kColorWriteRed | kColorWriteAlpha),
                  0.0f,
                  true,
                  true,
                  true,
                  {RenderState(kRsColorWriteEnable, 9), RenderState(kRsAlphaBlendEnable, 0),
                   RenderState(kRsAlphaTestEnable, 0)}},
        BlendCase{"WriteMaskGreenAndBlue",
                  Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd,
                        kColorWriteGreen | kColorWriteBlue),
                  0.0f,
                  true,
                  true,
                  true,
                  {RenderState(kRsColorWriteEnable, 6), RenderState(kRsAlphaBlendEnable, 0),
                   RenderState(kRsAlphaTestEnable, 0)}},
        // The reference in 0..1 times 255, truncated.
        BlendCase{"AlphaTestGreaterThanAHalf",
                  Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, kColorWriteAll,
                        kCompareGreater),
                  0.5f,
                  true,
                  true,
                  true,
                  {RenderState(kRsColorWriteEnable, 15), RenderState(kRsAlphaBlendEnable, 0),
                   RenderState(kRsAlphaTestEnable, 1), RenderState(kRsAlphaFunc, 5), RenderState(kRsAlphaRef, 127)}},
        BlendCase{"AlphaTestReferenceBeyondOneIsTheLargestByte",
                  Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, kColorWriteAll,
                        kCompareLessEqual),
                  3.0f,
                  true,
                  true,
                  true,
                  {RenderState(kRsColorWriteEnable, 15), RenderState(kRsAlphaBlendEnable, 0),
                   RenderState(kRsAlphaTestEnable, 1), RenderState(kRsAlphaFunc, 4), RenderState(kRsAlphaRef, 255)}}),
    [](const ::testing::TestParamInfo<BlendCase>& info) { return std::string(info.param.name); });

// Checks how finely changes are tracked: unchanged groups of states stay silent, but a group with
// one change is sent again as a whole.
TEST_F(D3D9RenderStates, ASecondBlendStateSendsOnlyWhatDiffers) {
  const BlendStateDesc additive = Blend(kBlendOne, kBlendOne, kBlendOne, kBlendOne);
  const BlendStateDesc multiply = Blend(kBlendDestinationColor, kBlendOne, kBlendOne, kBlendOne);
  device_->SetBlendState(device_->CreateBlendState(&additive), 0.0f);
  NewCalls();
  // Only the source factor really differs, from 2 to 9. The destination factor 2 is expected again
  // because the two colour factors go out as a pair.
  device_->SetBlendState(device_->CreateBlendState(&multiply), 0.0f);
  // Colour factors changed; alpha half, operation, enable and test did not.
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{RenderState(kRsSrcBlend, 9), RenderState(kRsDestBlend, 2)}));
  // Only the reference changes: only the alpha-test states.
  const BlendStateDesc tested = Blend(kBlendOne, kBlendOne, kBlendOne, kBlendOne, kBlendOpAdd, kBlendOpAdd,
                                      kColorWriteAll, kCompareGreaterEqual);
  device_->SetBlendState(device_->CreateBlendState(&tested), 0.25f);
  NewCalls();
  // 0.75 * 255 = 191.25, cut to 191. Enable and compare function are repeated with their old
  // values because the three alpha-test states are sent together when the reference changes.
  device_->SetBlendState(device_->CreateBlendState(&tested), 0.75f);
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{RenderState(kRsAlphaTestEnable, 1), RenderState(kRsAlphaFunc, 7),
                                                  RenderState(kRsAlphaRef, 191)}));
}

// Looks at two effects of binding such a target: the write mask is forced to 0 whatever the blend
// state asks for, and the colour bit is taken out of clears.
TEST_F(D3D9RenderStates, ABareColourTargetGetsNoColourWritesAndNoColourClear) {
  D3D9TargetSurface bare;
  bare.surface = reinterpret_cast<void*>(1);  // recorded only: nothing reaches Direct3D with it
  device_->SetBoundColourTarget(&bare);
  const BlendStateDesc opaque = Blend(kBlendOne, kBlendZero, kBlendOne, kBlendZero);
  device_->SetBlendState(device_->CreateBlendState(&opaque), 0.0f);
  // The description asks for all four channels, which would be 15. The mask is the first state a
  // blend state sends, so front() is enough.
  EXPECT_EQ(NewCalls().front(), RenderState(kRsColorWriteEnable, 0));
  const float colour[4] = {1, 0, 0, 1};
  // Colour and depth are requested and only Direct3D's depth bit, 2, remains. The colour is still
  // passed on, packed as alpha, red, green, blue: {1, 0, 0, 1} becomes ffff0000.
  device_->Clear(kClearColor | kClearDepth, colour, 1.0f, 0);
  EXPECT_EQ(NewCalls({"Clear"}), (std::vector<std::string>{"Clear(2,ffff0000)"}));
  // With the colour bit removed no flag is left, and then no call is made at all.
  device_->Clear(kClearColor, colour, 1.0f, 0);
  EXPECT_TRUE(NewCalls({"Clear"}).empty());
  // Unbinds the target while bare, a local with a made-up surface pointer, is still in scope.
  device_->SetBoundColourTarget(nullptr);
}

// One row of the clear table: the flags asked for, the depth situation, and the single Clear that
// should come out. Flags of 7 ask for colour, depth and stencil together.
struct ClearCase {
  const char* name;
  int32_t flags;
  // False makes the test bind a null depth target with the second argument true, which the device
  // must treat as having no depth buffer.
  bool depthBuffer;
  uint32_t depthFormat;
  std::string call;  // empty: no Clear reaches Direct3D
};
class D3D9Clears : public D3D9RenderStates, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(D3D9Clears, DropWhatTheTargetsCannotHold) {
  const ClearCase& c = GetParam();
  // Kept by hand because the fixture's TearDown restores only the capabilities.
  const uint32_t format = GetD3D9DeviceState().depthFormat;
  GetD3D9DeviceState().depthFormat = c.depthFormat;
  if (!c.depthBuffer) device_->SetBoundDepthTarget(nullptr, true);
  const float colour[4] = {0, 1, 0, 1};
  device_->Clear(c.flags, colour, 1.0f, 0);
  // The format and the depth target are put back before any check is made.
  GetD3D9DeviceState().depthFormat = format;
  device_->SetBoundDepthTarget(nullptr, false);
  const std::vector<std::string> calls = NewCalls({"Clear"});
  // An empty string stands for no call. It needs its own branch, since a list holding one empty
  // string is not an empty list.
  if (c.call.empty()) {
    EXPECT_TRUE(calls.empty());
  } else {
    EXPECT_EQ(calls, (std::vector<std::string>{c.call}));
  }
}

// In Direct3D's flags colour is 1, depth 2 and stencil 4. D16 has no stencil bits, so 6 shrinks to
// 2. Without a depth buffer 7 shrinks to 1, and 6 to 0, which means no call. The colour {0, 1, 0,
// 1} packs to ff00ff00.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D9Clears,
    ::testing::Values(ClearCase{"AllWithD24S8", 7, true, kFormatD24S8, "Clear(7,ff00ff00)"},
                    ClearCase{"StencilWithD16ClearsDepthOnly", kClearDepth | kClearStencil, true, kFormatD16,
                              "Clear(2,ff00ff00)"},
                    ClearCase{"NoDepthBufferKeepsColourOnly", 7, false, kFormatD24S8, "Clear(1,ff00ff00)"},
                    ClearCase{"DepthWithoutDepthBufferClearsNothing", kClearDepth | kClearStencil, false,
                              kFormatD24S8, ""}),
    [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

// Follows the stencil states through a first set, a repeat, a change of reference only, a change
// of record and a forgotten cache. Unlike the blend groups, each state here is compared and sent
// on its own.
TEST_F(D3D9RenderStates, StencilSendsEachOfItsThirteenStatesInOrderOnlyWhenItChanges) {
  // Both masks and almost all operations differ between front and back, so that a swapped mask,
  // face or operation shows in the numbers.
  const StencilStateDesc desc{1, 0xF0, 0x0F, 0, {kCompareEqual, kStencilKeep, kStencilIncrementWrap, kStencilReplace},
                              {kCompareNotEqual, kStencilInvert, kStencilDecrementSaturate, kStencilZero}};
  const StencilStateHandle handle = device_->CreateStencilState(&desc);
  // Switches and masks first, then the front face, the back face and the reference last. Each face
  // goes compare, fail, depth fail, pass: the front's equal, keep, wrapping increment and replace
  // become 3, 1, 7, 3.
  const std::vector<std::string> expected = {
      RenderState(kRsStencilEnable, 1),  RenderState(kRsTwoSidedStencilMode, 1), RenderState(kRsStencilMask, 0xF0),
      RenderState(kRsStencilWriteMask, 0x0F), RenderState(kRsStencilFunc, 3),   RenderState(kRsStencilFail, 1),
      RenderState(kRsStencilZFail, 7),   RenderState(kRsStencilPass, 3),        RenderState(kRsCcwStencilFunc, 6),
      RenderState(kRsCcwStencilFail, 6), RenderState(kRsCcwStencilZFail, 5),    RenderState(kRsCcwStencilPass, 2),
      RenderState(kRsStencilRef, 3)};
  device_->SetStencilState(handle, 3);
  std::vector<std::string> calls = NewCalls();
  EXPECT_EQ(calls, expected);
  ExpectLiveStates(calls);
  device_->SetStencilState(handle, 3);
  EXPECT_TRUE(NewCalls().empty());
  // The reference is an argument of the call and not part of the record, so the same handle with a
  // new value sends that one state.
  device_->SetStencilState(handle, 4);
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{RenderState(kRsStencilRef, 4)}));
  // A second record that differs in the front pass and the back compare
  // sends those two only, and the live device holds the whole record.
  StencilStateDesc other = desc;
  // Front pass goes from replace (3) to zero (2), and the back compare from not equal (6) to less
  // (2).
  other.front.passOperation = kStencilZero;
  other.back.compareFunction = kCompareLess;
  device_->SetStencilState(device_->CreateStencilState(&other), 4);
  calls = NewCalls();
  EXPECT_EQ(calls, (std::vector<std::string>{RenderState(kRsStencilPass, 2), RenderState(kRsCcwStencilFunc, 2)}));
  // All thirteen are read back, since the eleven states that were not sent must still hold what
  // the first record put there.
  const std::vector<std::pair<uint32_t, uint32_t>> live = {
      {kRsStencilEnable, 1},  {kRsTwoSidedStencilMode, 1}, {kRsStencilMask, 0xF0}, {kRsStencilWriteMask, 0x0F},
      {kRsStencilFunc, 3},    {kRsStencilFail, 1},         {kRsStencilZFail, 7},   {kRsStencilPass, 2},
      {kRsCcwStencilFunc, 2}, {kRsCcwStencilFail, 6},      {kRsCcwStencilZFail, 5}, {kRsCcwStencilPass, 2},
      {kRsStencilRef, 4}};
  for (const auto& [state, value] : live) EXPECT_EQ(ReadRenderState(Handle(), state), value) << state;
  // Back to the first record: the two states change back.
  device_->SetStencilState(handle, 4);
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{RenderState(kRsStencilPass, 3), RenderState(kRsCcwStencilFunc, 6)}));
  // After the cache is forgotten all thirteen reach Direct3D again.
  device_->ForgetCachedState();
  // Drops whatever forgetting the cache sent itself, leaving only the calls of the set below.
  NewCalls();
  // Uses reference 3 again, not the 4 in force, so that the very first list can be expected
  // unchanged.
  device_->SetStencilState(handle, 3);
  EXPECT_EQ(NewCalls(), expected);
}

// The compare function goes out before the write switch, and each is tracked separately: turning
// writes off under the same compare sends one state.
TEST_F(D3D9RenderStates, DepthCompareAndWriteAreSentOnlyWhenTheyChange) {
  const DepthStateDesc lessWrite{1, {0, 0, 0}, kCompareLess};
  const DepthStateDesc lessNoWrite{0, {0, 0, 0}, kCompareLess};
  const DepthStateDesc off{0, {0, 0, 0}, kCompareOff};
  device_->SetDepthState(device_->CreateDepthState(&lessWrite));
  std::vector<std::string> calls = NewCalls();
  EXPECT_EQ(calls, (std::vector<std::string>{RenderState(kRsZFunc, 2), RenderState(kRsZWriteEnable, 1)}));
  ExpectLiveStates(calls);
  device_->SetDepthState(device_->CreateDepthState(&lessWrite));
  EXPECT_TRUE(NewCalls().empty());
  device_->SetDepthState(device_->CreateDepthState(&lessNoWrite));
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{RenderState(kRsZWriteEnable, 0)}));
  // Code 0 (off) passes always.
  device_->SetDepthState(device_->CreateDepthState(&off));
  // Only the compare function is sent, as always (8): the write flag was already 0 from the state
  // before.
  calls = NewCalls();
  EXPECT_EQ(calls, (std::vector<std::string>{RenderState(kRsZFunc, 8)}));
  ExpectLiveStates(calls);
}

// One row of the cull table: two settings that each turn the winding round, and the Direct3D
// values that modes 1 and 2 must map to under them.
struct CullCase {
  const char* name;
  bool reverseWinding;
  bool flipProjection;
  // D3DCULL for cull modes 1 and 2. The engine's front faces wind
  // counter-clockwise with y up; Direct3D looks at the winding with y down,
  // where they wind clockwise: culling front faces is D3DCULL_CW.
  uint32_t front, back;
};
class D3D9CullTable : public D3D9RenderStates, public ::testing::WithParamInterface<CullCase> {};

// Asks the live device for the cull mode after each step instead of comparing calls, so it holds
// however many calls the device needs to get there.
TEST_P(D3D9CullTable, FollowsReverseWindingAndProjectionFlipAndTheStateInForce) {
  const CullCase& c = GetParam();
  const RasterStateDesc front{1, 0.0f, 0.0f};
  const RasterStateDesc back{2, 0.0f, 0.0f};
  const RasterStateDesc none{0, 0.0f, 0.0f};
  device_->SetReverseWinding(c.reverseWinding);
  device_->SetFlipProjectionY(c.flipProjection);
  device_->SetRasterState(device_->CreateRasterState(&front));
  EXPECT_EQ(ReadRenderState(Handle(), kRsCullMode), c.front);
  device_->SetRasterState(device_->CreateRasterState(&back));
  EXPECT_EQ(ReadRenderState(Handle(), kRsCullMode), c.back);
  device_->SetRasterState(device_->CreateRasterState(&none));
  // Mode 0 is D3DCULL_NONE (1) in every row: no winding setting may touch it.
  EXPECT_EQ(ReadRenderState(Handle(), kRsCullMode), 1u);
  // Toggling reverse winding twice restores the mapping; the raster state
  // in force follows each toggle.
  device_->SetRasterState(device_->CreateRasterState(&back));
  // No raster state is set after the toggle, so the device itself must send the new value for the
  // state in force. In the plain row mode 2 goes from 3 to 2 and back.
  device_->SetReverseWinding(!c.reverseWinding);
  EXPECT_EQ(ReadRenderState(Handle(), kRsCullMode), c.front);
  device_->SetReverseWinding(c.reverseWinding);
  EXPECT_EQ(ReadRenderState(Handle(), kRsCullMode), c.back);
  // The table is indexed by the engine's cull mode: 1 culls front faces, 2 back faces.
  EXPECT_EQ(device_->CullTable()[1], c.front);
  EXPECT_EQ(device_->CullTable()[2], c.back);
  device_->SetFlipProjectionY(false);
}

// D3DCULL_CW is 2 and D3DCULL_CCW is 3. Either setting alone swaps them, and both together cancel
// out.
INSTANTIATE_TEST_SUITE_P(Cases, D3D9CullTable,
                         ::testing::Values(CullCase{"Plain", false, false, 2, 3}, CullCase{"ReverseWinding", true, false, 3, 2},
                                         CullCase{"FlippedProjection", false, true, 3, 2},
                                         CullCase{"BothCancel", true, true, 2, 3}),
                         [](const ::testing::TestParamInfo<CullCase>& info) { return std::string(info.param.name); });

// One row: the capability bits the adapter is made to report, and which of the two biases may then
// be sent.
struct BiasCase {
  const char* name;
  uint32_t rasterCaps;
  bool depthBias, slopeBias;
};
class D3D9DepthBias : public D3D9RenderStates, public ::testing::WithParamInterface<BiasCase> {};

TEST_P(D3D9DepthBias, IsSentAsFloatBitsOnlyWithItsCapability) {
  const BiasCase& c = GetParam();
  // Replaces all the raster capabilities, not just the two bias bits, and does so before the state
  // is created. TearDown restores them.
  GetD3D9DeviceState().adapterCaps.rasterCaps = c.rasterCaps;
  const RasterStateDesc desc{0, 2.0f, 1.5f};
  device_->SetRasterState(device_->CreateRasterState(&desc));
  // The cull mode is expected in every row, as it depends on no capability. The depth bias of 2.0
  // is divided by 2^24, giving 2^-23, whose bits are 0x34000000. The slope factor is passed
  // unscaled.
  std::vector<std::string> expected = {RenderState(kRsCullMode, 1)};
  // Two steps of the 24-bit depth buffer.
  if (c.depthBias) expected.push_back(RenderState(kRsDepthBias, FloatBits(2.0f / 16777216.0f)));
  if (c.slopeBias) expected.push_back(RenderState(kRsSlopeScaleDepthBias, FloatBits(1.5f)));
  const std::vector<std::string> calls = NewCalls();
  EXPECT_EQ(calls, expected);
  ExpectLiveStates(calls);
  device_->SetRasterState(device_->CreateRasterState(&desc));
  EXPECT_TRUE(NewCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(Caps, D3D9DepthBias,
                         ::testing::Values(BiasCase{"Both", kRasterCapsDepthBias | kRasterCapsSlopeScaleDepthBias, true,
                                                  true},
                                         BiasCase{"DepthBiasOnly", kRasterCapsDepthBias, true, false},
                                         BiasCase{"SlopeOnly", kRasterCapsSlopeScaleDepthBias, false, true},
                                         BiasCase{"Neither", 0, false, false}),
                         [](const ::testing::TestParamInfo<BiasCase>& info) { return std::string(info.param.name); });

// Pins down what the test environment reports, apart from the device code. The values are the
// adapter's own, because tests that overwrite rasterCaps have it restored in TearDown.
TEST_F(D3D9RenderStates, WinesAdapterHasTheRasterCapabilitiesTheStatesUse) {
  const uint32_t caps = GetD3D9DeviceState().adapterCaps.rasterCaps;
  EXPECT_NE(caps & kRasterCapsScissorTest, 0u) << "Wine fact";
  EXPECT_NE(caps & kRasterCapsDepthBias, 0u) << "Wine fact";
  EXPECT_NE(caps & kRasterCapsSlopeScaleDepthBias, 0u) << "Wine fact";
}

TEST_F(D3D9RenderStates, ScissorIsSwitchedOnceWithItsCapabilityAndTheRectangleConverted) {
  device_->SetScissorRect(4, 6, 20, 10);
  // The engine gives x, y, width, height and Direct3D wants left, top, right, bottom: 4 + 20 = 24
  // and 6 + 10 = 16.
  EXPECT_EQ(NewCalls({"SetRenderState", "SetScissorRect"}),
            (std::vector<std::string>{RenderState(kRsScissorTestEnable, 1), "SetScissorRect(4,6,24,16)"}));
  int32_t rect[4] = {};
  ASSERT_TRUE(ReadScissorRect(Handle(), rect));
  EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{4, 6, 24, 16}));
  EXPECT_EQ(ReadRenderState(Handle(), kRsScissorTestEnable), 1u);
  EXPECT_TRUE(device_->IsScissorEnabled());
  int32_t stored[4] = {};
  device_->GetScissorRect(stored);
  // The getter returns the engine's form, width and height, not the converted edges.
  EXPECT_EQ(std::vector<int32_t>(stored, stored + 4), (std::vector<int32_t>{4, 6, 20, 10}));
  NewCalls();
  // The scissor test is already on, so only the rectangle goes out.
  device_->SetScissorRect(0, 0, 8, 8);
  EXPECT_EQ(NewCalls({"SetRenderState", "SetScissorRect"}), (std::vector<std::string>{"SetScissorRect(0,0,8,8)"}));
  device_->DisableScissor();
  // The second call must be silent: the expected list below has the switch once.
  device_->DisableScissor();
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{RenderState(kRsScissorTestEnable, 0)}));
  EXPECT_FALSE(device_->IsScissorEnabled());
  // Without the capability the switch is not sent, the rectangle is.
  GetD3D9DeviceState().adapterCaps.rasterCaps &= ~kRasterCapsScissorTest;
  device_->SetScissorRect(1, 2, 3, 4);
  EXPECT_EQ(NewCalls({"SetRenderState", "SetScissorRect"}), (std::vector<std::string>{"SetScissorRect(1,2,4,6)"}));
  // The engine's own flag is set even though no switch was sent, so it does not tell whether
  // Direct3D is really clipping.
  EXPECT_TRUE(device_->IsScissorEnabled());
}

// Direct3D 9's viewport takes x, y, width and height, so unlike the scissor rectangle these four
// numbers pass through unconverted, with the depth range added.
TEST_F(D3D9RenderStates, ViewportHasTheDepthRangeZeroToOne) {
  device_->SetViewport(8, 4, 40, 30);
  EXPECT_EQ(NewCalls({"SetViewport"}), (std::vector<std::string>{"SetViewport(8,4,40,30,0,1)"}));
  uint32_t rect[4] = {};
  // Starts outside the expected range, so that a read which leaves it untouched cannot pass for 0
  // to 1.
  float range[2] = {-1, -1};
  ASSERT_TRUE(ReadViewport(Handle(), rect, range));
  EXPECT_EQ(std::vector<uint32_t>(rect, rect + 4), (std::vector<uint32_t>{8, 4, 40, 30}));
  EXPECT_EQ(range[0], 0.0f);
  EXPECT_EQ(range[1], 1.0f);
  int32_t stored[4] = {};
  device_->GetViewport(stored);
  EXPECT_EQ(std::vector<int32_t>(stored, stored + 4), (std::vector<int32_t>{8, 4, 40, 30}));
}

// Fill mode 2 is wireframe and 3 is solid. Each setting is checked through the device's getter as
// well as on the live device, since the two could drift apart.
TEST_F(D3D9RenderStates, FillModeAndSrgbWritesReachTheLiveDevice) {
  device_->SetLineFillMode(true);
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{RenderState(kRsFillMode, 2)}));
  EXPECT_EQ(ReadRenderState(Handle(), kRsFillMode), 2u);
  EXPECT_TRUE(device_->GetLineFillMode());
  device_->SetLineFillMode(true);
  EXPECT_TRUE(NewCalls().empty());
  device_->SetLineFillMode(false);
  EXPECT_EQ(ReadRenderState(Handle(), kRsFillMode), 3u);
  EXPECT_FALSE(device_->GetLineFillMode());
  device_->SetFramebufferSrgbConversion(true);
  EXPECT_TRUE(device_->GetFramebufferSrgbConversion());
  EXPECT_EQ(ReadRenderState(Handle(), kRsSrgbWriteEnable), 1u);
  device_->SetFramebufferSrgbConversion(false);
  EXPECT_FALSE(device_->GetFramebufferSrgbConversion());
}

TEST_F(D3D9RenderStates, ForgettingTheCacheMakesTheNextSetOfEverythingReachDirect3DAgain) {
  const BlendStateDesc blend = Blend(kBlendSourceAlpha, kBlendOneMinusSourceAlpha, kBlendSourceAlpha,
                                     kBlendOneMinusSourceAlpha);
  const DepthStateDesc depth{1, {0, 0, 0}, kCompareLessEqual};
  const RasterStateDesc raster{2, 0.0f, 0.0f};
  // Creates the states again from their descriptions on each run, so the silent second run depends
  // on both the shared handles and the cached values.
  auto setAll = [&] {
    device_->SetBlendState(device_->CreateBlendState(&blend), 0.0f);
    device_->SetDepthState(device_->CreateDepthState(&depth));
    device_->SetRasterState(device_->CreateRasterState(&raster));
    device_->SetLineFillMode(false);
  };
  setAll();
  const std::vector<std::string> first = NewCalls();
  setAll();
  EXPECT_TRUE(NewCalls().empty());
  device_->ForgetCachedState();
  // Forgetting the cache makes calls of its own, among them a SetVertexShader and local viewer 1.
  // This look also takes them out of the record before the comparison below.
  const std::vector<std::string> forget = NewCalls({"SetRenderState", "SetVertexShader", "SetPixelShader"});
  EXPECT_NE(std::find(forget.begin(), forget.end(), "SetVertexShader"), forget.end());
  EXPECT_NE(std::find(forget.begin(), forget.end(), RenderState(kRsLocalViewer, 1)), forget.end());
  setAll();
  // Same calls in the same order as on the new device: no group may still count as already sent.
  EXPECT_EQ(NewCalls(), first);
  // While the device is lost the cache is forgotten without a call.
  device_->SetLost(true);
  device_->ForgetCachedState();
  // Names the shader calls too, as those are what forgetting sends on a device that is not lost.
  EXPECT_TRUE(NewCalls({"SetRenderState", "SetVertexShader", "SetPixelShader"}).empty());
  device_->SetLost(false);
}
