// The generation job manager with the real linker and the stand-in
// generator: process options and budgets as tables, link batches on a fake
// clock, shared engine handles, the queues' edge cases, the 40-job upload
// limit, and the worker thread with input changes from another thread.
// Most tests make the manager without its worker and take the worker's
// turns themselves (JobManager::WorkerTurn), so that every step is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "content/ContentToolStartup.h"
#include "content/MaterialPackageBuilder.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "core/objects/ReportCapture.h"
#include "core/objects/RuntimePlayState.h"
#include "core/time/RealtimeClock.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorEntryPoints.h"
#include "procedural/GeneratorPackageAsset.h"
#include "procedural/JobManager.h"
#include "procedural/MaterialLinking.h"
#include "procedural/generator/GeneratorEngine.h"
#include "procedural/generator/StandInGenerator.h"
#include "render/device/GraphicsCapabilities.h"
#include "shader/assets/MaterialAsset.h"
#include "render/device/RecordingRenderDevice.h"
#include "render/device/RenderDeviceFrontEnd.h"
#include "texture/ImageTexture.h"
#include "texture/TextureFormat.h"

namespace orrery::procedural_test::job_manager_tests {
namespace {

using orrery::testing::ReportCapture;

uint32_t Bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// A clock the tests move.
struct FakeClock {
  double now = 100.0;
  RealtimeClock clock{[](void* self) { return static_cast<FakeClock*>(self)->now; }, nullptr, nullptr};
  FakeClock() {
    clock.context = this;
    SetRealtimeClock(&clock);
  }
  ~FakeClock() { SetRealtimeClock(nullptr); }
};

// A package: a uniform colour whose colour comes from a program reading
// float input 200 (output 100), and a constant colour (output 101); float
// input 201 is read by nothing.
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
  record.outputUids = {100, 101};
  record.inputs = {{0, 200}, {0, 201}};
  content::PackageGraphDescription g;
  g.nodeRecords = {{content::NodeHeaderWord(13, 2, 2, 2u << 24), programAt},
                   {content::NodeHeaderWord(13, 2, 2, 1u << 24), Bits(0.1f), Bits(0.2f), Bits(0.3f), Bits(1.0f)}};
  g.outputs = {{0, 0, 0}, {0, 0, 1}};
  g.inputDefaults = {Bits(0.5f), Bits(0.0f)};
  record.graphs = {g};
  description.records = {record};
  description.data = data.bytes;
  std::vector<uint8_t> image;
  EXPECT_TRUE(content::BuildMaterialPackage(description, image, nullptr, error)) << error;
  return image;
}

class CountingDevice : public orrery::testing::RecordingRenderDevice {
 public:
  void LoadTexture2DData(int32_t id, int32_t, const void* data, int32_t, int32_t width, int32_t height, int32_t,
                         int32_t, int32_t, int32_t, int32_t, int32_t) override {
    ++loads;
    if (width > 1 && data != nullptr) lastFirstByte[id] = static_cast<const uint8_t*>(data)[1];
    lastWidth = width;
    (void)height;
  }
  int loads = 0;
  int32_t lastWidth = 0;
  std::map<int32_t, uint8_t> lastFirstByte;
};

class JobManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureContentObjectModel();
    GraphicsCapabilities& caps = GetGraphicsCapabilities();
    savedCaps_ = caps;
    caps.maxTextureSize = 4096;
    caps.textureFormatSupport[kFormatARGB32] = 1;
    caps.textureFormatSupport[kFormatDXT5] = 1;
    device = new CountingDevice;
    SetRenderDevice(device);
    JobManager::CreateSingletonWithoutWorker();
    package = Make<GeneratorPackageAsset>();
    const std::vector<uint8_t> bytes = PackageBytes();
    for (uint8_t b : bytes) package->MutablePackageData().PushBack(b);
  }
  void TearDown() override {
    for (size_t i = owned_.size(); i-- > 0;) DestroyObjectAndFree(owned_[i]);
    JobManager::DestroySingleton();
    SetRenderDevice(nullptr);
    delete device;
    GetGraphicsCapabilities() = savedCaps_;
    SetRuntimePlaying(false);
  }
  template <class T>
  T* Make() {
    T* object = ProduceObjectOfClass<T>();
    object->Reset();
    owned_.push_back(object);
    return object;
  }
  // A material of the package with input "amount" (uid 200, affecting 100)
  // and one ARGB texture of output `output`.
  GeneratedMaterial* Material(uint32_t output = 100, int32_t loadBehaviour = 1) {
    auto* texture = Make<GeneratedTexture>();
    texture->SetOutputUid(uint64_t{output} << 32 | output);
    texture->SetFormatChoice(1);
    texture->RefreshFormat();
    auto* material = Make<GeneratedMaterial>();
    material->SetName(("material " + std::to_string(++made_)).c_str());
    material->PackageRef().instanceId = package->GetInstanceId();
    material->TextureRefs().push_back(ObjectRef{texture->GetInstanceId()});
    material->SetLoadBehaviour(loadBehaviour);
    {
      PlatformMutexLock hold(GeneratedInputLock());
      GeneratedMaterialInput amount;
      amount.name = "amount";
      amount.uid = 200;
      amount.kind = 0;
      amount.value[0] = 0.25f;
      amount.affectedOutputs = {100};
      material->Inputs().push_back(amount);
    }
    material->ResolveTextures(false);
    EXPECT_FALSE(material->IsFailed());
    return material;
  }
  // Passes the link timer's threshold (one Collect after the clock moved).
  void PassTimer() {
    clock.now += 1.0;
    JobManager::Collect(false);
  }
  FakeClock clock;
  CountingDevice* device = nullptr;
  GeneratorPackageAsset* package = nullptr;
  std::vector<ObjectBase*> owned_;
  GraphicsCapabilities savedCaps_;
  int made_ = 0;
};

// --- Options and budgets ---------------------------------------------------------------

