/*
 * Packs named files into one content archive and reads such archives back. Writing goes from a
 * file list to a payload (file table, then the files), through optional LZMA compression, to a
 * header put in front; when a folder holds no main file, one is built first from JSON dumps of the
 * other files. Reading hands the archive to the streamed reader and takes file bytes out of its
 * decoded blocks, so a reader must be released only after its entries have been used. The main
 * file has to come first in the list handed to the writer.
 */
#include "content/ContentBundles.h"

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "content/ContentBuilder.h"
#include "content/ContentDumper.h"
#include "content/ContentFiles.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"
#include "core/objects/ClassRegistry.h"
#include "core/text/FormatString.h"
#include "objectstore/ObjectWorldNames.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleNames.h"
#include "objectstore/content/StreamedArchiveReader.h"

namespace orrery {

namespace {

namespace fs = std::filesystem;

// BuildBundleMainFile compares this id for equality, so classes derived from it are not listed;
// the id below is tested through IsClassDerivedFrom instead.
constexpr int32_t kBundledEntityClassId = 1;
constexpr int32_t kBundledAssetClassId = 130;

// Puts the most significant byte first whatever the host's byte order: 0x01020304 is appended as
// 01 02 03 04. The header and the file table both use this order; the size field in CompressLzma
// runs the other way.
void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// The closing zero byte is the only mark of where the text ends, so a text takes its size plus 1
// bytes. The table size in WriteContentArchive counts on that.
void AppendText(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// The comparison is strict so that something must stand between folder and suffix: "levels/.level"
// has 13 characters, exactly 7 + 6, and is refused, while "levels/a.level" has 14 and passes. It
// also keeps the suffix position from wrapping below zero on short names. Case matters, and deeper
// folders under "levels/" are accepted.
bool IsLevelFileName(std::string_view name) {
  constexpr std::string_view kFolder = "levels/";
  constexpr std::string_view kSuffix = ".level";
  return name.size() > kFolder.size() + kSuffix.size() && name.substr(0, kFolder.size()) == kFolder &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// Writes 5 property bytes, the decoded size in 8 bytes, then the bare LZMA1 stream, replacing what
// `out` held. On failure `out` may be left with partial output, so callers must not use it then.
bool CompressLzma(const std::vector<uint8_t>& payload, uint32_t level, std::vector<uint8_t>& out,
                  LabeledString& error) {
  lzma_options_lzma options;
  // This liblzma call returns true when the preset is not supported, the reverse of the usual
  // sense.
  if (lzma_lzma_preset(&options, level)) {
    error = FormatString("the LZMA level %u is not one of 0 to 9", level);
    return false;
  }
  // liblzma finds the end of the chain by the LZMA_VLI_UNKNOWN entry. The filter points at
  // `options`, which must therefore stay alive while the encoder is set up.
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t properties[5] = {};
  if (lzma_properties_encode(filters, properties) != LZMA_OK) {
    error = "the LZMA properties cannot be written";
    return false;
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  // A raw encoder emits no header of its own, which is why the properties and the size are written
  // by hand in front of its output.
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
    error = "the LZMA encoder cannot be started";
    return false;
  }
  out.clear();
  out.insert(out.end(), properties, properties + 5);
  const uint64_t size = payload.size();
  // Least significant byte first: a payload of 300 bytes (0x12C) is stored as 2C 01 and six zero
  // bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  const size_t headerBytes = out.size();
  // The bound is only a first guess at the room needed; the loop below enlarges the buffer if it
  // runs out.
  out.resize(headerBytes + lzma_stream_buffer_bound(payload.size()) + 1024);
  stream.next_in = payload.data();
  stream.avail_in = payload.size();
  stream.next_out = out.data() + headerBytes;
  stream.avail_out = out.size() - headerBytes;
  lzma_ret result = LZMA_OK;
  // The input is complete from the start, so LZMA_FINISH is passed on each call. LZMA_OK means
  // there is more to write; LZMA_STREAM_END or an error code ends the loop.
  while (result == LZMA_OK) {
    result = lzma_code(&stream, LZMA_FINISH);
    if (result == LZMA_OK && stream.avail_out == 0) {
      // Resizing may move the buffer, so the output pointer is worked out again from the bytes
      // used, header included. With 2000 bytes full, `used` is 2000, the buffer becomes 4000 and
      // writing goes on at offset 2000 with 2000 free.
      const size_t used = out.size() - stream.avail_out;
      out.resize(out.size() * 2);
      stream.next_out = out.data() + used;
      stream.avail_out = out.size() - used;
    }
  }
  // `total_out` counts the encoder's own output, not the 13 bytes placed before it.
  const size_t written = headerBytes + static_cast<size_t>(stream.total_out);
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) {
    error = FormatString("the LZMA encoder failed (code %d)", static_cast<int>(result));
    return false;
  }
  out.resize(written);
  return true;
}

// The position in the list matters: the first entry is taken as the main file and must carry one
// of the three prefixes. An empty list is refused before `front()` is called.
bool CheckNames(const std::vector<BundleContainedFile>& files, LabeledString& error) {
  if (files.empty()) {
    error = "a bundle needs at least its main file";
    return false;
  }
  if (!HasBundleMainFilePrefix(files.front().name)) {
    error = FormatString("the main file '%s' must begin with '%s', '%s' or '%s'", files.front().name.c_str(),
                         kLevelBundleMainPrefix, kAssetBundleMainPrefix, kShortBundleMainPrefix);
    return false;
  }
  // Holds views into the names in `files`, not copies, which works because the list stays
  // unchanged during the check. Names that differ in case count as different.
  std::set<std::string_view> seen;
  for (const BundleContainedFile& file : files) {
    LabeledString reason;
    if (!IsAcceptableContainedFileName(file.name, reason)) {
      error = FormatString("the name '%s' %s", PrintableContainedFileName(file.name).CStr(), reason.CStr());
      return false;
    }
    if (!seen.insert(file.name).second) {
      error = FormatString("the name '%s' is given twice", file.name.c_str());
      return false;
    }
  }
  return true;
}

// The files of a payload whose bytes are read through `read`.
template <class Read>
bool CopyFiles(const std::vector<ArchiveFileEntry>& entries, Read read, std::vector<BundleContainedFile>& files) {
  files.clear();
  for (const ArchiveFileEntry& entry : entries) {
    BundleContainedFile file;
    file.name = std::string(entry.name.View());
    // `end` is one past the last byte. The buffer gets its full size before `read` runs because
    // the callback copies straight into it; if `read` fails, `files` keeps the entries copied so
    // far.
    file.bytes.resize(entry.end - entry.start);
    if (!read(entry, file.bytes)) return false;
    files.push_back(std::move(file));
  }
  return true;
}

}  // namespace

// `archive` is assigned only at the very end, so a refused request leaves it as it was.
bool WriteContentArchive(const std::vector<BundleContainedFile>& files, const BundleWriteOptions& options,
                         std::vector<uint8_t>& archive, LabeledString& error) {
  if (!CheckNames(files, error)) return false;
  if (options.version < 1 || options.version > kArchiveNewestVersion) {
    error = FormatString("the format version %u is not one of 1 to %u", options.version, kArchiveNewestVersion);
    return false;
  }
  if (!options.compressed && options.version < kArchiveVersionTotalSize) {
    error = "a plain archive of version 1 carries no payload size, and no player could read it";
    return false;
  }
  // A level needs at least one file of its own. With 2 files and 3 levels, the first group's last
  // index would be 1 * 2 / 3 - 1, which wraps below zero; zero levels would divide by zero.
  if (options.levels < 1 || options.levels > files.size()) {
    error = FormatString("%u levels cannot be made of %zu files", options.levels, files.size());
    return false;
  }
  // The payload: the file table, then each file at a multiple of 4.
  uint64_t tableSize = 4;
  // Each entry is the name, its zero byte, and two words for offset and size; the 4 at the start
  // is the file count. One file named "a" gives 4 + 1 + 1 + 8 = 14. This sum must match what is
  // appended to the payload below, since the file offsets are built on it.
  for (const BundleContainedFile& file : files) tableSize += file.name.size() + 1 + 8;
  if (tableSize > kArchiveBlockSize) {
    error = FormatString("the file table takes %llu bytes; the player reads at most %u",
                         static_cast<unsigned long long>(tableSize), kArchiveBlockSize);
    return false;
  }
  std::vector<uint64_t> offsets;
  uint64_t position = tableSize;
  for (const BundleContainedFile& file : files) {
    // Rounds up to the next multiple of 4. After a 14-byte table the first file starts at 16; if
    // it holds 5 bytes it ends at 21 and the next starts at 24. Offsets count from the start of
    // the decoded payload, not of the archive.
    position = (position + 3) & ~uint64_t{3};
    offsets.push_back(position);
    position += file.bytes.size();
  }
  // Tested before the payload is allocated and before the offsets are narrowed to 32 bits.
  if (position > kArchiveStreamPayloadLimit) {
    error = FormatString("the payload of %llu bytes is larger than a player reads (%u)",
                         static_cast<unsigned long long>(position), kArchiveStreamPayloadLimit);
    return false;
  }
  std::vector<uint8_t> payload;
  payload.reserve(static_cast<size_t>(position));
  AppendWord(payload, static_cast<uint32_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    AppendText(payload, files[i].name);
    AppendWord(payload, static_cast<uint32_t>(offsets[i]));
    AppendWord(payload, static_cast<uint32_t>(files[i].bytes.size()));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    // Fills the gap before the file with zeros. It never cuts bytes off, because each offset lies
    // at or after the end of what has been appended.
    payload.resize(static_cast<size_t>(offsets[i]), 0);
    payload.insert(payload.end(), files[i].bytes.begin(), files[i].bytes.end());
  }

  std::vector<uint8_t> stored;
  if (options.compressed) {
    if (!CompressLzma(payload, options.lzmaLevel, stored, error)) return false;
  } else {
    stored = payload;
  }

  // Levels: groups of files in table order; a level is complete once the
  // last file of its group is.
  std::vector<ContentArchiveLevel> levels(options.levels);
  // The figures are cumulative: each level's counts run from the start of the payload to the end
  // of its last file, not from the level before.
  for (uint32_t k = 0; k < options.levels; ++k) {
    // Integer division spreads the files over the levels. For 5 files in 2 levels the last indexes
    // are 1 * 5 / 2 - 1 = 1 and 2 * 5 / 2 - 1 = 4, so the groups hold 2 and 3 files.
    const size_t last = (static_cast<size_t>(k) + 1) * files.size() / options.levels - 1;
    const uint64_t unpacked = k + 1 == options.levels ? payload.size() : offsets[last] + files[last].bytes.size();
    levels[k].unpackedBytes = static_cast<uint32_t>(unpacked);
    // Compressed bytes are not in step with decoded ones: a proportional
    // estimate, exact for the last level.
    const uint64_t needed = options.compressed && !payload.empty()
                                ? (k + 1 == options.levels ? stored.size()
                                                           : (stored.size() * unpacked + payload.size() - 1) /
                                                                 payload.size())
                                : unpacked;
    // The estimate is rounded up: with 401 stored bytes for a payload of 1000, a level ending at
    // decoded byte 300 gets (401 * 300 + 999) / 1000 = 121. In a plain archive both figures are
    // the same.
    levels[k].payloadBytes = static_cast<uint32_t>(needed);
  }

  std::vector<uint8_t> header;
  AppendText(header, options.compressed ? kCompressedArchiveSignature : kPlainArchiveSignature);
  AppendWord(header, options.version);
  AppendText(header, kArchiveWriterTextA);
  AppendText(header, kArchiveWriterTextB);
  AppendWord(header, 0);  // reserved
  // The header stores its own size, so its length is worked out before the remaining words are
  // written. The three fours are the header size and the two level counts, and each level adds two
  // words. Any word added below must be counted here too, or the padding and the payload position
  // go wrong.
  const uint64_t wordsEnd = header.size() + 4 + 4 + 4 + 8ull * options.levels +
                            (options.version >= kArchiveVersionTotalSize ? 4 : 0) +
                            (options.version >= kArchiveVersionFileTableSize ? 4 : 0);
  // Objects are read with their fields aligned to 4 in the whole file, so
  // the payload (and with it every contained file) starts at a multiple of
  // 4 both in the archive and in its decoded payload.
  const uint64_t headerSize = (wordsEnd + 3) & ~uint64_t{3};
  // Counts the padded header as well. If the words end at byte 58, the header takes 60 and the
  // payload starts there.
  const uint64_t totalSize = headerSize + stored.size();
  if (totalSize > UINT32_MAX) {
    error = "the archive would be larger than 4 GB";
    return false;
  }
  AppendWord(header, static_cast<uint32_t>(headerSize));
  AppendWord(header, options.levels);  // every level is required
  AppendWord(header, options.levels);
  for (const ContentArchiveLevel& level : levels) {
    AppendWord(header, level.payloadBytes);
    AppendWord(header, level.unpackedBytes);
  }
  // These two words exist only from certain versions on, and their order is fixed: total size
  // first, then table size.
  if (options.version >= kArchiveVersionTotalSize) AppendWord(header, static_cast<uint32_t>(totalSize));
  if (options.version >= kArchiveVersionFileTableSize) AppendWord(header, static_cast<uint32_t>(tableSize));
  // Adds the zero padding, at most 3 bytes, up to the size already written in the header.
  header.resize(static_cast<size_t>(headerSize), 0);
  archive = std::move(header);
  archive.insert(archive.end(), stored.begin(), stored.end());
  return true;
}

namespace {

// The file's bytes handed to the player's own streamed reader (without a
// thread) a piece at a time, so the archive is never held whole; the reader
// runs every check the player runs and decodes into its memory blocks (at
// most the player's memory limit). Null with `error` when the file cannot
// be read or the reader refuses the archive. The caller releases it.
StreamedArchiveReader* ReadArchiveFile(const std::string& path, LabeledString& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = FormatString("cannot open '%s'", path.c_str());
    return nullptr;
  }
  StreamedArchiveReader* reader = StreamedArchiveReader::ConstructWithoutThread(nullptr, 0, 0);
  // This reference is given back by the Release at the end of this function on failure, or by the
  // caller on success.
  reader->Retain();
  std::vector<uint8_t> piece(kArchiveChunkSize);
  uint64_t total = 0;
  bool readError = false;
  for (;;) {
    const size_t got = std::fread(piece.data(), 1, piece.size(), file);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    if (got == 0) {
      readError = std::ferror(file) != 0;
      break;
    }
    total += got;
    // Larger files are reported as unreadable, which keeps the running total within 32 bits.
    if (total > UINT32_MAX) {
      readError = true;
      break;
    }
    reader->AppendData(piece.data(), static_cast<uint32_t>(got), false);
    // A refused archive is not read further.
    if (reader->HasFailed()) break;
  }
  std::fclose(file);
  // An empty last piece marks the end of the input, as the loop passes `false` with each piece.
  // The reader's state is asked for only after WaitUntilConsumed.
  reader->AppendData(nullptr, 0, true);
  reader->WaitUntilConsumed();
  // A disk error is reported ahead of the reader's own complaint, because input cut short can make
  // the reader fail as well.
  if (readError) {
    error = FormatString("cannot read '%s'", path.c_str());
  } else if (reader->HasFailed()) {
    error = reader->GetErrorText();
  } else if (!reader->IsFinished() || reader->GetStage() == nullptr || !reader->GetStage()->IsMemoryKind()) {
    error = "it ended before its payload";
  } else {
    return reader;
  }
  reader->Release();
  return nullptr;
}

// Calls `visit` with each piece of the entry's bytes, straight from the
// reader's blocks (nothing is copied); false when a block is missing.
template <class Visit>
bool VisitEntryBytes(const ArchiveFileEntry& entry, Visit visit) {
  // `start` and `end` are offsets in the decoded payload, which lies in separate blocks of
  // kArchiveBlockSize bytes. An entry of 30 bytes that starts 10 bytes before a block's end is
  // visited as pieces of 10 and 20. An empty entry makes no call to `visit` and returns true.
  for (uint32_t at = entry.start; at < entry.end;) {
    const uint32_t block = at / kArchiveBlockSize;
    const uint32_t within = at % kArchiveBlockSize;
    const uint32_t count = std::min(entry.end - at, kArchiveBlockSize - within);
    if (entry.blockTable == nullptr || block >= entry.blockTable->size() || (*entry.blockTable)[block] == nullptr)
      return false;
    // The visitor can stop the walk by returning false, and the caller cannot tell that from a
    // missing block.
    if (!visit((*entry.blockTable)[block] + within, count)) return false;
    at += count;
  }
  return true;
}

}  // namespace

bool ReadContentArchive(const std::vector<uint8_t>& archive, ContentArchiveHeader& header,
                        std::vector<BundleContainedFile>& files, LabeledString& error) {
  const uint8_t* cursor = archive.data();
  // Parsed separately first to fill the caller's `header` and to tell a cut-off header from bytes
  // of another kind.
  const int32_t result = ParseContentArchiveHeader(header, cursor, archive.data() + archive.size());
  if (result != kArchiveHeaderComplete) {
    error = result == kArchiveHeaderIncomplete ? "it ends inside its header" : "it is not a content archive";
    return false;
  }
  // Every archive goes through the player's own streamed reader (here
  // without a thread: the archive is all there), so the tool accepts
  // exactly what the player accepts.
  StreamedArchiveReader* reader = StreamedArchiveReader::ConstructWithoutThread(nullptr, 0, 0);
  reader->Retain();
  // The count is 32 bits wide, so a larger size is held at UINT32_MAX instead of wrapping round to
  // a small number.
  reader->AppendData(archive.data(), static_cast<uint32_t>(std::min<size_t>(archive.size(), UINT32_MAX)), true);
  reader->WaitUntilConsumed();
  bool ok = !reader->HasFailed();
  if (!ok) {
    error = reader->GetErrorText();
  } else {
    const std::vector<ArchiveFileEntry> entries = reader->CopyEntries();
    ok = CopyFiles(
        entries,
        [](const ArchiveFileEntry& entry, std::vector<uint8_t>& bytes) {
          // Starts again at zero for each entry. The pieces add up to `end - start`, the size
          // CopyFiles has given the buffer.
          size_t at = 0;
          return VisitEntryBytes(entry, [&](const uint8_t* piece, uint32_t count) {
            std::memcpy(bytes.data() + at, piece, count);
            at += count;
            return true;
          });
        },
        files);
    if (!ok) error = "its files reach past its payload";
  }
  // Comes after CopyFiles because the entries point into the reader's blocks.
  reader->Release();
  return ok;
}

// Makes a store with a single BundleAsset whose container maps lower-case names to objects in the
// other files. It dumps each non-level file to JSON, picks the named objects, and hands a
// description of the result to BuildObjectStoreBytes.
bool BuildBundleMainFile(const std::vector<BundleContainedFile>& files, const std::string& bundleName,
                         std::vector<uint8_t>& bytes, LabeledString& error) {
  ContentJson description;
  ContentJson externalFiles = ContentJson::array();
  // The sort key is kept beside each entry so that sorting compares plain strings without looking
  // into the JSON.
  std::vector<std::pair<std::string, ContentJson>> container;
  for (const BundleContainedFile& file : files) {
    // Level files are listed here too, though their objects are not put in the container.
    externalFiles.push_back(ContentJson{{"path", file.name}});
    if (IsLevelFileName(file.name)) continue;
    std::string text;
    LabeledString dumpError;
    DumpObjectStoreBytes(file.bytes.data(), file.bytes.size(), LabeledString(std::string_view(file.name)), text,
                         dumpError);
    // Only an empty dump counts as failure; when some text came out, `dumpError` is not looked at.
    if (text.empty()) {
      error = FormatString("'%s' is not an object-store file: %s", file.name.c_str(), dumpError.CStr());
      return false;
    }
    // With these arguments a syntax error yields a discarded value instead of an exception. Such a
    // file adds nothing to the container but stays among the external files.
    const ContentJson dump = ContentJson::parse(text, nullptr, false);
    if (dump.is_discarded() || !dump.contains("objects")) continue;
    for (const ContentJson& object : dump["objects"]) {
      // An object without a class id gets -1 and is passed over below.
      const int32_t classId = object.value("classId", -1);
      if (classId < 0 || !(classId == kBundledEntityClassId || IsClassDerivedFrom(classId, kBundledAssetClassId))) continue;
      // The tests run from the outside in because `[]` on a const JSON object requires the key to
      // exist.
      if (!object.contains("fields") || !object["fields"].contains("name") || !object["fields"]["name"].is_string())
        continue;
      const std::string name = object["fields"]["name"].get<std::string>();
      if (name.empty()) continue;
      // The object is addressed by file name and local id, and the file name is the same text as
      // its path in `externalFiles`.
      ContentJson entry = {{"first", std::string(LowerCaseAsciiName(name).View())},
                           {"second",
                            {{"preloadIndex", 0},
                             {"preloadSize", 0},
                             {"asset", {{"file", file.name}, {"localId", object.value("localId", 0)}}}}}};
      container.emplace_back(std::string(LowerCaseAsciiName(name).View()), std::move(entry));
    }
  }
  // Two objects whose names differ only in case get the same key and both stay; a stable sort
  // keeps them in file order, then dump order.
  std::stable_sort(container.begin(), container.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ContentJson entries = ContentJson::array();
  for (auto& item : container) entries.push_back(std::move(item.second));
  description["externalFiles"] = std::move(externalFiles);
  // The explicit array call keeps the single object inside a list, which "objects" must be.
  description["objects"] = ContentJson::array(
      {{{"localId", 1}, {"class", "BundleAsset"}, {"fields", {{"name", bundleName}, {"container", std::move(entries)}}}}});
  // Default overrides leave the read-back check switched on, so a main file that does not read
  // back as described is an error here.
  return BuildObjectStoreBytes(description, ContentBuildOverrides{}, bytes, error);
}

bool PackBundleFolder(const std::string& folder, const std::string& output, const BundleWriteOptions& options,
                      const std::string& mainName, LabeledString& error) {
  std::error_code code;
  if (!fs::is_directory(folder, code)) {
    error = FormatString("'%s' is not a folder", folder.c_str());
    return false;
  }
  std::vector<BundleContainedFile> files;
  // With an error code the iterator does not throw; a failed advance ends the loop just as the
  // last entry does, so `code` has to be tested afterwards.
  for (fs::recursive_directory_iterator it(folder, code), end; it != end && !code; it.increment(code)) {
    if (!it->is_regular_file(code)) continue;
    BundleContainedFile file;
    // Stored relative to the folder and with forward slashes on any platform, the form
    // IsLevelFileName and the main file test look for.
    file.name = fs::relative(it->path(), folder, code).generic_string();
    LabeledString readError;
    if (!ReadContentFile(LabeledString(std::string_view(it->path().string())), file.bytes, readError)) {
      error = readError;
      return false;
    }
    files.push_back(std::move(file));
  }
  if (code) {
    error = FormatString("the folder '%s' cannot be read: %s", folder.c_str(), code.message().c_str());
    return false;
  }
  // Directory iteration has no set order; sorting makes the order in the archive depend on the
  // names alone.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // The main file: named, found at the top of the folder, or made.
  auto isMain = [&](const BundleContainedFile& file) {
    // A given name is compared with the whole relative path, so it may lie in a subfolder. It must
    // still have a main file prefix, which WriteContentArchive checks.
    if (!mainName.empty()) return file.name == mainName;
    return file.name.find('/') == std::string::npos && HasBundleMainFilePrefix(file.name);
  };
  const size_t mains = static_cast<size_t>(std::count_if(files.begin(), files.end(), isMain));
  if (mains > 1) {
    error = FormatString("the folder '%s' holds more than one main file; name one with --main", folder.c_str());
    return false;
  }
  if (mains == 0 && !mainName.empty()) {
    error = FormatString("the folder '%s' holds no file '%s'", folder.c_str(), mainName.c_str());
    return false;
  }
  if (mains == 1) {
    // Brings the main file to the front, where CheckNames expects it, and keeps the others in
    // sorted order.
    std::stable_partition(files.begin(), files.end(), isMain);
  } else {
    // For an output of "out/doors.bundle" the stem is "doors"; it ends the main file's name and
    // also becomes the bundle's name inside it.
    const std::string stem = fs::path(output).stem().string();
    const bool hasLevels =
        std::any_of(files.begin(), files.end(), [](const auto& file) { return IsLevelFileName(file.name); });
    BundleContainedFile main;
    main.name = std::string(hasLevels ? kLevelBundleMainPrefix : kAssetBundleMainPrefix) + stem;
    // Built before it is inserted, so the main file does not list itself as an external file.
    if (!BuildBundleMainFile(files, stem, main.bytes, error)) return false;
    files.insert(files.begin(), std::move(main));
  }
  std::vector<uint8_t> archive;
  if (!WriteContentArchive(files, options, archive, error)) return false;
  return WriteContentFile(LabeledString(std::string_view(output)), archive.data(), archive.size(), error);
}

// The archive is decoded in full before anything is listed, so one that is damaged past its table
// gives an error, not a partial list.
bool ListBundle(const std::string& path, std::string& text, LabeledString& error) {
  StreamedArchiveReader* reader = ReadArchiveFile(path, error);
  if (reader == nullptr) {
    error = FormatString("'%s' cannot be read: %s", path.c_str(), error.CStr());
    return false;
  }
  // The reference may point into the reader, so the reader is released after the last use of it.
  const ContentArchiveHeader& header = reader->GetHeader();
  text = FormatString("%s archive, version %u, header %u bytes, total %u bytes, %u of %zu levels required\n",
                      header.compressed ? "LZMA" : "plain", header.version, header.headerSize, header.totalSize,
                      header.requiredLevels, header.levels.size())
             .CStr();
  for (size_t i = 0; i < header.levels.size(); ++i) {
    text += FormatString("level %zu: %u payload bytes, %u decoded bytes\n", i, header.levels[i].payloadBytes,
                         header.levels[i].unpackedBytes)
                .CStr();
  }
  // Names and sizes come from the table; no file is copied.
  for (const ArchiveFileEntry& entry : reader->CopyEntries())
    text += FormatString("%10u  %s\n", entry.end - entry.start, entry.name.CStr()).CStr();
  reader->Release();
  return true;
}

// Stops at the first entry that fails; files finished before that stay in the folder.
bool UnpackBundle(const std::string& path, const std::string& folder, LabeledString& error) {
  StreamedArchiveReader* reader = ReadArchiveFile(path, error);
  if (reader == nullptr) {
    error = FormatString("'%s' cannot be read: %s", path.c_str(), error.CStr());
    return false;
  }
  bool ok = true;
  for (const ArchiveFileEntry& entry : reader->CopyEntries()) {
    const std::string name(entry.name.View());
    // The reader has refused absolute names, '..' and control characters
    // already; checked again here, where a name becomes a path.
    LabeledString reason;
    if (!IsAcceptableContainedFileName(name, reason)) {
      error = FormatString("the name '%s' %s", PrintableContainedFileName(name).CStr(), reason.CStr());
      ok = false;
      break;
    }
    const fs::path target = fs::path(folder) / fs::path(name);
    std::error_code code;
    // Folders that exist already are not an error.
    fs::create_directories(target.parent_path(), code);
    if (code) {
      error = FormatString("the folder of '%s' cannot be made: %s", target.string().c_str(), code.message().c_str());
      ok = false;
      break;
    }
    // Written from the reader's blocks a piece at a time into a temporary
    // file that is renamed once whole.
    const std::string temporary = target.string() + ".writing";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    // When the file could not be opened, the walk is skipped. An empty entry still succeeds and
    // leaves an empty file.
    bool written = out != nullptr && VisitEntryBytes(entry, [&](const uint8_t* piece, uint32_t count) {
                     return std::fwrite(piece, 1, count, out) == count;
                   });
    // Closing writes out what is still buffered, so a full disk may show up only here. It has to
    // happen before the rename, or an incomplete file could take the final name.
    if (out != nullptr && std::fclose(out) != 0) written = false;
    if (!written || std::rename(temporary.c_str(), target.string().c_str()) != 0) {
      std::remove(temporary.c_str());
      error = FormatString("cannot write '%s'", target.string().c_str());
      ok = false;
      break;
    }
  }
  // Failures inside the loop use `break` rather than `return` so that they pass through this
  // release.
  reader->Release();
  return ok;
}

}  // namespace orrery
