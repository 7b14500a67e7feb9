// The generation job manager: the process-wide singleton that decides when
// each generated material is linked and generated. It owns the generator's
// context and one worker thread that links materials in timed batches and
// generates one job at a time, the queues between the other threads and
// that worker, and the hand-over of finished images to the main thread,
// which uploads those of at most 40 jobs per Collect.
//
// Every operation is a static function over the singleton that class 184's
// start-up hook makes (CreateSingleton) and its shutdown hook destroys.
// Without a singleton (programs that never run the hooks) each keeps the
// answer for a material the manager never linked: a change is applied at
// once, nothing is queued, nothing is busy.
//
// Locks (all recursive PlatformMutex): registryLock, then batchLock, then
// pendingLinkLock; changesLock then queueLock; queueLock then currentLock.
// GeneratedInputLock may be held around all of them by the input setters.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformThread.h"
#include "procedural/GeneratedMaterial.h"
#include "procedural/generator/GeneratorEngine.h"

namespace orrery {

class GeneratedTexture;
class GeneratorPackageAsset;
struct LoadProgress;

// One input change of a job: the input's name and its new value.
struct GenerationChange {
  std::string name;
  GeneratedInputValue value;
};

// A job's input changes, a later change of a name overwriting the earlier,
// in the order their names first came. Clearing keeps the entries' storage
// (their names' too), so that a recycled job takes changes of names it has
// held before without the heap.
class GenerationChanges {
 public:
  // Room for a job's usual changes from the start: a record first used by
  // a job without changes may be recycled in a steady frame for a job that
  // carries the time input and a script's input together.
  static constexpr size_t kReservedChanges = 8;
  GenerationChanges() { entries_.reserve(kReservedChanges); }
  void Set(std::string_view name, const GeneratedInputValue& value);
  void Clear() { count_ = 0; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const GenerationChange* begin() const { return entries_.data(); }
  const GenerationChange* end() const { return entries_.data() + count_; }

 private:
  std::vector<GenerationChange> entries_;
  size_t count_ = 0;
};

// One material's job: the input changes to apply before generating and the
// images grabbed while it generated, by texture.
struct GenerationJob {
  GeneratedMaterial* material = nullptr;
  GenerationChanges changes;
  std::map<GeneratedTexture*, generator::EngineOutputImage> results;
};

// Options of the generator's process for one material: the core bytes and
// the cache budget (the 88-byte block of the interface).
void FillProcessOptions(int32_t processingMode, int32_t processorCount, uint32_t budget,
                        generator::EngineProcessOptions& options);
// The cache budget of a level (0 to 3 as tabled; any other 1 byte, or
// 0x8000000 while generating).
uint32_t CacheBudgetOfLevel(int32_t level, bool generating);

class JobManager {
 public:
  // The singleton, or null when none was made.
  static JobManager* Get() { return instance_.load(std::memory_order_acquire); }
  // Class 184's hooks.
  static void CreateSingleton();
  static void DestroySingleton();

  // Material operations.
  static void QueueInputChange(GeneratedMaterial* material, std::string_view name, const GeneratedInputValue& value);
  static void RequestGeneration(GeneratedMaterial* material);
  static void RequestGenerationAndTrim(GeneratedMaterial* material);
  static void RegisterForLinking(GeneratedMaterial* material);
  static void RegisterMaterial(GeneratedMaterial* material);
  static void RemoveMaterial(GeneratedMaterial* material);
  static void RemovePackage(GeneratorPackageAsset* asset);
  static void RemoveMaterialOfTexture(GeneratedTexture* texture);
  // A material whose pinned reserved input a script set: linked alone by
  // the worker at the start of its next turn, ahead of the timer, inside
  // the batch lock (a re-link on the script's thread could deadlock against
  // a running batch).
  static void QueueRelink(GeneratedMaterial* material);

