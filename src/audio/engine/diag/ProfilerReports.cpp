/*
 * Builds the binary packets that the profiling link sends out: decoder pool use, channel use, CPU
 * figures and a snapshot of the DSP graph. CreateProfilerReportSources creates one source per
 * report in engine pool memory and adds it to the link. On Send, a source fills a packet with
 * little-endian fields behind a shared 12-byte header and hands it to PublishPacket. The first
 * three use a fixed packet on the stack, while the graph snapshot keeps a growing buffer and a
 * node stack between sends.
 */
#include "audio/engine/diag/ProfilerReports.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "audio/engine/codec/DecoderPool.h"
#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/output/MixChannelPool.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery {

namespace {

void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void WriteLeFloat(uint8_t* p, float f) {
  uint32_t v = 0;
  std::memcpy(&v, &f, 4);
  WriteLe32(p, v);
}
// Fills the 12 bytes in front of every packet body: the size of the whole packet, a zero word,
// then kind and subKind with a zero byte after each. Body fields therefore start at offset 12.
void WriteHeader(uint8_t* p, uint32_t size, uint8_t kind, uint8_t subKind) {
  WriteLe32(p, size);
  WriteLe32(p + 4, 0);
  p[8] = kind;
  p[9] = 0;
  p[10] = subKind;
  p[11] = 0;
}

// A link that would block counts as success, so a report that cannot go out now does not make Send
// fail. Other failures are passed on.
AudioResult PublishPacket(uint8_t* packet) {
  ProfilingLink* link = ProfilingLink::Get();
  if (link == nullptr) return kAudioNotInitialised;
  const AudioResult result = link->Publish(packet);
  return result == kAudioWouldBlock ? kAudioOk : result;
}

// Starts at 1 because a reportId of 0 on a node means that it has none yet.
std::atomic<uint64_t> gNextReportId{1};

// Constructs the source in place in a pool block, so it must be released through FreeSource and
// not with delete. Null when the pool has no memory.
template <typename Source>
Source* NewSource() {
  void* block = GetEnginePool().Alloc(sizeof(Source), __FILE__, __LINE__, kMemoryTypeProfiler, true);
  return block != nullptr ? new (block) Source() : nullptr;
}

// Runs the destructor before the block goes back to the pool. Sources call this on themselves from
// Destroy, so nothing may touch the object afterwards.
template <typename Source>
AudioResult FreeSource(Source* source) {
  source->~Source();
  GetEnginePool().Free(source, __FILE__, __LINE__);
  return kAudioOk;
}

class DecoderPoolReport final : public ProfilingReportSource {
 public:
  AudioResult Initialise() override { return kAudioOk; }
  AudioResult Destroy() override { return FreeSource(this); }
  uint32_t MemoryBytes() const override { return sizeof(*this); }
  AudioResult Send(AudioSystem* system, uint32_t) override {
    uint8_t packet[kDecoderPoolReportBytes] = {};
    WriteHeader(packet, kDecoderPoolReportBytes, kProfilingKindDecoderPools, 0);
    const int32_t kinds[2] = {kDecoderKindMpeg, kDecoderKindIma};
    for (int32_t i = 0; i < 2; ++i) {
      // A missing pool is skipped and its two fields stay 0, since the packet starts zeroed. The
      // order of kinds fixes the layout: MPEG lands at offsets 12 and 16, IMA at 20 and 24.
      DecoderPool* pool = system != nullptr ? system->PeekDecoderPool(kinds[i]) : nullptr;
      if (pool == nullptr) continue;
      WriteLe32(packet + 12 + 8 * i, static_cast<uint32_t>(pool->CountInUse()));
      WriteLe32(packet + 16 + 8 * i, static_cast<uint32_t>(pool->GetCount()));
    }
    return PublishPacket(packet);
  }
};

class ChannelReport final : public ProfilingReportSource {
 public:
  AudioResult Initialise() override { return kAudioOk; }
  AudioResult Destroy() override { return FreeSource(this); }
  uint32_t MemoryBytes() const override { return sizeof(*this); }
  AudioResult Send(AudioSystem* system, uint32_t) override {
    uint8_t packet[kChannelReportBytes] = {};
    WriteHeader(packet, kChannelReportBytes, kProfilingKindChannels, 0);
    if (system != nullptr) {
      // The output's mixing channels: in use, then all; the system's other
      // pools are not kept apart here and stay 0.
      AudioOutput* output = system->GetOutput();
      MixChannelPool* pool = output != nullptr ? output->channelPool : nullptr;
      MixChannel** table = nullptr;
      if (pool != nullptr && pool->GetTable(&table) == kAudioOk && table != nullptr) {
        uint32_t used = 0;
        for (int32_t i = 0; i < pool->GetCount(); ++i) {
          // Empty table entries are allowed for and count as not in use.
          used += table[i] != nullptr && (table[i]->flags & kMixChannelInUse) != 0 ? 1 : 0;
        }
        WriteLe32(packet + 12, used);
        WriteLe32(packet + 16, static_cast<uint32_t>(pool->GetCount()));
      }
      WriteLe32(packet + 32, static_cast<uint32_t>(system->GetChannelCount()));
    }
    return PublishPacket(packet);
  }
};

class CpuReport final : public ProfilingReportSource {
 public:
  AudioResult Initialise() override { return kAudioOk; }
  AudioResult Destroy() override { return FreeSource(this); }
  uint32_t MemoryBytes() const override { return sizeof(*this); }
  AudioResult Send(AudioSystem* system, uint32_t) override {
    uint8_t packet[kCpuReportBytes] = {};
    WriteHeader(packet, kCpuReportBytes, kProfilingKindCpu, kProfilingSubKindCpu);
    float figures[5] = {};
    if (system != nullptr) system->GetCpuUsage(&figures[0], &figures[1], &figures[2], &figures[3], &figures[4]);
    // First, second, fourth, third.
    WriteLeFloat(packet + 12, figures[0]);
    WriteLeFloat(packet + 16, figures[1]);
    WriteLeFloat(packet + 20, figures[3]);
    WriteLeFloat(packet + 24, figures[2]);
    return PublishPacket(packet);
  }
};

// One slot per report. A filled slot tells CreateInto that the source already exists.
ProfilingReportSource* gDecoderPoolReport = nullptr;
ProfilingReportSource* gChannelReport = nullptr;
ProfilingReportSource* gCpuReport = nullptr;
ProfilingReportSource* gDspSnapshot = nullptr;

// Creates a source once and registers it with the link. If Initialise fails, Destroy frees the
// source and the slot stays null, so a later call can try again.
template <typename Source>
AudioResult CreateInto(ProfilingLink* link, ProfilingReportSource** slot) {
  if (*slot != nullptr) return kAudioOk;
  Source* source = NewSource<Source>();
  if (source == nullptr) return kAudioOutOfMemory;
  const AudioResult result = source->Initialise();
  if (result != kAudioOk) {
    source->Destroy();
    return result;
  }
  source->globalSlot = slot;
  *slot = source;
  return link->AddSource(source);
}

}  // namespace

