// The table, indexed by class id, that says how each class is registered and
// which set-up and clean-up hooks it has. The class list fills it
// (RegisterAllClasses); start-up and shutdown walk it in ascending class id.
#pragma once

#include <cstdint>

#include "core/memory/LabeledAllocator.h"

namespace orrery {

using ClassHook = void (*)();

struct ClassInitEntry {
  ClassHook registration = nullptr;  // registers the class (its parent first when missing)
  ClassHook initHook = nullptr;      // after all classes are registered and message ids assigned
  ClassHook postDeviceHook = nullptr;  // once the graphics device exists
  ClassHook cleanupHook = nullptr;   // after all objects are destroyed at shutdown

  bool IsEmpty() const {
    return registration == nullptr && initHook == nullptr && postDeviceHook == nullptr && cleanupHook == nullptr;
  }
};

class ClassInitTable {
 public:
  // Class ids are stored in files as 16-bit numbers.
  static constexpr uint32_t kMaxClassId = 0xFFFF;

  ClassInitTable() : entries_(LabeledAllocator<ClassInitEntry>(kLabelClassInitTable)) {}

  // Stores the entry at index classId, extending the table with empty
  // entries. An entry that already holds anything is reported and then
  // overwritten. Ids above kMaxClassId are reported and refused.
  void Add(uint32_t classId, ClassHook registration, ClassHook initHook, ClassHook postDeviceHook,
           ClassHook cleanupHook);

  uint32_t Size() const { return static_cast<uint32_t>(entries_.size()); }
  // An empty entry for ids past the end.
  ClassInitEntry GetEntry(uint32_t classId) const {
    return classId < entries_.size() ? entries_[classId] : ClassInitEntry{};
  }
  uint32_t CountNonEmptyEntries() const;

  // Each walk goes in ascending class id and skips null functions.
  void RunRegistrations() const;
  void RunInitHooks() const;
  void RunPostDeviceHooks() const;
  void RunCleanupHooks() const;

 private:
  LabeledVector<ClassInitEntry> entries_;
};

// The process-wide table, created on first use.
ClassInitTable& GetClassInitTable();
// Frees the process-wide table (the next use creates an empty one).
void FreeClassInitTable();

}  // namespace orrery
