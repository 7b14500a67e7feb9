/*
 * Turns archive bytes that arrive in pieces into contained files and reports how many of the
 * header's levels are usable. Bytes pass from AppendData through the chunk queue to WorkerPass and
 * ProcessChunk, which feeds a stage; CheckComplete and the stage's Finish close the input.
 * PollLocked separately compares what the stage has available with the header's levels. Errors go
 * through Fail, which stores a text and raises a flag that the producer, the worker and the polls
 * test. The reader lock is taken again by functions called while it is held, so PlatformMutex must
 * be re-entrant.
 */
#include "objectstore/content/StreamedArchiveReader.h"

#include <algorithm>
#include <cstring>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"
#include "objectstore/content/BundleNames.h"

namespace orrery {

namespace {

// Never destroyed: readers may still be released while static objects go.
PlatformMutex& ReaderLock() {
  static PlatformMutex* lock = new PlatformMutex();
  return *lock;
}

// Guarded by ReaderLock. The list holds plain pointers and no references, so a reader must leave
// it before it is deleted.
std::vector<StreamedArchiveReader*>& ReaderList() {
  static auto* list = new std::vector<StreamedArchiveReader*>();
  return *list;
}

// Idle chunk buffers shared between readers. A buffer in here is counted in no reader's
// chunksInUse_; ReleaseChunkBuffer keeps the list at kMaxPooledChunks or below.
struct ChunkPool {
  PlatformMutex lock;
  std::vector<uint8_t*> buffers;
};

ChunkPool& Pool() {
  static auto* pool = new ChunkPool();
  return *pool;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

StreamedArchiveReader::StreamedArchiveReader(const char* cacheName, int32_t cacheVersion, uint32_t expectedChecksum)
    : cacheVersion_(cacheVersion), expectedChecksum_(expectedChecksum) {
  if (cacheName != nullptr) cacheName_ = cacheName;
}

StreamedArchiveReader* StreamedArchiveReader::Construct(const char* cacheName, int32_t cacheVersion,
                                                        uint32_t expectedChecksum, ThreadPriorityKind priority) {
  auto* reader = new StreamedArchiveReader(cacheName, cacheVersion, expectedChecksum);
  // Linked before the worker starts, so the reader is already listed when its first bytes are
  // processed.
  reader->Link();
  reader->worker_.SetName(kThreadName);
  reader->worker_.SetPriority(priority);
  reader->worker_.Start(&StreamedArchiveReader::ThreadMain, reader);
  return reader;
}

StreamedArchiveReader* StreamedArchiveReader::ConstructWithoutThread(const char* cacheName, int32_t cacheVersion,
                                                                     uint32_t expectedChecksum) {
  auto* reader = new StreamedArchiveReader(cacheName, cacheVersion, expectedChecksum);
  // Must be set before any bytes or a stop arrive: AppendData, AbandonInput and Stop then run the
  // worker's steps themselves instead of signalling a thread that was not started.
  reader->threaded_ = false;
  reader->Link();
  return reader;
}

void StreamedArchiveReader::Link() {
  PlatformMutexLock lock(ReaderLock());
  ReaderList().push_back(this);
  linked_ = true;
}

StreamedArchiveReader::~StreamedArchiveReader() {
  // The order matters: the worker uses the stage and the queue until it has exited, so it is
  // stopped first, and only then are the stage and the leftover chunks freed.
  Stop();
  DestroyStage();
  std::deque<Chunk> queued;
  {
    PlatformMutexLock lock(chunkLock_);
    queued.swap(chunkQueue_);
  }
  for (const Chunk& chunk : queued) ReleaseChunkBuffer(chunk.buffer);
  Unlink();
}

void StreamedArchiveReader::Retain() {
  PlatformMutexLock lock(ReaderLock());
  ++refCount_;
}

void StreamedArchiveReader::Release() {
  bool destroy = false;
  {
    PlatformMutexLock lock(ReaderLock());
    // A reader released without a Retain goes from 0 to -1 and is destroyed as well, hence the
    // comparison with 0 or below.
    if (--refCount_ <= 0) {
      // Out of the list while the lock is held, so no poll meets it again.
      Unlink();
      destroy = true;
    }
  }
  // Deleted after the lock is dropped: the destructor waits for the worker, which may itself need
  // the reader lock in CreateDataStage. Waiting with the lock held would deadlock.
  if (destroy) delete this;
}

int32_t StreamedArchiveReader::GetReferenceCount() {
  PlatformMutexLock lock(ReaderLock());
  return refCount_;
}

void StreamedArchiveReader::Unlink() {
  PlatformMutexLock lock(ReaderLock());
  // Makes a second call harmless: a poll, the last Release and the destructor may each call this
  // for the same reader.
  if (!linked_) return;
  std::vector<StreamedArchiveReader*>& list = ReaderList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  linked_ = false;
}

void StreamedArchiveReader::DestroyStage() {
  ArchiveDataStage* stage = nullptr;
  {
    PlatformMutexLock lock(ReaderLock());
    // Detached under the lock and deleted outside it. Code that uses a stage under the reader lock
    // has finished by the time the exchange runs, and whoever takes the lock later finds null.
    stage = stage_.exchange(nullptr, std::memory_order_acq_rel);
  }
  delete stage;
}

void StreamedArchiveReader::Stop() {
  // Set before the signals, so that a worker or producer woken by them sees the request and does
  // not go back to waiting.
  stopRequested_.store(true, std::memory_order_release);
  if (!threaded_) {
    if (!HasWorkerEnded()) FinishStopped();
    return;
  }
  inputSignal_.Signal();
  chunkReturned_.Signal();
  worker_.WaitForExit(false);
}

// ---------------------------------------------------------------------------
// The producer's side

uint8_t* StreamedArchiveReader::AcquireChunkBuffer() {
  // Reserves a slot in the count first and finds a buffer for it afterwards. Returns null when the
  // reader can take no more input or memory ran out.
  for (;;) {
    // Taken only below the limit, so the count never shows more than the
    // chunks really held.
    int32_t count = chunksInUse_.load(std::memory_order_acquire);
    // A successful exchange leaves count at the old value, a failed one reloads it. With a limit
    // of 9 and 8 in use, 9 is stored while count stays 8, so the test below the loop means a slot
    // was won; a count of 9 means all are taken.
    while (count < kMaxChunksPerReader &&
           !chunksInUse_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
    }
    if (count < kMaxChunksPerReader) break;
    // Without a thread the passes run inside AppendData, so nothing could
    // return a chunk while this one waited.
    if (!threaded_ || HasFailed() || stopRequested_.load(std::memory_order_acquire) || HasWorkerEnded())
      return nullptr;
    // The worker returns a chunk (or fails) and signals; a signal given
    // before this wait is kept by the semaphore.
    chunkReturned_.Wait();
  }
  {
    ChunkPool& pool = Pool();
    PlatformMutexLock lock(pool.lock);
    if (!pool.buffers.empty()) {
      uint8_t* buffer = pool.buffers.back();
      pool.buffers.pop_back();
      return buffer;
    }
  }
  auto* buffer = static_cast<uint8_t*>(
      LabeledAllocAligned(kArchiveChunkSize, 4, kLabelArchiveData, kAllocFailSilently, __FILE__, __LINE__));
  if (buffer == nullptr) {
    // Gives the reserved slot back, since no buffer came with it; otherwise the reader's limit
    // would shrink by one for good.
    chunksInUse_.fetch_sub(1, std::memory_order_acq_rel);
    LogPrintf(kArchiveBlockMemoryText, kArchiveChunkSize);
  }
  return buffer;
}

void StreamedArchiveReader::ReleaseChunkBuffer(uint8_t* buffer) {
  if (buffer == nullptr) return;
  // Lowered before the signal at the end, so that a producer woken by it finds a free slot.
  chunksInUse_.fetch_sub(1, std::memory_order_acq_rel);
  bool pooled = false;
  {
    ChunkPool& pool = Pool();
    PlatformMutexLock lock(pool.lock);
    if (pool.buffers.size() < static_cast<size_t>(kMaxPooledChunks)) {
      pool.buffers.push_back(buffer);
      pooled = true;
    }
  }
  if (!pooled) LabeledFree(buffer, kLabelArchiveData);
  chunkReturned_.Signal();
}

// Expects one producer at a time: between taking the last chunk out and putting it back, a second
// caller could queue its bytes ahead of it.
void StreamedArchiveReader::AppendData(const void* bytes, uint32_t length, bool final) {
  const auto* source = static_cast<const uint8_t*>(bytes);
  while (length > 0 && source != nullptr) {
    Chunk chunk;
    {
      PlatformMutexLock lock(chunkLock_);
      // Tops up a partly filled last chunk before taking a new one. It leaves the queue meanwhile,
      // so the worker cannot take it while bytes are copied without the lock. If chunks held 100
      // bytes, 250 bytes would queue 100, 100 and 50; a further 70 would fill the 50 to 100 and
      // start a chunk of 20.
      if (!chunkQueue_.empty() && chunkQueue_.back().size < kArchiveChunkSize) {
        chunk = chunkQueue_.back();
        chunkQueue_.pop_back();
      }
    }
    if (chunk.buffer == nullptr) {
      chunk.buffer = AcquireChunkBuffer();
      if (chunk.buffer == nullptr) break;  // the reader failed or stopped: the rest is dropped
    }
    const uint32_t count = std::min(kArchiveChunkSize - chunk.size, length);
    std::memcpy(chunk.buffer + chunk.size, source, count);
    chunk.size += count;
    source += count;
    length -= count;
    {
      PlatformMutexLock lock(chunkLock_);
      chunkQueue_.push_back(chunk);
    }
    inputSignal_.Signal();
    if (!threaded_ && !HasWorkerEnded()) WorkerPass();
  }
  if (final) {
    // Set after the last chunk is queued; WorkerPass relies on this order to tell an empty queue
    // from the end of the input.
    inputComplete_.store(true, std::memory_order_release);
    inputSignal_.Signal();
    if (!threaded_ && !HasWorkerEnded()) WorkerPass();
  }
}

// ---------------------------------------------------------------------------
// The worker

void* StreamedArchiveReader::ThreadMain(void* self) {
  static_cast<StreamedArchiveReader*>(self)->RunWorker();
  return nullptr;
}

// The text is stored before the flag is raised, so whoever sees HasFailed also finds the reason. A
// second call replaces the text of the first.
void StreamedArchiveReader::Fail(const LabeledString& text) {
  {
    PlatformMutexLock lock(errorLock_);
    errorText_ = text;
  }
  failed_.store(true, std::memory_order_release);
  chunkReturned_.Signal();
}

void StreamedArchiveReader::EndWorker() {
  workerEnded_.store(true, std::memory_order_release);
  workerEndedSignal_.Signal();
  // A producer waiting for a chunk gives up once the worker is gone.
  chunkReturned_.Signal();
}

void StreamedArchiveReader::RunWorker() {
  while (!stopRequested_.load(std::memory_order_acquire)) {
    // A true result means more input may come. Wait then returns for new bytes, for the end of the
    // input or for a stop, and a signal given during the pass is not lost.
    if (!WorkerPass()) return;
    inputSignal_.Wait();
  }
  FinishStopped();
}

// Leaves finished_ unset, unlike the other ends of the worker: a stopped reader counts as ended
// but not as having consumed its input.
void StreamedArchiveReader::FinishStopped() {
  if (IsInputAbandoned()) {
    EndAbandoned();
    return;
  }
  if (ArchiveDataStage* stage = GetStage()) stage->Finish();
  EndWorker();
}

void StreamedArchiveReader::FinishStage(ArchiveDataStage* stage) {
  if (stage == nullptr) return;
  if (IsInputAbandoned()) {
    PlatformMutexLock lock(errorLock_);
    stage->SetErrorText(abandonReason_);
  }
  stage->Finish();
}

void StreamedArchiveReader::EndAbandoned() {
  std::deque<Chunk> queued;
  {
    PlatformMutexLock lock(chunkLock_);
    // Swapped out under the lock and released outside it, so the chunk lock is not held while the
    // pool lock is taken.
    queued.swap(chunkQueue_);
  }
  for (const Chunk& chunk : queued) ReleaseChunkBuffer(chunk.buffer);
  LabeledString reason;
  {
    PlatformMutexLock lock(errorLock_);
    reason = abandonReason_;
  }
  // Keeps an earlier, more specific error. The failure is raised before finished_, so no poll can
  // take the abandoned archive for a complete one.
  if (!HasFailed()) Fail(reason);
  FinishStage(GetStage());
  finished_.store(true, std::memory_order_release);
  EndWorker();
}

void StreamedArchiveReader::AbandonInput(const LabeledString& reason) {
  {
    PlatformMutexLock lock(errorLock_);
    abandonReason_ = reason.Empty() ? LabeledString(kArchiveInputAbandonedText) : reason;
  }
  // Raised before inputComplete_: a worker that sees the input complete then also sees it
  // abandoned, and cannot take the cut-off bytes for a regular end.
  inputAbandoned_.store(true, std::memory_order_release);
  inputComplete_.store(true, std::memory_order_release);
  inputSignal_.Signal();
  if (!threaded_ && !HasWorkerEnded()) WorkerPass();
}

bool StreamedArchiveReader::WorkerPass() {
  // Read once, before the queue is looked at. If true, the producer's last chunk is already queued
  // and an empty queue is the real end. If it turns true later, the signal sent after it brings
  // another pass.
  const bool final = inputComplete_.load(std::memory_order_acquire);
  for (;;) {
    if (IsInputAbandoned()) {
      EndAbandoned();
      return false;
    }
    Chunk chunk;
    {
      PlatformMutexLock lock(chunkLock_);
      // A partly filled chunk stays queued until the input is complete, because AppendData may
      // still add to it. This also gives the header parser a full first chunk unless the whole
      // input is shorter.
      if (chunkQueue_.empty() || (!final && chunkQueue_.front().size < kArchiveChunkSize)) break;
      chunk = chunkQueue_.front();
      chunkQueue_.pop_front();
    }
    const bool processed = ProcessChunk(chunk.buffer, chunk.size);
    ReleaseChunkBuffer(chunk.buffer);
    if (!processed) {
      finished_.store(true, std::memory_order_release);
      EndWorker();
      return false;
    }
    // Chunks still queued are left to the destructor; RunWorker sees the stop and calls
    // FinishStopped.
    if (stopRequested_.load(std::memory_order_acquire)) return true;
  }
  if (!final) return true;
  // The input may have been abandoned after the loop's last check, so it is tested again before
  // the regular end.
  if (IsInputAbandoned()) {
    EndAbandoned();
    return false;
  }
  if (CheckComplete()) {
    ArchiveDataStage* stage = GetStage();
    FinishStage(stage);
    // Finish can itself leave an error in the stage. It becomes the reader's failure before
    // finished_ is set, so that a poll which sees the archive finished does not miss it.
    const LabeledString error = stage->GetErrorText();
    if (!error.Empty()) Fail(error);
  }
  finished_.store(true, std::memory_order_release);
  EndWorker();
  return false;
}

bool StreamedArchiveReader::TakeHeader(const uint8_t*& bytes, uint32_t& length) {
  const uint8_t* cursor = bytes;
  ContentArchiveHeader header;
  // The header must lie whole in the first chunk: an incomplete one fails like a malformed one,
  // with no second try on more bytes.
  if (ParseContentArchiveHeader(header, cursor, bytes + length) != kArchiveHeaderComplete) {
    Fail(kArchiveNoHeaderText);
    stopRequested_.store(true, std::memory_order_release);
    return false;
  }
  header_ = std::move(header);
  // Both are references into ProcessChunk, which goes on with only the payload that follows the
  // header in this chunk.
  bytes += header_.headerSize;
  length -= header_.headerSize;
  // Published after header_ is filled; other threads read header_ without a lock once they see
  // this flag.
  headerTaken_.store(true, std::memory_order_release);
  return true;
}

ArchiveDataStage* StreamedArchiveReader::CreateDataStage() {
  const LabeledString cacheName = [&] {
    PlatformMutexLock lock(errorLock_);
    return cacheName_;
  }();
  ArchiveDataStage* stage = nullptr;
  if (!header_.compressed) {
    // A plain payload needs its size: the header's total size must cover
    // the header itself (a total size of 0, or a version-1 header, gives
    // none).
    if (header_.totalSize < header_.headerSize) {
      Fail(FormatString(kArchiveNoPayloadSizeText, header_.totalSize, header_.headerSize));
      return nullptr;
    }
    // The check above keeps this unsigned subtraction from wrapping. A total of 1000 with a header
    // of 60 gives 940, while a total of 0 would give 4294967236.
    const uint32_t payloadSize = header_.totalSize - header_.headerSize;
    if (payloadSize > kArchiveStreamPayloadLimit) {
      Fail(FormatString(kArchiveTooLargeText, static_cast<unsigned long long>(payloadSize),
                        kArchiveStreamPayloadLimit));
      return nullptr;
    }
    LabeledString disagreement;
    if (!CheckArchiveDeclaredSizes(header_, payloadSize, disagreement)) {
      Fail(FormatString(kArchiveSizesDisagreeText, disagreement.CStr()));
      return nullptr;
    }
  }
  if (!cacheName.Empty()) {
    if (ArchiveCacheStageFactory factory = GetArchiveCacheStageFactory())
      stage = factory(header_.compressed, cacheName, cacheVersion_, header_);
    if (stage == nullptr) {
      // No cache to write into: the archive is read into memory.
      PlatformMutexLock lock(errorLock_);
      // An empty name also tells ProcessChunk that there is no cache stage left to fall back from.
      cacheName_.Clear();
    }
  }
  if (stage == nullptr) {
    if (header_.compressed) {
      stage = new LzmaMemoryStage();
    } else {
      // A plain payload read into memory is held whole: the memory limit.
      const uint32_t payloadSize = header_.totalSize - header_.headerSize;
      if (payloadSize > GetArchiveDecodeLimit()) {
        Fail(FormatString(kArchiveTooLargeText, static_cast<unsigned long long>(payloadSize),
                          GetArchiveDecodeLimit()));
        return nullptr;
      }
      auto* plain = new PlainMemoryStage();
      plain->SetTotalSize(payloadSize);
      stage = plain;
    }
  }
  // The stage gets its checksum and header before it is stored in stage_, so a poll cannot meet
  // one that is half set up.
  stage->SetExpectedChecksum(expectedChecksum_);
  stage->SetDeclaredHeader(header_);
  PlatformMutexLock lock(ReaderLock());
  stage_.store(stage, std::memory_order_release);
  return stage;
}

bool StreamedArchiveReader::ProcessChunk(const uint8_t* bytes, uint32_t length) {
  if (!HasHeader() && !TakeHeader(bytes, length)) return false;
  ArchiveDataStage* stage = GetStage();
  bool createdNow = false;
  if (stage == nullptr) {
    stage = CreateDataStage();
    if (stage == nullptr) return false;
    createdNow = true;
  }
  // A compressed payload whose header gives its stored size is held to it
  // (a plain one is held to it by its stage).
  if (header_.compressed && header_.version >= kArchiveVersionTotalSize && header_.totalSize >= header_.headerSize) {
    // Summed in 64 bits, as two 32-bit sizes could wrap and slip under the limit. With 940
    // declared and 900 received, a chunk of 60 makes 960 and fails.
    const uint64_t stored = static_cast<uint64_t>(GetPayloadReceived()) + length;
    const uint32_t declared = header_.totalSize - header_.headerSize;
    if (stored > declared) {
      const LabeledString text = FormatString(kArchiveStoredPastText, declared);
      Fail(text);
      // The stage learns of the failure first, so that it keeps nothing.
      stage->SetErrorText(text);
      stage->Finish();
      return false;
    }
  }
  // The bytes count as received before the stage makes them available: a
  // poller that sees a level complete must never see less payload than that
  // level needed (progress of later levels would read 0 meanwhile).
  payloadReceived_.fetch_add(length, std::memory_order_acq_rel);
  if (length != 0) stage->Feed(bytes, length);
  if (stage->HasError()) {
    bool caching = false;
    {
      PlatformMutexLock lock(errorLock_);
      caching = !cacheName_.Empty();
    }
    // Falling back to memory works only on the chunk that created the stage: its bytes are still
    // here and can be fed again, while earlier chunks have gone back to the pool.
    if (createdNow && caching) {
      // The cache stage failed at once (no room in the cache, for one): the
      // archive is read into memory instead.
      stage->Finish();
      DestroyStage();
      {
        // Cleared before CreateDataStage runs again, which would otherwise ask the cache factory a
        // second time.
        PlatformMutexLock lock(errorLock_);
        cacheName_.Clear();
      }
      stage = CreateDataStage();
      if (stage == nullptr) return false;
      // Fed again without adding to payloadReceived_, which counted these bytes already.
      if (length != 0) stage->Feed(bytes, length);
    }
    if (stage->HasError()) {
      Fail(stage->GetErrorText());
      stage->Finish();
      return false;
    }
  }
  return true;
}

bool StreamedArchiveReader::CheckComplete() {
  if (HasFailed()) return false;
  ArchiveDataStage* stage = GetStage();
  if (stage == nullptr) {
    // The input ended before a header arrived.
    Fail(kArchiveNoHeaderText);
    return false;
  }
  // Runs after the last chunk was fed. If the stage expects 940 bytes and has 900, the archive
  // fails here; a surplus fails too, since the sizes must be equal.
  const uint32_t available = stage->GetAvailableSize();
  const uint32_t expected = stage->GetExpectedSize();
  if (available == expected) return true;
  const LabeledString text = FormatString(kArchiveEndedEarlyText, available, expected);
  Fail(text);
  // An archive that ended short is kept nowhere, even when its files
  // happen to be whole.
  stage->SetErrorText(text);
  stage->Finish();
  return false;
}

// ---------------------------------------------------------------------------
// The main thread's side

void StreamedArchiveReader::WaitUntilConsumed() {
  // Without a thread, what was handed over is consumed already.
  if (threaded_ && !HasWorkerEnded()) {
    workerEndedSignal_.Wait();
    // One signal wakes one waiter, so each waiter passes it on. The signal left over does no harm:
    // later callers see that the worker has ended and skip the wait.
    workerEndedSignal_.Signal();  // for any other waiter
  }
  Poll();
}

void StreamedArchiveReader::Poll() {
  PlatformMutexLock lock(ReaderLock());
  PollLocked();
}

void StreamedArchiveReader::PollLocked() {
  ArchiveDataStage* stage = GetStage();
  if (HasFailed()) {
    Unlink();
    return;
  }
  // The stage is published after header_ was filled, so with a stage in hand the levels can be
  // read.
  if (stage == nullptr) return;
  const int32_t count = static_cast<int32_t>(header_.levels.size());
  // Relaxed is enough, as the counter is written only in this function, under the reader lock.
  int32_t complete = levelsComplete_.load(std::memory_order_relaxed);
  if (count == 0) {
    // Nothing to count: the archive is ready once its worker is through.
    if (IsFinished()) {
      ready_.store(true, std::memory_order_release);
      Unlink();
    }
    return;
  }
  if (complete >= count) return;
  const uint32_t available = stage->GetAvailableSize();
  // Counts on from the levels already complete and may pass several in one poll. With levels
  // ending at 100, 300 and 800 unpacked bytes and 350 available, reached becomes 2.
  int32_t reached = complete;
  while (reached < count && available >= header_.levels[static_cast<size_t>(reached)].unpackedBytes) ++reached;
  if (reached == complete) return;
  // A stage that is not in memory shows its levels only when the reader has finished, whatever has
  // been written so far. A memory stage shows them as they arrive, provided its file table can be
  // parsed.
  if (!stage->IsMemoryKind()) {
    if (!IsFinished()) return;
  } else if (!stage->ParseTable(true)) {
    return;
  }
  levelsComplete_.store(reached, std::memory_order_release);
  ready_.store(static_cast<uint32_t>(reached) >= header_.requiredLevels, std::memory_order_release);
  // With all levels complete there is nothing left to count, so the reader leaves the list and
  // later frames skip it.
  if (reached >= count) Unlink();
}

float StreamedArchiveReader::GetLevelProgress(int32_t level) {
  const int32_t count = HasHeader() ? static_cast<int32_t>(header_.levels.size()) : 0;
  if (level < 0 || level >= count) {
    ReportErrorString(FormatString(kArchiveBadLevelText, level, count), 0, __FILE__, __LINE__, kReportError);
    return 0.0f;
  }
  if (level < GetLevelsComplete()) return 1.0f;
  const uint32_t needed = header_.levels[static_cast<size_t>(level)].payloadBytes;
  // A level that needs no bytes is complete; nothing divides by 0.
  if (needed == 0) return 1.0f;
  // The bytes received are counted from the start of the payload, not from the start of the level.
  // With 400 needed, 300 received gives 0.75, and 500 gives 1.25, which is clamped to 1.
  const float progress = static_cast<float>(GetPayloadReceived()) / static_cast<float>(needed);
  return std::clamp(progress, 0.0f, 1.0f);
}

float StreamedArchiveReader::GetProgress() {
  if (!HasHeader()) return 0.0f;
  // requiredLevels is a count and the argument an index: with 2 required levels this asks for
  // level 1.
  return GetLevelProgress(static_cast<int32_t>(header_.requiredLevels) - 1);
}

bool StreamedArchiveReader::IsReady() {
  // Levels can be complete before the checksum has been compared, so ready_ alone is not enough
  // here.
  if (expectedChecksum_ != 0 && !IsFinished()) return false;
  return ready_.load(std::memory_order_acquire) && !HasFailed();
}

LabeledString StreamedArchiveReader::GetErrorText() {
  PlatformMutexLock lock(errorLock_);
  return errorText_;
}

LabeledString StreamedArchiveReader::GetCacheName() {
  PlatformMutexLock lock(errorLock_);
  return cacheName_;
}

int32_t StreamedArchiveReader::GetStageKind() {
  PlatformMutexLock lock(ReaderLock());
  ArchiveDataStage* stage = GetStage();
  return stage != nullptr ? stage->GetKind() : -1;
}

std::vector<ArchiveFileEntry> StreamedArchiveReader::CopyEntries() {
  // Held during the copy, so that DestroyStage cannot delete the stage in the middle of it.
  PlatformMutexLock lock(ReaderLock());
  ArchiveDataStage* stage = GetStage();
  return stage != nullptr ? stage->CopyEntries() : std::vector<ArchiveFileEntry>();
}

void PollAllStreamedArchives() {
  PlatformMutexLock lock(ReaderLock());
  // A copy: a poll may take its reader out of the list.
  const std::vector<StreamedArchiveReader*> readers = ReaderList();
  for (StreamedArchiveReader* reader : readers) reader->Poll();
}

size_t GetListedStreamedArchiveCount() {
  PlatformMutexLock lock(ReaderLock());
  return ReaderList().size();
}

void DestroyArchiveChunkPool() {
  ChunkPool& pool = Pool();
  PlatformMutexLock lock(pool.lock);
  // Frees idle buffers only. Chunks still held by a reader come back through ReleaseChunkBuffer
  // later and may fill the pool again, so this belongs after the last reader is gone.
  for (uint8_t* buffer : pool.buffers) LabeledFree(buffer, kLabelArchiveData);
  pool.buffers.clear();
}

size_t GetPooledArchiveChunkCount() {
  ChunkPool& pool = Pool();
  PlatformMutexLock lock(pool.lock);
  return pool.buffers.size();
}

}  // namespace orrery