// Gives a node its id on first request and keeps it in the node, so the same node carries the same
// id in every snapshot. Walk also relies on the id to recognise nodes it has already listed.
uint64_t DspNodeReportId(DspNode* node) {
  if (node->reportId == 0) node->reportId = gNextReportId.fetch_add(1);
  return node->reportId;
}

AudioResult CreateProfilerReportSources() {
  ProfilingLink* link = ProfilingLink::Get();
  if (link == nullptr) return kAudioNotInitialised;
  // The chain stops at the first failure. Sources made before it stay registered, and a repeated
  // call passes over their filled slots.
  AudioResult result = CreateInto<DecoderPoolReport>(link, &gDecoderPoolReport);
  if (result == kAudioOk) result = CreateInto<ChannelReport>(link, &gChannelReport);
  if (result == kAudioOk) result = CreateInto<CpuReport>(link, &gCpuReport);
  if (result == kAudioOk) result = CreateInto<DspGraphSnapshot>(link, &gDspSnapshot);
  return result;
}

AudioResult DspGraphSnapshot::Initialise() {
  stack_ = static_cast<DspNode**>(GetEnginePool().Alloc(kDspSnapshotInitialStack * sizeof(DspNode*), __FILE__,
                                                        __LINE__, kMemoryTypeProfiler, false));
  packet_ = static_cast<uint8_t*>(
      GetEnginePool().Alloc(kDspSnapshotHeaderBytes + kDspSnapshotInitialRecords * kDspSnapshotRecordBytes, __FILE__,
                            __LINE__, kMemoryTypeProfiler, true));
  // Either both buffers exist or neither does. The pointers are nulled because CreateInto calls
  // Destroy after a failure, which would otherwise free them a second time.
  if (stack_ == nullptr || packet_ == nullptr) {
    if (stack_ != nullptr) GetEnginePool().Free(stack_, __FILE__, __LINE__);
    if (packet_ != nullptr) GetEnginePool().Free(packet_, __FILE__, __LINE__);
    stack_ = nullptr;
    packet_ = nullptr;
    return kAudioOutOfMemory;
  }
  // Set only once both blocks are there, so the capacities match real memory for Push, Walk and
  // MemoryBytes.
  stackCapacity_ = kDspSnapshotInitialStack;
  recordCapacity_ = kDspSnapshotInitialRecords;
  return kAudioOk;
}

