// The Direct3D 9 device's operation table, slot by slot: all 162 slots of
// the interface in order, each overridden or kept from the base as the
// device's table says (read from the type of the member pointer:
// &D3D9RenderDevice::X names the base class exactly when the device keeps
// the base's operation), and one call through each overridden slot with
// the effect it has on Wine's device, the recording wrapper or the
// device's own records.
//
// The calls go through an operation route: directly to the device, or
// through the command queue the front end puts around it, without and with
// its render thread. Every check runs through each route unchanged (but for
// the fences, which only the render thread has); the
// effects are read from the drawing device (behind the queue) once the
// route has run everything called so far. Where the queue answers by
// design from its own caches (viewport, scissor, flip, fill, sRGB, the
// matrices) or hands out its own proxies, the row says so and checks the
// queue's answer against the drawing device's.
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "gfx/d3d/d3d9/D3D9Values.h"
#include "gfx/d3d/d3d9/win32/D3D9DeviceFixture.h"
#include "gfx/d3d/d3d9/win32/DeviceStateReads.h"
#include "gfx/d3d/d3d9/win32/TargetSurfaceReads.h"
#include "gfx/d3d/win32/OperationTableRows.h"
#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "gfx/gl/queue/RenderCommandWorker.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/RenderStateCodes.h"
#include "shader/properties/PropertyValueBlock.h"
#include "texture/ImageBuffer.h"

namespace {

// --- What one check works with ---
struct SlotCheck {
  // The rows make their calls here; on a queued route those calls may not have run when they
  // return.
  RenderDevice& device;     // the route's
  // On the direct route this is the same object as `device`; on the queued routes it is the device
  // behind the queue. Reach it through Real(), which lets the queue catch up before its records
  // are read.
  D3D9RenderDevice& drawing;
  const OperationRoute& route;
  // Index into gDevice.calls at the last Begin. Calls() returns what follows it, so a row that
  // calls Begin late leaves its own set-up out of the count.
  size_t mark = 0;
  // 0 means no id has been made yet. LoadTexture fills it on first use and later rows share it;
  // the test body releases the texture after the last row.
  int32_t textureId = 0;