  // The main thread's side.
  static void Collect(bool purgeQueue);
  static bool IsIdle();
  static bool IsMaterialBusy(const GeneratedMaterial* material);
  static void WaitUntilIdle(LoadProgress* progress);
  static bool WaitForMaterial(GeneratedMaterial* material);
  static void CancelQueued();
  static int32_t GetProcessingMode();
  static void SetProcessingMode(int32_t mode);

  // The worker's side (tests call them on their own thread with no worker).
  static void LinkPendingBatch();
  static void RunQueuedRelinks();
  // One worker turn after the sleep: re-links, a batch, one job.
  static void WorkerTurn();
  static void PrepareOptions(GeneratedMaterial* material);
  static void ApplyOptions(GeneratedMaterial* material, bool generating, bool raiseLevel);
  // The engine uid -> texture map the output-finished callback reads.
  static std::map<uint32_t, GeneratedTexture*>& OutputTextureMap();
  // The job being generated (worker only).
  static GenerationJob* Current();

  // For tests: a manager whose worker does not run (turns are taken by the
  // test with WorkerTurn), the processor count, and what was counted.
  static void CreateSingletonWithoutWorker();
  static void SetProcessorCountForTests(int32_t count);
  static generator::GeneratorContext* EngineContext();
  static size_t PendingLinkCount();
  static size_t QueuedCount();
  static size_t FinishedCount();
  static size_t PendingChangesCount();
  static ThreadPriorityKind WorkerPriority();

 private:
  explicit JobManager(bool startWorker);
  ~JobManager();
  static void* WorkerEntry(void* self);
  // The manager's lists of jobs: vectors whose storage stays as they
  // empty, so that steady frames move jobs between them without the heap.
  using JobList = std::vector<GenerationJob*>;
  // A job record for the material: a spare one when there is one.
  static GenerationJob* NewJob(GeneratedMaterial* material);
  // Frees the job's images (when asked) and keeps the record as a spare
  // while the manager lives and has room for it; otherwise deletes it.
  static void DestroyJob(GenerationJob* job, bool freeImages);
  static GenerationJob* FindJob(JobList& list, const GeneratedMaterial* material);
  static void ApplyWorkerPriority(JobManager& manager);

  static std::atomic<JobManager*> instance_;

  generator::GeneratorContext* engineContext_ = nullptr;
  JobList pendingChanges_;
  JobList queue_;
  JobList finished_;
  // Job records kept for reuse (any thread, under spareLock_, which is
  // taken last, inside any other lock).
  std::vector<GenerationJob*> spareJobs_;
  std::vector<GeneratedMaterial*> pendingLink_;
  std::vector<GeneratedMaterial*> relinks_;
  PlatformThread worker_;
  bool workerStarted_ = false;
  GenerationJob* current_ = nullptr;
  // The material whose options the worker set last. Written by the worker
  // under optionsLock_, which it holds while it runs that material or the
  // next (the option runs); read without the lock by the removals, which
  // take the lock (and so wait for such a run) only when it is theirs.
  std::atomic<GeneratedMaterial*> lastMaterial_{nullptr};
  std::vector<GeneratedMaterial*> registered_;
  std::vector<GeneratedMaterial*> animated_;
  // Collect's copy of animated_ (main thread only).
  std::vector<GeneratedMaterial*> animatedCopy_;
  std::atomic<int32_t> processingMode_{1};
  std::atomic<double> linkTimer_{0.0};
  double lastCollectAt_ = 0.0;
  std::atomic<GeneratedMaterial*> trimAfter_{nullptr};
  std::atomic<bool> waiting_{false};
  std::map<uint32_t, GeneratedTexture*> outputTextureMap_;
  PlatformMutex changesLock_, queueLock_, finishedLock_, currentLock_, pendingLinkLock_, optionsLock_, registryLock_,
      batchLock_, relinkLock_, spareLock_;
};

// Regenerates every generated material after a global texture change (the
// texture library's global re-upload calls it after the other textures).
void RegenerateAllGeneratedMaterials();

}  // namespace orrery
