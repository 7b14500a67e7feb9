/*
 * Keeps two kinds of storage on top of the engine pool. Connections sit in chunks, each slot with
 * a list node that moves between two circular lists, free and used; an empty free list makes the
 * next request fill another chunk. A node's connection pointer doubles as the state mark: set
 * while the slot is free, null while it is handed out, which is how a repeated release is told
 * apart. History buffers are runs of fixed-size blocks found through a table, with the engine pool
 * serving requests that no run can hold. For connections, Init must succeed before Get hands
 * anything out.
 */
#include "audio/engine/mix/ConnectionPool.h"

#include <cstring>
#include <new>

#include "audio/engine/io/AudioLock.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/DspConnection.h"

namespace orrery {
namespace {

// Its address serves as the tag; the value is not read here.
const char kHistoryPoolClassTag = 0;

int32_t Larger(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

ConnectionPool::ConnectionPool() {
  used_.prev = used_.next = &used_;
  used_.connection = nullptr;
  free_.prev = free_.next = &free_;
  free_.connection = nullptr;
}

// The head is a sentinel in a circular list, so the head's next is valid even when the list is
// empty and no null test is needed.
void ConnectionPool::PushFront(ConnectionPoolNode& head, ConnectionPoolNode* node) {
  node->prev = &head;
  node->next = head.next;
  head.next->prev = node;
  head.next = node;
}

// The node ends up linked to itself, so it holds no stale neighbours until it is pushed onto a
// list again.
void ConnectionPool::Unlink(ConnectionPoolNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = node->next = node;
}

// The 16 extra bytes leave room to move the first connection up to a 16-byte boundary, which costs
// at most 15.
size_t ConnectionPool::ConnectionBlockBytes() const {
  return sizeof(DspConnection) * static_cast<size_t>(perChunk_) + 16;
}
size_t ConnectionPool::NodeBytes() const { return sizeof(ConnectionPoolNode) * static_cast<size_t>(perChunk_); }
// With 2 rows, 6 columns and 128 connections this gives 6 * 128 * 2 * 3 * 4 = 36864 bytes, or 36
// floats for each connection.
size_t ConnectionPool::LevelBytes() const {
  // Target, current and delta rows of every output channel.
  return static_cast<size_t>(Larger(rows_, columns_)) * static_cast<size_t>(perChunk_) *
         static_cast<size_t>(Larger(rows_, 2)) * 3 * sizeof(float);
}

AudioResult ConnectionPool::Init(AudioSystem* system, AudioLock* connectionLock, int32_t count,
                                 int32_t rows, int32_t columns) {
  if (count < 0 || count > kConnectionPoolMaxCount || rows < 1 || rows > kMaxConnectionChannels ||
      columns < 1 || columns > kMaxConnectionChannels)
    return kAudioInvalidArgument;
  // Must come before the sizes change: the byte counts and the node range test are worked out from
  // the current rows, columns and chunk size, so all chunks have to share them.
  ReleaseAll();
  rows_ = rows;
  columns_ = columns;
  // Rounds to a multiple of 128 that is strictly above count: 0 and 127 give 128, while 128 gives
  // 256.
  perChunk_ = ((count + 128) / 128) * 128;
  const AudioResult result = FillChunk(chunks_[0]);
  if (result != kAudioOk) return result;
  // Stored only once the first chunk is filled, so after a failed first Init, Get still answers
  // that the pool is not initialised.
  lock_ = connectionLock;
  system_ = system;
  return kAudioOk;
}

AudioResult ConnectionPool::FillChunk(Chunk& chunk) {
  AudioPool& pool = GetEnginePool();
  if (chunk.connectionBlock == nullptr)
    chunk.connectionBlock = pool.Alloc(ConnectionBlockBytes(), __FILE__, __LINE__, kMemoryTypeConnections, false);
  if (chunk.nodes == nullptr)
    chunk.nodes = static_cast<ConnectionPoolNode*>(
        pool.Alloc(NodeBytes(), __FILE__, __LINE__, kMemoryTypeConnections, false));
  if (chunk.levels == nullptr)
    chunk.levels = static_cast<float*>(pool.Alloc(LevelBytes(), __FILE__, __LINE__, kMemoryTypeConnections, true));
  if (chunk.connectionBlock == nullptr || chunk.nodes == nullptr || chunk.levels == nullptr)
    return kAudioOutOfMemory;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(chunk.connectionBlock);
  // Rounds up to the next multiple of 16; an address ending in 0x08 moves on 8 bytes to one ending
  // in 0x10. The raw pointer is kept as well because that is the one to free.
  chunk.connections = reinterpret_cast<DspConnection*>((raw + 15) & ~uintptr_t{15});
  float* cursor = chunk.levels;
  for (int32_t j = 0; j < perChunk_; ++j) {
    DspConnection* connection = new (&chunk.connections[j]) DspConnection();
    // One cursor runs through the whole chunk, passed by address so that each connection's rows
    // can follow those of the one before.
    connection->AssignRows(&cursor, rows_, columns_);
    connection->Reset();
    ConnectionPoolNode* node = &chunk.nodes[j];
    node->connection = connection;
    connection->poolNode = node;
    // Pushing at the front means the last connection built here is the first one handed out.
    PushFront(free_, node);
    ++freeCount_;
  }
  return kAudioOk;
}

int32_t ConnectionPool::GetChunkCount() const {
  int32_t n = 0;
  for (const Chunk& chunk : chunks_)
    if (chunk.connections != nullptr) ++n;
  return n;
}

AudioResult ConnectionPool::Get(DspConnection** connection, bool takeLock) {
  if (system_ == nullptr) return kAudioNotInitialised;
  if (connection == nullptr) return kAudioInvalidArgument;
  *connection = nullptr;
  // Taken before the free list is looked at, so the emptiness test, any growth and the list moves
  // happen under one hold. Without takeLock the scope gets a null lock.
  AudioLockScope scope(takeLock ? lock_ : nullptr);
  if (free_.next == &free_) {
    Chunk* slot = nullptr;
    for (Chunk& chunk : chunks_) {
      if (chunk.connectionBlock == nullptr) {
        slot = &chunk;
        break;
      }
    }
    // All chunk slots are taken, so the pool cannot grow further.
    if (slot == nullptr) return kAudioExhausted;
    const AudioResult result = FillChunk(*slot);
    if (result != kAudioOk) return result;
  }
  ConnectionPoolNode* node = free_.next;
  Unlink(node);
  --freeCount_;
  PushFront(used_, node);
  ++usedCount_;
  DspConnection* handed = node->connection;
  handed->outputSide.owner = handed;
  handed->inputSide.owner = handed;
  // Marks the slot as handed out; Release accepts a connection only while this is null.
  node->connection = nullptr;
  // A connection never carries the levels of its last use.
  handed->Reset();
  *connection = handed;
  return kAudioOk;
}

// Tests by address range, since the node pointer comes from the caller's connection and may belong
// to another pool.
bool ConnectionPool::OwnsNode(const ConnectionPoolNode* node) const {
  for (const Chunk& chunk : chunks_) {
    // This pointer is set only after all three allocations of a chunk succeed, so a chunk without
    // it has no usable nodes.
    if (chunk.connections == nullptr) continue;
    if (node >= chunk.nodes && node < chunk.nodes + perChunk_) return true;
  }
  return false;
}

AudioResult ConnectionPool::Release(DspConnection* connection, bool takeLock) {
  if (connection == nullptr) return kAudioInvalidArgument;
  AudioLockScope scope(takeLock ? lock_ : nullptr);
  ConnectionPoolNode* node = connection->poolNode;
  // Only a connection this pool handed out and has not taken back.
  if (node == nullptr || !OwnsNode(node) || node->connection != nullptr) return kAudioInvalidArgument;
  // Both sides leave their lists before the slot becomes free; otherwise the next user's
  // connection would still be reachable from the old nodes.
  connection->outputSide.Unlink();
  connection->inputSide.Unlink();
  connection->SetNodes(nullptr, nullptr);
  Unlink(node);
  --usedCount_;
  PushFront(free_, node);
  ++freeCount_;
  // Restores the pointer that Get cleared, which makes a second Release of the same connection
  // fail.
  node->connection = connection;
  return kAudioOk;
}

// Connections still handed out lose their memory too, so callers must have dropped them. The sizes
// and system pointer stay, so a later Get can fill chunk 0 again.
AudioResult ConnectionPool::ReleaseAll() {
  AudioPool& pool = GetEnginePool();
  for (Chunk& chunk : chunks_) {
    if (chunk.connectionBlock != nullptr) pool.Free(chunk.connectionBlock, __FILE__, __LINE__);
    if (chunk.nodes != nullptr) pool.Free(chunk.nodes, __FILE__, __LINE__);
    if (chunk.levels != nullptr) pool.Free(chunk.levels, __FILE__, __LINE__);
    chunk = Chunk{};
  }
  // The list nodes lived in the freed chunks, so the sentinels are simply closed on themselves
  // rather than unlinked node by node.
  used_.prev = used_.next = &used_;
  free_.prev = free_.next = &free_;
  usedCount_ = freeCount_ = 0;
  return kAudioOk;
}

AudioResult ConnectionPool::GetMemoryUsed(MemoryUsageTracker* tracker) const {
  for (const Chunk& chunk : chunks_) {
    if (chunk.connectionBlock != nullptr)
      MemoryAdd(tracker, kMemoryTypeConnections, static_cast<int64_t>(ConnectionBlockBytes()));
    if (chunk.nodes != nullptr) MemoryAdd(tracker, kMemoryTypeConnections, static_cast<int64_t>(NodeBytes()));
    if (chunk.levels != nullptr) MemoryAdd(tracker, kMemoryTypeConnections, static_cast<int64_t>(LevelBytes()));
  }
  return kAudioOk;
}

HistoryBufferPool::HistoryBufferPool() : classTag_(&kHistoryPoolClassTag) {}

AudioResult HistoryBufferPool::Init(int32_t buffers, int32_t channels) {
  if (buffers < 0 || channels < 0) return kAudioInvalidArgument;
  // Multiplied in 64 bits, so two large arguments cannot overflow before the limit is tested.
  const int64_t count = static_cast<int64_t>(buffers) * channels;
  // At most 4 GB of history: 16 channels of 4096 buffers.
  if (count > 65536) return kAudioInvalidArgument;
  Release();
  blockSize_ = kHistoryBlockBytes;
  if (count == 0) return kAudioOk;
  AudioPool& pool = GetEnginePool();
  storage_ = static_cast<uint8_t*>(
      pool.Alloc(static_cast<size_t>(count) * kHistoryBlockBytes, __FILE__, __LINE__, kMemoryTypeHistory, false));
  table_ = static_cast<Entry*>(
      pool.Alloc(sizeof(Entry) * static_cast<size_t>(count), __FILE__, __LINE__, kMemoryTypeHistory, false));
  // Either both allocations are kept or neither; Release frees whichever one succeeded.
  if (storage_ == nullptr || table_ == nullptr) {
    Release();
    return kAudioOutOfMemory;
  }
  blockCount_ = static_cast<int32_t>(count);
  for (int32_t i = 0; i < blockCount_; ++i)
    table_[i] = Entry{0, 0, storage_ + static_cast<size_t>(i) * kHistoryBlockBytes};
  return kAudioOk;
}

AudioResult HistoryBufferPool::Alloc(void** buffer, int32_t blocks) {
  if (buffer == nullptr || blocks <= 0) return kAudioInvalidArgument;
  *buffer = nullptr;
  if (table_ != nullptr && blocks <= blockCount_) {
    int32_t start = 0;
    int32_t run = 0;
    // Looks for the first long enough run. For 2 blocks in a table of used, free, used, free,
    // free: start moves to 1, the run reaches 1, the used block 2 moves start to 3, and blocks 3
    // and 4 complete the run.
    for (int32_t i = 0; i < blockCount_ && run < blocks; ++i) {
      if (table_[i].runLength != 0) {
        start = i + 1;
        run = 0;
      } else {
        ++run;
      }
    }
    if (run == blocks) {
      // Every block of the run records its length and first index, so Free can recognise the head
      // and check the rest.
      for (int32_t i = start; i < start + blocks; ++i) table_[i] = Entry{blocks, start, table_[i].block};
      // One clear covers the run because neighbouring table entries point at neighbouring blocks
      // of the storage.
      std::memset(table_[start].block, 0, static_cast<size_t>(blocks) * kHistoryBlockBytes);
      *buffer = table_[start].block;
      return kAudioOk;
    }
  }
  void* block = GetEnginePool().Alloc(static_cast<size_t>(blocks) * kHistoryBlockBytes, __FILE__, __LINE__,
                                      kMemoryTypeHistory, false);
  if (block == nullptr) return kAudioOutOfMemory;
  *buffer = block;
  return kAudioOk;
}

bool HistoryBufferPool::Contains(const void* pointer) const {
  if (table_ == nullptr) return false;
  const uint8_t* p = static_cast<const uint8_t*>(pointer);
  return p >= storage_ && p < storage_ + static_cast<size_t>(blockCount_) * kHistoryBlockBytes;
}

// Accepts what either path of Alloc returned, telling them apart by address. Offset 131072 in the
// storage is block 2, which must then be the head of its run.
AudioResult HistoryBufferPool::Free(void* pointer) {
  if (pointer == nullptr) return kAudioOk;
  if (!Contains(pointer)) return GetEnginePool().Free(pointer, __FILE__, __LINE__);
  const size_t offset = static_cast<size_t>(static_cast<uint8_t*>(pointer) - storage_);
  if (offset % kHistoryBlockBytes != 0) return kAudioExhausted;
  const int32_t index = static_cast<int32_t>(offset / kHistoryBlockBytes);
  const int32_t run = table_[index].runLength;
  // A free block, the middle of a run, or a run the table does not hold.
  if (run == 0 || table_[index].runStart != index || run > blockCount_ - index) return kAudioExhausted;
  // The whole run is checked before anything is changed, so a mismatch leaves the table as it was.
  for (int32_t i = index; i < index + run; ++i)
    if (table_[i].runLength != run || table_[i].runStart != index) return kAudioExhausted;
  for (int32_t i = index; i < index + run; ++i) {
    table_[i].runLength = 0;
    table_[i].runStart = 0;
  }
  return kAudioOk;
}

AudioResult HistoryBufferPool::Release() {
  AudioPool& pool = GetEnginePool();
  if (table_ != nullptr) pool.Free(table_, __FILE__, __LINE__);
  if (storage_ != nullptr) pool.Free(storage_, __FILE__, __LINE__);
  table_ = nullptr;
  storage_ = nullptr;
  blockCount_ = 0;
  return kAudioOk;
}

AudioResult HistoryBufferPool::GetMemoryUsed(MemoryUsageTracker* tracker) {
  // Nothing is added when the tracker report is declined, which keeps the pool from being counted
  // again.
  if (!visited_.Report(tracker)) return kAudioOk;
  // Testing the storage alone is enough, as Init leaves the table and storage either both set or
  // both null.
  if (storage_ != nullptr) {
    MemoryAdd(tracker, kMemoryTypeHistory, static_cast<int64_t>(blockCount_) * kHistoryBlockBytes);
    MemoryAdd(tracker, kMemoryTypeHistory, static_cast<int64_t>(sizeof(Entry)) * blockCount_);
  }
  return kAudioOk;
}

}  // namespace orrery
