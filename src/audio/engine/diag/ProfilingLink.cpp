/*
 * Serves profiling tools through a replaceable table of socket functions. Start places one link in
 * the engine globals and Update drives it: once enough time has gathered, Process accepts a
 * client, lets the due sources send, then receives from and flushes the clients. A report travels
 * through Publish, which copies it into the slot holding a client's subscription, and Flush, which
 * writes the slots out as the socket takes them. Publish and the client steps of Process share the
 * client list under lock_. A failing client is first marked dead and freed only after the walk
 * over the list.
 */
#include "audio/engine/diag/ProfilingLink.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/memory/AudioPool.h"

namespace orrery {

namespace {

std::atomic<const AudioSocketFunctions*> gSockets{nullptr};

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Messages read per client in one processing: a peer that floods the link
// with tiny messages cannot hold the update longer than this.
constexpr int32_t kMessagesPerUpdate = 64;
// 12 + 16372 = 16384 bytes, the largest message Receive accepts, so a message that passes its size
// check fits the buffer whole.
constexpr uint32_t kInboundBytes = kProfilingHeaderBytes + kProfilingReceiveBytes;

ProfilingClient* ClientOf(AudioListNode* node) {
  return reinterpret_cast<ProfilingClient*>(reinterpret_cast<char*>(node) - offsetof(ProfilingClient, link));
}
// The cast is valid only while node stays the first member of ProfilingSourceLink; ClientOf
// subtracts the member's offset instead, so its link may sit anywhere in the client.
ProfilingReportSource* SourceOf(AudioListNode* node) { return reinterpret_cast<ProfilingSourceLink*>(node)->owner; }

// localPort is left out of the test because it is optional: Open checks it separately before
// calling it.
bool IsComplete(const AudioSocketFunctions* f) {
  return f != nullptr && f->listen != nullptr && f->accept != nullptr && f->send != nullptr &&
         f->receive != nullptr && f->close != nullptr;
}

void StopFromShutdown() { ProfilingLink::Stop(); }

}  // namespace

void SetAudioSocketFunctions(const AudioSocketFunctions* functions) { gSockets.store(functions); }
const AudioSocketFunctions* GetAudioSocketFunctions() { return gSockets.load(); }

ProfilingReportSource::ProfilingReportSource() {
  ListInit(&link.node);
  link.owner = this;
}

ProfilingLink* ProfilingLink::Get() { return static_cast<ProfilingLink*>(GetAudioEngineGlobals().networkProfiler); }

// A second call while a link exists succeeds and ignores its port. The global is set before Open,
// so a failed Open must both destroy the link and clear the pointer again.
AudioResult ProfilingLink::Start(uint16_t port) {
  AudioEngineGlobals& globals = GetAudioEngineGlobals();
  if (globals.networkProfiler != nullptr) return kAudioOk;
  void* block =
      GetEnginePool().Alloc(sizeof(ProfilingLink), __FILE__, __LINE__, kMemoryTypeProfiler, true);
  if (block == nullptr) return kAudioOutOfMemory;
  auto* link = new (block) ProfilingLink();
  ListInit(&link->clients_);
  ListInit(&link->sources_);
  globals.networkProfiler = link;
  const AudioResult result = link->Open(port);
  if (result != kAudioOk) {
    link->Destroy();
    globals.networkProfiler = nullptr;
    return result;
  }
  // The hooks are read, changed and written back as a whole, so those set by other parts of the
  // engine are kept.
  AudioEngineShutdownHooks hooks = globals.GetShutdownHooks();
  hooks.stopNetworkProfiler = &StopFromShutdown;
  globals.SetShutdownHooks(hooks);
  return kAudioOk;
}

AudioResult ProfilingLink::Stop() {
  ProfilingLink* link = Get();
  if (link == nullptr) return kAudioOk;
  const AudioResult result = link->Destroy();
  GetAudioEngineGlobals().networkProfiler = nullptr;
  return result;
}

// Port 0 is replaced by the default before listening. port_ takes the requested number first and
// localPort may then overwrite it with the one actually bound.
AudioResult ProfilingLink::Open(uint16_t port) {
  sockets_ = GetAudioSocketFunctions();
  if (!IsComplete(sockets_)) {
    sockets_ = nullptr;
    return kAudioNotSupported;
  }
  if (port == 0) port = kProfilingDefaultPort;
  AudioResult result = sockets_->listen(port, &listener_);
  if (result != kAudioOk) return result;
  port_ = port;
  if (sockets_->localPort != nullptr) sockets_->localPort(listener_, &port_);
  return MillisecondTimer(&startTime_);
}

// Milliseconds since Open. The unsigned subtraction stays right when the timer wraps: a start of
// 0xFFFFFFF0 and a now of 0x10 give 32.
uint32_t ProfilingLink::LinkTime() const {
  uint32_t now = 0;
  MillisecondTimer(&now);
  return now - startTime_;
}

int32_t ProfilingLink::GetClientCount() const { return ListCount(clients_); }

// The caller must have taken the client off the list first, because its memory, link node
// included, is gone on return.
void ProfilingLink::DestroyClient(ProfilingClient* client) {
  if (client->socket != kAudioNoSocket && sockets_ != nullptr) sockets_->close(client->socket);
  client->socket = kAudioNoSocket;
  for (ProfilingSlot& slot : client->slots) {
    if (slot.buffer != nullptr) GetEnginePool().Free(slot.buffer, __FILE__, __LINE__);
    slot.buffer = nullptr;
  }
  if (client->inbound != nullptr) GetEnginePool().Free(client->inbound, __FILE__, __LINE__);
  client->~ProfilingClient();
  GetEnginePool().Free(client, __FILE__, __LINE__);
}

// Frees the link itself, so callers may only clear the global pointer afterwards. Everything is
// torn down even when a step fails, and the first error is the one returned.
AudioResult ProfilingLink::Destroy() {
  AudioResult first = kAudioOk;
  if (listener_ != kAudioNoSocket && sockets_ != nullptr) first = sockets_->close(listener_);
  listener_ = kAudioNoSocket;
  while (clients_.next != &clients_) {
    ProfilingClient* client = ClientOf(clients_.next);
    ListRemove(&client->link);
    DestroyClient(client);
  }
  while (sources_.next != &sources_) {
    ProfilingReportSource* source = SourceOf(sources_.next);
    // Unlinking and clearing the global slot come before the source's own Destroy, which frees the
    // source and with it the node and the slot pointer.
    ListRemove(&source->link.node);
    if (source->globalSlot != nullptr && *source->globalSlot == source) *source->globalSlot = nullptr;
    const AudioResult result = source->Destroy();
    if (first == kAudioOk) first = result;
  }
  this->~ProfilingLink();
  GetEnginePool().Free(this, __FILE__, __LINE__);
  return first;
}

AudioResult ProfilingLink::AddSource(ProfilingReportSource* source) {
  if (source == nullptr) return kAudioInvalidArgument;
  ListAppend(&sources_, &source->link.node);
  return kAudioOk;
}

// Time gathers until it reaches 50 ms and is then handed on whole: three updates of 20 ms give one
// processing with 60, and the count restarts at 0. As elapsedMs_ starts at 50, the first update
// processes at once.
AudioResult ProfilingLink::Update(AudioSystem* system, uint32_t elapsedMs) {
  ProfilingLink* link = Get();
  if (link == nullptr) return kAudioNotInitialised;
  link->elapsedMs_ += elapsedMs;
  if (link->elapsedMs_ < kProfilingIntervalMs) return kAudioOk;
  const uint32_t accumulated = link->elapsedMs_;
  link->elapsedMs_ = 0;
  return link->Process(system, accumulated);
}

AudioResult ProfilingLink::Process(AudioSystem* system, uint32_t accumulated) {
  AudioSocket accepted = kAudioNoSocket;
  if (sockets_->accept(listener_, &accepted) == kAudioOk) {
    if (GetClientCount() >= kProfilingMaxClients) {
      // A fixed number of tools is served; the others are turned away.
      sockets_->close(accepted);
    } else {
      void* block = GetEnginePool().Alloc(sizeof(ProfilingClient), __FILE__, __LINE__, kMemoryTypeProfiler, true);
      auto* inbound =
          static_cast<uint8_t*>(GetEnginePool().Alloc(kInboundBytes, __FILE__, __LINE__, kMemoryTypeProfiler, false));
      // Either allocation may have failed alone, so whichever succeeded is given back, and the
      // accepted socket is closed since no client owns it yet.
      if (block == nullptr || inbound == nullptr) {
        if (block != nullptr) GetEnginePool().Free(block, __FILE__, __LINE__);
        if (inbound != nullptr) GetEnginePool().Free(inbound, __FILE__, __LINE__);
        sockets_->close(accepted);
        return kAudioOutOfMemory;
      }
      auto* client = new (block) ProfilingClient();
      ListInit(&client->link);
      client->socket = accepted;
      client->inbound = inbound;
      AudioLockScope scope(&lock_);
      ListAppend(&clients_, &client->link);
    }
  }
  // Sources run before the clients are flushed, so a packet published here can leave in the same
  // processing. lock_ is not held during this loop because Publish takes it. A failing source ends
  // the processing and keeps its gathered time.
  for (AudioListNode* node = sources_.next; node != &sources_; node = node->next) {
    ProfilingReportSource* source = SourceOf(node);
    bool due = source->intervalMs == 0;
    if (!due) {
      source->accumulatedMs += accumulated;
      // The interval must be exceeded, not just reached: with 100 ms and steps of 50, the source
      // is due at 150.
      due = source->accumulatedMs > source->intervalMs;
    }
    if (!due) continue;
    const AudioResult result = source->Send(system, source->accumulatedMs);
    if (result != kAudioOk) return result;
    source->accumulatedMs = 0;
  }
  const uint32_t now = LinkTime();
  AudioLockScope scope(&lock_);
  for (AudioListNode* node = clients_.next; node != &clients_; node = node->next) {
    ClientUpdate(ClientOf(node), now);
  }
  for (AudioListNode* node = clients_.next; node != &clients_;) {
    ProfilingClient* client = ClientOf(node);
    // The next node is fetched first, as DestroyClient frees the memory the current one lies in.
    node = node->next;
    if ((client->flags & kProfilingClientDead) == 0) continue;
    ListRemove(&client->link);
    DestroyClient(client);
  }
  return kAudioOk;
}

// Reports success even when the client fails, so one bad connection does not stop the others; a
// full socket is no failure, and its bytes wait for a later flush.
AudioResult ProfilingLink::ClientUpdate(ProfilingClient* client, uint32_t now) {
  if ((client->flags & kProfilingClientDead) != 0) return kAudioOk;
  Receive(client, now);
  if ((client->flags & kProfilingClientDead) != 0) return kAudioOk;
  const AudioResult result = Flush(client);
  if (result != kAudioOk && result != kAudioWouldBlock) client->flags |= kProfilingClientDead;
  return kAudioOk;
}

// Reads in two stages, first the 12 header bytes and then up to the announced size, never beyond
// the current message. Only whole messages count towards the limit; partial ones stay in inbound
// for the next call.
void ProfilingLink::Receive(ProfilingClient* client, uint32_t now) {
  for (int32_t messages = 0; messages < kMessagesPerUpdate;) {
    const uint32_t size = client->inboundFill >= kProfilingHeaderBytes ? ReadLe32(client->inbound) : 0;
    const uint32_t need = client->inboundFill < kProfilingHeaderBytes ? kProfilingHeaderBytes : size;
    uint32_t got = 0;
    const AudioResult result =
        sockets_->receive(client->socket, client->inbound + client->inboundFill, need - client->inboundFill, &got);
    if (result == kAudioWouldBlock) {
      // A message left unfinished too long is a stalled or hostile peer.
      if (client->inboundFill > 0 && now - client->inboundStartMs > kProfilingStallMs) {
        client->flags |= kProfilingClientDead;
      }
      return;
    }
    if (result != kAudioOk || got == 0) {
      client->flags |= kProfilingClientDead;
      return;
    }
    if (client->inboundFill == 0) client->inboundStartMs = now;
    client->inboundFill += got;
    // The first stage asks for no more than the header, so the fill stops at exactly 12 and the
    // size is checked before any payload is read. The lower bound comes first to keep the
    // subtraction from wrapping; 16384 passes and 16385 does not.
    if (client->inboundFill == kProfilingHeaderBytes) {
      const uint32_t announced = ReadLe32(client->inbound);
      if (announced < kProfilingHeaderBytes || announced - kProfilingHeaderBytes > kProfilingReceiveBytes) {
        client->flags |= kProfilingClientDead;
        return;
      }
    }
    const uint32_t whole = client->inboundFill >= kProfilingHeaderBytes ? ReadLe32(client->inbound) : 0;
    if (client->inboundFill < kProfilingHeaderBytes || client->inboundFill < whole) continue;
    const uint8_t* message = client->inbound;
    const uint32_t payload = whole - kProfilingHeaderBytes;
    // A subscription has both keys 0 and at least six payload bytes: key1, key2 and a four-byte
    // interval. Other well-formed messages are read and dropped without closing the connection.
    if (message[8] == 0 && message[9] == 0 && payload >= 6) {
      const uint8_t* p = message + kProfilingHeaderBytes;
      Subscribe(client, p[0], p[1], ReadLe32(p + 2));
    }
    client->inboundFill = 0;
    ++messages;
  }
}

// An interval of 0 unsubscribes. Known keys are searched for first, so a repeated subscription
// changes its interval and does not take a second slot; when all slots are taken, the request is
// ignored.
void ProfilingLink::Subscribe(ProfilingClient* client, uint8_t key1, uint8_t key2, uint32_t intervalMs) {
  for (ProfilingSlot& slot : client->slots) {
    if (slot.key1 == key1 && slot.key2 == key2 && slot.key1 != kProfilingFreeSlot) {
      if (intervalMs == 0) {
        slot.key1 = kProfilingFreeSlot;
      } else {
        slot.intervalMs = intervalMs;
      }
      return;
    }
  }
  if (intervalMs == 0 || key1 == kProfilingFreeSlot) return;
  for (ProfilingSlot& slot : client->slots) {
    if (slot.key1 != kProfilingFreeSlot) continue;
    slot.key1 = key1;
    slot.key2 = key2;
    slot.intervalMs = intervalMs;
    slot.lastQueuedTime = 0;
    slot.used = 0;
    slot.sent = 0;
    return;
  }
}

// Goes once round the slots, starting where the last flush stopped. The cursor moves on only after
// a slot is fully sent, so the bytes of two packets never mix on the stream.
AudioResult ProfilingLink::Flush(ProfilingClient* client) {
  for (int32_t i = 0; i < kProfilingSlotCount; ++i) {
    ProfilingSlot& slot = client->slots[client->sendCursor];
    if (slot.used > slot.sent) {
      uint32_t sent = 0;
      const AudioResult result = sockets_->send(client->socket, slot.buffer + slot.sent, slot.used - slot.sent, &sent);
      if (result != kAudioOk) return result;
      slot.sent += sent;
      // The rest goes on a later flush, from this slot.
      if (slot.sent < slot.used) return kAudioWouldBlock;
      slot.used = 0;
      slot.sent = 0;
    }
    client->sendCursor = (client->sendCursor + 1) % kProfilingSlotCount;
  }
  return kAudioOk;
}

// Copies the packet into each matching slot, so the caller may reuse its buffer on return. A
// client whose slot still holds unsent bytes misses this report, which bounds the queue to one
// packet per subscription.
AudioResult ProfilingLink::Publish(uint8_t* packet) {
  if (packet == nullptr) return kAudioInvalidArgument;
  const uint32_t size = ReadLe32(packet);
  if (size < kProfilingHeaderBytes) return kAudioInvalidArgument;
  AudioLockScope scope(&lock_);
  const uint32_t time = LinkTime();
  WriteLe32(packet + 4, time);
  for (AudioListNode* node = clients_.next; node != &clients_; node = node->next) {
    ProfilingClient* client = ClientOf(node);
    if ((client->flags & kProfilingClientDead) != 0) continue;
    ProfilingSlot* target = nullptr;
    for (ProfilingSlot& slot : client->slots) {
      // The interval has to be exceeded here too: queued at 1000 with an interval of 100, the next
      // report goes in from 1101.
      if (slot.key1 == packet[8] && slot.key2 == packet[9] && slot.used == 0 &&
          time - slot.lastQueuedTime > slot.intervalMs) {
        target = &slot;
        break;
      }
    }
    if (target == nullptr) continue;
    if (target->buffer == nullptr || target->capacity < target->used + size) {
      // The first buffer fits its packet exactly, later ones get double the need: a 120-byte
      // packet meeting a 100-byte buffer makes it 240, so slowly growing reports seldom
      // reallocate.
      const uint32_t capacity = target->buffer == nullptr ? size : 2 * (target->used + size);
      void* grown = GetEnginePool().Realloc(target->buffer, capacity, __FILE__, __LINE__, kMemoryTypeProfiler);
      if (grown == nullptr) return kAudioOutOfMemory;
      target->buffer = static_cast<uint8_t*>(grown);
      target->capacity = capacity;
    }
    std::memcpy(target->buffer + target->used, packet, size);
    target->used += size;
    target->lastQueuedTime = time;
  }
  return kAudioOk;
}

AudioResult ProfilingLink::GetMemoryUsed(MemoryUsageTracker* tracker) {
  MemoryAdd(tracker, kMemoryTypeProfiler, kProfilingLinkBytes);
  MemoryAdd(tracker, kMemoryTypeProfiler, sizeof(AudioLock));
  for (AudioListNode* node = sources_.next; node != &sources_; node = node->next) {
    MemoryAdd(tracker, kMemoryTypeProfiler, SourceOf(node)->MemoryBytes());
  }
  return kAudioOk;
}

}  // namespace orrery