struct OptionsCase {
  const char* name;
  int32_t mode, processors;
  int32_t coresAllowed;
};

class JobManagerOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(JobManagerOptions, MarkTheCoresTheModeAllowsAndCarryTheBudget) {
  const OptionsCase& c = GetParam();
  generator::EngineProcessOptions options;
  FillProcessOptions(c.mode, c.processors, 0x12345678u, options);
  for (size_t at = 0; at < sizeof options.bytes; ++at) {
    if (at >= generator::kOptionsCoreBytesAt && at < generator::kOptionsCoreBytesAt + 32) {
      const int32_t core = static_cast<int32_t>(at - generator::kOptionsCoreBytesAt);
      EXPECT_EQ(options.bytes[at], core < c.coresAllowed ? 9 : 1) << "core " << core;
    } else if (at >= generator::kOptionsBudgetAt && at < generator::kOptionsBudgetAt + 4) {
      continue;
    } else {
      EXPECT_EQ(options.bytes[at], 0) << "byte " << at;
    }
  }
  uint32_t budget = 0;
  std::memcpy(&budget, options.bytes + generator::kOptionsBudgetAt, 4);
  EXPECT_EQ(budget, 0x12345678u);
}

INSTANTIATE_TEST_SUITE_P(Modes, JobManagerOptions,
                         ::testing::Values(OptionsCase{"HalfOfOneProcessor", 2, 1, 1},
                                           OptionsCase{"HalfOfSix", 2, 6, 3},
                                           OptionsCase{"NoProcessorsCountAsOne", 2, 0, 1},
                                           OptionsCase{"ModeZeroAll", 0, 1, 32},
                                           OptionsCase{"ModeThreeAll", 3, 64, 32},
                                           OptionsCase{"ModeOneCoreZero", 1, 16, 1},
                                           OptionsCase{"OutsideTheModesAsModeOne", 9, 16, 1}),
                         [](const ::testing::TestParamInfo<OptionsCase>& info) { return info.param.name; });

TEST(JobManagerBudget, LevelsGiveTheirBytesAndOtherLevelsDependOnGenerating) {
  EXPECT_EQ(CacheBudgetOfLevel(0, true), 0x8000000u);
  EXPECT_EQ(CacheBudgetOfLevel(1, false), 0x10000000u);
  EXPECT_EQ(CacheBudgetOfLevel(2, true), 0x20000000u);
  EXPECT_EQ(CacheBudgetOfLevel(3, true), 0u);
  EXPECT_EQ(CacheBudgetOfLevel(4, false), 1u);
  EXPECT_EQ(CacheBudgetOfLevel(4, true), 0x8000000u);
  EXPECT_EQ(CacheBudgetOfLevel(-1, true), 0x8000000u);
}

TEST_F(JobManagerTest, ProcessingModesSetTheWorkersPriority) {
  EXPECT_EQ(JobManager::GetProcessingMode(), 1);
  EXPECT_EQ(JobManager::WorkerPriority(), kThreadPriorityLowest);
  for (int32_t mode : {2, 3}) {
    JobManager::SetProcessingMode(mode);
    EXPECT_EQ(JobManager::WorkerPriority(), kThreadPriorityNormal) << mode;
  }
  for (int32_t mode : {0, 1, 7}) {
    JobManager::SetProcessingMode(mode);
    EXPECT_EQ(JobManager::WorkerPriority(), kThreadPriorityLowest) << mode;
    EXPECT_EQ(JobManager::GetProcessingMode(), mode);
  }
}

// --- Linking and generating ------------------------------------------------------------

TEST_F(JobManagerTest, ABatchStartsOnlyOnceTheTimerPassesItsThresholdThenGeneratesAndUploads) {
  GeneratedMaterial* material = Material();
  JobManager::RegisterForLinking(material);
  EXPECT_TRUE(JobManager::IsMaterialBusy(material));
  // The clock has not moved: no batch, however many turns.
  JobManager::Collect(false);
  for (int turn = 0; turn < 5; ++turn) JobManager::WorkerTurn();
  EXPECT_EQ(material->GetEngineHandleRecord(), nullptr);
  // Time since the previous Collect, not since the manager was made: a
  // hundredth of a second at a time never reaches the threshold...
  for (int frame = 0; frame < 3; ++frame) {
    clock.now += 0.01;
    JobManager::Collect(false);
    JobManager::WorkerTurn();
  }
  EXPECT_EQ(material->GetEngineHandleRecord(), nullptr);
  // ...and a longer frame does.
  PassTimer();
  JobManager::WorkerTurn();  // links, requests the first generation, generates it
  ASSERT_NE(material->GetEngineHandleRecord(), nullptr);
  EXPECT_EQ(material->GetEngineHandleRecord()->users, 1);
  EXPECT_EQ(JobManager::PendingLinkCount(), 0u);
  EXPECT_EQ(JobManager::FinishedCount(), 1u);
  const int loadsBefore = device->loads;
  JobManager::Collect(false);
  EXPECT_EQ(device->loads, loadsBefore + 1);
  GeneratedTexture* texture = material->Textures()[0];
  EXPECT_EQ(texture->UploadState(), 4);
  EXPECT_EQ(texture->Uploaded()[0], 4);
  // ARGB bytes: the red of the input's 0.25 (the program's value in every lane).
  EXPECT_EQ(device->lastFirstByte[texture->GetTextureId()], 64);
  EXPECT_TRUE(JobManager::IsIdle());
}

