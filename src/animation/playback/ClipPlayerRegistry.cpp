/*
 * Advances the linked clip players, one list per pass, and finds the registry through the global
 * manager table. Update moves the chosen list aside and returns each player to it just before
 * updating that player, so the lists keep their order between passes.
 */
#include "animation/playback/ClipPlayerRegistry.h"

#include "animation/playback/ClipPlayerComponent.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ManagerTable.h"
#include "core/time/FrameTimeManager.h"

namespace orrery {

ClipPlayerRegistry::ClipPlayerRegistry(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode) {}

ClipPlayerRegistry::~ClipPlayerRegistry() {
  fixedList_.UnlinkAll();
  frameList_.UnlinkAll();
}

void ClipPlayerRegistry::Update() {
  const FrameTimeManager* clock = GetFrameTimeManager();
  // Without a clock the pass uses time 0 and the per-frame list.
  const double time = clock != nullptr ? clock->GetActiveTime() : 0.0;
  IntrusiveList& list = clock != nullptr && clock->IsInFixedStep() ? fixedList_ : frameList_;
  // A local list makes the pass safe against links and unlinks made by the
  // updates (clip events run script code inside them).
  IntrusiveList pending;
  IntrusiveList::Swap(list, pending);
  while (IntrusiveListNode* node = pending.Front()) {
    // Returning the node first takes it out of pending, which lets the loop end, and means that a
    // player unlinking itself inside its own update stays unlinked.
    list.PushBack(*node);
    static_cast<ClipPlayerLink*>(node)->owner->Update(time);
  }
  pending.UnlinkAll();
}

void ClipPlayerRegistry::Link(ClipPlayerComponent& player) {
  (player.GetAnimatePhysics() ? fixedList_ : frameList_).PushBack(player.RegistryLink());
}

void ClipPlayerRegistry::LinkFrame(ClipPlayerComponent& player) { frameList_.PushBack(player.RegistryLink()); }

ClipPlayerRegistry* GetClipPlayerRegistry() {
  ManagerBase* manager = GetManagerByIndex(kManagerSlotClipPlayers);
  // The class id is checked before the downcast, so a slot held by another manager type gives
  // null.
  return manager != nullptr && manager->GetClassId() == ClipPlayerRegistry::kClassId
             ? static_cast<ClipPlayerRegistry*>(manager)
             : nullptr;
}

ORRERY_IMPLEMENT_TRANSFER(ClipPlayerRegistry)

void ClipPlayerRegistry::RegisterClass() { RegisterConcreteClass<ClipPlayerRegistry>(); }

bool ClipPlayerRegistry::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId == ClipPlayerRegistry::kClassId) {
    entry = ClassInitEntry{&ClipPlayerRegistry::RegisterClass, nullptr, nullptr, nullptr};
    return true;
  }
  return false;
}

}  // namespace orrery
