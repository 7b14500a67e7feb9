// Shared helpers of the archive tests: a byte-vector page source with small
// blocks that counts its mappings, round trips through the binary kinds,
// and a listener that counts error reports.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/PageProviders.h"

namespace orrery::archive_test {

// A source over a byte vector with a chosen block size.
class VectorPageSource final : public ArchivePageSource {
 public:
  VectorPageSource(std::vector<uint8_t> bytes, uint32_t blockSize) : bytes_(std::move(bytes)), blockSize_(blockSize) {}

  bool ReadDirect(void* destination, uint32_t position, uint32_t count) override {
    ++directReads;
    if (static_cast<uint64_t>(position) + count > bytes_.size()) return false;
    std::memcpy(destination, bytes_.data() + position, count);
    return true;
  }
  void MapBlock(int32_t blockIndex, const uint8_t*& start, const uint8_t*& end) override {
    ++mapped;
    start = end = nullptr;
    const uint64_t base = static_cast<uint64_t>(blockIndex) * blockSize_;
    if (blockIndex < 0 || base >= bytes_.size()) return;
    start = bytes_.data() + base;
    end = start + std::min<uint64_t>(blockSize_, bytes_.size() - base);
  }
  void UnmapBlock(int32_t) override { --mapped; }
  uint32_t GetBlockSize() const override { return blockSize_; }
  void GetPathText(LabeledString& text) const override { text = "test-source"; }
  uint32_t GetLength() const override { return static_cast<uint32_t>(bytes_.size()); }

  int mapped = 0;
  int directReads = 0;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t blockSize_;
};

// Counts error reports while alive.
class ErrorCounter {
 public:
  ErrorCounter() {
    Count() = 0;
    AddLogListener(&Listen);
  }
  ~ErrorCounter() { RemoveLogListener(&Listen); }
  int Errors() const { return Count(); }

 private:
  static int& Count() {
    static int count = 0;
    return count;
  }
  static void Listen(LogMessageKind kind, const char*, va_list) {
    if (kind == kLogKindError) ++Count();
  }
};

inline std::vector<uint8_t> ToVector(const ArchiveByteArray& array) {
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Size());
}

// The binary form of a record written with the given flags.
template <class T>
std::vector<uint8_t> WriteRecord(T& value, uint32_t flags = 0) {
  ArchiveByteArray array;
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(flags);
  writer.Open(sink);
  value.Transfer(writer);
  writer.Close();
  return ToVector(array);
}

// Reads a record from bytes through the native or the swapped reader;
// returns the number of bytes consumed.
template <class Reader, class T>
uint32_t ReadRecord(const std::vector<uint8_t>& bytes, T& value, uint32_t flags = 0, uint32_t blockSize = 256) {
  VectorPageSource source(bytes, blockSize);
  Reader reader(flags);
  reader.Open(source, 0, static_cast<uint32_t>(bytes.size()));
  value.Transfer(reader);
  return reader.Close();
}

// Appends one value in native or reversed byte order.
template <class T>
void Put(std::vector<uint8_t>& out, T value, bool swapped = false) {
  if (swapped) ByteSwapInPlace(value);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace orrery::archive_test
