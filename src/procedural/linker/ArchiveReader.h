// A thin reader of '7z' archives in memory over libarchive (LZMA and LZMA2,
// solid blocks included). Entries are met in archive order in one pass, so
// each solid block is decompressed once however many entries it holds.
// Names come as UTF-16; entries are read with a cap on their own size and on
// what the whole archive may decompress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct archive;

namespace orrery::linker {

class ArchiveReader {
 public:
  ArchiveReader(const uint8_t* bytes, size_t size);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The archive's header database was read: the bytes are a 7z archive.
  bool IsOpen() const { return open_; }
  // The next regular-file entry and its name; false at the end (or when a
  // header cannot be read).
  bool NextEntry(std::u16string& name);
  // The current entry's bytes. False (and `out` empty) when it does not
  // decompress or holds more than `cap` bytes.
  bool Extract(std::vector<uint8_t>& out, uint64_t cap);

 private:
  bool Advance();

  archive* archive_ = nullptr;
  // libarchive converts the archive's UTF-16 names through the thread's
  // locale: the reader runs its thread in a UTF-8 locale while it lives.
  void* utf8Locale_ = nullptr;
  void* previousLocale_ = nullptr;
  bool open_ = false;
  bool pending_ = false;  // the first header, read while opening, is not handed out yet
  bool pendingIsFile_ = false;
  std::u16string pendingName_;
};

// UTF-8 text to UTF-16 code units (characters beyond the basic plane as
// surrogate pairs, malformed sequences as U+FFFD).
std::u16string Utf8ToUtf16(const char* text);

}  // namespace orrery::linker
