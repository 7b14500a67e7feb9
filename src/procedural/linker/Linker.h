// The object behind a collecting linker handle: accumulates pushed packages,
// keeps the uids of their outputs and inputs unique across them by
// renumbering collisions (the handle is told of each), records the caller's
// output selection, composed outputs and pinned inputs, and at link time
// drives the link writer over all of it.
//
// Pushed packages are hostile: every graph of an accepted image is
// re-encoded once at push into a scratch writer, so that records reaching
// outside their data, cycles and bad references refuse the package (with
// nothing of it kept) instead of failing the link. A package whose uids
// leave no fresh uid below 2^32 is refused the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "procedural/linker/LinkMessages.h"
#include "procedural/linker/LinkRequests.h"
#include "procedural/linker/PackageIndex.h"

namespace orrery::linker {

class Linker {
 public:
  Linker(int32_t type, const uint32_t* settings, LinkerHandle* handle);

  bool AddPackage(const uint8_t* bytes, size_t size);
  bool SetOutputSelected(uint8_t operation, uint32_t uid);
  bool CreateOutput(uint32_t& uid, int32_t format, int32_t parameter, int32_t level, const OutputChannelSet& channels);
  // 0, 12 (no such input), 19 (already pinned) or 21 (a type without
  // integer values). `values` null: pinned without values.
  int32_t SetInputValue(uint32_t uid, const int32_t* values);
  LinkMessageList& Messages() { return messages_; }
  // Appends the linked stream to `out`; false when the stream could not be
  // written (the messages say why).
  bool Link(std::vector<uint8_t>& out);

  const PackageList& Packages() const { return packages_; }

 private:
  PackageList packages_;
  LinkMessageList messages_;
  std::map<uint32_t, ComposedOutput> composed_;
  uint8_t selectionMode_ = 0;
  std::set<uint32_t> selection_;
  std::map<uint32_t, InputValueOverride> overrides_;
  std::set<uint32_t> overridden_;
  std::set<uint32_t> outputUids_;
  std::set<uint32_t> inputUids_;
};

// The next uid of a set: its largest element plus 1 (1 for an empty set).
// False when that would wrap past 0xFFFFFFFF.
bool NextUid(const std::set<uint32_t>& uids, uint32_t& next);

}  // namespace orrery::linker
