/*
 * Walks a 7z archive held in memory once, front to back, through libarchive. Opening already reads
 * the first header, which waits in the pending members until NextEntry hands it out; later headers
 * come through Advance. Extract reads the entry NextEntry returned last, so it has to be called
 * before the next NextEntry. The bytes are not copied and must outlive the reader. The constructor
 * switches the calling thread's locale, so the reader must be destroyed on that same thread.
 */
#include "procedural/linker/ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

namespace orrery::linker {

std::u16string Utf8ToUtf16(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    uint32_t c = *p;
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    c = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    int k = 1;
    for (; k <= extra; ++k) {
      // The terminating NUL is no continuation byte, so a cut-off sequence ends here without
      // reading past the text.
      if ((p[k] & 0xC0) != 0x80) break;
      c = c << 6 | (p[k] & 0x3F);
    }
    static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    // Also refuses overlong forms: C0 80 would decode to 0, below the least value 0x80 for two
    // bytes. Skipping only k bytes lets the byte that broke a sequence start anew.
    if (k <= extra || c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);
      p += k;
      continue;
    }
    p += k;
    if (c >= 0x10000) {
      // 0x1F600 leaves 0xF600, which splits into D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

ArchiveReader::ArchiveReader(const uint8_t* bytes, size_t size) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 != static_cast<locale_t>(0)) {
    utf8Locale_ = utf8;
    previousLocale_ = uselocale(utf8);
  }
  archive_ = archive_read_new();
  if (archive_ == nullptr) return;
  archive_read_support_format_7zip(archive_);
  if (archive_read_open_memory(archive_, bytes, size) != ARCHIVE_OK) return;
  // The first header read takes in the archive's whole header database: a
  // damaged or foreign archive fails here, before anything is handed out.
  archive_entry* entry = nullptr;
  const int result = archive_read_next_header(archive_, &entry);
  // An archive without entries still counts as open; NextEntry then returns false at once.
  if (result == ARCHIVE_EOF) {
    open_ = true;
    return;
  }
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return;
  open_ = true;
  pending_ = true;
  pendingIsFile_ = archive_entry_filetype(entry) == AE_IFREG;
  pendingName_ = Utf8ToUtf16(archive_entry_pathname_utf8(entry));
}

ArchiveReader::~ArchiveReader() {
  if (archive_ != nullptr) archive_read_free(archive_);
  if (utf8Locale_ != nullptr) {
    // The old locale goes back first, because a locale still in use must not be freed.
    uselocale(static_cast<locale_t>(previousLocale_));
    freelocale(static_cast<locale_t>(utf8Locale_));
  }
}

bool ArchiveReader::Advance() {
  archive_entry* entry = nullptr;
  const int result = archive_read_next_header(archive_, &entry);
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) return false;
  pending_ = true;
  pendingIsFile_ = archive_entry_filetype(entry) == AE_IFREG;
  pendingName_ = Utf8ToUtf16(archive_entry_pathname_utf8(entry));
  return true;
}

bool ArchiveReader::NextEntry(std::u16string& name) {
  if (!open_) return false;
  for (;;) {
    if (!pending_ && !Advance()) return false;
    pending_ = false;
    if (pendingIsFile_) {
      name = pendingName_;
      return true;
    }
  }
}

bool ArchiveReader::Extract(std::vector<uint8_t>& out, uint64_t cap) {
  out.clear();
  if (!open_) return false;
  uint8_t buffer[65536];
  for (;;) {
    const la_ssize_t got = archive_read_data(archive_, buffer, sizeof buffer);
    if (got == 0) return true;
    // `out` never holds more than `cap`, so the difference cannot wrap: cap 100 with 60 held
    // refuses 41 more.
    if (got < 0 || static_cast<uint64_t>(got) > cap - out.size()) {
      out.clear();
      return false;
    }
    out.insert(out.end(), buffer, buffer + got);
  }
}

}  // namespace orrery::linker
