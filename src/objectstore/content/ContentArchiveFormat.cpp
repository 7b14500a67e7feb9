/*
 * Reads archive headers and file tables from raw big-endian bytes and refuses those that
 * contradict themselves. The header parser can be called again as more bytes arrive: it tells
 * "incomplete" from "invalid" and changes the caller's header and cursor only when complete. The
 * file table parser needs its whole table at once and leaves an empty list on failure. The size
 * check then compares a parsed header with the decoded payload's real length.
 */
#include "objectstore/content/ContentArchiveFormat.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "core/text/FormatString.h"
#include "objectstore/content/BundleNames.h"

namespace orrery {

namespace {

bool IsAsciiLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// Whether the bytes present may still begin a signature followed by its
// NUL (so that a few bytes of something else are refused at once).
bool MayBeginSignature(const uint8_t* data, size_t size) {
  for (const char* signature : {kPlainArchiveSignature, kCompressedArchiveSignature}) {
    // Compares only the bytes present, up to the signature and its NUL: three bytes received means
    // three compared. The read thus stays inside both the data and the signature.
    const size_t compared = size < kArchiveSignatureLength + 1 ? size : kArchiveSignatureLength + 1;
    if (std::memcmp(data, signature, compared) == 0) return true;  // the signature's own NUL included
  }
  return false;
}

}  // namespace

bool ReadBigEndianU32(const uint8_t*& cursor, const uint8_t* end, uint32_t& out) {
  // Tested before anything is read, so a failure leaves the cursor and the output as they were.
  // The bytes 00 00 01 02 give 258, whatever the byte order of the machine.
  if (cursor == nullptr || end < cursor || end - cursor < 4) return false;
  out = (static_cast<uint32_t>(cursor[0]) << 24) | (static_cast<uint32_t>(cursor[1]) << 16) |
        (static_cast<uint32_t>(cursor[2]) << 8) | static_cast<uint32_t>(cursor[3]);
  cursor += 4;
  return true;
}

bool ReadNulTerminatedText(const uint8_t* end, LabeledString& out, const uint8_t*& cursor) {
  if (cursor == nullptr || end <= cursor) return false;
  const void* nul = std::memchr(cursor, 0, static_cast<size_t>(end - cursor));
  if (nul == nullptr) return false;
  // The length leaves out the NUL but the cursor moves past it: for "abc" and its NUL the length
  // is 3 and the cursor moves by 4.
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - cursor);
  out.Assign(reinterpret_cast<const char*>(cursor), length);
  cursor += length + 1;
  return true;
}

bool IsContentArchiveSignature(std::string_view text, bool& compressed) {
  if (text == kCompressedArchiveSignature) {
    compressed = true;
    return true;
  }
  if (text == kPlainArchiveSignature) {
    compressed = false;
    return true;
  }
  return false;
}

int32_t ParseContentArchiveHeader(ContentArchiveHeader& header, const uint8_t*& cursor, const uint8_t* end) {
  const uint8_t* start = cursor;
  if (start == nullptr || end < start) return kArchiveHeaderIncomplete;
  const size_t available = static_cast<size_t>(end - start);
  if (available > 0 && !MayBeginSignature(start, available)) return kArchiveHeaderInvalid;
  const uint8_t* at = start;
  LabeledString signature;
  // The bytes so far match a signature's beginning, so a missing NUL means only that more must
  // arrive.
  if (!ReadNulTerminatedText(end, signature, at)) return kArchiveHeaderIncomplete;
  bool compressed = false;
  if (!IsContentArchiveSignature(signature.View(), compressed)) return kArchiveHeaderInvalid;

  ContentArchiveHeader parsed;
  parsed.compressed = compressed;
  // These fields are bounded by the bytes received, because the header's own size is the last of
  // them. Running out here is therefore "incomplete", while running out below is "invalid".
  if (!ReadBigEndianU32(at, end, parsed.version) || !ReadNulTerminatedText(end, parsed.textA, at) ||
      !ReadNulTerminatedText(end, parsed.textB, at) || !ReadBigEndianU32(at, end, parsed.reserved) ||
      !ReadBigEndianU32(at, end, parsed.headerSize))
    return kArchiveHeaderIncomplete;
  if (parsed.version == 0) return kArchiveHeaderInvalid;
  if (parsed.headerSize > available) return kArchiveHeaderIncomplete;
  // The whole header is present: what it names must lie inside headerSize.
  const uint8_t* headerEnd = start + parsed.headerSize;
  // The size counts from the first signature byte, so one that ends before the fields just read is
  // contradictory.
  if (headerEnd < at) return kArchiveHeaderInvalid;
  uint32_t levelCount = 0;
  if (!ReadBigEndianU32(at, headerEnd, parsed.requiredLevels) || !ReadBigEndianU32(at, headerEnd, levelCount))
    return kArchiveHeaderInvalid;
  if (parsed.requiredLevels > levelCount) return kArchiveHeaderInvalid;
  // A level takes two words, 8 bytes, so 3 levels need 24 bytes before the header's end. Checking
  // this first keeps a false count from causing a large allocation, and it is why the loop below
  // can ignore the read results.
  if (levelCount > kMaxArchiveLevels || static_cast<size_t>(levelCount) * 8 > static_cast<size_t>(headerEnd - at))
    return kArchiveHeaderInvalid;
  parsed.levels.resize(levelCount);
  for (ContentArchiveLevel& level : parsed.levels) {
    ReadBigEndianU32(at, headerEnd, level.payloadBytes);
    ReadBigEndianU32(at, headerEnd, level.unpackedBytes);
  }
  // Older versions lack these words, and the fields then keep their defaults; users must test the
  // version first, as CheckArchiveDeclaredSizes does.
  if (parsed.version >= kArchiveVersionTotalSize && !ReadBigEndianU32(at, headerEnd, parsed.totalSize))
    return kArchiveHeaderInvalid;
  if (parsed.version >= kArchiveVersionFileTableSize && !ReadBigEndianU32(at, headerEnd, parsed.fileTableSize))
    return kArchiveHeaderInvalid;
  parsed.parsed = true;
  header = std::move(parsed);
  // The cursor stops after the last field read, which may be short of the header's end. Find the
  // payload by headerSize, not by this cursor.
  cursor = at;
  return kArchiveHeaderComplete;
}

