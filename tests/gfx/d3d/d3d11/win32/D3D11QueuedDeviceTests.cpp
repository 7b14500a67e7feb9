// The Direct3D 11 device behind the command queue the front end puts
// around it, without a render thread and with one (a Win32 thread here):
// the program scenes and the compute kernels leave the very pictures and
// texels they leave when drawn on the device directly; the client starts
// its second frame before the render thread has presented the first; and
// a resize of the swap chain's buffers, made the way the display manager
// makes it, runs with the device claimed from the render thread.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "DeviceScenes.h"
#include "core/log/Log.h"
#include "core/threads/PlatformSemaphore.h"
#include "core/threads/ThreadIds.h"
#include "gfx/d3d/d3d11/ComputeKernels.h"
#include "gfx/d3d/d3d11/D3D11DisplayHooks.h"
#include "gfx/d3d/d3d11/win32/D3D11GeometryBed.h"
#include "gfx/d3d/d3d11/win32/D3D11Programs.h"
#include "gfx/d3d/d3d11/win32/D3D11RenderDevice.h"
#include "gfx/d3d/d3d11/win32/D3D11Runtime.h"
#include "gfx/d3d/d3d11/win32/DirectD3D11Queries.h"
#include "gfx/d3d/d3d11/win32/RecordingD3D11.h"
#include "gfx/d3d/win32/D3D9LiveBed.h"
#include "gfx/gl/queue/QueuedRenderDevice.h"
#include "gfx/gl/queue/RenderCommandWorker.h"
#include "render/device/ComputeCapabilities.h"
#include "render/device/GraphicsCapabilities.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::gfx_test::d3d11_queued_device_tests {
namespace {

std::vector<std::string> gLines;
void RecordLine(int, const char* format, va_list arguments) {
  char line[512];
  std::vsnprintf(line, sizeof(line), format, arguments);
  gLines.push_back(line);
}

constexpr const char* kTexturedVertexText =
    "struct Out { float4 position : SV_Position; float2 uv : TEXCOORD0; float4 colour : COLOR0; };\n"
    "Out main(float3 position : POSITION, float2 uv : TEXCOORD0, float4 colour : COLOR0) {\n"
    "  Out o; o.position = float4(position, 1); o.uv = uv; o.colour = colour; return o; }\n";
constexpr const char* kTexturedPixelText =
    "Texture2D picture : register(t0); SamplerState filter : register(s0);\n"
    "float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 colour : COLOR0) : SV_Target {\n"
    "  return picture.Sample(filter, uv) * colour; }\n";
// A triangle over the target from the vertex id alone, in orange.
constexpr const char* kVertexIdText =
    "float4 main(uint id : SV_VertexID) : SV_Position {\n"
    "  float x = -1.0 + 4.0 * (id % 2); float y = -1.0 + 4.0 * (id / 2);\n"
    "  return float4(x, y, 0.5, 1); }\n";
constexpr const char* kOrangeText =
    "float4 main(float4 position : SV_Position) : SV_Target { return float4(1, 0.5, 0, 1); }\n";
// The compute binding word of a random-write texture at slot 0.
constexpr int32_t kWritableTextureWord = static_cast<int32_t>(0x80000000u);

// The device of one route: the Direct3D 11 device itself (queueFlags -1)
// or the queue around it, with a swap chain on the bed's window made
// where the device runs.
class RouteDevice {
 public:
  bool Open(int32_t queueFlags, void* window) {
    RegisterD3D11RenderDevice();
    if (queueFlags < 0) {
      front = CreateD3D11RenderDevice(false);
      real = static_cast<D3D11RenderDevice*>(front);
    } else {
      RegisterQueuedRenderDevice();
      front = CreateQueuedRenderDevice(kRendererD3D11, queueFlags);
      SetQueuedRenderDeviceCreator(nullptr);
      queued = dynamic_cast<QueuedRenderDevice*>(front);
      if (queued == nullptr) return false;
      real = static_cast<D3D11RenderDevice*>(queued->GetRealDevice());
    }
    if (real == nullptr) return false;
    bool made = false;
    auto setUp = [&](RenderDevice*) {
      int32_t outs[4];
      made = real->SetUpSwapChain(window, test::kBedWindowWidth, test::kBedWindowHeight, 0, false, 0, 1, outs);
    };
    if (queued != nullptr)
      queued->RunOnRenderThread(setUp);
    else
      setUp(real);
    front->SetScreenSize(test::kBedWindowWidth, test::kBedWindowHeight);
    front->SetViewport(0, 0, test::kBedWindowWidth, test::kBedWindowHeight);
    return made;
  }
  // A program pair of the HLSL texts (programs are the drawing device's
  // objects, made from any thread).
  bool SetPrograms(const char* vertexText, const char* pixelText) {
    D3D11Program* vertex = Make(kGpuProgramVertex, vertexText, "vs_4_0");
    D3D11Program* pixel = Make(kGpuProgramFragment, pixelText, "ps_4_0");
    if (vertex == nullptr || pixel == nullptr) return false;
    GpuProgram* stages[kProgramStageCount] = {nullptr, vertex, pixel};
    void* values[kProgramStageCount] = {};
    front->SetResolvedGpuPrograms(stages, values);
    return true;
  }
  // The texels of a texture of the drawing device (null: the back buffer),
  // once everything called so far has run.
  std::vector<uint32_t> Texels(void* texture) {
    front->FlushAndWait();
    const D3D11RuntimeState& state = GetD3D11RuntimeState();
    const test::TexturePixels pixels =
        test::ReadTexture2D(state.device, state.context, texture != nullptr ? texture : real->BackBufferColour().texture);
    EXPECT_TRUE(pixels.read);
    return pixels.pixels;
  }
  void Close() {
    if (front != nullptr) {
      front->FlushAndWait();
      GpuProgram* none[kProgramStageCount] = {};
      void* values[kProgramStageCount] = {};
      front->SetResolvedGpuPrograms(none, values);
      front->FlushAndWait();
    }
    for (D3D11Program* program : programs_) delete program;
    programs_.clear();
    if (front != nullptr) front->Destroy(true);
    front = nullptr;
    real = nullptr;
    queued = nullptr;
    SetRenderThreadingMode(0);
  }
  ~RouteDevice() { Close(); }

