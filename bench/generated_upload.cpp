// The generation job manager's hand-over to the device, on the desktop
// OpenGL device (Mesa, SDL's offscreen driver): 200 finished jobs of one
// 256 x 256 DXT5 image each with its full chain; each JobManager::Collect
// uploads exactly 40 of them (checked), against 40 direct LoadTexture2DData
// calls of the same images on the same device (goal at most 1.1x). The peer
// uploads what ours does: the generated picture's DXT5 chain (the stand-in's
// uniform colour through the same block encoder), the next 40 of 200
// buffers of its own into the next 40 of 200 textures of its own that were
// made by a first upload, as ours re-specifies 40 of the materials' 200
// textures from 40 of the 200 jobs' images at each Collect (uploading into
// 40 textures only, from one buffer, made the peer about twice as fast: the
// device's copies of 200 textures do not stay in the caches as 40 do). Then the
// cost of a Collect with nothing finished and 100 animated materials fed
// their time (their changes queued), reported per material.
//
// The manager runs without its worker: the benchmark generates the jobs
// itself (outside the timed part) with JobManager::WorkerTurn.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PeerMedian.h"
#include "app/display/OpenGLDeviceServices.h"
#include "content/ContentToolStartup.h"
#include "content/MaterialPackageBuilder.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/time/RealtimeClock.h"
#include "gfx/gl/opengl/OpenGLRenderDevice.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorPackageAsset.h"
#include "procedural/JobManager.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/DxtCodec.h"
#include "texture/TextureFormat.h"

