#include "objectstore/InstanceIdRemap.h"

#include <cstdlib>
#include <limits>

#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

constexpr int64_t kHighestId = std::numeric_limits<InstanceId>::max();

}  // namespace

InstanceIdRemap::InstanceIdRemap()
    : byFileObject_(RemapNodeAllocator<std::pair<const FileObjectKey, InstanceId>>(&nodePool_)),
      byInstanceId_(RemapNodeAllocator<std::pair<const InstanceId, FileObjectKey>>(&nodePool_)) {}

InstanceIdRemap::~InstanceIdRemap() {
  byFileObject_.clear();
  byInstanceId_.clear();
}

InstanceId InstanceIdRemap::GetOrAssign(int32_t fileIndex, int32_t localId) {
  if (fileIndex == -1) return 0;
  // Only local ids the block was made for are computed; any other (a
  // reference to an id the file does not hold) takes a mapped id, so that it
  // can never fall on an id handed out after the block.
  // An object of the file that was given an id before the block began (a
  // manager read on its own naming an object of its file, another file
  // naming this one's object) keeps that id inside the block too: one stored
  // object has one id, or a second copy would be read under the other.
  const FileObjectKey key{fileIndex, localId};
  auto it = byFileObject_.find(key);
  if (it != byFileObject_.end()) return it->second;
  if (blockOwner_ != -1 && blockOwner_ == fileIndex && localId > 0 && localId <= blockHighestLocal_)
    return blockFirst_ + 2 * localId;
  if (static_cast<int64_t>(counter_) + 2 > kHighestId) {
    ReportErrorString(FormatString("The object store has no instance ids left for object %d of file %d", localId,
                                   fileIndex),
                      0, __FILE__, __LINE__, kReportError);
    return 0;
  }
  counter_ += 2;
  byFileObject_.emplace(key, counter_);
  byInstanceId_.emplace(counter_, key);
  return counter_;
}

bool InstanceIdRemap::FindMapped(int32_t fileIndex, int32_t localId, InstanceId& id) const {
  auto it = byFileObject_.find(FileObjectKey{fileIndex, localId});
  if (it == byFileObject_.end()) return false;
  id = it->second;
  return true;
}

bool InstanceIdRemap::Find(InstanceId id, int32_t& fileIndex, int32_t& localId) const {
  if (IsInBlock(id)) {
    fileIndex = blockOwner_;
    localId = (id - blockFirst_) / 2;
    return true;
  }
  auto it = byInstanceId_.find(id);
  if (it == byInstanceId_.end()) {
    fileIndex = -1;
    localId = 0;
    return false;
  }
  fileIndex = it->second.fileIndex;
  localId = it->second.localId;
  return true;
}

void InstanceIdRemap::EraseFile(int32_t fileIndex, std::vector<InstanceId>& erased) {
  auto first = byFileObject_.lower_bound(FileObjectKey{fileIndex, std::numeric_limits<int32_t>::min()});
  auto last = byFileObject_.upper_bound(FileObjectKey{fileIndex, std::numeric_limits<int32_t>::max()});
  for (auto it = first; it != last; ++it) {
    if (it->first.fileIndex != fileIndex) {
      ReportErrorString(FormatString("The id map holds an entry of file %d among the entries of file %d",
                                     it->first.fileIndex, fileIndex),
                        0, __FILE__, __LINE__, kReportError);
      continue;
    }
    byInstanceId_.erase(it->second);
    erased.push_back(it->second);
  }
  byFileObject_.erase(first, last);
}

void InstanceIdRemap::Erase(InstanceId id) {
  auto it = byInstanceId_.find(id);
  if (it == byInstanceId_.end()) return;
  byFileObject_.erase(it->second);
  byInstanceId_.erase(it);
}

void InstanceIdRemap::CollectLiveIds(int32_t fileIndex, std::set<InstanceId>& ids) const {
  auto first = byFileObject_.lower_bound(FileObjectKey{fileIndex, std::numeric_limits<int32_t>::min()});
  for (auto it = first; it != byFileObject_.end() && it->first.fileIndex == fileIndex; ++it)
    if (FindObjectByIdLocked(it->second) != nullptr) ids.insert(it->second);
}

bool InstanceIdRemap::BeginBlock(int32_t fileIndex, int32_t highestLocalId) {
  if (highestLocalId < 0) highestLocalId = 0;
  const int64_t first = static_cast<int64_t>(counter_) + 2;
  const int64_t last = first + 2 * static_cast<int64_t>(highestLocalId);
  if (last > kHighestId) return false;
  blockFirst_ = static_cast<InstanceId>(first);
  blockLast_ = static_cast<InstanceId>(last);
  blockOwner_ = fileIndex;
  blockHighestLocal_ = highestLocalId;
  counter_ = blockLast_;
  return true;
}

void InstanceIdRemap::EndBlock() {
  blockFirst_ = 0;
  blockLast_ = 0;
  blockOwner_ = -1;
  blockHighestLocal_ = 0;
}

void InstanceIdRemap::RaiseCounter(InstanceId minimum) {
  if (minimum % 2 != 0) ++minimum;
  if (counter_ < minimum) counter_ = minimum;
}

}  // namespace orrery
