// What the particle tests share: a stored record's bytes in each archive
// kind (native, byte-swapped, read by name), the remap walk, and the
// capture of error reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "content/StoredValueCodec.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ArchiveTestSupport.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/log/Log.h"

namespace orrery::particle_test {

using archive_test::ReadRecord;
using archive_test::VectorPageSource;
using archive_test::WriteRecord;

enum class ReadKind { kNative, kSwapped, kNamed };
inline constexpr ReadKind kAllReadKinds[] = {ReadKind::kNative, ReadKind::kSwapped, ReadKind::kNamed};
inline const char* ReadKindName(ReadKind kind) {
  switch (kind) {
    case ReadKind::kNative: return "Native";
    case ReadKind::kSwapped: return "Swapped";
    case ReadKind::kNamed: return "Named";
  }
  return "?";
}

// The big-endian form of a record's native bytes, turned by its layout.
template <class T>
std::vector<uint8_t> SwappedRecordBytes(T& value, const char* typeName) {
  FieldLayoutNode layout;
  BuildFieldLayoutOf(value, typeName, layout, 0);
  std::vector<uint8_t> bytes = WriteRecord(value);
  LabeledString error;
  EXPECT_TRUE(SwapStoredBytes(layout, bytes.data(), bytes.size(), 0, true, error)) << error.CStr();
  return bytes;
}

// Reads `bytes` laid out as `stored` describes into `target` by name.
template <class Stored, class T>
uint32_t ReadNamedRecord(Stored& stored, const char* typeName, const std::vector<uint8_t>& bytes, T& target,
                         uint32_t flags = 0) {
  NamedFieldReader::RegisterPrimitiveConverters();
  FieldLayoutNode layout;
  BuildFieldLayoutOf(stored, typeName, layout, 0);
  VectorPageSource source(bytes, 64);
  NamedFieldReader reader;
  reader.Init(&layout, 0, static_cast<uint32_t>(bytes.size()), flags);
  reader.Open(source);
  EXPECT_NE(reader.BeginField(kRootFieldName, typeName, nullptr), NamedFieldReader::kFieldAbsent);
  target.Transfer(reader);
  reader.EndField();
  return reader.Close();
}

// Writes `value` and reads it back into `target` through the given kind;
// the bytes consumed.
template <class T>
uint32_t ReadBack(T& value, T& target, ReadKind kind) {
  const char* typeName = T::kStoredTypeName;
  switch (kind) {
    case ReadKind::kNative:
      return ReadRecord<BinaryObjectReader>(WriteRecord(value), target);
    case ReadKind::kSwapped:
      return ReadRecord<SwappedBinaryObjectReader>(SwappedRecordBytes(value, typeName), target, kArchiveSwapped);
    case ReadKind::kNamed:
      return ReadNamedRecord(value, typeName, WriteRecord(value), target);
  }
  return 0;
}

// Runs the reference-remap walk over a record (no references inside).
template <class T>
void RemapRecord(T& value) {
  ReferenceRemapper remapper(0, true);
  value.Transfer(remapper);
}

// Collects the error and warning reports raised while it lives.
class ReportCapture {
 public:
  ReportCapture() {
    Messages().clear();
    AddLogListener(&Listen);
  }
  ~ReportCapture() { RemoveLogListener(&Listen); }
  const std::vector<std::string>& All() const { return Messages(); }
  size_t CountContaining(const std::string& text) const {
    size_t n = 0;
    for (const std::string& message : Messages()) n += message.find(text) != std::string::npos;
    return n;
  }

 private:
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  static void Listen(LogMessageKind, const char* format, va_list args) {
    char text[2048];
    va_list copy;
    va_copy(copy, args);
    vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    Messages().push_back(text);
  }
};

}  // namespace orrery::particle_test
