#include "core/threads/RingBuffer.h"

#include <chrono>
#include <cstdlib>

#include "core/log/Log.h"
#include "core/threads/MemoryFence.h"
#include "core/threads/PlatformMutex.h"
#include "core/threads/PlatformSemaphore.h"

namespace orrery {

namespace {

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wakes the sleeper behind `waiting` when this call is the one that takes
// its flag from 1 to 0, so that every sleep is paired with one signal.
void WakeIfWaiting(std::atomic<int32_t>& waiting, PlatformSemaphore* semaphore) {
  if (waiting.load(std::memory_order_seq_cst) != 1) return;
  int32_t expected = 1;
  if (waiting.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)) semaphore->Signal();
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint64_t AlignUp(uint64_t value, uint32_t alignment) {
  return (value + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
}

}  // namespace

RingBuffer::RingBuffer() = default;

RingBuffer::~RingBuffer() { Destroy(); }

void RingBuffer::ResetToConstructed() {
  mode_ = kRingBufferView;
  storage_ = nullptr;
  size_ = 0;
  growStep_ = kDefaultGrowStep;
  lock_ = nullptr;
  writerSemaphore_ = nullptr;
  readerSemaphore_ = nullptr;
  readerWaitSeconds_ = 0.0;
  writerWaitSeconds_ = 0.0;
  writerWaiting_.store(0, std::memory_order_relaxed);
  readerWaiting_.store(0, std::memory_order_relaxed);
  ResetPositions();
}

bool RingBuffer::Create(RingBufferMode mode, uint32_t size) {
  if (mode != kRingBufferGrowable && mode != kRingBufferThreaded) {
    ReportError("A ring buffer can only be created growable or threaded; views use InitView", mode, __FILE__,
                __LINE__, kReportError);
    return false;
  }
  Destroy();
  uint8_t* storage = nullptr;
  if (size != 0) {
    // Straight from the C runtime: the ring lives outside the tracked heaps.
    storage = static_cast<uint8_t*>(std::malloc(size));
    if (storage == nullptr) {
      ReportError("Out of memory for a ring buffer", static_cast<int32_t>(size), __FILE__, __LINE__, kReportError);
      return false;
    }
  }
  mode_ = mode;
  storage_ = storage;
  size_ = size;
  if (mode == kRingBufferThreaded) {
    lock_ = new PlatformMutex();
    writerSemaphore_ = new PlatformSemaphore();
    readerSemaphore_ = new PlatformSemaphore();
  }
  ResetPositions();
  return true;
}

void RingBuffer::InitView(const void* memory, uint32_t size) {
  Destroy();
  if (memory == nullptr && size != 0) {
    ReportError("A ring buffer view needs memory", static_cast<int32_t>(size), __FILE__, __LINE__, kReportError);
    size = 0;
  }
  mode_ = kRingBufferView;
  storage_ = static_cast<uint8_t*>(const_cast<void*>(memory));
  size_ = size;
  ResetPositions();
}

void RingBuffer::ResetPositions() {
  readPosition_ = 0;
  readLap_ = 0;
  writePosition_ = 0;
  writeLap_ = 0;
  publishedReadPosition_.store(0, std::memory_order_relaxed);
  publishedReadLap_.store(0, std::memory_order_relaxed);
  publishedWritePosition_.store(0, std::memory_order_relaxed);
  publishedWriteLap_.store(0, std::memory_order_relaxed);
  // A view stays read-only: everything in it is readable and nothing may be
  // written into the borrowed memory.
  readLimit_ = mode_ == kRingBufferView ? size_ : 0;
  writeLimit_ = mode_ == kRingBufferView ? 0 : size_;
}

uint32_t RingBuffer::GetUsedSize() const { return mode_ == kRingBufferGrowable ? writePosition_ : size_; }

void RingBuffer::Destroy() {
  if (storage_ == nullptr && lock_ == nullptr) return;
  if (mode_ != kRingBufferView) std::free(storage_);
  delete lock_;
  delete writerSemaphore_;
  delete readerSemaphore_;
  ResetToConstructed();
}

bool RingBuffer::GrowForWrite(uint64_t start, uint64_t end) {
  uint64_t growth = end - start;
  if (growth < growStep_) growth = growStep_;
  uint64_t newSize = static_cast<uint64_t>(size_) + growth;
  // Alignment padding can put the element's start past the old end; the
  // storage must reach the element's end whatever the growth.
  if (newSize < end) newSize = end;
  if (newSize > UINT32_MAX) {
    ReportError("A recording buffer cannot grow beyond 4 GiB", 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  void* storage = std::realloc(storage_, static_cast<size_t>(newSize));
  if (storage == nullptr) {
    ReportError("Out of memory for a recording buffer", static_cast<int32_t>(newSize), __FILE__, __LINE__,
                kReportError);
    return false;
  }
  storage_ = static_cast<uint8_t*>(storage);
  size_ = static_cast<uint32_t>(newSize);
  writeLimit_ = size_;
  return true;
}

bool RingBuffer::WaitForSpace(uint64_t& start, uint64_t& end) {
  if (mode_ == kRingBufferGrowable) return GrowForWrite(start, end);
  if (mode_ != kRingBufferThreaded) {
    ReportError("A ring buffer view is read-only", 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  if (end - start > size_) {
    // It would wait for space forever.
    ReportError("A ring buffer element is larger than the ring", static_cast<int32_t>(end - start), __FILE__,
                __LINE__, kReportError);
    return false;
  }

  lock_->Lock();
  // Hand what is written so far to the reader first: a writer that filled
  // the ring without publishing would otherwise wait for a reader that waits
  // for those very bytes.
  PublishWritePosition();
  if (end > size_) {
    // Skip the tail of the storage; the reader skips it at the same place.
    end -= start;
    start = 0;
    writePosition_ = 0;
    ++writeLap_;
  }
  for (;;) {
    uint32_t readLap = publishedReadLap_.load(std::memory_order_acquire);
    uint32_t readPosition = publishedReadPosition_.load(std::memory_order_acquire);
    if (writeLap_ == readLap) {
      writeLimit_ = size_;
    } else if (writeLap_ == readLap + 1) {
      writeLimit_ = readPosition;
    } else {
      writeLimit_ = 0;
    }
    if (end <= writeLimit_) {
      lock_->Unlock();
      return true;
    }

    writerWaiting_.fetch_add(1, std::memory_order_seq_cst);
    FullMemoryFence();
    lock_->Unlock();
    // The reader may have published between our read and our flag: then it
    // may not have seen the flag, so wake ourselves.
    if (publishedReadPosition_.load(std::memory_order_seq_cst) != readPosition ||
        publishedReadLap_.load(std::memory_order_seq_cst) != readLap) {
      WakeIfWaiting(writerWaiting_, writerSemaphore_);
    }
    // Never sleep while the reader sleeps too.
    WakeIfWaiting(readerWaiting_, readerSemaphore_);
    double sleepStart = NowSeconds();
    writerSemaphore_->Wait();
    writerWaitSeconds_ += NowSeconds() - sleepStart;
    lock_->Lock();
  }
}

bool RingBuffer::WaitForData(uint64_t& start, uint64_t& end) {
  if (mode_ == kRingBufferGrowable) {
    // Single-threaded: everything recorded so far may be read back.
    readLimit_ = writePosition_;
    if (end <= readLimit_) return true;
  }
  if (mode_ != kRingBufferThreaded) {
    ReportError("A read went beyond the data of a ring buffer", static_cast<int32_t>(end), __FILE__, __LINE__,
                kReportError);
    return false;
  }
  if (end - start > size_) {
    ReportError("A ring buffer element is larger than the ring", static_cast<int32_t>(end - start), __FILE__,
                __LINE__, kReportError);
    return false;
  }

  lock_->Lock();
  if (end > size_) {
    end -= start;
    start = 0;
    readPosition_ = 0;
    ++readLap_;
  }
  // Hand the space read so far back before waiting, for the mirror reason of
  // the writer's side. After a wrap this publishes the new lap at once: the
  // whole previous lap is consumed, and a writer that wrapped with an element
  // larger than the data before the wrap point needs exactly that to go on.
  // (The writer's next element is the one that wrapped here, so it reaches
  // the same lap before it writes again.)
  PublishReadPosition();
  for (;;) {
    uint32_t writeLap = publishedWriteLap_.load(std::memory_order_acquire);
    uint32_t writePosition = publishedWritePosition_.load(std::memory_order_acquire);
    if (writeLap == readLap_) {
      readLimit_ = writePosition;
    } else if (writeLap == readLap_ + 1) {
      readLimit_ = size_;
    } else {
      readLimit_ = 0;
    }
    if (end <= readLimit_) {
      lock_->Unlock();
      return true;
    }

    readerWaiting_.fetch_add(1, std::memory_order_seq_cst);
    FullMemoryFence();
    lock_->Unlock();
    if (publishedWritePosition_.load(std::memory_order_seq_cst) != writePosition ||
        publishedWriteLap_.load(std::memory_order_seq_cst) != writeLap) {
      WakeIfWaiting(readerWaiting_, readerSemaphore_);
    }
    WakeIfWaiting(writerWaiting_, writerSemaphore_);
    double sleepStart = NowSeconds();
    readerSemaphore_->Wait();
    readerWaitSeconds_ += NowSeconds() - sleepStart;
    lock_->Lock();
  }
}

void RingBuffer::PublishWritePosition() {
  FullMemoryFence();
  if (writeLap_ == publishedWriteLap_.load(std::memory_order_relaxed)) {
    publishedWritePosition_.store(writePosition_, std::memory_order_release);
  } else {
    // Position and lap change together under the lock.
    lock_->Lock();
    publishedWritePosition_.store(writePosition_, std::memory_order_release);
    publishedWriteLap_.store(writeLap_, std::memory_order_release);
    lock_->Unlock();
  }
  FullMemoryFence();
  WakeIfWaiting(readerWaiting_, readerSemaphore_);
}

void RingBuffer::PublishReadPosition() {
  FullMemoryFence();
  if (readLap_ == publishedReadLap_.load(std::memory_order_relaxed)) {
    publishedReadPosition_.store(readPosition_, std::memory_order_release);
  } else {
    lock_->Lock();
    publishedReadPosition_.store(readPosition_, std::memory_order_release);
    publishedReadLap_.store(readLap_, std::memory_order_release);
    lock_->Unlock();
  }
  FullMemoryFence();
  WakeIfWaiting(writerWaiting_, writerSemaphore_);
}

void RingBuffer::PublishWrite() {
  // Only the threaded ring has a reader on another thread.
  if (mode_ == kRingBufferThreaded) PublishWritePosition();
}

void RingBuffer::PublishRead() {
  if (mode_ == kRingBufferThreaded) PublishReadPosition();
}

bool RingBuffer::CheckBlockArguments(uint32_t size, uint32_t alignment, uint32_t chunkSize) const {
  if (!IsPowerOfTwo(alignment)) {
    ReportError("A ring buffer block alignment must be a power of two", static_cast<int32_t>(alignment), __FILE__,
                __LINE__, kReportError);
    return false;
  }
  if (chunkSize == 0) {
    ReportError("A ring buffer block needs a chunk size above 0", 0, __FILE__, __LINE__, kReportError);
    return false;
  }
  if (mode_ == kRingBufferThreaded && size != 0) {
    // Refused before the size word goes out, so the stream stays whole.
    uint32_t largestChunk = chunkSize < size ? chunkSize : size;
    if (AlignUp(largestChunk, alignment) > size_) {
      ReportError("A ring buffer block chunk is larger than the ring", static_cast<int32_t>(largestChunk),
                  __FILE__, __LINE__, kReportError);
      return false;
    }
  }
  return true;
}

bool RingBuffer::WriteBlock(const void* source, uint32_t size, uint32_t alignment, uint32_t chunkSize) {
  if (!CheckBlockArguments(size, alignment, chunkSize)) return false;
  if (!WriteValue(size)) return false;
  if (size == 0) return true;
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  for (uint32_t offset = 0; offset < size;) {
    uint32_t count = size - offset < chunkSize ? size - offset : chunkSize;
    uint32_t padded = static_cast<uint32_t>(AlignUp(count, alignment));
    uint32_t start;
    if (!ReserveWrite(padded, alignment, start)) return false;
    std::memcpy(storage_ + start, bytes + offset, count);
    // Padding is zeroed so that recorded buffers do not depend on old bytes.
    if (padded != count) std::memset(storage_ + start + count, 0, padded - count);
    if (!WriteValue(kBlockMarker)) return false;
    PublishWrite();
    offset += count;
  }
  return true;
}

bool RingBuffer::ReadBlock(void* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize) {
  if (!CheckBlockArguments(size, alignment, chunkSize)) return false;
  uint32_t sizeWord = 0;
  if (!ReadValue(sizeWord)) return false;
  if (sizeWord != size) {
    ReportError("A ring buffer block has another size than the reader expects", static_cast<int32_t>(sizeWord),
                __FILE__, __LINE__, kReportError);
    return false;
  }
  if (size == 0) return true;
  uint8_t* bytes = static_cast<uint8_t*>(destination);
  for (uint32_t offset = 0; offset < size;) {
    uint32_t count = size - offset < chunkSize ? size - offset : chunkSize;
    uint32_t padded = static_cast<uint32_t>(AlignUp(count, alignment));
    uint32_t start;
    if (!ReserveRead(padded, alignment, start)) return false;
    if (bytes != nullptr) std::memcpy(bytes + offset, storage_ + start, count);
    uint32_t marker = 0;
    if (!ReadValue(marker)) return false;
    PublishRead();
    if (marker != kBlockMarker) {
      ReportError("A ring buffer block chunk lacks its marker", static_cast<int32_t>(marker), __FILE__, __LINE__,
                  kReportError);
      return false;
    }
    offset += count;
  }
  return true;
}

}  // namespace orrery
