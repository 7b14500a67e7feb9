/*
 * Turns a package image into package entries. ParsePackage walks the chunk chain once to check it
 * and find an index record, assembles the data area, then walks again and lets PackageIndex::Read
 * decode each record against that area. Read copies the counts, uids and types but keeps node
 * records and input defaults as pointers into the area, which is why each entry is handed a
 * reference to it. If the area stayed in place, those pointers lead into the caller's bytes, which
 * must then live as long.
 */
#include "procedural/linker/PackageIndex.h"

#include <cstring>

#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/PackageBytes.h"

namespace orrery::linker {

uint32_t InputComponentCount(uint32_t type) {
  switch (type) {
    case 0:
    case 4: return 1;
    case 1:
    case 5:
    case 6:
    case 7:
    case 8: return 2;
    case 2:
    case 9: return 3;
    case 3:
    case 10: return 4;
    default: return 0;
  }
}

// Values outside the known types also count as numeric, so Read rules out kSkippedInputType first.
bool IsNumericInputType(uint32_t type) { return type != 5 && type != 6 && type != 7; }

// Finds the smallest exponent whose power of two reaches `value`: 5 and 8 both give 3, 0 and 1
// give 0. The 64-bit shift lets values above 2^31 reach 32.
uint32_t CeilLog2(uint32_t value) {
  uint32_t bits = 0;
  while (bits < 32 && (uint64_t{1} << bits) < value) ++bits;
  return bits;
}

float ReadBigEndianFloat(const uint8_t* bytes) {
  const uint32_t word = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                        static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  float value;
  std::memcpy(&value, &word, 4);
  return value;
}

// With `swap` the bytes are read as big-endian on any host; without it they are taken in the
// host's own order.
float ReadOrderedFloat(const uint8_t* bytes, bool swap) {
  if (swap) return ReadBigEndianFloat(bytes);
  float value;
  std::memcpy(&value, bytes, 4);
  return value;
}

uint16_t ReadOrderedU16(const uint8_t* bytes, bool swap) {
  uint16_t value;
  std::memcpy(&value, bytes, 2);
  // On a little-endian host the bytes 12 34 load as 0x3412 and swap to 0x1234.
  if (swap) value = static_cast<uint16_t>(value >> 8 | value << 8);
  return value;
}

namespace {

// Bounded reads of one record.
struct RecordCursor {
  const uint8_t* at;
  size_t left;
  bool Word(uint32_t& out) {
    if (left < 4) return false;
    out = ReadLittleU32(at);
    at += 4;
    left -= 4;
    return true;
  }
};

// Whether [offset, offset + bytes) lies inside the area.
bool InsideArea(const PackageDataArea& area, uint64_t offset, uint64_t bytes) {
  // Compares by subtraction so that no sum can overflow; the first test keeps the difference from
  // wrapping. An empty range at the very end passes.
  return offset <= area.Size() && bytes <= area.Size() - offset;
}

}  // namespace

// Decodes one record. On false `reason` is set and the members may be partly filled, so the object
// should be dropped, as ParsePackage does.
bool PackageIndex::Read(const PackageDataArea& area, uint32_t w1, const uint8_t* record, size_t available,
                        std::string& reason) {
  if (available < 4) {
    reason = kReasonRecordNoCounts;
    return false;
  }
  const uint32_t outputCount = ReadLittleU16(record);
  const uint32_t inputCount = ReadLittleU16(record + 2);
  RecordCursor cursor{record + 4, available - 4};
  const uint32_t declaredGraphs = (w1 >> 8) & 0xFF;
  // No declared graphs means one graph without the two key words, 16 bytes instead of 24. Two
  // outputs, three inputs and two declared graphs need 8 + 24 + 48 = 80 bytes after the counts.
  const uint32_t graphCount = declaredGraphs == 0 ? 1 : declaredGraphs;
  // The fixed part of the record must be there before anything is sized.
  const uint64_t fixedBytes = 4ull * outputCount + 8ull * inputCount + graphCount * (declaredGraphs ? 24ull : 16ull);
  if (fixedBytes > cursor.left) {
    reason = kReasonRecordCounts;
    return false;
  }
  outputUids.resize(outputCount);
  inputs.resize(inputCount);
  graphs.resize(graphCount);
  // The check above covers all the cursor reads from here on, so their results are not tested.
  for (uint32_t& uid : outputUids) cursor.Word(uid);
  uint64_t defaultWords = 0;
  for (PackageInputEntry& input : inputs) {
    uint32_t typeWord = 0;
    cursor.Word(typeWord);
    cursor.Word(input.uid);
    const uint32_t type = typeWord & 0xF;
    // An input of a higher type stays in the list, so the positions of the others do not shift.
    input.type = type > kLastInputType ? kSkippedInputType : type;
    // Every graph needs this many default words: accepted types 3, 0 and 5 add 4, 1 and 0, or 20
    // bytes in all.
    if (input.type != kSkippedInputType && IsNumericInputType(input.type)) {
      defaultWords += InputComponentCount(input.type);
    }
  }
  const uint8_t* base = area.Data();
  uint64_t nodesListed = 0;
  for (PackageGraphRecord& graph : graphs) {
    if (declaredGraphs != 0) {
      cursor.Word(graph.key[0]);
      cursor.Word(graph.key[1]);
    }
    uint32_t nodeCount = 0, nodeTable = 0, outputTable = 0, defaults = 0;
    cursor.Word(nodeCount);
    cursor.Word(nodeTable);
    cursor.Word(outputTable);
    cursor.Word(defaults);
    nodesListed += nodeCount;
    // The limit is on the sum over all graphs, because many graphs may name the same table bytes
    // and each would still get its own vector.
    if (nodesListed > kMaxPackageIndexNodes) {
      reason = kReasonRecordNodes;
      return false;
    }
    if (!InsideArea(area, nodeTable, 4ull * nodeCount)) {
      reason = kReasonNodeTable;
      return false;
    }
    if (!InsideArea(area, outputTable, 8ull * outputCount)) {
      reason = kReasonOutputTable;
      return false;
    }
    if (!InsideArea(area, defaults, 4 * defaultWords)) {
      reason = kReasonInputDefaults;
      return false;
    }
    graph.nodes.resize(nodeCount);
    for (uint32_t i = 0; i < nodeCount; ++i) {
      const uint32_t offset = ReadLittleU32(base + nodeTable + 4ull * i);
      // Proves only that the record starts inside the area; its length is not known here.
      if (offset >= area.Size()) {
        reason = kReasonNodeRecord;
        return false;
      }
      graph.nodes[i] = base + offset;
    }
    graph.outputs.resize(outputCount);
    for (uint32_t i = 0; i < outputCount; ++i) {
      const uint32_t first = ReadLittleU32(base + outputTable + 8ull * i);
      // Bit 16 is the flag and the low half the format: 0x00010029 gives flag 1 and format 0x29.
      graph.outputs[i].flag = static_cast<uint8_t>((first >> 16) & 1);
      graph.outputs[i].format = first & 0xFFFF;
      graph.outputs[i].nodeIndex = ReadLittleU32(base + outputTable + 8ull * i + 4);
    }
    // An empty area can have a null base, which must not be offset.
    graph.inputDefaults = base == nullptr ? nullptr : base + defaults;
  }
  return true;
}

bool ParsePackage(LinkMessageList& messages, const uint8_t* bytes, size_t size, PackageList& packages) {
  ContainerHeaderReader reader(&messages, bytes, size);
  if (!reader.IsValid()) return false;
  // One walk checks the whole chain and looks for a package index record.
  bool hasIndex = false;
  for (ChunkReader chunk(reader); chunk.IsValid(); chunk.Next()) {
    for (const ChunkEntry& entry : chunk.Entries()) hasIndex = hasIndex || entry.kind == 2;
  }
  if (!reader.IsValid()) return false;
  if (!hasIndex) {
    messages.Add(kSeverityRefusal, kMessageNoPackageIndex, kTextNoPackageIndex);
    return false;
  }
  // Adopts the new area's first share, so the early returns below release it.
  PackageDataAreaRef area(NewPackageDataArea());
  if (!area->Assemble(reader)) return false;
  PackageList made;
  for (ChunkReader chunk(reader); chunk.IsValid(); chunk.Next()) {
    if (!chunk.IsReadable()) continue;
    for (const ChunkEntry& entry : chunk.Entries()) {
      if (entry.kind != 2) continue;
      // For a compressed chunk this pointer lasts only until the reader moves on; Read keeps
      // nothing that points into the record.
      const uint8_t* record = chunk.ChunkData(entry.offset);
      if (record == nullptr) return false;  // the reader has said why
      auto package = std::make_unique<PackageEntry>(area, &messages);
      std::string reason;
      if (!package->Index().Read(*area.Get(), entry.word, record, chunk.DataSize() - entry.offset, reason)) {
        messages.Add(kSeverityRefusal, kMessagePackageIndexBounds, FormatLinkText(kTextPackageIndexBounds, reason));
        return false;
      }
      made.push_back(std::move(package));
    }
  }
  if (!reader.IsValid()) return false;
  // Moved over only once every record has been read, so a refused image leaves `packages` as it
  // was.
  for (auto& package : made) packages.push_back(std::move(package));
  return true;
}

}  // namespace orrery::linker