AudioResult DspGraphSnapshot::Destroy() {
  if (stack_ != nullptr) GetEnginePool().Free(stack_, __FILE__, __LINE__);
  if (packet_ != nullptr) GetEnginePool().Free(packet_, __FILE__, __LINE__);
  stack_ = nullptr;
  packet_ = nullptr;
  // Must come last, since it frees the object itself.
  return FreeSource(this);
}

uint32_t DspGraphSnapshot::MemoryBytes() const {
  return sizeof(*this) + static_cast<uint32_t>(stackCapacity_) * sizeof(DspNode*) + kDspSnapshotHeaderBytes +
         static_cast<uint32_t>(recordCapacity_) * kDspSnapshotRecordBytes;
}

// Puts a node on the walk's stack, doubling the block when it is full. The pointer and the
// capacity change only after the reallocation has succeeded.
AudioResult DspGraphSnapshot::Push(DspNode* node) {
  if (stackCount_ == stackCapacity_) {
    const int32_t grown = stackCapacity_ * 2;
    void* block = GetEnginePool().Realloc(stack_, static_cast<size_t>(grown) * sizeof(DspNode*), __FILE__, __LINE__,
                                          kMemoryTypeProfiler);
    if (block == nullptr) return kAudioOutOfMemory;
    stack_ = static_cast<DspNode**>(block);
    stackCapacity_ = grown;
  }
  stack_[stackCount_++] = node;
  return kAudioOk;
}

// Writes one node's fixed-size record. The id goes first, low byte first, because Walk compares
// just those 8 bytes: id 0x0102 gives 2, 1 and then six zeros.
AudioResult DspGraphSnapshot::FillRecord(DspNode* node, uint8_t* record) {
  std::memset(record, 0, kDspSnapshotRecordBytes);
  const uint64_t id = DspNodeReportId(node);
  for (int i = 0; i < 8; ++i) record[i] = static_cast<uint8_t>(id >> (8 * i));
  char name[32] = {};
  AudioResult result = node->GetInfo(name, nullptr, nullptr, nullptr, nullptr);
  if (result != kAudioOk) return result;
  std::memcpy(record + 8, name, 32);
  name[31] = '\0';
  WriteLe32(record + 40, static_cast<uint32_t>(node->inputCount));
  const bool active = (node->flags & kDspNodeActive) != 0;
  record[44] = active ? 1 : 0;
  record[45] = (node->flags & kDspNodeBypass) != 0 ? 1 : 0;
  const auto depth = static_cast<uint16_t>(node->depth);
  record[46] = static_cast<uint8_t>(depth);
  record[47] = static_cast<uint8_t>(depth >> 8);
  // For an inactive node these three bytes keep the 0 from the memset. The channel count is
  // clamped because it has a single byte.
  if (active) {
    record[48] = static_cast<uint8_t>(node->peakChannels);
    record[49] = static_cast<uint8_t>(node->peakChannels >> 8);
    record[50] = static_cast<uint8_t>(std::clamp(node->cachedChannels, 0, 255));
  }
  std::memcpy(record + 51, node->peakCodes, 10);
  return kAudioOk;
}

