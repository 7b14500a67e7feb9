/*
 * Packs named byte blocks into a 7z archive held in memory. BuildMaterialArchive takes libarchive
 * through its order of calls: format and options, open, folder headers, file headers with their
 * data, close, free. Collect receives the encoded bytes on the way and appends them to the
 * caller's vector. One success flag carries a failure through the later steps, and the vector is
 * emptied at the end if it was lost.
 */
#include "content/MaterialArchiveWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <set>

namespace orrery::content {

namespace {

// Returning the full size tells libarchive that the whole block was taken.
la_ssize_t Collect(struct archive*, void* sink, const void* bytes, size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(sink);
  const auto* from = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), from, from + size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

bool BuildMaterialArchive(const std::vector<ArchiveEntryDescription>& entries, ArchiveCompression compression,
                          std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  // libarchive converts names to the archive's UTF-16 through the thread's
  // locale: write in a UTF-8 one.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // uselocale affects the calling thread alone and returns the locale to go back to. If C.UTF-8
  // can't be made, both values stay zero and the thread's locale is left as it was.
  locale_t previous = utf8 != static_cast<locale_t>(0) ? uselocale(utf8) : static_cast<locale_t>(0);
  struct LocaleBack {
    locale_t utf8, previous;
    // Runs on every return below. The old locale is put back first, because a locale still in use
    // must not be freed.
    ~LocaleBack() {
      if (utf8 != static_cast<locale_t>(0)) {
        uselocale(previous);
        freelocale(utf8);
      }
    }
  } back{utf8, previous};
  struct archive* writer = archive_write_new();
  if (writer == nullptr) {
    error = "no archive writer";
    return false;
  }
  bool ok = archive_write_set_format_7zip(writer) == ARCHIVE_OK;
  const char* method = compression == ArchiveCompression::kLzma2 ? "lzma2"
                       : compression == ArchiveCompression::kLzma1 ? "lzma1" : "store";
  ok = ok && archive_write_set_format_option(writer, "7zip", "compression", method) == ARCHIVE_OK;
  // A last block of one byte keeps libarchive from padding the end of the archive.
  ok = ok && archive_write_set_bytes_in_last_block(writer, 1) == ARCHIVE_OK;
  ok = ok && archive_write_open(writer, &out, nullptr, Collect, nullptr) == ARCHIVE_OK;
  // Folders of the entries first, each once, as a 7z archive lists them.
  std::set<std::string> folders;
  for (const ArchiveEntryDescription& entry : entries) {
    // "a/b/c.png" yields "a", then "a/b", so a parent is listed before its child.
    for (size_t slash = entry.name.find('/'); ok && slash != std::string::npos;
         slash = entry.name.find('/', slash + 1)) {
      const std::string folder = entry.name.substr(0, slash);
      if (!folders.insert(folder).second) continue;
      archive_entry* record = archive_entry_new();
      archive_entry_set_pathname_utf8(record, folder.c_str());
      archive_entry_set_filetype(record, AE_IFDIR);
      archive_entry_set_perm(record, 0755);
      ok = archive_write_header(writer, record) == ARCHIVE_OK;
      archive_entry_free(record);
    }
  }
  for (const ArchiveEntryDescription& entry : entries) {
    if (!ok) break;
    archive_entry* record = archive_entry_new();
    archive_entry_set_pathname_utf8(record, entry.name.c_str());
    archive_entry_set_filetype(record, AE_IFREG);
    archive_entry_set_perm(record, 0644);
    archive_entry_set_size(record, static_cast<la_int64_t>(entry.bytes.size()));
    ok = archive_write_header(writer, record) == ARCHIVE_OK;
    // An empty entry is its header alone. A short write counts as a failure, since the header has
    // already promised the size.
    if (ok && !entry.bytes.empty()) {
      ok = archive_write_data(writer, entry.bytes.data(), entry.bytes.size()) ==
           static_cast<la_ssize_t>(entry.bytes.size());
    }
    archive_entry_free(record);
    if (!ok) error = "entry " + entry.name + ": " + (archive_error_string(writer) ? archive_error_string(writer) : "");
  }
  // Close stands left of the && so that it runs even after a failure; it also writes out what the
  // 7z format holds back until the end, so it can fail by itself.
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  // Keeps an entry's more exact message, and copies libarchive's text before the writer that owns
  // it is freed.
  if (!ok && error.empty()) error = archive_error_string(writer) ? archive_error_string(writer) : "archive refused";
  archive_write_free(writer);
  if (!ok) out.clear();
  return ok;
}

}  // namespace orrery::content