  // Marks the start of the calls a row wants to count. The sync comes first because set-up calls
  // may still be waiting in the queue; without it they would run after the mark and be counted as
  // the row's own. The reports are cleared for the same reason.
  void Begin() {
    SyncRoute(route, device);
    mark = gDevice.calls.size();
    gReports.clear();
  }
  // The Direct3D calls since Begin (among `names`, or all).
  std::vector<std::string> Calls(const std::vector<std::string>& names = {}) {
    // Commands still queued have made no Direct3D calls yet, so the list would come out short
    // without this sync.
    SyncRoute(route, device);
    // A copy of the tail, leaving the mark where it is, so a row can ask more than once and with
    // different names.
    std::vector<std::string> calls(gDevice.calls.begin() + static_cast<std::ptrdiff_t>(mark), gDevice.calls.end());
    return names.empty() ? calls : CallsAmong(calls, names);
  }
  void ExpectNoDirect3DCall() {
    // calls.front() is safe to write here: the message after EXPECT_TRUE is evaluated only when
    // the check fails, and then the list has at least one entry.
    const std::vector<std::string> calls = Calls();
    EXPECT_TRUE(calls.empty()) << "first: " << calls.front();
  }
  // The drawing device, once it has run everything called so far.
  D3D9RenderDevice& Real() {
    // The sync is what makes the drawing device's records comparable with the calls made through
    // the route, above all when the render thread runs them.
    SyncRoute(route, device);
    return drawing;
  }
  // The raw device handle for the Read... helpers. Going through Real() means a render state is
  // read after the calls that set it have run.
  void* Handle() { return Real().GetApiDeviceHandle(); }
  // A negative queueFlags stands for the direct route; 0 and above are the flags the queue is
  // created with.
  bool Queued() const { return route.queueFlags >= 0; }
  // True just for the route whose flags equal kCreateRenderThread. The fence rows use it, since
  // fence numbers above 0 are expected there alone.
  bool Threaded() const { return route.queueFlags == kCreateRenderThread; }
  // Behind the queue, target and combiner handles are the queue's proxies:
  // the drawing device's handle behind one, once it is made.
  const D3D9TargetSurface* Target(TargetSurfaceHandle handle) {
    // The handle behind a proxy is filled in when the drawing device has run the creation, so the
    // proxy must not be opened before this sync.
    SyncRoute(route, device);
    return reinterpret_cast<const D3D9TargetSurface*>(Queued() ? RealSurface(handle) : handle);
  }
  TextureCombinerHandle Combiners(TextureCombinerHandle handle) {
    SyncRoute(route, device);
    // A null handle is passed through as it is, because on a queued route it would otherwise be
    // dereferenced as a proxy.
    return Queued() && handle != nullptr ? reinterpret_cast<ProgramProxy*>(handle)->realHandle : handle;
  }
};
using SlotRow = OperationSlotRow<SlotCheck>;

// In the table below kBase rows carry nullptr as their check, as they claim nothing beyond who
// declares the operation; kOwn rows carry a check to run.
constexpr SlotServer kBase = SlotServer::kBase, kOwn = SlotServer::kOwn;
// The check comes last and may hold commas.
#define SLOT(number, member, expected, ...)                                                    \
  SlotRow {                                                                                    \
    number, #member, nullptr, VirtualEntryOf(&RenderDevice::member),                           \
        DeclaredBy<D3D9RenderDevice>(&D3D9RenderDevice::member), expected, __VA_ARGS__         \
  }

// Besides being a test value, this is what rows put back into the view and projection so that
// later rows start from a neutral matrix.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// A pure translation by (2, 3, 4), held in elements 12 to 14. Multiplying two of these adds the
// translations, so a product shows 4, 6, 8 there.
const float kShifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
// Two rows of four texels, four bytes each in R, G, B, A order: 4 * 2 * 4 = 32 bytes, the size
// LoadTexture passes along.
const uint8_t kTexels[4 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255,
                                    1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};

// Builds the text the recording wrapper stores for a render state, to be compared whole:
// State(154, 7) gives "SetRenderState(154,7)". No space follows the comma, and one would make the
// match fail.
std::string State(uint32_t state, uint32_t value) {
  return "SetRenderState(" + std::to_string(state) + "," + std::to_string(value) + ")";
}
// Exact match of one entry anywhere in the list. Rows use it where other calls of the same name
// may surround the one they look for.
bool Has(const std::vector<std::string>& calls, const std::string& call) {
  for (const std::string& c : calls)
    if (c == call) return true;
  return false;
}
// Compares bits, not values, so 0.0 and -0.0 count as different. That suits getters which must
// hand back a matrix exactly as it was stored.
bool Same16(const float* a, const float* b) { return std::memcmp(a, b, 16 * sizeof(float)) == 0; }

// Shared check for operations that must have no visible effect: neither a recorded Direct3D call
// nor a report. `call` is a plain function pointer, so the lambda given to it cannot capture
// anything and must work on its RenderDevice argument alone.
void NothingReachesDirect3D(SlotCheck& c, void (*call)(RenderDevice&)) {
  c.Begin();
  call(c.device);
  // This also syncs the route, so the reports read on the next line include those from calls the
  // render thread ran late.
  c.ExpectNoDirect3DCall();
  EXPECT_TRUE(gReports.empty());
}
// Turns a statement on a device named `d` into a row's check. It is variadic because the statement
// may contain commas outside parentheses, which the preprocessor would otherwise take as separate
// arguments.
#define NOTHING(...) [](SlotCheck& c) { NothingReachesDirect3D(c, [](RenderDevice& d) { __VA_ARGS__; }); }

// Gives c.textureId a 4 by 2 texture. Rows call it freely: the id is created once, while the data
// is uploaded on each call, so it also brings the texture back after ReleaseTexture has emptied
// the id.
void LoadTexture(SlotCheck& c) {
  if (c.textureId == 0) c.device.CreateTextureId(&c.textureId);
  c.device.LoadTexture2DData(c.textureId, 2, kTexels, sizeof(kTexels), 4, 2, 4, 1, 0, 0, 0, 0);
}

// Builds the rows anew for each caller: one test compares them with the interface, the other runs
// their checks. The checks share one device and leave state behind, and some lean on an earlier
// row (EndFrame closes the scene that BeginFrame's row opened), so keep the order when adding or
// changing one.
std::vector<SlotRow> OperationTable() {
  return {
      SLOT(1, ForgetCachedState, kOwn,
           [](SlotCheck& c) {
             // A blend state is set first so that the record is not null already; otherwise the
             // last check of this row would prove nothing.
             const BlendStateDesc blend{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd,
                                        kColorWriteAll, kCompareOff, 0};
             c.device.SetBlendState(c.device.CreateBlendState(&blend), 0.0f);
             // Placed after the set-up so that just the calls made by ForgetCachedState are
             // counted.
             c.Begin();
             c.device.ForgetCachedState();
             // The whole filtered list is compared, so there must be exactly one call of each,
             // vertex shader first.
             EXPECT_EQ(c.Calls({"SetVertexShader", "SetPixelShader"}),
                       (std::vector<std::string>{"SetVertexShader", "SetPixelShader"}));
             // With the record empty, the device no longer takes the earlier blend state for the
             // current one.
             EXPECT_EQ(c.Real().RenderStates().blend, nullptr);
           }),
      SLOT(2, SetMaxQueuedFrames, kBase, nullptr),
      SLOT(3, Clear, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             c.device.Clear(kClearColor, kClearColour, 1.0f, 0);
             // The recorded text holds the Direct3D clear flags and the packed colour: 1 is
             // D3DCLEAR_TARGET, and ff3366cc is alpha ff, red 33, green 66, blue cc. The
             // pixel-copy rows further down look for the same 33 and cc.
             EXPECT_EQ(c.Calls({"Clear"}), (std::vector<std::string>{"Clear(1,ff3366cc)"}));
           }),
      SLOT(4, SetFlipProjectionY, kOwn,
           [](SlotCheck& c) {
             // Identity has 1 in element 5, the y scale, so a flip shows there as -1.
             c.device.SetProjectionMatrix(kIdentity);
             c.Begin();
             // No new projection is set and nothing is drawn before the read, so changing the flip
             // must itself send the projection again.
             c.device.SetFlipProjectionY(true);
             float live[16];
             ASSERT_TRUE(ReadTransform(c.Handle(), 3, live));  // D3DTS_PROJECTION
             EXPECT_FLOAT_EQ(live[5], -1.0f);
             // Turning the flip off must restore the sign, and it also leaves later projection
             // rows unflipped.
             c.device.SetFlipProjectionY(false);
             ASSERT_TRUE(ReadTransform(c.Handle(), 3, live));
             EXPECT_FLOAT_EQ(live[5], 1.0f);
           }),
      SLOT(5, GetFlipProjectionY, kOwn,
           [](SlotCheck& c) {
             c.device.SetFlipProjectionY(true);
             EXPECT_TRUE(c.device.GetFlipProjectionY());
             // Besides checking the second answer, this leaves the flip off for the matrix rows
             // that follow.
             c.device.SetFlipProjectionY(false);
             EXPECT_FALSE(c.device.GetFlipProjectionY());
           }),
      SLOT(6, CreateBlendState, kOwn,
           [](SlotCheck& c) {
             const BlendStateDesc a{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd,
                                    kColorWriteAll, kCompareOff, 0};
             // The copy differs in the write mask alone, so the row shows that this one field is
             // enough to give a different state object.
             BlendStateDesc b = a;
             b.colorWriteMask = 1;
             // Asking twice with the same description must return the same object, so callers may
             // compare states by pointer.
             EXPECT_EQ(c.device.CreateBlendState(&a), c.device.CreateBlendState(&a));
             EXPECT_NE(c.device.CreateBlendState(&a), c.device.CreateBlendState(&b));
           }),
      SLOT(7, CreateDepthState, kOwn,
           [](SlotCheck& c) {
             const DepthStateDesc a{1, {0, 0, 0}, kCompareLess};
             EXPECT_NE(c.device.CreateDepthState(&a), nullptr);
             // Repeating the request must give the first object again, as with the blend states.
             EXPECT_EQ(c.device.CreateDepthState(&a), c.device.CreateDepthState(&a));
           }),
      SLOT(8, CreateStencilState, kOwn,
           [](SlotCheck& c) {
             const StencilStateDesc a{1, 0xFF, 0xFF, 0, {kCompareLess, 0, 0, 0}, {kCompareLess, 0, 0, 0}};
             EXPECT_NE(c.device.CreateStencilState(&a), nullptr);
           }),
      SLOT(9, CreateRasterState, kOwn,
           [](SlotCheck& c) {
             const RasterStateDesc a{2, 0.0f, 0.0f};
             EXPECT_NE(c.device.CreateRasterState(&a), nullptr);
           }),
      SLOT(10, SetBlendState, kOwn,
           [](SlotCheck& c) {
             // The write mask is 1 here, which is the alpha bit in the engine's order. Direct3D
             // puts red at bit 0 and alpha at bit 3, so the mask has to be translated: 1 becomes
             // 8.
             const BlendStateDesc blend{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd, 1,
                                        kCompareOff, 0};
             c.Begin();
             // Creating a state does not make it current; SetBlendState does, and the render state
             // is read after that. This row leaves the mask at alpha only until a later row sets
             // another blend state.
             c.device.SetBlendState(c.device.CreateBlendState(&blend), 0.0f);
             EXPECT_EQ(ReadRenderState(c.Handle(), 168), 8u);  // D3DRS_COLORWRITEENABLE: alpha only
           }),
      SLOT(11, SetBlendStateFromProperties, kBase, nullptr),
      SLOT(12, SetRasterState, kOwn,
           [](SlotCheck& c) {
             // Cull code 0 must come out as D3DCULL_NONE, which is 1 and not 0, so the code cannot
             // be passed on unchanged.
             const RasterStateDesc none{0, 0.0f, 0.0f};
             c.device.SetRasterState(c.device.CreateRasterState(&none));
             EXPECT_EQ(ReadRenderState(c.Handle(), 22), 1u);  // D3DRS_CULLMODE: none
           }),
      SLOT(13, SetDepthState, kOwn,
           [](SlotCheck& c) {
             // The first field switches depth writes. It is 0 here, where the creation row used 1,
             // and must arrive as D3DRS_ZWRITEENABLE 0.
             const DepthStateDesc depth{0, {0, 0, 0}, kCompareLess};
             c.device.SetDepthState(c.device.CreateDepthState(&depth));
             EXPECT_EQ(ReadRenderState(c.Handle(), 14), 0u);  // D3DRS_ZWRITEENABLE
             // 2 is D3DCMP_LESS, the Direct3D number that kCompareLess has to be turned into.
             EXPECT_EQ(ReadRenderState(c.Handle(), 23), 2u);  // D3DRS_ZFUNC: less
           }),
      SLOT(14, SetStencilState, kOwn,
           [](SlotCheck& c) {
             const StencilStateDesc stencil{1, 0xFF, 0x0F, 0, {kCompareLess, 0, 0, 0}, {kCompareLess, 0, 0, 0}};
             // The reference value is an argument of its own and not part of the description, so
             // one state object can serve several references. 5 must arrive in D3DRS_STENCILREF
             // unchanged.
             c.device.SetStencilState(c.device.CreateStencilState(&stencil), 5);
             EXPECT_EQ(ReadRenderState(c.Handle(), 52), 1u);  // D3DRS_STENCILENABLE
             EXPECT_EQ(ReadRenderState(c.Handle(), 57), 5u);  // D3DRS_STENCILREF
           }),
      SLOT(15, SetFramebufferSrgbConversion, kOwn,
           [](SlotCheck& c) {
             c.device.SetFramebufferSrgbConversion(true);
             EXPECT_EQ(ReadRenderState(c.Handle(), 194), 1u);  // D3DRS_SRGBWRITEENABLE
             // Both directions are checked; a device that could just switch the conversion on
             // would pass the first half.
             c.device.SetFramebufferSrgbConversion(false);
             EXPECT_EQ(ReadRenderState(c.Handle(), 194), 0u);
           }),
      SLOT(16, GetFramebufferSrgbConversion, kOwn,
           [](SlotCheck& c) {
             c.device.SetFramebufferSrgbConversion(true);
             EXPECT_TRUE(c.device.GetFramebufferSrgbConversion());
             // Leaves the conversion off again, so that later clears and pixel reads are not
             // changed by it.
             c.device.SetFramebufferSrgbConversion(false);
             EXPECT_FALSE(c.device.GetFramebufferSrgbConversion());
           }),
      SLOT(17, SetReverseWinding, kOwn,
           [](SlotCheck& c) {
             // Entry 2 of the table that turns cull codes into Direct3D's. Its value is remembered
             // instead of being written out, so the row asks that reversing changes it and that
             // undoing brings back the same one.
             const uint32_t back = c.Real().CullTable()[2];
             c.device.SetReverseWinding(true);
             EXPECT_NE(c.Real().CullTable()[2], back);
             c.device.SetReverseWinding(false);
             EXPECT_EQ(c.Real().CullTable()[2], back);
           }),
      SLOT(18, SetLineFillMode, kOwn,
           [](SlotCheck& c) {
             c.device.SetLineFillMode(true);
             EXPECT_EQ(ReadRenderState(c.Handle(), 8), 2u);  // D3DRS_FILLMODE: wireframe
             c.device.SetLineFillMode(false);
             // 3 is D3DFILL_SOLID. Restoring it matters to later rows, which share the device.
             EXPECT_EQ(ReadRenderState(c.Handle(), 8), 3u);
           }),
      SLOT(19, GetLineFillMode, kOwn,
           [](SlotCheck& c) {
             c.device.SetLineFillMode(true);
             EXPECT_TRUE(c.device.GetLineFillMode());
             // Switched off again so the device goes on in solid fill.
             c.device.SetLineFillMode(false);
             EXPECT_FALSE(c.device.GetLineFillMode());
           }),
      SLOT(20, SetWorldMatrixAndType, kBase, nullptr),
      SLOT(21, SetWorldMatrix, kOwn,
           [](SlotCheck& c) {
             c.device.SetWorldMatrix(kShifted);
             // The getter is asked through the route, so behind the queue this checks the answer
             // that the caller itself would get.
             EXPECT_TRUE(Same16(c.device.GetWorldMatrix(), kShifted));
           }),
      SLOT(22, SetViewMatrix, kOwn,
           [](SlotCheck& c) {
             c.device.SetViewMatrix(kShifted);
             EXPECT_TRUE(Same16(c.device.GetViewMatrix(), kShifted));
             // The view is put back to identity, since it is part of the products that later rows
             // work out.
             c.device.SetViewMatrix(kIdentity);
           }),
      SLOT(23, SetProjectionMatrix, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             c.device.SetProjectionMatrix(kShifted);
             // The transform must be sent by the setter itself, without waiting for a draw. 3 is
             // D3DTS_PROJECTION; Has() allows other transforms beside it.
             EXPECT_TRUE(Has(c.Calls({"SetTransform"}), "SetTransform(3)"));
           }),
      SLOT(24, GetWorldViewMatrix, kOwn,
           [](SlotCheck& c) {
             // Both factors are set here so that the product does not depend on what earlier rows
             // left behind.
             c.device.SetViewMatrix(kShifted);
             c.device.SetWorldMatrix(kShifted);
             float product[16];
             c.device.GetWorldViewMatrix(product);
             // Each factor moves by (2, 3, 4), so the combined translation is 2+2, 3+3, 4+4 = 4,
             // 6, 8.
             EXPECT_FLOAT_EQ(product[12], 4.0f);
             EXPECT_FLOAT_EQ(product[13], 6.0f);
             EXPECT_FLOAT_EQ(product[14], 8.0f);
             c.device.SetViewMatrix(kIdentity);
           }),
      SLOT(25, GetWorldMatrix, kOwn,
           [](SlotCheck& c) {
             c.device.SetWorldMatrix(kIdentity);
             // The world matrix also goes back to identity with this row.
             EXPECT_TRUE(Same16(c.device.GetWorldMatrix(), kIdentity));
           }),
      SLOT(26, GetViewMatrix, kOwn,
           [](SlotCheck& c) {
             c.device.SetViewMatrix(kShifted);
             EXPECT_TRUE(Same16(c.device.GetViewMatrix(), kShifted));
             c.device.SetViewMatrix(kIdentity);
           }),
      SLOT(27, GetProjectionMatrix, kOwn,
           [](SlotCheck& c) {
             c.device.SetProjectionMatrix(kShifted);
             // What comes back must be the caller's matrix bit for bit, not the form in which it
             // was sent to Direct3D.
             EXPECT_TRUE(Same16(c.device.GetProjectionMatrix(), kShifted)) << "the caller's, as stored";
             c.device.SetProjectionMatrix(kIdentity);
           }),
      SLOT(28, GetViewProjectionMatrix, kOwn,
           [](SlotCheck& c) {
             c.device.SetProjectionMatrix(kShifted);
             c.device.SetViewMatrix(kShifted);
             // View and projection both translate x by 2, so element 12 of the product is 4.
             EXPECT_FLOAT_EQ(c.device.GetViewProjectionMatrix()[12], 4.0f);
             // Both factors are put back, since fixed-function rows after this one draw and clear
             // with the same device.
             c.device.SetProjectionMatrix(kIdentity);
             c.device.SetViewMatrix(kIdentity);
           }),
      SLOT(29, SetInverseUniformScale, kBase, nullptr),
      SLOT(30, SetNormalizationMode, kOwn,
           [](SlotCheck& c) {
             c.device.SetNormalizationMode(2, false);
             // The mode is read from the fixed-function record and not from Direct3D, as this call
             // only has to note it.
             EXPECT_EQ(c.Real().FixedFunction().normalizationMode, 2);
             // Back to mode 0, the value the following rows run with.
             c.device.SetNormalizationMode(0, false);
           }),
      SLOT(31, SetLightingState, kOwn,
           [](SlotCheck& c) {
             // The key sums up the fixed-function setup. Turning lighting on must change it; the
             // row does not care which value it takes.
             const uint64_t before = c.Real().FixedFunction().key;
             c.device.SetLightingState(true, false, kColorMaterialOff);
             EXPECT_NE(c.Real().FixedFunction().key, before);
             c.device.SetLightingState(false, false, kColorMaterialOff);
           }),
      SLOT(32, SetMaterial, kOwn,
           [](SlotCheck& c) {
             const float a[4] = {0.1f, 0.2f, 0.3f, 1}, d[4] = {0.4f, 0.5f, 0.6f, 1}, s[4] = {0, 0, 0, 1},
                         e[4] = {0, 0, 0, 1};
             c.device.SetMaterial(a, d, s, e, 2.0f);
             // The record keeps the four colours in argument order, so material[1] is the second
             // argument, `d`, and its element 1 is 0.5.
             EXPECT_FLOAT_EQ(c.Real().FixedFunction().material[1][1], 0.5f);
           }),
      SLOT(33, SetMaterialFromProperties, kBase, nullptr),
      SLOT(34, SetColor, kOwn,
           [](SlotCheck& c) {
             const float red[4] = {1, 0, 0, 1};
             c.device.SetColor(red);
             // The four floats are packed into one ARGB word: alpha 1 gives FF, red 1 gives FF,
             // green and blue 0 give 00.
             EXPECT_EQ(ReadRenderState(c.Handle(), 60), 0xFFFF0000u);  // D3DRS_TEXTUREFACTOR
           }),
      SLOT(35, SetColorFromProperty, kBase, nullptr),
      SLOT(36, SetViewport, kOwn,
           [](SlotCheck& c) {
             c.device.SetViewport(1, 2, 30, 20);
             uint32_t rect[4];
             float range[2];
             // ASSERT here leaves just this row's lambda, so a failed read skips the comparisons
             // below instead of checking unset arrays.
             ASSERT_TRUE(ReadViewport(c.Handle(), rect, range));
             EXPECT_EQ(rect[0], 1u);
             // rect holds x, y, width, height: element 0 is the x of 1 and element 3 the height of
             // 20.
             EXPECT_EQ(rect[3], 20u);
           }),
      SLOT(37, GetViewport, kOwn,
           [](SlotCheck& c) {
             c.device.SetViewport(1, 2, 30, 20);
             int32_t out[4];
             c.device.GetViewport(out);
             // The result has the same order as the arguments, so element 2 is the width.
             EXPECT_EQ(out[2], 30);
           }),
      SLOT(38, SetScissorRect, kOwn,
           [](SlotCheck& c) {
             c.device.SetScissorRect(2, 3, 10, 12);
             // Setting a rectangle must switch the scissor test on by itself; there is no separate
             // enabling call.
             EXPECT_EQ(ReadRenderState(c.Handle(), 174), 1u);  // D3DRS_SCISSORTESTENABLE
           }),
      SLOT(39, DisableScissor, kOwn,
           [](SlotCheck& c) {
             // Set first, so that the test is known to be on before it is switched off.
             c.device.SetScissorRect(2, 3, 10, 12);
             c.device.DisableScissor();
             EXPECT_EQ(ReadRenderState(c.Handle(), 174), 0u);
           }),
      SLOT(40, IsScissorEnabled, kOwn,
           [](SlotCheck& c) {
             c.device.SetScissorRect(2, 3, 10, 12);
             EXPECT_TRUE(c.device.IsScissorEnabled());
             // The answer must follow both changes, and the scissor stays off afterwards.
             c.device.DisableScissor();
             EXPECT_FALSE(c.device.IsScissorEnabled());
           }),
      SLOT(41, GetScissorRect, kOwn,
           [](SlotCheck& c) {
             c.device.SetScissorRect(2, 3, 10, 12);
             int32_t out[4];
             c.device.GetScissorRect(out);
             EXPECT_EQ(out[0], 2);
             // Element 3 is the height as given, 12, and not a bottom edge, which would be 3 + 12
             // = 15.
             EXPECT_EQ(out[3], 12);
             // Left on, the rectangle would clip the clears and draws of later rows.
             c.device.DisableScissor();
           }),
      // The combiner setup without stages (the setups with stages have
      // their own tests).
      SLOT(42, CreateTextureCombiners, kOwn,
           [](SlotCheck& c) {
             TextureCombinerHandle made = nullptr;
             // No stages: the count is 0 and both tables are null. The handle comes back twice, in
             // `made` and as the return value.
             EXPECT_NE(c.device.CreateTextureCombiners(&made, 0, nullptr, nullptr, true, false), nullptr);
             EXPECT_NE(c.Combiners(made), nullptr) << "the drawing device's program behind the handle";
             // The handle is owned by the caller, so the row gives it back itself.
             c.device.DestroyTextureCombiners(&made);
           }),
      SLOT(43, DestroyTextureCombiners, kOwn,
           [](SlotCheck& c) {
             TextureCombinerHandle made = nullptr;
             c.device.CreateTextureCombiners(&made, 0, nullptr, nullptr, true, false);
             c.device.DestroyTextureCombiners(&made);
             // Destroying takes the handle's address and must clear it, so that the caller is not
             // left with a stale one.
             EXPECT_EQ(made, nullptr);
           }),
      SLOT(44, ApplyTextureCombiners, kOwn,
           [](SlotCheck& c) {
             TextureCombinerHandle made = nullptr;
             // The fifth argument is false here: without a vertex colour the stage takes its
             // colour from the texture factor, D3DTA_TFACTOR, which is 3. Slot 159 passes true and
             // expects 0, D3DTA_DIFFUSE.
             c.device.CreateTextureCombiners(&made, 0, nullptr, nullptr, false, false);
             c.device.ApplyTextureCombiners(made, nullptr);
             EXPECT_EQ(ReadTextureStageState(c.Handle(), 0, 2), 3u);  // D3DTSS_COLORARG1: texture factor
             c.device.DestroyTextureCombiners(&made);
           }),
      SLOT(45, SetTexture, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             c.device.SetTexture(2, 1, 1, c.textureId, 2, 0.0f);
             // The texture Direct3D has bound at sampler 1 must be the very object the drawing
             // device keeps for this id, so the pointers are compared.
             EXPECT_EQ(ReadBoundTexture(c.Handle(), 1), c.Real().GetApiTextureHandle(c.textureId));
           }),
      SLOT(46, ApplySamplerSettings, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             const uint8_t colourSpace = 0;
             // The settings are given to the texture before it is bound. They must be kept with it
             // and appear at sampler 1 when SetTexture binds it there, which is why the sampler is
             // read last.
             c.device.ApplySamplerSettings(c.textureId, 2, 1, 0, 1, false, &colourSpace);
             c.device.SetTexture(2, 1, 1, c.textureId, 2, 0.0f);
             EXPECT_EQ(ReadSamplerState(c.Handle(), 1, 5), 2u);  // D3DSAMP_MAGFILTER: linear
             EXPECT_EQ(ReadSamplerState(c.Handle(), 1, 1), 1u);  // D3DSAMP_ADDRESSU: wrap
           }),
      SLOT(47, SetTexCoordTransform, kOwn,
           [](SlotCheck& c) {
             c.device.SetTexCoordTransform(0, 2, 0, false, kShifted);
             // Element 12 is the x translation of kShifted, kept in the record for unit 0.
             EXPECT_FLOAT_EQ(c.Real().FixedFunction().textureMatrices[0][12], 2.0f);
             // Sets unit 0 back to identity so that no later draw moves its texture coordinates.
             c.device.SetTexCoordTransform(0, 2, 0, true, kIdentity);
           }),
      SLOT(48, SetPropertyOverrides, kOwn,
           [](SlotCheck& c) {
             {
               // The inner scope ends the block's life before the overrides are read. On the
               // threaded route the drawing device may even run the call after that, so a kept
               // pointer would dangle.
               PropertyValueBlock block;
               const float value[4] = {1, 2, 3, 4};
               block.AddVector(PropertyNameId::FromIndex(3), value);
               c.device.SetPropertyOverrides(&block);
             }
             // A copy: the caller's block is gone.
             EXPECT_EQ(c.Real().PropertyOverrides().GetEntryCount(), 1u);
             // Null means no overrides and must empty the copy held by the device.
             c.device.SetPropertyOverrides(nullptr);
             EXPECT_EQ(c.Real().PropertyOverrides().GetEntryCount(), 0u);
           }),
      SLOT(49, CreateGpuProgram, kBase, nullptr),
      SLOT(50, SetGpuPrograms, kBase, nullptr),
      SLOT(51, IsCapabilityEnabled, kOwn,
           [](SlotCheck& c) {
             // Drops the current programs first, so that the two answers do not depend on earlier
             // rows.
             c.device.ForgetCachedState();
             EXPECT_FALSE(c.device.IsCapabilityEnabled(1));
             EXPECT_FALSE(c.device.IsCapabilityEnabled(2));
           }),
      SLOT(52, ReleaseProgramConstantBlock, kOwn, NOTHING(d.ReleaseProgramConstantBlock(nullptr))),
      SLOT(53, CreateProgramConstantBlock, kOwn, NOTHING(d.CreateProgramConstantBlock(7, 64))),
      SLOT(54, TurnOffLightsFrom, kOwn,
           [](SlotCheck& c) {
             // The braces zero the whole description; the row then fills in the two fields it
             // needs.
             FixedLightDesc light{};
             light.color[0] = 1;
             light.lightType = 1;
             // A light must be in use before the call, or a count of 0 afterwards would say
             // nothing.
             c.device.SetLight(1, &light);
             c.device.TurnOffLightsFrom(0);
             EXPECT_EQ(c.Real().FixedFunction().lightsInUse, 0);
           }),
      SLOT(55, SetLight, kOwn,
           [](SlotCheck& c) {
             FixedLightDesc light{};
             light.color[0] = 1;
             light.lightType = 1;
             c.device.SetLight(2, &light);
             // Just index 2 is set, yet the count is 3: lightsInUse is the highest index used plus
             // one, so that a loop from 0 reaches the light. Indexes 0 and 1 count although nobody
             // set them.
             EXPECT_EQ(c.Real().FixedFunction().lightsInUse, 3);
             // Turns the light off again for the rows after this one.
             c.device.TurnOffLightsFrom(0);
           }),
      SLOT(56, SetAmbientLight, kOwn,
           [](SlotCheck& c) {
             const float ambient[4] = {0.25f, 0.5f, 0.75f, 1};
             c.device.SetAmbientLight(ambient);
             // The colour is kept as given, not scaled or packed: blue is 0.75 in the record too.
             EXPECT_FLOAT_EQ(c.Real().FixedFunction().ambient[2], 0.75f);
           }),
      SLOT(57, ConfigureFog, kOwn,
           [](SlotCheck& c) {
             // Linear fog from 1 to 10 with a density of 0.1. The fog stays on until the
             // TurnOffFog row.
             const FogDesc fog{kFogLinear, {1, 1, 1, 1}, 1.0f, 10.0f, 0.1f};
             c.device.ConfigureFog(&fog);
             EXPECT_EQ(c.device.GetFogMode(), kFogLinear);
             // 3 is D3DFOG_LINEAR in Direct3D's own numbering, read separately from the engine's
             // fog mode checked above.
             EXPECT_EQ(ReadRenderState(c.Handle(), 35), 3u);  // D3DRS_FOGTABLEMODE: linear
           }),
      SLOT(58, ConfigureFogFromProperties, kBase, nullptr),
      SLOT(59, TurnOffFog, kOwn,
           [](SlotCheck& c) {
             c.device.TurnOffFog();
             // 28 is D3DRS_FOGENABLE. The fog row before this one left linear fog set, so there is
             // something to turn off.
             EXPECT_EQ(ReadRenderState(c.Handle(), 28), 0u);
             EXPECT_EQ(c.device.GetFogMode(), 0);
           }),
      SLOT(60, CreateVertexBuffer, kOwn,
           [](SlotCheck& c) {
             GpuVertexBuffer* buffer = c.device.CreateVertexBuffer();
             EXPECT_NE(buffer, nullptr);
             // The buffer is deleted through the device that made it; behind the queue that is the
             // queue.
             c.device.DeleteVertexBuffer(buffer);
           }),
      SLOT(61, DeleteVertexBuffer, kOwn,
           [](SlotCheck& c) {
             // The count is taken as it stands, since other buffers may be registered already;
             // creating and deleting one must bring it back to the same number.
             const int32_t before = c.Real().CountRegisteredVertexBuffers();
             GpuVertexBuffer* buffer = c.device.CreateVertexBuffer();
             c.device.DeleteVertexBuffer(buffer);
             EXPECT_EQ(c.Real().CountRegisteredVertexBuffers(), before);
           }),
      SLOT(62, GetDynamicVertexBuffer, kOwn,
           [](SlotCheck& c) {
             EXPECT_NE(c.device.GetDynamicVertexBuffer(), nullptr);
             // The dynamic buffer is shared: asking again must give the same one, not a new buffer
             // per call.
             EXPECT_EQ(c.device.GetDynamicVertexBuffer(), c.device.GetDynamicVertexBuffer());
           }),
      SLOT(63, OpenSkinningBatch, kBase, nullptr),
      SLOT(64, QueueSkinnedMesh, kBase, nullptr),
      SLOT(65, CloseSkinningBatch, kBase, nullptr),
      SLOT(66, BeginIndexMerge, kBase, nullptr),
      SLOT(67, AppendMergedIndices, kBase, nullptr),
      SLOT(68, DrawMergedIndices, kBase, nullptr),
      SLOT(69, BeginVertexMerge, kBase, nullptr),
      SLOT(70, AppendMergedMesh, kBase, nullptr),
      SLOT(71, DrawMergedVertices, kBase, nullptr),
      SLOT(72, AddMergeStatistics, kBase, nullptr),
      SLOT(73, CreateColorTargetSurface, kOwn,
           [](SlotCheck& c) {
             // With a texture id the surface is backed by a texture, so the pixels can be sampled
             // later. Slot 77 passes 0 instead and gets a bare surface.
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             TargetSurfaceHandle made = nullptr;
             c.Begin();
             c.device.CreateColorTargetSurface(&made, id, 16, 8, 1, 0, 2, 0);
             EXPECT_EQ(c.Calls({"CreateTexture"}), (std::vector<std::string>{"CreateTexture"}));
             EXPECT_EQ(ReadTextureUsage(c.Real().GetApiTextureHandle(id)), 1u);  // D3DUSAGE_RENDERTARGET
             // Rows must destroy the surfaces they make: the test ends by expecting the device to
             // hold none.
             c.device.DestroyTargetSurface(&made);
           }),
      SLOT(74, CreateDepthTargetSurface, kOwn,
           [](SlotCheck& c) {
             TargetSurfaceHandle made = nullptr;
             c.Begin();
             // Id 0 asks for no texture, so a plain depth-stencil surface must be created and
             // CreateTexture is not the call to look for.
             c.device.CreateDepthTargetSurface(&made, 0, 16, 8, 2, 0);
             EXPECT_EQ(c.Calls({"CreateDepthStencilSurface"}), (std::vector<std::string>{"CreateDepthStencilSurface"}));
             // Checked with ASSERT because the next line reads a member through this pointer.
             ASSERT_NE(c.Target(made), nullptr);
             EXPECT_EQ(ReadSurfaceFormat(c.Target(made)->surface),
                       static_cast<uint32_t>(kFormatD24S8));
             c.device.DestroyTargetSurface(&made);
           }),
      SLOT(75, DestroyTargetSurface, kOwn,
           [](SlotCheck& c) {
             TargetSurfaceHandle made = nullptr;
             c.device.CreateDepthTargetSurface(&made, 0, 16, 8, 2, 0);
             // Counted through Real(), so the creation has surely run by now; otherwise the
             // difference of one could be off on the threaded route.
             const size_t count = c.Real().TargetSurfaceCount();
             c.device.DestroyTargetSurface(&made);
             EXPECT_EQ(made, nullptr);
             EXPECT_EQ(c.Real().TargetSurfaceCount(), count - 1);
           }),
      // Overridden where the table keeps the base: the base hands the mip
      // level on as the cube face.
      SLOT(76, BindTargetSurfaces, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             TargetSurfaceHandle cube = nullptr;
             c.device.CreateColorTargetSurface(&cube, id, 8, 8, 1, 0, 4, 0);
             // Mip level 0 and cube face 3 are given different values on purpose: if the two were
             // mixed up, the surface bound would not be that of face 3.
             c.device.BindTargetSurfaces(1, &cube, nullptr, 0, 3);
             EXPECT_TRUE(RenderTargetIsTextureLevel(c.Handle(), 0, c.Real().GetApiTextureHandle(id), 3));
             // A count of 0 puts the window's back buffer back. This comes before the destruction,
             // so that no destroyed surface is still bound.
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             c.device.DestroyTargetSurface(&cube);
           }),
      SLOT(77, BindTargetSurfacesSimple, kOwn,
           [](SlotCheck& c) {
             TargetSurfaceHandle bare = nullptr;
             // Id 0 gives a surface without a texture, so the check compares surfaces instead of a
             // texture's level.
             c.device.CreateColorTargetSurface(&bare, 0, 16, 8, 1, 0, 2, 0);
             c.device.BindTargetSurfacesSimple(1, &bare, nullptr, 0);
             ASSERT_NE(c.Target(bare), nullptr);
             EXPECT_TRUE(RenderTargetIsSurface(c.Handle(), 0, c.Target(bare)->surface));
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             // Binding nothing must select the back buffer, not leave the previous target in
             // place.
             EXPECT_TRUE(RenderTargetIsBackBuffer(c.Handle(), 0));
             c.device.DestroyTargetSurface(&bare);
           }),
      SLOT(78, DiscardTargetSurface, kOwn, NOTHING(d.DiscardTargetSurface(nullptr))),
      SLOT(79, ResolveTargetSurface, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             TargetSurfaceHandle depth = nullptr;
             // A depth surface with a texture id: the resolve needs a texture to write into.
             c.device.CreateDepthTargetSurface(&depth, id, 16, 8, 2, 0);
             c.Begin();
             c.device.ResolveTargetSurface(nullptr, depth);
             // State 154 is D3DRS_POINTSIZE. Direct3D 9 has no call for resolving depth, so
             // drivers take a special code written to this state as the request. Has() is used
             // because other render states may be set around it.
             EXPECT_TRUE(Has(c.Calls({"SetRenderState"}), State(154, kDepthResolveCode)));
             c.device.DestroyTargetSurface(&depth);
           }),
      // Behind the queue both answer from the queue's own binding records
      // (proxies): the drawing device's binding is the surface behind the
      // answer.
      SLOT(80, GetBoundColorTargetSurface, kOwn,
           [](SlotCheck& c) {
             TargetSurfaceHandle bare = nullptr, out = nullptr;
             c.device.CreateColorTargetSurface(&bare, 0, 16, 8, 1, 0, 2, 0);
             c.device.BindTargetSurfacesSimple(1, &bare, nullptr, 0);
             // The answer comes back both as the result and through `out`, and behind the queue it
             // must be the same proxy that the caller was given.
             EXPECT_EQ(c.device.GetBoundColorTargetSurface(&out, 0), bare);
             EXPECT_EQ(out, bare);
             // The drawing device is asked directly, with null for the output it need not fill,
             // and its own handle is compared with the one behind the proxy.
             EXPECT_EQ(reinterpret_cast<const D3D9TargetSurface*>(c.Real().GetBoundColorTargetSurface(nullptr, 0)),
                       c.Target(bare));
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             // With the back buffer bound there is no target surface to name, so the result is
             // null.
             EXPECT_EQ(c.device.GetBoundColorTargetSurface(&out, 0), nullptr);
             c.device.DestroyTargetSurface(&bare);
           }),
      SLOT(81, GetBoundDepthTargetSurface, kOwn,
           [](SlotCheck& c) {
             TargetSurfaceHandle depth = nullptr, out = nullptr;
             c.device.CreateDepthTargetSurface(&depth, 0, 16, 8, 1, 0);
             // A depth surface can be bound with no colour surface given, which is why the count
             // is 0 here.
             c.device.BindTargetSurfacesSimple(0, nullptr, depth, 0);
             EXPECT_EQ(c.device.GetBoundDepthTargetSurface(&out), depth);
             EXPECT_EQ(reinterpret_cast<const D3D9TargetSurface*>(c.Real().GetBoundDepthTargetSurface(nullptr)),
                       c.Target(depth));
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             // The bind without surfaces must drop the depth surface as well as the colour ones.
             EXPECT_EQ(c.device.GetBoundDepthTargetSurface(&out), nullptr);
             c.device.DestroyTargetSurface(&depth);
           }),
      SLOT(82, IsTargetSurfaceSizeSupported, kBase, nullptr),
      SLOT(83, SetTargetSurfaceFlags, kOwn, NOTHING(d.SetTargetSurfaceFlags(nullptr, 1, 0))),
      SLOT(84, CreateTextureId, kBase, nullptr),
      SLOT(85, FreeTextureId, kOwn, NOTHING(d.FreeTextureId(12345))),
      SLOT(86, LoadTexture2DData, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             LoadTexture(c);
             // One CreateTexture is expected even though earlier rows have loaded the same id: a
             // full load makes the texture anew.
             EXPECT_EQ(c.Calls({"CreateTexture"}).size(), 1u);
             EXPECT_EQ(ReadTextureFormat(c.Real().GetApiTextureHandle(c.textureId)),
                       static_cast<uint32_t>(kFormatA8R8G8B8));
           }),
      SLOT(87, UpdateTexture2DRegion, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             const uint8_t texel[4] = {10, 20, 30, 40};
             // Changes the single texel at (1, 1) of the 4 by 2 texture and leaves the rest.
             c.device.UpdateTexture2DRegion(c.textureId, texel, 4, 0, 1, 1, 1, 1, 4, 0);
             TextureLevelReading level;
             ASSERT_TRUE(ReadTextureLevel(c.Real().GetApiTextureHandle(c.textureId), 0, 16, &level));
             // A row is 4 * 4 = 16 bytes, so texel (1, 1) starts at 16 + 4 = 20. The source is R,
             // G, B, A = 10, 20, 30, 40; stored as B, G, R, A, the first byte is the blue 30 and
             // the fourth the alpha 40.
             EXPECT_EQ(level.rows[16 + 4 + 0], 30);  // B, G, R, A
             EXPECT_EQ(level.rows[16 + 4 + 3], 40);
           }),
      SLOT(88, LoadCubeTextureData, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             // Six faces of 2 by 2 texels at 4 bytes: 96 bytes in one block. The 16 passed below
             // is the size of one face, 2 * 2 * 4.
             std::vector<uint8_t> faces(6 * 2 * 2 * 4, 200);
             c.device.LoadCubeTextureData(id, faces.data(), static_cast<int32_t>(faces.size()), 16, 2, 4, 1, 0, 0);
             EXPECT_EQ(ReadTextureType(c.Real().GetApiTextureHandle(id)), 5u);  // D3DRTYPE_CUBETEXTURE
             // This id belongs to the row and not to c.textureId, so the row releases it here.
             c.device.ReleaseTexture(id);
           }),
      SLOT(89, LoadVolumeTextureData, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             // A 2 by 2 by 2 volume at 4 bytes a texel, 32 bytes in all.
             std::vector<uint8_t> volume(2 * 2 * 2 * 4, 100);
             c.device.LoadVolumeTextureData(id, volume.data(), static_cast<int32_t>(volume.size()), 2, 2, 2, 4, 1, 0);
             EXPECT_EQ(ReadTextureType(c.Real().GetApiTextureHandle(id)), 4u);  // D3DRTYPE_VOLUMETEXTURE
             c.device.ReleaseTexture(id);
           }),
      SLOT(90, ReleaseTexture, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             // c.textureId keeps its number after this. A later LoadTexture therefore uploads
             // under the same id again instead of making a new one.
             c.device.ReleaseTexture(c.textureId);
             EXPECT_EQ(c.Real().GetApiTextureHandle(c.textureId), nullptr);
           }),
      SLOT(91, GetPresentPoint, kOwn, [](SlotCheck& c) { EXPECT_EQ(c.device.GetPresentPoint(), 0); }),
      SLOT(92, BeginFrame, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             // The scene is left open on purpose: the EndFrame row closes it.
             c.device.BeginFrame();
             EXPECT_EQ(c.Calls({"BeginScene"}).size(), 1u);
             EXPECT_TRUE(c.Real().IsInScene());
           }),
      SLOT(93, EndFrame, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             // Relies on the scene opened by the BeginFrame row; with no scene open there would be
             // nothing to end.
             c.device.EndFrame();
             EXPECT_EQ(c.Calls({"EndScene"}).size(), 1u);
             EXPECT_FALSE(c.Real().IsInScene());
           }),
      SLOT(94, PresentFrame, kOwn,
           [](SlotCheck& c) {
             // The count starts here, so just the Present of this one call is expected.
             c.Begin();
             c.device.PresentFrame();
             EXPECT_EQ(c.Calls({"Present"}).size(), 1u);
           }),
      SLOT(95, IsDeviceValid, kOwn, [](SlotCheck& c) { EXPECT_TRUE(c.device.IsDeviceValid()); }),
      SLOT(96, HandleDeviceLoss, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             EXPECT_TRUE(c.device.HandleDeviceLoss());
             // Behind the queue a device the queue knows valid is not asked
             // (the loss itself is recovered in the queued device's tests).
             EXPECT_EQ(c.Calls({"TestCooperativeLevel"}).size(), c.Queued() ? 0u : 1u);
             EXPECT_TRUE(c.Real().IsDeviceValid());
           }),
      SLOT(97, FinishRendering, kOwn,
           [](SlotCheck& c) {
             // A whole frame is run first, so that a query marking its end can be outstanding when
             // FinishRendering is called.
             c.device.BeginFrame();
             c.device.EndFrame();
             c.device.PresentFrame();
             c.device.FinishRendering();
             EXPECT_EQ(c.Real().OutstandingFrameQueries(), 0u);
             // The queries must be released too, not just waited for, as a live query would keep a
             // reference to the device.
             EXPECT_EQ(gDevice.liveQueries, 0);
           }),
      SLOT(98, Reserved98, kOwn, NOTHING(d.Reserved98())),
      SLOT(99, FlushAndWait, kOwn, NOTHING(d.FlushAndWait())),
      // Fences count the render thread's progress: the device and the queue
      // without the thread answer 0 and wait for nothing; behind the thread
      // the queue numbers its own fences and waits until the thread has
      // passed one. None reaches Direct3D.
      SLOT(100, InsertFence, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             // The result comes back at once on each route; no sync is needed to read it.
             const int32_t fence = c.device.InsertFence();
             if (c.Threaded()) {
               EXPECT_GT(fence, 0);
             } else {
               EXPECT_EQ(fence, 0);
             }
             c.ExpectNoDirect3DCall();
             EXPECT_TRUE(gReports.empty());
           }),
      SLOT(101, WaitForFence, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             // 7 is a fence nobody inserted. On routes without the render thread the call must
             // return all the same, as nothing would ever pass it.
             const int32_t fence = c.Threaded() ? c.device.InsertFence() : 7;
             c.device.WaitForFence(fence);
             if (c.Threaded()) {
               // The render thread may be further on by now, so the executed fence is at least
               // this one, not equal to it. The cast is to a reference and throws if the route's
               // device is not the queue.
               EXPECT_GE(dynamic_cast<QueuedRenderDevice&>(c.device).GetWorker()->GetExecutedFence(), fence);
             }
             c.ExpectNoDirect3DCall();
             EXPECT_TRUE(gReports.empty());
           }),
      SLOT(102, ReleaseMeshBuffers, kOwn, NOTHING(d.ReleaseMeshBuffers(nullptr))),
      SLOT(103, ClaimDeviceForThread, kOwn, NOTHING(d.ClaimDeviceForThread())),
      SLOT(104, ReturnDeviceFromThread, kOwn, NOTHING(d.ReturnDeviceFromThread())),
      SLOT(105, AddRecordedVertex, kOwn,
           [](SlotCheck& c) {
             c.device.BeginRecordedPrimitives(kTopologyTriangles);
             c.device.AddRecordedVertex(1, 2, 3);
             // One position makes one recorded vertex; normals, colours and coordinates just
             // change the current one.
             EXPECT_EQ(c.Real().RecordedVertexCount(), 1u);
             EXPECT_FLOAT_EQ(c.Real().CurrentRecordedVertex().position[2], 3.0f);
             // Starting again throws away the recorded vertex, so the next row finds an empty
             // record.
             c.device.BeginRecordedPrimitives(kTopologyTriangles);
           }),
      SLOT(106, SetRecordedNormal, kOwn,
           [](SlotCheck& c) {
             c.device.SetRecordedNormal(0, 1, 0);
             // Read from the current vertex: the setter records nothing by itself, it prepares
             // what the next AddRecordedVertex takes along.
             EXPECT_FLOAT_EQ(c.Real().CurrentRecordedVertex().normal[1], 1.0f);
           }),
      SLOT(107, SetRecordedColor, kOwn,
           [](SlotCheck& c) {
             c.device.SetRecordedColor(1, 0, 0, 1);
             // Packed as ARGB, as for SetColor: opaque red gives FF FF 00 00.
             EXPECT_EQ(c.Real().CurrentRecordedVertex().colour, 0xFFFF0000u);
           }),
      SLOT(108, SetRecordedTexCoordAllUnits, kOwn,
           [](SlotCheck& c) {
             c.device.SetRecordedTexCoordAllUnits(0.5f, 0.25f, 0);
             // Unit 7 is the last of the eight, so finding the value there shows that the call
             // reached beyond the first units.
             EXPECT_FLOAT_EQ(c.Real().CurrentRecordedVertex().texCoords[7][1], 0.25f);
           }),
      SLOT(109, SetRecordedTexCoord, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             c.device.SetRecordedTexCoord(3, 0.75f, 0, 0);
             EXPECT_FLOAT_EQ(c.Real().CurrentRecordedVertex().texCoords[3][0], 0.75f);
             // Units run from 0 to 7. 8 is one too many and must be reported instead of being
             // written past the end of the coordinates.
             c.device.SetRecordedTexCoord(8, 9, 9, 9);
             // The reports are read directly, not through Real(), so the route has to be synced by
             // hand. One report is expected in all: none for unit 3 and one for unit 8.
             SyncRoute(c.route, c.device);
             EXPECT_EQ(gReports.size(), 1u);
           }),
      SLOT(110, BeginRecordedPrimitives, kOwn,
           [](SlotCheck& c) {
             // Leaves a vertex behind, so that the new beginning has something to discard.
             c.device.AddRecordedVertex(0, 0, 0);
             c.device.BeginRecordedPrimitives(kTopologyLines);
             EXPECT_EQ(c.Real().RecordedVertexCount(), 0u);
           }),
      SLOT(111, EndRecordedPrimitives, kOwn,
           [](SlotCheck& c) {
             // Draws belong between BeginFrame and EndFrame, so the row opens a scene of its own.
             c.device.BeginFrame();
             c.device.BeginRecordedPrimitives(kTopologyTriangles);
             for (int32_t i = 0; i < 3; ++i) c.device.AddRecordedVertex(static_cast<float>(i), 0, 0.5f);
             // The vertices are in the record already; from here on just the draw itself is
             // counted.
             c.Begin();
             c.device.EndRecordedPrimitives();
             // 4 is D3DPT_TRIANGLELIST, 1 the number of triangles that three vertices make, and
             // 124 the vertex size in bytes: 12 for the position, 12 for the normal, 4 for the
             // colour and 8 * 12 = 96 for the texture coordinates.
             EXPECT_EQ(c.Calls({"DrawPrimitiveUP"}), (std::vector<std::string>{"DrawPrimitiveUP(4,1,124)"}));
             c.device.EndFrame();
           }),
      // The device captures nothing; the queue records a capture itself,
      // without the drawing device.
      SLOT(112, BeginStateCapture, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             // The expected answer differs by route: true from the queue, false from the device
             // itself.
             EXPECT_EQ(c.device.BeginStateCapture(0), c.Queued());
             if (c.Queued()) {
               // A capture begun on the queue has to be ended here, or the calls of later rows
               // would fall into it. Null says that the result is not wanted.
               EXPECT_TRUE(c.device.EndStateCapture(nullptr));
             }
             c.ExpectNoDirect3DCall();
             // The drawing device is asked itself, as on the queued routes the answer above came
             // from the queue.
             EXPECT_FALSE(c.Real().BeginStateCapture(0));
           }),
      SLOT(113, EndStateCapture, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             // Depends on the row before having ended its capture.
             EXPECT_FALSE(c.device.EndStateCapture(nullptr)) << "nothing being captured";
             c.ExpectNoDirect3DCall();
             EXPECT_FALSE(c.Real().EndStateCapture(nullptr));
           }),
      SLOT(114, CopyPixelsToImage, kOwn,
           [](SlotCheck& c) {
             const BlendStateDesc blend{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd,
                                        kColorWriteAll, kCompareOff, 0};
             // Slot 10 left colour writes limited to alpha; this puts the full mask back before
             // pixels are compared.
             c.device.SetBlendState(c.device.CreateBlendState(&blend), 0.0f);
             // Direct3D clears within the viewport, and the viewport rows left a small one. The
             // whole window is set so that pixel (3, 3) is surely covered.
             c.device.SetViewport(0, 0, kBedWindowWidth, kBedWindowHeight);
             c.device.Clear(kClearColor, kClearColour, 1.0f, 0);
             uint8_t pixel[4] = {};
             // The destination here is plain memory for one pixel of four bytes, passed under the
             // parameter's type.
             ASSERT_TRUE(c.device.CopyPixelsToImage(3, 3, 1, 1, reinterpret_cast<ImageReference*>(pixel)));
             // The bytes come in R, G, B, A order: red 33 first and blue cc third, from the clear
             // colour ff3366cc.
             EXPECT_EQ(pixel[0], 0x33);
             EXPECT_EQ(pixel[2], 0xCC);
           }),
      SLOT(115, CopyPixelsToTextureImage, kOwn,
           [](SlotCheck& c) {
             c.device.SetViewport(0, 0, kBedWindowWidth, kBedWindowHeight);
             c.device.Clear(kClearColor, kClearColour, 1.0f, 0);
             uint8_t pixels[2 * 2 * 3] = {};
             ImageReference image;
             // A 2 by 2 image with 6 bytes a row and 3 a pixel, over the array above. The image
             // uses that memory, so the copy can be checked in `pixels`.
             image.Init(2, 2, 6, 3, pixels);
             // Copies one framebuffer pixel from (0, 0) to (1, 1) of the image.
             ASSERT_TRUE(c.device.CopyPixelsToTextureImage(0, 0, 1, 1, &image, 1, 1));
             // Pixel (1, 1) begins at 1 * 6 + 1 * 3 = 9, written here as the fourth pixel, 3 * 3.
             // Byte 0 must still be 0, which shows that the other pixels were left alone.
             EXPECT_EQ(pixels[3 * 3 + 0], 0x33);
             EXPECT_EQ(pixels[0], 0);
           }),
      SLOT(116, CopyFramebufferToTargetSurface, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             TargetSurfaceHandle copy = nullptr;
             c.device.CreateColorTargetSurface(&copy, id, 4, 4, 1, 0, 2, 0);
             c.Begin();
             c.device.CopyFramebufferToTargetSurface(copy, nullptr, 0, 0, 4, 4);
             // The copy must happen on the graphics side, in one StretchRect, without reading the
             // pixels back.
             EXPECT_EQ(c.Calls({"StretchRect"}).size(), 1u);
             c.device.DestroyTargetSurface(&copy);
           }),
      SLOT(117, PrepareDraw, kOwn,
           [](SlotCheck& c) {
             // Makes the device forget what it has sent. Otherwise the state might already be in
             // place and PrepareDraw would have nothing to send.
             c.device.ForgetCachedState();
             c.Begin();
             c.device.PrepareDraw(false);
             EXPECT_FALSE(c.Calls().empty()) << "the fixed-function state is sent";
           }),
      SLOT(118, Reserved118, kOwn, NOTHING(d.Reserved118())),
      // Asked only by the OpenGL ES devices.
      SLOT(119, UsesTexCoordArrays, kOwn, NOTHING(EXPECT_FALSE(d.UsesTexCoordArrays()))),
      SLOT(120, UsesTexCoordArray, kOwn, NOTHING(EXPECT_FALSE(d.UsesTexCoordArray(0)))),
      SLOT(121, UsesSecondTexCoordArrays, kOwn, NOTHING(EXPECT_FALSE(d.UsesSecondTexCoordArrays()))),
      SLOT(122, UsesSecondTexCoordArray, kOwn, NOTHING(EXPECT_FALSE(d.UsesSecondTexCoordArray(0)))),
      SLOT(123, NotifyContextChanged, kOwn, NOTHING(d.NotifyContextChanged(nullptr))),
      SLOT(124, ResetFrameStats, kBase, nullptr),
      SLOT(125, BeginFrameTiming, kBase, nullptr),
      SLOT(126, EndFrameTiming, kBase, nullptr),
      SLOT(127, SaveFrameStats, kBase, nullptr),
      SLOT(128, RestoreFrameStats, kBase, nullptr),
      SLOT(129, Reserved129, kOwn, NOTHING(d.Reserved129())),
      SLOT(130, GetTargetWidth, kOwn, [](SlotCheck& c) { EXPECT_EQ(c.device.GetTargetWidth(), kBedWindowWidth); }),
      SLOT(131, GetTargetHeight, kOwn,
           [](SlotCheck& c) { EXPECT_EQ(c.device.GetTargetHeight(), kBedWindowHeight); }),
      SLOT(132, SetTargetSize, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             // The size is a record for the engine; changing it must not touch Direct3D, which the
             // row checks at its end for both calls.
             c.device.SetTargetSize(50, 40);
             EXPECT_EQ(c.device.GetTargetWidth(), 50);
             // Puts the window's real size back, as the device goes on being used.
             c.device.SetTargetSize(kBedWindowWidth, kBedWindowHeight);
             c.ExpectNoDirect3DCall();
           }),
      SLOT(133, SetScreenSize, kOwn,
           [](SlotCheck& c) {
             // The screen size is remembered from the drawing device, since the row has no
             // constant for it, and restored below.
             const int32_t width = c.Real().GetScreenWidth(), height = c.Real().GetScreenHeight();
             c.device.SetScreenSize(70, 60);
             EXPECT_EQ(c.Real().GetScreenWidth(), 70);
             c.device.SetScreenSize(width, height);
           }),
      SLOT(134, GetDefaultTargetFormat, kOwn, [](SlotCheck& c) { EXPECT_EQ(c.device.GetDefaultTargetFormat(), 0); }),
      SLOT(135, GetDefaultHighRangeTargetFormat, kOwn,
           [](SlotCheck& c) { EXPECT_EQ(c.device.GetDefaultHighRangeTargetFormat(), 2); }),
      SLOT(136, GetApiDeviceHandle, kOwn,
           [](SlotCheck& c) { EXPECT_EQ(c.device.GetApiDeviceHandle(), gDevice.wrapper); }),
      SLOT(137, GetApiTextureHandle, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             EXPECT_NE(c.device.GetApiTextureHandle(c.textureId), nullptr);
             // An id that was not created must give null rather than a failure.
             EXPECT_EQ(c.device.GetApiTextureHandle(-5), nullptr);
           }),
      // No compute programs, structured buffers, random-write bindings or
      // draws without vertex data: each answers as the null device does.
      SLOT(138, SetComputeOption, kOwn, NOTHING(d.SetComputeOption(1))),
      SLOT(139, SetStructuredBufferData, kOwn, NOTHING(d.SetStructuredBufferData(1, nullptr, 0))),
      SLOT(140, GetStructuredBufferData, kOwn, NOTHING(d.GetStructuredBufferData(1, nullptr, 0))),
      SLOT(141, CopyStructuredBufferCounter, kOwn, NOTHING(d.CopyStructuredBufferCounter(1, 2, 0))),
      SLOT(142, BindShaderWriteTexture, kOwn, NOTHING(d.BindShaderWriteTexture(0, 1))),
      SLOT(143, BindShaderWriteBuffer, kOwn, NOTHING(d.BindShaderWriteBuffer(0, 1))),
      SLOT(144, ClearShaderWriteBindings, kOwn, NOTHING(d.ClearShaderWriteBindings())),
      SLOT(145, CreateComputeProgram, kBase, nullptr),
      // Behind the queue compute handles are the queue's proxies, so only
      // the direct route hands the device a made-up one.
      SLOT(146, DestroyComputeProgram, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             // 8 is a made-up, non-null value. The device must clear the handle without following
             // it as a pointer.
             ComputeProgramHandle program = c.Queued() ? nullptr : reinterpret_cast<ComputeProgramHandle>(8);
             c.device.DestroyComputeProgram(&program);
             EXPECT_EQ(program, nullptr);
             c.ExpectNoDirect3DCall();
           }),
      SLOT(147, CreateComputeConstantBuffers, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             const int32_t sizes[2] = {16, 32};
             // The outputs start out non-null, so finding null afterwards shows that the device
             // wrote to both.
             ComputeConstantBufferHandle out[2] = {reinterpret_cast<ComputeConstantBufferHandle>(8),
                                                   reinterpret_cast<ComputeConstantBufferHandle>(8)};
             c.device.CreateComputeConstantBuffers(2, sizes, out);
             // The queue hands out proxies of its own, which have to be given back through the
             // queue; the direct device makes nothing, so there is nothing to destroy.
             if (c.Queued()) {
               c.device.DestroyComputeConstantBuffers(2, out);
             } else {
               EXPECT_EQ(out[0], nullptr);
               EXPECT_EQ(out[1], nullptr);
             }
             c.ExpectNoDirect3DCall();
             EXPECT_TRUE(gReports.empty());
           }),
      SLOT(148, DestroyComputeConstantBuffers, kOwn, NOTHING(d.DestroyComputeConstantBuffers(0, nullptr))),
      SLOT(149, CreateStructuredBuffer, kOwn, NOTHING(d.CreateStructuredBuffer(1, 4, 16, 0))),
      SLOT(150, ReleaseStructuredBuffer, kOwn, NOTHING(d.ReleaseStructuredBuffer(1))),
      SLOT(151, UpdateComputeConstantBuffers, kBase, nullptr),
      SLOT(152, SetComputeResources, kOwn,
           NOTHING(d.SetComputeResources(0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                         nullptr))),
      SLOT(153, DispatchComputeProgram, kOwn, NOTHING(d.DispatchComputeProgram(nullptr, 1, 1, 1))),
      SLOT(154, DrawWithoutVertexData, kOwn, NOTHING(d.DrawWithoutVertexData(0, 3, 1))),
      SLOT(155, DrawWithoutVertexDataIndirect, kOwn, NOTHING(d.DrawWithoutVertexDataIndirect(0, 1, 0))),
      SLOT(156, ResetCameraState, kOwn, NOTHING(d.ResetCameraState())),
      SLOT(157, SetRenderThreadMode, kOwn, NOTHING(d.SetRenderThreadMode(true))),
      // What the answer is comes with the combiner stages; asking makes no
      // Direct3D call.
      SLOT(158, IsCombinerStageSupported, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             // The result is dropped on purpose; the row is about the absence of Direct3D calls.
             c.device.IsCombinerStageSupported(0);
             c.ExpectNoDirect3DCall();
           }),
      SLOT(159, ApplyResolvedTextureCombiners, kOwn,
           [](SlotCheck& c) {
             TextureCombinerHandle made = nullptr;
             // True for the fifth argument selects the vertex colour, so argument 1 of the stage
             // must become D3DTA_DIFFUSE, 0. Slot 44 is the counterpart, with false and 3.
             c.device.CreateTextureCombiners(&made, 0, nullptr, nullptr, true, false);
             c.device.ApplyResolvedTextureCombiners(made, nullptr, nullptr);
             EXPECT_EQ(ReadTextureStageState(c.Handle(), 0, 2), 0u);  // D3DTSS_COLORARG1: the vertex colour
             c.device.DestroyTextureCombiners(&made);
           }),
      SLOT(160, SetResolvedGpuPrograms, kOwn,
           [](SlotCheck& c) {
             // One null entry for each program stage: no stage has a program and none has a
             // parameter block.
             GpuProgram* const none[kProgramStageCount] = {};
             void* const blocks[kProgramStageCount] = {};
             c.device.SetResolvedGpuPrograms(none, blocks);
             // Setting no programs must take the shaders off the device, leaving drawing to the
             // fixed-function path.
             EXPECT_FALSE(HasVertexShader(c.Handle()));
             EXPECT_FALSE(HasPixelShader(c.Handle()));
             EXPECT_FALSE(c.device.IsCapabilityEnabled(1));
           }),
      SLOT(161, PrepareGpuProgramLayout, kOwn, NOTHING(d.PrepareGpuProgramLayout(nullptr, 0))),
  };
}

