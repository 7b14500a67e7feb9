// The graph's shared state: its per-depth mix buffers and scratch block,
// the walk stack. The nodes' links and the running of the edit queue are in
// DspNodeLinks.cpp, the queue's entries in DspNodeEdits.cpp, depth
// placement in DspNodeDepth.cpp, the pull in DspNodePull.cpp and the
// unit-facing operations in DspNodeUnit.cpp.
#include "audio/engine/mix/DspGraph.h"

#include <cstring>

#include "audio/engine/memory/AudioPool.h"

namespace orrery {
namespace {

// Connections are told which nodes are live members of a graph, so level
// changes on a connection to a node that left are refused.
bool NodeHasGraph(const DspNode* node) { return node != nullptr && (node->graph != nullptr || node->system != nullptr); }

}  // namespace

DspGraph::DspGraph() {
  for (Request& r : requests_) {
    r.link.next = &free_;
    r.link.previous = free_.previous;
    free_.previous->next = &r.link;
    free_.previous = &r.link;
  }
  DspConnection::SetNodeSystemQuery(&NodeHasGraph);
}

DspGraph::~DspGraph() {
  AudioPool& pool = GetEnginePool();
  for (void*& block : depthBuffers_) {
    if (block != nullptr) pool.Free(block, __FILE__, __LINE__);
    block = nullptr;
  }
  if (stack_ != nullptr) pool.Free(stack_, __FILE__, __LINE__);
  if (scratch_ != nullptr) pool.Free(scratch_, __FILE__, __LINE__);
}

AudioResult DspGraph::Init(ConnectionPool* pool, AudioLock* mixerLock, AudioLock* requestLock,
                           int32_t outputChannels, int32_t maxInputChannels, uint32_t blockLength) {
  if (pool == nullptr || mixerLock == nullptr || requestLock == nullptr) return kAudioInvalidArgument;
  if (outputChannels < 1 || outputChannels > kMaxConnectionChannels || maxInputChannels < 1 ||
      maxInputChannels > kMaxConnectionChannels || blockLength < 1 || blockLength > 65536)
    return kAudioInvalidArgument;
  pool_ = pool;
  mixerLock_ = mixerLock;
  requestLock_ = requestLock;
  outputChannels_ = outputChannels;
  maxInputChannels_ = maxInputChannels;
  blockLength_ = blockLength;
  if (scratch_ != nullptr) GetEnginePool().Free(scratch_, __FILE__, __LINE__);
  scratch_ = AllocBuffer();
  if (scratch_ == nullptr) return kAudioOutOfMemory;
  return kAudioOk;
}

size_t DspGraph::BufferBytes() const {
  const int32_t channels = outputChannels_ > maxInputChannels_ ? outputChannels_ : maxInputChannels_;
  return static_cast<size_t>(channels) * blockLength_ * 4 + 16;
}

void* DspGraph::AllocBuffer() {
  return GetEnginePool().Alloc(BufferBytes(), __FILE__, __LINE__, kMemoryTypeDspBuffers, true);
}

void DspGraph::FreeBuffer(void* block) {
  if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
}

float* DspGraph::Align(void* block) {
  const uintptr_t raw = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<float*>((raw + 15) & ~uintptr_t{15});
}

AudioResult DspGraph::EnsureDepthBuffer(int32_t depth, float** aligned) {
  if (depth < 0 || depth >= kDspGraphDepths) return kAudioInvalidArgument;
  if (depthBuffers_[depth] == nullptr) {
    depthBuffers_[depth] = AllocBuffer();
    if (depthBuffers_[depth] == nullptr) return kAudioOutOfMemory;
  }
  if (aligned != nullptr) *aligned = Align(depthBuffers_[depth]);
  return kAudioOk;
}

float* DspGraph::GetDepthBuffer(int32_t depth) const {
  if (depth < 0 || depth >= kDspGraphDepths || depthBuffers_[depth] == nullptr) return nullptr;
  return Align(depthBuffers_[depth]);
}

bool DspGraph::Push(DspNode* node) {
  if (stackSize_ == stackCapacity_) {
    const int32_t capacity = stackCapacity_ == 0 ? 64 : stackCapacity_ * 2;
    if (capacity > (1 << 24)) return false;
    AudioPool& pool = GetEnginePool();
    Frame* grown = static_cast<Frame*>(
        pool.Alloc(sizeof(Frame) * static_cast<size_t>(capacity), __FILE__, __LINE__, kMemoryTypeDspBuffers, false));
    if (grown == nullptr) return false;
    if (stack_ != nullptr) {
      std::memcpy(grown, stack_, sizeof(Frame) * static_cast<size_t>(stackSize_));
      pool.Free(stack_, __FILE__, __LINE__);
    }
    stack_ = grown;
    stackCapacity_ = capacity;
  }
  stack_[stackSize_++] = Frame{node, node->inputs.next};
  return true;
}

}  // namespace orrery
