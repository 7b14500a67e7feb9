// ClipPlayerRegistry (class 71, global manager slot 8): the clip players
// that must be animated, in two lists: one for the per-frame animation pass
// and one for the pass inside each fixed step (players that animate with
// physics). A player links and unlinks itself; the registry owns neither
// the links nor the players. It stores nothing of its own.
//
// Main thread only.
#pragma once

#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectTransfer.h"
#include "objectstore/IntrusiveList.h"

namespace orrery {

struct ClassInitEntry;
class ClipPlayerComponent;

class ClipPlayerRegistry final : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(ClipPlayerRegistry, GlobalManagerBase, 71)
  ORRERY_DECLARE_TRANSFER(ClipPlayerRegistry)
 public:
  ClipPlayerRegistry(AllocationLabel label, ObjectCreationMode mode);
  // Every player that was linked finds its link unlinked.
  ~ClipPlayerRegistry() override;

  // The animation pass: the fixed-step list while a fixed step runs, else
  // the per-frame list; each listed player is advanced to the current time
  // once. Players linked during the pass wait for the next one; players
  // unlinked during it are skipped.
  void Update();

  // Links at the end of the list the player's animate-physics flag names.
  void Link(ClipPlayerComponent& player);
  // Links at the end of the per-frame list.
  void LinkFrame(ClipPlayerComponent& player);
  size_t FrameCount() const { return frameList_.Count(); }
  size_t FixedCount() const { return fixedList_.Count(); }

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);

 private:
  IntrusiveList frameList_;
  IntrusiveList fixedList_;
};

// Manager slot 8, null when absent.
ClipPlayerRegistry* GetClipPlayerRegistry();

}  // namespace orrery

namespace orrery {

template <class TransferFunction>
void ClipPlayerRegistry::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
}

}  // namespace orrery
