// A content archive (ContentArchiveFormat.h) that arrives in pieces, read
// on a worker thread of its own into contained files the object store can
// open.
//
// The producer (a download's transfer thread, or the creator handing over
// bytes from memory) calls AppendData, which copies the bytes into chunks of
// kArchiveChunkSize; a producer holds at most kMaxChunksPerReader chunks per
// reader and waits for the worker to return one before it takes another.
// The worker takes full chunks (and the last one once the input is
// complete), reads the header from the first chunk and feeds the payload to
// a data stage (ArchiveDataStage.h). The main thread polls every reader once
// per frame (PollAllStreamedArchives) to move its level counter forward and
// asks for progress; a finished reader is turned into a bundle
// (BundleCreation.h).
//
// Shared by reference counting: the creator retains it once; a request, a
// download or a bundle that keeps it retains it again. The last Release
// destroys it (stopping the worker).
//
// Locks: the global reader lock guards reference counts, the reader list
// and the replacement of a stage; it is taken before a stage's own lock.
// The chunk lock guards the chunk queue, which is all the producer and the
// worker share (besides the atomic chunk count). Counters and flags are
// atomics. The worker waits on semaphores (input arrived, chunk returned)
// instead of sleeping, so a reader never waits longer than its data.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/CoreTypes.h"
#include "core/text/LabeledString.h"
#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformSemaphore.h"
#include "core/threads/PlatformThread.h"
#include "objectstore/content/ArchiveDataStage.h"
#include "objectstore/content/ContentArchiveFormat.h"

namespace orrery {

class StreamedArchiveReader {
 public:
  static constexpr const char* kThreadName = "Archive Reader";

  // A new reader with its worker running and its place in the global list;
  // the reference count is 0, so the creator calls Retain once. A cache
  // name (the archive's URL) asks for a disk-cache stage (when the disk
  // cache installed its factory); null or empty reads into memory.
  static StreamedArchiveReader* Construct(const char* cacheName, int32_t cacheVersion, uint32_t expectedChecksum,
                                          ThreadPriorityKind priority = kThreadPriorityNormal);
  // The same reader without a thread of its own: the worker's passes run on
  // the producer's thread inside AppendData (tools that read a whole
  // archive, and the fuzz target, which must not wait for a thread per
  // input). Everything else behaves as with the thread.
  static StreamedArchiveReader* ConstructWithoutThread(const char* cacheName, int32_t cacheVersion,
                                                       uint32_t expectedChecksum);

  void Retain();
  // The release that brings the count to 0 or below destroys the reader.
  void Release();
  int32_t GetReferenceCount();

  // Copies the bytes into chunks (waiting while the producer holds its nine
  // chunks); with `final` the input is complete after them, also when the
  // reader failed and the bytes were dropped.
  void AppendData(const void* bytes, uint32_t length, bool final);
  // The input ends without being complete or trustworthy (the transfer
  // failed, the server answered with an error status): the reader fails
  // with `reason`, and whatever its stage holds is dropped; a cache stage
  // never moves its entry into the cache. Bytes still queued are dropped.
  void AbandonInput(const LabeledString& reason);
  bool IsInputAbandoned() const { return inputAbandoned_.load(std::memory_order_acquire); }
  // Asks the worker to stop and waits for it.
  void Stop();
  // Waits until the worker ended on its own (all input processed, failure
  // or stop), then polls.
  void WaitUntilConsumed();
  // Main thread: moves the level counter forward (see the class comment).
  void Poll();

  // 0..1 for a level; a level outside the header's is reported and gives 0.
  float GetLevelProgress(int32_t level);
  // The progress of the last required level once the header is parsed;
  // before that 0.
  float GetProgress();
  // With an expected checksum, false until the archive is finished (and
  // checked); otherwise whether the required levels are complete.
  bool IsReady();

