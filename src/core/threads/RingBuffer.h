// A byte stream between one writer and one reader.
//
// In its threaded mode it is a lock-free ring: the writer appends values and
// blocks, the reader consumes them in the same order on another thread, and
// a side sleeps only when the ring is full or empty. The same type also
// records into a growable single-threaded buffer and reads back through a
// read-only view over recorded memory.
//
// Every element is placed whole at an aligned position and never straddles
// the end of the storage; the reader must ask for exactly the elements the
// writer wrote (same sizes, same alignments), so that both sides skip the
// same tail bytes when they wrap.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orrery {

class PlatformMutex;
class PlatformSemaphore;

enum RingBufferMode : int32_t {
  kRingBufferView = 0,      // read-only view of memory the buffer does not own
  kRingBufferGrowable = 1,  // growable single-threaded recording buffer
  kRingBufferThreaded = 2,  // single-producer single-consumer ring
};

class RingBuffer {
 public:
  static constexpr uint32_t kDefaultGrowStep = 8192;
  // Follows every chunk of a block.
  static constexpr uint32_t kBlockMarker = 1234;
  // Alignment of plain values and of the words of the block format.
  static constexpr uint32_t kValueAlignment = 4;

  RingBuffer();
  ~RingBuffer();
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Growable or threaded buffer of `size` bytes (no storage for 0). False
  // (reported) for the view mode or when the storage cannot be had.
  bool Create(RingBufferMode mode, uint32_t size);
  // Read-only view over `size` bytes at `memory`, which must outlive it.
  void InitView(const void* memory, uint32_t size);
  // Back to the start; both sides must be idle.
  void ResetPositions();
  // Growable: the bytes recorded; otherwise the storage size.
  uint32_t GetUsedSize() const;
  // Frees owned storage and the threaded mode's lock and semaphores, and
  // returns to the constructed state.
  void Destroy();