bool IsAcceptableContainedFileName(std::string_view name, LabeledString& reason) {
  if (name.empty()) {
    reason = "is empty";
    return false;
  }
  if (name.size() > kMaxContainedNameLength) {
    reason = FormatString("is %zu bytes long; at most %zu are allowed", name.size(), kMaxContainedNameLength);
    return false;
  }
  for (char ch : name) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and be
    // refused as control characters, and with them all non-ASCII UTF-8 names.
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) {
      reason = FormatString("contains the control character 0x%02X", byte);
      return false;
    }
    // Windows takes a backslash as a separator, so the split at '/' below would miss a part such
    // as "..\\x".
    if (ch == '\\') {
      reason = "contains a backslash";
      return false;
    }
  }
  if (name[0] == '/' || (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':')) {
    reason = "is absolute";
    return false;
  }
  size_t start = 0;
  // Runs one step past the last character so that the final part is checked too. "a//b" and "a/"
  // fail on an empty part, while "a..b" passes because only a whole part equal to ".." is refused.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') continue;
    const std::string_view segment = name.substr(start, i - start);
    if (segment.empty() || segment == "." || segment == "..") {
      reason = segment == ".." ? "climbs out of its folder with '..'" : "has an empty or '.' part";
      return false;
    }
    start = i + 1;
  }
  return true;
}

LabeledString PrintableContainedFileName(std::string_view name) {
  // Limits what a hostile name can put into an error message, in length and in control characters.
  constexpr size_t kShown = 200;
  std::string text(name.substr(0, kShown));
  for (char& ch : text) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) ch = '?';
  }
  if (name.size() > kShown) text += "...";
  return LabeledString(std::string_view(text));
}

bool HasBundleMainFilePrefix(std::string_view name) {
  // The substring is cut at the name's end, so a name shorter than the prefix simply compares
  // unequal.
  for (const char* prefix : {kLevelBundleMainPrefix, kAssetBundleMainPrefix, kShortBundleMainPrefix})
    if (name.substr(0, std::strlen(prefix)) == prefix) return true;
  return false;
}

