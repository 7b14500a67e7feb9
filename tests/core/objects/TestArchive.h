// A small archive for the tests: it offers the members every archive kind
// offers (Transfer, Align, SetVersion, GetFlags, the kIs... constants) and
// records the values it is handed as little-endian bytes (writing), or
// replays them from such bytes (reading). References are stored as the id
// and 0; strings as a 32-bit length, the bytes and padding to 4.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/objects/ObjectRef.h"
#include "core/text/LabeledString.h"

namespace orrery::testing {

// The direction is fixed at compile time, so a class's Transfer makes the same calls for writing
// and reading, and the order of those calls is the format. The bytes hold no field names; Names()
// and MetaFlags() log them separately.
template <bool kReading>
class TestArchive {
 public:
  static constexpr bool kIsReading = kReading;
  static constexpr bool kIsWriting = !kReading;
  static constexpr bool kIsRemapping = false;
  static constexpr bool kIsBuildingLayout = false;
  static constexpr bool kIsNamedReading = false;

  explicit TestArchive(uint32_t flags = 0) : flags_(flags) {}
  TestArchive(std::vector<uint8_t> bytes, uint32_t flags) : bytes_(std::move(bytes)), flags_(flags) {}

  uint32_t GetFlags() const { return flags_; }
  void SetVersion(int32_t version) { version_ = version; }
  void AddCurrentMetaFlags(uint32_t metaFlags) { (void)metaFlags; }
  int32_t Version() const { return version_; }
  void Align() {
    if constexpr (kReading) {
      // Rounds up to the next multiple of 4: position 5 becomes 8, and 8 stays 8. Writing reaches
      // the same offsets by adding zero bytes.
      position_ = (position_ + 3) & ~size_t{3};
    } else {
      while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
  }
  void TransferRawByteCount(uint32_t& count) { Number(count); }
  // Writes no length of its own; the caller transfers the count first through
  // TransferRawByteCount.
  void TransferRawBytes(uint32_t count, void* buffer) {
    Bytes(buffer, count);
    Align();
  }

  template <class T>
  void Transfer(T& value, const char* name, uint32_t metaFlags = 0) {
    // Container elements go through Value directly and are not logged, but an element with its own
    // Transfer logs the fields it names.
    names_.push_back(name);
    metaFlags_.push_back(metaFlags);
    Value(value);
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const std::vector<std::string>& Names() const { return names_; }
  const std::vector<uint32_t>& MetaFlags() const { return metaFlags_; }
  size_t Position() const { return position_; }

 private:
  template <class T>
  void Value(T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      Number(value);
    } else if constexpr (std::is_same_v<T, LabeledString>) {
      // "abc" takes 8 bytes: 4 for the length, 3 characters and 1 of padding. When reading, the
      // string is resized before its bytes are copied in.
      uint32_t size = static_cast<uint32_t>(value.Size());
      Number(size);
      if constexpr (kReading) value.Resize(size);
      Bytes(value.Data(), size);
      Align();
    } else if constexpr (std::is_same_v<T, ObjectRef>) {
      Reference(value.instanceId);
    } else if constexpr (std::is_same_v<T, CachedObjectRef>) {
      // The id passes through a local copy and is stored back only when reading.
      InstanceId id = value.GetInstanceId();
      Reference(id);
      if constexpr (kReading) StoreCachedObjectRefId(value, id);
    } else if constexpr (requires { value.Transfer(*this); }) {
      value.Transfer(*this);
    } else {
      // Whatever reaches this branch must be a container with size, resize and iteration. No
      // padding follows the elements: three uint8_t values take 4 + 3 = 7 bytes.
      uint32_t count = static_cast<uint32_t>(value.size());
      Number(count);
      if constexpr (kReading) value.resize(count);
      for (auto& element : value) Value(element);
    }
  }

  void Reference(InstanceId& id) {
    int32_t second = 0;
    Number(id);
    Number(second);
  }

  template <class T>
  void Number(T& value) {
    Bytes(&value, sizeof(T));
  }

  void Bytes(void* data, size_t count) {
    if constexpr (kReading) {
      // A read that does not fit yields zeros and leaves the position alone. With 2 bytes left, a
      // uint32_t reads as 0, and a following 2-byte read still succeeds.
      if (position_ + count > bytes_.size()) {
        overrun_ = true;
        std::memset(data, 0, count);
        return;
      }
      std::memcpy(data, bytes_.data() + position_, count);
      position_ += count;
    } else {
      const auto* start = static_cast<const uint8_t*>(data);
      bytes_.insert(bytes_.end(), start, start + count);
    }
  }

  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  uint32_t flags_;
  int32_t version_ = 1;
  bool overrun_ = false;
  std::vector<std::string> names_;
  std::vector<uint32_t> metaFlags_;
};

using TestWriter = TestArchive<false>;
using TestReader = TestArchive<true>;

// Little-endian words for expected byte images.
inline void AppendWord(std::vector<uint8_t>& bytes, uint32_t word) {
  // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

}  // namespace orrery::testing
