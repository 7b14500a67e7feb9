/*
 * Hands the class list one set of registration functions per sound class, looked up by class id.
 * InstallSoundClassEntries passes the lookup on as a function pointer, so the entries are built by
 * the switch on each request and no table is kept here. A class that has no case below stays
 * unknown to this source.
 */
#include "audio/SoundClassEntries.h"

#include "audio/SoundAsset.h"
#include "audio/SoundEmitterComponent.h"
#include "audio/SoundFilterComponents.h"
#include "audio/SoundReceiverComponent.h"
#include "audio/SoundZoneComponent.h"
#include "audio/SoundSystemManager.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"

namespace orrery {

// Fills entry and returns true for an id it knows. For other ids it returns false and leaves entry
// as it was, so the caller must test the result before reading it. Two classes sharing an id would
// be duplicate case labels, which do not compile.
bool GetSoundClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case SoundSystemManager::kClassId:
      entry = ClassInitEntry{&SoundSystemManager::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case SoundAsset::kClassId:
      entry = ClassInitEntry{&SoundAsset::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case SoundComponentBase::kClassId:
      entry = ClassInitEntry{&SoundComponentBase::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case SoundEmitterComponent::kClassId:
      // The second function is set only for classes with further set-up of their own; the
      // emitter's InitClass registers its component-added message handler.
      entry = ClassInitEntry{&SoundEmitterComponent::RegisterClass, &SoundEmitterComponent::InitClass, nullptr, nullptr};
      return true;
    case SoundReceiverComponent::kClassId:
      entry = ClassInitEntry{&SoundReceiverComponent::RegisterClass, &SoundReceiverComponent::InitClass, nullptr, nullptr};
      return true;
    case SoundZoneComponent::kClassId:
      entry = ClassInitEntry{&SoundZoneComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case SoundFilterBase::kClassId:
      entry = ClassInitEntry{&SoundFilterBase::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case DistortionFilterComponent::kClassId:
      entry = ClassInitEntry{&DistortionFilterComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case EchoFilterComponent::kClassId:
      entry = ClassInitEntry{&EchoFilterComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case HighPassFilterComponent::kClassId:
      entry = ClassInitEntry{&HighPassFilterComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case LowPassFilterComponent::kClassId:
      entry = ClassInitEntry{&LowPassFilterComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case ChorusFilterComponent::kClassId:
      entry = ClassInitEntry{&ChorusFilterComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case ReverbFilterComponent::kClassId:
      entry = ClassInitEntry{&ReverbFilterComponent::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

// Passes the function itself, not its result, so no sound class is registered by this call alone.
void InstallSoundClassEntries() { AddClassEntrySource(&GetSoundClassEntry); }

}  // namespace orrery
