// The Direct3D 11 device's operation table, slot by slot: all 162 slots
// of the interface in order, each overridden or kept from the base as the
// device's own operation list says once its names are mapped onto the
// interface's (read from the type of the member pointer:
// &D3D11RenderDevice::X names the base class exactly when the device
// keeps the base's operation), and one call through each overridden slot
// with the effect it has on Wine's device (asked directly), the recording
// wrappers or the device's own records.
//
// Where the list keeps an operation shared but the interface gives it no
// body, the row is kSharedWithoutBaseBody and its check shows what the
// device does for the operation's meaning.
//
// The calls go through each route of OperationTableRows.h: the device
// itself, and the command queue the front end puts around it without and
// with its render thread (a Win32 thread here); behind the queue the
// effects are read from the drawing device once the route has run
// everything called so far. Where the queue answers by design from its
// own records or proxies, the row says so.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "gfx/d3d/d3d11/ComputeKernels.h"
#include "core/log/Log.h"
#include "gfx/d3d/d3d11/D3D11FixedFunctionKey.h"
#include "gfx/d3d/d3d11/D3D11ProgramText.h"
#include "gfx/d3d/d3d11/win32/D3D11Draws.h"
#include "gfx/d3d/d3d11/win32/D3D11DynamicBuffers.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11BufferReads.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Compute.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/d3d11/win32/HlslCompile.h"
#include "gfx/d3d/d3d11/win32/RecordingD3D11.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "gfx/d3d/win32/OperationTableRows.h"
#include "gfx/gl/queue/QueuedObjectRecords.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "gfx/gl/queue/RenderCommandWorker.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/DeviceTextureRecord.h"
#include "render/device/GpuVertexBuffer.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "render/device/RenderStateCodes.h"
#include "render/device/TextureCombinerStage.h"
#include "shader/properties/PropertyValueBlock.h"
#include "texture/ImageBuffer.h"

namespace orrery::gfx_test::d3d11_operation_table_tests {
namespace {

using test::OperationRoute;
using test::SlotServer;
using test::SyncRoute;

// Filled through the hooks that Open installs. The hook signatures have no argument for a caller's
// object, so the lists are file globals; SetUp empties them before a test and Begin empties them
// before a measured step.
std::vector<std::string> gLines;
// Behind the render thread a report can arrive from that thread while queued calls run. The checks
// therefore look at this list after something has synced the route (Calls, Real, TextureOf or
// SyncRoute itself).
std::vector<std::string> gReports;
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  // vsnprintf never writes past the 512 bytes and always ends the text, so a longer line is cut to
  // its first 511 characters instead of overrunning the buffer.
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}
void RecordReport(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags, InstanceId, int32_t) {
  // The text is copied into a std::string, so the entry stays valid after the caller's
  // LabeledString is gone.
  gReports.push_back(text.CStr());
}

// Direct3D's values the rows read back.
constexpr uint32_t kCullNone = 1;             // D3D11_CULL_NONE
constexpr uint32_t kFillWireframe = 2;        // D3D11_FILL_WIREFRAME
constexpr uint32_t kComparisonLess = 2;       // D3D11_COMPARISON_LESS
constexpr uint32_t kFormatRgba8 = 28;         // DXGI_FORMAT_R8G8B8A8_UNORM
constexpr uint32_t kDrawIndirectArgs = 0x10;  // D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS

// --- What one check works with ---
struct SlotCheck {
  // The device the operation is called on: the drawing device itself on the direct route,
  // otherwise the queue in front of it. On the direct route `device` and `drawing` are the same
  // object.
  RenderDevice& device;  // the route's
  // The device that talks to Direct3D. Checks reach it through Real(), which syncs first; touching
  // it without that could read state that the render thread is still changing, or miss calls that
  // are still queued.
  D3D11RenderDevice& drawing;
  const OperationRoute& route;
  test::D3D11CallScript& script;
  // The length of script.calls at the last Begin. Calls returns what was recorded from this index
  // on, so set-up done before Begin does not show in the result.
  size_t mark = 0;
  // The texture the rows share. It is 0 until the first LoadTexture makes an id, then stays the
  // same for the rest of the run, and the test releases it after the last row.
  int32_t textureId = 0;