  RenderDevice* front = nullptr;
  D3D11RenderDevice* real = nullptr;
  QueuedRenderDevice* queued = nullptr;

 private:
  D3D11Program* Make(int32_t stage, const char* hlsl, const char* profile) {
    const std::string text = test::CompiledProgramText(hlsl, profile);
    if (text.empty()) return nullptr;
    auto* program = static_cast<D3D11Program*>(CreateD3D11Program(stage, LabeledString(text, kLabelString)));
    if (program != nullptr) programs_.push_back(program);
    return program != nullptr && program->failed == 0 ? program : nullptr;
  }
  std::vector<D3D11Program*> programs_;
};

// --- What each route draws or computes ---

// Draws or computes on the route's device; gives the drawing device's
// texture to compare (null: the back buffer), or fails.
using RouteWork = void* (*)(RouteDevice& device);

void* DrawScene(RouteDevice& device, const char* name) {
  const test::DeviceScene* scene = test::FindDeviceScene(name);
  EXPECT_NE(scene, nullptr) << name;
  if (scene != nullptr) scene->draw(*device.front);
  return nullptr;
}

// The appending kernel counts 64 entries; the counter becomes the vertex
// count of a draw without vertex data.
void* KernelCountedDraw(RouteDevice& device) {
  RenderDevice& d = *device.front;
  if (!device.SetPrograms(kVertexIdText, kOrangeText)) return nullptr;
  const RasterStateDesc noCulling{0, 0.0f, 0.0f};
  d.SetRasterState(d.CreateRasterState(&noCulling));
  ComputeProgramHandle program = nullptr;
  const std::vector<uint8_t> code = test::AppendingKernel();
  d.CreateComputeProgram(&program, code.data(), static_cast<int32_t>(code.size()));
  EXPECT_NE(program, nullptr);
  StructuredBufferHandle append = 0, arguments = 0;
  RenderDevice::NewStructuredBufferHandle(&append);
  RenderDevice::NewStructuredBufferHandle(&arguments);
  d.CreateStructuredBuffer(append, 64, 4, 2);
  d.CreateStructuredBuffer(arguments, 4, 4, 0x100);
  const uint32_t nothing[4] = {0, 1, 0, 0};
  d.SetStructuredBufferData(arguments, nothing, 16);
  const int32_t none[16] = {};
  StructuredBufferHandle writables[16] = {append};
  const int32_t slots[16] = {0};
  d.SetComputeResources(0, none, none, 0, none, 0, writables, none, 1, writables, none, slots);
  d.DispatchComputeProgram(program, 1, 1, 1);
  d.CopyStructuredBufferCounter(append, arguments, 0);
  const float black[4] = {0, 0, 0, 1};
  d.BeginFrame();
  d.Clear(1 | 2 | 4, black, 1.0f, 0);
  d.DrawWithoutVertexDataIndirect(kTopologyTriangles, arguments, 0);
  d.EndFrame();
  d.ReleaseStructuredBuffer(append);
  d.ReleaseStructuredBuffer(arguments);
  d.DestroyComputeProgram(&program);
  return nullptr;
}

// The texture kernel writes every texel of a random-write render texture.
void* KernelTexture(RouteDevice& device) {
  RenderDevice& d = *device.front;
  constexpr int32_t kSide = 16, kWritable = 9181;
  ComputeProgramHandle program = nullptr;
  const std::vector<uint8_t> code = test::TextureKernel();
  d.CreateComputeProgram(&program, code.data(), static_cast<int32_t>(code.size()));
  EXPECT_NE(program, nullptr);
  TargetSurfaceHandle surface = nullptr;
  d.CreateColorTargetSurface(&surface, kWritable, kSide, kSide, 1, 0, 2, 16);
  EXPECT_NE(surface, nullptr);
  const int32_t none[16] = {};
  const StructuredBufferHandle noBuffers[16] = {};
  const int32_t textures[16] = {kWritable};
  const int32_t words[16] = {kWritableTextureWord};
  d.SetComputeResources(0, none, none, 0, none, 0, noBuffers, none, 1, noBuffers, textures, words);
  d.DispatchComputeProgram(program, kSide / static_cast<int32_t>(test::kTextureKernelSide),
                           kSide / static_cast<int32_t>(test::kTextureKernelSide), 1);
  d.DestroyComputeProgram(&program);
  d.FlushAndWait();
  const D3D11TextureRecord* record = device.real->TextureRecordOf(kWritable);
  return record != nullptr ? record->texture : nullptr;
}

// What the direct picture must show besides: texels of more than one
// colour (a scene drawn, a texture written), or one colour everywhere.
constexpr uint32_t kVaried = 0;
constexpr uint32_t kAnything = 1;
constexpr uint32_t kOrange = test::Rgba(255, 128, 0);

struct WorkCase {
  const char* name;
  RouteWork work;
  uint32_t shows = kVaried;
};
const WorkCase kWork[] = {
    {"clear", [](RouteDevice& d) { return DrawScene(d, "clear"); }, kAnything},
    {"recordedColours",
     [](RouteDevice& d) {
       EXPECT_TRUE(d.SetPrograms(test::kGeometryVertexText, test::kGeometryPixelText));
       return DrawScene(d, "recordedColours");
     }},
    {"dynamicChunks",
     [](RouteDevice& d) {
       EXPECT_TRUE(d.SetPrograms(test::kGeometryVertexText, test::kGeometryPixelText));
       return DrawScene(d, "dynamicChunks");
     }},
    {"texturedQuads",
     [](RouteDevice& d) {
       EXPECT_TRUE(d.SetPrograms(kTexturedVertexText, kTexturedPixelText));
       return DrawScene(d, "texturedQuads");
     }},
    // The triangle of the kernel's vertex count covers the target.
    {"kernelCountedDraw", &KernelCountedDraw, kOrange},
    {"kernelTexture", &KernelTexture},
};

struct QueueCase {
  WorkCase work;
  const char* route;
  int32_t queueFlags;
};
std::vector<QueueCase> QueueCases() {
  std::vector<QueueCase> cases;
  for (const WorkCase& work : kWork) {
    cases.push_back({work, "BehindTheQueue", 0});
    cases.push_back({work, "OnTheRenderThread", kCreateRenderThread});
  }
  return cases;
}

class D3D11QueuedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    SetD3D11RuntimeSeams(D3D11RuntimeSeams{});
    GetGraphicsCapabilities().Construct();
    window_ = test::CreateBedWindow();
    ASSERT_NE(window_, nullptr);
    gLines.clear();
    SetLogLineHook(&RecordLine);
  }
  void TearDown() override {
    SetLogLineHook(nullptr);
    device_.Close();
    ShutdownD3D11Runtime();
    test::RecordD3D11Calls(nullptr);
    if (window_ != nullptr) test::DestroyBedWindow(window_);
    GetGraphicsCapabilities().Construct();
    GetComputeCapabilities() = ComputeCapabilities();
  }
  // What the work leaves on the route's device.
  std::vector<uint32_t> Run(const WorkCase& work, int32_t queueFlags) {
    if (!device_.Open(queueFlags, window_)) {
      ADD_FAILURE() << "no device on the route " << queueFlags;
      return {};
    }
    // The device's description at its creation is no complaint.
    const size_t before = gLines.size();
    void* texture = work.work(device_);
    std::vector<uint32_t> texels = device_.Texels(texture);
    complaints_.insert(complaints_.end(), gLines.begin() + static_cast<std::ptrdiff_t>(before), gLines.end());
    device_.Close();
    return texels;
  }
  void* window_ = nullptr;
  std::vector<std::string> complaints_;  // what the work logged
  // Outlives the device whose calls it records.
  test::D3D11CallScript script_;
  RouteDevice device_;
};

