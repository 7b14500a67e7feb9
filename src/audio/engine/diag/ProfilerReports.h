// The reports the profiling link sends: decoder-pool use, channel use, CPU
// use and a snapshot of the whole DSP graph, each a report source made once
// per engine and registered with the link.
#pragma once

#include <cstdint>

#include "audio/engine/diag/ProfilingLink.h"

namespace orrery {

struct DspNode;

// Report kinds (key1) and sub-kinds (the first kind-defined header byte).
inline constexpr uint8_t kProfilingKindDspGraph = 1;
inline constexpr uint8_t kProfilingKindCpu = 3;
inline constexpr uint8_t kProfilingKindChannels = 4;
inline constexpr uint8_t kProfilingKindDecoderPools = 5;
inline constexpr uint8_t kProfilingSubKindDspGraph = 2;
inline constexpr uint8_t kProfilingSubKindCpu = 1;
inline constexpr uint32_t kDecoderPoolReportBytes = 44;
inline constexpr uint32_t kChannelReportBytes = 36;
inline constexpr uint32_t kCpuReportBytes = 28;
inline constexpr uint32_t kDspSnapshotHeaderBytes = 17;
inline constexpr uint32_t kDspSnapshotRecordBytes = 61;
inline constexpr int32_t kDspSnapshotInitialRecords = 300;
inline constexpr int32_t kDspSnapshotInitialStack = 32;
// The DSP figure goes out in hundredths of a percent.
inline constexpr float kDspSnapshotCpuScale = 100.0f;

// Makes the four sources (those not made yet) and adds them to the link:
// 79 without a link, 43 when one cannot be made.
AudioResult CreateProfilerReportSources();

class DspGraphSnapshot final : public ProfilingReportSource {
 public:
  AudioResult Initialise() override;
  AudioResult Destroy() override;
  AudioResult Send(AudioSystem* system, uint32_t elapsedMs) override;
  uint32_t MemoryBytes() const override;
  // Fills the packet with the system's graph (without publishing it).
  AudioResult Walk(AudioSystem* system);
  const uint8_t* Packet() const { return packet_; }
  int32_t RecordCount() const { return recordCount_; }
  int32_t RecordCapacity() const { return recordCapacity_; }

 private:
  AudioResult Push(DspNode* node);
  AudioResult FillRecord(DspNode* node, uint8_t* record);

  DspNode** stack_ = nullptr;
  int32_t stackCapacity_ = 0;
  int32_t stackCount_ = 0;
  uint8_t* packet_ = nullptr;
  int32_t recordCapacity_ = 0;
  int32_t recordCount_ = 0;
};

// The opaque number a node goes by in the reports, given on first use.
uint64_t DspNodeReportId(DspNode* node);

}  // namespace orrery