  void Begin() {
    // The sync has to come before the mark. Calls still waiting in the queue would otherwise be
    // recorded after it and be counted as the work of the operation under test.
    SyncRoute(route, device);
    mark = script.calls.size();
    gReports.clear();
    gLines.clear();
  }
  // The recorded Direct3D calls since Begin (among `names`, or all but
  // the flushes: behind the queue every catching up flushes the context).
  std::vector<std::string> Calls(const std::vector<std::string>& names = {}) {
    // Brings the queued calls into the script first. It also means that the render thread has
    // nothing left to append while the vector is copied below.
    SyncRoute(route, device);
    std::vector<std::string> calls(script.calls.begin() + static_cast<std::ptrdiff_t>(mark), script.calls.end());
    // A list of names is taken literally, so asking for "Flush" does return the flushes that the
    // unnamed form leaves out. The rows for FinishRendering and FlushAndWait rely on this.
    if (!names.empty()) return test::D3D11CallsAmong(calls, names);
    std::vector<std::string> others;
    for (const std::string& call : calls)
      if (call != "Flush") others.push_back(call);
    return others;
  }
  void ExpectNoDirect3DCall() {
    const std::vector<std::string> calls = Calls();
    // calls.front() is not evaluated on an empty list: the streamed part of a gtest expectation
    // runs only when the expectation fails, and here it fails only if there is a first call.
    EXPECT_TRUE(calls.empty()) << "first: " << calls.front();
  }
  // The drawing device, once it has run everything called so far.
  D3D11RenderDevice& Real() {
    SyncRoute(route, device);
    return drawing;
  }
  // Gives the context for reading bound state back directly. It syncs on each call, so ask for it
  // again after a further device call; a pointer fetched earlier says nothing about whether the
  // later call has run.
  void* Context() {
    SyncRoute(route, device);
    return GetD3D11RuntimeState().context;
  }
  // A negative queueFlags means no queue at all; Open uses the same test to decide which device to
  // make. Zero and above are the flags given to the queue.
  bool Queued() const { return route.queueFlags >= 0; }
  bool Threaded() const { return route.queueFlags == kCreateRenderThread; }
  // Behind the queue target handles are the queue's proxies: the drawing
  // device's surface behind one.
  const D3D11TargetSurface* Target(TargetSurfaceHandle handle) {
    // The sync makes sure that a queued creation has run before the proxy is asked for the surface
    // behind it. Without a queue the handle is already the drawing device's surface and is merely
    // cast.
    SyncRoute(route, device);
    return reinterpret_cast<const D3D11TargetSurface*>(Queued() ? RealSurface(handle) : handle);
  }
};
using SlotRow = test::OperationSlotRow<SlotCheck>;

// The three answers a row can give. In this table the kBase rows carry a null check, because the
// base's operation is kept and there is no behaviour of this device to show; the kOwn and kShared
// rows have a check to run.
constexpr SlotServer kBase = SlotServer::kBase, kOwn = SlotServer::kOwn,
                     kShared = SlotServer::kSharedWithoutBaseBody;
// The check comes last and may hold commas. SLOT_AS gives the name the
// device's operation list uses where it is not the interface's.
#define SLOT_AS(number, member, listedAs, server, ...)                           \
  SlotRow {                                                                      \
    number, #member, listedAs, test::VirtualEntryOf(&RenderDevice::member),      \
        test::DeclaredBy<D3D11RenderDevice>(&D3D11RenderDevice::member), server, \
        __VA_ARGS__                                                              \
  }
#define SLOT(number, member, server, ...) SLOT_AS(number, member, nullptr, server, __VA_ARGS__)

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// A move by (2, 3, 4), held in elements 12 to 14. The three amounts differ, so a lost or swapped
// element shows, and the product of the matrix with itself is simply the move by (4, 6, 8).
const float kShifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
const float kClearColour[4] = {0.2f, 0.4f, 0.8f, 1.0f};
// 4 x 2 texels, bytes r, g, b, a.
const uint8_t kTexels[4 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255,
                                    1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
// The source replaces the target and all channels are written. Rows use it both as the ordinary
// state to go back to and to make sure that what they draw or clear arrives unmixed.
const BlendStateDesc kOpaque{kBlendOne, kBlendZero, kBlendOne, kBlendZero, kBlendOpAdd, kBlendOpAdd,
                             kColorWriteAll, kCompareOff, 0};

// Compares bytes, with no tolerance, so it fits matrices that are stored and handed back
// unchanged. Computed matrices are checked element by element with EXPECT_FLOAT_EQ instead; here 0
// and -0 would already count as different.
bool Same16(const float* a, const float* b) { return std::memcmp(a, b, 16 * sizeof(float)) == 0; }
// Red goes into the lowest byte, the way a texel with bytes r, g, b, a reads as one little-endian
// number. Rgba(0x33, 0x66, 0xCC, 255) gives 0xFFCC6633.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// For operations that should leave Direct3D alone. The call is a plain function pointer, so the
// lambda given to it cannot capture anything and must work from the device it is handed.
void NothingReachesDirect3D(SlotCheck& c, void (*call)(RenderDevice&)) {
  c.Begin();
  call(c.device);
  c.ExpectNoDirect3DCall();
  // Read after ExpectNoDirect3DCall, whose sync has by then run the queued call; a report raised
  // on the render thread is thus already in the list.
  EXPECT_TRUE(gReports.empty()) << gReports.front();
}
// Wraps the statements of a row in a check. They see the route's device under the name `d`; the
// macro is variadic so that commas in the statements do not split them into separate arguments.
// Expectations may stand among them, as in the rows that also compare the answer.
#define NOTHING(...) [](SlotCheck& c) { NothingReachesDirect3D(c, [](RenderDevice& d) { __VA_ARGS__; }); }

void LoadTexture(SlotCheck& c) {
  // The id is made once and reused. The ReleaseTexture row frees the texture but leaves the number
  // in place, and a later LoadTexture then loads the texels under the same id again.
  if (c.textureId == 0) c.device.CreateTextureId(&c.textureId);
  c.device.LoadTexture2DData(c.textureId, 2, kTexels, sizeof(kTexels), 4, 2, kFormatRGBA32, 1, 0, 0, 0, 0);
}
// Null when the drawing device has no record for the id. The lookup goes through Real(), so a
// texture whose creation was still queued is found as well.
void* TextureOf(SlotCheck& c, int32_t id) {
  const D3D11TextureRecord* record = c.Real().TextureRecordOf(id);
  return record != nullptr ? record->texture : nullptr;
}
// Reads the texture back from Direct3D without syncing the route. Callers get the texture from
// TextureOf or Real(), and those have let the queued writes run before this function starts.
test::TexturePixels Pixels(void* texture) {
  const D3D11RuntimeState& state = GetD3D11RuntimeState();
  return test::ReadTexture2D(state.device, state.context, texture);
}
// The back buffer cleared to kClearColour over the whole target.
void ClearBackBuffer(SlotCheck& c) {
  // Rows leave other targets and viewports behind (the viewport rows end with 30 x 20 at 1, 2), so
  // both are set again before the clear. No surfaces and a null depth mean the back buffer.
  c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
  c.device.SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
  c.device.Clear(kClearColor, kClearColour, 1.0f, 0);
}
// kClearColour as it reads back from an 8-bit target. The alpha of 255 also keeps it different
// from the 0 that BackBufferTexel returns when a read fails.
const uint32_t kClearRgba = Rgba(0x33, 0x66, 0xCC, 255);

// A structured buffer of the device (handles are not the queue's proxies).
StructuredBufferHandle MakeBuffer(SlotCheck& c, int32_t count, int32_t stride, int32_t flags) {
  // The handle comes from a static call and the device then creates the buffer under it. The same
  // number therefore works on the queue and in StructuredBufferOf of the drawing device. The rows
  // pass 0x100 for a buffer of draw arguments and 2 for one with an append counter. Whoever calls
  // this must release the buffer: the test ends by expecting a count of zero.
  StructuredBufferHandle handle = 0;
  RenderDevice::NewStructuredBufferHandle(&handle);
  c.device.CreateStructuredBuffer(handle, count, stride, flags);
  return handle;
}
// The drawing device's compute program behind a route's handle.
void* RealProgram(SlotCheck& c, ComputeProgramHandle handle) {
  SyncRoute(c.route, c.device);
  // Behind the queue the handle is a proxy whose real program exists once the creation has run,
  // hence the sync before it. A program that the device refused comes out as null.
  return c.Queued() ? RealComputeProgram(handle) : handle;
}

// Runs the doubling kernel over 64 numbers in `buffer` with addend 5 (the
// caller checks the numbers).
void DispatchDoubling(SlotCheck& c, ComputeProgramHandle program, StructuredBufferHandle buffer) {
  // One 16-byte buffer is made, filled, used and destroyed again within the call. The arrays have
  // 16 entries, but the counts passed below are 1, so just entry 0 of each is meant.
  ComputeConstantBufferHandle constants[16] = {};
  const int32_t constantSizes[1] = {16};
  c.device.CreateComputeConstantBuffers(1, constantSizes, constants);
  // The constant block is four 32-bit numbers, 16 bytes in all, and the kernel's addend is the
  // first. The caller computes its expected numbers with the same 5.
  const uint32_t block[4] = {5, 0, 0, 0};
  int32_t sizes[16] = {16}, offsets[16] = {0}, slots[16] = {0};
  // Filling the constants also binds them to the slot given, here 0 (the row for this operation
  // shows the binding), so no separate bind is needed before the dispatch.
  c.device.UpdateComputeConstantBuffers(1, constants, 1, 16, block, sizes, offsets, slots);
  const int32_t none[16] = {};
  const StructuredBufferHandle writables[16] = {buffer};
  const int32_t writeSlots[16] = {0};
  // No textures, no buffers to read and one writable buffer at slot 0. The unused parts get the
  // zero array and a count of 0.
  c.device.SetComputeResources(0, none, none, 0, none, 0, writables, none, 1, writables, none, writeSlots);
  c.device.DispatchComputeProgram(program, 1, 1, 1);
  c.device.DestroyComputeConstantBuffers(1, constants);
}
// A program pair that draws an orange triangle over the target from the
// vertex id alone, set for the check's life (Wine's compiler makes it).
constexpr const char* kVertexIdText =
    "float4 main(uint id : SV_VertexID) : SV_Position {\n"
    "  float x = -1.0 + 4.0 * (id % 2); float y = -1.0 + 4.0 * (id / 2);\n"
    "  return float4(x, y, 0.5, 1); }\n";
// Alpha is 1 and the blend state set with the programs is opaque, so the colour reaches the target
// unmixed. It uses no texture or constant, which leaves the draw depending on the vertex id alone.
constexpr const char* kOrangeText =
    "float4 main(float4 position : SV_Position) : SV_Target { return float4(1, 0.5, 0, 1); }\n";
// The green value 0.5 falls between two steps, 0.5 * 255 = 127.5, and is expected as 128.
const uint32_t kOrangeRgba = Rgba(255, 128, 0, 255);
// Owns the two programs and keeps them set while it lives, so a check declares it before its
// draws. The destructor takes the programs off the device again; the raster, depth and blend
// states set by the constructor stay in place afterwards.
class VertexIdPrograms {
 public:
  explicit VertexIdPrograms(SlotCheck& c) : c_(c) {
    // Ids 0, 1 and 2 give the corners (-1, -1), (3, -1) and (-1, 3). That one triangle covers the
    // whole clip square, so a single draw of three vertices colours the full viewport.
    vertex_ = Make(kGpuProgramVertex, kVertexIdText, "vs_4_0");
    pixel_ = Make(kGpuProgramFragment, kOrangeText, "ps_4_0");
    EXPECT_NE(vertex_, nullptr);
    EXPECT_NE(pixel_, nullptr);
    // The position in the array is the stage: entry 0 stays empty, 1 is the vertex program and 2
    // the fragment program. Entries not named are null, which leaves the other stages without a
    // program.
    GpuProgram* stages[kProgramStageCount] = {nullptr, vertex_, pixel_};
    void* const values[kProgramStageCount] = {};
    c_.device.SetResolvedGpuPrograms(stages, values);
    // Culling is off so that the triangle appears whichever way round its corners count. The
    // winding can be changed by the reverse winding, projection flip and mirrored transform
    // operations.
    const RasterStateDesc noCulling{0, 0.0f, 0.0f};
    c_.device.SetRasterState(c_.device.CreateRasterState(&noCulling));
    // The test always passes and depth is not written. The triangle's depth of 0.5 thus cannot be
    // rejected by depth left in the back buffer.
    const DepthStateDesc always{0, {0, 0, 0}, kCompareAlways};
    c_.device.SetDepthState(c_.device.CreateDepthState(&always));
    c_.device.SetBlendState(c_.device.CreateBlendState(&kOpaque), 0.0f);
  }
  ~VertexIdPrograms() {
    GpuProgram* const none[kProgramStageCount] = {};
    void* const values[kProgramStageCount] = {};
    // The order in this destructor matters. The programs are first taken off the device, then the
    // sync lets that and the earlier draws run, and only then are they deleted; otherwise the
    // render thread could still use a deleted program.
    c_.device.SetResolvedGpuPrograms(none, values);
    SyncRoute(c_.route, c_.device);
    delete vertex_;
    delete pixel_;
  }

 private:
  // Compiles the text, wraps the container in the program text form that the device's loader
  // reads, and builds the program straight from that, without going through the route's device.
  // Null means that compiling or loading failed; a program that came back marked as failed is
  // deleted here, so the caller owns just usable ones.
  D3D11Program* Make(int32_t stage, const char* hlsl, const char* profile) {
    std::vector<uint8_t> container;
    std::string message;
    if (!test::CompileHlsl(hlsl, profile, container, &message)) return nullptr;
    const std::string text = d3d11::EncodeProgramText(profile, container.data(), container.size());
    auto* program = static_cast<D3D11Program*>(CreateD3D11Program(stage, LabeledString(text, kLabelString)));
    if (program != nullptr && program->failed != 0) {
      delete program;
      return nullptr;
    }
    return program;
  }
  SlotCheck& c_;
  D3D11Program* vertex_ = nullptr;
  D3D11Program* pixel_ = nullptr;
};
// One texel, counted from the start of the read-back rows: index y * width + x. A failed read
// records a test failure and returns 0, which matches neither of the two colours the callers
// compare with.
uint32_t BackBufferTexel(SlotCheck& c, int32_t x, int32_t y) {
  const test::TexturePixels pixels = Pixels(c.Real().BackBufferColour().texture);
  EXPECT_TRUE(pixels.read);
  return pixels.read ? pixels.pixels[static_cast<size_t>(y) * pixels.width + static_cast<size_t>(x)] : 0;
}

std::vector<uint32_t> Counting(uint32_t count) {
  std::vector<uint32_t> values(count);
  // Counts from 1 and not from 0, so no input equals the zeros with which the output vector
  // starts. Counting(64) gives 1 to 64.
  for (uint32_t i = 0; i < count; ++i) values[i] = i + 1;
  return values;
}

// Built afresh for each caller: one test compares the listing alone, the other runs the checks.
// Within a route the rows share one device, so what a row sets stays set for those after it. That
// is why many rows end by putting back identity matrices, the back buffer or the normal size; a
// new row has to do the same.
std::vector<SlotRow> OperationTable() {
  return {
      SLOT(1, ForgetCachedState, kOwn,
           [](SlotCheck& c) {
             // A blend state is applied first so that there is something to forget. Without it
             // AppliedBlend could be null from the start and the expectation below would prove
             // nothing.
             c.device.SetBlendState(c.device.CreateBlendState(&kOpaque), 0.0f);
             c.Begin();
             c.device.ForgetCachedState();
             EXPECT_EQ(c.Calls({"VSSetShader", "PSSetShader", "GSSetShader", "HSSetShader", "DSSetShader"}),
                       (std::vector<std::string>{"VSSetShader(null)", "PSSetShader(null)", "GSSetShader(null)",
                                                 "HSSetShader(null)", "DSSetShader(null)"}));
             EXPECT_EQ(c.Real().AppliedBlend(), nullptr);
             // Three low bits are set, so the transforms are marked for sending again; the
             // projection row shows that 4 is the projection's bit. The -1 on the next line means
             // that no texture id is remembered for the unit.
             EXPECT_EQ(c.Real().TransformDirtyBits(), 7u);
             EXPECT_EQ(c.Real().BoundTextureId(2, 0), -1);
           }),
      SLOT(2, SetMaxQueuedFrames, kBase, nullptr),
      SLOT(3, Clear, kOwn,
           [](SlotCheck& c) {
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             c.device.SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
             // Target and viewport are set before Begin, so the recorded list holds just what the
             // clear itself does.
             c.Begin();
             c.device.Clear(kClearColor, kClearColour, 1.0f, 0);
             EXPECT_EQ(c.Calls({"ClearRenderTargetView"}),
                       (std::vector<std::string>{"ClearRenderTargetView(0.2,0.4,0.8,1)"}));
             const test::TexturePixels pixels = Pixels(c.Real().BackBufferColour().texture);
             ASSERT_TRUE(pixels.read);
             EXPECT_EQ(pixels.pixels[5], kClearRgba);
           }),
      SLOT(4, SetFlipProjectionY, kOwn,
           [](SlotCheck& c) {
             c.device.SetProjectionMatrix(kIdentity);
             c.device.SetFlipProjectionY(true);
             // Element 5 scales y. The device's own copy of the projection turns it from 1 to -1,
             // and because mirroring y also turns triangles round, the rasterizer state must be
             // marked for rebuilding.
             EXPECT_FLOAT_EQ(c.Real().DeviceProjection()[5], -1.0f);
             EXPECT_TRUE(c.Real().RasterizerDirty());
             c.device.SetFlipProjectionY(false);
             EXPECT_FLOAT_EQ(c.Real().DeviceProjection()[5], 1.0f);
           }),
      SLOT(5, GetFlipProjectionY, kOwn,
           [](SlotCheck& c) {
             c.device.SetFlipProjectionY(true);
             EXPECT_TRUE(c.device.GetFlipProjectionY());
             c.device.SetFlipProjectionY(false);
             EXPECT_FALSE(c.device.GetFlipProjectionY());
           }),
      SLOT(6, CreateBlendState, kOwn,
           [](SlotCheck& c) {
             BlendStateDesc other = kOpaque;
             other.colorWriteMask = 1;
             c.Begin();
             // Four calls with two different descriptions. kOpaque has usually been made by an
             // earlier row, and then just the second description needs a Direct3D object; the
             // limit below is therefore at most two and not exactly two.
             EXPECT_EQ(c.device.CreateBlendState(&kOpaque), c.device.CreateBlendState(&kOpaque));
             EXPECT_NE(c.device.CreateBlendState(&kOpaque), c.device.CreateBlendState(&other));
             // Made at once, once per description.
             EXPECT_LE(c.Calls({"CreateBlendState"}).size(), 2u);
           }),
      SLOT(7, CreateDepthState, kOwn,
           [](SlotCheck& c) {
             const DepthStateDesc a{1, {0, 0, 0}, kCompareLess};
             // Rules out null first. Without this line the comparison below would also hold for a
             // device that returned null both times.
             EXPECT_NE(c.device.CreateDepthState(&a), nullptr);
             EXPECT_EQ(c.device.CreateDepthState(&a), c.device.CreateDepthState(&a));
           }),
      SLOT(8, CreateStencilState, kOwn,
           [](SlotCheck& c) {
             const StencilStateDesc a{1, 0xFF, 0xFF, 0, {kCompareLess, 0, 0, 0}, {kCompareLess, 0, 0, 0}};
             EXPECT_NE(c.device.CreateStencilState(&a), nullptr);
             EXPECT_EQ(c.device.CreateStencilState(&a), c.device.CreateStencilState(&a));
           }),
      SLOT(9, CreateRasterState, kOwn,
           [](SlotCheck& c) {
             const RasterStateDesc a{2, 0.0f, 0.0f};
             EXPECT_NE(c.device.CreateRasterState(&a), nullptr);
             EXPECT_EQ(c.device.CreateRasterState(&a), c.device.CreateRasterState(&a));
           }),
      SLOT(10, SetBlendState, kOwn,
           [](SlotCheck& c) {
             // The two masks number the channels in opposite order: alpha is bit 0 in the
             // description and bit 3 in Direct3D. A mask of 1 must therefore arrive as 8.
             BlendStateDesc alphaOnly = kOpaque;
             alphaOnly.colorWriteMask = 1;
             c.device.SetBlendState(c.device.CreateBlendState(&alphaOnly), 0.0f);
             const test::BoundStates bound = test::ReadBoundStates(c.Context());
             const test::BlendFacts facts = test::DescribeBlendState(bound.blend);
             ASSERT_TRUE(facts.read);
             EXPECT_EQ(facts.writeMask, 8u);  // D3D11_COLOR_WRITE_ENABLE_ALPHA
             // Puts back writing of all channels; with the alpha-only mask still set, colours
             // drawn by later rows would not reach the target.
             c.device.SetBlendState(c.device.CreateBlendState(&kOpaque), 0.0f);
           }),
      SLOT(11, SetBlendStateFromProperties, kBase, nullptr),
      SLOT(12, SetRasterState, kOwn,
           [](SlotCheck& c) {
             const RasterStateDesc none{0, 0.0f, 0.0f};
             c.device.SetRasterState(c.device.CreateRasterState(&none));
             // The Direct3D rasterizer object combines cull mode, winding, fill and scissor, and
             // this call brings it up to date. The row asks for it directly instead of issuing a
             // draw. Calling the drawing device from here is possible because Real() has let the
             // queue run empty.
             c.Real().ApplyRasterizerState();
             const test::RasterFacts facts = test::DescribeRasterizerState(test::ReadBoundStates(c.Context()).rasterizer);
             ASSERT_TRUE(facts.read);
             EXPECT_EQ(facts.cull, kCullNone);
           }),
      SLOT(13, SetDepthState, kOwn,
           [](SlotCheck& c) {
             // The first field is the depth write switch, and 0 must come back as a write mask of
             // 0. The comparison has its own numbering and must be translated to Direct3D's.
             const DepthStateDesc depth{0, {0, 0, 0}, kCompareLess};
             c.device.SetDepthState(c.device.CreateDepthState(&depth));
             c.Real().ApplyDepthStencilState();
             const test::DepthStencilFacts facts =
                 test::DescribeDepthStencilState(test::ReadBoundStates(c.Context()).depthStencil);
             ASSERT_TRUE(facts.read);
             EXPECT_EQ(facts.writeMask, 0u);
             EXPECT_EQ(facts.function, kComparisonLess);
           }),
      SLOT(14, SetStencilState, kOwn,
           [](SlotCheck& c) {
             // The read mask is 0xFF and the write mask 0x0F, so exchanging the two would be seen.
             // The reference value 5 is no part of the description: it is passed with the call and
             // bound beside the state object.
             const StencilStateDesc stencil{1, 0xFF, 0x0F, 0, {kCompareLess, 0, 0, 0}, {kCompareLess, 0, 0, 0}};
             c.device.SetStencilState(c.device.CreateStencilState(&stencil), 5);
             c.Real().ApplyDepthStencilState();
             const test::BoundStates bound = test::ReadBoundStates(c.Context());
             EXPECT_EQ(bound.stencilReference, 5u);
             const test::DepthStencilFacts facts = test::DescribeDepthStencilState(bound.depthStencil);
             ASSERT_TRUE(facts.read);
             EXPECT_TRUE(facts.stencilEnable);
             EXPECT_EQ(facts.stencilWriteMask, 0x0Fu);
           }),
      SLOT(15, SetFramebufferSrgbConversion, kOwn,
           [](SlotCheck& c) {
             // The sRGB view of the back buffer at the next binding.
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             c.device.SetFramebufferSrgbConversion(true);
             // The clear makes the device bind its target, and the switch takes effect at that
             // point. View 1 of the back buffer is the sRGB one and view 0 the plain one.
             c.device.Clear(kClearColor, kClearColour, 1.0f, 0);
             EXPECT_EQ(c.Real().BoundColourView(), c.Real().BackBufferColour().targetViews[1]);
             c.device.SetFramebufferSrgbConversion(false);
             c.device.Clear(kClearColor, kClearColour, 1.0f, 0);
             EXPECT_EQ(c.Real().BoundColourView(), c.Real().BackBufferColour().targetViews[0]);
           }),
      SLOT(16, GetFramebufferSrgbConversion, kOwn,
           [](SlotCheck& c) {
             c.device.SetFramebufferSrgbConversion(true);
             EXPECT_TRUE(c.device.GetFramebufferSrgbConversion());
             c.device.SetFramebufferSrgbConversion(false);
             EXPECT_FALSE(c.device.GetFramebufferSrgbConversion());
           }),
      SLOT(17, SetReverseWinding, kOwn,
           [](SlotCheck& c) {
             const RasterStateDesc back{2, 0.0f, 0.0f};
             c.device.SetRasterState(c.device.CreateRasterState(&back));
             // The winding is compared with its earlier value and not with a fixed one, since the
             // projection flip and mirrored transforms also dirty the rasterizer and the starting
             // direction depends on what was set before.
             c.Real().ApplyRasterizerState();
             const bool before =
                 test::DescribeRasterizerState(test::ReadBoundStates(c.Context()).rasterizer).frontCounterClockwise;
             c.device.SetReverseWinding(true);
             c.Real().ApplyRasterizerState();
             EXPECT_NE(test::DescribeRasterizerState(test::ReadBoundStates(c.Context()).rasterizer).frontCounterClockwise,
                       before);
             c.device.SetReverseWinding(false);
           }),
      SLOT(18, SetLineFillMode, kOwn,
           [](SlotCheck& c) {
             c.device.SetLineFillMode(true);
             c.Real().ApplyRasterizerState();
             EXPECT_EQ(test::DescribeRasterizerState(test::ReadBoundStates(c.Context()).rasterizer).fill, kFillWireframe);
             // Wireframe must not stay on: later rows that read a drawn pixel expect a filled
             // triangle.
             c.device.SetLineFillMode(false);
           }),
      SLOT(19, GetLineFillMode, kOwn,
           [](SlotCheck& c) {
             c.device.SetLineFillMode(true);
             EXPECT_TRUE(c.device.GetLineFillMode());
             c.device.SetLineFillMode(false);
             EXPECT_FALSE(c.device.GetLineFillMode());
           }),
      SLOT(20, SetWorldMatrixAndType, kBase, nullptr),
      SLOT(21, SetWorldMatrix, kOwn,
           [](SlotCheck& c) {
             c.device.SetWorldMatrix(kShifted);
             EXPECT_TRUE(Same16(c.Real().GetWorldMatrix(), kShifted));
             c.device.SetWorldMatrix(kIdentity);
           }),
      SLOT(22, SetViewMatrix, kOwn,
           [](SlotCheck& c) {
             // The world matrix is given a value before the view so that its reset can be seen.
             // The order counts for callers too: a world matrix set before the view is lost.
             c.device.SetWorldMatrix(kShifted);
             c.device.SetViewMatrix(kShifted);
             EXPECT_TRUE(Same16(c.Real().GetViewMatrix(), kShifted));
             EXPECT_TRUE(Same16(c.Real().GetWorldMatrix(), kIdentity)) << "a new view resets the world";
             c.device.SetViewMatrix(kIdentity);
           }),
      SLOT(23, SetProjectionMatrix, kOwn,
           [](SlotCheck& c) {
             c.device.SetProjectionMatrix(kShifted);
             EXPECT_TRUE(Same16(c.Real().GetProjectionMatrix(), kShifted));
             EXPECT_NE(c.Real().TransformDirtyBits() & 4u, 0u);
             c.device.SetProjectionMatrix(kIdentity);
           }),
      SLOT(24, GetWorldViewMatrix, kOwn,
           [](SlotCheck& c) {
             // View first, world second, because setting the view resets the world. The other way
             // round the product would be the view alone, with 2, 3 and 4. In this order the two
             // moves add up to 4, 6 and 8.
             c.device.SetViewMatrix(kShifted);
             c.device.SetWorldMatrix(kShifted);
             float product[16];
             c.device.GetWorldViewMatrix(product);
             EXPECT_FLOAT_EQ(product[12], 4.0f);
             EXPECT_FLOAT_EQ(product[13], 6.0f);
             EXPECT_FLOAT_EQ(product[14], 8.0f);
             // Setting the view resets the world matrix as well, so this one line puts both back
             // to identity.
             c.device.SetViewMatrix(kIdentity);
           }),
      SLOT(25, GetWorldMatrix, kOwn,
           [](SlotCheck& c) {
             c.device.SetWorldMatrix(kShifted);
             EXPECT_TRUE(Same16(c.device.GetWorldMatrix(), kShifted));
             c.device.SetWorldMatrix(kIdentity);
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
             // This is the matrix as the caller gave it. The form changed for Direct3D, for
             // example by the y flip, is kept apart and is what DeviceProjection returns.
             EXPECT_TRUE(Same16(c.device.GetProjectionMatrix(), kShifted)) << "the caller's, as stored";
             c.device.SetProjectionMatrix(kIdentity);
           }),
      SLOT(28, GetViewProjectionMatrix, kShared,
           [](SlotCheck& c) {
             c.device.SetProjectionMatrix(kShifted);
             c.device.SetViewMatrix(kShifted);
             // Both factors move x by 2, so element 12 of the product is 4. If either matrix were
             // left out it would be 2.
             EXPECT_FLOAT_EQ(c.device.GetViewProjectionMatrix()[12], 4.0f);
             c.device.SetProjectionMatrix(kIdentity);
             c.device.SetViewMatrix(kIdentity);
           }),
      SLOT_AS(29, SetInverseUniformScale, "SetWorldScaleVector", kBase, nullptr),
      SLOT(30, SetNormalizationMode, kOwn,
           [](SlotCheck& c) {
             // Applying the state first leaves the rasterizer clean. It could otherwise be dirty
             // from an earlier row, and the expectation would pass without the call doing
             // anything.
             c.Real().ApplyRasterizerState();
             c.device.SetNormalizationMode(0, true);
             EXPECT_TRUE(c.Real().RasterizerDirty()) << "mirrored flips the winding";
             c.device.SetNormalizationMode(0, false);
           }),
      SLOT(31, SetLightingState, kOwn,
           [](SlotCheck& c) {
             c.device.SetLightingState(true, true, kColorMaterialOff);
             EXPECT_EQ(c.Real().FixedState().key.lighting, 1);
             EXPECT_EQ(c.Real().FixedState().key.separateSpecular, 1);
             c.device.SetLightingState(false, false, kColorMaterialOff);
           }),
      SLOT(32, SetMaterial, kOwn,
           [](SlotCheck& c) {
             const float a[4] = {0.1f, 0.2f, 0.3f, 1}, d[4] = {0.4f, 0.5f, 0.6f, 1}, s[4] = {0, 0, 0, 1},
                         e[4] = {0, 0, 0, 1};
             c.device.SetMaterial(a, d, s, e, 0.5f);
             // The green part of the diffuse colour is 0.5, while that of the ambient colour is
             // 0.2 and the other two are 0, so a value written to the wrong place in the block
             // would be noticed.
             EXPECT_FLOAT_EQ(c.Real().FixedState().block[d3d11::kSlotMaterialDiffuse][1], 0.5f);
           }),
      SLOT(33, SetMaterialFromProperties, kBase, nullptr),
      SLOT(34, SetColor, kOwn,
           [](SlotCheck& c) {
             const float red[4] = {1, 0, 0, 1};
             c.device.SetColor(red);
             EXPECT_FLOAT_EQ(c.Real().FixedState().block[d3d11::kSlotVertexColour][0], 1.0f);
             EXPECT_FLOAT_EQ(c.Real().FixedState().block[d3d11::kSlotVertexColour][1], 0.0f);
           }),
      SLOT(35, SetColorFromProperty, kBase, nullptr),
      SLOT(36, SetViewport, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             c.device.SetViewport(1, 2, 30, 20);
             // Position and size go through unchanged, followed by the depth range 0 to 1. In
             // particular y stays 2 and is not counted from the bottom of the target.
             EXPECT_EQ(c.Calls({"RSSetViewports"}), (std::vector<std::string>{"RSSetViewports(1,2,30,20,0,1)"}));
           }),
      SLOT(37, GetViewport, kOwn,
           [](SlotCheck& c) {
             c.device.SetViewport(1, 2, 30, 20);
             int32_t out[4];
             c.device.GetViewport(out);
             EXPECT_EQ(out[0], 1);
             EXPECT_EQ(out[3], 20);
             int32_t real[4];
             // Behind the queue the first answer can come from the queue's own record. Asking the
             // drawing device as well shows that the viewport was passed on.
             c.Real().GetViewport(real);
             EXPECT_EQ(real[2], 30);
           }),
      SLOT(38, SetScissorRect, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             c.device.SetScissorRect(2, 3, 10, 12);
             // The rectangle is sent to Direct3D at once, but whether it counts is a flag of the
             // rasterizer state, so the row has to apply that state before reading the flag.
             EXPECT_EQ(c.Calls({"RSSetScissorRects"}).size(), 1u);
             c.Real().ApplyRasterizerState();
             EXPECT_TRUE(test::DescribeRasterizerState(test::ReadBoundStates(c.Context()).rasterizer).scissor);
             // A rectangle left switched on would cut the draws of later rows to its 10 x 12
             // texels.
             c.device.DisableScissor();
           }),
      SLOT(39, DisableScissor, kOwn,
           [](SlotCheck& c) {
             c.device.SetScissorRect(2, 3, 10, 12);
             c.device.DisableScissor();
             c.Real().ApplyRasterizerState();
             EXPECT_FALSE(test::DescribeRasterizerState(test::ReadBoundStates(c.Context()).rasterizer).scissor);
           }),
      SLOT(40, IsScissorEnabled, kOwn,
           [](SlotCheck& c) {
             c.device.SetScissorRect(2, 3, 10, 12);
             EXPECT_TRUE(c.device.IsScissorEnabled());
             c.device.DisableScissor();
             EXPECT_FALSE(c.device.IsScissorEnabled());
           }),
      SLOT(41, GetScissorRect, kOwn,
           [](SlotCheck& c) {
             c.device.SetScissorRect(2, 3, 10, 12);
             int32_t out[4];
             c.device.GetScissorRect(out);
             EXPECT_EQ(out[0], 2);
             EXPECT_EQ(out[3], 12);
             c.device.DisableScissor();
           }),
      // Stage programs of one stage (behind the queue the set-up is the
      // queue's proxy over the drawing device's record).
      SLOT_AS(42, CreateTextureCombiners, "CreateShaderProgram", kOwn,
              [](SlotCheck& c) {
                TextureCombinerStage stage{};
                stage.colorCombiner = d3d11::kTextureModulateColour;
                stage.alphaCombiner = d3d11::kTextureModulateAlpha;
                TextureCombinerHandle made = nullptr;
                // The made set-up comes back twice, as the result and through the first argument,
                // and the row asks that both are filled. Destroying takes the address so that it
                // can clear the caller's handle.
                EXPECT_NE(c.device.CreateTextureCombiners(&made, 1, &stage, nullptr, true, false), nullptr);
                EXPECT_NE(made, nullptr);
                c.device.DestroyTextureCombiners(&made);
              }),
      SLOT_AS(43, DestroyTextureCombiners, "DestroyShaderProgram", kOwn,
              [](SlotCheck& c) {
                TextureCombinerHandle made = nullptr;
                c.device.CreateTextureCombiners(&made, 0, nullptr, nullptr, true, false);
                c.device.DestroyTextureCombiners(&made);
                EXPECT_EQ(made, nullptr);
              }),
      SLOT_AS(44, ApplyTextureCombiners, "SetShaderProgramValues", kOwn,
              [](SlotCheck& c) {
                TextureCombinerStage stage{};
                stage.colorCombiner = d3d11::kTextureModulateColour;
                stage.alphaCombiner = d3d11::kTextureModulateAlpha;
                TextureCombinerHandle made = nullptr;
                c.device.CreateTextureCombiners(&made, 1, &stage, nullptr, true, false);
                c.device.ApplyTextureCombiners(made, nullptr);
                // One stage was described, so the fixed-function key must have one unit with that
                // stage's colour word. The key is read from the drawing device, after the queue
                // has passed the call on.
                EXPECT_EQ(c.Real().FixedState().key.unitCount, 1);
                EXPECT_EQ(c.Real().FixedState().key.colorCombiners[0], d3d11::kTextureModulateColour);
                c.device.DestroyTextureCombiners(&made);
              }),
      SLOT(45, SetTexture, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             // Stage 2 is the fragment stage, which is why the row looks for the texture among the
             // pixel shader's bindings. Unit 1 is used so that a binding that always went to slot
             // 0 would fail.
             c.device.SetTexture(2, 1, 1, c.textureId, 2, 0.0f);
             EXPECT_EQ(c.Real().BoundTextureId(2, 1), c.textureId);
             EXPECT_EQ(test::BoundPixelShaderView(c.Context(), 1), c.Real().TextureRecordOf(c.textureId)->view);
             EXPECT_NE(test::BoundPixelSampler(c.Context(), 1), nullptr);
           }),
      SLOT(46, ApplySamplerSettings, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             const size_t before = c.Real().SamplerCount();
             const uint8_t colourSpace = 0;
             // The settings are stored with the texture's record; the SetTexture that follows
             // binds the sampler made from them.
             c.device.ApplySamplerSettings(c.textureId, 2, 2, 0, 1, false, &colourSpace);
             c.device.SetTexture(2, 1, 1, c.textureId, 2, 0.0f);
             EXPECT_EQ(c.Real().TextureRecordOf(c.textureId)->sampler.filter, 2) << "trilinear";
             // Samplers are shared by key. If an earlier row already caused the same one, the
             // count does not grow, so the row asks for at least the old count and then compares
             // the bound object with the one for the key.
             EXPECT_GE(c.Real().SamplerCount(), before);
             EXPECT_EQ(test::BoundPixelSampler(c.Context(), 1),
                       c.Real().SamplerForKey(c.Real().TextureRecordOf(c.textureId)->sampler));
           }),
      SLOT(47, SetTexCoordTransform, kOwn,
           [](SlotCheck& c) {
             c.device.SetTexCoordTransform(0, 2, 0, false, kShifted);
             EXPECT_FLOAT_EQ(c.Real().TextureMatrix(0)[12], 2.0f);
             c.device.SetTexCoordTransform(0, 2, 0, true, kIdentity);
           }),
      // The per-draw values: the list names this operation twice (shared
      // under one name, the device's own under the other), and the
      // interface has no body for it.
      SLOT_AS(48, SetPropertyOverrides, "SetShaderConstantBuffer / SetPerDrawPropertyValues", kOwn,
              [](SlotCheck& c) {
                {
                  PropertyValueBlock block;
                  const float value[4] = {1, 2, 3, 4};
                  block.AddVector(PropertyNameId::FromIndex(3), value);
                  c.device.SetPropertyOverrides(&block);
                }
                // A copy: the caller's block is gone.
                EXPECT_EQ(c.Real().PerDrawValues().GetEntryCount(), 1u);
                // A null block empties the per-draw values. This also keeps the row's vector from
                // being picked up by later draws.
                c.device.SetPropertyOverrides(nullptr);
                EXPECT_EQ(c.Real().PerDrawValues().GetEntryCount(), 0u);
              }),
      SLOT_AS(49, CreateGpuProgram, "CompileShaderProgram", kBase, nullptr),
      SLOT_AS(50, SetGpuPrograms, "SetShaderPropertyValues", kBase, nullptr),
      SLOT_AS(51, IsCapabilityEnabled, "IsProgramStageBound", kOwn,
              [](SlotCheck& c) {
                GpuProgram* const none[kProgramStageCount] = {};
                void* const blocks[kProgramStageCount] = {};
                c.device.SetResolvedGpuPrograms(none, blocks);
                // Stages are counted from 1; entry 0 of the program array belongs to no stage.
                // With a null program in each entry, none may answer that it is bound.
                for (int32_t stage = 1; stage <= 5; ++stage) EXPECT_FALSE(c.device.IsCapabilityEnabled(stage));
              }),
      // Buffers live as long as the device: nothing is released one by one.
      SLOT_AS(52, ReleaseProgramConstantBlock, "DestroyProgramVariant", kShared,
              NOTHING(d.ReleaseProgramConstantBlock(nullptr))),
      SLOT_AS(53, CreateProgramConstantBlock, "RegisterConstantBuffer", kOwn,
              [](SlotCheck& c) {
                // Counts before and after, as other blocks may be registered already. The same id
                // and size asked twice must add one block, not two; the id must be new to the
                // device or the count would not change at all.
                const int32_t before = c.Real().ProgramDrawState().constantBuffers.Count();
                c.device.CreateProgramConstantBlock(123456, 64);
                c.device.CreateProgramConstantBlock(123456, 64);
                EXPECT_EQ(c.Real().ProgramDrawState().constantBuffers.Count(), before + 1);
              }),
      SLOT(54, TurnOffLightsFrom, kOwn,
           [](SlotCheck& c) {
             FixedLightDesc light{};
             light.color[0] = 1;
             light.lightType = 1;
             c.device.SetLight(1, &light);
             // Light 1 is kept because switching off starts at index 2, and the count is then 2,
             // the last used index plus one. Switching off from 0 must also clear the colour in
             // the constants, not just lower the count.
             c.device.TurnOffLightsFrom(2);
             EXPECT_EQ(c.Real().FixedState().key.lightCount, 2);
             c.device.TurnOffLightsFrom(0);
             EXPECT_EQ(c.Real().FixedState().key.lightCount, 0);
             EXPECT_FLOAT_EQ(c.Real().FixedState().block[d3d11::kSlotLightColour + 1][0], 0.0f);
           }),
      SLOT(55, SetLight, kOwn,
           [](SlotCheck& c) {
             FixedLightDesc light{};
             light.color[0] = 1;
             light.lightType = 1;
             c.device.SetLight(2, &light);
             EXPECT_FLOAT_EQ(c.Real().FixedState().block[d3d11::kSlotLightColour + 2][0], 1.0f);
             c.device.TurnOffLightsFrom(0);
           }),
      SLOT(56, SetAmbientLight, kOwn,
           [](SlotCheck& c) {
             const float ambient[4] = {0.25f, 0.5f, 0.75f, 1};
             c.device.SetAmbientLight(ambient);
             EXPECT_FLOAT_EQ(c.Real().FixedState().block[d3d11::kSlotAmbient][2], 0.75f);
           }),
      // The base's fog state holds the description, read by the draws.
      SLOT(57, ConfigureFog, kShared,
           [](SlotCheck& c) {
             // With start 1 and end 11 the length is 10, so the factors are -1 / 10 = -0.1 and 11
             // / 10 = 1.1. Used as distance * -0.1 + 1.1 they give 1 at the start of the fog and 0
             // at its end.
             const FogDesc fog{kFogLinear, {1, 1, 1, 1}, 1.0f, 11.0f, 0.1f};
             c.device.ConfigureFog(&fog);
             EXPECT_EQ(c.Real().GetFogMode(), kFogLinear);
             float constants[8];
             c.Real().ComputeFogConstantsNow(constants);
             EXPECT_FLOAT_EQ(constants[6], -0.1f) << "-1 / (end - start)";
             EXPECT_FLOAT_EQ(constants[7], 1.1f) << "end / (end - start)";
             c.device.TurnOffFog();
           }),
      SLOT(58, ConfigureFogFromProperties, kBase, nullptr),
      SLOT(59, TurnOffFog, kOwn,
           [](SlotCheck& c) {
             const FogDesc fog{kFogExponential, {1, 1, 1, 1}, 1.0f, 10.0f, 0.1f};
             c.device.ConfigureFog(&fog);
             c.device.TurnOffFog();
             EXPECT_EQ(c.Real().GetFogMode(), 0);
           }),
      SLOT(60, CreateVertexBuffer, kOwn,
           [](SlotCheck& c) {
             // The count is compared with its earlier value because the device may hold buffers of
             // its own. The buffer belongs to the device's register until DeleteVertexBuffer takes
             // it out again.
             const int32_t before = c.Real().CountRegisteredVertexBuffers();
             GpuVertexBuffer* buffer = c.device.CreateVertexBuffer();
             EXPECT_NE(buffer, nullptr);
             EXPECT_EQ(c.Real().CountRegisteredVertexBuffers(), before + 1);
             c.device.DeleteVertexBuffer(buffer);
           }),
      // Unregisters the buffer and deletes it.
      SLOT(61, DeleteVertexBuffer, kShared,
           [](SlotCheck& c) {
             const int32_t before = c.Real().CountRegisteredVertexBuffers();
             GpuVertexBuffer* buffer = c.device.CreateVertexBuffer();
             c.device.DeleteVertexBuffer(buffer);
             EXPECT_EQ(c.Real().CountRegisteredVertexBuffers(), before);
             // Passing null shows that the operation takes it. The count has been compared by
             // then, so this call does not affect the expectation.
             c.device.DeleteVertexBuffer(nullptr);
           }),
      SLOT(62, GetDynamicVertexBuffer, kOwn,
           [](SlotCheck& c) {
             EXPECT_NE(c.device.GetDynamicVertexBuffer(), nullptr);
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
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             TargetSurfaceHandle made = nullptr;
             // Width and height differ, so that swapping them would be seen in the read-back. The
             // texture id ties the surface's texture to a record, through which TextureOf finds
             // it.
             c.device.CreateColorTargetSurface(&made, id, 16, 8, 1, 0, 2, 0);
             ASSERT_NE(made, nullptr);
             const test::TextureFacts facts = test::DescribeTexture2D(TextureOf(c, id));
             ASSERT_TRUE(facts.read);
             EXPECT_EQ(facts.width, 16u);
             EXPECT_EQ(facts.height, 8u);
             EXPECT_NE(facts.bindFlags & 0x20u, 0u);  // D3D11_BIND_RENDER_TARGET
             c.device.DestroyTargetSurface(&made);
           }),
      SLOT(74, CreateDepthTargetSurface, kOwn,
           [](SlotCheck& c) {
             TargetSurfaceHandle made = nullptr;
             c.device.CreateDepthTargetSurface(&made, 0, 16, 8, 2, 0);
             ASSERT_NE(c.Target(made), nullptr);
             EXPECT_TRUE(c.Target(made)->depthSurface);
             EXPECT_NE(c.Target(made)->depthView, nullptr);
             c.device.DestroyTargetSurface(&made);
           }),
      SLOT(75, DestroyTargetSurface, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             TargetSurfaceHandle made = nullptr;
             c.device.CreateColorTargetSurface(&made, id, 16, 8, 1, 0, 2, 0);
             // Proves that the texture was there before the surface is destroyed. The missing
             // record two lines later then means that it was removed, and not that it never
             // existed.
             ASSERT_NE(TextureOf(c, id), nullptr);
             c.device.DestroyTargetSurface(&made);
             EXPECT_EQ(made, nullptr);
             EXPECT_EQ(c.Real().TextureRecordOf(id), nullptr) << "its texture goes with it";
           }),
      // The device's own binding with the cube face of the last argument
      // (its low three bits); the base would hand the mip level on as the
      // face.
      SLOT(76, BindTargetSurfaces, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             TargetSurfaceHandle cube = nullptr, depth = nullptr;
             c.device.CreateColorTargetSurface(&cube, id, 8, 8, 1, 0, 4, 0);
             c.device.CreateDepthTargetSurface(&depth, 0, 8, 8, 2, 0);
             c.device.BindTargetSurfaces(1, &cube, depth, 0, 3);
             ASSERT_NE(c.Target(cube), nullptr);
             // Face 0 uses the surface's ordinary target views, and the other five have an array
             // of their own that starts at face 1. Face 3 is therefore entry 2.
             EXPECT_EQ(c.Real().BoundColourView(), c.Target(cube)->otherFaceViews[2][0]) << "face 3";
             // 0 | 8 has its low three bits clear, so the face is 0 although the value is not. The
             // level 2 is passed to tell the two apart: a device that took the level for the face
             // would bind face 2.
             c.device.BindTargetSurfaces(1, &cube, depth, 2, 0 | 8);
             EXPECT_EQ(c.Real().BoundColourView(), c.Target(cube)->targetViews[0]) << "face 0; the level is no face";
             // The back buffer is bound again before the surfaces are destroyed, so neither of
             // them is still the current target when it goes.
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             c.device.DestroyTargetSurface(&cube);
             c.device.DestroyTargetSurface(&depth);
           }),
      // The same binding: the surfaces (null: the back buffer), the cube
      // face in the last argument, as the Direct3D 9 device takes it.
      SLOT_AS(77, BindTargetSurfacesSimple, "BindTargetSurface", kShared,
              [](SlotCheck& c) {
                TargetSurfaceHandle colour = nullptr, depth = nullptr;
                c.device.CreateColorTargetSurface(&colour, 0, 16, 8, 1, 0, 2, 0);
                c.device.CreateDepthTargetSurface(&depth, 0, 16, 8, 2, 0);
                c.device.BindTargetSurfacesSimple(1, &colour, depth, 0);
                ASSERT_NE(c.Target(colour), nullptr);
                EXPECT_EQ(c.Real().BoundColourView(), c.Target(colour)->targetViews[0]);
                EXPECT_EQ(c.Real().BoundDepthView(), c.Target(depth)->depthView);
                c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
                EXPECT_EQ(c.Real().BoundColourView(), c.Real().BackBufferColour().targetViews[0]);
                c.device.DestroyTargetSurface(&colour);
                c.device.DestroyTargetSurface(&depth);
              }),
      SLOT(78, DiscardTargetSurface, kShared, NOTHING(d.DiscardTargetSurface(nullptr))),
      // The bound depth surface's texture copied into the surface's.
      SLOT(79, ResolveTargetSurface, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             TargetSurfaceHandle colour = nullptr, depth = nullptr, copy = nullptr;
             c.device.CreateColorTargetSurface(&colour, 0, 8, 8, 1, 0, 2, 0);
             c.device.CreateDepthTargetSurface(&depth, 0, 8, 8, 2, 0);
             c.device.CreateDepthTargetSurface(&copy, id, 8, 8, 2, 0);
             c.device.BindTargetSurfacesSimple(1, &colour, depth, 0);
             // The source is no argument of this call. It is the depth surface bound on the line
             // before, so the binding has to come first; `copy` is just the destination and is
             // given an id so that its texture can be looked up.
             c.device.ResolveTargetSurface(copy, nullptr);
             EXPECT_NE(TextureOf(c, id), nullptr);
             EXPECT_TRUE(gReports.empty());
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             c.device.DestroyTargetSurface(&colour);
             c.device.DestroyTargetSurface(&depth);
             c.device.DestroyTargetSurface(&copy);
           }),
      // Behind the queue both answer from the queue's own binding records
      // (proxies): the drawing device's binding is the surface behind the
      // answer.
      SLOT(80, GetBoundColorTargetSurface, kOwn,
           [](SlotCheck& c) {
             TargetSurfaceHandle colour = nullptr, depth = nullptr, out = nullptr;
             c.device.CreateColorTargetSurface(&colour, 0, 16, 8, 1, 0, 2, 0);
             c.device.CreateDepthTargetSurface(&depth, 0, 16, 8, 2, 0);
             c.device.BindTargetSurfacesSimple(1, &colour, depth, 0);
             EXPECT_EQ(c.device.GetBoundColorTargetSurface(&out, 0), colour);
             EXPECT_EQ(out, colour);
             // The drawing device is asked with a null out pointer, so the result alone is
             // compared. It knows the real surface and not the proxy, hence the comparison through
             // Target.
             EXPECT_EQ(reinterpret_cast<const D3D11TargetSurface*>(c.Real().GetBoundColorTargetSurface(nullptr, 0)),
                       c.Target(colour));
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             // The back buffer has no handle of its own here: with it bound, the answer is null.
             EXPECT_EQ(c.device.GetBoundColorTargetSurface(&out, 0), nullptr);
             c.device.DestroyTargetSurface(&colour);
             c.device.DestroyTargetSurface(&depth);
           }),
      SLOT(81, GetBoundDepthTargetSurface, kOwn,
           [](SlotCheck& c) {
             TargetSurfaceHandle depth = nullptr, out = nullptr;
             c.device.CreateDepthTargetSurface(&depth, 0, 16, 8, 1, 0);
             // No colour surface and a depth surface: the depth binding is recorded even without a
             // colour target beside it.
             c.device.BindTargetSurfacesSimple(0, nullptr, depth, 0);
             EXPECT_EQ(c.device.GetBoundDepthTargetSurface(&out), depth);
             EXPECT_EQ(reinterpret_cast<const D3D11TargetSurface*>(c.Real().GetBoundDepthTargetSurface(nullptr)),
                       c.Target(depth));
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             EXPECT_EQ(c.device.GetBoundDepthTargetSurface(&out), nullptr);
             c.device.DestroyTargetSurface(&depth);
           }),
      SLOT(82, IsTargetSurfaceSizeSupported, kBase, nullptr),
      SLOT(83, SetTargetSurfaceFlags, kShared, NOTHING(d.SetTargetSurfaceFlags(nullptr, 1, 0))),
      SLOT(84, CreateTextureId, kBase, nullptr),
      SLOT(85, FreeTextureId, kShared, NOTHING(d.FreeTextureId(12345))),
      SLOT(86, LoadTexture2DData, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             const test::TextureFacts facts = test::DescribeTexture2D(TextureOf(c, c.textureId));
             ASSERT_TRUE(facts.read);
             EXPECT_EQ(facts.format, kFormatRgba8);
             const test::TexturePixels pixels = Pixels(TextureOf(c, c.textureId));
             ASSERT_TRUE(pixels.read);
             // Texel 1 is the second of the top row and texel 7 the last of the second (1 * 4 +
             // 3). Checking one in each row shows both the byte order within a texel and that the
             // rows are neither flipped nor shifted.
             EXPECT_EQ(pixels.pixels[1], Rgba(0, 255, 0, 255));
             EXPECT_EQ(pixels.pixels[7], Rgba(10, 11, 12, 255));
           }),
      SLOT(87, UpdateTexture2DRegion, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             const uint8_t texel[4] = {10, 20, 30, 40};
             // One texel at x = 1, y = 1. In a texture 4 wide that is index 4 + 1 = 5; its left
             // neighbour, index 4, must keep the loaded value.
             c.device.UpdateTexture2DRegion(c.textureId, texel, 4, 0, 1, 1, 1, 1, kFormatRGBA32, 0);
             const test::TexturePixels pixels = Pixels(TextureOf(c, c.textureId));
             ASSERT_TRUE(pixels.read);
             EXPECT_EQ(pixels.pixels[4 + 1], Rgba(10, 20, 30, 40));
             EXPECT_EQ(pixels.pixels[4 + 0], Rgba(1, 2, 3, 255)) << "only the region";
           }),
      SLOT(88, LoadCubeTextureData, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             std::vector<uint8_t> faces(6 * 2 * 2 * 4, 200);
             // Six faces of 2 x 2 texels with 4 bytes each make 96 bytes, and the 16 passed after
             // the total is the size of one face. The 4 read back from the record is the number
             // for a cube.
             c.device.LoadCubeTextureData(id, faces.data(), static_cast<int32_t>(faces.size()), 16, 2, kFormatRGBA32, 1,
                                          0, 0);
             const test::TextureFacts facts = test::DescribeTexture2D(TextureOf(c, id));
             ASSERT_TRUE(facts.read);
             EXPECT_EQ(facts.arraySize, 6u) << "six faces";
             EXPECT_EQ(c.Real().TextureRecordOf(id)->dimension, 4);
             c.device.ReleaseTexture(id);
           }),
      SLOT(89, LoadVolumeTextureData, kOwn,
           [](SlotCheck& c) {
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             std::vector<uint8_t> volume(2 * 2 * 2 * 4, 100);
             c.device.LoadVolumeTextureData(id, volume.data(), static_cast<int32_t>(volume.size()), 2, 2, 2,
                                            kFormatRGBA32, 1, 0);
             const D3D11RuntimeState& state = GetD3D11RuntimeState();
             const test::VolumePixels pixels = test::ReadTexture3D(state.device, state.context, TextureOf(c, id));
             ASSERT_TRUE(pixels.read);
             EXPECT_EQ(pixels.depth, 2u);
             // The last texel of the 2 x 2 x 2 volume: slice 1, row 1, column 1 is index 4 + 2 + 1
             // = 7. Reaching it shows that the second slice was loaded as well.
             EXPECT_EQ(pixels.pixels[7], Rgba(100, 100, 100, 100));
             c.device.ReleaseTexture(id);
           }),
      SLOT(90, ReleaseTexture, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             // The texture is bound before it is released, so the row can show that the release
             // also clears the binding. A remembered id could otherwise be taken for a texture
             // loaded later under the same number.
             c.device.SetTexture(2, 0, 0, c.textureId, 2, 0.0f);
             c.device.ReleaseTexture(c.textureId);
             EXPECT_EQ(c.Real().GetApiTextureHandle(c.textureId), nullptr);
             EXPECT_NE(c.Real().BoundTextureId(2, 0), c.textureId) << "no stage keeps it";
           }),
      // The render thread may run ahead of presents: the device answers 0.
      SLOT_AS(91, GetPresentPoint, "IsThreadedPresentSupported", kShared,
              NOTHING(EXPECT_EQ(d.GetPresentPoint(), 0))),
      SLOT(92, BeginFrame, kShared,
           [](SlotCheck& c) {
             c.Begin();
             c.device.BeginFrame();
             EXPECT_TRUE(c.Real().IsInsideFrame());
             c.ExpectNoDirect3DCall();
           }),
      SLOT(93, EndFrame, kShared,
           [](SlotCheck& c) {
             c.device.BeginFrame();
             // The frame is opened before Begin, so the quiet period covers just its end.
             c.Begin();
             c.device.EndFrame();
             EXPECT_FALSE(c.Real().IsInsideFrame());
             c.ExpectNoDirect3DCall();
           }),
      SLOT(94, PresentFrame, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             c.device.PresentFrame();
             // The two numbers are Present's arguments, a sync interval of 0 and no flags: the
             // frame is shown without waiting for the display.
             EXPECT_EQ(c.Calls({"Present"}), (std::vector<std::string>{"Present(0,0)"}));
           }),
      // Never lost: Direct3D 11 keeps its resources across mode changes.
      SLOT(95, IsDeviceValid, kShared, NOTHING(EXPECT_TRUE(d.IsDeviceValid()))),
      SLOT(96, HandleDeviceLoss, kShared,
           [](SlotCheck& c) {
             c.Begin();
             c.device.HandleDeviceLoss();
             EXPECT_TRUE(c.Real().IsDeviceValid());
             EXPECT_FALSE(c.Real().HandleDeviceLoss()) << "nothing to recover";
             c.ExpectNoDirect3DCall();
           }),
      // The context's queued work goes to the runtime.
      SLOT(97, FinishRendering, kShared,
           [](SlotCheck& c) {
             c.Begin();
             c.device.FinishRendering();
             // The two expectations belong together. Calls returns flushes when asked for them by
             // name and ExpectNoDirect3DCall ignores them, so the pair says that a flush happened
             // and no other call did.
             EXPECT_FALSE(c.Calls({"Flush"}).empty());
             c.ExpectNoDirect3DCall();
           }),
      // Not in the device's list (the queue asks whether the last present
      // is done; the device keeps no present of its own).
      SLOT_AS(98, Reserved98, "IsLastPresentDone", kOwn, NOTHING(d.Reserved98())),
      // The context's work handed to the runtime, and nothing else.
      SLOT(99, FlushAndWait, kShared,
           [](SlotCheck& c) {
             c.Begin();
             c.device.FlushAndWait();
             EXPECT_FALSE(c.Calls({"Flush"}).empty());
             c.ExpectNoDirect3DCall();
           }),
      // Fences count the render thread's progress: the device and the queue
      // without the thread answer 0 and wait for nothing; behind the thread
      // the queue numbers its own fences and waits until the thread has
      // passed one. None reaches Direct3D.
      SLOT(100, InsertFence, kShared,
           [](SlotCheck& c) {
             c.Begin();
             const int32_t fence = c.device.InsertFence();
             if (c.Threaded()) {
               EXPECT_GT(fence, 0);
             } else {
               EXPECT_EQ(fence, 0);
             }
             c.ExpectNoDirect3DCall();
           }),
      SLOT(101, WaitForFence, kShared,
           [](SlotCheck& c) {
             c.Begin();
             // Without the thread no fence is ever handed out, so 7 stands for a number that
             // nothing will pass. Waiting for it must return at once instead of hanging.
             const int32_t fence = c.Threaded() ? c.device.InsertFence() : 7;
             c.device.WaitForFence(fence);
             if (c.Threaded()) {
               // Read straight after the wait and before any sync of the route. A sync would
               // itself bring the thread past the fence and hide a wait that returned too early.
               EXPECT_GE(dynamic_cast<QueuedRenderDevice&>(c.device).GetWorker()->GetExecutedFence(), fence);
             }
             c.ExpectNoDirect3DCall();
           }),
      SLOT(102, ReleaseMeshBuffers, kShared, NOTHING(d.ReleaseMeshBuffers(nullptr))),
      SLOT(103, ClaimDeviceForThread, kShared, NOTHING(d.ClaimDeviceForThread())),
      SLOT(104, ReturnDeviceFromThread, kShared, NOTHING(d.ReturnDeviceFromThread())),
      SLOT(105, AddRecordedVertex, kOwn,
           [](SlotCheck& c) {
             c.device.BeginRecordedPrimitives(kTopologyTriangles);
             c.device.AddRecordedVertex(1, 2, 3);
             EXPECT_EQ(c.Real().DynamicGeometry().recorded.size(), 1u);
             // Starting a new recording drops the vertex again. Ending the recording instead would
             // draw it.
             c.device.BeginRecordedPrimitives(kTopologyTriangles);
           }),
      SLOT(106, SetRecordedNormal, kOwn,
           [](SlotCheck& c) {
             c.device.SetRecordedNormal(0, 1, 0);
             EXPECT_FLOAT_EQ(c.Real().DynamicGeometry().current.normal[1], 1.0f);
           }),
      SLOT(107, SetRecordedColor, kOwn,
           [](SlotCheck& c) {
             c.device.SetRecordedColor(1, 0, 0, 1);
             const uint8_t* colour = c.Real().DynamicGeometry().current.colour;
             EXPECT_EQ(Rgba(colour[0], colour[1], colour[2], colour[3]), Rgba(255, 0, 0, 255));
           }),
      SLOT(108, SetRecordedTexCoordAllUnits, kOwn,
           [](SlotCheck& c) {
             c.device.SetRecordedTexCoordAllUnits(0.5f, 0.25f, 0);
             // Unit 7 is the last of the eight, so finding the value there shows that the call did
             // not stop at the first units.
             EXPECT_FLOAT_EQ(c.Real().DynamicGeometry().current.texCoords[7][1], 0.25f);
           }),
      SLOT(109, SetRecordedTexCoord, kOwn,
           [](SlotCheck& c) {
             c.device.SetRecordedTexCoord(3, 0.75f, 0, 0);
             EXPECT_FLOAT_EQ(c.Real().DynamicGeometry().current.texCoords[3][0], 0.75f);
           }),
      SLOT(110, BeginRecordedPrimitives, kOwn,
           [](SlotCheck& c) {
             c.device.BeginRecordedPrimitives(kTopologyTriangles);
             c.device.AddRecordedVertex(0, 0, 0);
             // A second begin without an end throws away the vertex recorded so far, and nothing
             // is drawn for it.
             c.device.BeginRecordedPrimitives(kTopologyLines);
             EXPECT_EQ(c.Real().DynamicGeometry().recorded.size(), 0u);
           }),
      SLOT(111, EndRecordedPrimitives, kOwn,
           [](SlotCheck& c) {
             ClearBackBuffer(c);
             c.device.BeginFrame();
             c.device.BeginRecordedPrimitives(kTopologyTriangles);
             // The three points lie on one line, so no pixel changes; the row is about the call
             // that reaches Direct3D. Begin comes after the vertices, which leaves just the work
             // of the end in the list.
             for (int32_t i = 0; i < 3; ++i) c.device.AddRecordedVertex(static_cast<float>(i), 0, 0.5f);
             c.Begin();
             c.device.EndRecordedPrimitives();
             EXPECT_EQ(c.Calls({"Draw"}), (std::vector<std::string>{"Draw(3,0)"}));
             c.device.EndFrame();
           }),
      // The device captures nothing; the queue records a capture itself,
      // without the drawing device.
      SLOT_AS(112, BeginStateCapture, "BeginRecording", kOwn,
              [](SlotCheck& c) {
                c.Begin();
                // The expected answer is the route itself: true behind the queue, false on the
                // device. A capture that did start is ended at once, as later calls would
                // otherwise go into it.
                EXPECT_EQ(c.device.BeginStateCapture(0), c.Queued());
                if (c.Queued()) {
                  EXPECT_TRUE(c.device.EndStateCapture(nullptr));
                }
                c.ExpectNoDirect3DCall();
                EXPECT_FALSE(c.Real().BeginStateCapture(0));
              }),
      SLOT_AS(113, EndStateCapture, "EndRecording", kOwn,
              [](SlotCheck& c) {
                c.Begin();
                EXPECT_FALSE(c.device.EndStateCapture(nullptr)) << "nothing being captured";
                c.ExpectNoDirect3DCall();
                EXPECT_FALSE(c.Real().EndStateCapture(nullptr));
              }),
      SLOT(114, CopyPixelsToImage, kOwn,
           [](SlotCheck& c) {
             c.device.SetBlendState(c.device.CreateBlendState(&kOpaque), 0.0f);
             ClearBackBuffer(c);
             uint8_t pixel[4] = {};
             // This operation writes bare bytes through its last argument, so a four-byte buffer
             // is passed under the parameter's type; the next row passes a real ImageReference.
             // The pixel is ready on return, so the call has to wait for the drawing side on each
             // route.
             ASSERT_TRUE(c.device.CopyPixelsToImage(3, 3, 1, 1, reinterpret_cast<ImageReference*>(pixel)));
             EXPECT_EQ(pixel[0], 0x33);
             EXPECT_EQ(pixel[1], 0x66);
             EXPECT_EQ(pixel[2], 0xCC);
           }),
      SLOT_AS(115, CopyPixelsToTextureImage, "CopyPixelsToBuffer", kOwn,
              [](SlotCheck& c) {
                ClearBackBuffer(c);
                uint8_t pixels[2 * 2 * 3] = {};
                ImageReference image;
                // A 2 x 2 image with rows of 6 bytes and 3 bytes a pixel. The one copied pixel
                // goes to column 1, row 1, which starts at byte 6 + 3 = 9, written below as 3 * 3;
                // byte 0 belongs to another pixel and must stay 0.
                image.Init(2, 2, 6, 3, pixels);
                ASSERT_TRUE(c.device.CopyPixelsToTextureImage(0, 0, 1, 1, &image, 1, 1));
                EXPECT_EQ(pixels[3 * 3 + 0], 0x33);
                EXPECT_EQ(pixels[3 * 3 + 2], 0xCC);
                EXPECT_EQ(pixels[0], 0) << "only the destination rectangle";
              }),
      SLOT(116, CopyFramebufferToTargetSurface, kOwn,
           [](SlotCheck& c) {
             ClearBackBuffer(c);
             int32_t id = 0;
             c.device.CreateTextureId(&id);
             TargetSurfaceHandle copy = nullptr;
             c.device.CreateColorTargetSurface(&copy, id, 4, 4, 1, 0, 2, 0);
             c.device.CopyFramebufferToTargetSurface(copy, nullptr, 0, 0, 4, 4);
             const test::TexturePixels pixels = Pixels(TextureOf(c, id));
             ASSERT_TRUE(pixels.read);
             EXPECT_EQ(pixels.pixels[5], kClearRgba);
             c.device.DestroyTargetSurface(&copy);
           }),
      SLOT(117, PrepareDraw, kOwn,
           [](SlotCheck& c) {
             // After forgetting, no shader is set, so preparing the draw has to set both. With the
             // pair still remembered from an earlier draw the list could be empty.
             c.device.ForgetCachedState();
             c.Begin();
             c.device.PrepareDraw(false);
             // The fixed-function pair of the reset key.
             EXPECT_EQ(c.Calls({"VSSetShader", "PSSetShader"}),
                       (std::vector<std::string>{"VSSetShader(object)", "PSSetShader(object)"}));
             EXPECT_GE(c.Real().FixedProgramCount(), 1u);
           }),
      SLOT(118, Reserved118, kOwn, NOTHING(d.Reserved118())),
      // Asked only by the OpenGL ES devices' callers.
      SLOT_AS(119, UsesTexCoordArrays, "AnyUnitUsesPositionTexGen", kOwn,
              NOTHING(EXPECT_FALSE(d.UsesTexCoordArrays()))),
      SLOT_AS(120, UsesTexCoordArray, "UnitUsesPositionTexGen", kOwn,
              NOTHING(EXPECT_FALSE(d.UsesTexCoordArray(0)))),
      SLOT_AS(121, UsesSecondTexCoordArrays, "AnyUnitUsesNormalTexGen", kOwn,
              NOTHING(EXPECT_FALSE(d.UsesSecondTexCoordArrays()))),
      SLOT_AS(122, UsesSecondTexCoordArray, "UnitUsesNormalTexGen", kOwn,
              NOTHING(EXPECT_FALSE(d.UsesSecondTexCoordArray(0)))),
      SLOT(123, NotifyContextChanged, kShared, NOTHING(d.NotifyContextChanged(nullptr))),
      SLOT(124, ResetFrameStats, kBase, nullptr),
      SLOT(125, BeginFrameTiming, kBase, nullptr),
      SLOT(126, EndFrameTiming, kBase, nullptr),
      SLOT_AS(127, SaveFrameStats, "BeginStatsCapture", kBase, nullptr),
      SLOT_AS(128, RestoreFrameStats, "EndStatsCapture", kBase, nullptr),
      SLOT_AS(129, Reserved129, "UpdateFrameStats", kOwn, NOTHING(d.Reserved129())),
      SLOT(130, GetTargetWidth, kOwn, [](SlotCheck& c) { EXPECT_EQ(c.device.GetTargetWidth(), test::kBedWindowWidth); }),
      SLOT(131, GetTargetHeight, kOwn,
           [](SlotCheck& c) { EXPECT_EQ(c.device.GetTargetHeight(), test::kBedWindowHeight); }),
      SLOT(132, SetTargetSize, kOwn,
           [](SlotCheck& c) {
             c.Begin();
             c.device.SetTargetSize(50, 40);
             EXPECT_EQ(c.device.GetTargetWidth(), 50);
             EXPECT_EQ(c.Real().GetTargetHeight(), 40);
             // The normal size is put back inside the measured stretch, so both changes are shown
             // to be plain bookkeeping without a Direct3D call.
             c.device.SetTargetSize(test::kBedWindowWidth, test::kBedWindowHeight);
             c.ExpectNoDirect3DCall();
           }),
      SLOT(133, SetScreenSize, kOwn,
           [](SlotCheck& c) {
             c.device.SetScreenSize(70, 60);
             EXPECT_EQ(c.Real().GetTargetWidth(), 70) << "the screen size becomes the target size";
             c.device.SetScreenSize(test::kBedWindowWidth, test::kBedWindowHeight);
           }),
      SLOT(134, GetDefaultTargetFormat, kShared, NOTHING(EXPECT_EQ(d.GetDefaultTargetFormat(), 0))),
      SLOT(135, GetDefaultHighRangeTargetFormat, kShared,
           NOTHING(EXPECT_EQ(d.GetDefaultHighRangeTargetFormat(), 2))),
      SLOT(136, GetApiDeviceHandle, kOwn,
           [](SlotCheck& c) {
             EXPECT_EQ(c.device.GetApiDeviceHandle(), GetD3D11RuntimeState().device);
             EXPECT_NE(c.device.GetApiDeviceHandle(), nullptr);
           }),
      SLOT(137, GetApiTextureHandle, kOwn,
           [](SlotCheck& c) {
             LoadTexture(c);
             EXPECT_EQ(c.device.GetApiTextureHandle(c.textureId), TextureOf(c, c.textureId));
             // An id that was never handed out gives null and not a stale or invented handle.
             EXPECT_EQ(c.device.GetApiTextureHandle(-5), nullptr);
           }),
      SLOT(138, SetComputeOption, kShared, NOTHING(d.SetComputeOption(1))),
      SLOT(139, SetStructuredBufferData, kOwn,
           [](SlotCheck& c) {
             const StructuredBufferHandle buffer = MakeBuffer(c, 4, 4, 0);
             const uint32_t values[4] = {7, 8, 9, 10};
             // Four elements of 4 bytes make the buffer exactly as long as the data, so the size
             // read back can be compared with sizeof(values). The release at the end of the row is
             // needed for the final count of structured buffers.
             c.device.SetStructuredBufferData(buffer, values, sizeof(values));
             const D3D11RuntimeState& state = GetD3D11RuntimeState();
             const std::vector<uint8_t> bytes =
                 test::ReadBufferBytes(state.device, state.context, c.Real().StructuredBufferOf(buffer)->buffer);
             ASSERT_EQ(bytes.size(), sizeof(values));
             EXPECT_EQ(std::memcmp(bytes.data(), values, sizeof(values)), 0);
             c.device.ReleaseStructuredBuffer(buffer);
           }),
      SLOT(140, GetStructuredBufferData, kOwn,
           [](SlotCheck& c) {
             const StructuredBufferHandle buffer = MakeBuffer(c, 4, 4, 0);
             const uint32_t values[4] = {7, 8, 9, 10};
             c.device.SetStructuredBufferData(buffer, values, sizeof(values));
             uint32_t out[4] = {};
             // The data must be in `out` when the call returns, which makes the queue wait for the
             // drawing device. `out` starts as zeros, so leaving it untouched would fail the
             // comparison.
             c.device.GetStructuredBufferData(buffer, out, sizeof(out));
             EXPECT_EQ(std::memcmp(out, values, sizeof(values)), 0);
             c.device.ReleaseStructuredBuffer(buffer);
           }),
      SLOT(141, CopyStructuredBufferCounter, kOwn,
           [](SlotCheck& c) {
             ComputeProgramHandle appending = nullptr;
             const std::vector<uint8_t> code = test::AppendingKernel();
             c.device.CreateComputeProgram(&appending, code.data(), static_cast<int32_t>(code.size()));
             const StructuredBufferHandle append = MakeBuffer(c, 192, 4, 2), counted = MakeBuffer(c, 4, 4, 0x100);
             const int32_t none[16] = {};
             const StructuredBufferHandle writables[16] = {append};
             const int32_t writeSlots[16] = {0};
             c.device.SetComputeResources(0, none, none, 0, none, 0, writables, none, 1, writables, none, writeSlots);
             c.device.DispatchComputeProgram(appending, 2, 1, 1);
             // Two groups each append kKernelGroupSize entries, so the counter stands at twice
             // that. Byte offset 4 is the second 32-bit number of the destination, which is why
             // the row looks at out[1].
             c.device.CopyStructuredBufferCounter(append, counted, 4);
             uint32_t out[4] = {9, 9, 9, 9};
             c.device.GetStructuredBufferData(counted, out, sizeof(out));
             EXPECT_EQ(out[1], 2 * test::kKernelGroupSize) << "the counter at the byte offset";
             c.device.ReleaseStructuredBuffer(append);
             c.device.ReleaseStructuredBuffer(counted);
             c.device.DestroyComputeProgram(&appending);
           }),
      // Random-write bindings, bound with the next targets.
      SLOT(142, BindShaderWriteTexture, kOwn,
           [](SlotCheck& c) {
             // The id 77 belongs to no texture made here. That is enough because the call merely
             // notes the binding, and the highest noted slot is what the row reads; it is cleared
             // before any targets are bound.
             c.device.BindShaderWriteTexture(1, 77);
             EXPECT_EQ(c.Real().HighestWriteSlot(), 1);
             c.device.ClearShaderWriteBindings();
           }),
      SLOT(143, BindShaderWriteBuffer, kOwn,
           [](SlotCheck& c) {
             const StructuredBufferHandle buffer = MakeBuffer(c, 4, 4, 0);
             TargetSurfaceHandle colour = nullptr, depth = nullptr;
             c.device.CreateColorTargetSurface(&colour, 0, 8, 8, 1, 0, 2, 0);
             c.device.CreateDepthTargetSurface(&depth, 0, 8, 8, 2, 0);
             c.device.BindShaderWriteBuffer(1, buffer);
             c.Begin();
             // Direct3D 11 numbers render targets and random-write views together, so with one
             // colour target slot 1 is the first free one. Both kinds are set in a single call,
             // which is why the buffer bound earlier takes effect here.
             c.device.BindTargetSurfacesSimple(1, &colour, depth, 0);
             EXPECT_EQ(c.Calls({"OMSetRenderTargetsAndUnorderedAccessViews"}),
                       (std::vector<std::string>{"OMSetRenderTargetsAndUnorderedAccessViews(1,depth,1,1,1)"}));
             // The noted binding is dropped first, and the bind that follows then sets targets
             // without it. After that neither the buffer nor the surfaces are in use when they are
             // released.
             c.device.ClearShaderWriteBindings();
             c.device.BindTargetSurfacesSimple(0, nullptr, nullptr, 0);
             c.device.DestroyTargetSurface(&colour);
             c.device.DestroyTargetSurface(&depth);
             c.device.ReleaseStructuredBuffer(buffer);
           }),
      SLOT(144, ClearShaderWriteBindings, kOwn,
           [](SlotCheck& c) {
             c.device.BindShaderWriteTexture(2, 77);
             c.device.ClearShaderWriteBindings();
             EXPECT_EQ(c.Real().HighestWriteSlot(), -1);
           }),
      SLOT(145, CreateComputeProgram, kOwn,
           [](SlotCheck& c) {
             ComputeProgramHandle program = nullptr;
             const std::vector<uint8_t> code = test::DoublingKernel();
             c.device.CreateComputeProgram(&program, code.data(), static_cast<int32_t>(code.size()));
             ASSERT_NE(program, nullptr);
             EXPECT_NE(RealProgram(c, program), nullptr);
             // The name contains the code's length in decimal, so the row searches for that number
             // and does not depend on the rest of the name.
             EXPECT_NE(test::D3D11DebugNameOf(RealProgram(c, program)).find(std::to_string(code.size())),
                       std::string::npos)
                 << "a debug name from the size";
             c.device.DestroyComputeProgram(&program);
             // Starts as a value that is not null, so the null expected below must have been
             // written by the call. Behind the queue a proxy can exist although the device refused
             // the code, and that proxy is destroyed at the end.
             ComputeProgramHandle refused = reinterpret_cast<ComputeProgramHandle>(8);
             const uint8_t garbage[16] = {1, 2, 3};
             c.device.CreateComputeProgram(&refused, garbage, sizeof(garbage));
             EXPECT_EQ(RealProgram(c, refused), nullptr);
             if (refused != nullptr) c.device.DestroyComputeProgram(&refused);
           }),
      SLOT(146, DestroyComputeProgram, kOwn,
           [](SlotCheck& c) {
             ComputeProgramHandle program = nullptr;
             const std::vector<uint8_t> code = test::DoublingKernel();
             c.device.CreateComputeProgram(&program, code.data(), static_cast<int32_t>(code.size()));
             c.device.DestroyComputeProgram(&program);
             EXPECT_EQ(program, nullptr);
             // Behind the queue a handle is a pointer to a proxy and the made-up value 8 would not
             // point to one, so this part runs on the device alone.
             if (!c.Queued()) {
               // A handle the device never made reaches no Direct3D call.
               ComputeProgramHandle foreign = reinterpret_cast<ComputeProgramHandle>(8);
               c.Begin();
               c.device.DestroyComputeProgram(&foreign);
               c.ExpectNoDirect3DCall();
             }
           }),
      SLOT(147, CreateComputeConstantBuffers, kOwn,
           [](SlotCheck& c) {
             const int32_t sizes[2] = {16, 32};
             ComputeConstantBufferHandle out[2] = {};
             c.device.CreateComputeConstantBuffers(2, sizes, out);
             ASSERT_NE(out[0], nullptr);
             ASSERT_NE(out[1], nullptr);
             SyncRoute(c.route, c.device);
             // The second of the two buffers is examined, which shows that the sizes are taken one
             // by one: 32 and not the 16 of the first. Direct3D needs the real buffer, so a proxy
             // is replaced by the handle it stands for.
             void* second = c.Queued() ? AsComputeProxy(out[1])->realHandle : out[1];
             const test::BufferFacts facts = test::DescribeBuffer(second);
             ASSERT_TRUE(facts.read);
             EXPECT_EQ(facts.byteWidth, 32u);
             EXPECT_EQ(facts.usage, 2u);          // D3D11_USAGE_DYNAMIC
             EXPECT_EQ(facts.cpuAccess, 0x10000u);  // D3D11_CPU_ACCESS_WRITE
             c.device.DestroyComputeConstantBuffers(2, out);
           }),
      SLOT(148, DestroyComputeConstantBuffers, kOwn,
           [](SlotCheck& c) {
             const int32_t sizes[1] = {16};
             ComputeConstantBufferHandle out[1] = {};
             c.device.CreateComputeConstantBuffers(1, sizes, out);
             c.device.DestroyComputeConstantBuffers(1, out);
             EXPECT_EQ(out[0], nullptr);
           }),
      SLOT(149, CreateStructuredBuffer, kOwn,
           [](SlotCheck& c) {
             const StructuredBufferHandle buffer = MakeBuffer(c, 8, 12, 0), arguments = MakeBuffer(c, 4, 4, 0x100);
             const D3D11StructuredBuffer* made = c.Real().StructuredBufferOf(buffer);
             ASSERT_NE(made, nullptr);
             const test::BufferFacts facts = test::DescribeBuffer(made->buffer);
             // 8 elements of 12 bytes make 96. Count and stride differ, so the stride read on the
             // next line cannot be confused with the count.
             EXPECT_EQ(facts.byteWidth, 96u);
             EXPECT_EQ(facts.stride, 12u);
             EXPECT_NE(made->writeView, nullptr);
             EXPECT_NE(made->shaderView, nullptr);
             const D3D11StructuredBuffer* args = c.Real().StructuredBufferOf(arguments);
             ASSERT_NE(args, nullptr);
             EXPECT_NE(test::DescribeBuffer(args->buffer).miscFlags & kDrawIndirectArgs, 0u);
             // A buffer of draw arguments is made without a random-write view, unlike the plain
             // one above. Code that takes writeView from a buffer has to allow for null.
             EXPECT_EQ(args->writeView, nullptr);
             c.device.ReleaseStructuredBuffer(buffer);
             c.device.ReleaseStructuredBuffer(arguments);
           }),
      SLOT(150, ReleaseStructuredBuffer, kOwn,
           [](SlotCheck& c) {
             const StructuredBufferHandle buffer = MakeBuffer(c, 4, 4, 0);
             c.device.ReleaseStructuredBuffer(buffer);
             EXPECT_EQ(c.Real().StructuredBufferOf(buffer), nullptr);
           }),
      SLOT(151, UpdateComputeConstantBuffers, kOwn,
           [](SlotCheck& c) {
             const int32_t constantSizes[1] = {16};
             ComputeConstantBufferHandle constants[16] = {};
             c.device.CreateComputeConstantBuffers(1, constantSizes, constants);
             const uint32_t block[4] = {5, 6, 7, 8};
             int32_t sizes[16] = {16}, offsets[16] = {0}, slots[16] = {2};
             c.Begin();
             c.device.UpdateComputeConstantBuffers(1, constants, 1, 16, block, sizes, offsets, slots);
             // One constant buffer means one Map, with discard, so the old contents are dropped
             // and not waited for. The same call must also bind the buffer, here to slot 2, which
             // the row checks next.
             EXPECT_EQ(c.Calls({"Map"}), (std::vector<std::string>{"Map(discard)"}));
             SyncRoute(c.route, c.device);
             void* real = c.Queued() ? AsComputeProxy(constants[0])->realHandle : constants[0];
             EXPECT_EQ(test::BoundComputeConstantBuffer(c.Context(), 2), real);
             c.device.DestroyComputeConstantBuffers(1, constants);
           }),
      SLOT(152, SetComputeResources, kOwn,
           [](SlotCheck& c) {
             const StructuredBufferHandle buffer = MakeBuffer(c, 4, 4, 0);
             const int32_t none[16] = {};
             const StructuredBufferHandle buffers[16] = {buffer};
             const int32_t bufferSlots[16] = {5};
             c.device.SetComputeResources(0, none, none, 0, none, 1, buffers, bufferSlots, 0, buffers, none, none);
             // The compute stage must see the buffer's read view at the slot that was asked for.
             // Slot 5 is used so that binding by position in the array, which would be slot 0,
             // fails.
             EXPECT_EQ(test::BoundComputeShaderView(c.Context(), 5), c.Real().StructuredBufferOf(buffer)->shaderView);
             // A slot outside the stage's is refused with one report before
             // any Direct3D call.
             const int32_t outside[16] = {200};
             c.Begin();
             // Direct3D 11 has 128 shader resource slots in a stage, so 200 lies outside. Begin
             // has emptied the reports, so the one counted below comes from this call.
             c.device.SetComputeResources(0, none, none, 0, none, 1, buffers, outside, 0, buffers, none, none);
             SyncRoute(c.route, c.device);
             EXPECT_EQ(gReports.size(), 1u);
             // The buffer is still bound at slot 5 from the first part. Clearing the bindings
             // before the release keeps the context from holding on to it.
             test::ClearComputeBindings(c.Context());
             c.device.ReleaseStructuredBuffer(buffer);
           }),
      SLOT(153, DispatchComputeProgram, kOwn,
           [](SlotCheck& c) {
             ComputeProgramHandle program = nullptr;
             const std::vector<uint8_t> code = test::DoublingKernel();
             c.device.CreateComputeProgram(&program, code.data(), static_cast<int32_t>(code.size()));
             const StructuredBufferHandle buffer = MakeBuffer(c, 64, 4, 0);
             const std::vector<uint32_t> input = Counting(64);
             c.device.SetStructuredBufferData(buffer, input.data(), 64 * 4);
             DispatchDoubling(c, program, buffer);
             std::vector<uint32_t> out(64, 0);
             c.device.GetStructuredBufferData(buffer, out.data(), 64 * 4);
             std::vector<uint32_t> expected = input;
             // The expected numbers come from the kernel's own formula with the addend 5 that
             // DispatchDoubling puts into the constants; changing one means changing the other.
             for (uint32_t& value : expected) value = test::DoublingKernelResult(value, 5);
             EXPECT_EQ(out, expected);
             // A buffer left bound for random writes could not be read by a later stage without
             // conflict, so the dispatch has to empty those slots when it is done.
             EXPECT_EQ(test::BoundComputeWriteViewCount(c.Context()), 0) << "the random-write slots left empty";
             c.device.ReleaseStructuredBuffer(buffer);
             c.device.DestroyComputeProgram(&program);
           }),
      // A triangle over the target from the vertex id alone.
      SLOT(154, DrawWithoutVertexData, kOwn,
           [](SlotCheck& c) {
             VertexIdPrograms programs(c);
             ClearBackBuffer(c);
             c.Begin();
             // The programs and the clear come before Begin, so the draw is the one thing
             // measured. A single instance is expected as a plain Draw; both names are asked for,
             // so an instanced draw would show up.
             c.device.DrawWithoutVertexData(kTopologyTriangles, 3, 1);
             EXPECT_EQ(c.Calls({"Draw", "DrawInstanced"}), (std::vector<std::string>{"Draw(3,0)"}));
             EXPECT_EQ(BackBufferTexel(c, 48, 32), kOrangeRgba);
           }),
      // The vertex count a buffer holds; none drawn from a buffer that
      // holds no arguments.
      SLOT(155, DrawWithoutVertexDataIndirect, kOwn,
           [](SlotCheck& c) {
             VertexIdPrograms programs(c);
             const StructuredBufferHandle arguments = MakeBuffer(c, 4, 4, 0x100), plain = MakeBuffer(c, 4, 4, 0);
             // Direct3D's order for such arguments: vertex count, instance count, first vertex,
             // first instance. Three vertices and one instance draw the triangle once.
             const uint32_t counts[4] = {3, 1, 0, 0};
             c.device.SetStructuredBufferData(arguments, counts, sizeof(counts));
             // Both buffers get the same numbers and differ just in the flag they were made with,
             // so it must be the missing flag that keeps the first draw from happening.
             c.device.SetStructuredBufferData(plain, counts, sizeof(counts));
             ClearBackBuffer(c);
             // The refused draw is tried first, while the target still shows the clear colour.
             // After the real draw the target would be orange and could no longer show that
             // nothing was drawn.
             c.device.DrawWithoutVertexDataIndirect(kTopologyTriangles, plain, 0);
             EXPECT_EQ(BackBufferTexel(c, 48, 32), kClearRgba);
             c.device.DrawWithoutVertexDataIndirect(kTopologyTriangles, arguments, 0);
             EXPECT_EQ(BackBufferTexel(c, 48, 32), kOrangeRgba);
             EXPECT_TRUE(gReports.empty());
             c.device.ReleaseStructuredBuffer(arguments);
             c.device.ReleaseStructuredBuffer(plain);
           }),
      SLOT(156, ResetCameraState, kShared, NOTHING(d.ResetCameraState())),
      SLOT(157, SetRenderThreadMode, kShared, NOTHING(d.SetRenderThreadMode(true))),
      // Every operation the emulation writes (asked with the colour word
      // of a stage): the two-operand functions at each scale and the
      // three-operand forms; words outside the tables are not.
      SLOT_AS(158, IsCombinerStageSupported, "IsCombinerSupported", kOwn,
              [](SlotCheck& c) {
                c.Begin();
                // For each of the four scales there are 8 operations and 4 three-operand forms, 48
                // words in all. The scales are 0, 1, 2 and 4; 3 is asked about further down and
                // refused.
                for (uint32_t scale : {0u, 1u, 2u, 4u}) {
                  for (uint32_t operation = 0; operation <= 7; ++operation) {
                    const uint32_t word = MakeCombinerWord(scale, kCombinerTexture, operation, kCombinerPrevious);
                    EXPECT_TRUE(c.device.IsCombinerStageSupported(static_cast<int32_t>(word)))
                        << "operation " << operation << " scale " << scale;
                  }
                  for (uint32_t form = 0; form < 4; ++form) {
                    // The high bit of the operation marks the three-operand forms, the next two
                    // bits choose one of the four, and the low bits name the source of the third
                    // operand, here the constant.
                    const uint32_t word =
                        MakeCombinerWord(scale, kCombinerTexture, 0x80 | form << 5 | kCombinerConstant, kCombinerPrevious);
                    EXPECT_TRUE(c.device.IsCombinerStageSupported(static_cast<int32_t>(word))) << "form " << form;
                  }
                }
                EXPECT_FALSE(c.device.IsCombinerStageSupported(
                    static_cast<int32_t>(MakeCombinerWord(3, kCombinerTexture, 1, kCombinerPrevious))))
                    << "scale 3";
                EXPECT_FALSE(c.device.IsCombinerStageSupported(
                    static_cast<int32_t>(MakeCombinerWord(1, kCombinerTexture, 9, kCombinerPrevious))))
                    << "operation 9";
                c.ExpectNoDirect3DCall();
              }),
      SLOT_AS(159, ApplyResolvedTextureCombiners, "SetResolvedShaderProgramValues", kOwn,
              [](SlotCheck& c) {
                TextureCombinerStage stage{};
                stage.colorCombiner = d3d11::kTextureModulateColour;
                stage.alphaCombiner = d3d11::kTextureModulateAlpha;
                TextureCombinerHandle made = nullptr;
                c.device.CreateTextureCombiners(&made, 1, &stage, nullptr, true, false);
                LoadTexture(c);
                DeviceTextureRecord texture{};
                texture.textureId = c.textureId;
                // The record is filled by hand, as a caller with resolved values would have it.
                // One stage was described, so one texture record and one extra value are passed,
                // and each must reach the device: the texture as a binding, the colour as the
                // stage's constant.
                texture.flags = 2 | 0x100u;  // 2D, identity matrix
                CombinerExtraValue colour{};
                colour.color[0] = 0.5f;
                c.device.ApplyResolvedTextureCombiners(made, &texture, &colour);
                EXPECT_EQ(c.Real().FixedState().key.unitCount, 1);
                EXPECT_EQ(c.Real().BoundTextureId(2, 0), c.textureId);
                EXPECT_FLOAT_EQ(c.Real().FixedState().block[d3d11::kSlotStageConstant][0], 0.5f);
                c.device.DestroyTextureCombiners(&made);
              }),
      SLOT_AS(160, SetResolvedGpuPrograms, "SetResolvedShaderPropertyValues", kOwn,
              [](SlotCheck& c) {
                GpuProgram* const none[kProgramStageCount] = {};
                void* const blocks[kProgramStageCount] = {};
                c.device.SetResolvedGpuPrograms(none, blocks);
                EXPECT_FALSE(c.device.IsCapabilityEnabled(1));
                EXPECT_FALSE(c.device.IsCapabilityEnabled(2));
              }),
      SLOT_AS(161, PrepareGpuProgramLayout, "PrepareProgramForFogMode", kOwn,
              NOTHING(d.PrepareGpuProgramLayout(nullptr, 0))),
  };
}

