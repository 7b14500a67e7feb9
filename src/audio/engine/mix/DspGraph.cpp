#include "audio/engine/mix/DspGraph.h"

#include <cmath>
#include <cstring>

#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/memory/AudioPool.h"

namespace orrery {
namespace {

// Connections are told which nodes are live members of a graph, so level
// changes on a connection to a node that left are refused.
bool NodeHasGraph(const DspNode* node) { return node != nullptr && (node->graph != nullptr || node->system != nullptr); }

// Takes the mixer lock, then the request lock, when asked and released in
// reverse order at the end of the scope.
class GraphLocks {
 public:
  GraphLocks(DspGraph* graph, bool take) {
    if (take && graph != nullptr) {
      mixer_ = graph->GetMixerLock();
      request_ = graph->GetRequestLock();
      if (mixer_ != nullptr) mixer_->Enter();
      if (request_ != nullptr) request_->Enter();
    }
  }
  ~GraphLocks() {
    if (request_ != nullptr) request_->Leave();
    if (mixer_ != nullptr) mixer_->Leave();
  }
  GraphLocks(const GraphLocks&) = delete;
  GraphLocks& operator=(const GraphLocks&) = delete;

 private:
  AudioLock* mixer_ = nullptr;
  AudioLock* request_ = nullptr;
};

DspConnection* ConnectionOf(DspConnectionLink* link) { return link->owner; }

// The index-th entry of a node's list, or null.
DspConnectionLink* LinkAt(DspConnectionLink* head, int32_t index) {
  DspConnectionLink* link = head->next;
  for (int32_t i = 0; link != head; ++i, link = link->next)
    if (i == index) return link;
  return nullptr;
}

bool IsLive(const DspConnection* c) { return c->GetInputNode() != nullptr || c->GetOutputNode() != nullptr; }

void AppendLink(DspConnectionLink* head, DspConnectionLink* link) {
  link->next = head;
  link->prev = head->prev;
  head->prev->next = link;
  head->prev = link;
}

// Moves a node's current buffer to its private buffer or its depth buffer.
void PointAtBuffer(DspNode* node) {
  if (node->privateBuffer != nullptr) {
    node->currentBuffer = DspGraph::Align(node->privateBuffer);
  } else if (node->graph != nullptr && node->depth >= 0) {
    float* buffer = node->graph->GetDepthBuffer(node->depth);
    if (buffer != nullptr) node->currentBuffer = buffer;
  }
}

// One step of a depth placement: whether to go on to the node's inputs.
bool PlaceAtDepth(DspNode* node, int32_t depth, AudioResult* result) {
  *result = kAudioOk;
  if (node->graph != nullptr) node->graph->CountPlacement();
  if (node->outputCount >= 2 && depth < node->depth) return false;
  if (depth >= kDspGraphDepths) {
    if (node->graph != nullptr) node->graph->Report(kDspGraphEventTooDeep, node, nullptr);
    *result = kAudioRefused;
    return false;
  }
  node->depth = static_cast<int16_t>(depth);
  if (node->privateBuffer == nullptr && node->graph != nullptr) {
    float* buffer = nullptr;
    *result = node->graph->EnsureDepthBuffer(depth, &buffer);
    if (*result != kAudioOk) return false;
  }
  return true;
}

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

// ---------------------------------------------------------------- requests

bool DspGraph::Concerns(const Request& request, const DspNode* node) {
  if (request.node == node || request.other == node) return true;
  if (request.kind >= kDspEditDisconnectInputs && request.kind <= kDspEditDisconnectAll && request.node != nullptr) {
    DspNode* owner = request.node;
    for (DspConnectionLink* l = owner->inputs.next; l != &owner->inputs; l = l->next)
      if (l->owner->GetInputNode() == node) return true;
    for (DspConnectionLink* l = owner->outputs.next; l != &owner->outputs; l = l->next)
      if (l->owner->GetOutputNode() == node) return true;
  }
  return false;
}

AudioResult DspGraph::Queue(DspNode* node, DspNode* other, DspConnection* connection, int32_t kind,
                            int32_t value) {
  if (requestLock_ == nullptr) return kAudioNotInitialised;
  if (kind < kDspEditConnect || kind > kDspEditFree) return kAudioInvalidArgument;
  requestLock_->Enter();
  if (free_.next == &free_) {
    // The flush takes the mixer lock, which must come before the request
    // lock: let go of it first.
    requestLock_->Leave();
    Flush(true, nullptr);
    requestLock_->Enter();
    if (free_.next == &free_) {
      requestLock_->Leave();
      return kAudioExhausted;
    }
  }
  AudioListNode* link = free_.next;
  link->previous->next = link->next;
  link->next->previous = link->previous;
  link->next = &pending_;
  link->previous = pending_.previous;
  pending_.previous->next = link;
  pending_.previous = link;
  Request* request = reinterpret_cast<Request*>(link);
  request->node = node;
  request->other = other;
  request->connection = connection;
  request->kind = kind;
  request->value = value;
  requestLock_->Leave();
  return kAudioOk;
}

AudioResult DspGraph::Flush(bool takeMixerLock, DspNode* node) {
  if (requestLock_ == nullptr) return kAudioNotInitialised;
  GraphLocks locks(this, takeMixerLock);
  AudioLockScope request(takeMixerLock ? nullptr : requestLock_);
  if (flushing_) return kAudioOk;
  if (node != nullptr) {
    bool named = false;
    for (AudioListNode* l = pending_.next; l != &pending_ && !named; l = l->next)
      named = Concerns(*reinterpret_cast<Request*>(l), node);
    if (!named) return kAudioOk;
  }
  flushing_ = true;
  while (pending_.next != &pending_) {
    AudioListNode* link = pending_.next;
    link->previous->next = link->next;
    link->next->previous = link->previous;
    Request request = *reinterpret_cast<Request*>(link);
    link->next = &free_;
    link->previous = free_.previous;
    free_.previous->next = link;
    free_.previous = link;
    Execute(request);
  }
  flushing_ = false;
  return kAudioOk;
}

void DspGraph::Execute(Request& r) {
  DspNode* node = r.node;
  DspNode* other = r.other;
  if (node == nullptr) return;
  switch (r.kind) {
    case kDspEditConnect:
    case kDspEditConnectChecked:
      if (node->Connect(other, r.kind == kDspEditConnectChecked, r.connection, nullptr, false) != kAudioOk &&
          r.connection != nullptr && !IsLive(r.connection))
        pool_->Release(r.connection, true);  // refused: the connection goes back unused
      break;
    case kDspEditDisconnect:
      node->Disconnect(other, r.connection, false);
      (other != nullptr ? other : node)->flags &= ~kDspNodeDisconnectPending;
      break;
    case kDspEditDisconnectInputs: node->DisconnectAll(true, false, false); break;
    case kDspEditDisconnectOutputs:
      node->DisconnectAll(false, true, false);
      node->flags &= ~kDspNodeDisconnectPending;
      break;
    case kDspEditDisconnectAll:
      node->DisconnectAll(true, true, false);
      node->flags &= ~kDspNodeDisconnectPending;
      break;
    case kDspEditInsert:
    case kDspEditInsertKeepChain:
      if (other == nullptr) break;
      node->InsertInput(other, r.value, r.kind == kDspEditInsertKeepChain, r.connection, false);
      other->flags |= kDspNodeChainUnit;
      if (other->description.reset != nullptr) {
        other->description.reset(other);
      }
      other->flags |= kDspNodeActive;
      break;
    case kDspEditRunHook:
      if (node->description.applyDeferred != nullptr) {
        node->description.applyDeferred(node);
      }
      break;
    case kDspEditInsertAfter:
      if (other != nullptr) node->InsertAfter(other, r.value, false);
      break;
    case kDspEditFree: node->Free(true, false); break;
    default: break;
  }
}

int32_t DspGraph::CountPending() {
  AudioLockScope scope(requestLock_);
  int32_t n = 0;
  for (AudioListNode* l = pending_.next; l != &pending_; l = l->next) ++n;
  return n;
}

int32_t DspGraph::CountFree() {
  AudioLockScope scope(requestLock_);
  int32_t n = 0;
  for (AudioListNode* l = free_.next; l != &free_; l = l->next) ++n;
  return n;
}

// ---------------------------------------------------------------- structure

namespace {

// Places the inputs below `start` path by path, walking below a node the
// first time and again each time its depth grows. Used only where the graph
// holds a loop (linked without the loop check): depths stop at 128, which
// bounds it. Nodes the ordered placement finished carry a count of -1.
AudioResult PlaceAlongPaths(DspNode* start, DspGraph* graph, uint32_t mark) {
  graph->ClearStack();
  if (!graph->Push(start)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    DspNode* node = top->node;
    if (top->next == &node->inputs) {
      PointAtBuffer(node);
      graph->Pop();
      continue;
    }
    DspConnectionLink* link = top->next;
    top->next = link->next;
    DspNode* input = ConnectionOf(link)->GetInputNode();
    if (input == nullptr) continue;
    AudioResult ignored = kAudioOk;
    const int16_t before = input->depth;
    if (!PlaceAtDepth(input, node->depth + 1, &ignored)) continue;
    const bool unwalked = input->walkMark == mark && input->walkCount >= 0;
    if (input->depth == before && !unwalked) continue;
    input->walkCount = -1;
    if (!graph->Push(input)) {
      graph->ClearStack();
      return kAudioOutOfMemory;
    }
  }
  return kAudioOk;
}

}  // namespace

AudioResult DspNode::SetDepth(int32_t newDepth) {
  AudioResult result = kAudioOk;
  if (!PlaceAtDepth(this, newDepth, &result)) return result;
  if (graph == nullptr) return kAudioOk;
  // Inputs go one below their reader, and a node with several readers
  // below the deepest. Placing path by path would place a shared node (and
  // everything below it) again for every reader that deepens it; instead
  // every upstream node is placed once, after all its readers inside the
  // walk were placed: first the upstream nodes are found and each counts
  // its readers among them, then nodes are taken in reader-before-input
  // order. Both walks keep their own stack.
  const uint32_t mark = graph->NextWalkMark();
  walkMark = mark;
  walkCount = 0;
  walkStartDepth = depth;
  int32_t found = 1;
  graph->ClearStack();
  if (!graph->Push(this)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    DspNode* node = top->node;
    if (top->next == &node->inputs) {
      graph->Pop();
      continue;
    }
    DspConnectionLink* link = top->next;
    top->next = link->next;
    DspNode* input = ConnectionOf(link)->GetInputNode();
    if (input == nullptr) continue;
    if (input->walkMark != mark) {
      input->walkMark = mark;
      input->walkCount = 0;
      input->walkStartDepth = input->depth;
      ++found;
      if (!graph->Push(input)) {
        graph->ClearStack();
        return kAudioOutOfMemory;
      }
    }
    ++input->walkCount;
  }

  int32_t placed = 0;
  graph->ClearStack();
  if (!graph->Push(this)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    DspNode* node = top->node;
    graph->Pop();
    ++placed;
    node->walkCount = -1;
    // Below a node whose depth stayed the same everything is placed already.
    const bool moved = node == this || node->depth != node->walkStartDepth;
    if (moved) PointAtBuffer(node);
    for (DspConnectionLink* link = node->inputs.next; link != &node->inputs; link = link->next) {
      DspNode* input = ConnectionOf(link)->GetInputNode();
      if (input == nullptr || input->walkMark != mark) continue;
      if (moved) {
        AudioResult ignored = kAudioOk;
        PlaceAtDepth(input, node->depth + 1, &ignored);
      }
      if (--input->walkCount == 0 && input != this && !graph->Push(input)) {
        graph->ClearStack();
        return kAudioOutOfMemory;
      }
    }
  }
  // A loop keeps its nodes' counts above zero: those are placed path by path.
  if (placed < found) return PlaceAlongPaths(this, graph, mark);
  return kAudioOk;
}

AudioResult DspNode::SetTickStamp(uint32_t tick) {
  lastTick = tick;
  if (graph == nullptr) return kAudioOk;
  const uint32_t mark = graph->NextWalkMark();
  walkMark = mark;
  graph->ClearStack();
  if (!graph->Push(this)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    if (top->next == &top->node->inputs) {
      graph->Pop();
      continue;
    }
    DspConnectionLink* link = top->next;
    top->next = link->next;
    DspNode* input = ConnectionOf(link)->GetInputNode();
    if (input == nullptr || input->walkMark == mark) continue;
    input->walkMark = mark;
    input->lastTick = tick;
    if (!graph->Push(input)) {
      graph->ClearStack();
      return kAudioOutOfMemory;
    }
  }
  return kAudioOk;
}

AudioResult DspNode::IsUpstream(DspNode* target, bool lock) {
  if (target == this) return kAudioOk;
  if (graph == nullptr) return kAudioInvalidArgument;
  GraphLocks locks(graph, lock);
  const uint32_t mark = graph->NextWalkMark();
  walkMark = mark;
  graph->ClearStack();
  if (!graph->Push(this)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    if (top->next == &top->node->inputs) {
      graph->Pop();
      continue;
    }
    DspConnectionLink* link = top->next;
    top->next = link->next;
    DspNode* input = ConnectionOf(link)->GetInputNode();
    if (input == target) {
      graph->ClearStack();
      return kAudioOk;
    }
    if (input == nullptr || input->walkMark == mark) continue;
    input->walkMark = mark;
    if (!graph->Push(input)) {
      graph->ClearStack();
      return kAudioOutOfMemory;
    }
  }
  return kAudioInvalidArgument;
}

AudioResult DspNode::Connect(DspNode* input, bool loopCheck, DspConnection* connection, DspConnection** out,
                             bool lock) {
  if (input == nullptr) return kAudioInvalidArgument;
  if ((nodeClass == kDspNodeGenerator && input->outputCount > 0) || input->nodeClass == kDspNodeHead)
    return kAudioRefused;
  if (graph == nullptr && connection == nullptr) return kAudioNotInitialised;
  GraphLocks locks(graph, lock);
  // The upstream test reads the graph, so it runs under the locks.
  if (loopCheck && (input == this || input->IsUpstream(this, false) == kAudioOk)) {
    if (graph != nullptr) graph->Report(kDspGraphEventLoop, this, input);
    return kAudioRefused;
  }
  bool fresh = false;
  if (connection == nullptr) {
    const AudioResult result = graph->GetPool()->Get(&connection, true);
    if (result != kAudioOk) return result;
    fresh = true;
  }
  AppendLink(&inputs, &connection->outputSide);
  connection->outputSide.owner = connection;
  ++inputCount;
  AppendLink(&input->outputs, &connection->inputSide);
  connection->inputSide.owner = connection;
  ++input->outputCount;
  connection->SetNodes(input, this);
  if (fresh) connection->SetIdentity();
  if (depth >= 0) {
    input->SetDepth(depth + 1);
    if (privateBuffer == nullptr) PointAtBuffer(this);
  }
  AudioResult result = kAudioOk;
  if (input->outputCount >= 2 && graph != nullptr) {
    if (input->privateBuffer == nullptr) input->privateBuffer = graph->AllocBuffer();
    if (input->privateBuffer == nullptr)
      result = kAudioOutOfMemory;
    else
      input->currentBuffer = DspGraph::Align(input->privateBuffer);
  }
  if (out != nullptr) *out = connection;
  return result;
}

AudioResult DspNode::Disconnect(DspNode* input, DspConnection* connection, bool lock) {
  GraphLocks locks(graph, lock);
  if (input == nullptr) {
    // Everything: inputs first, then every reader lets go of this node.
    AudioResult first = kAudioOk;
    while (inputCount > 0 && inputs.next != &inputs) {
      DspConnection* c = ConnectionOf(inputs.next);
      const AudioResult r = Disconnect(c->GetInputNode(), c, false);
      if (r != kAudioOk) {
        if (first == kAudioOk) first = r;
        break;
      }
    }
    while (outputCount > 0 && outputs.next != &outputs) {
      DspConnection* c = ConnectionOf(outputs.next);
      DspNode* reader = c->GetOutputNode();
      const AudioResult r = reader != nullptr ? reader->Disconnect(this, c, false) : kAudioNoSuchConnection;
      if (r != kAudioOk) {
        if (first == kAudioOk) first = r;
        break;
      }
    }
    return first;
  }
  if (connection == nullptr) {
    if (inputCount == 0) return kAudioNoSuchConnection;
    for (DspConnectionLink* l = inputs.next; l != &inputs; l = l->next) {
      if (ConnectionOf(l)->GetInputNode() == input) {
        connection = ConnectionOf(l);
        break;
      }
    }
    if (connection == nullptr) return kAudioNoSuchConnection;
  }
  if (!IsLive(connection)) return kAudioOk;
  // A connection between other nodes is never unlinked from these lists.
  if (connection->GetOutputNode() != this || connection->GetInputNode() != input) return kAudioNoSuchConnection;
  connection->outputSide.Unlink();
  connection->outputSide.owner = connection;
  --inputCount;
  connection->inputSide.Unlink();
  connection->inputSide.owner = connection;
  --input->outputCount;
  connection->SetNodes(nullptr, nullptr);
  if (input->outputCount <= 1 && input->privateBuffer != nullptr) {
    if (input->graph != nullptr) input->graph->FreeBuffer(input->privateBuffer);
    input->privateBuffer = nullptr;
    input->SetDepth(input->depth);
    PointAtBuffer(input);
  }
  if (graph == nullptr) return kAudioOk;
  return graph->GetPool()->Release(connection, true);
}

AudioResult DspNode::DisconnectAll(bool inputsToo, bool outputsToo, bool lock) {
  GraphLocks locks(graph, lock);
  if (inputsToo) {
    for (int32_t n = inputCount; n > 0; --n) {
      if (inputs.next == &inputs) break;
      DspConnection* c = ConnectionOf(inputs.next);
      const AudioResult r = Disconnect(c->GetInputNode(), c, false);
      if (r != kAudioOk) return r;
    }
  }
  if (outputsToo) {
    for (int32_t n = outputCount; n > 0; --n) {
      if (outputs.next == &outputs) break;
      DspConnection* c = ConnectionOf(outputs.next);
      DspNode* reader = c->GetOutputNode();
      if (reader == nullptr) return kAudioNoSuchConnection;
      const AudioResult r = reader->Disconnect(this, c, false);
      if (r != kAudioOk) return r;
    }
  }
  return kAudioOk;
}

AudioResult DspNode::GetLinked(bool inputSide, int32_t index, DspNode** node, DspConnection** connection,
                               bool lock) {
  if (lock && graph != nullptr) graph->Flush(true, this);
  GraphLocks locks(graph, lock);
  const int32_t count = inputSide ? inputCount : outputCount;
  if (count == 0) return kAudioExhausted;
  if (index < 0 || index >= count) return kAudioInvalidArgument;
  DspConnectionLink* link = LinkAt(inputSide ? &inputs : &outputs, index);
  if (link == nullptr) return kAudioInvalidArgument;
  DspConnection* found = ConnectionOf(link);
  if (node != nullptr) *node = inputSide ? found->GetInputNode() : found->GetOutputNode();
  if (connection != nullptr) *connection = found;
  return kAudioOk;
}

AudioResult DspNode::GetInput(int32_t index, DspNode** node, DspConnection** connection, bool lock) {
  return GetLinked(true, index, node, connection, lock);
}

AudioResult DspNode::GetOutput(int32_t index, DspNode** node, DspConnection** connection, bool lock) {
  return GetLinked(false, index, node, connection, lock);
}

AudioResult DspNode::GetNumInputs(int32_t* count, bool lock) {
  if (count == nullptr) return kAudioInvalidArgument;
  if (lock && graph != nullptr) graph->Flush(true, this);
  GraphLocks locks(graph, lock);
  *count = inputCount;
  return kAudioOk;
}

AudioResult DspNode::GetNumOutputs(int32_t* count, bool lock) {
  if (count == nullptr) return kAudioInvalidArgument;
  if (lock && graph != nullptr) graph->Flush(true, this);
  GraphLocks locks(graph, lock);
  *count = outputCount;
  return kAudioOk;
}

AudioResult DspNode::InsertInput(DspNode* unit, int32_t slot, bool keepChain, DspConnection* connection,
                                 bool lock) {
  if (unit == nullptr || unit == this) return kAudioInvalidArgument;
  GraphLocks locks(graph, lock);
  if (unit->flags & kDspNodeChainUnit) {
    unit->DisconnectAll(false, true, false);
    DspNode* last = unit;
    // Bounded by the node count: a chain that loops back stops at its start.
    for (int32_t guard = 0; guard < (1 << 20); ++guard) {
      if (last->inputs.next == &last->inputs) break;
      DspNode* below = ConnectionOf(last->inputs.next)->GetInputNode();
      if (below == nullptr || below == unit || !(below->flags & kDspNodeChainUnit)) break;
      last = below;
    }
    last->DisconnectAll(true, false, false);
  } else {
    unit->DisconnectAll(true, true, false);
  }
  DspNode* previous = nullptr;
  DspConnection* previousConnection = nullptr;
  if (GetInput(slot, &previous, &previousConnection, false) == kAudioOk && previous != nullptr)
    Disconnect(previous, previousConnection, false);
  AudioResult result = Connect(unit, false, connection, nullptr, false);
  if (result != kAudioOk) return result;
  DspNode* target = unit;
  if (keepChain) {
    for (int32_t guard = 0; guard < (1 << 20); ++guard) {
      if (target->inputs.next == &target->inputs) break;
      DspNode* below = ConnectionOf(target->inputs.next)->GetInputNode();
      if (below == nullptr || below == unit || !(below->flags & kDspNodeChainUnit)) break;
      target = below;
    }
  }
  if (previous != nullptr) result = target->Connect(previous, false, nullptr, nullptr, false);
  return result;
}

AudioResult DspNode::InsertAfter(DspNode* unit, int32_t outputSlot, bool lock) {
  if (unit == nullptr || unit == this) return kAudioInvalidArgument;
  GraphLocks locks(graph, lock);
  DspNode* reader = nullptr;
  DspConnection* connection = nullptr;
  AudioResult result = GetOutput(outputSlot, &reader, &connection, false);
  if (result != kAudioOk) return result;
  result = reader->Disconnect(this, connection, false);
  if (result != kAudioOk) return result;
  result = reader->Connect(unit, false, nullptr, nullptr, false);
  if (result != kAudioOk) return result;
  return unit->Connect(this, false, nullptr, nullptr, false);
}

AudioResult DspNode::RemoveFromChain(bool lock) {
  GraphLocks locks(graph, lock);
  if (!(flags & kDspNodeChainUnit)) return DisconnectAll(true, true, false);
  if (inputCount == 1 && outputCount == 1) {
    DspNode* above = ConnectionOf(inputs.next)->GetInputNode();
    DspNode* reader = ConnectionOf(outputs.next)->GetOutputNode();
    flags &= ~kDspNodeActive;
    AudioResult result = DisconnectAll(true, true, false);
    if (result != kAudioOk) return result;
    flags &= ~kDspNodeChainUnit;
    return reader->Connect(above, false, nullptr, nullptr, false);
  }
  if (inputCount == 0 && outputCount == 0) return kAudioOk;
  flags &= ~kDspNodeChainUnit;
  return DisconnectAll(true, true, false);
}

AudioResult DspNode::Remove() {
  GraphLocks locks(graph, true);
  if (graph != nullptr) {
    const AudioResult flushed = graph->Flush(true, nullptr);  // the locks are re-entrant
    if (flushed != kAudioOk) return flushed;
  }
  return RemoveFromChain(false);
}

// ---------------------------------------------------------------- deferred edits

AudioResult DspNode::QueueAddInput(DspNode* node, bool loopCheck, const DspConnection* levels,
                                   DspConnection** out) {
  if (node == nullptr) return kAudioInvalidArgument;
  if ((nodeClass == kDspNodeGenerator && node->outputCount > 0) || node->nodeClass == kDspNodeHead)
    return kAudioRefused;
  if (graph == nullptr) return kAudioNotInitialised;
  DspConnection* connection = nullptr;
  AudioResult result = graph->GetPool()->Get(&connection, true);
  if (result != kAudioOk) return result;
  if (levels != nullptr)
    connection->CopyFrom(*levels);
  else
    connection->SetIdentity();
  result = graph->Queue(this, node, connection, loopCheck ? kDspEditConnectChecked : kDspEditConnect, 0);
  if (result != kAudioOk) {
    graph->GetPool()->Release(connection, true);
    return result;
  }
  if (out != nullptr) *out = connection;
  return kAudioOk;
}

AudioResult DspNode::AddInput(DspNode* node, DspConnection** out) {
  if (system == nullptr && graph == nullptr) return kAudioNotInitialised;
  return QueueAddInput(node, true, nullptr, out);
}

AudioResult DspNode::QueueDisconnectFrom(DspNode* node, DspConnection* connection) {
  if (graph == nullptr) return kAudioNotInitialised;
  {
    // The mixer thread reads and changes the same flag word under the mixer
    // lock: the mark is set under it too (mixer before request, the graph's
    // one lock order), so that neither side loses the other's bits.
    AudioLockScope mixer(graph->GetMixerLock());
    AudioLockScope scope(graph->GetRequestLock());
    (node != nullptr ? node : this)->flags |= kDspNodeDisconnectPending;
  }
  return graph->Queue(this, node, connection, kDspEditDisconnect, 0);
}

AudioResult DspNode::QueueDisconnectAll(bool inputsToo, bool outputsToo) {
  if (!inputsToo && !outputsToo) return kAudioOk;
  if (graph == nullptr) return kAudioNotInitialised;
  if (!outputsToo) return graph->Queue(this, nullptr, nullptr, kDspEditDisconnectInputs, 0);
  {
    AudioLockScope mixer(graph->GetMixerLock());  // as in QueueDisconnectFrom
    AudioLockScope scope(graph->GetRequestLock());
    flags |= kDspNodeDisconnectPending;
  }
  return graph->Queue(this, nullptr, nullptr, inputsToo ? kDspEditDisconnectAll : kDspEditDisconnectOutputs, 0);
}

AudioResult DspNode::QueueInsert(DspNode* unit, int32_t slot, bool keepChain, DspConnection** out) {
  if (unit == nullptr) return kAudioInvalidArgument;
  if (graph == nullptr) return kAudioNotInitialised;
  DspConnection* connection = nullptr;
  AudioResult result = graph->GetPool()->Get(&connection, true);
  if (result != kAudioOk) return result;
  connection->SetIdentity();
  result = graph->Queue(this, unit, connection, keepChain ? kDspEditInsertKeepChain : kDspEditInsert, slot);
  if (result != kAudioOk) {
    graph->GetPool()->Release(connection, true);
    return result;
  }
  {
    AudioLockScope scope(graph->GetRequestLock());
    unit->flags |= kDspNodeChainUnit;
  }
  if (out != nullptr) *out = connection;
  return kAudioOk;
}

AudioResult DspNode::QueueInsertAfter(DspNode* unit, int32_t outputSlot) {
  if (unit == nullptr) return kAudioInvalidArgument;
  if (graph == nullptr) return kAudioNotInitialised;
  return graph->Queue(this, unit, nullptr, kDspEditInsertAfter, outputSlot);
}

// ---------------------------------------------------------------- unit-facing operations

namespace {

void CopyText(char* to, const char* from, int32_t room) {
  if (to == nullptr || room <= 0) return;
  int32_t i = 0;
  if (from != nullptr)
    for (; i < room - 1 && from[i] != '\0'; ++i) to[i] = from[i];
  to[i] = '\0';
}

}  // namespace

AudioResult DspNode::Reset() {
  if (description.reset == nullptr) return kAudioNotSupported;
  return description.reset(this);
}

AudioResult DspNode::SetParameter(int32_t index, float value) {
  if (index < 0 || index >= description.parameterCount || description.parameters == nullptr)
    return kAudioInvalidArgument;
  if (description.setParameter == nullptr) return kAudioNotSupported;
  const DspParameterDescriptor& entry = description.parameters[index];
  if (!(value >= entry.minimum)) value = entry.minimum;  // NaN goes to the minimum
  if (value > entry.maximum) value = entry.maximum;
  return description.setParameter(this, index, value);
}

AudioResult DspNode::GetParameter(int32_t index, float* value, char* text, int32_t textLength) {
  if (index < 0 || index >= description.parameterCount) return kAudioInvalidArgument;
  if (description.getParameter == nullptr) return kAudioNotSupported;
  float got = 0.0f;
  char unitText[kDspParameterTextBytes + 16] = {};
  const AudioResult result = description.getParameter(this, index, &got, unitText);
  if (result != kAudioOk) return result;
  unitText[kDspParameterTextBytes] = '\0';  // the unit may fill all 16
  if (value != nullptr) *value = got;
  if (text != nullptr && textLength > 0)
    CopyText(text, unitText, textLength < kDspParameterTextBytes + 1 ? textLength : kDspParameterTextBytes + 1);
  return kAudioOk;
}

AudioResult DspNode::GetNumParameters(int32_t* count) const {
  if (count == nullptr) return kAudioInvalidArgument;
  *count = description.parameterCount;
  return kAudioOk;
}

AudioResult DspNode::GetParameterInfo(int32_t index, char* name, char* label, char* descriptionText,
                                      int32_t descriptionLength, float* minimum, float* maximum) const {
  if (index < 0 || index >= description.parameterCount || description.parameters == nullptr)
    return kAudioInvalidArgument;
  const DspParameterDescriptor& entry = description.parameters[index];
  char bounded[kDspParameterTextBytes + 1] = {};
  if (name != nullptr) {
    std::memcpy(bounded, entry.name, kDspParameterTextBytes);
    std::memcpy(name, bounded, std::strlen(bounded) + 1);
  }
  if (label != nullptr) {
    std::memset(bounded, 0, sizeof(bounded));
    std::memcpy(bounded, entry.label, kDspParameterTextBytes);
    std::memcpy(label, bounded, std::strlen(bounded) + 1);
  }
  if (descriptionText != nullptr) CopyText(descriptionText, entry.description, descriptionLength);
  if (minimum != nullptr) *minimum = entry.minimum;
  if (maximum != nullptr) *maximum = entry.maximum;
  return kAudioOk;
}

AudioResult DspNode::SetPosition(uint32_t position, bool recurse) {
  if (recurse && graph != nullptr) {
    // Every upstream node once, deepest first along each path.
    const uint32_t mark = graph->NextWalkMark();
    walkMark = mark;
    graph->ClearStack();
    if (!graph->Push(this)) return kAudioOutOfMemory;
    while (DspGraph::Frame* top = graph->Top()) {
      DspNode* node = top->node;
      if (top->next == &node->inputs) {
        graph->Pop();
        if (node != this && node->description.setPosition != nullptr) {
          node->description.setPosition(node, position);
        }
        continue;
      }
      DspConnectionLink* link = top->next;
      top->next = link->next;
      DspNode* input = link->owner->GetInputNode();
      if (input == nullptr || input->walkMark == mark) continue;
      input->walkMark = mark;
      if (!graph->Push(input)) {
        graph->ClearStack();
        return kAudioOutOfMemory;
      }
    }
  }
  if (description.setPosition == nullptr) return kAudioOk;
  return description.setPosition(this, position);
}

AudioResult DspNode::SetDefaults(float frequency, float volume, float pan, int32_t priority) {
  if (!(volume >= 0.0f)) volume = 0.0f;
  if (volume > 1.0f) volume = 1.0f;
  if (!(pan >= kDspPanLowest)) pan = kDspPanLowest;
  if (pan > 1.0f) pan = 1.0f;
  if (priority < 0) priority = 0;
  if (priority > 256) priority = 256;
  defaultFrequency = frequency;
  defaultVolume = volume;
  defaultPan = pan;
  defaultPriority = priority;
  return kAudioOk;
}

AudioResult DspNode::GetDefaults(float* frequency, float* volume, float* pan, int32_t* priority) const {
  if (frequency != nullptr) *frequency = defaultFrequency;
  if (volume != nullptr) *volume = defaultVolume;
  if (pan != nullptr) *pan = defaultPan;
  if (priority != nullptr) *priority = defaultPriority;
  return kAudioOk;
}

AudioResult DspNode::GetUserData(void** data) const {
  if (data == nullptr) return kAudioInvalidArgument;
  *data = description.userData;
  return kAudioOk;
}

AudioResult DspNode::GetType(int32_t* type) const {
  if (type == nullptr) return kAudioInvalidArgument;
  *type = description.builtinType;
  return kAudioOk;
}

AudioResult DspNode::GetAuxValue(uint32_t* value) const {
  if (value == nullptr) return kAudioInvalidArgument;
  *value = auxValue;
  return kAudioOk;
}

AudioResult DspNode::MeasurePeaks(const float* block, uint32_t frames, int32_t channels, DspNode* target) {
  if (channels < 0 || channels > 16) return kAudioInvalidArgument;
  DspNode* meter = target != nullptr ? target : this;
  std::memset(meter->peakCodes, 0, sizeof(meter->peakCodes));
  if (block == nullptr) {
    meter->peakChannels = 0;
    return kAudioOk;
  }
  for (int32_t c = 0; c < channels; ++c) {
    float peak = 0.0f;
    for (uint32_t f = 0; f < frames; ++f) {
      const float v = std::fabs(block[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)]);
      if (v > peak) peak = v;  // NaN never raises the peak
    }
    uint32_t code = 0;
    if (peak >= 1.0f) {
      code = 31;
    } else if (peak > kDspPeakFloor) {
      const int32_t level = static_cast<int32_t>(kDspPeakOffset + kDspPeakDecibels * std::log10(peak)) >> 1;
      code = static_cast<uint32_t>(level < 1 ? 1 : (level > 30 ? 30 : level));
    }
    for (int32_t bit = 0; bit < 5; ++bit) {
      if (!((code >> bit) & 1u)) continue;
      const int32_t k = 5 * c + bit;
      meter->peakCodes[9 - k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    }
  }
  meter->peakChannels = static_cast<uint16_t>(channels);
  return kAudioOk;
}

AudioResult DspNode::SetDescription(const DspDescription* from) {
  if (from == nullptr || from->channels < 0) return kAudioInvalidArgument;
  const int32_t maxInputs = graph != nullptr ? graph->GetMaxInputChannels() : kMaxConnectionChannels;
  switch (from->nodeClass) {
    case kDspNodeEffect:
      if (from->channels > maxInputs) return kAudioTooManyChannels;
      break;
    case kDspNodeCodecHostA:
    case kDspNodeCodecHostB:
    case kDspNodeUnsupportedA:
    case kDspNodeUnsupportedB:
    case kDspNodeCodecHostC:
      if (from->channels == 0) return kAudioInvalidArgument;
      break;
    case kDspNodeHead:
    case kDspNodeInternal: break;
    case kDspNodeGenerator:
      if (from->channels != 0) return kAudioInvalidArgument;
      break;
    default: return kAudioInvalidArgument;
  }
  description = *from;
  nodeClass = from->nodeClass;
  lastTick = 0;
  flags &= ~(kDspNodeActive | kDspNodeChainUnit);
  cachedChannels = 0;
  return kAudioOk;
}

AudioResult DspNode::Release(bool deferred) {
  if (graph == nullptr) return Free(false, false);
  if (deferred) return graph->Queue(this, nullptr, nullptr, kDspEditFree, 0);
  graph->Flush(true, this);
  return Free(false, true);
}

AudioResult DspNode::Free(bool freeRecord, bool lock) {
  {
    GraphLocks locks(graph, lock);
    if (RemoveFromChain(false) != kAudioOk) DisconnectAll(true, true, false);
    if (privateBuffer != nullptr) {
      if (graph != nullptr) graph->FreeBuffer(privateBuffer);
      privateBuffer = nullptr;
    }
  }
  if (history != nullptr) SetHistory(false);
  if (description.release != nullptr) {
    description.release(this);
  }
  if (freeRecord && allocationSize != 0) {
    // Nothing may keep the freed record: neither the owner's list of its
    // units nor the table of live handles.
    ListRemove(&systemLink);
    if (liveTag != 0) {
      LiveObjectRemove(AudioObjectKind::kDsp, this);
      liveTag = 0;
    }
    this->~DspNode();
    GetEnginePool().Free(this, __FILE__, __LINE__);
  }
  return kAudioOk;
}

// ---------------------------------------------------------------- the pull

namespace {

void ClearFloats(float* block, int32_t channels, uint32_t frames) {
  if (block != nullptr) std::memset(block, 0, sizeof(float) * static_cast<size_t>(channels) * frames);
}

// The pull of one node; `level` counts readers above it, so a chain linked
// past the deepest placement cannot deepen the call stack without bound.
AudioResult Pull(DspNode* n, float** block, int32_t* channels, uint32_t* frames, int32_t speakerMode, int32_t b,
                 uint32_t tick, int32_t level) {
  DspGraph* graph = n->graph;
  if (graph == nullptr) return kAudioNotInitialised;
  if (block == nullptr || channels == nullptr || frames == nullptr) return kAudioInvalidArgument;
  const int32_t room = graph->GetBufferChannels();
  if (b < 1 || b > room) return kAudioInvalidArgument;
  if (*frames > graph->GetBlockLength()) *frames = graph->GetBlockLength();
  const uint32_t length = *frames;
  if (n->lastTick == tick) {
    *block = n->currentBuffer;
    *channels = n->cachedChannels;
    return kAudioOk;
  }
  n->flags |= kDspNodeIdle;
  float* own = n->currentBuffer;
  float* result = nullptr;
  int32_t resultChannels = 0;
  bool mixed = false;
  for (DspConnectionLink* link = n->inputs.next; link != &n->inputs; link = link->next) {
    DspConnection* c = link->owner;
    DspNode* input = c->GetInputNode();
    if (input == nullptr) continue;
    if (!(input->flags & kDspNodeActive) || (input->flags & (kDspNodeSkip | kDspNodeDisconnectPending)) ||
        level + 1 >= kDspGraphDepths) {
      input->flags |= kDspNodeIdle;
      continue;
    }
    float* got = nullptr;
    int32_t gotChannels = 0;
    uint32_t gotFrames = length;
    const AudioResult r = Pull(input, &got, &gotChannels, &gotFrames, speakerMode, b, tick, level + 1);
    if (r != kAudioOk) return r;
    if (!(input->flags & kDspNodeIdle)) {
      n->flags &= ~kDspNodeIdle;
      const bool fixedDiffers = n->description.read != nullptr && n->description.channels != 0 &&
                                n->description.channels != gotChannels;
      const bool mix = n->inputCount > 1 || c->GetScale() != 1.0f ||
                       (n->nodeClass == kDspNodeHead && gotChannels != b) ||
                       (c->AreLevelsSet() && c->IsIdentity(gotChannels, b) != kAudioOk) || fixedDiffers;
      if (mix && own != nullptr && gotChannels >= 1 && gotChannels <= kMaxConnectionChannels) {
        if (!c->AreLevelsSet()) {
          if ((gotChannels != b) || c->GetScale() != 1.0f)
            c->SetLevelsFromPan(0.0f, b, gotChannels, speakerMode);
          else
            c->SetIdentity();
        }
        if (!mixed) ClearFloats(own, b, length);
        mixed = true;
        c->Mix(own, got, b, gotChannels, static_cast<int32_t>(length));
      } else if (!mix) {
        if (c->GetRampRemaining() > 0) c->FinishRamp();
        if (!mixed) {
          result = got;
          resultChannels = gotChannels;
        }
      }
    }
    input->lastTick = tick;
  }
  if (mixed) {
    result = own;
    resultChannels = b;
  }
  if (n->description.read != nullptr && !(n->flags & kDspNodeBypass) && own != nullptr) {
    int32_t unitChannels = resultChannels;
    float* in = result;
    float* scratch = graph->GetScratch();
    const bool fixed = n->description.channels != 0;
    if (fixed) unitChannels = n->description.channels;
    if (unitChannels == 0) unitChannels = b;
    if (unitChannels < 1 || unitChannels > room) return kAudioInvalidArgument;
    // The unit never reads the block it writes, nor clears another node's.
    if (fixed || (n->flags & kDspNodeIdle) || in == nullptr) {
      in = scratch;
      ClearFloats(in, unitChannels, length);
    } else if (in == own) {
      std::memcpy(scratch, own, sizeof(float) * static_cast<size_t>(resultChannels) * length);
      in = scratch;
    }
    n->description.read(n, in, own, length, unitChannels, unitChannels);
    result = own;
    resultChannels = unitChannels;
    n->flags &= ~kDspNodeIdle;
  }
  if (n->outputCount > 1 && n->nodeClass != kDspNodeGenerator && !(n->flags & kDspNodeIdle) && own != nullptr &&
      result != own) {
    if (result != nullptr)
      std::memcpy(own, result, sizeof(float) * static_cast<size_t>(resultChannels) * length);
    else
      ClearFloats(own, resultChannels, length);
    result = own;
  }
  n->cachedChannels = resultChannels;
  n->cachedBlock = (n->flags & kDspNodeIdle) ? nullptr : result;
  if (n->history != nullptr && resultChannels >= 1 && resultChannels <= room) {
    for (uint32_t f = 0; f < length; ++f) {
      float* slot = n->history + static_cast<size_t>(n->historyWrite) * static_cast<size_t>(resultChannels);
      for (int32_t ch = 0; ch < resultChannels; ++ch)
        slot[ch] = result != nullptr ? result[static_cast<size_t>(f) * static_cast<size_t>(resultChannels) + static_cast<size_t>(ch)] : 0.0f;
      n->historyWrite = (n->historyWrite + 1) % kDspHistoryFrames;
    }
  }
  *block = result;
  *channels = resultChannels;
  return kAudioOk;
}

}  // namespace

AudioResult DspNode::ReadAndMixInputs(float** block, int32_t* channels, uint32_t* frames, int32_t speakerMode,
                                      int32_t outputChannels, uint32_t tick) {
  return Pull(this, block, channels, frames, speakerMode, outputChannels, tick, 0);
}

AudioResult DspNode::SetHistory(bool on) {
  if (graph == nullptr) return kAudioNotInitialised;
  return on ? EnableHistory() : DisableHistory();
}

}  // namespace orrery