TEST_F(JobManagerTest, TwentyFiveMaterialsLinkAsTwentyThenFiveSharingOneHandlePerBatch) {
  std::vector<GeneratedMaterial*> materials;
  for (int i = 0; i < 25; ++i) materials.push_back(Material(i % 2 == 0 ? 100 : 101));
  for (GeneratedMaterial* material : materials) JobManager::RegisterForLinking(material);
  PassTimer();
  JobManager::LinkPendingBatch();
  EXPECT_EQ(JobManager::PendingLinkCount(), 5u);
  SharedEngineHandle* first = materials[0]->GetEngineHandleRecord();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->users, 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(materials[i]->GetEngineHandleRecord(), first) << i;
  // The renumbered uids of the later materials were followed: each texture
  // names a composed output of the shared handle, all different.
  std::set<uint32_t> engineUids;
  for (int i = 0; i < 20; ++i) engineUids.insert(materials[i]->Textures()[0]->EngineUid());
  EXPECT_EQ(engineUids.size(), 20u);
  // The next batch waits for the timer again.
  JobManager::LinkPendingBatch();
  EXPECT_EQ(JobManager::PendingLinkCount(), 5u);
  PassTimer();
  JobManager::LinkPendingBatch();
  EXPECT_EQ(JobManager::PendingLinkCount(), 0u);
  SharedEngineHandle* second = materials[20]->GetEngineHandleRecord();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->users, 5);
  // Every material generates its own picture from the shared handle.
  JobManager::WaitUntilIdle(nullptr);
  for (GeneratedMaterial* material : materials) EXPECT_EQ(material->Textures()[0]->UploadState(), 4);
}

TEST_F(JobManagerTest, AMaterialWhoseInputTheBatchLacksFailsWhileTheOthersKeepTheHandle) {
  GeneratedMaterial* good = Material();
  GeneratedMaterial* bad = Material();
  {
    PlatformMutexLock hold(GeneratedInputLock());
    bad->Inputs()[0].uid = 999;
  }
  JobManager::RegisterForLinking(good);
  JobManager::RegisterForLinking(bad);
  ReportCapture reports;
  PassTimer();
  JobManager::LinkPendingBatch();
  EXPECT_TRUE(bad->IsFailed());
  EXPECT_EQ(bad->GetEngineHandleRecord(), nullptr);
  EXPECT_EQ(reports.CountContaining(bad->GetName()), 1u);
  ASSERT_NE(good->GetEngineHandleRecord(), nullptr);
  EXPECT_EQ(good->GetEngineHandleRecord()->users, 1);
  // A failed material is never linked, queued or given changes again.
  JobManager::RegisterForLinking(bad);
  JobManager::RequestGeneration(bad);
  EXPECT_FALSE(JobManager::IsMaterialBusy(bad));
}

TEST_F(JobManagerTest, AChangeWithoutARequestIsDroppedByCollectAndTwoChangesKeepTheLater) {
  GeneratedMaterial* material = Material();
  JobManager::RegisterForLinking(material);
  PassTimer();
  JobManager::WorkerTurn();
  JobManager::Collect(false);
  ASSERT_TRUE(JobManager::IsIdle());
  material->SetFloat("amount", 0.75f);
  EXPECT_EQ(material->GetFloat("amount"), 0.25f);
  EXPECT_EQ(JobManager::PendingChangesCount(), 1u);
  EXPECT_FALSE(JobManager::IsMaterialBusy(material));  // only a pending change
  JobManager::Collect(false);
  EXPECT_EQ(JobManager::PendingChangesCount(), 0u);
  JobManager::WaitUntilIdle(nullptr);
  EXPECT_EQ(material->GetFloat("amount"), 0.25f);
  // Two changes before the worker starts the job: the later wins.
  material->SetFloat("amount", 0.5f);
  material->SetFloat("amount", 1.0f);
  material->RebuildTextures();
  EXPECT_EQ(JobManager::QueuedCount(), 1u);
  EXPECT_TRUE(JobManager::IsMaterialBusy(material));
  JobManager::WorkerTurn();
  EXPECT_EQ(material->GetFloat("amount"), 1.0f);
  JobManager::Collect(false);
  EXPECT_EQ(device->lastFirstByte[material->Textures()[0]->GetTextureId()], 255);
}

TEST_F(JobManagerTest, FiftyFinishedJobsUploadAsFortyThenTen) {
  std::vector<GeneratedMaterial*> materials;
  for (int i = 0; i < 50; ++i) materials.push_back(Material());
  for (GeneratedMaterial* material : materials) JobManager::RegisterForLinking(material);
  for (int batch = 0; batch < 3; ++batch) {
    PassTimer();
    JobManager::LinkPendingBatch();
  }
  // Collect's own uploads are counted from here: run every job first.
  while (JobManager::QueuedCount() != 0) JobManager::WorkerTurn();
  ASSERT_EQ(JobManager::FinishedCount(), 50u);
  const int before = device->loads;
  JobManager::Collect(false);
  EXPECT_EQ(device->loads - before, 40);
  EXPECT_EQ(JobManager::FinishedCount(), 10u);
  JobManager::Collect(false);
  EXPECT_EQ(device->loads - before, 50);
  EXPECT_TRUE(JobManager::IsIdle());
}

TEST_F(JobManagerTest, RequestsWithoutAHandleRegisterForLinkingAndMarkTheRequestWhilePlayingWithBehaviourZero) {
  GeneratedMaterial* material = Material(100, 0);
  SetRuntimePlaying(true);
  JobManager::RequestGeneration(material);
  EXPECT_NE(material->Flags() & kMaterialGenerationRequested, 0u);
  EXPECT_EQ(JobManager::PendingLinkCount(), 1u);
  // Behaviour 0 while playing: after linking a generation follows only
  // because it was asked for.
  PassTimer();
  JobManager::LinkPendingBatch();
  EXPECT_EQ(JobManager::QueuedCount(), 1u);
  GeneratedMaterial* quiet = Material(100, 0);
  JobManager::RegisterForLinking(quiet);
  PassTimer();
  JobManager::LinkPendingBatch();
  ASSERT_NE(quiet->GetEngineHandleRecord(), nullptr);
  EXPECT_EQ(JobManager::QueuedCount(), 1u);
}

