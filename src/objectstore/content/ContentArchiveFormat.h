// The content archive format shared by bundle files and streamed archives.
// Every word is an unsigned 32-bit big-endian value; texts are UTF-8 and
// end with a NUL byte.
//
//   signature     8 characters (kPlainArchiveSignature: the payload as it is;
//                 kCompressedArchiveSignature: the payload is one LZMA stream)
//   version       word: 2 adds totalSize, 3 adds fileTableSize
//   textA, textB  texts, stored and never interpreted
//   reserved      word
//   headerSize    word: bytes from the start of the archive to the payload
//   requiredLevels word: levels that must be complete before use (<= levelCount)
//   levelCount    word, then levelCount pairs (payloadBytes, unpackedBytes)
//   totalSize     word (version 2 and later; 0 for version 1)
//   fileTableSize word (version 3 and later)
//
// The (decoded) payload begins with the file table: a count, then per file
// its name (text), offset (from the start of the payload) and size. A
// contained file occupies payload bytes [offset, offset + size) and is
// opened in the object store under its name. The first file is the
// bundle's main file.
//
// Everything here reads bytes from outside: every read is checked against
// the end of the bytes present, counts are capped by what those bytes can
// hold, and names are checked before anything is named after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/memory/LabeledAllocator.h"
#include "core/text/LabeledString.h"

namespace orrery {

// Advances `cursor` by 4 and stores the word only when 4 bytes remain
// before `end`.
bool ReadBigEndianU32(const uint8_t*& cursor, const uint8_t* end, uint32_t& out);
// Copies the bytes before the first NUL into `out` and moves the cursor
// past the NUL; false (nothing moved) when no NUL lies before `end`.
bool ReadNulTerminatedText(const uint8_t* end, LabeledString& out, const uint8_t*& cursor);

struct ContentArchiveLevel {
  uint32_t payloadBytes = 0;   // payload bytes that must have arrived
  uint32_t unpackedBytes = 0;  // decoded payload bytes that complete the level
};

// The parsed header of a content archive.
struct ContentArchiveHeader {
  uint32_t version = 0;
  LabeledString textA{kLabelString};
  LabeledString textB{kLabelString};
  uint32_t reserved = 0;
  uint32_t headerSize = 0;
  uint32_t totalSize = 0;
  uint32_t fileTableSize = 0;
  uint32_t requiredLevels = 0;
  LabeledVector<ContentArchiveLevel> levels;
  bool parsed = false;
  bool compressed = false;
};

// Results of ParseContentArchiveHeader.
enum ContentArchiveHeaderResult : int32_t {
  kArchiveHeaderComplete = 0,  // complete and valid
  kArchiveHeaderIncomplete = 1,  // more bytes are needed
  kArchiveHeaderInvalid = 2,  // not a content archive, or a damaged one
};

// Parses the header at [cursor, end). The level records and both size words
// must lie inside headerSize; a header whose headerSize exceeds the bytes
// present gives kArchiveHeaderIncomplete. On kArchiveHeaderComplete the
// cursor stands after the last header word read (not yet at headerSize).
int32_t ParseContentArchiveHeader(ContentArchiveHeader& header, const uint8_t*& cursor, const uint8_t* end);

// True when `text` is exactly one of the two signatures.
bool IsContentArchiveSignature(std::string_view text, bool& compressed);

// A name a contained file may have: not empty, at most
// kMaxContainedNameLength bytes, no control character (NUL included), no
// backslash, not absolute (no leading '/', no drive letter), and no empty,
// "." or ".." segment. Such a name can become a path below any folder and
// never leaves it. `reason` completes "the name ...".
bool IsAcceptableContainedFileName(std::string_view name, LabeledString& reason);
// The name as it may appear in a message (control characters as '?', cut
// after 200 bytes).
LabeledString PrintableContainedFileName(std::string_view name);

// Whether the name begins with one of the three main-file prefixes.
bool HasBundleMainFilePrefix(std::string_view name);

// One file of an archive's file table, as stored (offset from the start of
// the payload).
struct ArchiveFileTableEntry {
  LabeledString name{kLabelString};
  uint32_t offset = 0;
  uint32_t size = 0;
};

// Parses a file table from [data, data + size). Every name is checked with
// IsAcceptableContainedFileName, every entry's offset + size must not
// overflow, and the count cannot exceed what the bytes can hold. No two
// files have one name, no file begins inside the table itself, and no two
// files share a byte. With `payloadSize` other than UINT32_MAX, every file
// must also end inside it. False with `error` saying what is wrong.
// Every entry that opens a bundle (file, bytes, download, cache, content
// tool) reads its table through here.
bool ParseArchiveFileTable(const uint8_t* data, size_t size, uint32_t payloadSize,
                           std::vector<ArchiveFileTableEntry>& entries, LabeledString& error);

// The sizes a header declares, checked against the payload's decoded size
// (`decodedSize`; for a plain archive the total size less the header):
// every level's decoded size within it; every level's stored bytes within
// the stored payload when the total size gives it; the file table's size
// (version 3) within the payload. (The file table then holds the payload
// to the files it lists: ParseArchiveFileTable.) Every entry runs this
// before it takes payload bytes. False with `error` saying what disagrees.
bool CheckArchiveDeclaredSizes(const ContentArchiveHeader& header, uint64_t decodedSize, LabeledString& error);

}  // namespace orrery
