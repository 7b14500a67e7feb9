// Pools that keep the DSP graph's frequent allocations out of the general
// engine pool: connections with their level storage, handed out from chunks
// that grow on demand, and the history buffers nodes keep of their output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/diag/MemoryUsageTracker.h"

namespace orrery {

class AudioLock;
class AudioSystem;
class DspConnection;

// A connection's record on the pool's free or used list; connection is null
// while the connection is handed out.
struct ConnectionPoolNode {
  ConnectionPoolNode* prev;
  ConnectionPoolNode* next;
  DspConnection* connection;
};

inline constexpr int32_t kConnectionPoolChunks = 128;
// Connections a pool may be asked to size a chunk for.
inline constexpr int32_t kConnectionPoolMaxCount = 1 << 20;

class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool() { ReleaseAll(); }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // connectionLock is the system's connection lock, taken when Get and
  // Release are asked to. count outside 0..kConnectionPoolMaxCount, or rows
  // or columns outside 1..16, give 37.
  AudioResult Init(AudioSystem* system, AudioLock* connectionLock, int32_t count, int32_t rows,
                   int32_t columns);
  // A reset connection with its matrix storage.
  AudioResult Get(DspConnection** connection, bool takeLock);
  // Unlinks the connection from both nodes' lists and returns it to the free
  // list. A connection that is not handed out by this pool gives 37.
  AudioResult Release(DspConnection* connection, bool takeLock);
  AudioResult ReleaseAll();
  AudioResult GetMemoryUsed(MemoryUsageTracker* tracker) const;

  int32_t GetConnectionsPerChunk() const { return perChunk_; }
  int32_t GetChunkCount() const;
  int32_t GetUsedCount() const { return usedCount_; }
  int32_t GetFreeCount() const { return freeCount_; }

 private:
  struct Chunk {
    DspConnection* connections;  // 16-byte aligned inside connectionBlock
    void* connectionBlock;
    ConnectionPoolNode* nodes;
    float* levels;
  };

  AudioResult FillChunk(Chunk& chunk);
  size_t ConnectionBlockBytes() const;
  size_t NodeBytes() const;
  size_t LevelBytes() const;
  bool OwnsNode(const ConnectionPoolNode* node) const;
  static void PushFront(ConnectionPoolNode& head, ConnectionPoolNode* node);
  static void Unlink(ConnectionPoolNode* node);

  AudioSystem* system_ = nullptr;
  AudioLock* lock_ = nullptr;
  Chunk chunks_[kConnectionPoolChunks] = {};
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  int32_t perChunk_ = 0;
  ConnectionPoolNode used_;
  int32_t usedCount_ = 0;
  ConnectionPoolNode free_;
  int32_t freeCount_ = 0;
};

inline constexpr int32_t kHistoryBlockBytes = 65536;  // 16384 float frames of one channel
inline constexpr int32_t kHistoryFrames = 16384;
inline constexpr uint32_t kMemoryTypeHistory = 0x20;

class HistoryBufferPool {
 public:
  HistoryBufferPool();
  ~HistoryBufferPool() { Release(); }
  HistoryBufferPool(const HistoryBufferPool&) = delete;
  HistoryBufferPool& operator=(const HistoryBufferPool&) = delete;

  // Room for buffers x channels blocks; 0 leaves the pool empty (every
  // request then goes to the engine pool). Negative counts give 37.
  AudioResult Init(int32_t buffers, int32_t channels);
  // First fit of `blocks` consecutive free blocks, cleared; else blocks x
  // 65536 bytes from the engine pool (not cleared).
  AudioResult Alloc(void** buffer, int32_t blocks);
  bool Contains(const void* pointer) const;
  // A run of the pool becomes free; anything else goes back to the engine
  // pool. A pointer inside the pool that is not the start of a handed-out
  // run gives 33 and frees nothing.
  AudioResult Free(void* pointer);
  AudioResult Release();
  AudioResult GetMemoryUsed(MemoryUsageTracker* tracker);

  int32_t GetBlockCount() const { return blockCount_; }
  void* GetBlock(int32_t index) const { return table_ != nullptr ? table_[index].block : nullptr; }

 private:
  struct Entry {
    int32_t runLength;  // 0 = free
    int32_t runStart;   // index of the run's first block while used
    uint8_t* block;
  };

  const void* classTag_;
  MemoryReportOnce visited_;
  int32_t blockSize_ = 0;
  int32_t blockCount_ = 0;
  Entry* table_ = nullptr;
  uint8_t* storage_ = nullptr;
};

}  // namespace orrery