// The table names every operation once, in slot order, with the
// overriding the device's list gives it.
TEST(D3D11OperationTable, ListsTheInterfacesSlotsInOrderOverriddenAsTheDevicesListSays) {
  // Slot 0, the destructor, is the device's own.
  static_assert(!std::is_trivially_destructible_v<D3D11RenderDevice>);
  // Works on the table alone and needs no device or window, so a wrong or missing row is reported
  // even where Direct3D cannot be started.
  test::ExpectEverySlotInOrder(OperationTable());
}

// Gives each test its own window, recording script and device. SetUp resets the process-wide state
// that the device reads, and TearDown leaves it as other tests expect to find it.
class D3D11OperationSlots : public ::testing::TestWithParam<OperationRoute> {
 protected:
  void SetUp() override {
    gLines.clear();
    gReports.clear();
    // Goes back to the default seams, so a replacement put in by another test does not decide how
    // this device is made.
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    // Recording has to be on before the device is made in Open. The counts of device and context
    // references at the end of the test also depend on seeing their whole life.
    test::RecordD3D11Calls(&script_);
    RegisterD3D11RenderDevice();
    window_ = test::CreateBedWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // The hooks go first, so messages from the destruction below are not added to the lists.
    SetLogLineHook(nullptr);
    SetReportListenerHook(nullptr);
    // Needed when a test stops early on a failed assertion. The slot test destroys the device
    // itself and sets front_ to null, so nothing is destroyed twice.
    if (front_ != nullptr) front_->Destroy(true);
    front_ = nullptr;
    ShutdownD3D11Runtime();
    // Recording stops after the runtime is down, so its last releases are still counted, and
    // before script_ ends with the fixture, so the recorder keeps no pointer to it.
    test::RecordD3D11Calls(nullptr);
    SetRenderThreadingMode(0);
    // The window goes after the device and the runtime, because the swap chain was made on it.
    if (window_ != nullptr) test::DestroyBedWindow(window_);
    GetGraphicsCapabilities().Construct();
    GetComputeCapabilities() = ComputeCapabilities();
  }
  // The route's device, made as the front end makes it, with a swap chain
  // on the bed's window made where the device runs.
  RenderDevice* Open(const OperationRoute& route) {
    // Null means that some step failed. Whatever was already made stays in front_, so TearDown
    // still destroys it and the caller just has to stop.
    QueuedRenderDevice* queued = nullptr;
    if (route.queueFlags < 0) {
      front_ = CreateD3D11RenderDevice(false);
      real_ = static_cast<D3D11RenderDevice*>(front_);
    } else {
      RegisterQueuedRenderDevice();
      front_ = CreateQueuedRenderDevice(kRendererD3D11, route.queueFlags);
      // The creator is registered for the one creation above and removed at once, so it does not
      // stay behind for other tests.
      SetQueuedRenderDeviceCreator(nullptr);
      queued = dynamic_cast<QueuedRenderDevice*>(front_);
      if (queued == nullptr) return nullptr;
      EXPECT_EQ(queued->IsThreaded(), route.queueFlags == kCreateRenderThread);
      real_ = static_cast<D3D11RenderDevice*>(queued->GetRealDevice());
    }
    if (real_ == nullptr) return nullptr;
    bool swapChain = false;
    // The result and the members are captured by reference. swapChain is read as soon as the call
    // below returns, so this depends on RunOnRenderThread coming back after the function has
    // finished and not before.
    auto setUp = [&](RenderDevice*) {
      int32_t outs[4];
      swapChain = real_->SetUpSwapChain(window_, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs);
    };
    if (queued != nullptr)
      queued->RunOnRenderThread(setUp);
    else
      setUp(real_);
    if (!swapChain) return nullptr;
    // Sent through the front device, so that a queue's own records and the drawing device hold the
    // same size and viewport.
    front_->SetScreenSize(test::kBedWindowWidth, test::kBedWindowHeight);
    front_->SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
    // Lets the set-up finish before the hooks go in. From here on, logged lines and reports belong
    // to the checks and not to the opening of the device.
    front_->FlushAndWait();
    SetLogLineHook(&RecordLine);
    SetReportListenerHook(&RecordReport);
    return front_;
  }
  // Belongs to the fixture and not to the test body, so it is still there when TearDown shuts the
  // runtime down and the last references are released.
  test::D3D11CallScript script_;
  void* window_ = nullptr;
  // The device that is destroyed in the end. real_ points to the same object on the direct route
  // and to a device owned by the queue on the others, so it must never be destroyed separately.
  RenderDevice* front_ = nullptr;
  D3D11RenderDevice* real_ = nullptr;
};

