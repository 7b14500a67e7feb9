// What the nodes of one DSP graph share: the per-depth mix buffers, the
// connection pool, the mixer and request locks, the queue of deferred edits
// and the callback told about refused links. Lock order, wherever two are
// held: mixer, then request, then the pool's connection lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/mix/ConnectionPool.h"
#include "audio/engine/plugin/PluginInstances.h"

namespace orrery {

// Depths 0..127 are stored; a node that would go to 128 keeps its depth.
inline constexpr int32_t kDspGraphDepths = 128;
inline constexpr int32_t kDspGraphRequests = 512;
// Codes the graph callback receives.
inline constexpr int32_t kDspGraphEventLoop = 4;
inline constexpr int32_t kDspGraphEventTooDeep = 5;
inline constexpr uint32_t kMemoryTypeDspBuffers = 0x4000;
inline constexpr uint32_t kDspHistoryFrames = 16384;

using DspGraphEvent = void (*)(void* owner, int32_t code, DspNode* node, DspNode* other);

enum DspGraphRequestKind : int32_t {
  kDspEditConnect = 0,
  kDspEditConnectChecked = 1,
  kDspEditDisconnect = 2,
  kDspEditDisconnectInputs = 3,
  kDspEditDisconnectOutputs = 4,
  kDspEditDisconnectAll = 5,
  kDspEditInsert = 6,
  kDspEditInsertKeepChain = 7,
  kDspEditRunHook = 8,
  kDspEditInsertAfter = 9,
  kDspEditFree = 10,
};

class DspGraph {
 public:
  DspGraph();
  ~DspGraph();
  DspGraph(const DspGraph&) = delete;
  DspGraph& operator=(const DspGraph&) = delete;

  // Channel counts outside 1..16 or a block length outside 1..65536 give 37;
  // null pool or locks give 37.
  AudioResult Init(ConnectionPool* pool, AudioLock* mixerLock, AudioLock* requestLock, int32_t outputChannels,
                   int32_t maxInputChannels, uint32_t blockLength);
  void SetEventCallback(DspGraphEvent callback, void* owner) {
    event_ = callback;
    eventOwner_ = owner;
  }
  void Adopt(DspNode* node) { node->graph = this; }
  // Where history rings come from; without one they come from the engine pool.
  void SetHistoryPool(HistoryBufferPool* pool) { historyPool_ = pool; }
  HistoryBufferPool* GetHistoryPool() const { return historyPool_; }

  // Queues one edit (request lock only); a full free list flushes first.
  AudioResult Queue(DspNode* node, DspNode* other, DspConnection* connection, int32_t kind, int32_t value);
  // Executes the queue in order under the mixer lock (taken when asked).
  // With a node, nothing runs unless some request concerns that node.
  AudioResult Flush(bool takeMixerLock, DspNode* node);
  int32_t CountPending();
  int32_t CountFree();

  // The mix buffer of a depth, made on first use (43 when the pool fails).
  AudioResult EnsureDepthBuffer(int32_t depth, float** aligned);
  float* GetDepthBuffer(int32_t depth) const;
  size_t BufferBytes() const;
  void* AllocBuffer();
  void FreeBuffer(void* block);
  static float* Align(void* block);

  void Report(int32_t code, DspNode* node, DspNode* other) {
    if (event_ != nullptr) event_(eventOwner_, code, node, other);
  }

  ConnectionPool* GetPool() const { return pool_; }
  uint32_t GetBlockLength() const { return blockLength_; }
  int32_t GetMaxInputChannels() const { return maxInputChannels_; }
  // Channels every mix buffer has room for.
  int32_t GetBufferChannels() const { return outputChannels_ > maxInputChannels_ ? outputChannels_ : maxInputChannels_; }
  // The block a unit's read gets as input when its own buffer holds it.
  float* GetScratch() const { return scratch_ != nullptr ? Align(scratch_) : nullptr; }
  AudioLock* GetMixerLock() const { return mixerLock_; }
  AudioLock* GetRequestLock() const { return requestLock_; }

  // Walk support: a fresh mark per walk, and a growable stack of frames.
  struct Frame {
    DspNode* node;
    DspConnectionLink* next;
  };
  uint32_t NextWalkMark() { return ++walkMark_ == 0 ? ++walkMark_ : walkMark_; }
  bool Push(DspNode* node);
  Frame* Top() { return stackSize_ > 0 ? &stack_[stackSize_ - 1] : nullptr; }
  Frame* At(int32_t index) { return &stack_[index]; }
  int32_t StackSize() const { return stackSize_; }
  void Pop() { --stackSize_; }
  void ClearStack() { stackSize_ = 0; }
  // Depth placements made so far: the work a depth change costs.
  uint64_t GetPlacementCount() const { return placements_; }
  void CountPlacement() { ++placements_; }

 private:
  struct Request {
    AudioListNode link;  // first: the list node is the request
    DspNode* node;
    DspNode* other;
    DspConnection* connection;
    int32_t kind;
    int32_t value;
  };
  void Execute(Request& request);
  static bool Concerns(const Request& request, const DspNode* node);

  ConnectionPool* pool_ = nullptr;
  AudioLock* mixerLock_ = nullptr;
  AudioLock* requestLock_ = nullptr;
  int32_t outputChannels_ = 2;
  int32_t maxInputChannels_ = 6;
  uint32_t blockLength_ = 1024;
  void* depthBuffers_[kDspGraphDepths] = {};
  void* scratch_ = nullptr;
  DspGraphEvent event_ = nullptr;
  void* eventOwner_ = nullptr;
  Request requests_[kDspGraphRequests];
  AudioListNode pending_;
  AudioListNode free_;
  bool flushing_ = false;
  uint32_t walkMark_ = 0;
  Frame* stack_ = nullptr;
  int32_t stackSize_ = 0;
  int32_t stackCapacity_ = 0;
  uint64_t placements_ = 0;
  HistoryBufferPool* historyPool_ = nullptr;
};

}  // namespace orrery
