// The deferred edits: any thread queues them (request lock only), the next
// flush runs them under the mixer lock (DspNodeLinks.cpp).
#include "audio/engine/mix/DspGraph.h"

namespace orrery {

// Turns graph edits into request records that move from a fixed free list to the tail of the
// pending list, so a flush meets them in the order they were queued. The node methods check their
// arguments, take a pooled connection up front where the caller may want its address at once, and
// end in Queue with an edit kind; a slot travels as the value. When no record is free, Queue
// flushes under the mixer lock, so calling it with the request lock held would break the lock
// order.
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
    // Another thread can take the freed records before the lock is held again, so the list is
    // tested once more. On this failure nothing was queued and the connection stays with the
    // caller.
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
  // The record is linked already, but its fields are filled before the lock is let go, so the next
  // holder finds it complete. All five are written because a reused record keeps old values.
  Request* request = reinterpret_cast<Request*>(link);
  request->node = node;
  request->other = other;
  request->connection = connection;
  request->kind = kind;
  request->value = value;
  requestLock_->Leave();
  return kAudioOk;
}

// The count is a snapshot: other threads may queue or flush as soon as the lock is released.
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
    // No request refers to the connection, so it goes back to the pool here; out is left
    // untouched.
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
  // Both locks are released by now, which Queue needs: it enters the request lock itself and may
  // flush under the mixer lock.
  return graph->Queue(this, node, connection, kDspEditDisconnect, 0);
}

AudioResult DspNode::QueueDisconnectAll(bool inputsToo, bool outputsToo) {
  if (!inputsToo && !outputsToo) return kAudioOk;
  if (graph == nullptr) return kAudioNotInitialised;
  // Dropping only the inputs leaves the node's outputs linked, so it is queued without the pending
  // mark.
  if (!outputsToo) return graph->Queue(this, nullptr, nullptr, kDspEditDisconnectInputs, 0);
  {
    AudioLockScope mixer(graph->GetMixerLock());  // as in QueueDisconnectFrom
    AudioLockScope scope(graph->GetRequestLock());
    flags |= kDspNodeDisconnectPending;
  }
  return graph->Queue(this, nullptr, nullptr, inputsToo ? kDspEditDisconnectAll : kDspEditDisconnectOutputs, 0);
}

// The slot and the choice of kind are only stored here; the chain itself changes when the request
// runs.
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

AudioResult DspNode::Release(bool deferred) {
  if (graph == nullptr) return Free(false, false);
  if (deferred) return graph->Queue(this, nullptr, nullptr, kDspEditFree, 0);
  // Pending requests that name this node must run before it is freed, or they would be left
  // holding a dead pointer. The deferred path gets the same order by queuing the free behind them.
  graph->Flush(true, this);
  return Free(false, true);
}

}  // namespace orrery
