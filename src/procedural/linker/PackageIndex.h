// Package entries: one per package index record of an accepted image, each
// sharing the image's data area and carrying the record's table of output
// uids, inputs and graph records.
//
// Every count and offset of a record is checked before use: the counts
// against the bytes that remain of its chunk, every node, output and
// defaults table against the data area with room for its counts, every node
// record's offset inside the area, and enough default words for the inputs'
// components. A record that fails refuses the whole image.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "procedural/linker/LinkMessages.h"
#include "procedural/linker/PackageContainer.h"

namespace orrery::linker {

// Stored input type codes above this become kSkippedInputType.
inline constexpr uint32_t kLastInputType = 10;
inline constexpr uint32_t kSkippedInputType = 0xFFFF;

struct PackageInputEntry {
  uint32_t type = 0;
  uint32_t uid = 0;
};

struct PackageGraphOutput {
  uint8_t flag = 0;
  uint32_t format = 0;     // a 16-bit format code
  uint32_t nodeIndex = 0;  // graph-local
};

struct PackageGraphRecord {
  uint32_t key[2] = {0, 0xFFFFFFFFu};
  std::vector<const uint8_t*> nodes;  // inside the data area
  std::vector<PackageGraphOutput> outputs;
  const uint8_t* inputDefaults = nullptr;  // inside the data area
};

class PackageIndex {
 public:
  explicit PackageIndex(LinkMessageList* messages) : messages_(messages) {}

  // Fills a fresh index from the record at `record` (with `available` bytes
  // of its chunk's data from there), over the image's data area. `w1` is the
  // entry's second word. False when the record reaches outside its chunk or
  // the area; the reason is in `reason`.
  bool Read(const PackageDataArea& area, uint32_t w1, const uint8_t* record, size_t available, std::string& reason);

  LinkMessageList* Messages() const { return messages_; }
  std::vector<uint32_t> outputUids;
  std::vector<PackageInputEntry> inputs;
  std::vector<PackageGraphRecord> graphs;
  std::map<uint32_t, uint32_t> inputRenames;

 private:
  LinkMessageList* messages_;
};

class PackageEntry {
 public:
  PackageEntry(PackageDataAreaRef area, LinkMessageList* messages) : area_(std::move(area)), index_(messages) {}
  ~PackageEntry() {
    // The index first, then this entry's share of the area.
    index_.inputRenames.clear();
    index_.graphs.clear();
    index_.inputs.clear();
    index_.outputUids.clear();
  }
  const PackageDataArea& Area() const { return *area_.Get(); }
  const uint8_t* DataBase() const { return area_->Data(); }
  PackageIndex& Index() { return index_; }
  const PackageIndex& Index() const { return index_; }

 private:
  PackageDataAreaRef area_;
  PackageIndex index_;
};

using PackageList = std::vector<std::unique_ptr<PackageEntry>>;

// Turns an accepted image into one entry per package index record and
// appends them to `packages`. A refused image appends nothing; the reason is
// in `messages` (severity 2).
bool ParsePackage(LinkMessageList& messages, const uint8_t* bytes, size_t size, PackageList& packages);

// Helpers on package values.
uint32_t InputComponentCount(uint32_t type);
bool IsNumericInputType(uint32_t type);
uint32_t CeilLog2(uint32_t value);
float ReadBigEndianFloat(const uint8_t* bytes);
float ReadOrderedFloat(const uint8_t* bytes, bool swap);
uint16_t ReadOrderedU16(const uint8_t* bytes, bool swap);

}  // namespace orrery::linker
