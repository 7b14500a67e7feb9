/*
 * Measures, copies, joins, compares, searches and formats zero-terminated texts of bytes or 16-bit
 * units, narrows wide text to UTF-8 and walks circular lists. The routines keep no state here:
 * callers own the buffers, and the plain copy and append routines take no capacity, so room must
 * be ensured beforehand. The bounded comparisons stop at a terminator, which lets the pattern
 * search reuse one near the end of its text. Only the duplicating routine allocates, from the
 * engine pool.
 */
#include "audio/engine/text/AudioText.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "audio/engine/memory/AudioPool.h"
#include "core/text/UnicodeConversion.h"

namespace orrery {

namespace {

// Memory type of name texts.
constexpr uint32_t kNameMemoryType = 0x2;

}  // namespace

uint32_t TextLength(const char* text) {
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// The limit is tested before the byte is read, so text[limit] is never touched.
uint32_t TextLengthBounded(const char* text, uint32_t limit) {
  uint32_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

char* TextCopy(char* destination, const char* source) {
  uint32_t i = 0;
  // The test comes after the copy, so the terminator is copied too, and an empty source still
  // writes one byte.
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
  return destination;
}

char* TextCopyN(char* destination, const char* source, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) break;
  }
  return destination;
}

char* TextAppend(char* destination, const char* source) {
  TextCopy(destination + TextLength(destination), source);
  return destination;
}

char* TextAppendN(char* destination, const char* source, uint32_t n) {
  // Room is needed for the old length plus n plus 1: "ab" with "cdef" and n = 2 becomes "abcd",
  // five bytes.
  char* end = destination + TextLength(destination);
  uint32_t i = 0;
  for (; i < n && source[i] != 0; ++i) end[i] = source[i];
  end[i] = 0;
  return destination;
}

int TextAsciiToLower(int character) {
  return (character >= 'A' && character <= 'Z') ? character - 'A' + 'a' : character;
}

int TextCompare(const char* a, const char* b) {
  // Read as unsigned, bytes from 0x80 up sort after ASCII whether or not plain char is signed.
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  // Checking only x for zero is enough: if y ends first, the bytes differ and the loop stops.
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  return static_cast<int>(*x) - static_cast<int>(*y);
}

int TextCompareN(const char* a, const char* b, uint32_t n) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (uint32_t i = 0; i < n; ++i) {
    // A shared terminator ends the comparison with 0, so nothing behind it is read. "ab" against
    // "abc" with n = 3 gives 0 - 99 = -99.
    if (x[i] != y[i] || x[i] == 0) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return 0;
}

int TextCompareNoCase(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const int p = TextAsciiToLower(*x);
    const int q = TextAsciiToLower(*y);
    // The difference is between folded values, so '_' (95) sorts before 'A', which counts as 'a'
    // (97).
    if (p != q || p == 0) return p - q;
  }
}

int TextCompareNoCaseN(const char* a, const char* b, uint32_t n) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (uint32_t i = 0; i < n; ++i) {
    const int p = TextAsciiToLower(x[i]);
    const int q = TextAsciiToLower(y[i]);
    if (p != q || p == 0) return p - q;
  }
  return 0;
}

int MemoryCompare(const void* a, const void* b, uint32_t n) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (uint32_t i = 0; i < n; ++i) {
    // Zero bytes are ordinary data here and do not end the comparison.
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  }
  return 0;
}

void* MemoryMove(void* destination, const void* source, uint32_t n) {
  std::memmove(destination, source, n);
  return destination;
}

char* TextDuplicate(const char* text) {
  if (text == nullptr) return nullptr;
  const uint32_t length = TextLength(text);
  // The copy belongs to the caller and is pool memory, so it must not go to free or delete.
  char* copy = static_cast<char*>(GetEnginePool().Alloc(length + 1, __FILE__, __LINE__, kNameMemoryType, false));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length + 1);
  return copy;
}

const char* SkipWhitespace(const char* text) {
  while (*text == '\t' || *text == '\n' || *text == ' ') ++text;
  return text;
}

int FormatTextV(char* buffer, uint32_t size, const char* format, va_list arguments) {
  if (buffer == nullptr || size == 0) return 0;
  // A result of size or more means the text was cut: "abcdef" with size 4 leaves "abc" and returns
  // 6. A negative result reports a formatting error.
  const int result = std::vsnprintf(buffer, size, format, arguments);
  buffer[size - 1] = 0;
  return result;
}

int FormatText(char* buffer, uint32_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = FormatTextV(buffer, size, format, arguments);
  va_end(arguments);
  return result;
}

const char* FindText(const char* text, const char* pattern) {
  if (*pattern == 0) return text;
  const uint32_t patternLength = TextLength(pattern);
  for (const char* at = text; *at != 0; ++at) {
    // When less text than pattern remains, the text's terminator mismatches and ends the
    // comparison.
    if (TextCompareN(at, pattern, patternLength) == 0) return at;
  }
  return nullptr;
}

uint32_t WideTextLength(const char16_t* text) {
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

uint32_t WideTextLength(const char16_t* text, uint32_t limit) {
  uint32_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

char16_t* WideTextCopyN(char16_t* destination, const char16_t* source, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) break;
  }
  return destination;
}

char16_t WideAsciiToLower(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// Units are compared singly, so surrogate pairs are ordered by their unit values, not by code
// point.
int WideCompareNoCaseN(const char16_t* a, const char16_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const int p = WideAsciiToLower(a[i]);
    const int q = WideAsciiToLower(b[i]);
    if (p != q || p == 0) return p - q;
  }
  return 0;
}

uint32_t WideToNarrowText(const char16_t* text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = 0;
  if (text == nullptr) return 0;
  // Character by character, so that a character that does not fit is left
  // out whole and the result stays valid UTF-8.
  uint32_t written = 0;
  uint32_t i = 0;
  while (text[i] != 0) {
    uint32_t units = 1;
    // Since text[i] is not zero, text[i + 1] is at worst the terminator.
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) units = 2;
    const WideStringView one(text + i, units);
    const size_t bytes = WideToUtf8Length(one);
    // The 1 reserves the terminator. With size 4, a two-byte character fits (2 + 1), but a
    // three-byte one after it needs 6, so the loop ends with 2 written; later, shorter characters
    // are not tried.
    if (written + bytes + 1 > size) break;
    WideToUtf8Buffer(one, buffer + written, size - written);
    written += static_cast<uint32_t>(bytes);
    i += units;
  }
  buffer[written] = 0;
  return written;
}

int32_t ListCount(const AudioListNode& head) {
  int32_t count = 0;
  // The head is not counted, so an empty list, whose head points to itself, gives 0.
  for (const AudioListNode* n = head.next; n != &head; n = n->next) ++count;
  return count;
}

AudioListNode* ListNodeAt(AudioListNode* head, int32_t index) {
  if (head == nullptr || index < 0) return nullptr;
  AudioListNode* node = head->next;
  for (int32_t i = 0; i < index; ++i) {
    // Without this stop the walk would go round again: in a list of two nodes, index 3 would yield
    // the first node.
    if (node == head) return nullptr;
    node = node->next;
  }
  return node == head ? nullptr : node;
}

}  // namespace orrery
