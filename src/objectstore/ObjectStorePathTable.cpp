/*
 * Keeps a vector of paths and a hash map from path to vector position in step, so lookups work in
 * both directions.
 */
#include "objectstore/ObjectStorePathTable.h"

#include <limits>

namespace orrery {

int32_t ObjectStorePathTable::GetFileIndex(const LabeledString& path, bool create) {
  auto it = indices_.find(path);
  if (it != indices_.end()) return it->second;
  if (!create || paths_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
  // The size before the push is the new index: with two paths stored, the next gets 2 and the grow
  // function is told 3.
  const int32_t index = static_cast<int32_t>(paths_.size());
  paths_.push_back(path);
  indices_.emplace(path, index);
  if (grow_ != nullptr) grow_(owner_, Count());
  return index;
}

LabeledString ObjectStorePathTable::GetFilePath(int32_t index) const {
  if (index < 0 || index >= Count()) return LabeledString();
  return paths_[static_cast<size_t>(index)];
}

ExternalFileEntry ObjectStorePathTable::GetExternalFileEntry(int32_t index) const {
  ExternalFileEntry entry;
  // An index out of range gives an entry with an empty path, not an error.
  entry.path = GetFilePath(index);
  entry.type = 0;
  return entry;
}

}  // namespace orrery