class D3D11QueuedWork : public D3D11QueuedDevice, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(D3D11QueuedWork, LeavesWhatTheDeviceLeavesDirectly) {
  const std::vector<uint32_t> direct = Run(GetParam().work, -1);
  ASSERT_FALSE(direct.empty());
  const std::vector<uint32_t> behind = Run(GetParam().work, GetParam().queueFlags);
  ASSERT_EQ(behind.size(), direct.size());
  size_t differing = 0, first = direct.size();
  for (size_t i = 0; i < direct.size(); ++i) {
    if (behind[i] == direct[i]) continue;
    ++differing;
    if (first == direct.size()) first = i;
  }
  EXPECT_EQ(differing, 0u) << "first at texel " << first << ": " << std::hex << behind[first] << " for "
                           << direct[first];
  const uint32_t shows = GetParam().work.shows;
  bool varied = false;
  size_t other = 0;
  for (const uint32_t texel : direct) {
    varied = varied || texel != direct[0];
    other += texel != shows ? 1 : 0;
  }
  if (shows == kVaried) {
    EXPECT_TRUE(varied) << "nothing drawn or written";
  } else if (shows != kAnything) {
    EXPECT_EQ(other, 0u) << std::hex << direct[0];
  }
  EXPECT_TRUE(complaints_.empty()) << complaints_.front();
}