TEST_F(JobManagerTest, RemovingAPackageRemovesItsMaterialsQueuedJobsWithoutRunningThem) {
  GeneratedMaterial* material = Material();
  JobManager::RegisterForLinking(material);
  PassTimer();
  JobManager::LinkPendingBatch();
  ASSERT_EQ(JobManager::QueuedCount(), 1u);
  JobManager::RemovePackage(package);
  EXPECT_EQ(JobManager::QueuedCount(), 0u);
  EXPECT_TRUE(JobManager::IsIdle());
  EXPECT_EQ(material->Textures()[0]->Uploaded()[0], 0);  // never generated
}

// A material whose reserved input is pinned: applying a change of it lets
// the handle go and queues a re-link that the worker's next turn runs
// alone, ahead of the timer; the material is busy until then and its
// changes apply at once.
TEST_F(JobManagerTest, SettingAPinnedReservedInputRelinksTheMaterialAloneOnTheWorkersNextTurn) {
  GeneratedMaterial* pinned = Material();
  GeneratedMaterial* other = Material();
  {
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput seed;
    seed.name = procedural_names::kReservedInputSeed;
    seed.uid = 201;
    pinned->Inputs().push_back(seed);
  }
  pinned->SetFlagBits(kMaterialPinnedReservedInputs);
  JobManager::RegisterForLinking(pinned);
  JobManager::RegisterForLinking(other);
  PassTimer();
  JobManager::LinkPendingBatch();
  SharedEngineHandle* batch = pinned->GetEngineHandleRecord();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->users, 2);
  while (JobManager::QueuedCount() != 0) JobManager::WorkerTurn();
  JobManager::Collect(false);

  // The change travels with the material's job; the worker applies it.
  pinned->SetFloat(procedural_names::kReservedInputSeed, 3.0f);
  EXPECT_NE(pinned->Flags() & kMaterialPinnedReservedInputs, 0u);
  pinned->RebuildTextures();
  JobManager::WorkerTurn();
  EXPECT_EQ(pinned->Flags() & kMaterialPinnedReservedInputs, 0u);
  EXPECT_EQ(pinned->GetEngineHandleRecord(), nullptr);
  EXPECT_EQ(other->GetEngineHandleRecord()->users, 1);
  EXPECT_TRUE(JobManager::IsMaterialBusy(pinned));
  pinned->SetFloat("amount", 0.5f);  // no handle: applied at once
  EXPECT_EQ(pinned->GetFloat("amount"), 0.5f);
  // No Collect has moved the timer: the re-link does not wait for it.
  JobManager::WorkerTurn();
  SharedEngineHandle* alone = pinned->GetEngineHandleRecord();
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->users, 1);
  EXPECT_NE(alone, other->GetEngineHandleRecord());
  JobManager::WaitUntilIdle(nullptr);
  EXPECT_FALSE(pinned->IsFailed());
  EXPECT_EQ(pinned->Textures()[0]->UploadState(), 4);
}

// A renderer's own copy of a generated material: without the pinned flag,
// with its textures still to be copied and the default update rate; its
// first rebuild gives it textures of its own and links it, after which its
// pictures change without changing the source's.
TEST_F(JobManagerTest, ARuntimeCopyGetsTexturesOfItsOwnAtItsFirstRebuildAndGeneratesApart) {
  GeneratedMaterial* source = Material();
  source->SetFlagBits(kMaterialPinnedReservedInputs);
  source->SetUpdateRate(7);
  JobManager::RegisterForLinking(source);
  PassTimer();
  JobManager::WaitUntilIdle(nullptr);
  GeneratedTexture* sourceTexture = source->Textures()[0];
  ASSERT_EQ(sourceTexture->UploadState(), 4);
  const uint8_t sourceRed = device->lastFirstByte[sourceTexture->GetTextureId()];

  // Any object stands for the renderer that owns the copy.
  ObjectBase* renderer = Make<GeneratorPackageAsset>();
  MaterialAsset* made = MaterialAsset::CreateInstanceCopy(source, renderer, true);
  ASSERT_NE(made, nullptr);
  owned_.push_back(made);
  ASSERT_EQ(made->GetClassId(), GeneratedMaterial::kClassId);
  auto* copy = static_cast<GeneratedMaterial*>(made);
  EXPECT_EQ(copy->Flags() & kMaterialPinnedReservedInputs, 0u);
  EXPECT_NE(copy->Flags() & kMaterialNeedsTextureCopies, 0u);
  EXPECT_NE(copy->Flags() & kMaterialRuntimeCopy, 0u);
  EXPECT_EQ(copy->GetUpdateRate(), 42);
  EXPECT_EQ(copy->GetFloat("amount"), 0.25f);

  copy->SetFloat("amount", 1.0f);
  copy->RebuildTextures();
  EXPECT_EQ(copy->Flags() & kMaterialNeedsTextureCopies, 0u);
  ASSERT_EQ(copy->Textures().size(), 1u);
  GeneratedTexture* own = copy->Textures()[0];
  ASSERT_NE(own, nullptr);
  owned_.push_back(own);
  EXPECT_NE(own, sourceTexture);
  EXPECT_EQ(own->OriginalUid(), sourceTexture->OriginalUid());
  EXPECT_TRUE(JobManager::IsMaterialBusy(copy));  // waiting for its link
  PassTimer();
  JobManager::WaitUntilIdle(nullptr);
  ASSERT_NE(copy->GetEngineHandleRecord(), nullptr);
  EXPECT_EQ(own->UploadState(), 4);
  EXPECT_EQ(device->lastFirstByte[own->GetTextureId()], 255);
  EXPECT_EQ(device->lastFirstByte[sourceTexture->GetTextureId()], sourceRed);
}

