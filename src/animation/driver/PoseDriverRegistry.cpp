/*
 * Keeps two arrays of driver pointers and turns each call of the frame tick into one pass over one
 * of them. Every driver carries its own position in the arrays, so taking it out needs no search,
 * and Add and Remove must keep those positions in step with the arrays. The passes hand a copied
 * list to PoseDriverComponent, which does the work.
 */
#include "animation/driver/PoseDriverRegistry.h"

#include "animation/driver/PoseDriverComponent.h"
#include "core/memory/AllocationLabel.h"
#include "core/memory/LabeledAllocator.h"

namespace orrery {

namespace {
PoseDriverRegistry* gRegistry = nullptr;

}  // namespace

void PoseDriverRegistry::Add(PoseDriverComponent& driver, bool fixedStep) {
  // Clears the target list too, so adding a driver twice leaves one entry, moved to the end.
  Remove(driver);
  std::vector<PoseDriverComponent*>& list = fixedStep ? fixed_ : frame_;
  int32_t& index = fixedStep ? driver.fixedListIndex : driver.frameListIndex;
  index = static_cast<int32_t>(list.size());
  list.push_back(&driver);
}

void PoseDriverRegistry::Remove(PoseDriverComponent& driver) {
  // The last entry moves into the freed place and takes its index.
  if (driver.frameListIndex >= 0 && static_cast<size_t>(driver.frameListIndex) < frame_.size()) {
    // With A, B, C in the list and A leaving, C is written to place 0 and takes index 0, which
    // leaves C, B. List order is therefore not kept.
    PoseDriverComponent* last = frame_.back();
    frame_[static_cast<size_t>(driver.frameListIndex)] = last;
    last->frameListIndex = driver.frameListIndex;
    frame_.pop_back();
  }
  // Comes after the swap, because a driver that was itself the last entry has just been given its
  // old index again.
  driver.frameListIndex = -1;
  if (driver.fixedListIndex >= 0 && static_cast<size_t>(driver.fixedListIndex) < fixed_.size()) {
    PoseDriverComponent* last = fixed_.back();
    fixed_[static_cast<size_t>(driver.fixedListIndex)] = last;
    last->fixedListIndex = driver.fixedListIndex;
    fixed_.pop_back();
  }
  driver.fixedListIndex = -1;
}

void PoseDriverRegistry::Run(const std::vector<PoseDriverComponent*>& list, float dt, bool advance, bool evaluate) {
  if (list.empty() || dt == 0.0f) return;
  // A copy: set-up inside the pass may add or remove drivers. It lives for
  // the pass only, on the thread's frame stack.
  LabeledVector<PoseDriverComponent*> drivers = MakeLabeledVector<PoseDriverComponent*>(kLabelTempScratch);
  drivers.assign(list.begin(), list.end());
  PoseDriverComponent::UpdateDrivers(drivers.data(), static_cast<uint32_t>(drivers.size()), dt, advance, evaluate);
}

void PoseDriverRegistry::AdvanceFixed(float dt) { Run(fixed_, dt, true, false); }
void PoseDriverRegistry::EvaluateFixed(float dt) { Run(fixed_, dt, false, true); }
void PoseDriverRegistry::AdvanceFrame(float dt) { Run(frame_, dt, true, false); }
void PoseDriverRegistry::EvaluateFrame(float dt) {
  // EvaluateFixed returns early at a delta of 0, so the catch-up below covers the fixed list as
  // well.
  if (dt != 0.0f) return Run(frame_, dt, false, true);
  // No pass runs, but drivers that came into view are posed.
  for (const std::vector<PoseDriverComponent*>* list : {&frame_, &fixed_}) {
    LabeledVector<PoseDriverComponent*> drivers = MakeLabeledVector<PoseDriverComponent*>(kLabelTempScratch);
    drivers.assign(list->begin(), list->end());
    PoseDriverComponent::CatchUpDrivers(drivers.data(), static_cast<uint32_t>(drivers.size()));
  }
}

void CreatePoseDriverRegistry() {
  if (gRegistry == nullptr) gRegistry = new PoseDriverRegistry();
}
void DestroyPoseDriverRegistry() {
  delete gRegistry;
  gRegistry = nullptr;
}
PoseDriverRegistry* GetPoseDriverRegistry() { return gRegistry; }

}  // namespace orrery