INSTANTIATE_TEST_SUITE_P(Work, D3D11QueuedWork, ::testing::ValuesIn(QueueCases()),
                         [](const ::testing::TestParamInfo<QueueCase>& info) {
                           return std::string(info.param.work.name) + info.param.route;
                         });

// --- Frames ---

// A plug-in render event that holds the render thread until the test lets
// it go: the frames behind it wait in the ring.
PlatformSemaphore* gGate = nullptr;
void HoldRenderThread(int32_t, void (*)(bool)) {
  if (gGate != nullptr) gGate->Wait();
}

// The render thread is held before it has presented anything: the client
// still begins its second frame (the worker gave the first present's slot
// at its start), and only the third waits for a present.
TEST_F(D3D11QueuedDevice, TheSecondFrameBeginsBeforeTheRenderThreadHasPresentedTheFirst) {
  ASSERT_TRUE(device_.Open(kCreateRenderThread, window_));
  ASSERT_NE(device_.queued, nullptr);
  PlatformSemaphore gate;
  gGate = &gate;
  GraphicsResourceHooks hooks{};
  hooks.forEachPluginRenderEvent = &HoldRenderThread;
  SetGraphicsResourceHooks(&hooks);
  const float black[4] = {0, 0, 0, 1};
  device_.front->IssuePluginEvent(1);
  device_.front->BeginFrame();
  device_.front->Clear(1, black, 1.0f, 0);
  device_.front->EndFrame();
  device_.front->PresentFrame();
  EXPECT_EQ(device_.queued->GetWorker()->GetLastPresentedFrame(), 0) << "held before its first present";
  // The second frame's begin does not wait for the held thread's present:
  // were there no slot, it would wait for ever, so the slot is looked at
  // first (and the thread let go when there is none).
  const bool slot = device_.queued->GetWorker()->PresentSlotsFree() >= 1;
  EXPECT_TRUE(slot) << "the first frame would wait for a present that cannot come";
  if (slot) {
    device_.front->BeginFrame();
    EXPECT_EQ(device_.queued->GetWorker()->GetLastPresentedFrame(), 0) << "begun while the thread is held";
  }
  gate.Signal();
  if (!slot) device_.front->BeginFrame();
  device_.front->Clear(1, black, 1.0f, 0);
  device_.front->EndFrame();
  device_.front->PresentFrame();
  device_.front->BeginFrame();
  device_.front->EndFrame();
  device_.front->FlushAndWait();
  EXPECT_GE(device_.queued->GetWorker()->GetLastPresentedFrame(), 2);
  SetGraphicsResourceHooks(nullptr);
  gGate = nullptr;
}

