// What the bundle tests share: archives made by the content tool's writer
// from object-store files built from JSON descriptions (shaped like real
// content: a main file naming assets spread over several files, a level
// file), a capture of the reports raised meanwhile, and a producer that
// hands an archive to a streamed reader in pieces of random size from a
// thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "content/ContentBuilder.h"
#include "content/ContentBundles.h"
#include "core/log/Log.h"
#include "objectstore/content/BundleNames.h"
#include "objectstore/content/StreamedArchiveReader.h"

namespace orrery::bundle_test {

// Collects the error and warning reports raised on this thread while it
// lives.
class ReportCapture {
 public:
  ReportCapture() {
    static const bool added = [] {
      AddLogListener(&Listen);
      return true;
    }();
    (void)added;
    Current() = this;
  }
  ~ReportCapture() { Current() = nullptr; }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  const std::vector<std::string>& Errors() const { return errors_; }
  const std::vector<std::string>& Warnings() const { return warnings_; }
  bool ErrorsContain(const std::string& text) const { return Contains(errors_, text); }
  bool WarningsContain(const std::string& text) const { return Contains(warnings_, text); }
  std::string All() const {
    std::string text;
    for (const std::string& line : errors_) text += "error: " + line + "\n";
    for (const std::string& line : warnings_) text += "warning: " + line + "\n";
    return text;
  }

 private:
  static ReportCapture*& Current() {
    static thread_local ReportCapture* current = nullptr;
    return current;
  }
  static bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  static void Listen(LogMessageKind kind, const char* format, va_list arguments) {
    ReportCapture* capture = Current();
    if (capture == nullptr || (kind != kLogKindError && kind != kLogKindWarning)) return;
    char text[4096];
    std::vsnprintf(text, sizeof(text), format, arguments);
    (kind == kLogKindError ? capture->errors_ : capture->warnings_).push_back(text);
  }

  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
};

inline std::vector<uint8_t> BuildFile(const std::string& description) {
  std::vector<uint8_t> bytes;
  LabeledString error;
  EXPECT_TRUE(BuildObjectStoreBytesFromText(description, ContentBuildOverrides{}, bytes, error)) << error.CStr();
  return bytes;
}

inline std::vector<uint8_t> WriteArchive(const std::vector<BundleContainedFile>& files,
                                         const BundleWriteOptions& options) {
  std::vector<uint8_t> archive;
  LabeledString error;
  EXPECT_TRUE(WriteContentArchive(files, options, archive, error)) << error.CStr();
  return archive;
}

// Bytes that look like content without being any (for archives whose files
// are never opened): a deterministic mix of runs and noise, so that LZMA
// has something to do.
inline std::vector<uint8_t> MixedBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (size_t i = 0; i < size;) {
    const size_t run = 1 + random() % 300;
    const uint8_t value = static_cast<uint8_t>(random());
    const bool noisy = random() % 3 == 0;
    for (size_t j = 0; j < run && i < size; ++j, ++i) bytes[i] = noisy ? static_cast<uint8_t>(random()) : value;
  }
  return bytes;
}

// Hands the bytes to the reader in pieces of 1 to maxPiece bytes (random,
// from the seed) on a thread of its own, the last piece final.
inline std::thread FeedInPieces(StreamedArchiveReader* reader, const std::vector<uint8_t>& bytes, uint32_t seed,
                                size_t maxPiece) {
  return std::thread([reader, &bytes, seed, maxPiece] {
    std::mt19937 random(seed);
    size_t at = 0;
    while (at < bytes.size()) {
      const size_t piece = std::min(bytes.size() - at, 1 + random() % maxPiece);
      const bool last = at + piece == bytes.size();
      reader->AppendData(bytes.data() + at, static_cast<uint32_t>(piece), last);
      at += piece;
    }
    if (bytes.empty()) reader->AppendData(nullptr, 0, true);
  });
}

// The files a finished memory reader holds, in table order.
inline std::vector<BundleContainedFile> FilesOf(StreamedArchiveReader& reader) {
  std::vector<BundleContainedFile> files;
  for (const ArchiveFileEntry& entry : reader.CopyEntries()) {
    BundleContainedFile file;
    file.name = std::string(entry.name.View());
    for (uint32_t at = entry.start; at < entry.end; ++at)
      file.bytes.push_back((*entry.blockTable)[at / kArchiveBlockSize][at % kArchiveBlockSize]);
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace orrery::bundle_test
