// The system's one string type (UTF-8): up to 15 characters inline, longer
// texts in heap storage allocated with the string's allocation label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/memory/AllocationLabel.h"

namespace orrery {

class LabeledString {
 public:
  static constexpr uint32_t kInlineCapacity = 15;
  static constexpr uint32_t kMaxCapacity = 0x7FFFFFFE;
  static constexpr size_t npos = static_cast<size_t>(-1);

  LabeledString() = default;
  explicit LabeledString(AllocationLabel label) : label_(label) {}
  LabeledString(const char* text);  // NOLINT: implicit from C strings, as texts are passed everywhere
  LabeledString(const char* text, size_t length, AllocationLabel label = kLabelString);
  LabeledString(std::string_view text, AllocationLabel label = kLabelString);
  // A copy keeps the source's label.
  LabeledString(const LabeledString& other);
  LabeledString(LabeledString&& other) noexcept;
  LabeledString& operator=(const LabeledString& other);
  LabeledString& operator=(LabeledString&& other) noexcept;
  LabeledString& operator=(std::string_view text);
  LabeledString& operator=(const char* text) { return *this = std::string_view(text != nullptr ? text : ""); }
  ~LabeledString();

  const char* CStr() const { return IsInline() ? storage_.inlineText : storage_.heap; }
  char* Data() { return IsInline() ? storage_.inlineText : storage_.heap; }
  const char* Data() const { return CStr(); }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  size_t Capacity() const { return capacity_; }
  AllocationLabel Label() const { return label_; }
  // Changes the label of an empty string that holds no heap storage.
  void SetLabel(AllocationLabel label);
  std::string_view View() const { return std::string_view(CStr(), size_); }
  operator std::string_view() const { return View(); }  // NOLINT

  char operator[](size_t index) const { return CStr()[index]; }
  char& operator[](size_t index) { return Data()[index]; }
  char Back() const { return size_ == 0 ? '\0' : CStr()[size_ - 1]; }
  const char* begin() const { return CStr(); }
  const char* end() const { return CStr() + size_; }

  // Makes room for `length` characters (and the terminator). False when the
  // storage could not be had (the out-of-memory report has been raised).
  bool Reserve(size_t length);
  // Grows with zero characters or cuts.
  void Resize(size_t length);
  void Clear() { Resize(0); }
  // Frees heap storage and returns to the empty inline state.
  void ReleaseStorage();

  LabeledString& Assign(const char* text, size_t length);
  LabeledString& Assign(std::string_view text) { return Assign(text.data(), text.size()); }
  LabeledString& Append(const char* text, size_t length);
  LabeledString& Append(std::string_view text) { return Append(text.data(), text.size()); }
  LabeledString& Append(size_t count, char ch);
  LabeledString& PushBack(char ch) { return Append(1, ch); }
  LabeledString& operator+=(std::string_view text) { return Append(text); }
  LabeledString& operator+=(const char* text) { return Append(std::string_view(text != nullptr ? text : "")); }
  LabeledString& operator+=(char ch) { return PushBack(ch); }
  void Insert(size_t position, std::string_view text);
  void Erase(size_t position, size_t count = npos);

  size_t Find(std::string_view text, size_t from = 0) const { return View().find(text, from); }
  size_t Find(char ch, size_t from = 0) const { return View().find(ch, from); }
  size_t FindLast(char ch) const { return View().rfind(ch); }
  // A new string with this string's label.
  LabeledString Substring(size_t position, size_t count = npos) const;

  friend bool operator==(const LabeledString& a, const LabeledString& b) { return a.View() == b.View(); }
  friend bool operator==(const LabeledString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const LabeledString& a, const char* b) { return a.View() == std::string_view(b); }
  friend auto operator<=>(const LabeledString& a, const LabeledString& b) { return a.View() <=> b.View(); }

 private:
  bool IsInline() const { return capacity_ == kInlineCapacity; }
  // The capacity the growth rule gives for a request of `length`.
  size_t GrownCapacity(size_t length) const;

  union Storage {
    char inlineText[16];
    char* heap;
  } storage_{};
  uint32_t size_ = 0;
  uint32_t capacity_ = kInlineCapacity;
  AllocationLabel label_ = kLabelString;
};

LabeledString operator+(const LabeledString& a, std::string_view b);

}  // namespace orrery

// Hashing so that LabeledString can key unordered containers.
#include <functional>
template <>
struct std::hash<orrery::LabeledString> {
  size_t operator()(const orrery::LabeledString& s) const noexcept { return std::hash<std::string_view>()(s.View()); }
};