// Two textures of one material, one of an output the input affects: a
// change of the input regenerates and uploads that texture alone.
TEST_F(JobManagerTest, AChangedInputRegeneratesOnlyTheTexturesItAffects) {
  GeneratedMaterial* material = Material(100);
  auto* constant = Make<GeneratedTexture>();
  constant->SetOutputUid(uint64_t{101} << 32 | 101);
  constant->SetFormatChoice(1);
  constant->RefreshFormat();
  material->TextureRefs().push_back(ObjectRef{constant->GetInstanceId()});
  material->ResolveTextures(false);
  ASSERT_EQ(material->Textures().size(), 2u);
  JobManager::RegisterForLinking(material);
  PassTimer();
  JobManager::WaitUntilIdle(nullptr);
  GeneratedTexture* affected = material->Textures()[0];
  ASSERT_EQ(affected->UploadState(), 4);
  ASSERT_EQ(constant->UploadState(), 4);
  EXPECT_EQ(device->lastFirstByte[affected->GetTextureId()], 64);
  EXPECT_EQ(device->lastFirstByte[constant->GetTextureId()], 26);  // 0.1 x 255
  device->lastFirstByte.clear();
  const int before = device->loads;
  material->SetFloat("amount", 0.5f);
  material->RebuildTextures();
  JobManager::WaitUntilIdle(nullptr);
  EXPECT_EQ(device->loads, before + 1);
  EXPECT_EQ(device->lastFirstByte[affected->GetTextureId()], 128);
  EXPECT_EQ(device->lastFirstByte.count(constant->GetTextureId()), 0u);
}

// An animated material fed a new time at every Collect while the worker
// does not keep up: its changes merge into its one queued job.
TEST_F(JobManagerTest, AnAnimatedMaterialSlowerThanItsUpdateRateNeverHasMoreThanOneJob) {
  GeneratedMaterial* material = Material();
  {
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput time;
    time.name = procedural_names::kTimeInputName;
    time.uid = 200;
    time.affectedOutputs = {100};
    material->Inputs().push_back(time);
  }
  material->SetFlagBits(kMaterialAnimated);
  JobManager::RegisterMaterial(material);
  JobManager::RegisterForLinking(material);
  PassTimer();
  JobManager::LinkPendingBatch();
  ASSERT_NE(material->GetEngineHandleRecord(), nullptr);
  for (int frame = 0; frame < 10; ++frame) {
    clock.now += 0.1;  // beyond the update rate's step every time
    JobManager::Collect(false);
    EXPECT_EQ(JobManager::QueuedCount(), 1u) << frame;
    EXPECT_EQ(JobManager::PendingChangesCount(), 0u) << frame;
  }
  JobManager::WorkerTurn();
  EXPECT_FLOAT_EQ(material->GetFloat(procedural_names::kTimeInputName), static_cast<float>(clock.now));
  EXPECT_EQ(JobManager::FinishedCount(), 1u);
}

// The pass's edge cases on a linked, generated material: nothing changed
// runs nothing; a change whose outputs the material lacks runs nothing;
// KeepCached sends the caching hint at every pass (none with bit 0x1) and
// alone never makes the generator run.
TEST_F(JobManagerTest, APassWithNothingToComputeRunsNothingAndCachingHintsFollowTheFlags) {
  GeneratedMaterial* material = Material();
  JobManager::RegisterForLinking(material);
  PassTimer();
  JobManager::WaitUntilIdle(nullptr);
  generator::GeneratorHandle* handle = material->GetEngineHandle();
  ASSERT_NE(handle, nullptr);
  int32_t index = -1;
  {
    PlatformMutexLock hold(GeneratedInputLock());
    index = material->Inputs()[0].engineIndex;
  }
  ASSERT_GE(index, 0);
  EXPECT_FALSE(material->Generate());
  EXPECT_EQ(generator::StandInNodesComputed(handle), 0u);
  // A changed input affecting no output of the material.
  {
    PlatformMutexLock hold(GeneratedInputLock());
    material->Inputs()[0].affectedOutputs = {555};
  }
  GeneratedInputValue value;
  value.value[0] = 0.9f;
  material->SetInputValue("amount", value);
  EXPECT_FALSE(material->Generate());
  // KeepCached: a hint at every pass, and still nothing runs.
  material->SetInputCached("amount", true);
  const uint32_t hints = generator::StandInCachingHints(handle, static_cast<uint32_t>(index));
  EXPECT_FALSE(material->Generate());
  EXPECT_FALSE(material->Generate());
  EXPECT_EQ(generator::StandInCachingHints(handle, static_cast<uint32_t>(index)), hints + 2);
  {
    PlatformMutexLock hold(GeneratedInputLock());
    material->Inputs()[0].inputFlags |= kInputNoCachingHint;
  }
  EXPECT_FALSE(material->Generate());
  EXPECT_EQ(generator::StandInCachingHints(handle, static_cast<uint32_t>(index)), hints + 2);
  // A never-uploaded texture is queued by the first call: it runs.
  material->Textures()[0]->ForgetUpload();
  EXPECT_TRUE(material->Generate());
}

// The generator's requests for an image input, answered from the texture
// bound to it: the size and format asked, the picture flipped (first row
// last), the 16-bit copy of each byte times 257; white without a texture,
// red after a failed read; other codes refused.
class ImageInputs : public JobManagerTest {
 protected:
  void SetUp() override {
    JobManagerTest::SetUp();
    material = Material();
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput picture;
    picture.name = "picture";
    picture.kind = kKindImage;
    picture.widget = kWidgetImage;
    picture.engineIndex = 3;
    material->Inputs().push_back(picture);
    material->ImageSlots().resize(1);
  }
  // A 4 x 2 texture whose rows are red (top, stored second) and blue.
  ImageTexture* Texture() {
    auto* texture = Make<ImageTexture>();
    EXPECT_TRUE(texture->InitTexture(4, 2, kFormatRGBA32, 0, 1));
    std::vector<ColorRGBA32> pixels(8);
    for (int x = 0; x < 4; ++x) {
      pixels[x] = ColorRGBA32(0, 0, 255, 255);      // row 0
      pixels[4 + x] = ColorRGBA32(255, 0, 0, 255);  // row 1
    }
    texture->SetPixels32(0, pixels.data(), 8);
    return texture;
  }
  generator::EngineImageDesc Ask(uint32_t width, uint32_t height, uint8_t code) {
    generator::EngineImageDesc request{};
    request.requestedWidth = width;
    request.requestedHeight = height;
    request.requestedCode = code;
    material->ProvideImageInput(3, request);
    return request;
  }
  GeneratedMaterial* material = nullptr;
};