// Lists the graph depth first from the head node, using an explicit stack instead of recursion.
// The DSP lock is held until return, which covers every node pointer on the stack. An error ends
// the walk at once, and Send then publishes nothing.
AudioResult DspGraphSnapshot::Walk(AudioSystem* system) {
  if (system == nullptr || packet_ == nullptr) return kAudioInvalidArgument;
  AudioLockScope scope(system->GetDspLock());
  recordCount_ = 0;
  stackCount_ = 0;
  DspNode* head = nullptr;
  AudioResult result = system->GetDspHead(&head);
  if (result != kAudioOk) return result;
  if (head == nullptr) return kAudioOk;
  result = Push(head);
  if (result != kAudioOk) return result;
  while (stackCount_ > 0) {
    // Keeps a spare record, because a node's record is written before it is known to be new. With
    // room for 8, the buffer grows to 16 once 7 are listed.
    if (recordCount_ + 1 >= recordCapacity_) {
      const int32_t grown = recordCapacity_ * 2;
      void* block = GetEnginePool().Realloc(
          packet_, kDspSnapshotHeaderBytes + static_cast<size_t>(grown) * kDspSnapshotRecordBytes, __FILE__, __LINE__,
          kMemoryTypeProfiler);
      if (block == nullptr) return kAudioOutOfMemory;
      packet_ = static_cast<uint8_t*>(block);
      recordCapacity_ = grown;
    }
    DspNode* node = stack_[--stackCount_];
    // Computed after the growth step, since reallocation may move packet_.
    uint8_t* record = packet_ + kDspSnapshotHeaderBytes + static_cast<size_t>(recordCount_) * kDspSnapshotRecordBytes;
    result = FillRecord(node, record);
    if (result != kAudioOk) return result;
    bool seen = false;
    // Looks for the id among the records already counted. A repeated node's record is not counted,
    // so the next node overwrites it. The search is linear, so its cost grows with the square of
    // the node count.
    for (int32_t i = 0; i < recordCount_ && !seen; ++i) {
      seen = std::memcmp(packet_ + kDspSnapshotHeaderBytes + static_cast<size_t>(i) * kDspSnapshotRecordBytes, record,
                         8) == 0;
    }
    // A node that feeds several others is listed, and its inputs walked,
    // once.
    if (seen) continue;
    ++recordCount_;
    int32_t inputs = 0;
    result = node->GetNumInputs(&inputs, false);
    if (result != kAudioOk) return result;
    // Pushed from last to first, so that input 0 is popped first and the records follow input
    // order.
    for (int32_t i = inputs - 1; i >= 0; --i) {
      DspNode* input = nullptr;
      result = node->GetInput(i, &input, nullptr, false);
      if (result != kAudioOk) return result;
      if (input == nullptr) continue;
      result = Push(input);
      if (result != kAudioOk) return result;
    }
  }
  float dsp = 0.0f;
  system->GetCpuUsage(&dsp, nullptr, nullptr, nullptr, nullptr);
  int32_t rate = 0, format = 0, outputChannels = 0, inputChannels = 0;
  system->GetSoftwareFormat(&rate, &format, &outputChannels, &inputChannels, nullptr, nullptr);
  // The header waits until the walk is done because the packet size depends on the final record
  // count.
  WriteHeader(packet_, static_cast<uint32_t>(recordCount_) * kDspSnapshotRecordBytes + kDspSnapshotHeaderBytes,
              kProfilingKindDspGraph, kProfilingSubKindDspGraph);
  WriteLeFloat(packet_ + 12, dsp * kDspSnapshotCpuScale);
  // The larger of the two channel counts, clamped to fit one byte.
  packet_[16] = static_cast<uint8_t>(std::clamp(std::max(outputChannels, inputChannels), 0, 255));
  return kAudioOk;
}

// Publishes after Walk has returned, so the DSP lock taken there is no longer held by it. The
// buffer stays with this source and is filled afresh by the next walk.
AudioResult DspGraphSnapshot::Send(AudioSystem* system, uint32_t) {
  const AudioResult result = Walk(system);
  if (result != kAudioOk) return result;
  return PublishPacket(packet_);
}

}  // namespace orrery
