/*
 * Passes generation work to one worker as job records that move from list to list. A changed input
 * is parked in pendingChanges_, a request moves its job to queue_, WorkerTurn makes it current_
 * and generates, and Collect uploads what reaches finished_. Materials without an engine handle
 * record wait for linking first. Where locks are nested, the order is registry, batch, pending
 * link, relink, or changes, queue, current, finished, with the spare-record lock innermost.
 * Removal walks the same path, so that no list keeps a pointer to a material that is going away.
 */
#include "procedural/JobManager.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/RuntimePlayState.h"
#include "core/text/FormatString.h"
#include "core/threads/ThreadIds.h"
#include "core/time/FrameTimeManager.h"
#include "core/time/RealtimeClock.h"
#include "objectstore/ObjectStoreManager.h"
#include "procedural/GeneratedTexture.h"
#include "procedural/GeneratorEntryPoints.h"
#include "procedural/GeneratorPackageAsset.h"

namespace orrery {

using namespace procedural_names;

std::atomic<JobManager*> JobManager::instance_{nullptr};

namespace {

// Negative means the real processor count is asked for; zero and above replace it.
std::atomic<int32_t> processorCountForTests{-1};
// The processing mode without a manager.
std::atomic<int32_t> modeWithoutManager{1};

int32_t ProcessorCount() {
  const int32_t forTests = processorCountForTests.load();
  return forTests >= 0 ? forTests : GetProcessorCount();
}

void Report(const char* format, const GeneratedMaterial* material) {
  if (material == nullptr) {
    ORRERY_ERROR(format);
    return;
  }
  ORRERY_ERROR_OBJECT(FormatString(format, material->GetName()).CStr(), material->GetInstanceId());
}

// Engine callbacks.
void* EngineAllocate(uint32_t size, uint32_t alignment) {
  // A request for no bytes still gets a block of its own, and small alignments are raised: 4
  // becomes 16, while 64 stays.
  return ORRERY_ALLOC_ALIGNED(size == 0 ? 1 : size, std::max<uint32_t>(alignment, 16), kLabelGeneratorEngine);
}
void EngineFree(void* memory) {
  // DestroyJob passes the pixels of each result here, including entries that a failed grab left
  // null.
  if (memory != nullptr) LabeledFree(memory, kLabelGeneratorEngine);
}
void EngineImageWanted(uintptr_t, uintptr_t, uint32_t index, uintptr_t, generator::EngineImageDesc* desc) {
  // The material comes from the job being generated, not from the engine's arguments. A request
  // that arrives while no job is current is left unanswered.
  GenerationJob* job = JobManager::Current();
  if (job != nullptr && job->material != nullptr && desc != nullptr) job->material->ProvideImageInput(index, *desc);
}
void EngineIgnored(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}
void EngineBudgetExceeded(uintptr_t, uintptr_t) {
  GenerationJob* job = JobManager::Current();
  if (job == nullptr || job->material == nullptr) return;
  SharedEngineHandle* record = job->material->GetEngineHandleRecord();
  // Raises the working level by one and sends the larger budget: from level 0 to 1 it grows from
  // 0x8000000 to 0x10000000. The level lives in the shared record, so other materials with the
  // same handle work with it too. At level 3 nothing more is sent.
  if (record != nullptr && record->workingLevel != 3) JobManager::ApplyOptions(job->material, true, true);
}
void EngineOutputFinished(generator::GeneratorHandle* handle, generator::GeneratorOutput* output, uintptr_t) {
  generator::EngineOutputDesc desc{};
  if (Generator().outputGetDesc(handle, output, &desc) != 0) return;
  auto& map = JobManager::OutputTextureMap();
  auto found = map.find(desc.uid);
  // The map holds the outputs this pass queued; one that is not among them has no texture to go
  // to.
  if (found == map.end()) return;
  GenerationJob* job = JobManager::Current();
  if (job == nullptr || job->material == nullptr) return;
  GeneratedTexture* texture = found->second;
  generator::EngineOutputImage& image = job->results[texture];
  // If an output is reported again in the same pass, the earlier pixels would leak without this.
  // After a failed grab the entry stays with null pixels, which Collect skips.
  if (image.pixels != nullptr) EngineFree(image.pixels);
  image = generator::EngineOutputImage{};
  if (Generator().outputGrab(job->material->GetEngineHandle(), 2, texture->EngineUid(), 1, &image) != 0) {
    image = generator::EngineOutputImage{};
    Report(kReportGrabFailed, job->material);
  }
}

template <class T>
void EraseAll(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// The mode decides how many of the 32 core bytes get 9, the others getting 1: all of them in modes
// 0 and 3, half the processors in mode 2, one otherwise. In mode 2, 8 processors give 4, and 1 or
// 0 still give 1. The budget is copied bytewise because its place in the byte array need not be
// aligned.
void FillProcessOptions(int32_t processingMode, int32_t processorCount, uint32_t budget,
                        generator::EngineProcessOptions& options) {
  options = generator::EngineProcessOptions{};
  uint8_t* cores = options.bytes + generator::kOptionsCoreBytesAt;
  int32_t allowed = 1;
  if (processingMode == 0 || processingMode == 3) {
    allowed = 32;
  } else if (processingMode == 2) {
    allowed = std::max(std::max(processorCount, 1) / 2, 1);
  }
  for (int32_t core = 0; core < 32; ++core) cores[core] = core < allowed ? 9 : 1;
  std::memcpy(options.bytes + generator::kOptionsBudgetAt, &budget, 4);
}

// A level outside 0 to 3 gets the budget of level 0 while generating and 1 while idle.
uint32_t CacheBudgetOfLevel(int32_t level, bool generating) {
  switch (level) {
    case 0: return 0x8000000u;
    case 1: return 0x10000000u;
    case 2: return 0x20000000u;
    case 3: return 0;
    default: return generating ? 0x8000000u : 1u;
  }
}

// --- Life of the manager -----------------------------------------------------------

JobManager::JobManager(bool startWorker) {
  const GeneratorEntryPoints& engine = Generator();
  // When no context can be made the manager still exists and keeps its lists, and EngineContext
  // gives null.
  if (engine.contextCreate != nullptr &&
      engine.contextCreate(&engineContext_, reinterpret_cast<uintptr_t>(this)) == 0 && engineContext_ != nullptr) {
    using generator::GeneratorCallback;
    engine.contextSetCallback(engineContext_, generator::kSlotAllocate, reinterpret_cast<GeneratorCallback>(&EngineAllocate));
    engine.contextSetCallback(engineContext_, generator::kSlotFree, reinterpret_cast<GeneratorCallback>(&EngineFree));
    engine.contextSetCallback(engineContext_, generator::kSlotImageWanted,
                              reinterpret_cast<GeneratorCallback>(&EngineImageWanted));
    engine.contextSetCallback(engineContext_, generator::kSlotIgnored, reinterpret_cast<GeneratorCallback>(&EngineIgnored));
    engine.contextSetCallback(engineContext_, generator::kSlotBudgetExceeded,
                              reinterpret_cast<GeneratorCallback>(&EngineBudgetExceeded));
    engine.contextSetCallback(engineContext_, generator::kSlotOutputFinished,
                              reinterpret_cast<GeneratorCallback>(&EngineOutputFinished));
  } else {
    engineContext_ = nullptr;
  }
  lastCollectAt_ = ReadRealtimeSeconds();
  processingMode_.store(1);
  // Room for the jobs of a scene's animated materials from the start; the
  // lists grow beyond it only when more jobs wait at once than ever before.
  for (JobList* list : {&pendingChanges_, &queue_, &finished_}) list->reserve(kReservedJobs);
  spareJobs_.reserve(kSpareJobRecords);
  // Records made ahead, so that a frame in which more jobs wait at once
  // than ever before (a loaded machine lets them pile up between the
  // worker's turns and the main thread's collects) takes them from here.
  for (size_t i = 0; i < kPreparedJobRecords; ++i) spareJobs_.push_back(new GenerationJob);
  if (startWorker) {
    worker_.SetName(kWorkerThreadName);
    // Started once the context, its callbacks and the reserved lists are in place, because the
    // worker's turns use them.
    worker_.Start(&JobManager::WorkerEntry, this);
    workerStarted_ = true;
  }
  // The lowest priority is the one ApplyWorkerPriority gives for mode 1, the mode set above.
  worker_.SetPriority(kThreadPriorityLowest);
}

JobManager::~JobManager() {
  // The worker has to be gone first: it may be in the middle of a run on one of the handles
  // released below, or be moving a job between the lists.
  if (workerStarted_) worker_.WaitForExit(true);
  // Engine handles belong to the context: a material that outlives the
  // manager would otherwise release its handle into a freed context. Every
  // live material lets its handle go first (registered or not: materials
  // linked without a load are not in the registry).
  if (engineContext_ != nullptr) {
    std::vector<ObjectBase*> materials;
    FindObjectsOfClass(GeneratedMaterial::kClassId, &materials, false);
    for (ObjectBase* object : materials) static_cast<GeneratedMaterial*>(object)->ReleaseEngineHandle();
    Generator().contextRelease(engineContext_);
  }
  // The job records and their images are freed too (the singleton is
  // gone: DestroyJob deletes them).
  for (JobList* list : {&pendingChanges_, &queue_, &finished_}) {
    for (GenerationJob* job : *list) DestroyJob(job, true);
    list->clear();
  }
  for (GenerationJob* job : spareJobs_) delete job;
  spareJobs_.clear();
}

void JobManager::CreateSingleton() {
  if (Get() == nullptr) instance_.store(new JobManager(true), std::memory_order_release);
}

void JobManager::CreateSingletonWithoutWorker() {
  if (Get() == nullptr) instance_.store(new JobManager(false), std::memory_order_release);
}

void JobManager::DestroySingleton() {
  // The pointer is cleared before the destructor runs, so calls that begin meanwhile find no
  // manager, and DestroyJob deletes records instead of keeping them as spares.
  JobManager* manager = instance_.exchange(nullptr, std::memory_order_acq_rel);
  delete manager;
}

void* JobManager::WorkerEntry(void* self) {
  auto* manager = static_cast<JobManager*>(self);
  while (!manager->worker_.IsStopRequested()) {
    SleepSeconds(kPollingIntervalSeconds);
    // Asked again after the sleep, so that a stop requested meanwhile does not begin another turn,
    // which can last a whole generation.
    if (manager->worker_.IsStopRequested()) break;
    WorkerTurn();
  }
  return nullptr;
}

// One turn does the queued relinks, a batch of links and at most one generation. The constructor
// starts the worker before the singleton pointer is stored, so an early turn may find no manager
// and does nothing.
void JobManager::WorkerTurn() {
  JobManager* m = Get();
  if (m == nullptr) return;
  RunQueuedRelinks();
  LinkPendingBatch();
  GenerationJob* job = nullptr;
  {
    PlatformMutexLock queue(m->queueLock_);
    if (m->queue_.empty()) return;
    // Both locks are held while the job moves, so a thread that looks at the queue and then at the
    // current job meets it in one of the two. RemoveMaterial depends on this to know that the
    // material is no longer in use.
    PlatformMutexLock current(m->currentLock_);
    job = m->queue_.front();
    m->queue_.erase(m->queue_.begin());
    m->current_ = job;
  }
  // The job has left the queue, so QueueInputChange can no longer add to these changes; a later
  // change goes into another job.
  for (const auto& [name, value] : job->changes) job->material->SetInputValue(name, value);
  // Generate may first put the previous material's handle back to its idle options, which runs the
  // engine. With the map empty, an output finished in that run is not stored as a result of this
  // job.
  m->outputTextureMap_.clear();
  if (job->material->Generate()) {
    // Carries out what RequestGenerationAndTrim asked for: the handle gets its idle budget after
    // the results have been grabbed.
    if (m->trimAfter_.load() == job->material) {
      ApplyOptions(job->material, false, false);
      m->trimAfter_.store(nullptr);
    }
    // The job stops being current only once it is finished, under the
    // current lock: the main thread, which asks whether a material is busy
    // through current_, must neither miss it nor read it after Collect
    // freed it.
    PlatformMutexLock current(m->currentLock_);
    {
      PlatformMutexLock finished(m->finishedLock_);
      m->finished_.push_back(job);
    }
    m->current_ = nullptr;
    return;
  }
  {
    PlatformMutexLock current(m->currentLock_);
    m->current_ = nullptr;
  }
  // Nothing was computed, so the record skips the finished list.
  DestroyJob(job, true);
}

void GenerationChanges::Set(std::string_view name, const GeneratedInputValue& value) {
  // A name already present gets the new value, so a=1, b=5, a=2 leaves two entries with a at 2.
  // Entries from count_ on are left from earlier use and are filled again before the vector grows,
  // which saves allocations.
  for (size_t i = 0; i < count_; ++i) {
    if (entries_[i].name == name) {
      entries_[i].value = value;
      return;
    }
  }
  if (count_ == entries_.size()) entries_.emplace_back();
  GenerationChange& entry = entries_[count_++];
  entry.name.assign(name);
  entry.value = value;
}

GenerationJob* JobManager::NewJob(GeneratedMaterial* material) {
  GenerationJob* job = nullptr;
  if (JobManager* m = Get()) {
    PlatformMutexLock spare(m->spareLock_);
    if (!m->spareJobs_.empty()) {
      job = m->spareJobs_.back();
      m->spareJobs_.pop_back();
    }
  }
  if (job == nullptr) job = new GenerationJob;
  job->material = material;
  return job;
}

void JobManager::DestroyJob(GenerationJob* job, bool freeImages) {
  if (job == nullptr) return;
  if (freeImages) {
    for (auto& [texture, image] : job->results) EngineFree(image.pixels);
  }
  job->results.clear();
  job->changes.Clear();
  job->material = nullptr;
  if (JobManager* m = Get()) {
    PlatformMutexLock spare(m->spareLock_);
    // Kept only while it fits the reserved capacity, so this list does not allocate; beyond that
    // the record is deleted. It was emptied above because NewJob sets nothing but the material.
    // Callers may hold a list lock here, so no list lock may be taken inside the spare lock.
    if (m->spareJobs_.size() < m->spareJobs_.capacity()) {
      m->spareJobs_.push_back(job);
      return;
    }
  }
  delete job;
}

GenerationJob* JobManager::FindJob(JobList& list, const GeneratedMaterial* material) {
  // The caller holds the list's lock and keeps it for as long as it uses the job found.
  for (GenerationJob* job : list) {
    if (job->material == material) return job;
  }
  return nullptr;
}

GenerationJob* JobManager::Current() {
  JobManager* m = Get();
  // Read without the current lock, for callbacks inside a generation: current_ is changed only by
  // WorkerTurn, which is waiting for that generation to return. Code on other threads takes the
  // lock and reads current_ itself.
  return m != nullptr ? m->current_ : nullptr;
}

std::map<uint32_t, GeneratedTexture*>& JobManager::OutputTextureMap() {
  // Lets a material generate without a manager, as QueueOutputs needs a map to fill.
  static std::map<uint32_t, GeneratedTexture*> withoutManager;
  JobManager* m = Get();
  return m != nullptr ? m->outputTextureMap_ : withoutManager;
}

generator::GeneratorContext* JobManager::EngineContext() {
  JobManager* m = Get();
  return m != nullptr ? m->engineContext_ : nullptr;
}

// --- Queues -------------------------------------------------------------------------

void JobManager::QueueInputChange(GeneratedMaterial* material, std::string_view name,
                                  const GeneratedInputValue& value) {
  // Several changes before a generation share one job: the queued one if there is one, otherwise
  // the parked one. Nothing is generated from here. A newly parked job waits for
  // RequestGeneration, and the next Collect drops it if no request came.
  if (material == nullptr || material->IsFailed()) return;
  JobManager* m = Get();
  // Without an engine handle record the material has nothing to generate with yet, so the value is
  // written into it directly and is there when it has been linked.
  if (m == nullptr || material->GetEngineHandleRecord() == nullptr) {
    material->SetInputValue(name, value);
    return;
  }
  {
    PlatformMutexLock queue(m->queueLock_);
    if (GenerationJob* job = FindJob(m->queue_, material)) {
      job->changes.Set(name, value);
      return;
    }
  }
  {
    PlatformMutexLock changes(m->changesLock_);
    if (GenerationJob* job = FindJob(m->pendingChanges_, material)) {
      job->changes.Set(name, value);
      return;
    }
  }
  {
    PlatformMutexLock pending(m->pendingLinkLock_);
    if (std::find(m->pendingLink_.begin(), m->pendingLink_.end(), material) != m->pendingLink_.end()) {
      material->SetInputValue(name, value);
      return;
    }
  }
  GenerationJob* job = NewJob(material);
  job->changes.Set(name, value);
  PlatformMutexLock changes(m->changesLock_);
  m->pendingChanges_.push_back(job);
}

void JobManager::RequestGeneration(GeneratedMaterial* material) {
  if (material == nullptr || material->IsFailed()) return;
  JobManager* m = Get();
  if (m == nullptr) return;
  if (material->GetEngineHandleRecord() == nullptr) {
    // A material has to be linked before it can generate, so the request becomes one for linking.
    // Under the two conditions tested here the flag records that a generation was asked for as
    // well.
    if (IsRuntimePlaying() && material->LoadBehaviour() == 0) material->SetFlagBits(kMaterialGenerationRequested);
    RegisterForLinking(material);
    return;
  }
  {
    PlatformMutexLock queue(m->queueLock_);
    if (FindJob(m->queue_, material) != nullptr) return;
  }
  // The queue was checked above under its own lock as a quick way out. It is checked again with
  // both locks held, since another thread may have queued the material in between. Keeping both
  // until the end means the queue gets no second job for the same material.
  PlatformMutexLock changes(m->changesLock_);
  PlatformMutexLock queue(m->queueLock_);
  if (FindJob(m->queue_, material) != nullptr) return;
  GenerationJob* job = FindJob(m->pendingChanges_, material);
  // A parked job brings its input changes along; a new one has none and generates with the values
  // the material already holds.
  if (job != nullptr) {
    std::erase(m->pendingChanges_, job);
  } else {
    job = NewJob(material);
  }
  m->queue_.push_back(job);
}

void JobManager::RequestGenerationAndTrim(GeneratedMaterial* material) {
  JobManager* m = Get();
  if (m == nullptr) return;
  // Stored before the request, because the worker may take the job at once and looks at this mark
  // when it is done. There is a single mark, so a second call replaces the material of the first.
  m->trimAfter_.store(material);
  RequestGeneration(material);
}

void JobManager::RegisterForLinking(GeneratedMaterial* material) {
  JobManager* m = Get();
  if (m == nullptr || material == nullptr || material->IsFailed() || material->GetEngineHandleRecord() != nullptr) {
    return;
  }
  {
    PlatformMutexLock changes(m->changesLock_);
    // An unlinked material takes its values directly, so parked changes are written into it and
    // their job is given up before it joins the linking list.
    if (GenerationJob* job = FindJob(m->pendingChanges_, material)) {
      std::erase(m->pendingChanges_, job);
      for (const auto& [name, value] : job->changes) material->SetInputValue(name, value);
      DestroyJob(job, true);
    }
  }
  PlatformMutexLock pending(m->pendingLinkLock_);
  if (std::find(m->pendingLink_.begin(), m->pendingLink_.end(), material) == m->pendingLink_.end()) {
    m->pendingLink_.push_back(material);
  }
}

void JobManager::RegisterMaterial(GeneratedMaterial* material) {
  JobManager* m = Get();
  if (m == nullptr || material == nullptr) return;
  PlatformMutexLock registry(m->registryLock_);
  if (std::find(m->registered_.begin(), m->registered_.end(), material) == m->registered_.end()) {
    m->registered_.push_back(material);
  }
  // The flag is read at registration, so a material that becomes animated later enters this list
  // only when it is registered again. The searches keep a repeated call from adding it twice.
  if ((material->Flags() & kMaterialAnimated) != 0 &&
      std::find(m->animated_.begin(), m->animated_.end(), material) == m->animated_.end()) {
    m->animated_.push_back(material);
  }
}

void JobManager::QueueRelink(GeneratedMaterial* material) {
  JobManager* m = Get();
  if (m == nullptr || material == nullptr) return;
  PlatformMutexLock relinks(m->relinkLock_);
  if (std::find(m->relinks_.begin(), m->relinks_.end(), material) == m->relinks_.end()) {
    m->relinks_.push_back(material);
  }
}

// Clears the stages in the order in which a job passes through them, then waits for the running
// one, then clears the finished list. Clearing that list before the wait would miss the job still
// being generated, and Collect would later touch a removed material's results. It must not be
// called from inside a generation of the same material, where the wait would never end.
void JobManager::RemoveMaterial(GeneratedMaterial* material) {
  JobManager* m = Get();
  if (m == nullptr || material == nullptr) return;
  // The material is looked at only while the manager knows it: a texture
  // outliving its material names a material that already left every list.
  SharedEngineHandle* record = nullptr;
  {
    PlatformMutexLock registry(m->registryLock_);
    PlatformMutexLock pending(m->pendingLinkLock_);
    const bool known =
        std::find(m->registered_.begin(), m->registered_.end(), material) != m->registered_.end() ||
        std::find(m->pendingLink_.begin(), m->pendingLink_.end(), material) != m->pendingLink_.end();
    if (known) record = material->GetEngineHandleRecord();
  }
  {
    PlatformMutexLock registry(m->registryLock_);
    EraseAll(m->animated_, material);
  }
  {
    PlatformMutexLock registry(m->registryLock_);
    PlatformMutexLock batch(m->batchLock_);
    PlatformMutexLock pending(m->pendingLinkLock_);
    EraseAll(m->pendingLink_, material);
    // Under the batch lock too: a re-link reads its list only inside it.
    PlatformMutexLock relinks(m->relinkLock_);
    EraseAll(m->relinks_, material);
  }
  {
    PlatformMutexLock changes(m->changesLock_);
    std::erase_if(m->pendingChanges_, [&](GenerationJob* job) {
      if (job->material != material) return false;
      DestroyJob(job, true);
      return true;
    });
  }
  {
    PlatformMutexLock queue(m->queueLock_);
    std::erase_if(m->queue_, [&](GenerationJob* job) {
      if (job->material != material) return false;
      DestroyJob(job, true);
      return true;
    });
  }
  // The worker finishes a generation of a material sharing the handle first.
  for (;;) {
    bool busy = false;
    {
      PlatformMutexLock current(m->currentLock_);
      if (m->current_ != nullptr) {
        GeneratedMaterial* other = m->current_->material;
        busy = other == material || (record != nullptr && other->GetEngineHandleRecord() == record);
      }
    }
    if (!busy) break;
    // Slept without the current lock, which the worker needs to finish its job.
    SleepSeconds(kPollingIntervalSeconds);
  }
  {
    PlatformMutexLock finished(m->finishedLock_);
    std::erase_if(m->finished_, [&](GenerationJob* job) {
      if (job->material != material) return false;
      DestroyJob(job, true);
      return true;
    });
  }
  {
    PlatformMutexLock registry(m->registryLock_);
    EraseAll(m->registered_, material);
  }
  // Waits for an option run only when it may be this material's: the
  // worker holds the options lock through every option run, of any
  // material, and a removal of another must not wait for it.
  if (m->lastMaterial_.load() == material) {
    PlatformMutexLock options(m->optionsLock_);
    GeneratedMaterial* last = material;
    // Cleared only if it still names this material, as the worker may have gone on to another
    // during the wait.
    m->lastMaterial_.compare_exchange_strong(last, nullptr);
  }
  GeneratedMaterial* expected = material;
  m->trimAfter_.compare_exchange_strong(expected, nullptr);
}

// Takes the materials of a package out of the lists in the same order as RemoveMaterial. They are
// matched by reading their package pointer, so they must still be alive during the call. The wait
// looks at the running job's package instead of its handle record.
void JobManager::RemovePackage(GeneratorPackageAsset* asset) {
  JobManager* m = Get();
  if (m == nullptr || asset == nullptr) return;
  auto uses = [&](const GeneratedMaterial* material) { return material != nullptr && material->Package() == asset; };
  std::vector<GeneratedMaterial*> users;
  {
    PlatformMutexLock registry(m->registryLock_);
    for (GeneratedMaterial* material : m->registered_) {
      if (uses(material)) users.push_back(material);
    }
    PlatformMutexLock batch(m->batchLock_);
    PlatformMutexLock pending(m->pendingLinkLock_);
    for (GeneratedMaterial* material : m->pendingLink_) {
      if (uses(material) && std::find(users.begin(), users.end(), material) == users.end()) users.push_back(material);
    }
  }
  auto removeJobs = [&](JobList& list) {
    std::erase_if(list, [&](GenerationJob* job) {
      if (!uses(job->material)) return false;
      DestroyJob(job, true);
      return true;
    });
  };
  {
    PlatformMutexLock registry(m->registryLock_);
    m->animated_.erase(std::remove_if(m->animated_.begin(), m->animated_.end(), uses), m->animated_.end());
    PlatformMutexLock batch(m->batchLock_);
    PlatformMutexLock pending(m->pendingLinkLock_);
    m->pendingLink_.erase(std::remove_if(m->pendingLink_.begin(), m->pendingLink_.end(), uses), m->pendingLink_.end());
    PlatformMutexLock relinks(m->relinkLock_);
    m->relinks_.erase(std::remove_if(m->relinks_.begin(), m->relinks_.end(), uses), m->relinks_.end());
  }
  {
    PlatformMutexLock changes(m->changesLock_);
    removeJobs(m->pendingChanges_);
  }
  {
    PlatformMutexLock queue(m->queueLock_);
    removeJobs(m->queue_);
  }
  for (;;) {
    bool busy = false;
    {
      PlatformMutexLock current(m->currentLock_);
      busy = m->current_ != nullptr && uses(m->current_->material);
    }
    if (!busy) break;
    SleepSeconds(kPollingIntervalSeconds);
  }
  {
    PlatformMutexLock finished(m->finishedLock_);
    removeJobs(m->finished_);
  }
  {
    PlatformMutexLock registry(m->registryLock_);
    m->registered_.erase(std::remove_if(m->registered_.begin(), m->registered_.end(), uses), m->registered_.end());
  }
  // As in RemoveMaterial: the package's materials can no longer become the
  // last one (their jobs are gone and none runs), so a last material of
  // another package needs no wait.
  if (uses(m->lastMaterial_.load())) {
    PlatformMutexLock options(m->optionsLock_);
    // Read again, since it may have changed while this thread waited for the lock.
    GeneratedMaterial* last = m->lastMaterial_.load();
    if (uses(last)) m->lastMaterial_.compare_exchange_strong(last, nullptr);
  }
  GeneratedMaterial* trim = m->trimAfter_.load();
  if (uses(trim)) m->trimAfter_.compare_exchange_strong(trim, nullptr);
}

void JobManager::RemoveMaterialOfTexture(GeneratedTexture* texture) {
  // Job results are keyed by texture pointer, so a texture that goes away has to take its
  // material's jobs along, or Collect would upload into it.
  if (texture != nullptr && texture->Material() != nullptr) RemoveMaterial(texture->Material());
}

// --- The main thread ----------------------------------------------------------------

void JobManager::Collect(bool purgeQueue) {
  JobManager* m = Get();
  if (m == nullptr) return;
  {
    PlatformMutexLock changes(m->changesLock_);
    // Parked changes last until the next Collect: those that no RequestGeneration moved to the
    // queue by now are discarded, without their values reaching the material.
    for (GenerationJob* job : m->pendingChanges_) DestroyJob(job, true);
    m->pendingChanges_.clear();
  }
  // The time since the previous Collect (not since the manager was made,
  // which would start a batch at every worker turn after the first seconds).
  const double now = ReadRealtimeSeconds();
  const double elapsed = std::max(now - m->lastCollectAt_, 0.0);
  m->lastCollectAt_ = now;
  double timer = m->linkTimer_.load();
  // Another thread may change the timer between the load and the exchange. A failed exchange
  // reloads it, so if it went from 1.0 to 0 meanwhile, an elapsed 0.5 gives 0.5 and not 1.5.
  while (!m->linkTimer_.compare_exchange_weak(timer, timer + elapsed)) {
  }
  // Time inputs stand still while a thread waits for the worker or the queue is being purged, so
  // that the animated materials add no further work meanwhile.
  if (!m->waiting_.load() && !purgeQueue) {
    // The copy's storage is kept between Collects (main thread only), so
    // that a frame with as many animated materials as the one before takes
    // nothing from the heap here (a nested Collect gets storage of its own).
    std::vector<GeneratedMaterial*> animated;
    animated.swap(m->animatedCopy_);
    {
      // Copied so that the registry lock is free again while the materials are updated.
      PlatformMutexLock registry(m->registryLock_);
      animated.assign(m->animated_.begin(), m->animated_.end());
    }
    const double clock = GetFrameTimeManager() != nullptr ? GetFrameTimeManager()->GetActiveTime() : now;
    for (GeneratedMaterial* material : animated) material->UpdateTimeInput(static_cast<float>(clock));
    animated.clear();
    animated.swap(m->animatedCopy_);
  }
  size_t uploaded = 0;
  // One call uploads a limited number of jobs and leaves the others for the next. The finished
  // lock is held just to take a job out, so the worker can add new ones during an upload.
  for (; uploaded < kMaxUploadsPerCollect; ++uploaded) {
    GenerationJob* job = nullptr;
    {
      PlatformMutexLock finished(m->finishedLock_);
      if (m->finished_.empty()) break;
      job = m->finished_.front();
      m->finished_.erase(m->finished_.begin());
    }
    // The map is ordered by texture pointer.
    for (auto& [texture, image] : job->results) {
      if (image.pixels != nullptr) texture->UploadResult(image);
    }
    DestroyJob(job, true);
  }
  if (uploaded > 0) LogDetailPrintf(kDetailJobsUploaded, uploaded);
  // Only jobs that have not started are dropped; the running one and finished ones above the limit
  // stay.
  if (purgeQueue) {
    PlatformMutexLock queue(m->queueLock_);
    for (GenerationJob* job : m->queue_) DestroyJob(job, true);
    m->queue_.clear();
  }
}

bool JobManager::IsIdle() {
  JobManager* m = Get();
  if (m == nullptr) return true;
  {
    PlatformMutexLock pending(m->pendingLinkLock_);
    if (!m->pendingLink_.empty()) return false;
  }
  {
    PlatformMutexLock relinks(m->relinkLock_);
    if (!m->relinks_.empty()) return false;
  }
  {
    // Parked changes count as work here, unlike in IsMaterialBusy, which asks about generation and
    // linking.
    PlatformMutexLock changes(m->changesLock_);
    if (!m->pendingChanges_.empty()) return false;
  }
  {
    PlatformMutexLock queue(m->queueLock_);
    if (!m->queue_.empty()) return false;
  }
  {
    PlatformMutexLock finished(m->finishedLock_);
    if (!m->finished_.empty()) return false;
  }
  PlatformMutexLock current(m->currentLock_);
  return m->current_ == nullptr;
}

// The queue, the current job and the finished list are checked in the order in which a job passes
// through them, so one that moves on between two checks is met at the next.
bool JobManager::IsMaterialBusy(const GeneratedMaterial* material) {
  JobManager* m = Get();
  if (m == nullptr || material == nullptr) return false;
  {
    PlatformMutexLock pending(m->pendingLinkLock_);
    if (std::find(m->pendingLink_.begin(), m->pendingLink_.end(), material) != m->pendingLink_.end()) return true;
  }
  {
    PlatformMutexLock relinks(m->relinkLock_);
    if (std::find(m->relinks_.begin(), m->relinks_.end(), material) != m->relinks_.end()) return true;
  }
  {
    PlatformMutexLock queue(m->queueLock_);
    if (FindJob(m->queue_, material) != nullptr) return true;
  }
  {
    PlatformMutexLock current(m->currentLock_);
    if (m->current_ != nullptr && m->current_->material == material) return true;
  }
  PlatformMutexLock finished(m->finishedLock_);
  return FindJob(m->finished_, material) != nullptr;
}

size_t JobManager::PendingLinkCount() {
  JobManager* m = Get();
  if (m == nullptr) return 0;
  PlatformMutexLock pending(m->pendingLinkLock_);
  return m->pendingLink_.size();
}

size_t JobManager::QueuedCount() {
  JobManager* m = Get();
  if (m == nullptr) return 0;
  PlatformMutexLock queue(m->queueLock_);
  return m->queue_.size();
}

size_t JobManager::FinishedCount() {
  JobManager* m = Get();
  if (m == nullptr) return 0;
  PlatformMutexLock finished(m->finishedLock_);
  return m->finished_.size();
}

size_t JobManager::PendingChangesCount() {
  JobManager* m = Get();
  if (m == nullptr) return 0;
  PlatformMutexLock changes(m->changesLock_);
  return m->pendingChanges_.size();
}

void JobManager::WaitUntilIdle(LoadProgress* progress) {
  JobManager* m = Get();
  if (m == nullptr) return;
  m->waiting_.store(true);
  size_t n = PendingLinkCount();
  if (progress != nullptr) progress->total += static_cast<float>(n);
  while (!IsIdle()) {
    // Finished jobs leave their list through Collect, so a main thread that waits has to call it
    // itself or it would wait for ever. Any other waiting thread depends on the main thread's
    // calls.
    if (IsMainThread()) Collect(false);
    if (progress != nullptr) {
      const size_t now = PendingLinkCount();
      // Progress is the fall in the number of materials waiting for linking. If 10 wait at first
      // and 7 now, done grows by 3; with a total of 10 and a scale of 0.5 the output is 0.15. A
      // count that grew adds 0, as the unsigned difference would wrap around.
      progress->done = std::min(progress->done + static_cast<float>(n > now ? n - now : 0), progress->total);
      if (progress->output != nullptr) {
        *progress->output = progress->total == 0.0f ? 1.0f : progress->scale * progress->done / progress->total;
      }
      n = now;
    }
    // Without a worker (tests) the waiting thread takes its turns.
    if (!m->workerStarted_) {
      WorkerTurn();
    } else {
      SleepSeconds(kPollingIntervalSeconds);
    }
  }
  if (progress != nullptr && progress->output != nullptr) {
    *progress->output = progress->total == 0.0f ? 1.0f : progress->scale * progress->done / progress->total;
  }
  m->waiting_.store(false);
}

bool JobManager::WaitForMaterial(GeneratedMaterial* material) {
  JobManager* m = Get();
  if (m == nullptr) return false;
  m->waiting_.store(true);
  // Jobs ahead of this material in the queue are worked off first. A null material does not count
  // as busy, so there is no wait for it.
  while (IsMaterialBusy(material)) {
    if (IsMainThread()) Collect(false);
    if (!m->workerStarted_) {
      WorkerTurn();
    } else {
      SleepSeconds(kPollingIntervalSeconds);
    }
  }
  m->waiting_.store(false);
  return false;
}

void JobManager::CancelQueued() {
  JobManager* m = Get();
  if (m == nullptr) return;
  PlatformMutexLock queue(m->queueLock_);
  // The jobs go together with their input changes, which then do not reach the materials. The
  // running job and finished ones are not touched.
  for (GenerationJob* job : m->queue_) DestroyJob(job, true);
  m->queue_.clear();
}

int32_t JobManager::GetProcessingMode() {
  JobManager* m = Get();
  return m != nullptr ? m->processingMode_.load() : modeWithoutManager.load();
}

void JobManager::ApplyWorkerPriority(JobManager& manager) {
  const int32_t mode = manager.processingMode_.load();
  manager.worker_.SetPriority(mode == 2 || mode == 3 ? kThreadPriorityNormal : kThreadPriorityLowest);
}

void JobManager::SetProcessingMode(int32_t mode) {
  JobManager* m = Get();
  if (m == nullptr) {
    modeWithoutManager.store(mode);
    return;
  }
  // The worker's priority follows at once, while the engine learns of the mode the next time
  // ApplyOptions sends options for a handle.
  m->processingMode_.store(mode);
  ApplyWorkerPriority(*m);
}

ThreadPriorityKind JobManager::WorkerPriority() {
  JobManager* m = Get();
  return m != nullptr ? m->worker_.GetPriority() : kThreadPriorityLowest;
}

void JobManager::SetProcessorCountForTests(int32_t count) { processorCountForTests.store(count); }

// --- Options --------------------------------------------------------------------------

void JobManager::ApplyOptions(GeneratedMaterial* material, bool generating, bool raiseLevel) {
  JobManager* m = Get();
  if (m == nullptr || material == nullptr) return;
  SharedEngineHandle* record = material->GetEngineHandleRecord();
  if (record == nullptr || record->handle == nullptr) return;
  // Raised before the budget is chosen, so the options sent below already carry the next level's
  // budget.
  if (raiseLevel) record->workingLevel += 1;
  const uint32_t budget =
      generating ? CacheBudgetOfLevel(record->workingLevel, true) : CacheBudgetOfLevel(record->idleLevel, false);
  // A mode outside 0 to 3 is stored as given and uses the cores of mode 1.
  generator::EngineProcessOptions options;
  FillProcessOptions(m->processingMode_.load(), ProcessorCount(), budget, options);
  if (Generator().handleSetOptions(record->handle, 0, &options, 0, 0) != 0) Report(kReportOptionsRefused, material);
  // A raise comes from the budget callback in the middle of a run, so it sends the options and
  // starts no second run on the handle. Otherwise the handle is run once with the new options.
  if (!raiseLevel) {
    const int32_t status = Generator().handleRun(record->handle, 0);
    if (status != 0) {
      ORRERY_ERROR_OBJECT(FormatString(kReportRunFailed, material->GetName(), status).CStr(),
                          material->GetInstanceId());
    }
  }
}

void JobManager::PrepareOptions(GeneratedMaterial* material) {
  JobManager* m = Get();
  if (m == nullptr) return;
  PlatformMutexLock options(m->optionsLock_);
  GeneratedMaterial* last = m->lastMaterial_.load();
  // When the worker turns to another handle, the previous one goes back to its idle budget.
  // Materials sharing a record are left out, because the options sent below go to the same handle.
  // Holding the options lock keeps the previous material usable here, as RemoveMaterial waits for
  // that lock when its material is the last one.
  if (last != nullptr && last != material && last->GetEngineHandleRecord() != material->GetEngineHandleRecord()) {
    ApplyOptions(last, false, false);
  }
  m->lastMaterial_.store(material);
  ApplyOptions(material, true, false);
}

}  // namespace orrery
