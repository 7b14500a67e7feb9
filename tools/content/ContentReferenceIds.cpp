/*
 * Lets references travel as single instance ids. The hook functions carry no object, so they reach
 * the active table through a thread-local pointer. The constructor saves that pointer and the
 * hooks it finds and the destructor puts both back, so nested tables must go in reverse order, on
 * the thread that made them.
 */
#include "ContentReferenceIds.h"

#include <cstdint>

namespace orrery {

namespace {

thread_local ContentReferenceIds* tCurrentIds = nullptr;

InstanceId ResolveThroughTable(int32_t fileIndex, int32_t localId) {
  return tCurrentIds != nullptr ? tCurrentIds->IdOf(fileIndex, localId) : 0;
}

FileReference PairThroughTable(InstanceId id) {
  return tCurrentIds != nullptr ? tCurrentIds->PairOf(id) : FileReference{};
}

}  // namespace

ContentReferenceIds::ContentReferenceIds() : outer_(tCurrentIds) {
  GetFileReferenceHooks(previousResolve_, previousGet_);
  tCurrentIds = this;
  SetFileReferenceHooks(&ResolveThroughTable, &PairThroughTable);
}

ContentReferenceIds::~ContentReferenceIds() {
  tCurrentIds = outer_;
  SetFileReferenceHooks(previousResolve_, previousGet_);
}

InstanceId ContentReferenceIds::IdOf(int32_t fileIndex, int32_t localId) {
  if (fileIndex == 0 && localId == 0) return 0;
  // Ids climb in steps of two, so this bound keeps the sum below from passing INT32_MAX.
  if (pairs_.size() >= static_cast<size_t>((INT32_MAX - kFirstId) / 2)) return 0;
  auto [it, added] = ids_.emplace(std::make_pair(fileIndex, localId), 0);
  if (added) {
    // The third pair gets kFirstId + 4, and PairOf halves that offset to index 2, so entries must
    // not be moved or removed.
    it->second = kFirstId + 2 * static_cast<InstanceId>(pairs_.size());
    pairs_.push_back(FileReference{fileIndex, localId});
    referrers_.push_back(referrer_);
  }
  return it->second;
}

FileReference ContentReferenceIds::PairOf(InstanceId id) const {
  if (id < kFirstId || (id - kFirstId) % 2 != 0) return FileReference{};
  const size_t index = static_cast<size_t>((id - kFirstId) / 2);
  return index < pairs_.size() ? pairs_[index] : FileReference{};
}

std::vector<ContentReferenceIds::Use> ContentReferenceIds::Uses() const {
  std::vector<Use> uses;
  uses.reserve(pairs_.size());
  for (size_t i = 0; i < pairs_.size(); ++i) uses.push_back(Use{pairs_[i], referrers_[i]});
  return uses;
}

}  // namespace orrery
