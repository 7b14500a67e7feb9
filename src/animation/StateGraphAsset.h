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
#include <memory>
#include <string>
#include <vector>

#include "animation/AnimationSourceBase.h"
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

// Sent by a state graph to its users after its data was read, when one of
// its clips changed and while it is being destroyed (no argument). A graph
// also passes a clip's kAnimationSourceDestroyedMessage on to its users.
extern MessageIdentifier kAnimationGraphChangedMessage;

// Users (pose drivers) hear of the graph through an AssetUserLink in its
// users list; each clip the graph plays holds one link of the graph in its
// own users list, index for index with the graph's clip references.
class StateGraphAsset final : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(StateGraphAsset, NamedAssetBase, 91)
  ORRERY_DECLARE_TRANSFER(StateGraphAsset)
 public:
  StateGraphAsset(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}
  // Users hear kAnimationGraphChangedMessage, then find their links
  // unlinked; clips lose their links to the graph.
  ~StateGraphAsset() override;

  // After a read: resolves the clip references (when the graph holds data)
  // and tells the users that the graph changed.
  void AfterLoad(int32_t mode) override;
  // Links the graph into the users list of every clip it references, in
  // order, replacing the links it had. A reference of 0, or one that
  // resolves to nothing, keeps an unlinked link at its index; one that
  // names an object that is not an animation source is reported once and
  // cleared.
  void ResolveClipReferences();
  // The link of clip reference i (null past the references).
  const AssetUserLink* GetClipLink(size_t i) const { return i < clipLinkCount_ ? &clipLinks_[i] : nullptr; }
  size_t GetClipLinkCount() const { return clipLinkCount_; }

  void AddUser(AssetUserLink& link) { users_.PushBack(link); }
  size_t UserCount() const { return users_.Count(); }
  // Delivers the message to every user, in list order; a receiver may
  // unlink any link.
  void NotifyUsers(const MessageIdentifier& message);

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
  static void InitializeClass();

 private:
  void UnlinkClips();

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
  // Never reallocated while its links sit in clips' lists: replaced whole.
  std::unique_ptr<AssetUserLink[]> clipLinks_;
  size_t clipLinkCount_ = 0;
  IntrusiveList users_;
};

// Adds StateGraphAsset's entry to the class list's sources.
void InstallStateGraphClassEntries();

}  // namespace orrery