TEST_P(D3D11OperationSlots, EachOverriddenSlotDoesWhatTheListSays) {
  const OperationRoute& route = GetParam();
  RenderDevice* device = Open(route);
  ASSERT_NE(device, nullptr);
  SlotCheck check{*device, *real_, route, script_};
  test::RunSlotChecks(OperationTable(), check, route, *device);
  // Releases the texture shared by the rows, if one of them made it. Rows that make surfaces and
  // buffers of their own release them themselves.
  if (check.textureId != 0) device->ReleaseTexture(check.textureId);
  SyncRoute(route, *device);
  // Fails when a row forgot to release a structured buffer. The sync before it is needed because
  // the last releases may still be queued.
  EXPECT_EQ(real_->StructuredBufferCount(), 0u);
  // Slot 0: destruction releases everything (behind the queue, the
  // queue's destruction takes the drawing device with it).
  front_->Destroy(true);
  // Both pointers are cleared before the expectations, so TearDown does not destroy the device a
  // second time.
  front_ = nullptr;
  real_ = nullptr;
  EXPECT_EQ(GetLiveD3D11Device(), nullptr);
  EXPECT_EQ(GetD3D11RuntimeState().device, nullptr);
  // The recorder counts the references taken on the device and the context. Zero for both means
  // that none of the rows and no part of the destruction left an object holding on to them.
  EXPECT_EQ(script_.deviceReferences, 0);
  EXPECT_EQ(script_.contextReferences, 0);
}

// Each route runs the whole table as a test of its own with a freshly opened device, so a state
// left behind on one route cannot influence another.
INSTANTIATE_TEST_SUITE_P(Routes, D3D11OperationSlots, ::testing::ValuesIn(test::kOperationRoutes),
                         test::OperationRouteName);

}  // namespace
}  // namespace orrery::gfx_test::d3d11_operation_table_tests