TEST_F(ImageInputs, ARgb16RequestGivesTheFlippedPictureAndItsSixteenBitCopy) {
  material->ImageSlots()[0].boundTexture = Texture();
  const generator::EngineImageDesc answer = Ask(64, 32, generator::kPixelRgb16);
  const ImageInputSlot& slot = material->ImageSlots()[0];
  EXPECT_EQ(answer.width, 64);
  EXPECT_EQ(answer.height, 32);
  EXPECT_EQ(answer.code, generator::kPixelRgb16);
  EXPECT_EQ(slot.image.width, 64);
  EXPECT_EQ(slot.image.height, 32);
  EXPECT_EQ(slot.image.format, kFormatRGB24);
  ASSERT_NE(slot.wideBuffer, nullptr);
  EXPECT_EQ(answer.pixels, slot.wideBuffer);
  // Row 0 of the image is the texture's last row (red), row 31 its first (blue).
  EXPECT_EQ(slot.image.pixels[0], 255);
  EXPECT_EQ(slot.image.pixels[2], 0);
  const uint8_t* last = slot.image.pixels + static_cast<size_t>(31) * slot.image.rowBytes;
  EXPECT_EQ(last[0], 0);
  EXPECT_EQ(last[2], 255);
  // 64 x 32 x 3 values of 16 bits: 12,288 bytes, each byte times 257.
  for (size_t i = 0; i < size_t{64} * 32 * 3; ++i) {
    const size_t row = i / (64 * 3), at = i % (64 * 3);
    ASSERT_EQ(slot.wideBuffer[i], slot.image.pixels[row * slot.image.rowBytes + at] * 257u) << i;
  }
  // The same request again keeps the image and the buffer.
  const uint16_t* buffer = slot.wideBuffer;
  const uint8_t* pixels = slot.image.pixels;
  Ask(64, 32, generator::kPixelRgb16);
  EXPECT_EQ(slot.wideBuffer, buffer);
  EXPECT_EQ(slot.image.pixels, pixels);
}

TEST_F(ImageInputs, WithoutATextureWhiteAfterAFailedReadRedAndOtherCodesRefused) {
  generator::EngineImageDesc answer = Ask(2, 2, generator::kPixelRgba8);
  const ImageInputSlot& slot = material->ImageSlots()[0];
  EXPECT_EQ(answer.pixels, slot.image.pixels);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(slot.image.pixels[i], 255) << i;
  // A texture that keeps no pixels: red, and two reports.
  auto* empty = Make<ImageTexture>();
  material->ImageSlots()[0].boundTexture = empty;
  {
    ReportCapture reports;
    Ask(2, 2, generator::kPixelRgba8);
    EXPECT_EQ(reports.Count(), 2u);
  }
  EXPECT_EQ(slot.image.pixels[0], 255);
  EXPECT_EQ(slot.image.pixels[1], 0);
  EXPECT_EQ(slot.image.pixels[2], 0);
  EXPECT_EQ(slot.image.pixels[3], 255);
  // Code 5 is no image code: refused, the slot unchanged.
  const uint8_t* before = slot.image.pixels;
  {
    ReportCapture reports;
    answer = Ask(8, 8, 5);
    EXPECT_EQ(reports.Count(), 1u);
  }
  EXPECT_EQ(answer.pixels, nullptr);
  EXPECT_EQ(slot.image.pixels, before);
  EXPECT_EQ(slot.image.width, 2);
}

TEST_F(JobManagerTest, UpdateTimeInputIgnoresOneStepSendsBeyondAndSendsAnEarlierTimeAtOnce) {
  GeneratedMaterial* material = Material();
  {
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput time;
    time.name = procedural_names::kTimeInputName;
    material->Inputs().push_back(time);
  }
  material->SetLastTime(1.0f);
  const float step = static_cast<float>(material->GetUpdateRate()) / procedural_names::kUpdateRateDivisor;
  material->UpdateTimeInput(1.0f + step);
  EXPECT_EQ(material->GetFloat(procedural_names::kTimeInputName), 0.0f);
  material->UpdateTimeInput(1.0f + step * 1.5f);
  EXPECT_FLOAT_EQ(material->GetFloat(procedural_names::kTimeInputName), 1.0f + step * 1.5f);
  material->UpdateTimeInput(0.5f);
  EXPECT_EQ(material->GetFloat(procedural_names::kTimeInputName), 0.5f);
  material->SetUpdateRate(0);
  material->UpdateTimeInput(7.0f);
  EXPECT_EQ(material->GetFloat(procedural_names::kTimeInputName), 0.5f);
}

