#include "audio/SoundClassEntries.h"

#include "audio/SoundSystemManager.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"

namespace orrery {

bool GetSoundClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case SoundSystemManager::kClassId:
      entry = ClassInitEntry{&SoundSystemManager::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

void InstallSoundClassEntries() { AddClassEntrySource(&GetSoundClassEntry); }

}  // namespace orrery