// --- The display manager's resize ---

// The display manager resizes the swap chain's buffers for a new client
// size with the device claimed (its services' ClaimDevice and
// ReturnDevice around the swap-chain call of the device's registration):
// the resize runs on the claiming thread while the render thread has
// given the device up, and the frames after it draw at the new size.
struct ResizeWitness {
  bool called = false;
  bool onOwner = false;
  int32_t width = 0, height = 0;
  void (*resize)(int32_t, int32_t) = nullptr;
};
ResizeWitness gResize;
void WitnessResize(int32_t width, int32_t height) {
  gResize.called = true;
  gResize.onOwner = IsCurrentThread(GetRenderThreadOwner());
  gResize.width = width;
  gResize.height = height;
  gResize.resize(width, height);
}

TEST_F(D3D11QueuedDevice, TheDisplayManagersResizeReachesTheSwapChainWithTheDeviceClaimed) {
  test::RecordD3D11Calls(&script_);
  ASSERT_TRUE(device_.Open(kCreateRenderThread, window_));
  RenderDevice* previous = GetRenderDevice();
  SetRenderDevice(device_.front);
  const D3D11SwapChainCalls registered = GetD3D11SwapChainCalls();
  ASSERT_NE(registered.resizeSwapChainBuffers, nullptr);
  gResize = ResizeWitness{};
  gResize.resize = registered.resizeSwapChainBuffers;
  D3D11SwapChainCalls witnessed = registered;
  witnessed.resizeSwapChainBuffers = &WitnessResize;
  SetD3D11SwapChainCalls(witnessed);
  EXPECT_FALSE(IsCurrentThread(GetRenderThreadOwner())) << "the render thread owns the device";
  // What the display manager's ResizeClient does for kind 2.
  RenderDevice* device = GetRenderDevice();
  device->ClaimDeviceForThread();
  GetD3D11SwapChainCalls().resizeSwapChainBuffers(64, 48);
  device->ReturnDeviceFromThread();
  SetD3D11SwapChainCalls(registered);
  EXPECT_TRUE(gResize.called);
  EXPECT_TRUE(gResize.onOwner) << "the resize ran without the device";
  EXPECT_EQ(gResize.width, 64);
  EXPECT_FALSE(IsCurrentThread(GetRenderThreadOwner())) << "the device went back to the render thread";
  device->FlushAndWait();
  EXPECT_EQ(test::D3D11CallsAmong(script_.calls, {"ResizeBuffers"}).size(), 1u);
  EXPECT_EQ(device_.real->BackBufferColour().width, 64);
  EXPECT_EQ(device_.real->BackBufferColour().height, 48);
  // The next frame draws into the new buffers.
  device->SetScreenSize(64, 48);
  device->SetViewport(0, 0, 64, 48);
  const float green[4] = {0, 1, 0, 1};
  device->BeginFrame();
  device->Clear(1, green, 1.0f, 0);
  device->EndFrame();
  const std::vector<uint32_t> texels = device_.Texels(nullptr);
  ASSERT_EQ(texels.size(), 64u * 48u);
  EXPECT_EQ(texels[64 * 47 + 63], test::Rgba(0, 255, 0));
  SetRenderDevice(previous);
}

}  // namespace
}  // namespace orrery::gfx_test::d3d11_queued_device_tests