  // Writer side. A value is placed at the next position aligned to 4. False
  // (reported) when it can never be placed: a view, an element larger than
  // the ring, or a growable buffer that cannot grow.
  bool Write(const void* data, uint32_t size);
  template <typename T>
  bool WriteValue(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "ring buffer values are copied as bytes");
    return Write(&value, sizeof(T));
  }
  // Reserves one element of `size` bytes (placed like Write) for the caller
  // to fill in place; null (reported) when it can never be placed.
  uint8_t* WriteInPlace(uint32_t size) {
    uint32_t start;
    if (!ReserveWrite(size, kValueAlignment, start)) return nullptr;
    return storage_ + start;
  }
  // Makes the writes so far visible to the reader.
  void PublishWrite();
  // A block of `size` bytes in chunks of at most chunkSize, each at the given
  // alignment (a power of two) and followed by the marker word; published
  // after every chunk.
  bool WriteBlock(const void* source, uint32_t size, uint32_t alignment, uint32_t chunkSize);

  // Reader side: the mirror image. In the threaded mode a read waits for the
  // writer; otherwise reading beyond the data is refused (reported).
  bool Read(void* data, uint32_t size);
  template <typename T>
  bool ReadValue(T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "ring buffer values are copied as bytes");
    return Read(&value, sizeof(T));
  }
  // The next element of `size` bytes where it lies, without a copy; valid
  // until the space is handed back (PublishRead). Null when it cannot be read.
  const uint8_t* ReadInPlace(uint32_t size) {
    uint32_t start;
    if (!ReserveRead(size, kValueAlignment, start)) return nullptr;
    return storage_ + start;
  }
  // Hands the space read so far back to the writer.
  void PublishRead();
  // Consumes a block written with the same size, alignment and chunk size;
  // a null destination skips the data. False (reported) when the stream does
  // not hold such a block.
  bool ReadBlock(void* destination, uint32_t size, uint32_t alignment, uint32_t chunkSize);

  RingBufferMode GetMode() const { return mode_; }
  uint32_t GetSize() const { return size_; }
  const uint8_t* GetStorage() const { return storage_; }
  uint32_t GetReadPosition() const { return readPosition_; }
  uint32_t GetReadLap() const { return readLap_; }
  uint32_t GetWritePosition() const { return writePosition_; }
  uint32_t GetWriteLap() const { return writeLap_; }
  uint32_t GetReadLimit() const { return readLimit_; }
  uint32_t GetWriteLimit() const { return writeLimit_; }
  // True while a side has announced that it is about to sleep or sleeps
  // (threaded mode; safe to ask from any thread).
  bool IsReaderWaiting() const { return readerWaiting_.load(std::memory_order_seq_cst) != 0; }
  bool IsWriterWaiting() const { return writerWaiting_.load(std::memory_order_seq_cst) != 0; }
  // Total time each side slept waiting for the other (threaded mode).
  double GetReaderWaitSeconds() const { return readerWaitSeconds_; }
  double GetWriterWaitSeconds() const { return writerWaitSeconds_; }

 private:
  // Fast paths: an add, a compare and (in the caller) a copy.
  bool ReserveWrite(uint32_t size, uint32_t alignment, uint32_t& start) {
    uint64_t first = (static_cast<uint64_t>(writePosition_) + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
    uint64_t end = first + size;
    if (end > writeLimit_ && !WaitForSpace(first, end)) return false;
    writePosition_ = static_cast<uint32_t>(end);
    start = static_cast<uint32_t>(first);
    return true;
  }
  bool ReserveRead(uint32_t size, uint32_t alignment, uint32_t& start) {
    uint64_t first = (static_cast<uint64_t>(readPosition_) + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
    uint64_t end = first + size;
    if (end > readLimit_ && !WaitForData(first, end)) return false;
    readPosition_ = static_cast<uint32_t>(end);
    start = static_cast<uint32_t>(first);
    return true;
  }

  // Slow paths; they may move the element to offset 0 (wrap).
  bool WaitForSpace(uint64_t& start, uint64_t& end);
  bool WaitForData(uint64_t& start, uint64_t& end);
  bool GrowForWrite(uint64_t start, uint64_t end);
  // Publication; the lock is taken when a lap changes.
  void PublishWritePosition();
  void PublishReadPosition();
  bool CheckBlockArguments(uint32_t size, uint32_t alignment, uint32_t chunkSize) const;
  void ResetToConstructed();

  // Shared set-up.
  RingBufferMode mode_ = kRingBufferView;
  uint8_t* storage_ = nullptr;
  uint32_t size_ = 0;
  uint32_t growStep_ = kDefaultGrowStep;
  PlatformMutex* lock_ = nullptr;
  PlatformSemaphore* writerSemaphore_ = nullptr;
  PlatformSemaphore* readerSemaphore_ = nullptr;

  // The reader's own fields (its cache line).
  alignas(64) uint32_t readPosition_ = 0;
  uint32_t readLimit_ = 0;
  uint32_t readLap_ = 0;
  double readerWaitSeconds_ = 0.0;
  // Published by the reader, read by the writer.
  alignas(64) std::atomic<uint32_t> publishedReadPosition_{0};
  std::atomic<uint32_t> publishedReadLap_{0};
  std::atomic<int32_t> readerWaiting_{0};

  // The writer's own fields.
  alignas(64) uint32_t writePosition_ = 0;
  uint32_t writeLimit_ = 0;
  uint32_t writeLap_ = 0;
  double writerWaitSeconds_ = 0.0;
  // Published by the writer, read by the reader.
  alignas(64) std::atomic<uint32_t> publishedWritePosition_{0};
  std::atomic<uint32_t> publishedWriteLap_{0};
  std::atomic<int32_t> writerWaiting_{0};
};

inline bool RingBuffer::Write(const void* data, uint32_t size) {
  uint32_t start;
  if (!ReserveWrite(size, kValueAlignment, start)) return false;
  if (size != 0) std::memcpy(storage_ + start, data, size);
  return true;
}

inline bool RingBuffer::Read(void* data, uint32_t size) {
  uint32_t start;
  if (!ReserveRead(size, kValueAlignment, start)) return false;
  if (size != 0) std::memcpy(data, storage_ + start, size);
  return true;
}

}  // namespace orrery