// The worker thread itself: a script-side thread changes the input while
// the worker links and generates and the main thread collects.
TEST(JobManagerThreads, ChangesFromAnotherThreadWhileTheWorkerGeneratesEndIdle) {
  EnsureContentObjectModel();
  CountingDevice device;
  SetRenderDevice(&device);
  JobManager::CreateSingleton();
  auto* package = ProduceObjectOfClass<GeneratorPackageAsset>();
  package->Reset();
  for (uint8_t b : PackageBytes()) package->MutablePackageData().PushBack(b);
  auto* texture = ProduceObjectOfClass<GeneratedTexture>();
  texture->Reset();
  texture->SetOutputUid(uint64_t{100} << 32 | 100);
  auto* material = ProduceObjectOfClass<GeneratedMaterial>();
  material->Reset();
  material->PackageRef().instanceId = package->GetInstanceId();
  material->TextureRefs().push_back(ObjectRef{texture->GetInstanceId()});
  {
    PlatformMutexLock hold(GeneratedInputLock());
    GeneratedMaterialInput amount;
    amount.name = "amount";
    amount.uid = 200;
    amount.affectedOutputs = {100};
    material->Inputs().push_back(amount);
  }
  material->ResolveTextures(false);
  JobManager::RegisterForLinking(material);
  std::atomic<bool> done{false};
  std::thread script([&] {
    for (int i = 1; i <= 200; ++i) {
      material->SetFloat("amount", static_cast<float>(i) / 200.0f);
      (void)material->GetFloat("amount");
    }
    done.store(true);
  });
  while (!done.load()) {
    JobManager::Collect(false);
    material->RebuildTextures();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  script.join();
  material->RebuildTextures();
  JobManager::WaitUntilIdle(nullptr);
  EXPECT_TRUE(JobManager::IsIdle());
  EXPECT_FALSE(material->IsFailed());
  DestroyObjectAndFree(material);
  DestroyObjectAndFree(texture);
  DestroyObjectAndFree(package);
  JobManager::DestroySingleton();
  SetRenderDevice(nullptr);
  EXPECT_GE(device.loads, 1);
}

// The re-link against a running batch, with the worker thread: a script
// thread sets a pinned reserved input while twenty materials wait for their
// batch and the material has a queued change. Everything settles within
// ten seconds (a deadlock would not), the material re-linked alone.
TEST(JobManagerThreads, APinnedInputSetWhileABatchLinksRelinksWithoutDeadlock) {
  EnsureContentObjectModel();
  CountingDevice device;
  SetRenderDevice(&device);
  JobManager::CreateSingleton();
  auto* package = ProduceObjectOfClass<GeneratorPackageAsset>();
  package->Reset();
  for (uint8_t b : PackageBytes()) package->MutablePackageData().PushBack(b);
  std::vector<ObjectBase*> objects{package};
  auto material = [&](bool pinned) {
    auto* texture = ProduceObjectOfClass<GeneratedTexture>();
    texture->Reset();
    texture->SetOutputUid(uint64_t{100} << 32 | 100);
    auto* m = ProduceObjectOfClass<GeneratedMaterial>();
    m->Reset();
    m->PackageRef().instanceId = package->GetInstanceId();
    m->TextureRefs().push_back(ObjectRef{texture->GetInstanceId()});
    {
      PlatformMutexLock hold(GeneratedInputLock());
      GeneratedMaterialInput amount;
      amount.name = "amount";
      amount.uid = 200;
      amount.affectedOutputs = {100};
      m->Inputs().push_back(amount);
      GeneratedMaterialInput seed;
      seed.name = procedural_names::kReservedInputSeed;
      seed.uid = 201;
      m->Inputs().push_back(seed);
    }
    if (pinned) m->SetFlagBits(kMaterialPinnedReservedInputs);
    m->ResolveTextures(false);
    objects.push_back(texture);
    objects.push_back(m);
    return m;
  };
  GeneratedMaterial* pinned = material(true);
  JobManager::RegisterForLinking(pinned);
  const auto start = std::chrono::steady_clock::now();
  while (pinned->GetEngineHandleRecord() == nullptr &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    JobManager::Collect(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(pinned->GetEngineHandleRecord(), nullptr);
  std::vector<GeneratedMaterial*> batch;
  for (int i = 0; i < 20; ++i) batch.push_back(material(false));
  for (GeneratedMaterial* m : batch) JobManager::RegisterForLinking(m);
  pinned->SetFloat("amount", 0.75f);
  pinned->RebuildTextures();
  // The timer passes, so the worker links the batch while the script
  // thread sets the pinned input and asks for a rebuild (as a script does,
  // with no Collect between the two).
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  JobManager::Collect(false);
  std::thread script([&] {
    pinned->SetFloat(procedural_names::kReservedInputSeed, 5.0f);
    pinned->RebuildTextures();
  });
  script.join();
  while (!JobManager::IsIdle() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    JobManager::Collect(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  JobManager::WaitUntilIdle(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(pinned->Flags() & kMaterialPinnedReservedInputs, 0u);
  ASSERT_NE(pinned->GetEngineHandleRecord(), nullptr);
  EXPECT_EQ(pinned->GetEngineHandleRecord()->users, 1);
  EXPECT_FALSE(pinned->IsFailed());
  for (size_t i = objects.size(); i-- > 0;) DestroyObjectAndFree(objects[i]);
  JobManager::DestroySingleton();
  SetRenderDevice(nullptr);
}


// The generator's run held on a latch through an entry table of our own:
// removing a package that no running material uses returns while the run
// is held, and removing the running material's package returns only after
// the run ended.
struct HeldRun {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::vector<std::string> events;
  void Record(const char* event) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(event);
    changed.notify_all();
  }
};
HeldRun* gHeldRun = nullptr;

generator::GeneratorStatus HeldHandleRun(generator::GeneratorHandle* handle, uint32_t reserved) {
  {
    std::unique_lock<std::mutex> hold(gHeldRun->lock);
    gHeldRun->entered = true;
    gHeldRun->changed.notify_all();
    gHeldRun->changed.wait(hold, [] { return gHeldRun->released; });
  }
  const generator::GeneratorStatus status = StandInGeneratorEntryPoints().handleRun(handle, reserved);
  gHeldRun->Record("run ended");
  return status;
}

TEST(JobManagerThreads, RemovingAPackageWaitsOnlyForARunOfOneOfItsMaterials) {
  EnsureContentObjectModel();
  HeldRun held;
  gHeldRun = &held;
  GeneratorEntryPoints table = StandInGeneratorEntryPoints();
  table.handleRun = &HeldHandleRun;
  InstallGeneratorEntryPoints(&table);
  CountingDevice device;
  SetRenderDevice(&device);
  JobManager::CreateSingleton();
  std::vector<ObjectBase*> objects;
  auto package = [&] {
    auto* p = ProduceObjectOfClass<GeneratorPackageAsset>();
    p->Reset();
    for (uint8_t b : PackageBytes()) p->MutablePackageData().PushBack(b);
    objects.push_back(p);
    return p;
  };
  GeneratorPackageAsset* running = package();
  GeneratorPackageAsset* idle = package();
  auto material = [&](GeneratorPackageAsset* p) {
    auto* texture = ProduceObjectOfClass<GeneratedTexture>();
    texture->Reset();
    texture->SetOutputUid(uint64_t{100} << 32 | 100);
    auto* m = ProduceObjectOfClass<GeneratedMaterial>();
    m->Reset();
    m->PackageRef().instanceId = p->GetInstanceId();
    m->TextureRefs().push_back(ObjectRef{texture->GetInstanceId()});
    {
      PlatformMutexLock hold(GeneratedInputLock());
      GeneratedMaterialInput amount;
      amount.name = "amount";
      amount.uid = 200;
      amount.affectedOutputs = {100};
      m->Inputs().push_back(amount);
    }
    m->ResolveTextures(false);
    objects.push_back(texture);
    objects.push_back(m);
    return m;
  };
  GeneratedMaterial* generating = material(running);
  GeneratedMaterial* other = material(idle);
  JobManager::RegisterForLinking(generating);
  JobManager::RegisterForLinking(other);
  // Collects until the worker linked the batch and entered the first run.
  for (;;) {
    JobManager::Collect(false);
    std::unique_lock<std::mutex> hold(held.lock);
    if (held.changed.wait_for(hold, std::chrono::milliseconds(1), [&] { return held.entered; })) break;
  }
  // Not waiting for the held run, this returns at once; ten seconds stand
  // for "never" (the run stays held until it returned or they passed).
  std::thread otherRemover([&] {
    JobManager::RemovePackage(idle);
    held.Record("other package removed");
  });
  {
    std::unique_lock<std::mutex> hold(held.lock);
    EXPECT_TRUE(held.changed.wait_for(hold, std::chrono::seconds(10), [&] {
      return std::find(held.events.begin(), held.events.end(), "other package removed") != held.events.end();
    })) << "removing a package none of whose materials runs waited for the run";
  }
  std::thread remover([&] {
    JobManager::RemovePackage(running);
    held.Record("running package removed");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> hold(held.lock);
    held.released = true;
    held.changed.notify_all();
  }
  remover.join();
  otherRemover.join();
  JobManager::WaitUntilIdle(nullptr);
  // The held run (and the material's runs after it) ended before the
  // removal of its package returned.
  ASSERT_GE(held.events.size(), 3u);
  EXPECT_EQ(held.events.front(), "other package removed");
  EXPECT_EQ(held.events.back(), "running package removed");
  EXPECT_EQ(std::count(held.events.begin(), held.events.end(), std::string("run ended")),
            static_cast<std::ptrdiff_t>(held.events.size() - 2));
  EXPECT_FALSE(JobManager::IsMaterialBusy(generating));
  EXPECT_FALSE(JobManager::IsMaterialBusy(other));
  // The manager goes first here, as at a shutdown that leaves materials
  // alive: their engine handles must not outlive its context.
  JobManager::DestroySingleton();
  for (size_t i = objects.size(); i-- > 0;) DestroyObjectAndFree(objects[i]);
  InstallGeneratorEntryPoints(nullptr);
  SetRenderDevice(nullptr);
  gHeldRun = nullptr;
}

// The jobs of a frame in which more materials than ever before change at
// once (a loaded machine lets them pile up) take prepared records: the
// main thread's changes and requests take no heap block.
TEST_F(JobManagerTest, MoreJobsAtOnceThanEverBeforeTakePreparedRecords) {
  std::vector<GeneratedMaterial*> materials;
  for (int i = 0; i < 6; ++i) materials.push_back(Material());
  for (GeneratedMaterial* material : materials) JobManager::RegisterForLinking(material);
  PassTimer();
  JobManager::WaitUntilIdle(nullptr);
  JobManager::Collect(false);
  ASSERT_TRUE(JobManager::IsIdle());
  // The first round's jobs finish but wait to be collected while the
  // second round's start: twice as many records at once as the links took.
  for (GeneratedMaterial* material : materials) {
    material->SetFloat("amount", 0.5f);
    material->RebuildTextures();
  }
  for (size_t i = 0; i < materials.size(); ++i) JobManager::WorkerTurn();
  ASSERT_EQ(JobManager::FinishedCount(), materials.size());
  const uint64_t before = HeapAllocationsOfThisThread();
  for (GeneratedMaterial* material : materials) {
    material->SetFloat("amount", 0.75f);
    material->RebuildTextures();
  }
  const uint64_t taken = HeapAllocationsOfThisThread() - before;
  EXPECT_EQ(JobManager::QueuedCount(), materials.size());
  EXPECT_EQ(taken, 0u);
  JobManager::WaitUntilIdle(nullptr);
  JobManager::Collect(false);
  EXPECT_TRUE(JobManager::IsIdle());
}

// A job record that never held a change (one made for a plain generation
// request) can be recycled in a steady frame for a job that carries the
// time input and a script's inputs: its first changes take no heap block.
TEST(GenerationChangesRoom, AFreshRecordTakesItsFirstChangesWithoutTheHeap) {
  GenerationChanges changes;
  const char* names[] = {"_Time", "Brightness", "Tint", "Rust", "Speed", "Scale", "Glow", "Seed"};
  static_assert(std::size(names) == GenerationChanges::kReservedChanges);
  GeneratedInputValue value;
  const uint64_t before = HeapAllocationsOfThisThread();
  for (const char* name : names) {
    value.value[0] += 1;
    changes.Set(name, value);
  }
  EXPECT_EQ(HeapAllocationsOfThisThread() - before, 0u);
  ASSERT_EQ(changes.size(), std::size(names));
  EXPECT_EQ(changes.begin()[7].name, "Seed");
  EXPECT_EQ(changes.begin()[7].value.value[0], 8.0f);
}

}  // namespace
}  // namespace orrery::procedural_test::job_manager_tests
