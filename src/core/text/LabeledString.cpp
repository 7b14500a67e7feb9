/*
 * Keeps a text either in a 16-byte inline array or in one heap block, both in the same union, with
 * capacity_ alone telling which is live. Reserve and Assign are the two places that take a new
 * block, sized by GrownCapacity, and when that fails the old text stays as it was. A block must be
 * freed with the label it was taken with, so the label is fixed while a block is held.
 */
#include "core/text/LabeledString.h"

#include <algorithm>
#include <cstring>

#include "core/memory/MemoryManager.h"

namespace orrery {

LabeledString::LabeledString(const char* text) {
  if (text != nullptr) Assign(text, std::strlen(text));
}

LabeledString::LabeledString(const char* text, size_t length, AllocationLabel label) : label_(label) {
  Assign(text, length);
}

LabeledString::LabeledString(std::string_view text, AllocationLabel label) : label_(label) {
  Assign(text.data(), text.size());
}

LabeledString::LabeledString(const LabeledString& other) : label_(other.label_) {
  Assign(other.CStr(), other.size_);
}

LabeledString::LabeledString(LabeledString&& other) noexcept
    : storage_(other.storage_), size_(other.size_), capacity_(other.capacity_), label_(other.label_) {
  // The source goes back to the inline state, so its destructor does not free the block this
  // string now owns.
  other.storage_.inlineText[0] = '\0';
  other.size_ = 0;
  other.capacity_ = kInlineCapacity;
}

LabeledString& LabeledString::operator=(const LabeledString& other) {
  // The destination keeps its own label here, unlike in the copy constructor, which takes over the
  // source's.
  if (this != &other) Assign(other.CStr(), other.size_);
  return *this;
}

LabeledString& LabeledString::operator=(LabeledString&& other) noexcept {
  if (this == &other) return *this;
  if (other.label_ != label_) {
    // Storage must be freed with the label it was taken with: copy instead.
    Assign(other.CStr(), other.size_);
    return *this;
  }
  ReleaseStorage();
  storage_ = other.storage_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  other.storage_.inlineText[0] = '\0';
  other.size_ = 0;
  other.capacity_ = kInlineCapacity;
  return *this;
}

LabeledString& LabeledString::operator=(std::string_view text) { return Assign(text.data(), text.size()); }

LabeledString::~LabeledString() { ReleaseStorage(); }

void LabeledString::SetLabel(AllocationLabel label) {
  if (IsInline()) label_ = label;
}

size_t LabeledString::GrownCapacity(size_t length) const {
  // Called with a length above the current capacity, so the result is at least 31 and never the 15
  // that IsInline takes for inline storage. Small steps grow by half: with capacity 63, a length
  // of 64 first gives 79, and since 79 / 3 = 26 is below 63 / 2 = 31, the result is 63 + 31 = 94.
  size_t capacity = length | 0xF;
  if (capacity / 3 < capacity_ / 2) capacity = capacity_ + capacity_ / 2;
  if (capacity < length) capacity = length;
  return std::min<size_t>(capacity, kMaxCapacity);
}

bool LabeledString::Reserve(size_t length) {
  if (length <= capacity_) return true;
  if (length > kMaxCapacity) {
    ReportOutOfMemory(length + 1, 4, label_, __LINE__, __FILE__);
    return false;
  }
  size_t capacity = GrownCapacity(length);
  char* heap = static_cast<char*>(LabeledAllocAligned(capacity + 1, 4, label_, 0, __FILE__, __LINE__));
  if (heap == nullptr) return false;
  // This copy must come before storage_.heap is set, since that pointer overlaps the inline text.
  // The extra byte is the terminator.
  std::memcpy(heap, CStr(), size_ + 1);
  if (!IsInline()) LabeledFree(storage_.heap, label_);
  storage_.heap = heap;
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

void LabeledString::Resize(size_t length) {
  if (length > size_) {
    if (!Reserve(length)) return;
    std::memset(Data() + size_, 0, length - size_);
  }
  size_ = static_cast<uint32_t>(length);
  Data()[size_] = '\0';
}

void LabeledString::ReleaseStorage() {
  if (!IsInline()) LabeledFree(storage_.heap, label_);
  storage_.inlineText[0] = '\0';
  size_ = 0;
  capacity_ = kInlineCapacity;
}

LabeledString& LabeledString::Assign(const char* text, size_t length) {
  if (text == nullptr) length = 0;
  // The text may lie inside this string.
  if (length > capacity_) {
    // New storage is filled before the old is freed, so a text inside the
    // old storage stays readable.
    if (length > kMaxCapacity) {
      ReportOutOfMemory(length + 1, 4, label_, __LINE__, __FILE__);
      return *this;
    }
    size_t capacity = GrownCapacity(length);
    char* heap = static_cast<char*>(LabeledAllocAligned(capacity + 1, 4, label_, 0, __FILE__, __LINE__));
    if (heap == nullptr) return *this;
    std::memcpy(heap, text, length);
    heap[length] = '\0';
    if (!IsInline()) LabeledFree(storage_.heap, label_);
    storage_.heap = heap;
    capacity_ = static_cast<uint32_t>(capacity);
    size_ = static_cast<uint32_t>(length);
    return *this;
  }
  // memmove, because the text may be a part of this string, as when it is assigned its own tail.
  if (length > 0) std::memmove(Data(), text, length);
  size_ = static_cast<uint32_t>(length);
  Data()[size_] = '\0';
  return *this;
}

LabeledString& LabeledString::Append(const char* text, size_t length) {
  if (text == nullptr || length == 0) return *this;
  size_t offset = 0;
  // Reserve may free the block that the text points into, so its place is kept as an offset and
  // turned back into a pointer afterwards. This is what lets a string be appended to itself.
  bool inside = text >= CStr() && text < CStr() + size_;
  if (inside) offset = static_cast<size_t>(text - CStr());
  if (!Reserve(size_ + length)) return *this;
  if (inside) text = CStr() + offset;
  std::memmove(Data() + size_, text, length);
  size_ += static_cast<uint32_t>(length);
  Data()[size_] = '\0';
  return *this;
}

LabeledString& LabeledString::Append(size_t count, char ch) {
  if (count == 0 || !Reserve(size_ + count)) return *this;
  std::memset(Data() + size_, ch, count);
  size_ += static_cast<uint32_t>(count);
  Data()[size_] = '\0';
  return *this;
}

void LabeledString::Insert(size_t position, std::string_view text) {
  if (position > size_) position = size_;
  // Built apart under the same label: the text may point into this string, and equal labels let
  // the move take the new storage instead of copying it.
  LabeledString result(label_);
  result.Reserve(size_ + text.size());
  result.Append(CStr(), position);
  result.Append(text);
  result.Append(CStr() + position, size_ - position);
  *this = std::move(result);
}

void LabeledString::Erase(size_t position, size_t count) {
  if (position >= size_) return;
  // Limiting the count by subtraction avoids the overflow that position + count would have with
  // npos: size 5 and position 3 leave 2.
  count = std::min(count, size_ - position);
  std::memmove(Data() + position, CStr() + position + count, size_ - position - count);
  size_ -= static_cast<uint32_t>(count);
  Data()[size_] = '\0';
}

LabeledString LabeledString::Substring(size_t position, size_t count) const {
  if (position > size_) position = size_;
  count = std::min(count, size_ - position);
  return LabeledString(CStr() + position, count, label_);
}

LabeledString operator+(const LabeledString& a, std::string_view b) {
  LabeledString result(a.Label());
  result.Reserve(a.Size() + b.size());
  result.Append(a.View());
  result.Append(b);
  return result;
}

}  // namespace orrery
