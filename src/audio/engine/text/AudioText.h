// The engine's own byte-text, wide-text, memory and list helpers, free of
// locale-dependent library routines: names of files, plug-ins, tags and
// threads go through them. Texts are zero-terminated bytes, wide texts
// zero-terminated 16-bit code units; case folding knows only 'A'..'Z'.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace orrery {

uint32_t TextLength(const char* text);
// Bytes before the terminator, but at most limit (for outside texts that may
// lack one within their buffer).
uint32_t TextLengthBounded(const char* text, uint32_t limit);
// Copies including the terminator.
char* TextCopy(char* destination, const char* source);
// Copies at most n bytes, stopping after the terminator; no padding. When n
// bytes were copied without meeting the terminator the result is NOT
// terminated: callers terminate it themselves.
char* TextCopyN(char* destination, const char* source, uint32_t n);
char* TextAppend(char* destination, const char* source);
// Appends at most n bytes of the source and always terminates.
char* TextAppendN(char* destination, const char* source, uint32_t n);
int TextAsciiToLower(int character);
// Byte difference at the first mismatch or at a's terminator.
int TextCompare(const char* a, const char* b);
int TextCompareN(const char* a, const char* b, uint32_t n);
int TextCompareNoCase(const char* a, const char* b);
int TextCompareNoCaseN(const char* a, const char* b, uint32_t n);
// Signed difference of the first differing bytes; 0 when equal.
int MemoryCompare(const void* a, const void* b, uint32_t n);
// Overlap-safe copy.
void* MemoryMove(void* destination, const void* source, uint32_t n);
// length + 1 bytes from the engine pool (names, type 0x2); null when the pool
// fails.
char* TextDuplicate(const char* text);
// Skips tabs, line feeds and spaces (not carriage returns).
const char* SkipWhitespace(const char* text);
// The C runtime's formatter; the last byte of the buffer is always a
// terminator. Returns what the formatter returns (the length it wanted).
int FormatText(char* buffer, uint32_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatTextV(char* buffer, uint32_t size, const char* format, va_list arguments);
// First occurrence of the pattern; the text itself for an empty pattern;
// null when none.
const char* FindText(const char* text, const char* pattern);

uint32_t WideTextLength(const char16_t* text);
// At most limit code units are looked at.
uint32_t WideTextLength(const char16_t* text, uint32_t limit);
// Copies at most n code units, stopping after the terminator (the same
// termination rule as TextCopyN).
char16_t* WideTextCopyN(char16_t* destination, const char16_t* source, uint32_t n);
char16_t WideAsciiToLower(char16_t unit);
int WideCompareNoCaseN(const char16_t* a, const char16_t* b, uint32_t n);
// Converts a wide text to UTF-8 into a buffer of size bytes (always
// terminated when size > 0; a character that does not fit whole is left
// out). Returns the bytes written without the terminator. Used where names
// were once narrowed by keeping low bytes: names here are UTF-8.
uint32_t WideToNarrowText(const char16_t* text, char* buffer, uint32_t size);

// A node of a circular doubly linked list; the head is a node of its own.
struct AudioListNode {
  AudioListNode* next = this;
  AudioListNode* previous = this;
};
// The index-th node after the head; null for a negative index or one past
// the end.
AudioListNode* ListNodeAt(AudioListNode* head, int32_t index);
// Makes the node (or head) a list of its own.
inline void ListInit(AudioListNode* head) {
  head->next = head;
  head->previous = head;
}
// Links the node in right before `before` (before the head: at the end).
inline void ListInsertBefore(AudioListNode* node, AudioListNode* before) {
  node->next = before;
  node->previous = before->previous;
  before->previous->next = node;
  before->previous = node;
}
inline void ListAppend(AudioListNode* head, AudioListNode* node) { ListInsertBefore(node, head); }
// Takes the node out of its list; it is then a list of its own.
inline void ListRemove(AudioListNode* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
  ListInit(node);
}
int32_t ListCount(const AudioListNode& head);

}  // namespace orrery
