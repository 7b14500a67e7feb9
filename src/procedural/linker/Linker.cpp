/*
 * Collects packages and link requests, then produces one linked stream from them. Adding a package
 * parses it, checks its graphs and renumbers any uid already taken, so that outputs and inputs are
 * distinct across packages apart from the reserved input uids. Selections, composed outputs and
 * pinned values name uids as they stand after that renumbering, so they come after the packages
 * they refer to. Linking passes everything to a LinkWriter and uses up the packages whether it
 * succeeds or not.
 */
#include "procedural/linker/Linker.h"

#include <algorithm>

#include "procedural/linker/LinkWriter.h"
#include "procedural/linker/LinkerHandle.h"
#include "procedural/linker/LinkerNames.h"
#include "procedural/linker/ValueCompiler.h"

namespace orrery::linker {

namespace {

constexpr uint32_t kSecondReservedInputUid = 0x80000001u;

// Reserved inputs are shared between packages, so a repeated one keeps its uid.
bool Reserved(uint32_t uid) { return uid == kReservedInputUid || uid == kSecondReservedInputUid; }

// A fresh input uid never takes one of the two reserved values: an input
// renumbered into one would be shared by the next package's own.
bool NextInputUid(const std::set<uint32_t>& uids, uint32_t& next) {
  if (!NextUid(uids, next)) return false;
  // With 0x80000000 as the largest uid the next would be 0x80000001, so 0x80000002 is taken
  // instead. It is free, because the largest uid lies below it.
  if (Reserved(next)) next = kSecondReservedInputUid + 1;
  return true;
}

// Runs the renumbering of the entries from `first` over copies of the uid
// sets: whether every fresh uid it needs exists.
bool RenumberingFits(const PackageList& packages, size_t first, const std::set<uint32_t>& outputUids,
                     const std::set<uint32_t>& inputUids) {
  // Fresh uids only ever grow from the largest one: when the largest uid
  // plus one per new uid stays below 2^32 (the usual case) nothing can
  // wrap, and the sets need not be copied.
  uint64_t largestOutput = outputUids.empty() ? 0 : *outputUids.rbegin();
  uint64_t largestInput = inputUids.empty() ? 0 : *inputUids.rbegin();
  uint64_t newOutputs = 0, newInputs = 0;
  for (size_t e = first; e < packages.size(); ++e) {
    const PackageIndex& index = packages[e]->Index();
    for (uint32_t uid : index.outputUids) largestOutput = std::max<uint64_t>(largestOutput, uid);
    for (const PackageInputEntry& input : index.inputs) largestInput = std::max<uint64_t>(largestInput, input.uid);
    newOutputs += index.outputUids.size();
    newInputs += index.inputs.size();
  }
  // Counts every uid as if it needed a fresh one, which can only overestimate. Inputs start from
  // at least the second reserved uid because a fresh one may jump past it.
  if (largestOutput + newOutputs <= 0xFFFFFFFFull && std::max<uint64_t>(largestInput, kSecondReservedInputUid) + newInputs <= 0xFFFFFFFFull) {
    return true;
  }
  // Repeats the inserts of AddPackage in the same order on copies. AddPackage ignores the results
  // of the uid functions because this run has shown that they succeed.
  std::set<uint32_t> outputs = outputUids, inputs = inputUids;
  for (size_t e = first; e < packages.size(); ++e) {
    const PackageIndex& index = packages[e]->Index();
    for (uint32_t uid : index.outputUids) {
      if (outputs.insert(uid).second) continue;
      uint32_t fresh = 0;
      if (!NextUid(outputs, fresh)) return false;
      outputs.insert(fresh);
    }
    for (const PackageInputEntry& input : index.inputs) {
      if (inputs.insert(input.uid).second || Reserved(input.uid)) continue;
      uint32_t fresh = 0;
      if (!NextInputUid(inputs, fresh)) return false;
      inputs.insert(fresh);
    }
  }
  return true;
}

}  // namespace

// Takes the largest uid plus one and does not fill gaps: 1, 2 and 9 give 10. An empty set gives 1,
// and a set holding 0xFFFFFFFF fails even if smaller uids are free.
bool NextUid(const std::set<uint32_t>& uids, uint32_t& next) {
  if (uids.empty()) {
    next = 1;
    return true;
  }
  const uint32_t largest = *uids.rbegin();
  if (largest == 0xFFFFFFFFu) return false;
  next = largest + 1;
  return true;
}

// The settings pointer is stored, not the words, so the block must stay valid through Link.
Linker::Linker(int32_t type, const uint32_t* settings, LinkerHandle* handle) {
  messages_.contextType = type;
  messages_.settings = settings;
  messages_.handle = handle;
}

// Every step that can refuse comes before the first uid change, so undoing a refusal only means
// cutting the package list back to its old length.
bool Linker::AddPackage(const uint8_t* bytes, size_t size) {
  const size_t first = packages_.size();
  if (!ParsePackage(messages_, bytes, size, packages_)) return false;
  auto refuse = [&]() {
    packages_.resize(first);
    return false;
  };
  for (size_t e = first; e < packages_.size(); ++e) {
    if (!CheckPackageGraphs(*packages_[e], messages_)) return refuse();
  }
  if (!RenumberingFits(packages_, first, outputUids_, inputUids_)) {
    messages_.Add(kSeverityRefusal, kMessageUidsExhausted, kTextUidsExhausted);
    return refuse();
  }
  for (size_t e = first; e < packages_.size(); ++e) {
    PackageIndex& index = packages_[e]->Index();
    for (uint32_t& uid : index.outputUids) {
      // A successful insert means the uid was free and stays. With 1 and 2 taken, a second 2
      // becomes 3.
      if (outputUids_.insert(uid).second) continue;
      uint32_t fresh = 0;
      NextUid(outputUids_, fresh);
      const bool told = messages_.handle != nullptr && messages_.handle->NotifyUidRenumbered(0, uid, fresh);
      // The message is added only when no handle exists or the handle did not accept the notice.
      if (!told) messages_.Add(kSeverityOutputRenumbered, kMessageOutputRenumbered, kTextOutputRenumbered);
      uid = fresh;
      outputUids_.insert(fresh);
    }
    for (PackageInputEntry& input : index.inputs) {
      if (inputUids_.insert(input.uid).second || Reserved(input.uid)) continue;
      uint32_t fresh = 0;
      NextInputUid(inputUids_, fresh);
      const bool told = messages_.handle != nullptr && messages_.handle->NotifyUidRenumbered(1, input.uid, fresh);
      if (!told) messages_.Add(kSeverityInputRenumbered, kMessageInputRenumbered, kTextInputRenumbered);
      // The package's node data still holds the old uid, so decoding needs this mapping to find
      // the input.
      index.inputRenames[input.uid] = fresh;
      input.uid = fresh;
      inputUids_.insert(fresh);
    }
  }
  return true;
}

// The set lists excluded outputs in mode 0 and included ones in mode 1. An operation equal to the
// mode adds a uid, and the opposite one removes it: in mode 0, operation 0 on uid 7 excludes it
// and operation 1 brings it back. Operation 0 with uid 0 switches to mode 1 with nothing selected.
// False means that nothing was removed or that no package has the output.
bool Linker::SetOutputSelected(uint8_t operation, uint32_t uid) {
  if (operation == 0 && uid == 0) {
    selectionMode_ = 1;
    selection_.clear();
    return true;
  }
  if (operation != selectionMode_) return selection_.erase(uid) != 0;
  for (const auto& entry : packages_) {
    for (uint32_t output : entry->Index().outputUids) {
      if (output == uid) {
        selection_.insert(uid);
        return true;
      }
    }
  }
  return false;
}

bool Linker::CreateOutput(uint32_t& uid, int32_t format, int32_t parameter, int32_t level,
                          const OutputChannelSet& channels) {
  uint32_t sources = 0;
  for (const OutputChannelSource& source : channels.sources) {
    if (source.uid == 0) continue;
    // Uids of earlier composed outputs are in this set too, so they are accepted as sources.
    if (outputUids_.count(source.uid) == 0) return false;
    ++sources;
  }
  if (sources == 0) return false;
  uint32_t fresh = 0;
  if (!NextUid(outputUids_, fresh)) return false;
  composed_[fresh] = ComposedOutput{fresh, format, parameter, level, channels};
  // The caller's uid is written only on success.
  uid = fresh;
  outputUids_.insert(fresh);
  return true;
}

int32_t Linker::SetInputValue(uint32_t uid, const int32_t* values) {
  // An input can be pinned once per link; a second attempt is turned down, not overwritten.
  if (overridden_.count(uid) != 0) return 19;
  const PackageInputEntry* found = nullptr;
  for (const auto& entry : packages_) {
    for (const PackageInputEntry& input : entry->Index().inputs) {
      if (input.uid == uid) {
        found = &input;
        break;
      }
    }
    if (found != nullptr) break;
  }
  if (found == nullptr) return 12;
  if (found->type == 5 || found->type == 6 || found->type == 7) return 21;
  InputValueOverride pinned;
  pinned.noValues = values == nullptr;
  if (values != nullptr) {
    // Four values are read whatever the input's type, so the caller must supply four; the import
    // uses only as many as the type has components.
    for (int k = 0; k < 4; ++k) pinned.values[k] = values[k];
  }
  overrides_[uid] = pinned;
  overridden_.insert(uid);
  return 0;
}

bool Linker::Link(std::vector<uint8_t>& out) {
  bool linked = true;
  {
    LinkWriter writer(messages_, overrides_);
    for (auto& entry : packages_) {
      if (!writer.ImportPackageGraph(*entry, 0)) linked = false;
      // Each package is released right after its import, so the writer must not keep pointers into
      // its data. The loop goes on after a failure, which gathers the messages of the remaining
      // packages too.
      entry.reset();
    }
    packages_.clear();
    if (linked) {
      // Selection comes first so that it cannot deselect composed outputs. A deselected output
      // keeps its table entry and can still be a source.
      writer.ApplySelection(selectionMode_, selection_);
      for (const auto& [uid, composed] : composed_) writer.AddComposedOutput(composed);
      linked = writer.Serialise(out);
    }
  }
  // Reached after a failed link as well, so packages and requests have to be given again.
  composed_.clear();
  selectionMode_ = 0;
  selection_.clear();
  overridden_.clear();
  inputUids_.clear();
  outputUids_.clear();
  return linked;
}

}  // namespace orrery::linker
