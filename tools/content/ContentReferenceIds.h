// While the content tool moves objects through their transfer operations,
// references travel as instance ids that stand for (file index, local id)
// pairs. This table hands out one id per pair and installs itself as the
// archive's file-reference translation for its lifetime (on this thread's
// behalf; the previous translation comes back afterwards).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/CoreTypes.h"
#include "core/archive/FileReferenceHooks.h"

namespace orrery {

class ContentReferenceIds {
 public:
  ContentReferenceIds();
  ~ContentReferenceIds();
  ContentReferenceIds(const ContentReferenceIds&) = delete;
  ContentReferenceIds& operator=(const ContentReferenceIds&) = delete;

  // The id that stands for the pair (0 for a null reference).
  InstanceId IdOf(int32_t fileIndex, int32_t localId);
  // The pair an id stands for ((0, 0) for ids this table did not hand out).
  FileReference PairOf(InstanceId id) const;

  // The object whose fields are being read (its place in the description's
  // list): the first use of each pair records it, so that a reference that
  // names nothing can be traced to the object that holds it.
  void SetReferrer(size_t objectIndex) { referrer_ = objectIndex; }
  struct Use {
    FileReference pair;
    size_t referrer = 0;
  };
  // Every pair handed out, in the order of first use.
  std::vector<Use> Uses() const;

 private:
  // Far above the ids of stored objects, so that none is mistaken for one.
  static constexpr InstanceId kFirstId = 0x40000000;

  std::map<std::pair<int32_t, int32_t>, InstanceId> ids_;
  std::vector<FileReference> pairs_;
  std::vector<size_t> referrers_;
  size_t referrer_ = 0;
  ContentReferenceIds* outer_;
  ResolveFileReferenceFunction previousResolve_ = nullptr;
  GetFileReferenceFunction previousGet_ = nullptr;
};

}  // namespace orrery