bool ParseArchiveFileTable(const uint8_t* data, size_t size, uint32_t payloadSize,
                           std::vector<ArchiveFileTableEntry>& entries, LabeledString& error) {
  entries.clear();
  const uint8_t* cursor = data;
  const uint8_t* end = data + size;
  uint32_t count = 0;
  if (data == nullptr || !ReadBigEndianU32(cursor, end, count)) {
    error = "it holds no file count";
    return false;
  }
  // Each entry takes at least a NUL and two words.
  if (count > static_cast<size_t>(end - cursor) / 9) {
    // With 26 bytes left, 26 / 9 allows 2 entries, so a count of 3 is refused before memory is
    // reserved for it.
    error = FormatString("it lists %u files, more than its %zu bytes can hold", count,
                         static_cast<size_t>(end - cursor));
    return false;
  }
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ArchiveFileTableEntry entry;
    if (!ReadNulTerminatedText(end, entry.name, cursor) || !ReadBigEndianU32(cursor, end, entry.offset) ||
        !ReadBigEndianU32(cursor, end, entry.size)) {
      error = FormatString("it ends inside the entry of file %u of %u", i + 1, count);
      entries.clear();
      return false;
    }
    LabeledString reason;
    if (!IsAcceptableContainedFileName(entry.name.View(), reason)) {
      error = FormatString("the name of file %u, '%s', %s", i + 1, PrintableContainedFileName(entry.name.View()).CStr(),
                           reason.CStr());
      entries.clear();
      return false;
    }
    // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 ends at 0x100000010, which 32 bits would
    // wrap to 0x10 and let pass. A payloadSize of UINT32_MAX means the size is not known, and then
    // only the 32-bit limit holds.
    const uint64_t fileEnd = static_cast<uint64_t>(entry.offset) + entry.size;
    if (fileEnd > UINT32_MAX || (payloadSize != UINT32_MAX && fileEnd > payloadSize)) {
      error = FormatString("the file '%s' (bytes %u to %llu) lies outside the %u bytes of the payload",
                           entry.name.CStr(), entry.offset, static_cast<unsigned long long>(fileEnd), payloadSize);
      entries.clear();
      return false;
    }
    entries.push_back(std::move(entry));
  }
  const uint64_t tableEnd = static_cast<uint64_t>(cursor - data);
  // The set holds views into the entries' own names, so the entries must not be changed while
  // names are still being compared.
  std::set<std::string_view> names;
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  spans.reserve(entries.size());
  for (const ArchiveFileTableEntry& entry : entries) {
    if (!names.insert(entry.name.View()).second) {
      error = FormatString("the name '%s' is given to two files", PrintableContainedFileName(entry.name.View()).CStr());
      entries.clear();
      return false;
    }
    // An empty file occupies no bytes, so its offset may point into the table, and it takes no
    // part in the overlap check.
    if (entry.size != 0 && entry.offset < tableEnd) {
      error = FormatString("the file '%s' begins at byte %u, inside the %llu bytes of the table", entry.name.CStr(),
                           entry.offset, static_cast<unsigned long long>(tableEnd));
      entries.clear();
      return false;
    }
    // This 32-bit sum cannot wrap, since the first loop refused any end above UINT32_MAX.
    if (entry.size != 0) spans.emplace_back(entry.offset, entry.offset + entry.size);
  }
  std::sort(spans.begin(), spans.end());
  // Sorted by start, comparing neighbours is enough: if each span ends before the next begins, no
  // two overlap. 40 to 60 and 50 to 70 fail since 50 < 60; 40 to 60 and 60 to 70 only touch and
  // pass.
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) {
      error = FormatString("two files share payload bytes (from byte %u)", spans[i].first);
      entries.clear();
      return false;
    }
  }
  // The payload holds the table and the files, each file at a multiple of
  // 4: one that declares more bytes than that (a stream decoding to far
  // more than its files) disagrees with its own table.
  if (payloadSize != UINT32_MAX) {
    // Without overlaps the last span also has the greatest end. If that is 61, a payload of 64
    // passes as padding to a multiple of 4, and 65 is refused.
    const uint64_t filesEnd = std::max<uint64_t>(tableEnd, spans.empty() ? 0 : spans.back().second);
    if (static_cast<uint64_t>(payloadSize) > filesEnd + 3) {
      error = FormatString("its files end at byte %llu, but the payload declares %u bytes",
                           static_cast<unsigned long long>(filesEnd), payloadSize);
      entries.clear();
      return false;
    }
  }
  return true;
}

bool CheckArchiveDeclaredSizes(const ContentArchiveHeader& header, uint64_t decodedSize, LabeledString& error) {
  // UINT64_MAX stands for a stored size that is not known, which skips the test on stored bytes. A
  // plain archive stores what it decodes to; a compressed one with total 1000 and header 60 stores
  // 940. A total below the header size is not used, as the subtraction would wrap.
  uint64_t storedSize = UINT64_MAX;
  if (!header.compressed) {
    storedSize = decodedSize;
  } else if (header.version >= kArchiveVersionTotalSize && header.totalSize >= header.headerSize) {
    storedSize = header.totalSize - header.headerSize;
  }
  for (size_t i = 0; i < header.levels.size(); ++i) {
    const ContentArchiveLevel& level = header.levels[i];
    // A level's figure is compared with the whole payload and not added to those of other levels,
    // because it is an end position, not a length.
    if (level.unpackedBytes > decodedSize) {
      error = FormatString("level %zu ends at decoded byte %u, past the %llu bytes of the payload", i,
                           level.unpackedBytes, static_cast<unsigned long long>(decodedSize));
      return false;
    }
    if (storedSize != UINT64_MAX && level.payloadBytes > storedSize) {
      error = FormatString("level %zu needs %u stored bytes of a payload of %llu", i, level.payloadBytes,
                           static_cast<unsigned long long>(storedSize));
      return false;
    }
  }
  if (header.version >= kArchiveVersionFileTableSize && header.fileTableSize > decodedSize) {
    error = FormatString("the file table's %u bytes reach past the end of the %llu-byte payload", header.fileTableSize,
                         static_cast<unsigned long long>(decodedSize));
    return false;
  }
  return true;
}

}  // namespace orrery