// The table names every operation once, in slot order, with the
// overriding the device's table gives it.
TEST(D3D9OperationTable, ListsTheInterfacesSlotsInOrderOverriddenAsTheDevicesTableSays) {
  // Slot 0, the destructor, is the device's own.
  static_assert(!std::is_trivially_destructible_v<D3D9RenderDevice>);
  // Needs no device: the comparison uses the rows and the member pointers' types, so it can fail
  // before a slot is called.
  ExpectEverySlotInOrder(OperationTable());
}

// Runs the same table for each operation route. The base fixture makes and destroys a bare device;
// this class adds the queued variants and owns the queue when there is one.
class D3D9OperationSlots : public D3D9Device, public ::testing::WithParamInterface<OperationRoute> {
 protected:
  // The route's device, made as the front end makes it: the drawing device
  // itself, or the queue around it (the drawing device made in the mode it
  // runs in).
  RenderDevice* Open(const OperationRoute& route) {
    // The direct route needs no queue, so front_ stays null, and the rest of the class takes that
    // as the sign of this route.
    if (route.queueFlags < 0) return Create();
    RegisterQueuedRenderDevice();
    front_ = CreateQueuedRenderDevice(kRendererD3D9, route.queueFlags);
    // The creator is registered globally. It is removed as soon as the device is made, so that
    // other tests do not find the queue registered.
    SetQueuedRenderDeviceCreator(nullptr);
    auto* queued = dynamic_cast<QueuedRenderDevice*>(front_);
    // Returning null makes the test stop at its ASSERT_NE. front_ may still be set then, and
    // TearDown destroys it.
    if (queued == nullptr) return nullptr;
    EXPECT_EQ(queued->IsThreaded(), route.queueFlags == kCreateRenderThread);
    // The queue owns this device; the pointer is kept just for reading its records.
    real_ = static_cast<D3D9RenderDevice*>(queued->GetRealDevice());
    return real_ != nullptr ? front_ : nullptr;
  }
  // device_ belongs to the base fixture and is the device on the direct route, where front_ is
  // null.
  D3D9RenderDevice* Drawing() const { return front_ != nullptr ? real_ : device_; }
  void TearDown() override {
    // Reached with front_ still set when the test stopped early. Destroying the queue takes the
    // drawing device with it, so this must come before the base fixture's own clean-up.
    if (front_ != nullptr) front_->Destroy(true);
    front_ = nullptr;
    real_ = nullptr;
    D3D9Device::TearDown();
  }
  // Null on the direct route and after destruction. It is the one owning pointer of this class.
  RenderDevice* front_ = nullptr;
  // Not owned, and invalid once front_ is destroyed; the two are therefore cleared together.
  D3D9RenderDevice* real_ = nullptr;
};