namespace orrery {
namespace {

constexpr int kMaterials = 200;
constexpr int kAnimated = 100;

uint32_t Bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

double gNow = 1000.0;
RealtimeClock gClock{[](void*) { return gNow; }, nullptr, nullptr};

// A 256 x 256 uniform colour from a program reading input 200.
std::vector<uint8_t> PackageBytes() {
  content::PackageDataWriter data;
  data.Words({0});
  content::ValueGraphDescription graph;
  content::ValueGraphNodeDescription read;
  read.op = 2;
  read.type = 4;
  read.value[0] = 200;
  graph.nodes = {read};
  uint32_t programAt = 0;
  std::string error;
  data.ValueGraph(graph, programAt, error);
  content::PackageDescription description;
  content::PackageIndexDescription record;
  record.outputUids = {100};
  record.inputs = {{0, 200}};
  content::PackageGraphDescription g;
  g.nodeRecords = {{content::NodeHeaderWord(13, 8, 8, 2u << 24), programAt}};
  g.outputs = {{0, 0, 0}};
  g.inputDefaults = {Bits(0.5f)};
  record.graphs = {g};
  description.records = {record};
  description.data = data.bytes;
  std::vector<uint8_t> image;
  content::BuildMaterialPackage(description, image, nullptr, error);
  return image;
}

struct Stage {
  bool available = false;
  OpenGLRenderDevice* gl = nullptr;
  GeneratorPackageAsset* package = nullptr;
  std::vector<GeneratedMaterial*> materials;
  std::vector<GeneratedMaterial*> animated;
  // The peer's copies: the image in 40 buffers and 200 texture ids of its
  // own, uploaded 40 at a time in turn.
  std::vector<std::vector<uint8_t>> images;
  std::vector<int32_t> peerIds;
  size_t nextPeer = 0;
  bool peerMade = false;
};

GeneratedMaterial* MakeMaterial(Stage& s, bool animated) {
  auto* texture = ProduceObjectOfClass<GeneratedTexture>();
  texture->Reset();
  texture->SetOutputUid(uint64_t{100} << 32 | 100);
  texture->SetFormatChoice(0);  // DXT5
  texture->RefreshFormat();
  auto* material = ProduceObjectOfClass<GeneratedMaterial>();
  material->Reset();
  material->PackageRef().instanceId = s.package->GetInstanceId();
  material->TextureRefs().push_back(ObjectRef{texture->GetInstanceId()});
  {
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput amount;
    amount.name = "amount";
    amount.uid = 200;
    amount.affectedOutputs = {100};
    material->Inputs().push_back(amount);
    if (animated) {
      GeneratedMaterialInput clock;
      clock.name = procedural_names::kTimeInputName;
      clock.uid = 200;
      clock.affectedOutputs = {100};
      material->Inputs().push_back(clock);
    }
  }
  if (animated) {
    material->SetFlagBits(kMaterialAnimated);
    material->SetUpdateRate(1);
  }
  material->ResolveTextures(false);
  return material;
}

Stage* GetStage() {
  static Stage* made = []() -> Stage* {
    static Stage s;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    EnsureContentObjectModel();
    SetRealtimeClock(&gClock);
    InstallOpenGLDeviceServices();
    s.gl = static_cast<OpenGLRenderDevice*>(CreateOpenGLRenderDevice());
    if (s.gl == nullptr) return nullptr;
    SetRenderDevice(s.gl);
    JobManager::CreateSingletonWithoutWorker();
    s.package = ProduceObjectOfClass<GeneratorPackageAsset>();
    s.package->Reset();
    for (uint8_t b : PackageBytes()) s.package->MutablePackageData().PushBack(b);
    for (int i = 0; i < kMaterials; ++i) {
      s.materials.push_back(MakeMaterial(s, false));
      JobManager::RegisterForLinking(s.materials.back());
    }
    while (JobManager::PendingLinkCount() != 0) {
      gNow += 1.0;
      JobManager::Collect(false);
      JobManager::LinkPendingBatch();
    }
    s.available = true;
    return &s;
  }();
  return made;
}

// Fills `finished` with one job per material (outside the timed part): a
// changed input, so that each regenerates an image of the size it has on
// the device (an upload without a resize, as in the player).
void FinishAll(Stage& s) {
  static float amount = 0.25f;
  amount = amount > 0.5f ? 0.25f : amount + 0.125f;
  for (GeneratedMaterial* material : s.materials) {
    material->SetFloat("amount", amount);
    material->RebuildTextures();
  }
  while (JobManager::QueuedCount() != 0) JobManager::WorkerTurn();
}

bench::PeerFigures gPeer;

double Nanoseconds(benchmark::State& state, double seconds) {
  return seconds * 1e9 / static_cast<double>(state.iterations());
}

void BM_DirectUploads(benchmark::State& state) {
  Stage* s = GetStage();
  if (s == nullptr) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  if (!s->peerMade) {
    // The bytes of one generated image with its chain: the stand-in's
    // uniform colour, each level DXT5 through the block encoder.
    std::vector<uint8_t> image;
    for (int side = 256;; side /= 2) {
      const std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4, 96);
      const size_t at = image.size();
      image.resize(at + static_cast<size_t>((side + 3) / 4) * ((side + 3) / 4) * 16);
      EncodeDXTImage(side, side, rgba.data(), image.data() + at, true, kDxtQualityNormal);
      if (side == 1) break;
    }
    s->images.assign(kMaterials, image);
    for (int i = 0; i < kMaterials; ++i) {
      int32_t id = 0;
      s->gl->CreateTextureId(&id);
      s->peerIds.push_back(id);
      s->gl->LoadTexture2DData(id, 2, image.data(), static_cast<int32_t>(image.size()), 256, 256, kFormatDXT5, 9, 1,
                               0, 0, 0);
    }
    s->peerMade = true;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
      const size_t next = s->nextPeer++ % s->peerIds.size();
      const std::vector<uint8_t>& image = s->images[next];
      s->gl->LoadTexture2DData(s->peerIds[next], 2, image.data(), static_cast<int32_t>(image.size()), 256, 256,
                               kFormatDXT5, 9, 0, 0, 0, 0);
    }
    s->gl->FlushAndWait();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gPeer.Add(Nanoseconds(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_CollectForty(benchmark::State& state) {
  Stage* s = GetStage();
  if (s == nullptr) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    if (JobManager::FinishedCount() < 40) {
      state.PauseTiming();
      FinishAll(*s);
      state.ResumeTiming();
    }
    const size_t before = JobManager::FinishedCount();
    const auto start = std::chrono::steady_clock::now();
    JobManager::Collect(false);
    s->gl->FlushAndWait();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (before - JobManager::FinishedCount() != 40) state.SkipWithError("a Collect did not upload exactly 40 jobs");
  }
  state.counters["x_direct"] = gPeer.RatioOf(Nanoseconds(state, seconds));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_CollectAnimatedPerMaterial(benchmark::State& state) {
  Stage* s = GetStage();
  if (s == nullptr) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  while (JobManager::FinishedCount() != 0) JobManager::Collect(false);
  if (s->animated.empty()) {
    for (int i = 0; i < kAnimated; ++i) {
      s->animated.push_back(MakeMaterial(*s, true));
      JobManager::RegisterMaterial(s->animated.back());
      JobManager::RegisterForLinking(s->animated.back());
    }
    while (JobManager::PendingLinkCount() != 0) {
      gNow += 1.0;
      JobManager::Collect(false);
      JobManager::LinkPendingBatch();
    }
  }
  double seconds = 0.0;
  for (auto _ : state) {
    gNow += 0.1;  // a frame later than every material's step
    const auto start = std::chrono::steady_clock::now();
    JobManager::Collect(false);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ns_per_material"] = Nanoseconds(state, seconds) / kAnimated;
  state.counters["load_average"] = bench::LoadAverage();
}

BENCHMARK(BM_DirectUploads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectForty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectAnimatedPerMaterial)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
