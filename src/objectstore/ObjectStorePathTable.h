// The mapping between paths and file indices that the object-store manager
// leaves to its subclass: every path it is asked about gets a stable index in
// the order in which it was first seen, compared as exact text (letter case
// and separators count). Indices are never reused or removed while the table
// lives. Called under the object-store manager's lock.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/text/LabeledString.h"
#include "core/archive/ObjectStoreFormat.h"

namespace orrery {

class ObjectStorePathTable {
 public:
  // Told the new number of paths whenever one is added, so that the owner's
  // per-file tables (its file list and reference-translation tables) grow
  // with the table.
  using GrowFunction = void (*)(void* owner, int32_t pathCount);

  ObjectStorePathTable() = default;
  ObjectStorePathTable(const ObjectStorePathTable&) = delete;
  ObjectStorePathTable& operator=(const ObjectStorePathTable&) = delete;

  void SetGrowFunction(GrowFunction grow, void* owner) {
    grow_ = grow;
    owner_ = owner;
  }

  // GetFileIndex of the entry's path; its GUID and type play no part.
  int32_t RegisterExternalFile(const ExternalFileEntry& entry, bool create) { return GetFileIndex(entry.path, create); }
  // The path's index; a path not seen before gets the next index when
  // `create` is set, else -1.
  int32_t GetFileIndex(const LabeledString& path, bool create);
  // A copy of the path at the index; empty for an index that does not exist.
  LabeledString GetFilePath(int32_t index) const;
  // An entry with the path at the index and type 0.
  ExternalFileEntry GetExternalFileEntry(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(paths_.size()); }

 private:
  std::vector<LabeledString> paths_;
  std::unordered_map<LabeledString, int32_t> indices_;
  GrowFunction grow_ = nullptr;
  void* owner_ = nullptr;
};

}  // namespace orrery