TEST_P(D3D9OperationSlots, EachOverriddenSlotDoesWhatTheTableSays) {
  const OperationRoute& route = GetParam();
  RenderDevice* device = Open(route);
  ASSERT_NE(device, nullptr);
  // mark and textureId keep their defaults. The one object serves the whole table, which is how
  // rows come to share the texture.
  SlotCheck check{*device, *Drawing(), route};
  RunSlotChecks(OperationTable(), check, route, *device);
  // The id is still 0 if no row loaded a texture. Releasing goes through the route's device, like
  // the loading.
  if (check.textureId != 0) device->ReleaseTexture(check.textureId);
  // The release, and whatever the last rows left queued, must have run before the drawing device
  // is counted.
  SyncRoute(route, *device);
  // Catches a row that made a target surface and did not destroy it.
  EXPECT_EQ(Drawing()->TargetSurfaceCount(), 0u);
  // Slot 0: destruction releases everything (behind the queue, the
  // queue's destruction takes the drawing device with it).
  if (front_ == nullptr) return DestroyAndExpectNothingLeft();
  front_->Destroy(true);
  // Cleared at once so that TearDown does not destroy the device a second time.
  front_ = nullptr;
  real_ = nullptr;
  // Each reference taken on the Direct3D device must have been given back, both on the device and
  // on what it wrapped.
  EXPECT_EQ(gDevice.references, 0);
  EXPECT_EQ(gDevice.wrappedReferencesLeft, 0);
  EXPECT_EQ(gDevice.liveQueries, 0);
  EXPECT_EQ(gDirect3D.references, 0);
  EXPECT_TRUE(gDirect3D.releasedWrapped);
  // The global records must be empty as well, or the next route would start with a pointer to a
  // destroyed device.
  EXPECT_EQ(GetD3D9RuntimeState().module, nullptr);
  EXPECT_EQ(GetD3D9DeviceState().device, nullptr);
  // The threading mode is global too and is put back to 0 for the tests that follow.
  SetRenderThreadingMode(0);
}

// Makes one test per route, named by OperationRouteName, so a failure shows which route it came
// from.
INSTANTIATE_TEST_SUITE_P(Routes, D3D9OperationSlots, ::testing::ValuesIn(kOperationRoutes), OperationRouteName);

}  // namespace