  // --- State read by bundles and downloads ---
  bool IsFinished() const { return finished_.load(std::memory_order_acquire); }
  bool HasFailed() const { return failed_.load(std::memory_order_acquire); }
  bool HasHeader() const { return headerTaken_.load(std::memory_order_acquire); }
  bool HasWorkerEnded() const { return workerEnded_.load(std::memory_order_acquire); }
  LabeledString GetErrorText();
  const ContentArchiveHeader& GetHeader() const { return header_; }
  int32_t GetLevelsComplete() const { return levelsComplete_.load(std::memory_order_acquire); }
  uint32_t GetPayloadReceived() const { return payloadReceived_.load(std::memory_order_acquire); }
  int32_t GetChunksInUse() const { return chunksInUse_.load(std::memory_order_acquire); }
  // Empty once the reader decodes into memory instead of the cache.
  LabeledString GetCacheName();
  int32_t GetCacheVersion() const { return cacheVersion_; }

  // The stage (null before the header). Reader lock held by the caller
  // while it uses the stage, or the worker ended.
  ArchiveDataStage* GetStage() const { return stage_.load(std::memory_order_acquire); }
  // The stage's kind, -1 without a stage.
  int32_t GetStageKind();
  // The stage's entries (empty without a stage).
  std::vector<ArchiveFileEntry> CopyEntries();

  InstanceId GetBundleId() const { return bundleId_.load(std::memory_order_acquire); }
  void SetBundleId(InstanceId id) { bundleId_.store(id, std::memory_order_release); }

 private:
  StreamedArchiveReader(const char* cacheName, int32_t cacheVersion, uint32_t expectedChecksum);
  ~StreamedArchiveReader();

  struct Chunk {
    uint32_t size = 0;
    uint8_t* buffer = nullptr;
  };

  static void* ThreadMain(void* self);
  void Link();
  void RunWorker();
  // One pass of the worker: the chunks that may be taken, and the end
  // checks once the input is complete. False once the worker has ended.
  bool WorkerPass();
  // The end after a stop: the stage finishes, the worker is over.
  void FinishStopped();
  // Finishes the stage; an abandoned input first gives the stage its error,
  // so that it keeps nothing.
  void FinishStage(ArchiveDataStage* stage);
  // The end of an abandoned input: the reader fails, the stage is finished
  // with the error, the queued chunks go back.
  void EndAbandoned();
  bool ProcessChunk(const uint8_t* bytes, uint32_t length);
  bool TakeHeader(const uint8_t*& bytes, uint32_t& length);
  // Reader lock taken inside; the stage for the parsed header, or null with
  // the error set.
  ArchiveDataStage* CreateDataStage();
  void DestroyStage();
  bool CheckComplete();
  void Fail(const LabeledString& text);
  void EndWorker();
  uint8_t* AcquireChunkBuffer();
  void ReleaseChunkBuffer(uint8_t* buffer);
  void PollLocked();
  void Unlink();

  std::atomic<int32_t> chunksInUse_{0};
  LabeledString cacheName_{kLabelString};
  int32_t cacheVersion_ = 0;
  std::atomic<int32_t> levelsComplete_{0};
  int32_t refCount_ = 0;  // reader lock
  std::atomic<uint32_t> payloadReceived_{0};
  std::atomic<InstanceId> bundleId_{0};
  uint32_t expectedChecksum_ = 0;
  std::atomic<bool> ready_{false};
  std::atomic<bool> headerTaken_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> inputComplete_{false};
  std::atomic<bool> inputAbandoned_{false};
  LabeledString abandonReason_{kLabelString};  // errorLock_
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> workerEnded_{false};
  bool linked_ = false;  // reader lock
  bool threaded_ = true;
  PlatformMutex errorLock_;
  LabeledString errorText_{kLabelString};
  // Written by the worker before headerTaken is published; read after.
  ContentArchiveHeader header_;
  PlatformThread worker_;
  std::atomic<ArchiveDataStage*> stage_{nullptr};
  std::deque<Chunk> chunkQueue_;
  PlatformMutex chunkLock_;
  // Signalled when input arrives, the input completes or a stop is asked.
  PlatformSemaphore inputSignal_;
  // Signalled when the worker returns a chunk or the reader fails.
  PlatformSemaphore chunkReturned_;
  // Signalled (and passed on) once the worker has ended.
  PlatformSemaphore workerEndedSignal_;
};

// Main thread, once per frame: Poll on every listed reader.
void PollAllStreamedArchives();
// How many readers are listed (not yet complete), for tests.
size_t GetListedStreamedArchiveCount();
// Frees the pooled chunk buffers (shutdown).
void DestroyArchiveChunkPool();
size_t GetPooledArchiveChunkCount();

}  // namespace orrery
