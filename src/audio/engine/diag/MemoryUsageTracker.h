// Memory reports of engine objects, by memory type. An object asked to report
// adds its own size and its buffers, each under exactly one type bit, then
// asks what it owns. Objects reachable along several paths report once per
// pass through a visited flag (MemoryReportOnce): a pass is a call with the
// tracker followed by a call with null, which clears the flags.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr int kMemoryFirstSetBits = 22;   // 0x1 .. 0x200000
inline constexpr int kMemorySecondSetBits = 26;  // 0x1 .. 0x2000000
// Sum takes bits 0-24 of the second mask.
inline constexpr int kMemorySecondSetSumBits = 25;

// Type bits of the first set that engine objects report under.
enum AudioMemoryType : uint32_t {
  kMemoryTypeNames = 0x2,
  kMemoryTypeFeedThread = 0x10,
  kMemoryTypeChannels = 0x20,
  kMemoryTypeChannelGroups = 0x40,
  kMemoryTypeCodecs = 0x80,
  kMemoryTypeFiles = 0x100,
  kMemoryTypeSounds = 0x200,
  kMemoryTypeConnections = 0x2000,
  kMemoryTypeDsp = 0x4000,
  kMemoryTypeProfiler = 0x10000,
  kMemoryTypeRecordBuffers = 0x20000,
  kMemoryTypeZones = 0x40000,
  kMemoryTypeSyncPoints = 0x200000,
  kMemoryTypeEngine = 0x200000,
};

class MemoryUsageTracker {
 public:
  MemoryUsageTracker() { Clear(); }
  void Clear();
  // Adds amount to the counter of type (exactly one bit of the chosen set)
  // and to the total; returns amount. Any other type adds nothing and
  // returns 0.
  int64_t Add(bool secondSet, uint32_t type, int64_t amount);
  // The counters whose bits are set: bits 0-21 of the first mask, bits 0-24
  // of the second.
  int64_t Sum(uint32_t firstMask, uint32_t secondMask) const;
  int64_t GetTotal() const { return total_; }

 private:
  int64_t first_[kMemoryFirstSetBits];
  int64_t second_[kMemorySecondSetBits];
  int64_t total_;
};

// Adds to a tracker that may be null (objects report into whatever they are
// given).
inline int64_t MemoryAdd(MemoryUsageTracker* tracker, uint32_t type, int64_t amount) {
  return tracker != nullptr ? tracker->Add(false, type, amount) : 0;
}

// The visited flag of an object reachable along several paths. Report()
// answers whether the object should add itself now: with a tracker, only
// the first time in a pass; with null (the clearing call) never, and the
// flag is cleared.
class MemoryReportOnce {
 public:
  bool Report(const MemoryUsageTracker* tracker) {
    if (tracker == nullptr) {
      visited_ = false;
      return false;
    }
    if (visited_) return false;
    visited_ = true;
    return true;
  }
  bool IsVisited() const { return visited_; }

 private:
  bool visited_ = false;
};

}  // namespace orrery
