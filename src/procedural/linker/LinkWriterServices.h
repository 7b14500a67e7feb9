// What the value-program compiler (and later the node re-encoding) asks of
// the link writer: new blocks, an input's override values, and the records
// of what the programs use. The link writer implements it; tests implement
// it with a recording writer of their own.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery::linker {

class OutputBlock;

class LinkWriterServices {
 public:
  virtual ~LinkWriterServices() = default;
  // An empty block with the target's byte order, owned by the writer.
  virtual OutputBlock* NewBlock() = 0;
  // The values of an input that has an override (its override words, or its
  // defaults when the override gave none); null when it has none.
  virtual const std::vector<uint32_t>* InputOverrideValues(uint32_t uid) const = 0;
  // A value program reads input `uid`.
  virtual void RecordInputUse(uint32_t uid) = 0;
  // Node `nodeIndex` (writer-table numbering) reads input `uid` through a
  // parameter reference of its record.
  virtual void RecordInputUser(uint32_t uid, uint32_t nodeIndex) = 0;
  // A value program uses slot `slot` of variable space 1, 2 or 3.
  virtual void RecordSlotUse(uint32_t space, uint32_t slot) = 0;
};

}  // namespace orrery::linker
