// Stored object bytes as JSON, walked by a field layout exactly as the named
// reader steps over them: a fixed-size node takes its byte size, an array
// node its count and elements, any other node its children in order, and a
// node marked align-after ends on a multiple of 4 (counted from the start of
// the file, so an object's absolute start matters).
//
// JSON forms of stored values:
//   numbers       JSON numbers; floats that JSON cannot hold as "nan", "inf", "-inf"
//   Bool          true / false (another stored byte as its number)
//   strings       JSON strings (Char elements)
//   byte arrays   hex strings (UInt8 and Int8 elements; arrays of numbers are read too)
//   other arrays  JSON arrays
//   references    null, {"localId": n}, {"file": "path", "localId": n} (or "fileIndex": k)
//   records       JSON objects keyed by field name
//   anything else hex strings of its bytes
//
// The decoder reads bytes from outside: every count is checked against the
// bytes that remain and the whole walk is bounded by the object's size.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/text/LabeledString.h"
#include "core/archive/FieldLayoutNode.h"
#include "ContentJson.h"

namespace orrery {

// How references name other files: file index k >= 1 is entry k - 1 of the
// file's external-file table.
class StoredReferenceFiles {
 public:
  virtual ~StoredReferenceFiles() = default;
  // The file index of a path (entries may be added); -1 when it has none.
  virtual int32_t FileIndexOfPath(std::string_view path) = 0;
  // The path of file index k >= 1; false when there is no such entry.
  virtual bool PathOfFileIndex(int32_t fileIndex, std::string& path) const = 0;
};

// Writes JSON values as stored bytes.
class StoredValueEncoder {
 public:
  StoredValueEncoder(bool swapped, StoredReferenceFiles* files) : swapped_(swapped), files_(files) {}

  // The fields of an object (a JSON object keyed by the root's children, or
  // null for all zero) in the layout rooted at `root`, appended to `out`.
  // Fields the JSON leaves out are written as zeros.
  bool EncodeObject(const FieldLayoutNode& root, const ContentJson& fields, std::vector<uint8_t>& out);
  const LabeledString& Error() const { return error_; }

 private:
  bool Encode(const FieldLayoutNode& node, const ContentJson* value, const std::string& where);
  bool EncodeLeaf(const FieldLayoutNode& node, const ContentJson* value, const std::string& where);
  bool EncodeArray(const FieldLayoutNode& node, const ContentJson* value, const std::string& where);
  bool EncodeReference(const ContentJson* value, const std::string& where);
  bool EncodeRecord(const FieldLayoutNode& node, const ContentJson* value, const std::string& where);
  template <class T>
  void Put(T value);
  bool Fail(const std::string& where, const char* what);

  bool swapped_;
  StoredReferenceFiles* files_;
  std::vector<uint8_t>* out_ = nullptr;
  LabeledString error_;
};

// Reads stored bytes as JSON values.
class StoredValueDecoder {
 public:
  // `absoluteStart`: where the bytes start in their file (for alignment).
  StoredValueDecoder(bool swapped, const StoredReferenceFiles* files, uint32_t absoluteStart)
      : swapped_(swapped), files_(files), absoluteStart_(absoluteStart) {}

  // The fields of one object. `consumed` receives the bytes the layout
  // accounts for. False (with what was decoded so far in `fields`) when the
  // bytes do not fit the layout.
  bool DecodeObject(const FieldLayoutNode& root, const uint8_t* data, size_t size, ContentJson& fields,
                    size_t& consumed);
  const LabeledString& Error() const { return error_; }

 private:
  bool Decode(const FieldLayoutNode& node, ContentJson& out);
  bool DecodeRecordChildren(const FieldLayoutNode& node, ContentJson& out);
  bool DecodeArray(const FieldLayoutNode& node, ContentJson& out);
  bool DecodeLeaf(const FieldLayoutNode& node, ContentJson& out);
  bool Take(size_t count, const char* what);
  template <class T>
  T Get();
  uint64_t MinimumBytes(const FieldLayoutNode& node);
  bool Fail(const char* what);

  bool swapped_;
  const StoredReferenceFiles* files_;
  uint32_t absoluteStart_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  uint64_t budget_ = 0;
  std::map<const FieldLayoutNode*, uint64_t> minimumBytes_;
  LabeledString error_;
};

// Reverses every 2-, 4- and 8-byte value of an object's stored bytes in
// place, walking them by the layout; `native` says whether the bytes are in
// the machine's order now (array counts are read before they are turned).
bool SwapStoredBytes(const FieldLayoutNode& root, uint8_t* data, size_t size, uint32_t absoluteStart, bool native,
                     LabeledString& error);

// The text of bytes as lower-case hex, and back (false for a text that is
// not hex).
std::string BytesToHex(const uint8_t* data, size_t size);
bool HexToBytes(std::string_view text, std::vector<uint8_t>& bytes);

}  // namespace orrery
