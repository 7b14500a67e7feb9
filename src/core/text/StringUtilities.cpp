/*
 * Offers text helpers that work byte by byte, without regard to multi-byte UTF-8 characters. C
 * string arguments may be null and then count as empty. Changed texts are built in a new string,
 * and the functions given a LabeledString keep its label.
 */
#include "core/text/StringUtilities.h"

#include <cstring>

namespace orrery {

int CompareIgnoreCaseAscii(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (;; ++a, ++b) {
    // Bytes count as signed, so those from 0x80 up sort before ASCII: 0xC3 is -61.
    auto folded = [](const char* p) { return static_cast<int>(static_cast<signed char>(AsciiToLower(*p))); };
    int difference = folded(a) - folded(b);
    // Strings of different length differ at the shorter one's terminator, so neither pointer runs
    // past its end.
    if (difference != 0 || *a == '\0') return difference;
  }
}

bool StringStartsWith(std::string_view s, const char* prefix) {
  if (prefix == nullptr) return true;
  return s.starts_with(std::string_view(prefix));
}

bool StringEndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

LabeledString StringConcat(const char* a, const char* b) {
  std::string_view first(a != nullptr ? a : "");
  std::string_view second(b != nullptr ? b : "");
  LabeledString result;
  result.Reserve(first.size() + second.size());
  result.Append(first);
  result.Append(second);
  return result;
}

LabeledString StringTrim(const LabeledString& s, std::string_view set) {
  std::string_view text = s.View();
  size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return LabeledString(s.Label());
  size_t last = text.find_last_not_of(set);
  return s.Substring(first, last - first + 1);
}

void StringReplaceAll(LabeledString& s, std::string_view from, std::string_view to, size_t start) {
  if (from.empty() || start > s.Size()) return;
  // Built in a second string: `from` or `to` may point into s itself.
  LabeledString result(s.Label());
  size_t copied = 0;
  size_t found = s.Find(from, start);
  if (found == LabeledString::npos) return;
  result.Reserve(s.Size());
  while (found != LabeledString::npos) {
    result.Append(s.CStr() + copied, found - copied);
    result.Append(to);
    // The search goes on in the unchanged source behind the match, so inserted text is not
    // searched again: replacing "a" with "aa" comes to an end.
    copied = found + from.size();
    found = s.Find(from, copied);
  }
  result.Append(s.CStr() + copied, s.Size() - copied);
  s = std::move(result);
}

std::vector<LabeledString> SplitString(std::string_view text, char separator) {
  std::vector<LabeledString> pieces;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find(separator, position);
    if (end == std::string_view::npos) end = text.size();
    // Empty pieces are dropped: "a,,b," split at ',' gives "a" and "b".
    if (end > position) pieces.emplace_back(text.substr(position, end - position));
    position = end + 1;
  }
  return pieces;
}

namespace {

int HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

bool HexToBytes(std::string_view hex, size_t n, uint8_t* out) {
  if (out == nullptr) return n == 0;
  bool valid = true;
  auto digitAt = [&](size_t index) {
    int value = index < hex.size() ? HexDigitValue(hex[index]) : -1;
    if (value < 0) {
      // A bad or missing digit counts as 0 and the loop goes on, so all n bytes are written even
      // when the result is false: "4g" gives 0x40.
      valid = false;
      return 0;
    }
    return value;
  };
  for (size_t i = 0; i < n; ++i) {
    int high = digitAt(2 * i);
    int low = digitAt(2 * i + 1);
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return valid;
}

}  // namespace orrery
