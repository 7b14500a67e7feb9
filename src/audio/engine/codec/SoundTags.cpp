/*
 * Keeps tags in a circular list whose head_ node belongs to no tag; a walk ends when it is back at
 * head_. Each tag owns pool copies of its name and data. Add and Merge either replace the data of
 * a matching unique tag or link a tag in at the front, and both mark the outcome as updated or
 * carry the mark over. Get clears that mark, which is how a caller sees only what changed.
 */
#include "audio/engine/codec/SoundTags.h"

#include <cstring>
#include <new>

#include "audio/engine/diag/MemoryUsageTracker.h"
#include "audio/engine/memory/AudioPool.h"

namespace orrery {
namespace {

// Steps back from the embedded link to the tag around it. Never valid for head_, which has no tag
// around it.
Tag* FromLink(AudioListNode* node) {
  return reinterpret_cast<Tag*>(reinterpret_cast<uint8_t*>(node) - offsetof(Tag, link));
}

uint32_t TerminatorBytes(int32_t dataType) {
  if (dataType == kTagDataText) return 1;
  if (dataType == kTagDataWideText || dataType == kTagDataWideTextBigEndian) return 2;
  return 0;
}

// A copy of length bytes followed by the data type's terminator; null when
// the pool fails or the size does not fit.
uint8_t* CopyData(const void* data, uint32_t length, int32_t dataType, uint32_t* stored) {
  // The sum is made in 64 bits, so a length near the 32-bit limit cannot wrap to a small size and
  // pass the check.
  uint64_t size = static_cast<uint64_t>(length) + TerminatorBytes(dataType);
  if (size > 0x7FFFFFFFu) return nullptr;
  // Empty binary data still gets a one-byte block, so a null result means failure and nothing
  // else; stored remains 0 for it.
  auto* copy = static_cast<uint8_t*>(
      GetEnginePool().Alloc(size == 0 ? 1 : size, __FILE__, __LINE__, kMemoryTypeCodecs, true));
  if (copy == nullptr) return nullptr;
  if (length != 0 && data != nullptr) std::memcpy(copy, data, length);
  *stored = static_cast<uint32_t>(size);
  return copy;
}

}  // namespace

// Both copies are made before the old ones are freed, so a failure leaves the tag as it was.
// Success resets unique, so a caller that wants it has to set it afterwards.
AudioResult Tag::Set(int32_t newKind, const char* newName, const void* newData, uint32_t length,
                     int32_t newDataType) {
  char* nameCopy = TextDuplicate(newName != nullptr ? newName : "");
  if (nameCopy == nullptr) return kAudioOutOfMemory;
  uint32_t stored = 0;
  uint8_t* dataCopy = CopyData(newData, length, newDataType, &stored);
  if (dataCopy == nullptr) {
    GetEnginePool().Free(nameCopy, __FILE__, __LINE__);
    return kAudioOutOfMemory;
  }
  if (name != nullptr) GetEnginePool().Free(name, __FILE__, __LINE__);
  if (data != nullptr) GetEnginePool().Free(data, __FILE__, __LINE__);
  kind = newKind;
  dataType = newDataType;
  name = nameCopy;
  data = dataCopy;
  dataSize = stored;
  updated = true;
  unique = false;
  return kAudioOk;
}

AudioResult Tag::Replace(const void* newData, uint32_t length) {
  // Stored the same way as Set stores it, so text keeps its terminator.
  uint32_t wantSize = length + TerminatorBytes(dataType);
  // Sizes are compared with the terminator counted: three bytes of text match a stored size of 4.
  // Equal content keeps the block, so pointers handed out by Get stay valid.
  bool same = wantSize == dataSize && (length == 0 || newData == nullptr || std::memcmp(data, newData, length) == 0);
  if (!same) {
    uint32_t stored = 0;
    uint8_t* copy = CopyData(newData, length, dataType, &stored);
    // The old data is still in place at this point and survives the failure.
    if (copy == nullptr) return kAudioOutOfMemory;
    if (data != nullptr) GetEnginePool().Free(data, __FILE__, __LINE__);
    data = copy;
    dataSize = stored;
  }
  updated = true;
  return kAudioOk;
}

// Releases the tag itself as well, so this must not be touched afterwards. A linked tag has to be
// taken off its list first.
void Tag::Free() {
  if (name != nullptr) GetEnginePool().Free(name, __FILE__, __LINE__);
  if (data != nullptr) GetEnginePool().Free(data, __FILE__, __LINE__);
  name = nullptr;
  data = nullptr;
  this->~Tag();
  GetEnginePool().Free(this, __FILE__, __LINE__);
}

AudioResult TagList::Create(TagList** out) {
  if (out == nullptr) return kAudioInvalidArgument;
  void* block = GetEnginePool().Alloc(sizeof(TagList), __FILE__, __LINE__, kMemoryTypeCodecs, true);
  if (block == nullptr) return kAudioOutOfMemory;
  *out = new (block) TagList();
  return kAudioOk;
}

// For lists made by Create only. The destructor clears the tags before the block goes back to the
// pool.
void TagList::Free() {
  this->~TagList();
  GetEnginePool().Free(this, __FILE__, __LINE__);
}

void TagList::Clear() {
  while (head_.next != &head_) {
    AudioListNode* node = head_.next;
    // Unlinked before it is freed, so that head_.next already names the following tag on the next
    // turn.
    ListRemove(node);
    FromLink(node)->Free();
  }
}

Tag* TagList::Next(AudioListNode* node) const {
  return node->next == &head_ ? nullptr : FromLink(node->next);
}

// A unique tag is matched by kind and name, and a match keeps its place in the list. Without a
// match, or with a null name, a new tag goes to the front.
AudioResult TagList::Add(int32_t kind, const char* name, const void* data, uint32_t length, int32_t dataType,
                         bool unique) {
  if (unique && name != nullptr) {
    for (AudioListNode* n = head_.next; n != &head_; n = n->next) {
      Tag* tag = FromLink(n);
      if (tag->kind == kind && TextCompare(tag->name, name) == 0) {
        AudioResult result = tag->Replace(data, length);
        if (result == kAudioOk) tag->unique = true;
        return result;
      }
    }
  }
  void* block = GetEnginePool().Alloc(sizeof(Tag), __FILE__, __LINE__, kMemoryTypeCodecs, true);
  if (block == nullptr) return kAudioOutOfMemory;
  Tag* tag = new (block) Tag();
  AudioResult result = tag->Set(kind, name, data, length, dataType);
  if (result != kAudioOk) {
    // Not linked yet, so it can be freed without ListRemove.
    tag->Free();
    return result;
  }
  // Has to come after Set, which clears it.
  tag->unique = unique;
  ListInsertBefore(&tag->link, head_.next);
  return kAudioOk;
}

AudioResult TagList::Merge(TagList* other) {
  if (other == nullptr) return kAudioInvalidArgument;
  while (other->head_.next != &other->head_) {
    // Taking from the tail and inserting at the front keeps the order: merging b, a into a list
    // holding c gives a, c and then b, a, c.
    AudioListNode* node = other->head_.previous;  // oldest first keeps their order at the front
    ListRemove(node);
    Tag* moved = FromLink(node);
    Tag* match = nullptr;
    if (moved->unique) {
      for (AudioListNode* n = head_.next; n != &head_ && match == nullptr; n = n->next) {
        // Matches by name alone, whereas Add compares the kind too.
        if (TextCompare(FromLink(n)->name, moved->name) == 0) match = FromLink(n);
      }
    }
    if (match != nullptr) {
      // Replace adds the terminator again, so it is taken off here: text stored as 4 bytes is
      // passed as 3.
      AudioResult result = match->Replace(moved->data, moved->dataSize - TerminatorBytes(moved->dataType));
      moved->Free();
      // The tags not yet moved stay in other, which still owns them.
      if (result != kAudioOk) return result;
    } else {
      ListInsertBefore(&moved->link, head_.next);
    }
  }
  return kAudioOk;
}

AudioResult TagList::Count(int32_t* count, int32_t* updatedCount) const {
  int32_t all = 0;
  int32_t changed = 0;
  for (AudioListNode* n = head_.next; n != &head_; n = n->next) {
    ++all;
    if (FromLink(n)->updated) ++changed;
  }
  if (count != nullptr) *count = all;
  if (updatedCount != nullptr) *updatedCount = changed;
  return kAudioOk;
}

AudioResult TagList::Get(const char* name, int32_t index, SoundTagInfo* info) {
  Tag* found = nullptr;
  int32_t seen = 0;
  for (AudioListNode* n = head_.next; n != &head_ && found == nullptr; n = n->next) {
    Tag* tag = FromLink(n);
    if (name != nullptr && TextCompare(tag->name, name) != 0) continue;
    if (index < 0) {
      // Since a read clears the mark, repeated calls with a negative index go through the changed
      // tags, newest first, until kAudioTagNotFound.
      if (tag->updated) found = tag;
    } else if (seen++ == index) {
      found = tag;
    }
  }
  if (found == nullptr) return kAudioTagNotFound;
  if (info != nullptr) {
    info->kind = found->kind;
    info->dataType = found->dataType;
    // The name and data pointers are the tag's own memory, valid only until the tag is freed or
    // its data replaced.
    info->name = found->name;
    info->data = found->data;
    info->dataSize = found->dataSize;
    info->updated = found->updated;
  }
  // Cleared after the copy, so info still reports the mark as it was; this happens even when info
  // is null.
  found->updated = false;
  return kAudioOk;
}

}  // namespace orrery
