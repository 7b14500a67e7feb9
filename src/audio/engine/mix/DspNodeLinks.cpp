// The links between nodes: connecting (with the loop check), disconnecting,
// inserting into and removing from chains, reading the lists, and freeing a
// node; and the flush that runs the queued edits in order, under the mixer
// lock, on these operations.
#include <cstring>

#include "audio/engine/AudioLiveObjects.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/DspGraph.h"
#include "audio/engine/mix/DspNodeDepth.h"

namespace orrery {
namespace {

// Takes the mixer lock, then the request lock, when asked and released in
// reverse order at the end of the scope.
class GraphLocks {
 public:
  // With `take` false nothing is locked, which is how one operation runs inside another that
  // already holds the locks. A null graph has no locks to give, so both pointers stay null and the
  // destructor does nothing.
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
  // A copy would leave each lock twice at the end of the scopes, so copying is ruled out.
  GraphLocks(const GraphLocks&) = delete;
  GraphLocks& operator=(const GraphLocks&) = delete;

 private:
  AudioLock* mixer_ = nullptr;
  AudioLock* request_ = nullptr;
};

DspConnection* ConnectionOf(DspConnectionLink* link) { return link->owner; }

// The index-th entry of a node's list, or null.
DspConnectionLink* LinkAt(DspConnectionLink* head, int32_t index) {
  // The list is a ring closed on its head, so reaching the head again means the end. A negative
  // index matches no entry and gives null after a full pass.
  DspConnectionLink* link = head->next;
  for (int32_t i = 0; link != head; ++i, link = link->next)
    if (i == index) return link;
  return nullptr;
}

// Disconnect sets both nodes to null, so a connection with neither is unlinked. Execute uses this
// to tell a refused connection from one that was linked although Connect reported an error.
bool IsLive(const DspConnection* c) { return c->GetInputNode() != nullptr || c->GetOutputNode() != nullptr; }

// Adds at the tail, so the lists keep the order of connection and an index counts from the oldest
// link. On an empty list head->prev is the head itself, and the same four writes still close the
// ring.
void AppendLink(DspConnectionLink* head, DspConnectionLink* link) {
  link->next = head;
  link->prev = head->prev;
  head->prev->next = link;
  head->prev = link;
}

}  // namespace

// ---------------------------------------------------------------- running the queued edits

bool DspGraph::Concerns(const Request& request, const DspNode* node) {
  // Tells whether running the request could change what a reader of `node` sees. The bulk
  // disconnects name only their owner, so its current neighbours are searched as well: with
  // DisconnectAll queued on A while B feeds A, a question about B's outputs must also wait for
  // that edit.
  if (request.node == node || request.other == node) return true;
  // The range test relies on the bulk disconnect kinds standing next to each other in the enum,
  // from inputs to all.
  if (request.kind >= kDspEditDisconnectInputs && request.kind <= kDspEditDisconnectAll && request.node != nullptr) {
    DspNode* owner = request.node;
    for (DspConnectionLink* l = owner->inputs.next; l != &owner->inputs; l = l->next)
      if (l->owner->GetInputNode() == node) return true;
    for (DspConnectionLink* l = owner->outputs.next; l != &owner->outputs; l = l->next)
      if (l->owner->GetOutputNode() == node) return true;
  }
  return false;
}

// Runs the queue in order. With a node given it returns early unless a pending edit concerns that
// node, but once one does, the whole queue runs, since later edits may depend on earlier ones.
// With `takeMixerLock` false only the request lock is taken here.
AudioResult DspGraph::Flush(bool takeMixerLock, DspNode* node) {
  if (requestLock_ == nullptr) return kAudioNotInitialised;
  GraphLocks locks(this, takeMixerLock);
  AudioLockScope request(takeMixerLock ? nullptr : requestLock_);
  // An edit can call back into unit code that flushes again. The nested call returns at once and
  // leaves the remaining edits to the outer loop, which keeps their order.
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
    // The request is copied before its record goes back to the free list, because an edit that
    // queues another may reuse the record while Execute still needs the values. The cast relies on
    // the list link standing at the start of the Request.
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

// Each edit is run with locking off, since Flush already holds what it needs. Results are dropped
// apart from the refused connect, so one failed edit does not stop those queued behind it.
void DspGraph::Execute(Request& r) {
  DspNode* node = r.node;
  DspNode* other = r.other;
  if (node == nullptr) return;
  switch (r.kind) {
    case kDspEditConnect:
    case kDspEditConnectChecked:
      // Connect can return out of memory after it has linked the connection, when only the private
      // buffer was missing. Hence the IsLive test: releasing on the error alone would hand a
      // linked connection back to the pool.
      if (node->Connect(other, r.kind == kDspEditConnectChecked, r.connection, nullptr, false) != kAudioOk &&
          r.connection != nullptr && !IsLive(r.connection))
        pool_->Release(r.connection, true);  // refused: the connection goes back unused
      break;
    case kDspEditDisconnect:
      // With no `other` this cuts every link of `node`. The pending flag is cleared on the node
      // that was feeding, because the pull skips an input for as long as the flag is set.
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
      // The chain flag is set only after InsertInput, which reads it to tell a unit already
      // heading a chain from a newcomer. Reset comes before the active flag, so the unit starts
      // from a reset state when the pull first takes it.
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
    // The record may be gone after this call, so nothing here may touch `node` afterwards.
    case kDspEditFree: node->Free(true, false); break;
    default: break;
  }
}

// ---------------------------------------------------------------- structure

AudioResult DspNode::IsUpstream(DspNode* target, bool lock) {
  // Answers kAudioOk when `target` is this node or feeds it through any path, and
  // kAudioInvalidArgument when it was not found. The walk goes depth first on the graph's own
  // stack instead of the call stack. Stack and mark belong to the graph, so two walks must not
  // overlap.
  if (target == this) return kAudioOk;
  if (graph == nullptr) return kAudioInvalidArgument;
  GraphLocks locks(graph, lock);
  const uint32_t mark = graph->NextWalkMark();
  walkMark = mark;
  graph->ClearStack();
  if (!graph->Push(this)) return kAudioOutOfMemory;
  while (DspGraph::Frame* top = graph->Top()) {
    // The frame's next link has come round to the list head: all inputs of this node have been
    // followed.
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
    // The mark keeps a shared input from being walked twice. If A reads B and C and both read D, D
    // is pushed only on the first path.
    if (input == nullptr || input->walkMark == mark) continue;
    input->walkMark = mark;
    if (!graph->Push(input)) {
      graph->ClearStack();
      return kAudioOutOfMemory;
    }
  }
  return kAudioInvalidArgument;
}

// Links `input` so that this node reads it. A connection may be passed in, otherwise one is taken
// from the graph's pool. Tests that can refuse come before the first list change, so kAudioRefused
// means nothing was linked.
AudioResult DspNode::Connect(DspNode* input, bool loopCheck, DspConnection* connection, DspConnection** out,
                             bool lock) {
  if (input == nullptr) return kAudioInvalidArgument;
  // A generator is not given an input that already has a reader, and a head is never anyone's
  // input.
  if ((nodeClass == kDspNodeGenerator && input->outputCount > 0) || input->nodeClass == kDspNodeHead)
    return kAudioRefused;
  // Without a graph there is no pool, so the caller has to bring the connection.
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
  // The sides cross over: the connection's output side hangs in the reader's input list, and its
  // input side in the feeding node's output list. Each count must move together with its list,
  // because the disconnect loops and GetLinked use both.
  AppendLink(&inputs, &connection->outputSide);
  connection->outputSide.owner = connection;
  ++inputCount;
  AppendLink(&input->outputs, &connection->inputSide);
  connection->inputSide.owner = connection;
  ++input->outputCount;
  connection->SetNodes(input, this);
  // Only a connection taken here is set to identity; one passed in keeps the levels its owner gave
  // it.
  if (fresh) connection->SetIdentity();
  // With a depth of 0 or more, the input is placed one deeper than its reader, so reader 2 gives
  // input 3. A negative depth passes nothing on.
  if (depth >= 0) {
    input->SetDepth(depth + 1);
    if (privateBuffer == nullptr) PointAtBuffer(this);
  }
  AudioResult result = kAudioOk;
  // From the second reader on, the node needs a block of its own: the pull runs it once per tick
  // and hands currentBuffer to later readers. If the buffer cannot be had, the link stays made and
  // the error is still returned.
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

// Cuts one link, or with a null `input` all links on both sides. When only the node is named, its
// oldest connection to this node is taken. The feeding node's list is changed here too, so callers
// go through the reader and never the other way round.
AudioResult DspNode::Disconnect(DspNode* input, DspConnection* connection, bool lock) {
  GraphLocks locks(graph, lock);
  if (input == nullptr) {
    // Everything: inputs first, then every reader lets go of this node.
    AudioResult first = kAudioOk;
    // Each successful pass takes the first link off, which is what ends the loop. A failure must
    // break out, or the same link would be tried forever.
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
  // An already unlinked connection counts as success, so an edit that repeats an earlier
  // disconnect does no harm.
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
  // Down to one reader, the private block is no longer needed: going from 2 readers to 1 frees it.
  // currentBuffer pointed into that block, so the node is placed and pointed at a buffer again
  // before any pull.
  if (input->outputCount <= 1 && input->privateBuffer != nullptr) {
    if (input->graph != nullptr) input->graph->FreeBuffer(input->privateBuffer);
    input->privateBuffer = nullptr;
    input->SetDepth(input->depth);
    PointAtBuffer(input);
  }
  // A node without a graph has no pool to return to, and the connection stays with whoever
  // supplied it.
  if (graph == nullptr) return kAudioOk;
  return graph->GetPool()->Release(connection, true);
}

AudioResult DspNode::DisconnectAll(bool inputsToo, bool outputsToo, bool lock) {
  GraphLocks locks(graph, lock);
  if (inputsToo) {
    // The count is taken before the loop as a bound, because Disconnect lowers inputCount on each
    // pass. The first failure is returned at once and the remaining links stay.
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
  // Queued edits that concern this node run first, so the caller sees the lists as if its earlier
  // requests had been carried out. With `lock` false there is no flush, which the edits themselves
  // need while running.
  if (lock && graph != nullptr) graph->Flush(true, this);
  GraphLocks locks(graph, lock);
  const int32_t count = inputSide ? inputCount : outputCount;
  // An empty list has its own result, so a caller can tell "no links" from an index outside 0 to
  // count - 1.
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
  // Flushed for the same reason as in GetLinked: a count read before the queue ran would miss a
  // connect already requested.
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

// Puts `unit` between this node and its input at `slot`. With X at slot 0, this <- X becomes this
// <- unit <- X. If the slot has no input, the unit is just added. The new link goes to the end of
// the input list, so with several inputs it does not take over the old slot number.
AudioResult DspNode::InsertInput(DspNode* unit, int32_t slot, bool keepChain, DspConnection* connection,
                                 bool lock) {
  if (unit == nullptr || unit == this) return kAudioInvalidArgument;
  GraphLocks locks(graph, lock);
  // A unit already in a chain brings the chain units below it along: its readers are cut, then the
  // walk follows first inputs to the lowest chain unit, and only that one loses its inputs. Any
  // other unit is cut free on both sides.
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
  // With `keepChain` the old input is hung below the lowest chain unit, giving this <- unit <-
  // lower <- X. Otherwise it is connected to `unit` directly, beside whatever the unit already
  // reads.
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

// Turns reader <- this into reader <- unit <- this for one output slot; other readers are left
// alone. The unit's earlier links are not cut here. A failure part way returns with the steps
// before it still in effect.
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
  // A chain unit with one input and one reader is bridged, so the signal keeps flowing past it.
  // Both neighbours are read before DisconnectAll, which clears them from the connections.
  if (inputCount == 1 && outputCount == 1) {
    DspNode* above = ConnectionOf(inputs.next)->GetInputNode();
    DspNode* reader = ConnectionOf(outputs.next)->GetOutputNode();
    flags &= ~kDspNodeActive;
    AudioResult result = DisconnectAll(true, true, false);
    if (result != kAudioOk) return result;
    flags &= ~kDspNodeChainUnit;
    // The bridge is a new connection set to identity, so levels held by the two removed
    // connections are not carried over.
    return reader->Connect(above, false, nullptr, nullptr, false);
  }
  if (inputCount == 0 && outputCount == 0) return kAudioOk;
  flags &= ~kDspNodeChainUnit;
  return DisconnectAll(true, true, false);
}

// The whole queue runs first, so no edit requested earlier can link the node again after its
// removal. The locks are held across both steps, which keeps new requests from slipping in
// between.
AudioResult DspNode::Remove() {
  GraphLocks locks(graph, true);
  if (graph != nullptr) {
    const AudioResult flushed = graph->Flush(true, nullptr);  // the locks are re-entrant
    if (flushed != kAudioOk) return flushed;
  }
  return RemoveFromChain(false);
}

// Takes the node out of the graph before its unit's release runs, so no pull can reach a released
// unit. With `freeRecord` the record itself goes as well, and the caller must not touch the node
// again.
AudioResult DspNode::Free(bool freeRecord, bool lock) {
  {
    GraphLocks locks(graph, lock);
    // A chain removal can fail half way, so the rest is cut without bridging: no neighbour may
    // keep a link to this node.
    if (RemoveFromChain(false) != kAudioOk) DisconnectAll(true, true, false);
    if (privateBuffer != nullptr) {
      if (graph != nullptr) graph->FreeBuffer(privateBuffer);
      privateBuffer = nullptr;
    }
  }
  // Done after the scope above has given up its locks; DisableHistory takes the mixer lock itself.
  if (history != nullptr) SetHistory(false);
  if (description.release != nullptr) {
    description.release(this);
  }
  // allocationSize is 0 for a node the engine did not allocate, and such memory is not given to
  // the engine's pool.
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

}  // namespace orrery
