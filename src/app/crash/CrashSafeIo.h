// Text building, file output and memory reads that are safe inside a fatal
// signal handler: no heap, no stdio, no locks; only fixed buffers and plain
// system calls. Everything the crash handler and the crash reporter write
// goes through these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// Text over a caller's fixed buffer; always zero-terminated, cut when full.
class CrashText {
 public:
  CrashText(char* storage, size_t capacity);

  CrashText& Append(const char* text);
  CrashText& Append(const char* text, size_t length);
  CrashText& AppendChar(char ch);
  CrashText& AppendUnsigned(uint64_t value);
  CrashText& AppendSigned(int64_t value);
  // Upper-case digits, at least `minDigits` of them (zero-padded), no prefix.
  CrashText& AppendHex(uint64_t value, int minDigits = 1);
  // "0x" and 16 hexadecimal digits.
  CrashText& AppendAddress(uint64_t value);
  // Right-aligned in `width` characters.
  CrashText& AppendUnsignedPadded(uint64_t value, int width, char pad);
  void Clear();
  // Cuts the text to `size` characters (a longer size changes nothing).
  void Truncate(size_t size);

  const char* CStr() const { return storage_; }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  bool Full() const { return size_ + 1 >= capacity_; }

 private:
  char* storage_;
  size_t capacity_;
  size_t size_ = 0;
};

// A CrashText with its own buffer of N bytes.
template <size_t N>
class FixedCrashText : public CrashText {
 public:
  FixedCrashText() : CrashText(buffer_, N) {}
  FixedCrashText(const FixedCrashText&) = delete;
  FixedCrashText& operator=(const FixedCrashText&) = delete;

 private:
  char buffer_[N];
};

// Writes all bytes (retrying short writes); false on an error.
bool CrashWriteAll(int fd, const void* data, size_t size);
// Copies `size` bytes from `source` unless some of them cannot be read; never
// faults.
bool CrashReadMemory(void* destination, const void* source, size_t size);
// Reads up to capacity - 1 bytes of a file (also /proc files) and terminates
// them; returns the bytes read (0 when it cannot be opened).
size_t CrashReadFile(const char* path, char* buffer, size_t capacity);
// Copies a file, replacing the target. False when either side fails.
bool CrashCopyFile(const char* sourcePath, const char* targetPath);
// Removes a folder and everything in it (read-only entries included).
bool CrashDeleteFolderRecursive(const char* path);
// The kernel's id of the calling thread.
int32_t CrashCurrentThreadId();
// Whether a tracer (debugger) is attached to the process.
bool CrashIsDebuggerAttached();
// The end (exclusive) of the memory mapping that contains `address`, from the
// process's mapping list; 0 when none does.
uint64_t CrashFindMappingEnd(uint64_t address);
// Appends "YYYY-MM-DD HH:MM:SS" for `unixSeconds` shifted by
// `utcOffsetSeconds`. With `evenSeconds` the seconds are rounded down to a
// multiple of 2.
void CrashAppendDateTime(CrashText& text, int64_t unixSeconds, int64_t utcOffsetSeconds, bool evenSeconds);
// The current time in seconds since 1970 (UTC).
int64_t CrashCurrentUnixTime();

// The crash log's buffered writer: lines are collected in one static buffer
// of kCrashLogBufferSize bytes, which is written out whenever more than
// kCrashLogFlushThreshold bytes are pending before a new line; a line is at
// most kCrashLogMaxLine characters.
inline constexpr size_t kCrashLogBufferSize = 8192;
inline constexpr size_t kCrashLogFlushThreshold = 7168;
inline constexpr size_t kCrashLogMaxLine = 1024;

class CrashLogWriter {
 public:
  explicit CrashLogWriter(int fd);
  void Write(const char* text, size_t length);
  void Write(const CrashText& text) { Write(text.CStr(), text.Size()); }
  void Write(const char* text);
  // Writes what is pending.
  void Flush();
  bool Failed() const { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

}  // namespace orrery
