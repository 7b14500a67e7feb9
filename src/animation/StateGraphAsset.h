// StateGraphAsset (class 91): a state graph (layers, state machines,
// states, transitions and blend trees) kept as relocatable records in an
// arena of its own, the names of its layers, and the clips it plays.
//
// The constant size stored before the graph lets a reader take the whole
// graph from one arena block; it comes from a file, so a reader reserves
// no more than a few times the bytes that remain. A graph whose counts,
// indices or references do not hold together is refused with one error
// naming it, and the asset is left empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "animation/StateGraphNames.h"
#include "animation/rig/BlobArena.h"
#include "animation/rig/StateGraphConstant.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"

namespace orrery {

struct ClassInitEntry;

// One entry of the graph's name table: a name id and its text.
struct StateGraphName {
  static constexpr const char* kStoredTypeName = "StateGraphName";
  static constexpr uint32_t kMinimumStoredBytes = 8;
  uint32_t id = 0;
  std::string name;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(id, "id");
    transfer.Transfer(name, "name");
  }
};

class StateGraphAsset final : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(StateGraphAsset, NamedAssetBase, 91)
  ORRERY_DECLARE_TRANSFER(StateGraphAsset)
 public:
  StateGraphAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}

  // The graph (created empty in the arena when missing; null only when the
  // arena cannot give a record).
  StateGraphConstant* MutableGraph();
  const StateGraphConstant* GetGraph() const { return graph_; }
  RigAllocator* GetGraphAllocator() { return &arena_; }
  const BlobArena& GetArena() const { return arena_; }
  uint32_t GetConstantSize() const { return constantSize_; }

  std::vector<StateGraphName>& Names() { return names_; }
  // The text of a name id, empty when the table lacks it.
  std::string_view NameOf(uint32_t id) const;
  std::vector<ObjectRef>& Clips() { return clips_; }

  // Empties the asset.
  void ResetContents();

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);

 private:
  template <class TransferFunction>
  void TransferGraph(TransferFunction& transfer);
  template <class TransferFunction>
  void FinishRead(TransferFunction& transfer);
  // The bytes a reader will take from its arena for the graph.
  uint32_t MeasureConstantSize() const;

  BlobArena arena_{4096};
  StateGraphConstant* graph_ = nullptr;
  uint32_t constantSize_ = 0;
  std::vector<StateGraphName> names_;
  std::vector<ObjectRef> clips_;
};

// Adds StateGraphAsset's entry to the class list's sources.
void InstallStateGraphClassEntries();

}  // namespace orrery
