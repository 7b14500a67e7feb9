// The system's DSP units and the graph they live in: units made from
// descriptions (held in the system's list and placed in its graph), the
// list of graph requests, and the graph with its connection and history
// pools, made at Init and closed at Close.
#include "audio/engine/system/AudioSystem.h"

#include <cstring>
#include <new>

#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/mix/ConnectionPool.h"
#include "audio/engine/mix/DspGraph.h"

namespace orrery {
namespace {

constexpr const char* kPlainUnitName = "plain mix";
// History rings the system's pool holds before rings come from the engine
// pool: room for the wave data of a channel and of a group at once.
constexpr int32_t kHistoryRingsInPool = 2;

}  // namespace

// ---------------------------------------------------------------- units

AudioResult AudioSystem::CreateDspFromDescription(const DspDescription* description, DspNode** out, bool clearOut) {
  if (description == nullptr || out == nullptr) return kAudioInvalidArgument;
  if (clearOut) *out = nullptr;
  if (registry_ == nullptr) return kAudioNotInitialised;
  // A unit of the caller's kind takes at most the channels the graph's
  // inputs carry.
  if (description->channels < 0) return kAudioInvalidArgument;
  if (description->nodeClass == kDspNodeEffect && description->channels > maxInputChannels_)
    return kAudioTooManyChannels;
  AudioResult result = registry_->CreateDspInstance(description, out);
  if (result == kAudioOk) AdoptDspUnit(*out);
  return result;
}

AudioResult AudioSystem::CreateDsp(const AudioDspPublicDescription* description, DspNode** out) {
  if (description == nullptr || out == nullptr) return kAudioInvalidArgument;
  if (registry_ == nullptr) return kAudioNotInitialised;
  if (initialised_ && (initFlags_ & kAudioInitNoSoftwareMixing) != 0) return kAudioNotInThisConfiguration;
  DspDescription full;
  DspDescriptionFromPublic(*description, &full);
  full.sampleFormat = 5;  // floating-point samples
  full.owner = dspHead_;
  return CreateDspFromDescription(&full, out, true);
}

AudioResult AudioSystem::CreateDspByType(int32_t type, DspNode** out) {
  if (registry_ == nullptr) return kAudioNotInitialised;
  if (out == nullptr) return kAudioInvalidArgument;
  *out = nullptr;
  if (type == 1) {
    DspDescription plain;
    std::strncpy(plain.name, kPlainUnitName, kDspNameBytes - 1);
    plain.builtinType = 1;
    return CreateDspFromDescription(&plain, out, true);
  }
  int32_t count = 0;
  registry_->GetNumDsps(&count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t handle = 0;
    DspDescription* record = nullptr;
    if (registry_->GetDspHandle(i, &handle) != kAudioOk || registry_->FindDsp(handle, &record) != kAudioOk) continue;
    if (record->builtinType == type) return CreateDspFromDescription(record, out, true);
  }
  return kAudioNotFound;
}

void AudioSystem::LockDsp() {
  if (dspLock_ != nullptr) dspLock_->Enter();
}

void AudioSystem::UnlockDsp() {
  if (dspLock_ != nullptr) dspLock_->Leave();
}

// ---------------------------------------------------------------- requests

DspGraphRequest* AudioSystem::AcquireDspRequest() {
  AudioLockScope scope(requestLock_);
  if (freeRequests_.next == &freeRequests_) return nullptr;
  AudioListNode* node = freeRequests_.next;
  ListRemove(node);
  return reinterpret_cast<DspGraphRequest*>(node);
}

void AudioSystem::QueueDspRequest(DspGraphRequest* request) {
  if (request == nullptr) return;
  AudioLockScope scope(requestLock_);
  ListAppend(&pendingRequests_, &request->link);
}

void AudioSystem::ResetDspRequests() {
  ListInit(&pendingRequests_);
  ListInit(&freeRequests_);
  for (DspGraphRequest& request : requests_) {
    request = DspGraphRequest{};
    ListAppend(&freeRequests_, &request.link);
  }
}

AudioResult AudioSystem::FlushDspRequests(bool takeMixerLock, DspNode* node) {
  // The graph's own queue holds the edits its nodes made.
  if (graph_ != nullptr) {
    const AudioResult result = graph_->Flush(takeMixerLock, node);
    if (result != kAudioOk) return result;
  }
  // Mixer lock before request lock: the graph's one lock order.
  AudioLockScope mixer(takeMixerLock ? mixerLock_ : nullptr);
  AudioLockScope requests(requestLock_);
  if (flushing_) return kAudioOk;
  if (node != nullptr) {
    bool named = false;
    for (AudioListNode* i = pendingRequests_.next; i != &pendingRequests_ && !named; i = i->next) {
      const DspGraphRequest* r = reinterpret_cast<const DspGraphRequest*>(i);
      named = r->target == node || r->source == node;
    }
    if (!named) return kAudioOk;
  }
  flushing_ = true;
  while (pendingRequests_.next != &pendingRequests_) {
    AudioListNode* i = pendingRequests_.next;
    ListRemove(i);
    // The edits themselves go through the graph's own queue (flushed
    // above): a request of this list only returns to the free list.
    ListAppend(&freeRequests_, i);
  }
  flushing_ = false;
  return kAudioOk;
}

int32_t AudioSystem::CountFreeDspRequests() const { return ListCount(freeRequests_); }
int32_t AudioSystem::CountPendingDspRequests() const { return ListCount(pendingRequests_); }

// ---------------------------------------------------------------- the graph's ownership

AudioResult AudioSystem::CreateDspGraph(int32_t outputChannels) {
  if (graph_ != nullptr) return kAudioOk;
  if (connectionLock_ == nullptr) {
    AudioResult result = LockCreate(&connectionLock_, false);
    if (result != kAudioOk) return result;
  }
  AudioPool& pool = GetEnginePool();
  void* block = pool.Alloc(sizeof(ConnectionPool), __FILE__, __LINE__, kMemoryTypeConnections, false);
  if (block == nullptr) return kAudioOutOfMemory;
  connectionPool_ = new (block) ConnectionPool();
  block = pool.Alloc(sizeof(HistoryBufferPool), __FILE__, __LINE__, kMemoryTypeDsp, false);
  if (block == nullptr) return kAudioOutOfMemory;
  historyPool_ = new (block) HistoryBufferPool();
  block = pool.Alloc(sizeof(DspGraph), __FILE__, __LINE__, kMemoryTypeDsp, false);
  if (block == nullptr) return kAudioOutOfMemory;
  graph_ = new (block) DspGraph();

  const int32_t rows = outputChannels > 2 ? outputChannels : 2;
  AudioResult result =
      connectionPool_->Init(this, connectionLock_, 2 * softwareVoiceCount_ + 1, rows, maxInputChannels_);
  if (result != kAudioOk) return result;
  const int32_t ringChannels = outputChannels > maxInputChannels_ ? outputChannels : maxInputChannels_;
  result = historyPool_->Init(kHistoryRingsInPool, ringChannels);
  if (result != kAudioOk) return result;
  result = graph_->Init(connectionPool_, mixerLock_, requestLock_, outputChannels, maxInputChannels_, blockLength_);
  if (result != kAudioOk) return result;
  graph_->SetHistoryPool(historyPool_);
  // Units the caller kept across a close join the new graph.
  for (AudioListNode* i = dspUnits_.next; i != &dspUnits_; i = i->next) graph_->Adopt(DspUnitOfLink(i));
  return kAudioOk;
}

void AudioSystem::CloseDspGraph() {
  if (graph_ != nullptr) {
    // Edits still queued name nodes and connections of this graph.
    graph_->Flush(true, nullptr);
    for (AudioListNode* i = dspUnits_.next; i != &dspUnits_; i = i->next) {
      DspNode* unit = DspUnitOfLink(i);
      if (unit->graph != graph_) continue;
      unit->DisableHistory();
      unit->DisconnectAll(true, true, true);
      if (unit->privateBuffer != nullptr) {
        graph_->FreeBuffer(unit->privateBuffer);
        unit->privateBuffer = nullptr;
      }
      unit->graph = nullptr;
      unit->depth = -1;
      unit->currentBuffer = nullptr;
    }
  }
  AudioPool& pool = GetEnginePool();
  if (graph_ != nullptr) {
    graph_->~DspGraph();
    pool.Free(graph_, __FILE__, __LINE__);
    graph_ = nullptr;
  }
  if (connectionPool_ != nullptr) {
    connectionPool_->~ConnectionPool();
    pool.Free(connectionPool_, __FILE__, __LINE__);
    connectionPool_ = nullptr;
  }
  if (historyPool_ != nullptr) {
    historyPool_->~HistoryBufferPool();
    pool.Free(historyPool_, __FILE__, __LINE__);
    historyPool_ = nullptr;
  }
  if (connectionLock_ != nullptr) {
    LockDelete(connectionLock_, false);
    connectionLock_ = nullptr;
  }
}

void AudioSystem::ForgetDspUnits() {
  while (dspUnits_.next != &dspUnits_) {
    AudioListNode* link = dspUnits_.next;
    ListRemove(link);
    ListInit(link);
    DspNode* unit = DspUnitOfLink(link);
    unit->system = nullptr;
    unit->graph = nullptr;
  }
}

void AudioSystem::AdoptDspUnit(DspNode* unit) {
  unit->system = this;
  ListAppend(&dspUnits_, &unit->systemLink);
  if (graph_ != nullptr) graph_->Adopt(unit);
}

}  // namespace orrery
