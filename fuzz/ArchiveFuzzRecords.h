// Records shared by the archive fuzz target and the tool that writes its
// seed corpus: one walk that touches every kind of field the archive kinds
// know, and the same fields asked for in another order.
#pragma once

#include <cstdint>
#include <vector>

#include "core/memory/GrowableArray.h"
#include "core/objects/ObjectRef.h"
#include "core/text/LabeledString.h"
#include "core/archive/ArchiveKinds.h"

namespace orrery::fuzz {

// The fixed underlying type lets a read value other than 0 or 1 be held without undefined
// behaviour.
enum class FuzzMode : int16_t { kOff = 0, kOn = 1 };

// The nested element of both records' `parts`, so reading it goes through an array into a
// structure holding an array of its own.
struct FuzzPart {
  static constexpr const char* kStoredTypeName = "FuzzPart";
  float weight = 0;
  LabeledString label;
  std::vector<int16_t> samples;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(2);
    transfer.Transfer(weight, "weight");
    transfer.Transfer(label, "label");
    transfer.Transfer(samples, "samples");
  }
};

// One Transfer serves reading and writing, and its call order, not the member order, is the stored
// order: `mode` comes before `wide` although it is declared later.
struct FuzzRecord {
  int32_t number = 0;
  uint8_t small = 0;
  bool flag = false;
  int16_t shortNumber = 0;
  int64_t wide = 0;
  float single = 0;
  double precise = 0;
  FuzzMode mode = FuzzMode::kOff;
  LabeledString name;
  std::vector<int32_t> values;
  std::vector<uint8_t> bytes;
  std::vector<LabeledString> names;
  std::vector<FuzzPart> parts;
  ObjectRef target;
  CachedObjectRef owner;
  int32_t triple[3] = {};
  std::vector<uint8_t> raw;
  GrowableArray<uint16_t> shorts{kLabelDefault};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(number, "number");
    transfer.Transfer(small, "small");
    transfer.Transfer(flag, "flag");
    // number, small and flag take 4 + 1 + 1 = 6 bytes at their C++ sizes, not a multiple of four.
    transfer.Align();
    transfer.Transfer(shortNumber, "shortNumber");
    transfer.Transfer(mode, "mode");
    transfer.Transfer(wide, "wide");
    transfer.Transfer(single, "single");
    transfer.Transfer(precise, "precise");
    transfer.Transfer(name, "name");
    transfer.Transfer(values, "values");
    transfer.Transfer(bytes, "bytes");
    transfer.Transfer(names, "names");
    transfer.Transfer(parts, "parts");
    transfer.Transfer(target, "target", kMetaDependency);
    transfer.Transfer(owner, "owner", kMetaOwnerEntityLink);
    transfer.Transfer(triple, "triple");
    transfer.Transfer(shorts, "shorts");
    // When writing, this is the number of bytes held. When reading, raw is resized to the count
    // before the bytes are transferred, so they have room; an empty raw passes null.
    uint32_t count = static_cast<uint32_t>(raw.size());
    transfer.TransferRawByteCount(count);
    if constexpr (TransferFunction::kIsReading) raw.resize(count);
    transfer.TransferRawBytes(count, raw.empty() ? nullptr : raw.data());
  }
};

// The same fields in another order and some under other types, so that the
// named reader searches backwards and converts.
struct FuzzRecordReordered {
  // Widened from int32_t, as `small` is from uint8_t; `precise` and `wide` go the other way,
  // double to float and int64_t to bool.
  double number = 0;
  int64_t small = 0;
  std::vector<FuzzPart> parts;
  LabeledString name;
  int8_t flag = 0;
  std::vector<int32_t> values;
  float precise = 0;
  std::vector<LabeledString> names;
  bool wide = false;
  ObjectRef target;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    // The names must match FuzzRecord's exactly. Against its order, parts, wide, precise, flag,
    // small and number each lie before the field asked for just previously, while names, values
    // and name lie after it.
    transfer.Transfer(target, "target");
    transfer.Transfer(parts, "parts");
    transfer.Transfer(wide, "wide");
    transfer.Transfer(names, "names");
    transfer.Transfer(precise, "precise");
    transfer.Transfer(values, "values");
    transfer.Transfer(flag, "flag");
    transfer.Transfer(name, "name");
    transfer.Transfer(small, "small");
    transfer.Transfer(number, "number");
  }
};

// FuzzRecord has no kStoredTypeName member as FuzzPart does, so its type name stands here.
inline constexpr const char* kFuzzRecordTypeName = "FuzzRecord";

}  // namespace orrery::fuzz
